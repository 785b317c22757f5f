/*
 * Checks the key class against the openssl command line, against its own inverse and against the
 * traces it must write on failure. Pattern makes the input, Call runs one cipher method and
 * collects what it left in its output arguments, and OpensslEnc produces the reference ciphertext.
 * A key with an IV carries a chain that AES calls move, so in those tests the order of calls is
 * part of what is checked. Keys without an IV start every message afresh and may be reused freely.
 * The openssl program must be there to run, with its legacy provider for DES.
 */
#include "ExpectAssertion.h"
#include "OpensslCommand.h"
#include "TraceCapture.h"
#include "VekCrypto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using opensslcommand::Bytes;
using opensslcommand::Hex;
using VekCrypto::Key;

Bytes Pattern(size_t n, unsigned seed = 1) {
    // The values wrap at 256: seed 1 gives 37, 48, 59 and so on. As 11 is odd, a run of up to 256
    // bytes has no repeated value, so blocks that are swapped or shifted show up in a comparison.
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(seed * 37 + i * 11);
    return bytes;
}

// One cipher call; the output array is released here.
struct Result {
    bool ok = false;
    Bytes bytes;
    // Null after a success, because Call has released the array by then. After a failure it is
    // what the cipher call left there, and it must not be freed, since it may point at the
    // sentinel.
    unsigned char* pointer = nullptr;
    unsigned int length = 0;
};

enum class Op { Encrypt, Decrypt, EncryptDES, DecryptDES, EncryptAES, DecryptAES };

// Chaining calls take a modifiable key; a const key gets the forms that
// never move a chain.
Result Call(Key& key, Op op, const Bytes& input) {
    Result r;
    // Sentinels show whether a failure touched the outputs.
    static unsigned char sentinel;
    r.pointer = &sentinel;
    r.length = 12345;
    // Empty input goes in as a null pointer with length 0, which is what the empty-input failure
    // cases rely on.
    const unsigned char* in = input.empty() ? nullptr : input.data();
    const auto n = static_cast<unsigned int>(input.size());
    switch (op) {
    case Op::Encrypt: r.ok = key.PadEncrypt(in, n, &r.pointer, &r.length); break;
    case Op::Decrypt: r.ok = key.PadDecrypt(in, n, &r.pointer, &r.length); break;
    case Op::EncryptDES: r.ok = key.PadEncryptDES(in, n, &r.pointer, &r.length); break;
    case Op::DecryptDES: r.ok = key.PadDecryptDES(in, n, &r.pointer, &r.length); break;
    case Op::EncryptAES: r.ok = key.PadEncryptAES(in, n, &r.pointer, &r.length); break;
    case Op::DecryptAES: r.ok = key.PadDecryptAES(in, n, &r.pointer, &r.length); break;
    }
    if (r.ok) {
        // Copied out while the array still exists; the check of the terminating byte must also
        // come before the delete[].
        r.bytes.assign(r.pointer, r.pointer + r.length);
        // The zero byte lies one past the reported length, so it is not counted in r.length and
        // does not reach r.bytes.
        if (op == Op::Decrypt || op == Op::DecryptDES || op == Op::DecryptAES) {
            EXPECT_EQ(r.pointer[r.length], 0) << "plain text must be followed by a zero byte";
        }
        // A successful call hands its array over to the caller, who frees it with delete[].
        delete[] r.pointer;
        r.pointer = nullptr;
    }
    return r;
}

Result Encrypt(Key& key, const Bytes& input) { return Call(key, Op::Encrypt, input); }
Result Decrypt(Key& key, const Bytes& input) { return Call(key, Op::Decrypt, input); }

// Key and IV are hex text. With pad false openssl adds no padding, so the input must be a whole
// number of blocks; the tests use this to build ciphertexts whose last bytes decrypt to chosen
// values.
Bytes OpensslEnc(const std::string& cipher, const std::string& keyHex, const std::string& ivHex,
                 const Bytes& input, bool pad = true) {
    std::vector<std::string> args = {"enc"};
    if (cipher == "-des-cbc") {
        // Single DES is found in the legacy provider. Naming a provider stops the default one from
        // loading by itself, so it is named too.
        args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
    }
    args.insert(args.end(), {cipher, "-K", keyHex, "-iv", ivHex});
    if (!pad)
        args.push_back("-nopad");
    return opensslcommand::Run(args, input);
}

