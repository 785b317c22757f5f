/*
 * Checks the property-list reader from the byte filter up to whole scans. Test files are written
 * into a temporary folder and either read directly through the filtering stream in several chunk
 * sizes or scanned by RecordingParser, whose handler stores each callback as a Leaf and counts its
 * own destruction. The later tests scan documents that refer to outside resources, observed
 * through a file watch and a loopback listener, and documents whose entities expand enormously,
 * run in a child process with a bounded address space.
 */
#include "AppleXmlParser.h"
#include "ExpectAssertion.h"
#include "LoopbackSockets.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "XercesFilteredInputStream.h"
#include "XercesTestEnvironment.h"

#include <gtest/gtest.h>

#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kNonCharFFFF = "\xEF\xBF\xBF";
const std::string kNonCharFFFE = "\xEF\xBF\xBE";
const std::string kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kBuffer = FilteredBinFileInputStream::kBufferCapacity;

// One HandleKeyValueLeaf call; the stack as "name[key]" steps joined by "/".
struct Leaf {
    std::string key, type, value, stack;
    bool operator==(const Leaf& o) const {
        return key == o.key && type == o.type && value == o.value && stack == o.stack;
    }
};

std::ostream& operator<<(std::ostream& out, const Leaf& leaf) {
    return out << "{" << leaf.key << ", " << leaf.type << ", \"" << leaf.value << "\", " << leaf.stack << "}";
}

// Steps run from the document element inwards, and the brackets are left out for an empty key: a
// string named Name in the top dictionary gives plist/dict/string[Name].
std::string StackText(const std::vector<AppleXmlHandler::ParseNode>& stack) {
    std::string text;
    for (const auto& node : stack) {
        if (!text.empty())
            text += "/";
        text += node.elementName;
        if (!node.key.empty())
            text += "[" + node.key + "]";
    }
    return text;
}

// Writes into a vector and a counter that belong to the parser, because Scan deletes the handler
// before the test can look at it. Both must therefore outlive the handler.
class RecordingHandler : public AppleXmlHandler {
public:
    RecordingHandler(std::vector<Leaf>& leaves, int& destroyed, const std::string& throwOnType)
        : _leaves(leaves), _destroyed(destroyed), _throwOnType(throwOnType) {}
    ~RecordingHandler() override { ++_destroyed; }

    void HandleKeyValueLeaf(const std::string& key, const std::string& type, const std::string& value,
                            const std::vector<ParseNode>& stack) override {
        _leaves.push_back(Leaf{key, type, value, StackText(stack)});
        // An empty _throwOnType matches no element name and so turns the throw off. The int is not
        // an XMLException, which sends it to the catch-all branch of Scan.
        if (type == _throwOnType)
            throw 42;
    }

private:
    std::vector<Leaf>& _leaves;
    int& _destroyed;
    const std::string _throwOnType;
};

class RecordingParser : public AppleXmlParser {
public:
    // throwOnType is copied into the handler here, so a test has to set it before calling Scan.
    // Ownership of the new handler passes to Scan.
    AppleXmlHandler* CreateHandler() override { return new RecordingHandler(leaves, destroyed, throwOnType); }
    std::string Values() const {
        std::string all;
        for (const Leaf& leaf : leaves)
            all += leaf.value + "\n";
        return all;
    }

    // Leaves accumulate over the scans of one parser, which is why the tests make a new parser for
    // each file.
    std::vector<Leaf> leaves;
    int destroyed = 0;
    std::string throwOnType;
};

class AppleXmlParserTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = _folder.File(name);
        EXPECT_TRUE(WriteTextFile(path, bytes));
        return path;
    }
    bool Scan(RecordingParser& parser, const std::string& path) { return parser.Scan(VekFilePath(path)); }
    // Every byte the filtering stream yields, read `chunk` bytes at a time.
    std::string ReadFiltered(const std::string& path, size_t chunk) {
        FilteredBinFileInputStream stream(path.c_str(), xercesc::XMLPlatformUtils::fgMemoryManager);
        EXPECT_TRUE(stream.getIsOpen());
        std::string bytes;
        std::vector<XMLByte> buffer(chunk);
        // Relies on readBytes returning 0 only at the end; an early 0 would cut the result short
        // and show up as a mismatch.
        while (const XMLSize_t n = stream.readBytes(buffer.data(), chunk))
            bytes.append(reinterpret_cast<const char*>(buffer.data()), n);
        return bytes;
    }

    TempFolder _folder{"halvane-plist"};
};

