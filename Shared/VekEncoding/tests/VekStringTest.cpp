/*
 * Checks conversion between raw bytes, Latin-1, UTF-8 and UTF-16, the error code a string carries,
 * and composition to NFC. Tables pair input with expected output, compared as hex so that a
 * failure shows the exact bytes. A TraceCapture opened before the tested call shows that a failed
 * conversion is logged with its numbers and a successful one logs nothing. Ill-formed UTF-8
 * reaches the later stages through rawUtf8, since the validating constructors would empty it
 * first. The last test takes its expected values from Python and needs /usr/bin/python3.
 */
#include "ExpectAssertion.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "VekString.h"
#include "VekWrapUnicode.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned, or those from 0x80 up could be negative and index outside
    // the digits. 0xC3 gives 12 and 3, hence "c3".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string fromHex(const std::string& text) {
    std::string out;
    // Written as i + 1 < size so that empty text ends the loop at once and a single digit left at
    // the end is ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Takes the common base class, so UTF-8 and Latin-1 strings can both be passed.
std::string bytesOf(const VekAbstractString& s) { return s.ToStdString(); }

// ---- UTF-8 validation ----

struct Utf8Case {
    const char* name;
    std::string bytes;
    // Offset where the ill-formed sequence starts, not of the byte that breaks it: for "a", E2, 82
    // it is 1, although the text only fails at its end.
    int firstBad;  // -1: well-formed
};

// Entries holding a zero byte give their length explicitly, because a string built from a plain
// literal would stop at that byte. The pairs around a limit belong together: ED 9F BF is U+D7FF
// and passes, while ED A0 80 would be U+D800, a surrogate, and fails.
const std::vector<Utf8Case> kUtf8Cases = {
    {"overlong NUL", std::string("\xC0\x80", 2), 0},
    {"encoded surrogate", "\xED\xA0\x80", 0},
    {"lone FF", "\xFF", 0},
    {"lone continuation byte", "ab\x80", 2},
    {"overlong three-byte form", "\xE0\x9F\x80", 0},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
    {"old five-byte form", "\xF8\x88\x80\x80\x80", 0},
    {"continuation byte too low after ED", "\xED\x41\x80", 0},
    {"sequence cut short", "a\xE2\x82", 1},
    {"secret before a bad byte", "secret\xFF", 6},
    {"four-byte sequence", "\xF0\x9F\x8E\xB5", -1},
    {"last code point", "\xF4\x8F\xBF\xBF", -1},
    {"last code point before the surrogates", "\xED\x9F\xBF", -1},
    {"two- and three-byte sequences", "caf\xC3\xA9 \xE2\x82\xAC", -1},
    {"leading zero byte, anything after", std::string("\x00\xFF\xC0", 3), -1},
    {"embedded zero byte", std::string("a\x00" "b", 3), -1},
};

TEST(Utf8Validation, TableOfSequences) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        const int32_t length = static_cast<int32_t>(c.bytes.size());
        EXPECT_EQ(isStringLegalUTF8(c.bytes.data(), length), c.firstBad < 0);
        EXPECT_EQ(firstIllegalUTF8Offset(c.bytes.data(), length), c.firstBad);

        // Both constructors from raw bytes behave alike.
        for (int viaStdString = 0; viaStdString < 2; ++viaStdString) {
            // Opened before the string is built, since the constructor itself does the tracing.
            TraceCapture capture;
            VekUtf8String s = viaStdString ? VekUtf8String(c.bytes)
                                           : VekUtf8String(c.bytes.data(), length);
            if (c.firstBad < 0) {
                EXPECT_EQ(s.GetError(), 0);
                EXPECT_EQ(hex(bytesOf(s)), hex(c.bytes));
                EXPECT_EQ(capture.Records().size(), 0u) << capture.Dump();
                continue;
            }
            EXPECT_EQ(s.GetError(), -1);
            EXPECT_EQ(s.GetLength(), 0);
            // A rejected string still returns readable, zero-terminated text.
            EXPECT_STREQ(s.GetText(), "");
            // For "secret" followed by FF this reads: length 7, first bad byte at 6. The message
            // carries numbers only, none of the text.
            const std::string expected = "Invalid UTF-8 string <length " +
                                         std::to_string(length) + ", first bad byte at " +
                                         std::to_string(c.firstBad) + ">";
            // Stops the test here if there is no record, because the next lines index the first
            // one.
            ASSERT_EQ(capture.Records().size(), 1u) << capture.Dump();
            EXPECT_EQ(capture.Records()[0].message, expected);
            EXPECT_EQ(capture.Records()[0].level, 3u);
            EXPECT_FALSE(capture.Contains("secret")) << "content must never be traced";
        }
    }
}

