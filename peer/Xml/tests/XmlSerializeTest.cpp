// The entry points: text and compressed forms, reading either back, the gzip
// member checked by gzip itself, the inflate cap and the trailer check, and
// encryption checked by the openssl command line.

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>

#include "DaapServerList.h"
#include "TraceCapture.h"
#include "VekCrypto.h"
#include "XmlSerialize.h"
#include "XmlTestCommand.h"
#include "XmlTestRecords.h"
#include "XmlTestSerialize.h"

namespace {

using xmltest::Deserialize;
using xmltest::RunCommand;
using xmltest::Serialize;

// The text mixes two-byte UTF-8, markup characters and a newline, so a round trip only succeeds
// when writer and reader agree on every escape. The three parts are default records, each with
// channels 2 and kind 2.
TestMessage SampleMessage() {
    TestMessage message;
    message.text = "caf\xC3\xA9 & <friends>\n";
    message.count = 42;
    message.names = {"Music", "Photo"};
    // The member is an owned pointer to a vector, so emplace creates the vector before the values
    // are assigned; without it the list would be absent.
    message.numbers.emplace() = {17, 18, 40};
    message.parts.emplace().resize(3);
    return message;
}

// The raw deflate stream of a gzip member, inflated by zlib directly.
std::string Gunzip(const std::string& member) {
    // Zero initialisation leaves the allocator fields null, which makes zlib use its own
    // allocator. inflateInit2 reads those fields, so they must be set before the call.
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect the gzip header and trailer, so the CRC and
    // the length are verified by zlib, independently of the binding's reader.
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    std::string out;
    char buffer[65536];
    int status;
    // Z_OK means there was progress and more may follow. A complete member ends the loop with
    // Z_STREAM_END; damaged or truncated input ends it with another status, which the check after
    // the loop reports.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        // Only the filled part of the buffer is appended: with 65000 bytes still free, 536 bytes
        // were produced.
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (status == Z_OK);
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

// Restores the process-wide inflate cap when a test ends.
class InflateCap {
public:
    // The previous cap is read before the new one is set, as the member initialiser runs ahead of
    // the body. The destructor puts it back even when a failed ASSERT returns early from the test.
    explicit InflateCap(size_t bytes) : _saved(VekXmlMaxInflatedSize()) {
        VekXmlSetMaxInflatedSize(bytes);
    }
    ~InflateCap() { VekXmlSetMaxInflatedSize(_saved); }

private:
    size_t _saved;
};

// A gzip member of `size` zero bytes, written as the binding writes, without
// holding the inflated bytes.
std::string ZeroBomb(size_t size) {
    // The explicit length 10 is needed because the header holds NUL bytes; without it the string
    // would stop after the third byte.
    std::string member("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10);
    z_stream stream{};
    // Negative window bits produce bare deflate data without a zlib header or checksum, since the
    // gzip header and trailer are added by hand around it.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // The block is static so that its 1 MiB doesn't have to fit on the stack, and it is fed again
    // on every pass.
    static const char zeros[1 << 20] = {};
    uLong crc = crc32(0, nullptr, 0);
    char out[65536];
    // Whole blocks of 1 MiB are fed, so the size should be a multiple of that for the length in
    // the trailer to match the data: 16 MiB takes 16 passes.
    for (size_t done = 0; done < size; done += sizeof zeros) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros));
        stream.avail_in = sizeof zeros;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros), sizeof zeros);
        // For 16 MiB this becomes true at done = 15 MiB. Only then is deflate told to finish;
        // finishing earlier would end the stream before all the zeros are in.
        const bool last = done + sizeof zeros >= size;
        int status;
        // A completely filled output buffer means that more output may be waiting, so deflate is
        // called again. On the last block the loop also runs until Z_STREAM_END, as the stream is
        // incomplete before that.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            member.append(out, sizeof out - stream.avail_out);
        } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    deflateEnd(&stream);
    // The trailer is the CRC followed by the inflated length, each as four bytes with the lowest
    // first. A length of 16 MiB, 0x01000000, is written as 00 00 00 01.
    for (int i = 0; i < 4; ++i)
        member += static_cast<char>((crc >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i)
        member += static_cast<char>((size >> (8 * i)) & 0xFF);
    return member;
}

