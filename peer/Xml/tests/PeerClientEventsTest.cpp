// The events of a player using a friend's library: the bytes of the music
// event, its trip through a chat message as Base64, and the album-limit event.

#include <gtest/gtest.h>

#include <memory>

#include "Base64.h"
#include "PeerClientEvents.h"
#include "XmlMediaTestSupport.h"
#include "XmlTestCommand.h"

namespace {

using xmltest::Children;
using xmltest::Deserialize;
using xmltest::Document;
using xmltest::Message;

// FromChatBody must trace this text exactly once for each body it refuses and not at all for one
// it reads; ReceivedBodies counts it both ways.
constexpr const char kInvalid[] = "Received an invalid PeerClientMusicEvent";

// Takes the length from the string rather than from a terminator, so bodies with NUL bytes inside
// or at the end are encoded whole.
std::string Base64Of(const std::string& bytes) {
    std::string text;
    Base64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text, false);
    return text;
}

// The name carries a two-byte UTF-8 character and angle brackets, so a round trip fails if the
// text is recoded or the markup characters go out unescaped.
PeerClientMusicEvent SongEvent() {
    PeerClientMusicEvent event;
    event.peerName = "friend1";
    event.music = *xmltest::SampleSong(12).music;
    event.music.name = "Caf\xC3\xA9 <live>";
    return event;
}

TEST(PeerClientMusicEvent, GoldenBytes) {
    PeerClientMusicEvent event;
    event.peerName = "friend1";
    // The expected bytes hold just the default music children, so the art set here must leave no
    // trace in the document.
    event.music.SetAlbumArt("art bytes");
    const std::string bytes = xmltest::Serialize(event, false);
    // The text form ends in one NUL that counts in its size. It is added as a string of length
    // one, since a literal holding just a NUL would append nothing.
    EXPECT_EQ(bytes, Message("PeerClientMusicEvent",
                             "<peerName>friend1</peerName><music xsi:type=\"XMusic\">" +
                                 xmltest::DefaultMusicChildren() + "</music>") +
                         std::string(1, '\0'));
}

TEST(PeerClientMusicEvent, ChatBodyIsBase64OfTheDocumentWithoutNul) {
    const PeerClientMusicEvent event = SongEvent();
    const std::string body = event.ToChatBody();
    EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos) << "one line";

    PeerClientMusicEvent writable = event;
    const std::string document = Document(writable);
    // The base64 tool decodes the body independently of the Base64 class, so a mistake shared by
    // its encoder and decoder would show here.
    const xmltest::CommandResult decoded = xmltest::RunCommand({"base64", "-d"}, body);
    ASSERT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.output, document);
    EXPECT_NE(decoded.output.back(), '\0');

    std::unique_ptr<PeerClientMusicEvent> read = PeerClientMusicEvent::FromChatBody(body);
    ASSERT_TRUE(read);
    EXPECT_EQ(Document(*read), document);
    EXPECT_EQ(read->music.name, "Caf\xC3\xA9 <live>");
}

TEST(PeerClientMusicEvent, ReceivedBodies) {
    PeerClientMusicEvent event = SongEvent();
    const std::string document = Document(event);
    // The first body starts with 13 bytes, given by length because one of them is a NUL, and they
    // end in "<?x", a false start of the declaration that the reader must get past. The line break
    // goes in after 76 Base64 characters. The refused bodies range from text outside the Base64
    // alphabet to a wrong root element and one unreadable value inside a part, which sinks the
    // whole event.
    struct Case {
        const char* what;
        std::string body;
        bool reads;
    } const cases[] = {
        {"garbage before the document", Base64Of(std::string("\x01garbage\0 <?x", 13) + document),
         true},
        {"a text form with its NUL", Base64Of(document + '\0'), true},
        {"broken into lines", Base64Of(document).insert(76, "\r\n"), true},
        {"no document", Base64Of("just a chat line"), false},
        {"not Base64", "<?xml version=\"1.0\"?>", false},
        {"empty", "", false},
        {"an unreadable part",
         Base64Of(Message("PeerClientMusicEvent",
                          xmltest::Part("music", "XMusic",
                                        "<transcodingtype>SOMETIMES</transcodingtype>"))),
         false},
        {"another message", Base64Of(Message("XMusic", "")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps the traces of earlier bodies out of the count.
        TraceCapture capture;
        std::unique_ptr<PeerClientMusicEvent> read = PeerClientMusicEvent::FromChatBody(c.body);
        EXPECT_EQ(read != nullptr, c.reads);
        EXPECT_EQ(capture.Count(kInvalid, 3), c.reads ? 0u : 1u) << capture.Dump();
        if (read) {
            EXPECT_EQ(read->peerName, "friend1");
            EXPECT_EQ(read->music.tracknumber, event.music.tracknumber);
        }
    }
}

TEST(PeerClientMusicEvent, NestedPartKeepsConstructorValuesAndCopiesAlbumArt) {
    // With no music element at all, the part holds its constructor values, 2 and 2, not zeros.
    std::unique_ptr<PeerClientMusicEvent> read = Deserialize<PeerClientMusicEvent>(
        Message("PeerClientMusicEvent", "<peerName>friend2</peerName>"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->music.channels, 2);
    EXPECT_EQ(read->music.kind, 2);
    read = Deserialize<PeerClientMusicEvent>(
        Message("PeerClientMusicEvent", xmltest::Part("music", "XMusic", "<name>x</name>")));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->music.channels, 2) << "a part nested by value is read in place";
    EXPECT_EQ(read->music.name, "x");

    PeerClientMusicEvent event = SongEvent();
    event.music.SetAlbumArt("cover");
    // A name unlike the constructor's proves that the copy takes it from the source instead of
    // starting with its own.
    event.xmlMessageName = "Renamed";
    const PeerClientMusicEvent copy(event);
    EXPECT_EQ(copy.music.GetAlbumArt(), "cover");
    EXPECT_STREQ(copy.getName(), "Renamed");
    PeerClientMusicEvent assigned;
    assigned = event;
    EXPECT_EQ(assigned.music.GetAlbumArt(), "cover");
    EXPECT_EQ(assigned.music.name, event.music.name);
    EXPECT_EQ(event.ToChatBody().find(Base64Of("cover")), std::string::npos);
}

// The two counts differ, so swapped members would show in the document as well as in the copy.
TEST(PeerClientDpapLimitEvent, ChildrenInOrderAndCopies) {
    PeerClientDpapLimitEvent event;
    event.peerName = "friend1";
    event.numberOfAlbums = 120;
    event.maxNumberOfAlbums = 100;
    EXPECT_EQ(Document(event), Message("PeerClientDpapLimitEvent",
                                       Children({{"peerName", "friend1"},
                                                 {"numberOfAlbums", "120"},
                                                 {"maxNumberOfAlbums", "100"}})));
    const PeerClientDpapLimitEvent copy(event);
    EXPECT_EQ(copy.numberOfAlbums, 120);
    EXPECT_EQ(copy.maxNumberOfAlbums, 100);
    EXPECT_STREQ(copy.getName(), "PeerClientDpapLimitEvent");
    std::unique_ptr<PeerClientDpapLimitEvent> read =
        Deserialize<PeerClientDpapLimitEvent>(Document(event));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->peerName, "friend1");
    EXPECT_EQ(read->numberOfAlbums, 120);

    // Reset also empties the message name, whereas a constructed event already carries
    // "PeerClientDpapLimitEvent".
    event.soap_default(nullptr);
    EXPECT_EQ(event.numberOfAlbums, 0);
    EXPECT_STREQ(event.getName(), "");
}

}  // namespace
