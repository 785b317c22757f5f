#pragma once
// Masks the bytes of one file transfer between two friends.
//
// The mask is an AES-256-CTR keystream addressed by byte position: its key is
// derived from the session key (HKDF-SHA-256, info "file", no salt), and its
// initial counter block is a 16-byte nonce that both ends build from values
// of the one transfer, so that no two transfers share a keystream. Masking
// XORs the keystream into the data, so the same call masks and unmasks, and
// any range of the stream can be handled alone, in any order.
//
// Unlike XOR with the session key itself, knowing a few plain bytes of a file
// (every media format has fixed headers) reveals nothing about the session
// key, which also encrypts the friends' messages.

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace VekCrypto {

class Key;

class FileMask {
public:
    static constexpr unsigned int kNonceSize = 16;

    // Derives the masking key from the session key's bytes (of any non-zero
    // length). An empty key or a null nonce leaves the mask unusable.
    FileMask(const Key& sessionKey, const unsigned char nonce[kNonceSize]);
    ~FileMask();
    FileMask(const FileMask&) = delete;
    FileMask& operator=(const FileMask&) = delete;

    bool IsValid() const { return _keyed != nullptr; }

    // XORs the keystream of stream positions [position, position + length)
    // into `bytes`, in place. False when the mask is unusable or the cipher
    // fails. Safe to call from several threads.
    bool Apply(uint64_t position, unsigned char* bytes, size_t length) const;

private:
    // Keyed once; every Apply works on its own copy of it.
    EVP_CIPHER_CTX* _keyed = nullptr;
    unsigned char _nonce[kNonceSize] = {};
};

}  // namespace VekCrypto