TEST(XmlSerialize, TextFormEndsWithOneNulAndReadsWithOrWithoutIt) {
    TestMessage message = SampleMessage();
    const std::string bytes = Serialize(message, false);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\0');
    // c_str() is measured up to the first NUL, so the sizes differ by exactly one only if the NUL
    // at the end is the only one in the bytes.
    EXPECT_EQ(std::string(bytes.c_str()).size() + 1, bytes.size());
    EXPECT_EQ(bytes.substr(0, bytes.size() - 1), TestDocument(message, "TestMessage"));

    // The same document is read with its NUL, without it, and with white space ahead of the XML
    // declaration.
    for (const std::string& input : {bytes, bytes.substr(0, bytes.size() - 1), "\n \t" + bytes}) {
        std::unique_ptr<TestMessage> read = Deserialize<TestMessage>(input);
        ASSERT_TRUE(read);
        // Records are compared through their documents, which covers the members the table writes
        // but not internal ones such as cache.
        EXPECT_EQ(TestDocument(*read, "TestMessage"), TestDocument(message, "TestMessage"));
    }
}

TEST(XmlSerialize, CompressedFormIsOneGzipMemberThatGzipRestores) {
    TestMessage message = SampleMessage();
    const std::string document = TestDocument(message, "TestMessage");
    const std::string bytes = Serialize(message, true);
    // A gzip member has a 10-byte header and an 8-byte trailer, so more than 18 bytes means that
    // there is deflate data between them.
    ASSERT_GT(bytes.size(), 18u);
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10));
    // The inflated bytes are the document alone; the NUL that ends the text form is not part of
    // the compressed form.
    EXPECT_EQ(Gunzip(bytes), document);

    const xmltest::CommandResult gzip = RunCommand({"gzip", "-dc"}, bytes);
    EXPECT_EQ(gzip.status, 0);
    EXPECT_EQ(gzip.output, document);

    // The reader is not told which form it gets; it has to recognise the gzip member from the
    // bytes.
    std::unique_ptr<TestMessage> read = Deserialize<TestMessage>(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(TestDocument(*read, "TestMessage"), document);
}

TEST(XmlSerialize, CompressedInputIsCheckedAndCapped) {
    TestMessage message = SampleMessage();
    const std::string good = Serialize(message, true);
    const size_t n = good.size();
    struct Case {
        const char* what;
        std::string bytes;
        bool reads;
    };
    // The damage below is applied by index into this list, so a case that is inserted or moved
    // needs those indexes changed as well.
    std::vector<Case> cases = {
        {"intact", good, true},
        {"header flags are not interpreted", good, true},
        {"bytes after the member are ignored", good + "junk", true},
        {"damaged CRC", good, false},
        {"damaged length", good, false},
        {"damaged deflate data", good, false},
        {"no trailer", good.substr(0, n - 8), false},
        {"half a trailer", good.substr(0, n - 4), false},
        {"header only", good.substr(0, 10), false},
        {"shorter than a header", good.substr(0, 5), false},
    };
    // A reader that honoured these flags would look for optional fields and start inflating at the
    // wrong place. This input must still read, so the deflate data is taken from right behind the
    // fixed 10 bytes.
    cases[1].bytes[3] = 0x1F;  // every optional field flagged
    // The trailer is the last 8 bytes: n - 8 is the first byte of the CRC and n - 1 the highest
    // byte of the length. Each is damaged alone, so that both checks are proved separately.
    cases[3].bytes[n - 8] ^= 1;
    cases[4].bytes[n - 1] ^= 1;
    // The header fills bytes 0 to 9, so byte 12 is the third byte of the deflate data.
    cases[5].bytes[12] ^= 0x55;
    for (const Case& c : cases) {
        // The pointer starts null and must still be null after a refusal, which also makes the
        // unconditional delete harmless.
        TestMessage* out = nullptr;
        EXPECT_EQ(XmlAllocateAndDeserialize(c.bytes.data(), c.bytes.size(), &out, 0), c.reads)
            << c.what;
        EXPECT_EQ(out != nullptr, c.reads) << c.what;
        delete out;
    }
}