// ---- the filtering stream ----

TEST_F(AppleXmlParserTest, FilterReplacesTheNonCharactersWhereverTheyFall) {
    struct Case {
        const char* name;
        std::string input, expected;
    };
    // The inputs include a leading mark that stays beside a later one that is replaced, a pattern
    // broken off by the end of the file, and characters that differ from a pattern in the last
    // byte only.
    std::vector<Case> cases = {
        {"U+FFFF", "ab" + kNonCharFFFF + "cd", "ab?cd"},
        {"U+FFFE", "ab" + kNonCharFFFE + "cd", "ab?cd"},
        {"U+FEFF inside", "ab" + kByteOrderMark + "cd", "ab?cd"},
        {"mark first, then inside", kByteOrderMark + "<a>" + kByteOrderMark + "</a>", kByteOrderMark + "<a>?</a>"},
        {"two adjacent", kNonCharFFFF + kNonCharFFFE, "??"},
        {"incomplete at the end", "ab\xEF\xBF", "ab\xEF\xBF"},
        {"other three-byte characters", "\xEF\xBF\xBD\xEF\xBB\xBE", "\xEF\xBF\xBD\xEF\xBB\xBE"},
        {"exactly one buffer", std::string(kBuffer - 3, 'a') + "XYZ", std::string(kBuffer - 3, 'a') + "XYZ"},
        {"exactly two buffers", std::string(2 * kBuffer - 3, 'b') + "XYZ", std::string(2 * kBuffer - 3, 'b') + "XYZ"},
        {"a whole buffer of patterns", [] {
             // 6000 patterns of 3 bytes make 18000 bytes. Since 8192 is 2730 times 3 plus 2, the
             // first read ends two bytes into a pattern, which the refill has to complete.
             std::string s;
             for (int i = 0; i < 6000; ++i)
                 s += i % 2 ? kNonCharFFFF : kNonCharFFFE;
             return s;
         }(),
         std::string(6000, '?')},
    };
    // The pattern ends just before, straddles (two ways) and starts right at
    // the end of the first read of the file.
    for (size_t start : {kBuffer - 3, kBuffer - 2, kBuffer - 1, kBuffer}) {
        // For a start of 8190 the first read holds two bytes of the pattern, for 8191 one; at 8189
        // it holds the whole pattern and at 8192 none of it.
        const std::string before(start, 'x');
        cases.push_back({"across the first read", before + kNonCharFFFF + "tail", before + "?tail"});
    }
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = Write("filter" + std::to_string(index++), c.input);
        // One byte at a time makes readBytes resume inside the buffer from call to call, while
        // 100000 exceeds the longest input, so that a single call has to run through the refills.
        for (size_t chunk : {size_t{1}, size_t{7}, kBuffer, size_t{100000}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.input.size()) + " bytes in chunks of " +
                         std::to_string(chunk));
            EXPECT_EQ(ReadFiltered(path, chunk), c.expected);
        }
    }
}

// ---- what the parser delivers ----