TEST(VekCryptoKey, HexTextDecoding) {
    struct Case {
        const char* text;
        unsigned int size;
        const char* bytesHex;  // what the key holds
    } const cases[] = {
        {"0123456789abcdef", 8, "0123456789abcdef"},
        {"0123456789ABCDEF", 8, "0123456789abcdef"},
        {"00112233445566778899aAbBcCdDeEfF", 16, "00112233445566778899aabbccddeeff"},
        {"0123456789abcde", 0, ""},   // odd length
        {"0123456789abcdeg", 0, ""},  // not a digit
        {"01234567 9abcdef", 0, ""},
        {"0123456789abcd\xc3\xa9", 0, ""},  // byte of 0x80 and above
        {"", 0, ""},
        {nullptr, 0, ""},
        {"abcdef", 3, "abcdef"},  // decodes; no cipher will take it
    };
    // Text that does not decode must leave a key with no bytes at all, not with the part that was
    // read before the bad character.
    for (const auto& c : cases) {
        Key key(c.text);
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(key.GetSizeInBytes(), c.size);
        // The byte pointer is null exactly when the size is 0, so a caller may test either.
        EXPECT_EQ(key.GetKeyBytes() == nullptr, c.size == 0);
        if (key.GetSizeInBytes() > 0) {
            EXPECT_EQ(Hex(key.GetKeyBytes(), key.GetSizeInBytes()), c.bytesHex);
        }
        EXPECT_EQ(key.GetIVSizeInBytes(), 0u);
    }

    // Key and IV are decoded separately: a good pair keeps both, a bad IV text yields no IV, and a
    // bad key text drops even a well-formed IV.
    EXPECT_EQ(Key("00112233445566778899aabbccddeeff", "009e604a6e419cd6a010ed980eea3d8a").GetIVSizeInBytes(), 16u);
    EXPECT_EQ(Key("00112233445566778899aabbccddeeff", "0001zz").GetIVSizeInBytes(), 0u);
    EXPECT_EQ(Key("00112233445566778899aabbccddeefg", "009e604a6e419cd6a010ed980eea3d8a").GetIVSizeInBytes(), 0u)
        << "no IV without a key";
    // A number in place of the text gives a key of that many zero bytes, and a length of 0 gives
    // no bytes.
    Key zeros(16u);
    ASSERT_EQ(zeros.GetSizeInBytes(), 16u);
    EXPECT_EQ(Hex(zeros.GetKeyBytes(), 16), std::string(32, '0'));
    EXPECT_EQ(Key(0u).GetKeyBytes(), nullptr);
}

TEST(VekCryptoKey, DesMatchesOpensslAndRoundTrips) {
    // The IV is eight copies of the key's last byte, made afresh per call.
    const char* keyHex = "133457799bbcdff1";
    Key key(keyHex);
    // Lengths 1 to 17 cover both sides of the 8-byte block limits.
    for (size_t n = 1; n <= 17; ++n) {
        SCOPED_TRACE(n);
        const Bytes plain = Pattern(n, static_cast<unsigned>(n));
        const Result first = Encrypt(key, plain);
        ASSERT_TRUE(first.ok);
        // Padding is always added, a whole block of it when the input already fills its blocks: 7
        // bytes become 8, 8 become 16 and 17 become 24.
        EXPECT_EQ(first.bytes.size(), (n / 8 + 1) * 8);
        EXPECT_EQ(Hex(first.bytes), Hex(OpensslEnc("-des-cbc", keyHex, "f1f1f1f1f1f1f1f1", plain)));
        EXPECT_EQ(Encrypt(key, plain).bytes, first.bytes) << "DES calls are independent";
        const Result back = Decrypt(key, first.bytes);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.bytes, plain);
    }
}

