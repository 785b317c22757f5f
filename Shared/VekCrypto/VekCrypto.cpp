#include "VekCrypto.h"

#include "VekString.h"
#include "VekTrace.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace VekCrypto {

namespace {

constexpr unsigned int kDesBlock = 8;
constexpr unsigned int kAesBlock = 16;
// EVP takes int lengths; longer buffers go through in slices of this size.
constexpr unsigned int kEvpSlice = 1u << 30;

// Two digits per byte, high nibble first; anything else fails the whole text.
bool decodeHexStringToByteArray(const char* text, std::vector<unsigned char>& bytes) {
    bytes.clear();
    if (text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    if (length % 2 != 0)
        return false;
    bytes.reserve(length / 2);
    for (size_t i = 0; i < length; i += 2) {
        const int high = hexDigitValue(static_cast<unsigned char>(text[i]));
        const int low = hexDigitValue(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<unsigned char>((high << 4) | low));
    }
    return true;
}

// Replaces an owned secret array by a copy of `bytes`, wiping the old one.
void replaceSecret(unsigned char*& array, unsigned int& size, const unsigned char* bytes,
                   unsigned int length) {
    if (array != nullptr) {
        OPENSSL_cleanse(array, size);
        delete[] array;
    }
    array = nullptr;
    size = 0;
    if (bytes == nullptr || length == 0)
        return;
    array = new unsigned char[length];
    std::memcpy(array, bytes, length);
    size = length;
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherDeleter {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// Raw CBC over whole blocks (no padding of the library's own), from `in` to
// `out` (which may be the same array).
bool runCbc(const char* cipherName, bool encrypt, const unsigned char* key, const unsigned char* iv,
            const unsigned char* in, unsigned char* out, unsigned int length) {
    std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, cipherName, nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx) {
        VEK_ERROR("Cipher %s is not available", cipherName);
        return false;
    }
    if (EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        VEK_ERROR("Cipher %s could not be initialised", cipherName);
        return false;
    }
    for (unsigned int done = 0; done < length;) {
        const unsigned int slice = length - done < kEvpSlice ? length - done : kEvpSlice;
        int written = 0;
        if (EVP_CipherUpdate(ctx.get(), out + done, &written, in + done, static_cast<int>(slice)) != 1 ||
            static_cast<unsigned int>(written) != slice) {
            VEK_ERROR("Cipher %s failed", cipherName);
            return false;
        }
        done += slice;
    }
    return true;
}

// The padded copy of the input, ready to be encrypted in place: p = 1..block
// bytes of value p follow the data.
unsigned char* newPaddedCopy(const unsigned char* in, unsigned int length, unsigned int block,
                             unsigned int& paddedLength) {
    const unsigned int pad = block - (length % block);
    paddedLength = length + pad;
    unsigned char* padded = new unsigned char[paddedLength];
    std::memcpy(padded, in, length);
    std::memset(padded + length, static_cast<int>(pad), pad);
    return padded;
}

// Checks every padding byte and cuts the padding off, leaving a zero byte
// after the plain text. A bad padding frees the output. The last byte alone
// lies in the padding range for about one wrong key in sixteen.
bool unpad(unsigned char*& plain, unsigned int length, unsigned int block, unsigned char** outByteArray,
           unsigned int* outArrayOctetSize) {
    const unsigned int pad = plain[length - 1];
    unsigned int mismatch = (pad < 1 || pad > block) ? 1u : 0u;
    // The whole last block is looked at whatever the padding claims, so the
    // work does not depend on it. `length` is a non-zero multiple of `block`.
    for (unsigned int i = 1; i <= block; ++i) {
        const unsigned int inPadding = 0u - static_cast<unsigned int>(i <= pad);
        mismatch |= (plain[length - i] ^ pad) & inPadding;
    }
    if (mismatch != 0) {
        VEK_ERROR("Decryption error, unrecognized padding");
        OPENSSL_cleanse(plain, length);
        delete[] plain;
        plain = nullptr;
        *outByteArray = nullptr;
        *outArrayOctetSize = static_cast<unsigned int>(-1);
        return false;
    }
    plain[length - pad] = 0;
    *outByteArray = plain;
    *outArrayOctetSize = length - pad;
    return true;
}

// Lengths at which padding would overflow the output size are refused with the
// other invalid arguments.
bool lengthFits(unsigned int length, unsigned int block) {
    return length <= UINT_MAX - block;
}

OSSL_PROVIDER* legacyProvider = nullptr;
OSSL_PROVIDER* defaultProvider = nullptr;

void unloadProviders() {
    OSSL_PROVIDER_unload(legacyProvider);
    OSSL_PROVIDER_unload(defaultProvider);
    legacyProvider = defaultProvider = nullptr;
}

}  // namespace

void CryptoLibInit() {
    static std::mutex initMutex;
    static bool ready = false;
    std::lock_guard<std::mutex> lock(initMutex);
    if (ready)
        return;

    // Since OpenSSL 1.1 the library locks itself; initialising it explicitly
    // still makes its start-up happen here rather than on some later call.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    // Single DES lives in the legacy provider. Loading any provider explicitly
    // stops the default one from loading by itself, so both are loaded. They
    // are unloaded at exit, before the library's own clean-up (registered
    // earlier, so run later), which would otherwise leave them behind.
    legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    if (legacyProvider == nullptr)
        VEK_ERROR("Unable to load the legacy cipher provider; DES keys will fail");
    defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    if (defaultProvider == nullptr)
        VEK_ERROR("Unable to load the default cipher provider");
    atexit(unloadProviders);

    unsigned char seed[512];
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VEK_ERROR("Failed to open /dev/urandom");
        exit(-1);
    }
    const ssize_t got = read(fd, seed, sizeof seed);
    close(fd);
    if (got <= 0) {
        VEK_ERROR("Failed to read from /dev/urandom");
        exit(-1);
    }
    RAND_seed(seed, got < 128 ? static_cast<int>(got) : 128);
    OPENSSL_cleanse(seed, sizeof seed);
    ready = true;
}

Key::Key(const char* hexKey) {
    CryptoLibInit();
    std::vector<unsigned char> bytes;
    if (decodeHexStringToByteArray(hexKey, bytes))
        reset(bytes.data(), static_cast<unsigned int>(bytes.size()));
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

Key::Key(const char* hexKey, const char* hexIV) : Key(hexKey) {
    if (_sizeInBytes == 0)
        return;
    std::vector<unsigned char> bytes;
    if (decodeHexStringToByteArray(hexIV, bytes))
        resetIV(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

Key::Key(unsigned int length) {
    CryptoLibInit();
    if (length > 0) {
        std::vector<unsigned char> zeros(length, 0);
        reset(zeros.data(), length);
    }
}

Key::Key(const Key& other) {
    reset(other._keyBytes, other._sizeInBytes);
    resetIV(other._iv, other._ivSizeInBytes);
}

Key& Key::operator=(const Key& other) {
    if (this == &other)
        return *this;
    reset(other._keyBytes, other._sizeInBytes);
    if (other._iv != nullptr)
        resetIV(other._iv, other._ivSizeInBytes);
    return *this;
}

Key::~Key() {
    reset(nullptr, 0);
    resetIV(nullptr, 0);
}

void Key::reset(const unsigned char* bytes, unsigned int length) {
    replaceSecret(_keyBytes, _sizeInBytes, bytes, length);
}

void Key::resetIV(const unsigned char* bytes, unsigned int length) {
    replaceSecret(_iv, _ivSizeInBytes, bytes, length);
}

bool Key::supportedLength() const {
    if (_sizeInBytes == 8 || _sizeInBytes == 16 || _sizeInBytes == 32)
        return true;
    VEK_ERROR("Unsupported key length = %d", static_cast<int>(_sizeInBytes));
    return false;
}

// One body for the const and the chaining forms: `Self` decides which AES
// overload runs.
template <class Self>
bool Key::dispatch(Self& key, bool encrypt, const unsigned char* inByteArray,
                   unsigned int inArrayOctetSize, unsigned char** outByteArray,
                   unsigned int* outArrayOctetSize) {
    if (!key.supportedLength())
        return false;
    if (key._sizeInBytes == kDesBlock)
        return encrypt ? key.PadEncryptDES(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize)
                       : key.PadDecryptDES(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize);
    return encrypt ? key.PadEncryptAES(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize)
                   : key.PadDecryptAES(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize);
}

bool Key::PadEncrypt(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                     unsigned char** outByteArray, unsigned int* outArrayOctetSize) {
    return dispatch(*this, true, inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize);
}

bool Key::PadEncrypt(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                     unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
    return dispatch(*this, true, inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize);
}

bool Key::PadDecrypt(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                     unsigned char** outByteArray, unsigned int* outArrayOctetSize) {
    return dispatch(*this, false, inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize);
}

bool Key::PadDecrypt(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                     unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
    return dispatch(*this, false, inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize);
}

namespace {

// The checks shared by both DES directions; false after tracing.
bool desArgumentsValid(unsigned int _sizeInBytes, const unsigned char* inByteArray,
                       unsigned int inArrayOctetSize, unsigned char** outByteArray,
                       unsigned int* outArrayOctetSize) {
    VEK_ASSERT(_sizeInBytes == (64 / 8));
    if (_sizeInBytes != 64 / 8) {
        VEK_ERROR("Encryption method called with invalid args");
        return false;
    }
    VEK_ASSERT(inByteArray && inArrayOctetSize && outByteArray && outArrayOctetSize);
    if (!(inByteArray && inArrayOctetSize && outByteArray && outArrayOctetSize) ||
        !lengthFits(inArrayOctetSize, kDesBlock)) {
        VEK_ERROR("Encryption method called with invalid args");
        return false;
    }
    return true;
}

// The checks shared by both AES directions; false after tracing. An IV that
// is present must be one AES block, or the chain would read past it.
bool aesArgumentsValid(unsigned int _sizeInBytes, unsigned int _ivSizeInBytes,
                       const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                       unsigned char** outByteArray, unsigned int* outArrayOctetSize) {
    VEK_ASSERT((_sizeInBytes == (128 / 8)) || (_sizeInBytes == (256 / 8)));
    if (_sizeInBytes != 128 / 8 && _sizeInBytes != 256 / 8) {
        VEK_ERROR("Invalid function parameters");
        return false;
    }
    VEK_ASSERT(_ivSizeInBytes == 0 || _ivSizeInBytes == (128 / 8));
    if (!(inByteArray && inArrayOctetSize && outByteArray && outArrayOctetSize) ||
        !lengthFits(inArrayOctetSize, kAesBlock) ||
        (_ivSizeInBytes != 0 && _ivSizeInBytes != 128 / 8)) {
        VEK_ERROR("Invalid function parameters");
        return false;
    }
    return true;
}

// A call that may not move the chain (a const key's) on a key that has one
// is refused: going on from zeros or from the kept IV without advancing it
// would silently put the two ends out of step.
bool chainRefused(const unsigned char* chain, const unsigned char* _iv) {
    if (chain != nullptr)
        return false;
    VEK_ASSERT(_iv == nullptr);
    if (_iv == nullptr)
        return false;
    VEK_ERROR("Invalid function parameters");
    return true;
}

const char* aesCipherName(unsigned int sizeInBytes) {
    return sizeInBytes == 16 ? "AES-128-CBC" : "AES-256-CBC";
}

}  // namespace

bool Key::PadEncryptDES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
    if (!desArgumentsValid(_sizeInBytes, inByteArray, inArrayOctetSize, outByteArray,
                           outArrayOctetSize))
        return false;
    unsigned char iv[kDesBlock];
    std::memset(iv, _keyBytes[7], sizeof iv);
    unsigned int length = 0;
    unsigned char* data = newPaddedCopy(inByteArray, inArrayOctetSize, kDesBlock, length);
    if (!runCbc("DES-CBC", true, _keyBytes, iv, data, data, length)) {
        OPENSSL_cleanse(data, length);
        delete[] data;
        return false;
    }
    *outByteArray = data;
    *outArrayOctetSize = length;
    return true;
}

bool Key::PadDecryptDES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
    if (!desArgumentsValid(_sizeInBytes, inByteArray, inArrayOctetSize, outByteArray,
                           outArrayOctetSize))
        return false;
    if (inArrayOctetSize % kDesBlock != 0) {
        VEK_ERROR("Decryption error, inArrayOctetSize has an invalid size = %d",
                  static_cast<int>(inArrayOctetSize));
        return false;
    }
    unsigned char iv[kDesBlock];
    std::memset(iv, _keyBytes[7], sizeof iv);
    unsigned char* plain = new unsigned char[inArrayOctetSize];
    if (!runCbc("DES-CBC", false, _keyBytes, iv, inByteArray, plain, inArrayOctetSize)) {
        delete[] plain;
        return false;
    }
    return unpad(plain, inArrayOctetSize, kDesBlock, outByteArray, outArrayOctetSize);
}

bool Key::PadEncryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize) {
    return padEncryptAES(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize, _iv);
}

bool Key::PadEncryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
    return padEncryptAES(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize, nullptr);
}

