#pragma once
// Session keys and the ciphers that encrypt the messages between two friends.
//
// A key comes from hex text at rendezvous time: 8 bytes select DES-CBC, 16 or
// 32 bytes AES-128/256-CBC. Every call pads (PKCS#5/#7) and encrypts a whole
// buffer, or decrypts and unpads one; the output array is allocated here with
// new[] and released by the caller with delete[].
//
// DES uses a fresh IV of eight copies of the key's last byte on every call.
// AES uses the key's own IV when it has one and writes the last ciphertext
// block of every call (encryption and decryption alike) back into it, so one
// CBC chain runs across calls: both ends must apply the same operations in
// the same order. A key without IV starts every AES call from zeros.
//
// The calls that may advance the IV are not const. A const key never
// changes, so threads may share one; its AES calls refuse a key with an IV
// (they would have to move the chain) and work on keys without one. A key
// used through its chaining calls belongs to one thread at a time.

namespace VekCrypto {

// Prepares the cipher library once per process (providers, random seed);
// later calls return at once. Safe from any thread.
void CryptoLibInit();

class Key {
public:
    // Hex text of 16, 32 or 64 digits (either case). A null, empty or
    // undecodable text gives an empty key (length 0); there is no error report.
    explicit Key(const char* hexKey);
    // As above; the IV text (not null) is decoded only when the key decoded,
    // and a failure there leaves the key without IV.
    Key(const char* hexKey, const char* hexIV);
    // `length` zero bytes (none for 0), without IV.
    explicit Key(unsigned int length);
    Key(const Key& other);
    // The key bytes become a copy of the other's; the IV is replaced only when
    // the other key has one.
    Key& operator=(const Key& other);
    ~Key();

    // Replace the key bytes / the IV by a copy (none when bytes is null or
    // length is 0).
    void reset(const unsigned char* bytes, unsigned int length);
    void resetIV(const unsigned char* bytes, unsigned int length);

    unsigned int GetSizeInBytes() const { return _sizeInBytes; }
    const unsigned char* GetKeyBytes() const { return _keyBytes; }
    unsigned int GetIVSizeInBytes() const { return _ivSizeInBytes; }

    // Dispatch by key length: 8 to DES, 16 and 32 to AES; any other length
    // traces "Unsupported key length = %d" and fails. On success the output is
    // a new array of *outArrayOctetSize bytes. A decrypted array holds a zero
    // byte right after the plain text; every padding byte is checked.
    // The non-const forms advance the key's IV under AES; the const forms
    // refuse an AES key with an IV.
    bool PadEncrypt(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                    unsigned char** outByteArray, unsigned int* outArrayOctetSize);
    bool PadEncrypt(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                    unsigned char** outByteArray, unsigned int* outArrayOctetSize) const;
    bool PadDecrypt(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                    unsigned char** outByteArray, unsigned int* outArrayOctetSize);
    bool PadDecrypt(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                    unsigned char** outByteArray, unsigned int* outArrayOctetSize) const;

    // DES never reads the IV: every call is independent.
    bool PadEncryptDES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                       unsigned char** outByteArray, unsigned int* outArrayOctetSize) const;
    bool PadDecryptDES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                       unsigned char** outByteArray, unsigned int* outArrayOctetSize) const;

    bool PadEncryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                       unsigned char** outByteArray, unsigned int* outArrayOctetSize);
    bool PadEncryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                       unsigned char** outByteArray, unsigned int* outArrayOctetSize) const;
    bool PadDecryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                       unsigned char** outByteArray, unsigned int* outArrayOctetSize);
    bool PadDecryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                       unsigned char** outByteArray, unsigned int* outArrayOctetSize) const;

private:
    // True for 8, 16 and 32 bytes; otherwise traces the unsupported length.
    bool supportedLength() const;
    template <class Self>
    static bool dispatch(Self& key, bool encrypt, const unsigned char* inByteArray,
                         unsigned int inArrayOctetSize, unsigned char** outByteArray,
                         unsigned int* outArrayOctetSize);
    // The AES work; `chain` is the IV the call advances, or null for a call
    // that starts from zeros, which a key with an IV refuses.
    bool padEncryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                       unsigned char** outByteArray, unsigned int* outArrayOctetSize,
                       unsigned char* chain) const;
    bool padDecryptAES(const unsigned char* inByteArray, unsigned int inArrayOctetSize,
                       unsigned char** outByteArray, unsigned int* outArrayOctetSize,
                       unsigned char* chain) const;

    unsigned char* _keyBytes = nullptr;
    unsigned int _sizeInBytes = 0;
    unsigned char* _iv = nullptr;
    unsigned int _ivSizeInBytes = 0;
};

}  // namespace VekCrypto