TEST(VekCryptoKey, AesWithoutIvMatchesOpensslWithZeroIv) {
    struct Case {
        const char* keyHex;
        const char* cipher;
    } const cases[] = {
        {"009e604a6e419cd6a010ed980eea3d8a", "-aes-128-cbc"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "-aes-256-cbc"},
    };
    const std::string zeroIv(32, '0');
    for (const auto& c : cases) {
        Key key(c.keyHex);
        // These lengths sit on both sides of the 16-byte block limits: 1 and 15 encrypt to 16
        // bytes, 16 and 17 to 32, and 33 to 48.
        for (size_t n : {1u, 15u, 16u, 17u, 33u}) {
            SCOPED_TRACE(std::string(c.cipher) + " " + std::to_string(n));
            const Bytes plain = Pattern(n);
            const Result enc = Encrypt(key, plain);
            ASSERT_TRUE(enc.ok);
            EXPECT_EQ(enc.bytes.size(), (n / 16 + 1) * 16);
            EXPECT_EQ(Hex(enc.bytes), Hex(OpensslEnc(c.cipher, c.keyHex, zeroIv, plain)));
            // Without an IV there is no chain to move, so the same plain text gives the same
            // ciphertext on every call.
            EXPECT_EQ(Encrypt(key, plain).bytes, enc.bytes) << "each call starts from zeros";
            const Result dec = Decrypt(key, enc.bytes);
            ASSERT_TRUE(dec.ok);
            EXPECT_EQ(dec.bytes, plain);
        }
    }
    // A zero key of a given length is a usable AES key.
    const Bytes plain = Pattern(16);
    Key zeroKey(16u);
    EXPECT_EQ(Hex(Encrypt(zeroKey, plain).bytes),
              Hex(OpensslEnc("-aes-128-cbc", zeroIv, zeroIv, plain)));
}

