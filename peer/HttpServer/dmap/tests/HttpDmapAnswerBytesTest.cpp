// The whole answer, status line, header fields and body, of a DAAP and a DPAP
// server to one raw request each, byte for byte: the two servers share most
// of their handling, and what they share must answer each exactly as before.

#include <string>
#include <vector>

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "HttpDaapServer.h"
#include "HttpDpapServer.h"
#include "HttpTestSupport.h"

namespace {

using namespace clientcachetest;
using namespace httptest;

// Gives four bytes, high byte first, each cast keeping only the low eight bits of the shifted
// value: 100011 is 0x000186AB and becomes 00 01 86 AB. The braces build the string from a list of
// characters, so zero bytes stay in it; built from a C string it would end at the first zero.
std::string u32(uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
}
// The count of 1 keeps a zero value as one real byte, so byte(0) has size 1 and is not an empty
// string.
std::string byte(uint8_t value) { return std::string(1, static_cast<char>(value)); }
// Two 16-bit halves, each high byte first: ver(3, 2) gives 00 03 00 02.
std::string ver(uint16_t major, uint16_t minor) {
    return std::string{static_cast<char>(major >> 8), static_cast<char>(major), static_cast<char>(minor >> 8),
                       static_cast<char>(minor)};
}
// A four-character code, the length of the value, then the value. The length leaves out these
// eight bytes of its own header, so tag("mstt", u32(200)) is 12 bytes with a length of 4.
// Containers are made by passing joined tags as the value: "mupd" around two such tags has a
// length of 24 and takes 32 bytes. An empty value still gives the header, with length 0.
std::string tag(const char* code, const std::string& value) { return code + u32(uint32_t(value.size())) + value; }

// The friend's catalogue, both kinds: at revision 1 songs 1 and 2 in
// playlist "Road", photo 11 (in no folder) in album "Trip"; at revision 2
// song 3 added and song 2 removed.
class DmapAnswerBytesTest : public ClientCacheTest {
protected:
    // Both servers are built only once the catalogue stands at revision 2, and over the same
    // cache, so the expected bodies of either kind follow from the two deltas here. Changing a
    // song, list or item changes counts and lengths in the table of cases.
    void SetUp() override {
        StartConfig();
        Open();
        Merge({Listed("bob", "Den", 3, 77, 2)});
        XFile photo = Photo(11);
        photo.displayPath.clear();
        DeltaParts first = Adding({Song(1), Song(2), photo});
        first.lists = {List(30, "Road", XCOLLECTION_TYPE_MUSIC_PLAYLIST),
                       List(20, "Trip", XCOLLECTION_TYPE_PHOTO_ALBUM)};
        // Each item ties a file to a list by the ids used above: item 31 puts song 1 in list 30.
        // The requests use other numbers for the lists, 2 for "Road" and 3 for "Trip".
        first.items = {Item(31, 30, 1), Item(32, 30, 2), Item(21, 20, 11)};
        _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 0, 1, first));
        // Starts from revision 1, where the first delta ended. It removes song 2 but names no
        // playlist item, yet "Road" is then expected to count one song, and the listing with
        // delta=1 to report id 2 under "mudl". The second revision is what gives the delta
        // requests something to tell.
        DeltaParts second = Deleting({2});
        second.files = {Song(3)};
        _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 1, 2, second));
        // The cases ask for revision 2 as the current one and for revision 3 as one too high, so
        // nothing after this would mean much at another revision.
        ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), 2);
        daap = std::make_unique<HttpDaapServer>(*_cache, Content(), 0, bob, bobId, false);
        dpap = std::make_unique<HttpDpapServer>(*_cache, Content(), 0, bob, bobId, false);
        ASSERT_TRUE(daap->Startup(false));
        ASSERT_TRUE(dpap->Startup(false));
    }
    // Runs even when an assertion in SetUp has failed, and one of them comes before the servers
    // are made, hence the test for null. Each server is shut down and waited for before either is
    // destroyed.
    void TearDown() override {
        // The casts to the shared base give both pointers one type, which the braced list needs; a
        // null pointer stays null through them.
        for (HttpDmapServer* server :
             {static_cast<HttpDmapServer*>(daap.get()), static_cast<HttpDmapServer*>(dpap.get())}) {
            if (server) {
                server->Shutdown();
                server->WaitShutdownCompletion();
            }
        }
        daap.reset();
        dpap.reset();
    }

    // The two names also appear in the expected bodies, joined as "bob - Den".
    const Peer bob{"bob", "Den"};
    const uint32_t bobId = Id("bob", "Den");
    std::unique_ptr<HttpDaapServer> daap;
    std::unique_ptr<HttpDpapServer> dpap;
};

