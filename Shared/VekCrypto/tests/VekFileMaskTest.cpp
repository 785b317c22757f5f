/*
 * Checks that a mask depends only on key, nonce and stream position, and that it matches what the
 * openssl command line computes. Most tests go through Masked, which applies a mask to a copy of
 * its input. Given zero bytes it returns the bare keystream, and given masked bytes it returns the
 * plain ones. Every mask object here is built from the key and nonce alone, so equal results from
 * two objects show that both ends of a transfer would agree.
 */
#include "OpensslCommand.h"
#include "TraceCapture.h"
#include "VekCrypto.h"
#include "VekFileMask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using opensslcommand::Bytes;
using opensslcommand::Hex;
using VekCrypto::FileMask;
using VekCrypto::Key;

const unsigned char kNonce[16] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                                  0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0, 0x01};
const char* const kSessionKey = "2b7e151628aed2a6abf7158809cf4f3c";

// The i / 256 term keeps the pattern from repeating every 256 bytes: index 0 gives 3 and index 256
// gives 4. A range masked at a position that is off by 256 would otherwise look right.
Bytes Pattern(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 256 + 3);
    return bytes;
}

// The bytes come in by value, so the caller's copy stays as it was. For an empty vector data() may
// be null, which Apply accepts because it tests the length first.
Bytes Masked(const FileMask& mask, uint64_t position, Bytes bytes) {
    EXPECT_TRUE(mask.Apply(position, bytes.data(), bytes.size()));
    return bytes;
}

// Colon-separated hex as printed by `openssl kdf` back to plain hex.
std::string PlainHex(const Bytes& printed) {
    std::string hex;
    // Read as unsigned char because isxdigit is undefined for negative values. Colons and the line
    // end are not hex digits and drop out.
    for (unsigned char c : printed)
        if (std::isxdigit(c))
            hex += static_cast<char>(std::tolower(c));
    return hex;
}

TEST(VekFileMask, RangesMaskAloneAsInTheWholeStreamAndUnmask) {
    Key key(kSessionKey);
    FileMask mask(key, kNonce);
    ASSERT_TRUE(mask.IsValid());
    const Bytes plain = Pattern(1000);
    const Bytes whole = Masked(mask, 0, plain);
    EXPECT_NE(whole, plain);

    // The ranges cover an empty one, a start and an end inside a block, one that crosses from
    // block 0 into block 1 (15+2), an exact block (16+16) and the last byte of the stream.
    struct Range {
        size_t position, length;
    } const ranges[] = {{0, 0}, {0, 1}, {1, 15}, {15, 2}, {16, 16}, {17, 100}, {5, 995}, {999, 1}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r.position) + "+" + std::to_string(r.length));
        const Bytes part(plain.begin() + r.position, plain.begin() + r.position + r.length);
        const Bytes maskedPart = Masked(mask, r.position, part);
        EXPECT_EQ(maskedPart, Bytes(whole.begin() + r.position, whole.begin() + r.position + r.length));
        // The other end unmasks with the same operation, with its own mask object.
        FileMask otherEnd(Key(kSessionKey), kNonce);
        EXPECT_EQ(Masked(otherEnd, r.position, maskedPart), part);
    }

    // Unmasking the whole stream in uneven pieces, out of order, restores it.
    Bytes restored = whole;
    const size_t cuts[] = {0, 3, 16, 47, 48, 500, 777, 1000};
    // Eight cuts bound seven pieces; i = 6 is [777, 1000), which goes first. The pieces must meet
    // without overlapping, since a byte masked twice would be masked again.
    for (int i = 6; i >= 0; --i)
        ASSERT_TRUE(mask.Apply(cuts[i], restored.data() + cuts[i], cuts[i + 1] - cuts[i]));
    EXPECT_EQ(restored, plain);
}