// Two equal messages from one key must differ, because the second starts from the last ciphertext
// block of the first. The receiver has to start from the same IV and decrypt the messages in the
// order in which they were encrypted.
TEST(VekCryptoKey, AesWithIvChainsAcrossCalls) {
    const char* keyHex = "2b7e151628aed2a6abf7158809cf4f3c";
    const char* ivHex = "009e604a6e419cd6a010ed980eea3d8a";
    for (const char* cipherKey : {keyHex, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"}) {
        // The length counts hex digits, so 32 of them are a 16-byte key.
        const std::string cipher = std::strlen(cipherKey) == 32 ? "-aes-128-cbc" : "-aes-256-cbc";
        SCOPED_TRACE(cipher);
        Key sender(cipherKey, ivHex);
        const Bytes plain = Pattern(20);
        const Result first = Encrypt(sender, plain);
        const Result second = Encrypt(sender, plain);
        ASSERT_TRUE(first.ok && second.ok);
        EXPECT_NE(first.bytes, second.bytes);
        EXPECT_EQ(Hex(first.bytes), Hex(OpensslEnc(cipher, cipherKey, ivHex, plain)));
        // The first call leaves its last ciphertext block behind as the IV.
        const std::string chainedIv = Hex(first.bytes.data() + first.bytes.size() - 16, 16);
        EXPECT_EQ(Hex(second.bytes), Hex(OpensslEnc(cipher, cipherKey, chainedIv, plain)));

        // Decryption moves the chain too: after the first message this key holds that message's
        // last ciphertext block, which is the IV the second one was encrypted with.
        Key inOrder(cipherKey, ivHex);
        const Result a = Decrypt(inOrder, first.bytes);
        const Result b = Decrypt(inOrder, second.bytes);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(a.bytes, plain);
        EXPECT_EQ(b.bytes, plain);

        Key outOfOrder(cipherKey, ivHex);
        // In CBC the IV affects only the first block. The 20 bytes fill two blocks, so the second
        // block and its padding still decrypt well and the call can return true with 16 wrong
        // bytes in front. The check therefore asks only that success and the right text do not
        // come together.
        const Result wrong = Decrypt(outOfOrder, second.bytes);
        EXPECT_FALSE(wrong.ok && wrong.bytes == plain);
    }
}

TEST(VekCryptoKey, AssignmentCopiesKeyAndKeepsOwnIvWhenOtherHasNone) {
    const char* ivHex = "009e604a6e419cd6a010ed980eea3d8a";
    const Bytes plain = Pattern(5);
    Key withIv("2b7e151628aed2a6abf7158809cf4f3c", ivHex);
    // This IV differs from the one in withIv, so the ciphertexts below tell which of the two the
    // target is using.
    Key target("00000000000000000000000000000000", "ffffffffffffffffffffffffffffffff");
    target = Key("2b7e151628aed2a6abf7158809cf4f3c");  // no IV: target keeps ffff..
    EXPECT_EQ(Hex(Encrypt(target, plain).bytes),
              Hex(OpensslEnc("-aes-128-cbc", "2b7e151628aed2a6abf7158809cf4f3c", std::string(32, 'f'), plain)));
    // Here the source has an IV, so it replaces the target's own, which the encryption above has
    // already moved along.
    target = withIv;
    // Self-assignment must leave both key and IV as they were.
    target = target;
    // Each key moves its own chain by one message. If the two shared one IV buffer, the second
    // call would start from the moved chain and the results would differ.
    EXPECT_EQ(Encrypt(target, plain).bytes, Encrypt(withIv, plain).bytes);
    // The copy is taken after withIv has moved, so it must pick up the current state of the chain
    // and not the IV the key was made with.
    Key copy(withIv);
    EXPECT_EQ(Encrypt(copy, plain).bytes, Encrypt(withIv, plain).bytes);
}

TEST(VekCryptoKey, FailuresTraceAndLeaveOutputs) {
    ExpectAssertion expected1("<_sizeInBytes == (64 / 8)>");
    ExpectAssertion expected2("<inByteArray && inArrayOctetSize && outByteArray && outArrayOctetSize>");
    ExpectAssertion expected3("<(_sizeInBytes == (128 / 8)) || (_sizeInBytes == (256 / 8))>");
    ExpectAssertion expected4("<_ivSizeInBytes == 0 || _ivSizeInBytes == (128 / 8)>");
    const char* des = "133457799bbcdff1";
    const char* aes = "2b7e151628aed2a6abf7158809cf4f3c";
    // Ciphertexts whose decrypted last byte is outside the padding range.
    const Bytes desPad0 = OpensslEnc("-des-cbc", des, "f1f1f1f1f1f1f1f1", Bytes(8, 0), false);
    const Bytes desPad9 = OpensslEnc("-des-cbc", des, "f1f1f1f1f1f1f1f1", Bytes(8, 9), false);
    const Bytes aesPad0 = OpensslEnc("-aes-128-cbc", aes, std::string(32, '0'), Bytes(16, 0), false);
    // The last 17 bytes of this plain text all hold 17, so a check that only compares the padding
    // bytes with each other would accept it. Only the limit of one block, 16, rules it out, and
    // that is why two blocks are needed here.
    const Bytes aesPad17 = OpensslEnc("-aes-128-cbc", aes, std::string(32, '0'), Bytes(32, 17), false);

    const std::string desArgs =
        "Assertion failure <inByteArray && inArrayOctetSize && outByteArray && outArrayOctetSize>";
    const std::string invalidArgs = "Encryption method called with invalid args";
    const std::string badPadding = "Decryption error, unrecognized padding";
    struct Case {
        const char* name;
        const char* keyHex;
        Op op;
        Bytes input;
        // The complete list in the order of writing; an extra or missing record fails the case.
        std::vector<std::string> traces;
        bool outputsCleared;  // the padding failure frees and clears the outputs
    } const cases[] = {
        {"bad hex", "0123456789abcdeg", Op::Encrypt, Pattern(4), {"Unsupported key length = 0"}, false},
        {"12-byte key", "000102030405060708090a0b", Op::Decrypt, Pattern(16), {"Unsupported key length = 12"}, false},
        {"DES routine, AES key", aes, Op::EncryptDES, Pattern(4),
         {"Assertion failure <_sizeInBytes == (64 / 8)>", invalidArgs}, false},
        {"DES empty input", des, Op::EncryptDES, {}, {desArgs, invalidArgs}, false},
        {"DES decrypt empty input", des, Op::Decrypt, {}, {desArgs, invalidArgs}, false},
        {"DES decrypt 12 bytes", des, Op::Decrypt, Pattern(12),
         {"Decryption error, inArrayOctetSize has an invalid size = 12"}, false},
        {"DES padding 0", des, Op::Decrypt, desPad0, {badPadding}, true},
        {"DES padding 9", des, Op::Decrypt, desPad9, {badPadding}, true},
        {"AES routine, DES key", des, Op::EncryptAES, Pattern(4),
         {"Assertion failure <(_sizeInBytes == (128 / 8)) || (_sizeInBytes == (256 / 8))>",
          "Invalid function parameters"}, false},
        {"AES empty input", aes, Op::Encrypt, {}, {"Invalid function parameters"}, false},
        {"AES decrypt 20 bytes", aes, Op::Decrypt, Pattern(20),
         {"Decryption error, inArrayOctetSize has an invalid size = 20"}, false},
        {"AES padding 0", aes, Op::Decrypt, aesPad0, {badPadding}, true},
        {"AES padding 17", aes, Op::DecryptAES, aesPad17, {badPadding}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is made before the capture begins, so that whatever its constructor may trace
        // stays out of the exact count below.
        Key key(c.keyHex);
        TraceCapture capture;
        const Result r = Call(key, c.op, c.input);
        EXPECT_FALSE(r.ok);
        const auto records = capture.Records();
        // An ASSERT, because the loop below indexes c.traces by the number of records.
        ASSERT_EQ(records.size(), c.traces.size()) << capture.Dump();
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].message, c.traces[i]);
            EXPECT_EQ(records[i].level, 3u);
        }
        // A padding error is found only after the output array exists, so it ends with a null
        // pointer and a length of 0xFFFFFFFF. The other failures come earlier and must leave the
        // sentinels of Call as they were.
        if (c.outputsCleared) {
            EXPECT_EQ(r.pointer, nullptr);
            EXPECT_EQ(r.length, 0xFFFFFFFFu);
        } else {
            EXPECT_NE(r.pointer, nullptr);
            EXPECT_EQ(r.length, 12345u);
        }
    }

    // A missing output pointer is refused before anything is allocated.
    TraceCapture capture;
    // So is an IV that is not one AES block: the chain would run past it.
    Key shortIv(aes, "0001020304050607");
    // The 8-byte IV is accepted when the key is made; it is the AES call that refuses it.
    ASSERT_EQ(shortIv.GetIVSizeInBytes(), 8u);
    EXPECT_FALSE(Call(shortIv, Op::Encrypt, Pattern(3)).ok);
    EXPECT_TRUE(capture.Contains("Assertion failure <_ivSizeInBytes == 0 || _ivSizeInBytes == (128 / 8)>", 3));

    unsigned int length = 0;
    const Bytes plain = Pattern(3);
    // The same omission is traced differently by the two ciphers, so both are tried.
    EXPECT_FALSE(Key(des).PadEncrypt(plain.data(), 3, nullptr, &length));
    EXPECT_TRUE(capture.Contains(desArgs, 3));
    EXPECT_FALSE(Key(aes).PadEncrypt(plain.data(), 3, nullptr, &length));
    EXPECT_TRUE(capture.Contains("Invalid function parameters", 3));
}