// One request and what must come back. The status is the text after "HTTP/1.1 ", reason words
// included; the length and the Connection field are left out of the fields because the test adds
// them to each case.
struct AnswerCase {
    bool dpap;
    const char* target;
    const char* status;
    std::string fields;  // between the status line and the length
    std::string body;
};

// The fields of every DMAP answer, and those of a typed one; the date, which
// changes, is read as "<date>".
const std::string kDmap =
    "DAAP-Server: Halvane Media\r\nServer: Halvane Media\r\nAccept-Ranges: bytes\r\nDate: <date>\r\n"
    "Keep-Alive: timeout=5, max=100\r\n";
// Built from kDmap when the program starts, so it has to stay below it: strings at this level are
// initialised in the order they are defined.
const std::string kTagged = kDmap + "Content-Type: application/x-dmap-tagged\r\n";
// The stack's own fields, and those of a refusal's text.
const std::string kStack = "Server: Platinum/0.4.9\r\n";
// Follows kStack in the refusals, except for the DPAP "/content-codes" case, which expects this
// field alone.
const std::string kText = "Content-Type: text/plain; charset=utf-8\r\n";
// The closing newline is part of the body and counts in its length, 43 bytes here.
const std::string kNotFound = "Not found: nothing here goes by this name.\n";
const std::string kBadRequest = "Bad request: a parameter is missing or not understood.\n";