TEST(Utf8Validation, LengthMinusOneStopsAtTheNul) {
    // With length -1 the text ends at the zero byte, so the FF behind it is never looked at.
    EXPECT_TRUE(isStringLegalUTF8("abc\0\xFF", -1));
    // The check refuses a null pointer even with length 0, whereas the constructor below turns
    // null into a valid empty string.
    EXPECT_FALSE(isStringLegalUTF8(nullptr, 0));
    EXPECT_TRUE(isStringLegalUTF8("", -1));
    VekUtf8String s("ab\xC3\xA9\0zz", -1);
    EXPECT_EQ(hex(bytesOf(s)), "6162c3a9");
    VekUtf8String fromNull(nullptr, 5);
    EXPECT_EQ(fromNull.GetError(), 0);
    EXPECT_TRUE(fromNull.IsEmpty());
}

// ---- Latin-1 to UTF-8 ----

TEST(Latin1ToUtf8, TableOfBytes) {
    struct Case {
        std::string latin1, utf8;
    };
    // Bytes from 0x80 up take two bytes: for E9 the top two bits give C3 and the low six give A9.
    // Control bytes become "?", except tab, line feed and carriage return, and 7F stays. A zero
    // byte ends the conversion without an error.
    const std::vector<Case> cases = {
        {"\x63\x61\x66\xE9", "\x63\x61\x66\xC3\xA9"},
        {"\x07", "?"},
        {std::string("\x61\x62\x00\x63\x64", 5), "ab"},
        {"\x09\x0A\x0D\x20\x7F", "\x09\x0A\x0D\x20\x7F"},
        {"\x01\x08\x0B\x0C\x0E\x1F", "??????"},
        {"\x80\xFF", "\xC2\x80\xC3\xBF"},
        {std::string("\x00\x41", 2), ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.latin1));
        VekLatin1String latin1(c.latin1.data(), static_cast<int32_t>(c.latin1.size()));
        // The Latin-1 string itself keeps everything, including what follows a zero byte; only the
        // conversion stops there.
        EXPECT_EQ(latin1.GetLength(), static_cast<int32_t>(c.latin1.size()));
        VekUtf8String utf8(latin1);
        EXPECT_EQ(utf8.GetError(), 0);
        EXPECT_EQ(hex(bytesOf(utf8)), hex(c.utf8));
    }
}

// ---- UTF-16 to UTF-8 ----