struct CipherCase {
    const char* cipher;  // openssl's name
    const char* keyHex;
    const char* ivHex;  // what a key without IV uses
    size_t block;
};

// The DES entry's IV repeats f1, the last byte of its key, eight times; the AES entries start from
// zeros.
const CipherCase kCiphers[] = {
    {"-des-cbc", "133457799bbcdff1", "f1f1f1f1f1f1f1f1", 8},
    {"-aes-128-cbc", "2b7e151628aed2a6abf7158809cf4f3c", "00000000000000000000000000000000", 16},
    {"-aes-256-cbc", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "00000000000000000000000000000000", 16},
};

// A wrong key or a damaged message must not pass for a good decryption
// whose last byte merely happens to lie in the padding range.
TEST(VekCryptoKey, EveryPaddingByteIsChecked) {
    for (const CipherCase& c : kCiphers) {
        SCOPED_TRACE(c.cipher);
        const unsigned char b = static_cast<unsigned char>(c.block);
        const std::vector<Bytes> damagedTails = {
            {0x07, 0x09, 0x03},  // the last byte alone looks like padding
            {0x04, 0x03, 0x03},  // only the farthest padding byte is wrong
            [&] {                // a whole block of padding but its first byte
                // For an 8-byte block this gives 07 followed by seven times 08, so a check that
                // stops one byte short would miss the fault.
                Bytes tail(c.block, b);
                tail[0] = static_cast<unsigned char>(b - 1);
                return tail;
            }(),
        };
        for (const Bytes& tail : damagedTails) {
            SCOPED_TRACE(Hex(tail));
            // The filler brings the total to exactly two blocks, which the unpadded encryption
            // needs: 13 pattern bytes and a 3-byte tail for DES, 29 and 3 for AES.
            Bytes plain = Pattern(2 * c.block - tail.size());
            plain.insert(plain.end(), tail.begin(), tail.end());
            const Bytes ciphertext = OpensslEnc(c.cipher, c.keyHex, c.ivHex, plain, false);
            Key key(c.keyHex);
            TraceCapture capture;
            const Result r = Call(key, Op::Decrypt, ciphertext);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.pointer, nullptr);
            EXPECT_EQ(r.length, 0xFFFFFFFFu);
            // The reason is traced once, however many of the padding bytes are wrong.
            EXPECT_EQ(capture.Count("Decryption error, unrecognized padding", 3), 1u)
                << capture.Dump();
        }
        // Full padding as openssl writes it, a whole block of it included.
        for (size_t n : {size_t(0), size_t(1), c.block - 1, c.block, c.block + 1}) {
            SCOPED_TRACE(n);
            const Bytes plain = Pattern(n, 3);
            Key key(c.keyHex);
            const Result r = Decrypt(key, OpensslEnc(c.cipher, c.keyHex, c.ivHex, plain));
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.bytes, plain);
        }
    }
}