TEST(VekFileMask, KeystreamsOfOtherKeysAndNoncesAreUnrelated) {
    // Zeros XORed with the keystream are the keystream, so the streams can be compared directly.
    const Bytes zeros(4096, 0);
    const Bytes reference = Masked(FileMask(Key(kSessionKey), kNonce), 0, zeros);
    unsigned char otherNonce[16];
    std::copy(kNonce, kNonce + 16, otherNonce);
    otherNonce[15] ^= 1;
    const Bytes others[] = {
        Masked(FileMask(Key("2b7e151628aed2a6abf7158809cf4f3d"), kNonce), 0, zeros),
        Masked(FileMask(Key("2b7e151628aed2a6"), kNonce), 0, zeros),
        Masked(FileMask(Key(kSessionKey), otherNonce), 0, zeros),
    };
    for (const auto& other : others) {
        size_t equal = 0;
        for (size_t i = 0; i < zeros.size(); ++i)
            equal += other[i] == reference[i];
        // Unrelated streams agree on about 1 byte in 256 (16 expected here).
        EXPECT_LT(equal, 64u);
    }
    // Nor does the keystream contain the session key itself.
    const std::string stream = Hex(reference);
    // Both texts are lower-case hex, so a plain search finds the key at any byte offset.
    EXPECT_EQ(stream.find(kSessionKey), std::string::npos);
}

TEST(VekFileMask, KeystreamMatchesOpensslHkdfAndAesCtr) {
    struct Case {
        const char* keyHex;
        std::vector<unsigned char> nonce;
        // In the last case position 21 is block 1, offset 5. The nonce ends in fe, so block 1
        // brings the low 64 bits to all ones and block 2 wraps them to zero, turning byte 7 from
        // ff to 00 and byte 6 from 06 to 07.
        uint64_t position;
        size_t length;
    } const cases[] = {
        {kSessionKey, Bytes(kNonce, kNonce + 16), 0, 64},
        {"133457799bbcdff1", Bytes(kNonce, kNonce + 16), 37, 50},
        // The counter carries across its low 64 bits.
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         {0, 1, 2, 3, 4, 5, 6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, 21, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyHex);
        // The options mirror the derivation in deriveMaskKey: a 32-byte output, SHA-256, the
        // session key as input and the info text "file", with no salt.
        const std::string maskKey = PlainHex(opensslcommand::Run(
            {"kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt",
             std::string("hexkey:") + c.keyHex, "-kdfopt", "info:file", "HKDF"}));
        ASSERT_EQ(maskKey.size(), 64u);
        // The tool always starts at position 0, so it gets position + length zeros and only the
        // part from position on is compared. For position 37 and length 50 that is 87 bytes, of
        // which the last 50 count.
        const Bytes stream = opensslcommand::Run(
            {"enc", "-aes-256-ctr", "-K", maskKey, "-iv", Hex(c.nonce)}, Bytes(c.position + c.length, 0));
        ASSERT_EQ(stream.size(), c.position + c.length);
        FileMask mask(Key(c.keyHex), c.nonce.data());
        EXPECT_EQ(Hex(Masked(mask, c.position, Bytes(c.length, 0))),
                  Hex(Bytes(stream.begin() + c.position, stream.end())));
    }
    // One vector checked in as well, so that the derivation cannot drift with
    // the tool: HKDF-SHA-256(key, info "file") and AES-256-CTR from the nonce.
    FileMask mask(Key(kSessionKey), kNonce);
    EXPECT_EQ(Hex(Masked(mask, 0, Bytes(16, 0))), "3e00caacf7c928c54942a0a23e82fee8");
}

TEST(VekFileMask, EmptyKeyGivesUnusableMask) {
    // The capture has to exist before the mask, since the constructor writes the first of the two
    // records counted below and Apply the second.
    TraceCapture capture;
    FileMask mask(Key("not hex"), kNonce);
    EXPECT_FALSE(mask.IsValid());
    Bytes bytes = Pattern(8);
    const Bytes before = bytes;
    EXPECT_FALSE(mask.Apply(0, bytes.data(), bytes.size()));
    // A refused call must not have touched the data.
    EXPECT_EQ(bytes, before);
    EXPECT_EQ(capture.Count("FileMask", 3), 2u) << capture.Dump();
}

}  // namespace