TEST(XmlSerialize, InflatingStopsAtTheCap) {
    {
        // The cap is 1048576 bytes. A text of 900 * 1024 = 921600 bytes fits together with its
        // markup, while 1100 * 1024 = 1126400 bytes is over it before any markup is counted. The
        // enclosing block restores the default cap, which the checks after it depend on.
        InflateCap cap(1 << 20);
        TestMessage large;
        large.text.assign(900 * 1024, 'x');
        std::unique_ptr<TestMessage> read = Deserialize<TestMessage>(Serialize(large, true));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->text.size(), large.text.size());

        large.text.assign(1100 * 1024, 'x');
        EXPECT_FALSE(Deserialize<TestMessage>(Serialize(large, true)));

        // A bomb is a well-formed member: it inflates in full under a cap that allows it.
        const std::string bomb = ZeroBomb(size_t{16} << 20);
        std::string inflated;
        EXPECT_EQ(VekXmlGzipDecompress(bomb.data(), bomb.size(), VekXmlMaxInflatedSize(), inflated),
                  VekXmlInflateResult::TooLarge);
        // A member over the cap leaves no partial output behind.
        EXPECT_TRUE(inflated.empty());
        // The cap is inclusive: a member that inflates to exactly 16 MiB is accepted under a cap
        // of 16 MiB.
        EXPECT_EQ(VekXmlGzipDecompress(bomb.data(), bomb.size(), size_t{16} << 20, inflated),
                  VekXmlInflateResult::Ok);
        EXPECT_EQ(inflated.size(), size_t{16} << 20);
    }
    // With the default cap, a member that would inflate 16 MiB beyond it fails.
    EXPECT_EQ(VekXmlMaxInflatedSize(), kVekXmlDefaultMaxInflatedSize);
    const size_t beyond = kVekXmlDefaultMaxInflatedSize + (size_t{16} << 20);
    const std::string bomb = ZeroBomb(beyond);
    // Deflate shrinks a run of zeros by slightly more than a thousand to one, so a small input can
    // stand for a very large document.
    EXPECT_LT(bomb.size(), beyond / 1000);
    EXPECT_FALSE(Deserialize<TestMessage>(bomb));
}

// Both forms of a DaapServerList are offered to the TestMessage reader, which must refuse them,
// and then to the right reader, which shows that the bytes themselves were good.
TEST(XmlSerialize, ReaderForAnotherTypeRejectsTheDocument) {
    DaapServerList list;
    list.servers.emplace().resize(1);
    for (bool compressed : {false, true}) {
        const std::string bytes = Serialize(list, compressed);
        EXPECT_FALSE(Deserialize<TestMessage>(bytes));
        std::unique_ptr<DaapServerList> read = Deserialize<DaapServerList>(bytes);
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->servers);
        EXPECT_EQ(read->servers->size(), 1u);
        EXPECT_STREQ(read->getName(), "DaapServerList");
    }
}

