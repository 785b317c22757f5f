#pragma once
// The only way a message record becomes bytes and bytes a message record.
//
// Byte forms of one message:
//  - text form (holder's `compressed` clear): the document followed by one
//    NUL byte, counted in the length;
//  - compressed form (`compressed` set): the document as one gzip member
//    (VekXmlGzip.h), nothing before or after it.
// An encrypted message is one of these forms passed through the session
// key's PadEncrypt; a receiver decrypts with PadDecrypt and hands the
// plaintext to XmlAllocateAndDeserialize.
//
// Every call builds its own context, so the functions run on any thread.

#include <cstdint>
#include <string>
#include <type_traits>

#include "VekXmlBinding.h"
#include "VekXmlGzip.h"

namespace VekCrypto {
class Key;
}

// The bytes of one serialised message. The writer allocates `data` with
// new[] and overwrites the pointer without releasing what it held; the user
// releases it with delete[]. The holder itself releases nothing.
struct VekXmlEncoded {
    char* data;
    uint32_t length;
    bool compressed;  // input to the writers: gzip the document
};

// The byte form of a document (`document` becomes the text form in place when
// not compressed). False only when the compressor cannot be set up.
bool VekXmlEncodeDocument(std::string& document, bool compressed, std::string& bytes);
// Copies the bytes into a new[] array in the holder.
void VekXmlFillHolder(const std::string& bytes, VekXmlEncoded& encoded);
// Encrypts the bytes with the key into the holder; the cipher's result. A
// modifiable key advances its IV chain; a const key must have no IV.
bool VekXmlEncryptIntoHolder(const std::string& bytes, VekCrypto::Key& key,
                             VekXmlEncoded& encoded);
bool VekXmlEncryptIntoHolder(const std::string& bytes, const VekCrypto::Key& key,
                             VekXmlEncoded& encoded);
// The document inside a text or compressed form (told apart by the first
// byte, 31 for gzip); a compressed one is inflated into `inflated`, within
// the inflate cap. False when it cannot be inflated.
bool VekXmlOpenBytes(const char* bytes, size_t length, std::string& inflated, const char*& document,
                     size_t& documentLength);

// Fills the holder's data and length with the record's text or compressed
// form. `options` adds mode bits (VekXmlText.h); callers pass 0. False, with
// the holder untouched, when the message name cannot be a root tag or the
// compressor cannot be set up.
template <class T>
bool XmlSerialize(T& record, VekXmlEncoded& encoded, int options) {
    std::string document;
    if (!VekXmlWriteDocument(record, record.getName(), document, static_cast<unsigned>(options)))
        return false;
    std::string bytes;
    if (!VekXmlEncodeDocument(document, encoded.compressed, bytes))
        return false;
    VekXmlFillHolder(bytes, encoded);
    return true;
}

// The bytes XmlSerialize would give (options 0), encrypted with the key's
// PadEncrypt into the holder. False when the cipher fails (for example a key
// length it does not support); the holder is then as the cipher left it.
// False as well, with the holder untouched, when XmlSerialize would fail.
// A session key with an IV is passed modifiable: each message advances its
// chain. A const key without IV may be shared by threads.
template <class T, class SessionKey>
bool XmlEncryptAndSerialize(T& record, SessionKey& key, VekXmlEncoded& encoded) {
    static_assert(std::is_same<std::remove_const_t<SessionKey>, VekCrypto::Key>::value,
                  "encrypts with a VekCrypto::Key");
    std::string document;
    if (!VekXmlWriteDocument(record, record.getName(), document, 0))
        return false;
    std::string bytes;
    if (!VekXmlEncodeDocument(document, encoded.compressed, bytes))
        return false;
    return VekXmlEncryptIntoHolder(bytes, key, encoded);
}

// Reads exactly `length` bytes (text or compressed form) as a document whose
// root tag is the message name of a default-constructed T. On success *out
// receives a new record that the caller owns; otherwise null (untouched when
// `bytes` or `out` is null). No partly read record is ever handed out.
template <class T>
bool XmlAllocateAndDeserialize(const char* bytes, unsigned long length, T** out, int options) {
    if (bytes == nullptr || out == nullptr)
        return false;
    *out = nullptr;
    if (length == 0)
        return false;
    std::string inflated;
    const char* document = nullptr;
    size_t documentLength = 0;
    if (!VekXmlOpenBytes(bytes, length, inflated, document, documentLength))
        return false;
    T local;
    const std::string rootTag = local.getName();
    if (!VekXmlReadDocument(document, documentLength, rootTag.c_str(), local,
                            static_cast<unsigned>(options)))
        return false;
    *out = new T(local);
    return true;
}