TEST(Utf16ToUtf8, TableOfUnits) {
    struct Case {
        const char* name;
        std::vector<uint16_t> units;
        std::string utf8;
        // 0 for success, 1 when the input ends in the middle of a pair, 3 when a surrogate stands
        // where it may not.
        int error;
    };
    // The pair D834 DD1E is 0x10000 + (0x34 << 10) + 0x11E = U+1D11E, four bytes in UTF-8. After
    // an error nothing is kept: 0041 D834 gives an empty string, not "A". Unlike in Latin-1 input,
    // a zero unit is copied and does not end the text.
    const std::vector<Case> cases = {
        {"byte-order mark dropped", {0xFEFF, 0x0041}, "A", 0},
        {"control unit becomes ?", {0x0041, 0x0007}, "A?", 0},
        {"controls kept", {0x0000, 0x0009, 0x000A, 0x000D}, std::string("\x00\x09\x0A\x0D", 4), 0},
        {"U+FFFE and U+FFFF dropped", {0x0061, 0xFFFE, 0xFFFF, 0x0062}, "ab", 0},
        {"nothing left", {0xFEFF}, "", 0},
        {"two and three bytes", {0x00E9, 0x20AC, 0xFFFD}, "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD", 0},
        {"surrogate pair", {0xD834, 0xDD1E}, "\xF0\x9D\x84\x9E", 0},
        {"highest pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", 0},
        {"trailing high surrogate", {0x0041, 0xD834}, "", 1},
        {"lone low surrogate", {0xDD1E, 0x0041}, "", 3},
        {"high surrogate before a non-surrogate", {0xD834, 0x0041}, "", 3},
        {"two high surrogates", {0xD834, 0xD834, 0xDD1E}, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VekUtf16String utf16(c.units.data(), static_cast<int32_t>(c.units.size()));
        // The constructor counts units but GetLength counts bytes, hence the factor of two.
        EXPECT_EQ(utf16.GetLength(), static_cast<int32_t>(c.units.size() * 2));
        TraceCapture capture;
        VekUtf8String utf8(utf16);
        EXPECT_EQ(utf8.GetError(), c.error);
        EXPECT_EQ(hex(bytesOf(utf8)), hex(c.utf8));
        if (c.error != 0) {
            EXPECT_EQ(capture.Count("Failed to convert UTF16 string. Error: " +
                                        std::to_string(c.error),
                                    3),
                      1u)
                << capture.Dump();
        } else {
            EXPECT_EQ(capture.Records().size(), 0u) << capture.Dump();
        }
    }
}

TEST(Utf16ToUtf8, OddByteLengthAssertsAndConvertsWholeUnitsOnly) {
    // Announces the assertion this test provokes on purpose; it has to exist before the conversion
    // runs.
    ExpectAssertion expectedAssertion("<(src_sz % 2) == 0>");
    VekUtf16String utf16;
    const uint16_t units[2] = {0x0041, 0x0042};
    // The length here is in bytes, so three of them make one whole unit and half of the next. The
    // half is dropped and the result is a valid "A".
    utf16.SetOctetString(units, 3);
    TraceCapture capture;
    VekUtf8String utf8(utf16);
    EXPECT_EQ(capture.Count("Assertion failure <(src_sz % 2) == 0>", 3), 1u) << capture.Dump();
    EXPECT_EQ(utf8.GetError(), 0);
    EXPECT_EQ(bytesOf(utf8), "A");
}

TEST(Utf16ToUtf8, RoutineReportsWhereItStopped) {
    const uint16_t units[] = {0x0041, 0xD834};
    // Source and target are passed by address and moved forward by the routine, so afterwards they
    // show how much was read and written.
    const uint16_t* source = units;
    uint8_t out[8];
    uint8_t* target = out;
    EXPECT_EQ(ConvertUTF16toUTF8(&source, units + 2, &target, out + 8, strictConversion),
              sourceExhausted);
    // The A was converted and the source now points at the unpaired D834, where a caller holding
    // more input could go on.
    EXPECT_EQ(source, units + 1);
    EXPECT_EQ(target, out + 1);
    // A target too small for the next character stops before it.
    const uint16_t euro[] = {0x20AC};
    // The euro sign needs three bytes and only two are offered. No part of it is written and
    // neither pointer moves.
    source = euro;
    target = out;
    EXPECT_EQ(ConvertUTF16toUTF8(&source, euro + 1, &target, out + 2, strictConversion),
              targetExhausted);
    EXPECT_EQ(source, euro);
    EXPECT_EQ(target, out);
}

// ---- UTF-8 to UTF-16 ----

VekUtf8String rawUtf8(const std::string& bytes) {
    // Bytes set directly, as a caller of SetOctetString may; not validated.
    VekUtf8String s;
    // Lets the conversion to UTF-16 meet bytes that the validating constructor would have refused.
    s.SetOctetString(bytes.data(), static_cast<int32_t>(bytes.size()));
    return s;
}

TEST(Utf8ToUtf16, TableOfSequences) {
    struct Case {
        const char* name;
        std::string utf8;
        std::vector<uint16_t> units;
        int error;
        // Offset of the sequence that could not be converted, as named in the trace; not looked at
        // when the error is 0.
        int stoppedAt;
    };
    // An error leaves no units at all, even when earlier characters were fine: "ab" before the cut
    // sequence is lost too. Going the other way, U+1D11E less 0x10000 is 0xD11E, whose upper bits
    // give D834 and whose low ten bits give DD1E.
    const std::vector<Case> cases = {
        {"ASCII", "Ab", {0x0041, 0x0062}, 0, 0},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", {0x00E9, 0x20AC}, 0, 0},
        {"surrogate pair", "\xF0\x9D\x84\x9E", {0xD834, 0xDD1E}, 0, 0},
        {"embedded zero", std::string("a\x00" "b", 3), {0x0061, 0x0000, 0x0062}, 0, 0},
        {"cut short", "ab\xE2\x82", {}, 1, 2},
        {"zero byte then FF", std::string("\x00\xFF", 2), {}, 1, 1},
        {"overlong", "a\xC0\x80", {}, 3, 1},
        {"encoded surrogate", "\xED\xA0\x80", {}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VekUtf8String utf8 = rawUtf8(c.utf8);
        TraceCapture capture;
        VekUtf16String utf16(utf8);
        EXPECT_EQ(utf16.GetError(), c.error);
        // Must hold before the loop, which reads as many units as the table expects.
        ASSERT_EQ(utf16.GetUnitCount(), static_cast<int32_t>(c.units.size()));
        for (size_t i = 0; i < c.units.size(); ++i)
            EXPECT_EQ(utf16.GetUnits()[i], c.units[i]) << "unit " << i;
        if (!c.units.empty()) {
            // One unit past the count is still readable and is zero; GetUnitCount does not include
            // it.
            EXPECT_EQ(utf16.GetUnits()[c.units.size()], 0) << "terminating zero unit";
        }
        if (c.error != 0) {
            const std::string expected = "Conversion of <length " +
                                         std::to_string(c.utf8.size()) + ", stopped at byte " +
                                         std::to_string(c.stoppedAt) + "> returned " +
                                         std::to_string(c.error);
            ASSERT_EQ(capture.Records().size(), 1u) << capture.Dump();
            EXPECT_EQ(capture.Records()[0].message, expected);
            EXPECT_EQ(capture.Records()[0].level, 3u);
        } else {
            EXPECT_EQ(capture.Records().size(), 0u) << capture.Dump();
            EXPECT_EQ(hex(bytesOf(VekUtf8String(utf16))), hex(c.utf8)) << "round trip";
        }
    }
    // The zero-byte case arrives through the validating constructor too.
    VekUtf8String accepted(std::string("\x00\xFF", 2));
    EXPECT_EQ(accepted.GetError(), 0);
    EXPECT_EQ(accepted.GetLength(), 2);
}

// ---- Values, errors and appending ----

TEST(VekStrings, ErrorsAndCopies) {
    TraceCapture capture;
    VekUtf8String valid("abc");
    VekUtf8String invalid("\xFF");
    ASSERT_EQ(invalid.GetError(), -1);
    // Counted here, before further strings are built from FF below and trace the same text again.
    EXPECT_EQ(capture.Count("Invalid UTF-8 string <length 1, first bad byte at 0>", 3), 1u);

    // A string in error adds nothing, on either side of the sum.
    EXPECT_EQ(bytesOf(valid + invalid), "abc");
    EXPECT_EQ((valid + invalid).GetError(), 0);
    EXPECT_EQ(bytesOf(valid + valid), "abcabc");
    // The left side starts in error, but the sum ends up with content and so has error 0.
    VekUtf8String sum = invalid + valid;
    EXPECT_EQ(bytesOf(sum), "abc");
    EXPECT_EQ(sum.GetError(), 0) << "a string holding content is valid";

    // Copies take the bytes, or the error of a source in error.
    VekUtf8String copy(invalid);
    EXPECT_EQ(copy.GetError(), -1);
    copy = valid;
    EXPECT_EQ(copy.GetError(), 0);
    EXPECT_EQ(bytesOf(copy), "abc");
    // Assignment replaces the error together with the bytes, so the "abc" from before must not
    // remain.
    copy = invalid;
    EXPECT_EQ(copy.GetError(), -1);
    EXPECT_TRUE(copy.IsEmpty());
    VekUtf8String& alias = copy;
    // Assigning a string in error to itself must keep the error, not reset it.
    copy = alias;
    EXPECT_EQ(copy.GetError(), -1);

    // SetOctetString makes a string in error valid again.
    VekUtf8String reset("\xFF");
    // Length 0 ignores the bytes given, and the result is empty but valid.
    reset.SetOctetString("xy", 0);
    EXPECT_EQ(reset.GetError(), 0);
    EXPECT_TRUE(reset.IsEmpty());
    VekUtf8String refilled("\xFF");
    refilled.SetOctetString("xy", 2);
    EXPECT_EQ(refilled.GetError(), 0);
    EXPECT_EQ(bytesOf(refilled), "xy");
    EXPECT_EQ(refilled.GetText()[2], '\0');
    // The content is followed by two zero bytes, enough to end text made of 16-bit units as well.
    EXPECT_EQ(refilled.GetText()[3], '\0');

    // Appending a string to itself doubles it.
    VekLatin1String twice("ab");
    // Source and target are the same object, so the old bytes must stay readable while the string
    // grows.
    twice.Append(twice);
    EXPECT_EQ(bytesOf(twice), "abab");
}

// ---- NFC ----

TEST(Nfc, NormalizeUtf8) {
    TraceCapture capture;
    VekUtf8String decomposed("e\xCC\x81");
    // Works in place: the three bytes of e plus U+0301 become the two bytes of U+00E9.
    decomposed.NormalizeUtf8();
    EXPECT_EQ(decomposed.GetError(), 0);
    EXPECT_EQ(hex(bytesOf(decomposed)), "c3a9");

    VekUtf8String empty;
    // Normalising an empty string turns it from valid into error -1, unlike the refused bytes
    // further down, which leave error 0.
    empty.NormalizeUtf8();
    EXPECT_EQ(empty.GetError(), -1);
    EXPECT_EQ(empty.GetLength(), 0);

    VekUtf8String invalid("\xFF");
    invalid.NormalizeUtf8();
    EXPECT_EQ(invalid.GetError(), -1);

    // Read as zero-terminated text: the part after a zero byte is lost.
    VekUtf8String withZero(std::string("e\xCC\x81\x00z", 5));
    withZero.NormalizeUtf8();
    EXPECT_EQ(hex(bytesOf(withZero)), "c3a9");

    // Bytes the normaliser refuses give an empty, valid string.
    VekUtf8String refused = rawUtf8("a\xFF");
    refused.NormalizeUtf8();
    EXPECT_EQ(refused.GetError(), 0);
    EXPECT_TRUE(refused.IsEmpty());
    // Starts with content to show that a refusal clears the output.
    std::string out = "stale";
    ConvertToUTF8composed(out, "a\xFF");
    EXPECT_EQ(out, "");
}

// Runs the reference normaliser on hex-encoded lines and returns its lines.
std::vector<std::string> pythonNfc(const std::vector<std::string>& corpus) {
    TempFolder folder("halvane-nfc");
    // Every failure in this helper ends in too few lines, which the caller notices by comparing
    // the count with its corpus.
    if (!folder.Valid())
        return {};
    std::string lines;
    for (const std::string& s : corpus)
        lines += hex(s) + "\n";
    // Both directions use hex, one text per line, so the files and the output are plain ASCII and
    // the encoding settings of Python do not matter.
    if (!WriteTextFile(folder.File("nfc.py"),
                       "import sys, unicodedata\n"
                       "for line in open(sys.argv[1]):\n"
                       "    text = bytes.fromhex(line.strip()).decode('utf-8')\n"
                       "    print(unicodedata.normalize('NFC', text).encode('utf-8').hex())\n") ||
        !WriteTextFile(folder.File("corpus.txt"), lines))
        return {};
    std::string output;
    RunProgram({"/usr/bin/python3", folder.File("nfc.py"), folder.File("corpus.txt")}, "", &output,
               ProgramErrors::Passed);
    std::vector<std::string> normalised;
    std::istringstream stream(output);
    std::string text;
    while (std::getline(stream, text)) {
        // Removes a carriage return at the line end, which is not a hex digit.
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        normalised.push_back(fromHex(text));
    }
    return normalised;
}

TEST(Nfc, AgreesWithPythonUnicodedata) {
    // Only long-assigned code points, on which every Unicode version agrees.
    const std::vector<std::string> corpus = {
        "plain ascii.mp3",
        "e\xCC\x81",                                      // e + acute
        "Beyonce\xCC\x81 - De\xCC\x81ja\xCC\x80 Vu",      // several accents
        "A\xCC\x8A" "ngstro\xCC\x88m",                    // A ring, o diaeresis
        "\xE2\x84\xAB",                                   // ANGSTROM SIGN singleton
        "\xE2\x84\xA6",                                   // OHM SIGN singleton
        "a\xCC\xA3\xCC\x82",                              // dot below then circumflex
        "a\xCC\x82\xCC\xA3",                              // the other order
        "\xE1\xB8\x8B\xCC\xA3",                           // d dot above + dot below
        "a\xCC\x80\xCC\x81",                              // second mark stays
        "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB",           // Hangul jamo L V T
        "\xE1\x84\x80\xE1\x85\xA1",                       // Hangul jamo L V
        "\xEA\xB0\x80\xE1\x86\xA8",                       // syllable LV + T
        "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",           // precomposed Hangul
        "\xE0\xA5\x98",                                   // composition exclusion
        "\xE0\xA4\x95\xE0\xA4\xBC",                       // its decomposition
        "\xD0\x98\xCC\x86",                               // Cyrillic short i
        "\xCE\xB1\xCC\x93\xCC\x81",                       // Greek with two marks
        "\xCD\x84",                                       // combining greek dialytika tonos
        "Tie\xCC\x82\xCC\x81ng Vie\xCC\xA3\xCC\x82t",     // Vietnamese stacking
        "n\xCC\x83o\xCC\x88\xCC\x84",                     // n tilde, o diaeresis macron
        "\xC3\xA9\xCC\x81",                               // precomposed + extra mark
        "\xCC\x81" "a",                                   // mark without a base
        "\xEF\xAC\x81le x\xC2\xB2 \xE2\x84\x8C",               // compatibility forms stay
    };
    const std::vector<std::string> expected = pythonNfc(corpus);
    // Guards the indexing below and also catches a missing or failed Python run.
    ASSERT_EQ(expected.size(), corpus.size()) << "/usr/bin/python3 must be installed";
    size_t changed = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(hex(corpus[i]));
        std::string ours;
        // The free function and the string method are both compared with the reference.
        ConvertToUTF8composed(ours, corpus[i]);
        EXPECT_EQ(hex(ours), hex(expected[i]));
        VekUtf8String s(corpus[i]);
        s.NormalizeUtf8();
        EXPECT_EQ(hex(bytesOf(s)), hex(expected[i]));
        if (expected[i] != corpus[i])
            ++changed;
    }
    // Six of the 24 texts are already in NFC, such as the plain ASCII name and the precomposed
    // Hangul, so 18 have to change. Adding another text that stays the same means raising the six.
    EXPECT_GE(changed, corpus.size() - 6) << "the corpus must exercise composition";
}

}  // namespace