// The message name is the root tag of a record's documents. A name read from
// a peer must therefore be one a tag can hold (or empty, the reset value),
// and nothing else is ever written as a root tag: a record carrying such a
// name from outside cannot become a malformed document, nor one with elements
// of the peer's choosing, when it is sent on.
TEST(XmlSerialize, MessageNamesATagCannotHoldAreNeitherReadNorWritten) {
    // Reading and writing have separate columns because the empty name differs: it is accepted on
    // input as the reset value, but cannot serve as a root tag. The written column holds escaped
    // text, so "a&#x9;" is read as an a followed by a tab.
    const struct {
        const char* what;
        const char* written;  // the name element's text as it stands in the document
        const char* name;     // what that text reads as
        bool reads;
        bool writes;
    } cases[] = {
        {"the class name", "TestMessage", "TestMessage", true, true},
        {"every kind of name character", "_aZ-b.9", "_aZ-b.9", true, true},
        {"empty, the reset value", "", "", true, false},
        {"a space", "Test Message", "Test Message", false, false},
        {"markup", "a&gt;&lt;injected/&gt;&lt;a", "a><injected/><a", false, false},
        {"a quote", "a&quot;b", "a\"b", false, false},
        {"a tab", "a&#x9;", "a\t", false, false},
        {"a digit first", "1st", "1st", false, false},
        {"a hyphen first", "-a", "-a", false, false},
        {"a prefix", "ns:TestMessage", "ns:TestMessage", false, false},
        {"a byte from 128", "caf&#233;", "caf\xE9", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture capture;
        // The root tag stays TestMessage in every case and only the name element varies, so a
        // refusal can only come from the name.
        const std::string document = std::string(kTestDeclaration) + "<TestMessage><xml-message-name>" +
                                     c.written + "</xml-message-name><count>5</count></TestMessage>";
        const std::unique_ptr<TestMessage> read = Deserialize<TestMessage>(document);
        EXPECT_EQ(read != nullptr, c.reads);
        if (read) {
            EXPECT_EQ(read->xmlMessageName, c.name);
        }
        EXPECT_EQ(capture.Count("XML message name refused", 2), c.reads ? 0u : 1u) << capture.Dump();

        // The read attempt's traces are dropped here, so that the count at the end of the loop
        // covers only the three write attempts.
        capture.Clear();
        TestMessage message;
        message.xmlMessageName = c.name;
        // The data pointer starts null and a refused write leaves it null, so the delete[] below
        // is valid for both outcomes.
        VekXmlEncoded encoded{nullptr, 0, false};
        EXPECT_EQ(XmlSerialize(message, encoded, 0), c.writes);
        const std::string bytes = encoded.data ? std::string(encoded.data, encoded.length) : std::string();
        delete[] encoded.data;
        if (c.writes) {
            // rfind with position 0 matches only at the start of the bytes. The root tag is the
            // record's message name and not its class name, so the second case starts with
            // "<_aZ-b.9".
            EXPECT_EQ(bytes.rfind(std::string(kTestDeclaration) + "<" + c.name + " xsi:type=", 0), 0u) << bytes;
        } else {
            EXPECT_EQ(encoded.length, 0u);
        }

        VekCrypto::Key key("000102030405060708090a0b0c0d0e0f");
        VekXmlEncoded encrypted{nullptr, 0, true};
        EXPECT_EQ(XmlEncryptAndSerialize(message, key, encrypted), c.writes);
        EXPECT_EQ(encrypted.data != nullptr, c.writes);
        delete[] encrypted.data;

        std::string out;
        VekXmlContext context(out, 0);
        // soap_put takes the root tag as an argument instead of using the record's name, so this
        // shows that the tag is checked on that path too. It returns 0 on success and appends
        // nothing when it refuses.
        EXPECT_EQ(message.soap_put(&context, c.name, nullptr) == 0, c.writes);
        EXPECT_EQ(out.empty(), !c.writes);
        // XmlSerialize, XmlEncryptAndSerialize and soap_put each trace one refusal, which makes
        // three.
        EXPECT_EQ(capture.Count("XML document refused", 3), c.writes ? 0u : 3u) << capture.Dump();
    }

    // The name of a nested message record is checked too: such a record may
    // be sent on as a document of its own.
    TraceCapture capture;
    EXPECT_FALSE(Deserialize<TestMessage>(
        std::string(kTestDeclaration) +
        "<TestMessage><xml-message-name>TestMessage</xml-message-name>"
        "<part><xml-message-name>a b</xml-message-name></part></TestMessage>"));
    EXPECT_TRUE(capture.Contains("XML message name refused", 2)) << capture.Dump();
}

TEST(XmlSerialize, MissingArgumentsGiveFalse) {
    const char text[] = "<TestMessage/>";
    // The address is a marker that is compared but never dereferenced. It shows whether a call
    // wrote to the output pointer: null input leaves it alone, while empty input sets it to null.
    TestMessage* const untouched = reinterpret_cast<TestMessage*>(0x1);
    TestMessage* out = untouched;
    EXPECT_FALSE(XmlAllocateAndDeserialize<TestMessage>(nullptr, 5, &out, 0));
    EXPECT_EQ(out, untouched);
    EXPECT_FALSE(XmlAllocateAndDeserialize<TestMessage>(text, sizeof text, nullptr, 0));
    EXPECT_FALSE(XmlAllocateAndDeserialize(text, 0, &out, 0));
    EXPECT_EQ(out, nullptr);
    out = untouched;
    // sizeof counts the NUL, so 15 bytes are passed for the 14 characters of text. An empty root
    // element without a type attribute is enough for a record.
    EXPECT_TRUE(XmlAllocateAndDeserialize(text, sizeof text, &out, 0));
    ASSERT_NE(out, nullptr);
    delete out;
}

TEST(XmlSerialize, ConstRecordsAndTheUtf8Option) {
    const TestMessage message = SampleMessage();
    VekXmlEncoded encoded{nullptr, 0, false};
    // The template argument is spelled out as const to prove that a record can be written without
    // being modified.
    ASSERT_TRUE(XmlSerialize<const TestMessage>(message, encoded, kVekXmlUtf8Strings));
    const std::string bytes(encoded.data, encoded.length);
    delete[] encoded.data;
    // With this option the bytes C3 A9 stay as they are, where the default mode writes
    // &#195;&#169;. Markup characters and the newline are still escaped.
    EXPECT_NE(bytes.find("<text>caf\xC3\xA9 &amp; &lt;friends&gt;&#xA;</text>"), std::string::npos);
    TestMessage* out = nullptr;
    ASSERT_TRUE(XmlAllocateAndDeserialize(bytes.data(), bytes.size(), &out, kVekXmlUtf8Strings));
    EXPECT_EQ(out->text, message.text);
    delete out;
}

// The all-zero IV that a key without IV uses, for the openssl command line.
const char kZeroIv[] = "00000000000000000000000000000000";

// The receiver's way: PadDecrypt, then read the plaintext. The document of
// the record read, or empty when either step fails.
std::string DecryptAndRead(VekCrypto::Key& key, const std::string& ciphertext) {
    // PadDecrypt hands back an array that the caller frees with delete[]. The record keeps its own
    // copies of the values, so the array can go before the document is written.
    unsigned char* decrypted = nullptr;
    unsigned int length = 0;
    if (!key.PadDecrypt(reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<unsigned int>(ciphertext.size()), &decrypted, &length))
        return std::string();
    TestMessage* out = nullptr;
    const bool read =
        XmlAllocateAndDeserialize(reinterpret_cast<const char*>(decrypted), length, &out, 0);
    delete[] decrypted;
    const std::string document = read ? TestDocument(*out, "TestMessage") : std::string();
    // A failed read leaves the pointer null, so this is valid on both paths.
    delete out;
    return document;
}

TEST(XmlSerialize, EncryptedMessageDecryptsWithOpensslToTheBytesOfXmlSerialize) {
    // 32 hex digits make a 16-byte key, which is why the command below uses aes-128-cbc.
    const char* hexKey = "000102030405060708090a0b0c0d0e0f";
    TestMessage message = SampleMessage();
    const std::string document = TestDocument(message, "TestMessage");
    for (bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "compressed" : "text");
        VekCrypto::Key key(hexKey);
        VekXmlEncoded encoded{nullptr, 0, compressed};
        ASSERT_TRUE(XmlEncryptAndSerialize(message, key, encoded));
        const std::string ciphertext(encoded.data, encoded.length);
        delete[] encoded.data;
        // CBC with padding always gives whole blocks of 16 bytes.
        EXPECT_EQ(ciphertext.size() % 16, 0u);

        const xmltest::CommandResult plain = RunCommand(
            {"openssl", "enc", "-d", "-aes-128-cbc", "-K", hexKey, "-iv", kZeroIv}, ciphertext);
        ASSERT_EQ(plain.status, 0);
        // openssl removes the padding itself, so its output must equal a separate Serialize call
        // byte for byte. This relies on the compressed form being the same each time, with no time
        // stamp in its header.
        EXPECT_EQ(plain.output, Serialize(message, compressed));
        if (compressed) {
            const xmltest::CommandResult gzip = RunCommand({"gzip", "-dc"}, plain.output);
            EXPECT_EQ(gzip.status, 0);
            EXPECT_EQ(gzip.output, document);
        } else {
            // The NUL that ends the text form is encrypted along with the document.
            EXPECT_EQ(plain.output, document + '\0');
        }

        VekCrypto::Key receiver(hexKey);
        EXPECT_EQ(DecryptAndRead(receiver, ciphertext), document);
    }
}