// The cases share one catalogue, so their numbers can be checked against each other: at revision 2
// the DAAP database counts songs 1 and 3, the DPAP one only photo 11, and each has two containers,
// "All" and its one list.
TEST_F(DmapAnswerBytesTest, EachAnswerIsTheSameToTheByte) {
    // Playlist "Road" is list 2 of the catalogue, album "Trip" list 3.
    const std::vector<AnswerCase> cases = {
        {false, "/server-info", "200 OK", kTagged,
         tag("msrv", tag("mstt", u32(200)) + tag("mpro", ver(2, 2)) + tag("apro", ver(3, 2)) +
                         tag("minm", "bob - Den") + tag("mslr", byte(0)) + tag("mstm", u32(1800)) +
                         tag("msal", byte(1)) + tag("msup", byte(1)) + tag("msdc", u32(1)))},
        {true, "/server-info", "200 OK", kTagged,
         tag("msrv", tag("mstt", u32(200)) + tag("mpro", ver(2, 0)) + tag("ppro", ver(1, 1)) +
                         tag("minm", "bob - Den") + tag("mslr", byte(0)) + tag("mstm", u32(1800)) +
                         tag("msal", byte(1)) + tag("msix", byte(0)) + tag("msdc", u32(1)))},
        {false, "/login", "200 OK", kTagged, tag("mlog", tag("mstt", u32(200)) + tag("mlid", "<id>"))},
        {true, "/login", "200 OK", kTagged, tag("mlog", tag("mstt", u32(200)) + tag("mlid", "<id>"))},
        {false, "/update?revision-number=1", "200 OK", kTagged,
         tag("mupd", tag("mstt", u32(200)) + tag("musr", u32(2)))},
        {true, "/update?revision-number=1", "200 OK", kTagged,
         tag("mupd", tag("mstt", u32(200)) + tag("musr", u32(2)))},
        {false, "/logout?sessionId=5", "204 OK", kDmap, ""},
        {true, "/logout?sessionId=5", "204 OK", kDmap, ""},
        {false, "/logout", "200 OK", kStack, ""},
        {false, "/databases?revision-number=2", "200 OK", kTagged,
         tag("avdb", tag("mstt", u32(200)) + tag("muty", byte(0)) + tag("mtco", u32(1)) + tag("mrco", u32(1)) +
                         tag("mlcl", tag("mlit", tag("miid", u32(1)) + tag("minm", "bob - Den") + tag("mimc", u32(2)) +
                                                     tag("mctc", u32(2)))))},
        {true, "/databases?revision-number=2", "200 OK", kTagged,
         tag("avdb", tag("mstt", u32(200)) + tag("muty", byte(0)) + tag("mtco", u32(1)) + tag("mrco", u32(1)) +
                         tag("mlcl", tag("mlit", tag("miid", u32(1)) + tag("minm", "bob - Den") + tag("mimc", u32(1)) +
                                                     tag("mctc", u32(2)))))},
        {false, "/databases/1/containers?revision-number=2", "200 OK", kTagged,
         tag("aply", tag("mstt", u32(200)) + tag("muty", byte(0)) + tag("mtco", u32(2)) + tag("mrco", u32(2)) +
                         tag("mlcl", tag("mlit", tag("miid", u32(1)) + tag("minm", "All") + tag("mpco", u32(0)) +
                                                     tag("mimc", u32(2))) +
                                         tag("mlit", tag("miid", u32(2)) + tag("minm", "Road") + tag("mpco", u32(0)) +
                                                         tag("mimc", u32(1)))))},
        {true, "/databases/1/containers", "200 OK", kTagged,
         tag("aply",
             tag("mstt", u32(200)) + tag("muty", byte(0)) + tag("mtco", u32(2)) + tag("mrco", u32(2)) +
                 tag("mlcl", tag("mlit", tag("mikd", byte(1)) + tag("miid", u32(1)) + tag("minm", "All (Album)") +
                                             tag("abpl", byte(1)) + tag("mimc", u32(1))) +
                                 tag("mlit", tag("mikd", byte(1)) + tag("miid", u32(3)) + tag("minm", "Trip (Album)") +
                                                 tag("mimc", u32(1)))))},
        {false, "/databases/1/containers/2/items?revision-number=2", "200 OK", kTagged,
         tag("apso", tag("mstt", u32(200)) + tag("muty", byte(0)) + tag("mtco", u32(1)) + tag("mrco", u32(1)) +
                         tag("mlcl", tag("mlit", tag("mikd", byte(2)) + tag("miid", u32(1)) + tag("mcti", u32(1)))))},
        {false, "/databases/1/containers/2/items?revision-number=2&delta=1", "200 OK", kTagged,
         tag("apso", tag("mstt", u32(200)) + tag("muty", byte(1)) + tag("mtco", u32(1)) + tag("mrco", u32(0)) +
                         tag("mlcl", "") + tag("mudl", tag("miid", u32(2))))},
        {true, "/databases/1/containers/3/items?meta=dmap.itemid,dmap.itemname,dpap.imagefilesize", "200 OK", kTagged,
         tag("apso", tag("mstt", u32(200)) + tag("muty", byte(0)) + tag("mtco", u32(1)) + tag("mrco", u32(1)) +
                         tag("mlcl", tag("mlit", tag("miid", u32(11)) + tag("minm", "photo11.jpg") +
                                                     tag("pifs", u32(100011)))))},
        {true, "/databases/1/containers/3/items?delta=1&meta=dmap.itemid", "200 OK", kTagged,
         tag("apso", tag("mstt", u32(200)) + tag("muty", byte(1)) + tag("mtco", u32(1)) + tag("mrco", u32(0)) +
                         tag("mlcl", tag("mlit", tag("miid", u32(11)))))},
        {false, "/databases/2/items", "404 File Not Found", kStack + kText, kNotFound},
        {true, "/databases/1/items/11", "404 File Not Found", kStack + kText, kNotFound},
        {false, "/databases?revision-number=3", "400 Bad Request", kStack + kText, kBadRequest},
        {true, "/databases?revision-number=3", "400 Bad Request", kStack + kText, kBadRequest},
        {true, "/content-codes", "404 File Not Found", kText, kNotFound},
    };
    // Cases run in table order against the same two servers, each through an exchange of its own.
    for (const AnswerCase& c : cases) {
        std::string answer = Exchange(c.dpap ? dpap->GetPort() : daap->GetPort(), Get(c.target));
        const size_t date = answer.find("\r\nDate: ");
        // The match begins at the line break before the field and is 8 characters long, so the
        // value starts at date + 8. Searching from date + 2 steps over that first line break and
        // finds the one ending the value: for a 29-character date it lies at date + 37, and 37 - 8
        // = 29 characters are replaced. Answers without the field are left as they are.
        if (date != std::string::npos) answer.replace(date + 8, answer.find('\r', date + 2) - date - 8, "<date>");
        // The session id a login hands out is random.
        if (std::string(c.target) == "/login" && answer.size() >= 4) answer.replace(answer.size() - 4, 4, "<id>");
        // The length comes from the expected body, so it checks the announced length too. This
        // holds for a login because "<id>" is four bytes, as is the id it replaces: 8 + 12 + 12 =
        // 32. The order of the fields matters, since the whole text is compared.
        const std::string expected = std::string("HTTP/1.1 ") + c.status + "\r\n" + c.fields +
                                     "Content-Length: " + std::to_string(c.body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + c.body;
        // A mismatch is recorded and the loop goes on, so one run shows every case that differs;
        // the message names the server and the target.
        EXPECT_EQ(answer, expected) << (c.dpap ? "DPAP " : "DAAP ") << c.target;
    }
}

}  // namespace
