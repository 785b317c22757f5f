#pragma once
// The link's session key from the hexadecimal text of a rendezvous, the same
// for both roles. Two forms are taken: 32 bytes (an AES-128 key and its
// initialisation vector) and 64 bytes (an AES-256 key and its initialisation
// vector, the last 16 bytes unused). Every other length is refused, DES's
// 8 bytes and a bare 16-byte key included: the rendezvous is then given up.
//
// The key text is never traced; the traces give its length.

#include "VekCrypto.h"

#include <string>

// True with `key` replaced by the decoded key and IV; false (traced, `key`
// untouched) for any other text. `serverRole` picks the trace's wording.
bool DecodeSessionKey(const std::string& hexText, bool serverRole, VekCrypto::Key& key);