// A session key with an IV runs one chain over the messages of its
// connection; a key without one may be shared as a const key.
TEST(XmlSerialize, SessionKeyWithIvChainsItsMessages) {
    const char* hexKey = "000102030405060708090a0b0c0d0e0f";
    const char* hexIv = "f0e0d0c0b0a090807060504030201000";
    TestMessage message = SampleMessage();
    const std::string document = TestDocument(message, "TestMessage");
    // One key object sends both messages, because the chain state lives in the key: the second
    // message continues where the first one ended.
    VekCrypto::Key sender(hexKey, hexIv);
    std::vector<std::string> ciphertexts;
    for (int i = 0; i < 2; ++i) {
        VekXmlEncoded encoded{nullptr, 0, true};
        ASSERT_TRUE(XmlEncryptAndSerialize(message, sender, encoded));
        ciphertexts.emplace_back(encoded.data, encoded.length);
        delete[] encoded.data;
    }
    // The same message is encrypted twice, so equal ciphertexts would mean that the chain had
    // started again.
    EXPECT_NE(ciphertexts[0], ciphertexts[1]);

    // The receiver also needs one key object for the whole connection and must decrypt in the
    // order of sending; a message skipped or swapped would break the chain.
    VekCrypto::Key receiver(hexKey, hexIv);
    for (const std::string& ciphertext : ciphertexts)
        EXPECT_EQ(DecryptAndRead(receiver, ciphertext), document);

    // Without an IV there is no chain to advance, so a const key is enough, and openssl can
    // decrypt the message on its own from the zero IV.
    const VekCrypto::Key shared(hexKey);
    VekXmlEncoded encoded{nullptr, 0, true};
    ASSERT_TRUE(XmlEncryptAndSerialize(message, shared, encoded));
    const std::string ciphertext(encoded.data, encoded.length);
    delete[] encoded.data;
    const xmltest::CommandResult plain = RunCommand(
        {"openssl", "enc", "-d", "-aes-128-cbc", "-K", hexKey, "-iv", kZeroIv}, ciphertext);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output, Serialize(message, true));
}

TEST(XmlSerialize, EncryptionWithAnUnsupportedKeyFails) {
    TestMessage message;
    // Four hex digits give a key of two bytes, which is no AES key length. The holder must come
    // back as it was passed in.
    VekCrypto::Key key("0011");
    VekXmlEncoded encoded{nullptr, 0, true};
    EXPECT_FALSE(XmlEncryptAndSerialize(message, key, encoded));
    EXPECT_EQ(encoded.data, nullptr);
    EXPECT_EQ(encoded.length, 0u);
}

}  // namespace