TEST_F(AppleXmlParserTest, EachClosedElementButKeyIsOneLeafWithTheKeyBeforeIt) {
    struct Case {
        const char* name;
        std::string body;  // inside <plist>
        std::vector<Leaf> expected;
    };
    // An expected list is in closing order, so children precede their parent. Containers have an
    // empty value unless text follows their last child, because start and end tags both empty the
    // text buffer: in the last case the x before the string is dropped and yz remains.
    const std::vector<Case> cases = {
        {"key then string", "<dict><key>Name</key><string>Song</string></dict>",
         {{"Name", "string", "Song", "plist/dict/string[Name]"}, {"", "dict", "", "plist/dict"}}},
        {"empty true", "<dict><key>Master</key><true/></dict>",
         {{"Master", "true", "", "plist/dict/true[Master]"}, {"", "dict", "", "plist/dict"}}},
        {"dictionary inside an array",
         "<dict><key>Playlists</key><array><dict><key>Name</key><string>A</string></dict></array></dict>",
         {{"Name", "string", "A", "plist/dict/array[Playlists]/dict/string[Name]"},
          {"", "dict", "", "plist/dict/array[Playlists]/dict"},
          {"Playlists", "array", "", "plist/dict/array[Playlists]"},
          {"", "dict", "", "plist/dict"}}},
        {"dictionary after a key",
         "<dict><key>Tracks</key><dict><key>7</key><dict><key>Track ID</key><integer>7</integer></dict></dict>"
         "</dict>",
         {{"Track ID", "integer", "7", "plist/dict/dict[Tracks]/dict[7]/integer[Track ID]"},
          {"7", "dict", "", "plist/dict/dict[Tracks]/dict[7]"},
          {"Tracks", "dict", "", "plist/dict/dict[Tracks]"},
          {"", "dict", "", "plist/dict"}}},
        {"a start tag clears the key", "<dict><key>K</key><dict><string>v</string></dict></dict>",
         {{"", "string", "v", "plist/dict/dict[K]/string"}, {"K", "dict", "", "plist/dict/dict[K]"},
          {"", "dict", "", "plist/dict"}}},
        {"references and sections", "<string>a &amp; b &#38; c&#x20AC;<![CDATA[<d>]]></string>",
         {{"", "string", "a & b & c\xE2\x82\xAC<d>", "plist/string"}}},
        {"a container's text is what follows its last child", "<array>x<string>s</string>yz</array>",
         {{"", "string", "s", "plist/array/string"}, {"", "array", "yz", "plist/array"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingParser parser;
        const std::string path =
            Write("leaves.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + c.body +
                                    "</plist>\n");
        EXPECT_TRUE(Scan(parser, path));
        std::vector<Leaf> expected = c.expected;
        expected.push_back({"", "plist", "", "plist"});
        EXPECT_EQ(parser.leaves, expected);
        EXPECT_EQ(parser.destroyed, 1);
    }
}

TEST_F(AppleXmlParserTest, FilteredCharactersArriveAsQuestionMarksEvenAcrossTheFirstRead) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><string>";
    for (const std::string& pattern : {kNonCharFFFF, kNonCharFFFE, kByteOrderMark}) {
        // Once near the start, and once so that the pattern straddles the
        // end of the first 8192 bytes read.
        for (size_t offset : {head.size(), kBuffer - 1}) {
            SCOPED_TRACE("pattern at byte " + std::to_string(offset));
            const std::string pad(offset - head.size(), 'p');
            const std::string raw = pad + "a" + pattern + "b";
            RecordingParser parser;
            ASSERT_TRUE(Scan(parser, Write("value.xml", head + pad + "a" + pattern + "b</string></array></plist>")));
            ASSERT_FALSE(parser.leaves.empty());
            EXPECT_EQ(parser.leaves[0].value, pad + "a?b");
            // The three bytes of the pattern become one, so the value is two bytes shorter than
            // what was written.
            EXPECT_EQ(parser.leaves[0].value.size(), raw.size() - 2);
        }
    }
}

TEST_F(AppleXmlParserTest, FilesOfWholeBuffersAndFilesWithAByteOrderMarkParse) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><string>";
    const std::string tail = "</string></plist>";
    for (size_t size : {kBuffer, 2 * kBuffer}) {
        SCOPED_TRACE(size);
        // Padding brings the whole file to exactly one or two buffers, so the buffer is filled to
        // its last byte without the end of the file being seen.
        const std::string text(size - head.size() - tail.size(), 't');
        RecordingParser parser;
        // Without the held-back last bytes the end tag would be cut short.
        EXPECT_TRUE(Scan(parser, Write("whole.xml", head + text + tail)));
        ASSERT_EQ(parser.leaves.size(), 2u);
        EXPECT_EQ(parser.leaves[0].value, text);
    }
    RecordingParser parser;
    // The leading mark is taken as the encoding signature and does not reach the text; the second
    // one, between x and y, arrives as a question mark.
    EXPECT_TRUE(Scan(parser, Write("bom.xml", kByteOrderMark + head + "x" + kByteOrderMark + "y" + tail)));
    ASSERT_EQ(parser.leaves.size(), 2u);
    EXPECT_EQ(parser.leaves[0].value, "x?y");
}

TEST_F(AppleXmlParserTest, EveryFailureEndsTheScanAndDeletesTheHandlerOnce) {
    struct Case {
        const char* name;
        std::string path;
        std::string throwOnType;
        const char* trace;
    };
    const std::string good = Write("good.xml", "<plist><dict><key>Name</key><string>x</string></dict></plist>");
    // The cases fail by different routes: the handler's int goes to the catch-all, while the
    // others are reported by the parser as fatal errors. A missing path and a folder both make
    // makeStream return null, and the empty file opens but yields no bytes.
    const std::vector<Case> cases = {
        {"handler throws", good, "string", "AppleXmlParser::Scan(): unknown exception"},
        {"not well-formed", Write("bad.xml", "<plist><dict></plist>"), "",
         "AppleXmlHandler::error(): parse exception: fatal error at line 1 column"},
        {"empty file", Write("empty.xml", ""), "", "AppleXmlHandler::error(): parse exception: fatal error"},
        {"file cannot be opened", _folder.File("missing.xml"), "",
         "AppleXmlHandler::error(): parse exception: fatal error at line 0 column 0: <unable to open"},
        {"a folder", _folder.Path(), "", "AppleXmlHandler::error(): parse exception: fatal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture capture;
        RecordingParser parser;
        parser.throwOnType = c.throwOnType;
        EXPECT_FALSE(Scan(parser, c.path));
        // Exactly one even for a file that cannot be opened, because Scan creates the handler
        // before it starts the parse.
        EXPECT_EQ(parser.destroyed, 1);
        EXPECT_TRUE(capture.Contains(c.trace, 3)) << capture.Dump();
    }
}

TEST_F(AppleXmlParserTest, TextThatDoesNotConvertIsTracedAndEmpty) {
    TraceCapture capture;
    // 0xD800 is the first half of a surrogate pair and 0x41 cannot be its second half, so the text
    // is not valid UTF-16.
    const XMLCh loneSurrogate[] = {0xD800, 0x41, 0};
    const AppleXmlParser::XmlStringDecoder decoded(loneSurrogate, 2);
    EXPECT_TRUE(decoded.IsEmpty());
    EXPECT_EQ(capture.Count("AppleXmlParser: string conversion failed", 3), 1u);
    const XMLCh euro[] = {0x20AC, 0};
    EXPECT_EQ(AppleXmlParser::XmlStringDecoder(euro).ToStdString(), "\xE2\x82\xAC");
}

// ---- safety: the file comes from another program ----

TEST_F(AppleXmlParserTest, NoExternalEntityOrDtdIsEverOpened) {
    const std::string secretText = "secret-bytes-of-another-file";
    const std::string secret = Write("secret.txt", secretText);
    // Non-blocking, so that reading the watch with no event pending returns -1 at once instead of
    // hanging the test.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Added after the file was written, so the test's own write queues no event.
    ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
    LoopbackListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/x";

    struct Case {
        const char* name;
        std::string doctype;
        std::string value;  // inside the string element
        bool parses;
    };
    // A document that merely names an external DTD still parses, because the DTD is skipped. An
    // external entity that is referenced, whether in text or inside the DOCTYPE, makes the scan
    // fail.
    const std::vector<Case> cases = {
        {"external DTD by URL", "<!DOCTYPE plist PUBLIC \"-//X//DTD PLIST 1.0//EN\" \"" + url + "\">", "v", true},
        {"external DTD by path", "<!DOCTYPE plist SYSTEM \"" + secret + "\">", "v", true},
        {"entity from a local file", "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file://" + secret + "\">]>", "&e;",
         false},
        {"entity from a path", "<!DOCTYPE plist [<!ENTITY e SYSTEM \"" + secret + "\">]>", "&e;", false},
        {"entity from the network", "<!DOCTYPE plist [<!ENTITY e SYSTEM \"" + url + "\">]>", "&e;", false},
        {"parameter entity from the network", "<!DOCTYPE plist [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]>", "v",
         false},
        {"parameter entity from a local file",
         "<!DOCTYPE plist [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]>", "v", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture capture;
        RecordingParser parser;
        const bool parsed = Scan(parser, Write("entities.xml", "<?xml version=\"1.0\"?>" + c.doctype +
                                                                    "<plist><string>" + c.value +
                                                                    "</string></plist>"));
        EXPECT_EQ(parsed, c.parses) << capture.Dump();
        EXPECT_EQ(parser.Values().find(secretText), std::string::npos);
        EXPECT_EQ(listener.Accept(0), -1) << "the parser connected to " << url;
        char events[4096];
        // A negative result means that the queue is empty: an open or a read of the watched file
        // would have put an event there.
        EXPECT_LT(read(watch, events, sizeof events), 0) << "the parser opened " << secret;
        EXPECT_EQ(parser.destroyed, 1);
    }
    close(watch);
}

// Runs in the death test's child, whose address space may grow by 256 MiB
// more; exits 0 when the scan failed with the trace without running out. The
// child made its own copy of the test's folder and removes it: it ends
// without running any destructor.
void ScanInsideMemoryLimit(const std::string& folder, const std::string& path, const std::string& trace) {
    // Stays 0 when the line is not found, which is rejected below: a limit built on 0 would allow
    // 256 MiB in total instead of 256 MiB of growth.
    long sizeKb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            sizeKb = std::atol(line.c_str() + 7);
    // VmSize is given in units of 1024 bytes: 100000 gives 102400000, and with 268435456 added the
    // limit is 370835456 bytes.
    const rlim_t limit = static_cast<rlim_t>(sizeKb) * 1024 + (rlim_t{256} << 20);
    const rlimit bound{limit, limit};
    // Exit code 2 tells a limit that could not be set apart from a scan with the wrong outcome,
    // which gives 1.
    if (sizeKb == 0 || setrlimit(RLIMIT_AS, &bound) != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::_Exit(2);
    }
    TraceCapture capture;
    RecordingParser parser;
    const bool parsed = parser.Scan(VekFilePath(path));
    const bool failedAsExpected = !parsed && capture.Contains(trace, 3);
    // Printed to stderr, which the death test shows when the exit code is not the expected one.
    if (!failedAsExpected)
        fprintf(stderr, "parsed %d\n%s", parsed, capture.Dump().c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::_Exit(failedAsExpected ? 0 : 1);
}

TEST_F(AppleXmlParserTest, EntityExpansionBombsFailWithinASmallMemoryLimit) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Each level refers ten times to the one before, so l9 stands for 10 to the ninth copies of
    // l0. The limit of 1000 expansions has to stop this long before the text is complete.
    std::string laughs = "<!ENTITY l0 \"lollollollollollollollollollol\">";
    for (int i = 1; i <= 9; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int j = 0; j < 10; ++j)
                refs += "&l" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    const std::string billion =
        Write("billion.xml", "<?xml version=\"1.0\"?><!DOCTYPE plist [" + laughs + "]><plist><string>&l9;</string></plist>");
    // Few references to one large entity: few expansions, much text.
    std::string refs;
    // 200 references to 65536 bytes would give 13107200 bytes with far fewer than 1000 expansions,
    // so the expansion limit does not apply. 64 references fill the 4194304 bytes allowed for one
    // element, and the next one exceeds them.
    for (int i = 0; i < 200; ++i)
        refs += "&big;";
    const std::string quadratic =
        Write("quadratic.xml", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY big \"" + std::string(64 * 1024, 'q') +
                                   "\">]><plist><string>" + refs + "</string></plist>");
    // In the threadsafe style the child runs this test again from its start, so the folder and
    // files it scans and removes are its own and the parent's stay untouched.
    EXPECT_EXIT(ScanInsideMemoryLimit(_folder.Path(), billion, "entity expansions"), ::testing::ExitedWithCode(0),
                "");
    EXPECT_EXIT(ScanInsideMemoryLimit(_folder.Path(), quadratic, "text of one element longer than"),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