// One IV chain advanced by calls on a key that is declared unchangeable
// would be a silent race between the threads that share it.
TEST(VekCryptoKey, ConstKeysNeverMoveAChain) {
    ExpectAssertion expected("<_iv == nullptr>");
    const char* aes = "2b7e151628aed2a6abf7158809cf4f3c";
    const char* ivHex = "009e604a6e419cd6a010ed980eea3d8a";
    const Bytes plain = Pattern(20);
    // Starts as null and must still be null after the four refused calls, as nothing here would
    // free an array.
    unsigned char* out = nullptr;
    unsigned int length = 0;
    {
        const Key chained(aes, ivHex);
        TraceCapture capture;
        EXPECT_FALSE(chained.PadEncrypt(plain.data(), 20, &out, &length));
        EXPECT_FALSE(chained.PadEncryptAES(plain.data(), 20, &out, &length));
        // One full block has a valid length for decryption, so the refusals below cannot come from
        // a size check.
        const Bytes block = OpensslEnc("-aes-128-cbc", aes, ivHex, Pattern(16), false);
        EXPECT_FALSE(chained.PadDecrypt(block.data(), 16, &out, &length));
        EXPECT_FALSE(chained.PadDecryptAES(block.data(), 16, &out, &length));
        EXPECT_EQ(out, nullptr);
        // Each of the four calls writes two records, the assertion and then the general message.
        EXPECT_EQ(capture.Count("Assertion failure <_iv == nullptr>", 3), 4u) << capture.Dump();
        EXPECT_EQ(capture.Count("Invalid function parameters", 3), 4u);
        // The chain did not move: a copy still starts from the first IV.
        Key copy(chained);
        EXPECT_EQ(Hex(Encrypt(copy, plain).bytes), Hex(OpensslEnc("-aes-128-cbc", aes, ivHex, plain)));
    }

    // Keys without a chain stay shareable: threads use one const key at once.
    for (const CipherCase& c : kCiphers) {
        SCOPED_TRACE(c.cipher);
        const Key shared(c.keyHex);
        // Computed before the threads start, which then only read it.
        const Bytes expected = OpensslEnc(c.cipher, c.keyHex, c.ivHex, plain);
        std::atomic<int> agreed{0};
        std::vector<std::thread> users;
        for (int t = 0; t < 4; ++t)
            users.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    // Fresh nulls in every round: when a step fails, the && chain skips the rest,
                    // and delete[] on a pointer that is still null does nothing.
                    unsigned char* enc = nullptr;
                    unsigned char* dec = nullptr;
                    unsigned int encLength = 0, decLength = 0;
                    // The threads only count full round trips, and the comparison with the
                    // expected total is left to the main thread.
                    if (shared.PadEncrypt(plain.data(), 20, &enc, &encLength) &&
                        Bytes(enc, enc + encLength) == expected &&
                        shared.PadDecrypt(enc, encLength, &dec, &decLength) &&
                        Bytes(dec, dec + decLength) == plain)
                        ++agreed;
                    delete[] enc;
                    delete[] dec;
                }
            });
        // Joining comes before agreed is read and before the captured locals go out of scope;
        // destroying a thread that was not joined would end the program.
        for (auto& user : users)
            user.join();
        // 4 threads with 20 rounds each, so a single wrong or failed round shows.
        EXPECT_EQ(agreed, 80);
    }
}

TEST(VekCryptoKey, FailedAesPaddingStillAdvancesTheIv) {
    const char* aes = "2b7e151628aed2a6abf7158809cf4f3c";
    const char* ivHex = "009e604a6e419cd6a010ed980eea3d8a";
    // One block of zeros encrypted without padding, so its last byte decrypts to 0, which is no
    // valid padding length.
    const Bytes bad = OpensslEnc("-aes-128-cbc", aes, ivHex, Bytes(16, 0), false);
    Key key(aes, ivHex);
    TraceCapture capture;
    EXPECT_FALSE(Decrypt(key, bad).ok);
    const Bytes plain = Pattern(7);
    // The expected IV is the rejected ciphertext itself, a single block. It also shows that a key
    // has one chain for both directions: a decryption moves the IV that the next encryption starts
    // from.
    EXPECT_EQ(Hex(Encrypt(key, plain).bytes), Hex(OpensslEnc("-aes-128-cbc", aes, Hex(bad), plain)));
}

}  // namespace