bool Key::PadDecryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize) {
    return padDecryptAES(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize, _iv);
}

bool Key::PadDecryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize) const {
    return padDecryptAES(inByteArray, inArrayOctetSize, outByteArray, outArrayOctetSize, nullptr);
}

bool Key::padEncryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize,
                        unsigned char* chain) const {
    if (!aesArgumentsValid(_sizeInBytes, _ivSizeInBytes, inByteArray, inArrayOctetSize,
                           outByteArray, outArrayOctetSize) ||
        chainRefused(chain, _iv))
        return false;
    unsigned char zeroIv[kAesBlock] = {};
    unsigned char* iv = chain != nullptr ? chain : zeroIv;
    unsigned int length = 0;
    unsigned char* data = newPaddedCopy(inByteArray, inArrayOctetSize, kAesBlock, length);
    if (!runCbc(aesCipherName(_sizeInBytes), true, _keyBytes, iv, data, data, length)) {
        OPENSSL_cleanse(data, length);
        delete[] data;
        return false;
    }
    // The chain goes on from the last ciphertext block.
    std::memcpy(iv, data + length - kAesBlock, kAesBlock);
    *outByteArray = data;
    *outArrayOctetSize = length;
    return true;
}

bool Key::padDecryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                        unsigned char** outByteArray, unsigned int* outArrayOctetSize,
                        unsigned char* chain) const {
    if (!aesArgumentsValid(_sizeInBytes, _ivSizeInBytes, inByteArray, inArrayOctetSize,
                           outByteArray, outArrayOctetSize) ||
        chainRefused(chain, _iv))
        return false;
    if (inArrayOctetSize % kAesBlock != 0) {
        VEK_ERROR("Decryption error, inArrayOctetSize has an invalid size = %d",
                  static_cast<int>(inArrayOctetSize));
        return false;
    }
    unsigned char zeroIv[kAesBlock] = {};
    unsigned char* iv = chain != nullptr ? chain : zeroIv;
    unsigned char* plain = new unsigned char[inArrayOctetSize];
    const bool decrypted =
        runCbc(aesCipherName(_sizeInBytes), false, _keyBytes, iv, inByteArray, plain, inArrayOctetSize);
    if (!decrypted) {
        delete[] plain;
        return false;
    }
    // Decryption advances the chain too, whatever the padding turns out to be.
    std::memcpy(iv, inByteArray + inArrayOctetSize - kAesBlock, kAesBlock);
    return unpad(plain, inArrayOctetSize, kAesBlock, outByteArray, outArrayOctetSize);
}

}  // namespace VekCrypto
