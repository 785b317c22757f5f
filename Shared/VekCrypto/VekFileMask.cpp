/*
 * Derives a masking key once and then XORs any byte range of a transfer with the matching part of
 * its keystream. The constructor turns the session key into an AES key and leaves a keyed cipher
 * context in _keyed, or leaves it null on failure. Apply copies that context, sets the counter for
 * the block where the range starts, drops the keystream bytes before the range and encrypts in
 * place. Apply only reads the members, so its calls need no order among themselves.
 */
#include "VekFileMask.h"

#include "VekCrypto.h"
#include "VekTrace.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstring>
#include <memory>

namespace VekCrypto {

namespace {

constexpr size_t kMaskKeySize = 32;
constexpr unsigned int kBlock = 16;
// EVP takes int lengths; longer ranges go through in slices of this size.
constexpr size_t kEvpSlice = size_t(1) << 30;

struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxDeleter {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Taking the array by reference keeps its size, so sizeof below is 32, the key length of AES-256,
// and not the size of a pointer. On false the contents of maskKey must not be used.
bool deriveMaskKey(const Key& sessionKey, unsigned char (&maskKey)[kMaskKeySize]) {
    std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx)
        return false;
    char digest[] = "SHA256";
    char info[] = "file";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                          const_cast<unsigned char*>(sessionKey.GetKeyBytes()),
                                          sessionKey.GetSizeInBytes()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, std::strlen(info)),
        OSSL_PARAM_construct_end(),
    };
    return EVP_KDF_derive(ctx.get(), maskKey, sizeof maskKey, params) == 1;
}

// The counter block of the block that holds stream position `block` × 16:
// the nonce plus the block number, as one 128-bit big-endian integer (the
// counter arithmetic of AES-CTR itself).
void counterBlock(const unsigned char (&nonce)[kBlock], uint64_t block, unsigned char (&out)[kBlock]) {
    // Adds from the last byte upwards. For a nonce ending in ff fe and block 2, fe + 2 = 0x100
    // stores 00 and carries 1, then ff + 1 stores 00 and carries again. After eight rounds block
    // is 0 and only the carry moves on; a carry out of the first byte is dropped.
    unsigned int carry = 0;
    for (int i = kBlock - 1; i >= 0; --i) {
        const unsigned int sum = nonce[i] + static_cast<unsigned int>(block & 0xff) + carry;
        out[i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
        block >>= 8;
    }
}

}  // namespace

FileMask::FileMask(const Key& sessionKey, const unsigned char nonce[kNonceSize]) {
    CryptoLibInit();
    if (sessionKey.GetSizeInBytes() == 0 || nonce == nullptr) {
        VEK_ERROR("FileMask: a mask needs a session key and a nonce");
        return;
    }
    std::memcpy(_nonce, nonce, kNonceSize);
    unsigned char maskKey[kMaskKeySize];
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> keyed(EVP_CIPHER_CTX_new());
    // The order of these conditions matters: maskKey is read only after a successful derivation,
    // and keyed only once it is known not to be null.
    if (!deriveMaskKey(sessionKey, maskKey) || !keyed ||
        EVP_EncryptInit_ex(keyed.get(), EVP_aes_256_ctr(), nullptr, maskKey, _nonce) != 1) {
        VEK_ERROR("FileMask: unable to derive the masking key");
    } else {
        _keyed = keyed.release();
    }
    // Reached on success and on failure alike, since the context holds its own key schedule by
    // now.
    OPENSSL_cleanse(maskKey, sizeof maskKey);
}

FileMask::~FileMask() {
    EVP_CIPHER_CTX_free(_keyed);
}

bool FileMask::Apply(uint64_t position, unsigned char* bytes, size_t length) const {
    if (_keyed == nullptr) {
        VEK_ERROR("FileMask: mask applied without a usable key");
        return false;
    }
    if (length == 0)
        return true;
    if (bytes == nullptr) {
        VEK_ERROR("FileMask: mask applied to no bytes");
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    unsigned char counter[kBlock];
    // Position 37, for example, is block 2 with 5 bytes to step over.
    counterBlock(_nonce, position / kBlock, counter);
    // The null cipher and key arguments keep what was copied from _keyed, so only the counter
    // changes here.
    if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), _keyed) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, counter) != 1) {
        VEK_ERROR("FileMask: unable to start the keystream");
        return false;
    }
    // Step over the keystream bytes of the first block that lie before the range.
    unsigned char skip[kBlock] = {};
    int written = 0;
    const int offset = static_cast<int>(position % kBlock);
    if (offset > 0 && EVP_EncryptUpdate(ctx.get(), skip, &written, skip, offset) != 1) {
        VEK_ERROR("FileMask: unable to start the keystream");
        return false;
    }
    for (size_t done = 0; done < length;) {
        // The context remembers its place in the keystream between updates, so the slices join
        // without a gap.
        const size_t slice = length - done < kEvpSlice ? length - done : kEvpSlice;
        if (EVP_EncryptUpdate(ctx.get(), bytes + done, &written, bytes + done,
                              static_cast<int>(slice)) != 1 ||
            static_cast<size_t>(written) != slice) {
            VEK_ERROR("FileMask: keystream failed");
            return false;
        }
        done += slice;
    }
    return true;
}

}  // namespace VekCrypto
