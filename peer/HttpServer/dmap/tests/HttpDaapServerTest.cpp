// The DAAP server seen by a scripted player (Perl's DMAP decoder over LWP)
// and by raw requests on 127.0.0.1, on a real catalogue cache.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "HttpDaapServer.h"
#include "HttpTestSupport.h"
#include "TraceCapture.h"

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace clientcachetest;
using namespace httptest;

// Prints one line per container of the answer, parents before children:
// "<container name>: name=value ..." with the container's own leaves in
// message order. Versions are read as "major.minor" (the decoder's own
// table reads only the major number).
const char* const kPlayer = R"PERL(
use strict; use LWP::UserAgent; use Net::DAAP::DMAP qw(dmap_unpack);
$Net::DAAP::DMAP::Types->{$_}{TYPE} = 42 for qw(mpro apro);
my ($url, @headers) = @ARGV;
my $ua = LWP::UserAgent->new;
my $r = $ua->get($url, map { split /: /, $_, 2 } @headers);
die $r->status_line unless $r->is_success;
sub show { my ($name, $value) = @_;
  return join('.', unpack('nn', $value)) if $name =~ /protocolversion/;
  return $value; }
sub walk { my ($name, $list) = @_;
  print "$name:", (map { " $_->[0]=" . show(@$_) } grep { ref $_->[1] ne 'ARRAY' } @$list), "\n";
  walk(@$_) for grep { ref $_->[1] eq 'ARRAY' } @$list; }
walk(@$_) for @{dmap_unpack($r->content)};
)PERL";

std::string u32(uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}

// bob's music: songs 1 ("First") and 2 at revision 5, song 3 at 6, song 2
// removed at 7; song 4, a FLAC file the friend can convert, added at 7.
class DaapServerTest : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig();
        Open();
        Merge({Listed("bob", "Den", 3, 77, 7)});
        XFile first = Song(1);
        first.music->name = "First";
        _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 0, 5, Adding({first, Song(2)})));
        _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 5, 6, Adding({Song(3)})));
        DeltaParts seventh = Deleting({2});
        seventh.files = {Song(4, FILETYPE_FLAC, 128, XFILE_TRANSCODING_EXPECTED)};
        _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 6, 7, seventh));
        ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), 7);
        server = std::make_unique<HttpDaapServer>(*_cache, Content(), 0, bob, bobId, false);
        ASSERT_TRUE(server->Startup(false));
    }
    void TearDown() override {
        server->Shutdown();
        server->WaitShutdownCompletion();
        server.reset();
    }
    std::vector<std::string> Player(const std::string& path, const std::vector<std::string>& headers = {}) {
        std::vector<std::string> argv = {"perl", "-e", kPlayer,
                                         "http://127.0.0.1:" + std::to_string(server->GetPort()) + path};
        argv.insert(argv.end(), headers.begin(), headers.end());
        std::string output;
        const int rc = RunProgram(argv, "", &output);
        EXPECT_EQ(rc, 0) << output;
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t at; (at = output.find('\n', start)) != std::string::npos; start = at + 1)
            lines.push_back(output.substr(start, at - start));
        return lines;
    }
    std::string Raw(const std::string& path, const std::string& headers = "", int timeoutMilliSeconds = 20000) {
        return Exchange(server->GetPort(), Get(path, headers + "Connection: close\r\n"), timeoutMilliSeconds);
    }

    const Peer bob{"bob", "Den"};
    const uint32_t bobId = Id("bob", "Den");
    std::unique_ptr<HttpDaapServer> server;
};

// Players reach the server by address, by this computer's names or by the
// loopback name the server is announced under; other names are refused.
TEST_F(DaapServerTest, ForeignHostNamesAreRefused) {
    const uint16_t port = server->GetPort();
    std::vector<HostCase> cases = HostCases(port);
    cases.push_back({"halvane-loopback.local:" + std::to_string(port), true});
    cases.push_back({"halvane-loopback.local.", true});
    cases.push_back({"halvane-loopback.evil", false});
    for (const HostCase& c : cases)
        for (const char* path : {"/server-info", "/content-codes"})
            EXPECT_EQ(StatusWithHost(port, path, c.host),
                      c.admitted ? "HTTP/1.1 200 OK" : "HTTP/1.1 403 Forbidden")
                << c.host << " " << path;
}

// Two thousand players that connect and send nothing: a player is still
// answered, and every idle connection is closed.
TEST_F(DaapServerTest, TwoThousandIdleClientsAreClosed) {
    DescriptorLimit limit(8192);
    if (!limit.Applied())
        GTEST_SKIP() << "the hard descriptor limit is below 8192";
    server->SetIdleLimit(1000);
    // The player's request waits behind the backlog of idle connections the
    // server works through one by one: on a slow machine (or under a
    // thread checker) that takes well over the usual 20 s.
    const int wait = 180000;
    EXPECT_EQ(HoldIdleConnections(server->GetPort(), 2000,
                                  [&] { return Raw("/server-info", "", wait).rfind("HTTP/1.1 200 OK", 0) == 0; }),
              "");
    EXPECT_EQ(Raw("/server-info", "", wait).rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(DaapServerTest, ContentCodesDecodedInTableOrder) {
    const auto lines = Player("/content-codes");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "dmap.contentcodesresponse: dmap.status=200");
    const auto rows = linesStartingWith(lines, "dmap.dictionary:");
    ASSERT_EQ(rows.size(), DaapContentCodes::kCount);
    for (size_t i = 0; i < rows.size(); ++i) {
        const DaapContentCode& row = DaapContentCodes::kRows[i];
        EXPECT_EQ(rows[i], std::string("dmap.dictionary: dmap.contentcodesnumber=") + row.code +
                               " dmap.contentcodesname=" + row.name +
                               " dmap.contentcodestype=" + std::to_string(row.type));
    }
}

TEST_F(DaapServerTest, ServerInfoVersions) {
    struct Case {
        const char* header;
        const char* mpro;
        const char* apro;
    };
    for (const Case& c : {Case{"Client-DAAP-Version: 1.0", "1.0", "1.0"},
                          Case{"Client-DAAP-Version: 2.0", "1.0", "2.0"}, Case{nullptr, "2.2", "3.2"},
                          Case{"Client-DAAP-Version: 3.0", "2.2", "3.2"}}) {
        const auto lines = Player("/server-info", c.header ? std::vector<std::string>{c.header}
                                                             : std::vector<std::string>{});
        ASSERT_EQ(lines.size(), 1u) << (c.header ? c.header : "no header");
        EXPECT_EQ(lines[0], std::string("dmap.serverinforesponse: dmap.status=200 dmap.protocolversion=") + c.mpro +
                                " daap.protocolversion=" + c.apro +
                                " dmap.itemname=bob - Den dmap.loginrequired=0 dmap.timeoutinterval=1800"
                                " dmap.supportsautologout=1 dmap.supportsupdate=1 dmap.databasescount=1");
    }
}

TEST_F(DaapServerTest, LoginThroughThePlayer) {
    const auto lines = Player("/login");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].compare(0, 43, "dmap.loginresponse: dmap.status=200 dmap.se"), 0) << lines[0];
    EXPECT_EQ(server->GetSessions().Count(), 1u);
}

TEST_F(DaapServerTest, DatabaseList) {
    const auto lines = Player("/databases?revision-number=7");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "daap.serverdatabases: dmap.status=200 dmap.updatetype=0 dmap.specifiedtotalcount=1 "
                        "dmap.returnedcount=1");
    // The library counts as a container beside the playlists.
    EXPECT_EQ(lines[2], "dmap.listingitem: dmap.itemid=1 dmap.itemname=bob - Den dmap.itemcount=3 "
                        "dmap.containercount=1");
}

TEST_F(DaapServerTest, SongListings) {
    // No "meta": one empty record per song.
    const std::string plain = Raw("/databases/1/items?revision-number=7");
    EXPECT_EQ(CountOf(plain, "mlit" + u32(0)), 3u) << plain;

    // Record order, not request order.
    const auto named = linesStartingWith(
        Player("/databases/1/items?meta=dmap.itemid,dmap.itemname&revision-number=7"), "dmap.listingitem:");
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0], "dmap.listingitem: dmap.itemname=First dmap.itemid=1");

    // A delta from 5 to the 7 cached: the songs added after 5, song 2
    // removed, and the count at 7.
    const std::vector<std::string> delta = Player("/databases/1/items?delta=5&revision-number=7&meta=dmap.itemid");
    const std::vector<std::string> expected = {
        "daap.databasesongs: dmap.status=200 dmap.updatetype=1 dmap.specifiedtotalcount=3 dmap.returnedcount=2",
        "dmap.listing:",
        "dmap.listingitem: dmap.itemid=3",
        "dmap.listingitem: dmap.itemid=4",
        "dmap.deletedidlisting: dmap.itemid=2",
    };
    EXPECT_EQ(delta, expected);
}

// The same FLAC song for a player that takes FLAC and for one that needs it
// converted.
TEST_F(DaapServerTest, TranscodedSongHasNoSizeAndNamesTheTargetType) {
    const std::string path = "/databases/1/items?meta=dmap.itemid,daap.songformat,daap.songsize&revision-number=7";
    const auto asStored = linesStartingWith(Player(path, {"User-Agent: VLC/3.0"}), "dmap.listingitem: dmap.itemid=4");
    ASSERT_EQ(asStored.size(), 1u);
    EXPECT_EQ(asStored[0], "dmap.listingitem: dmap.itemid=4 daap.songformat=flac daap.songsize=4000004");
    const auto converted = linesStartingWith(Player(path, {"User-Agent: Windows-Media-Player/12"}),
                                             "dmap.listingitem: dmap.itemid=4");
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_EQ(converted[0], "dmap.listingitem: dmap.itemid=4 daap.songformat=mp3");
}

// Every field of every song, for a player taking the files as stored and for
// one that needs the FLAC song converted: the answer's bytes are the ones
// players have always been sent (recorded before the listing was made
// faster), in hexadecimal.
TEST_F(DaapServerTest, SongListingBytesStayTheSame) {
    const std::string path =
        "/databases/1/items?revision-number=7&meta=dmap.itemkind,daap.songdatakind,dmap.itemname,dmap.itemid,"
        "daap.songalbum,daap.songartist,daap.songalbumartist,daap.songbitrate,daap.songbeatsperminute,"
        "daap.songcomment,daap.songcompilation,daap.songcomposer,daap.songdateadded,daap.songdatemodified,"
        "daap.songdisccount,daap.songdiscnumber,daap.songdisabled,daap.songformat,daap.songgenre,"
        "daap.songdescription,daap.songrelativevolume,daap.songsamplerate,daap.songsize,daap.songstarttime,"
        "daap.songstoptime,daap.songtime,daap.songtrackcount,daap.songtracknumber,daap.songuserrating,"
        "daap.songyear,daap.songdataurl";
    auto bodyHex = [&](const std::string& agent) {
        const std::string answer = Raw(path, "User-Agent: " + agent + "\r\n");
        const size_t start = answer.find("\r\n\r\n");
        std::string hex;
        static const char kDigits[] = "0123456789abcdef";
        for (size_t i = start == std::string::npos ? answer.size() : start + 4; i < answer.size(); ++i) {
            hex += kDigits[static_cast<unsigned char>(answer[i]) >> 4];
            hex += kDigits[static_cast<unsigned char>(answer[i]) & 15];
        }
        return hex;
    };
    const std::string stored =
        "61646273000003fe6d73747400000004000000c86d75747900000001006d74636f00000004000000036d72636f0000000400"
        "0000036d6c636c000003c96d6c69740000013a6d696b6400000001026173646b00000001006d696e6d000000054669727374"
        "6d69696400000004000000016173616c00000000617361720000000641727469737461736161000000006173627200000002"
        "0080617362740000000200006173636d000000006173636f000000010061736370000000006173646100000004000003e961"
        "73646d00000004000007d1617364630000000200006173646e0000000200006173646200000001006173666d000000036d70"
        "336173676e0000000061736474000000006173727600000001006173737200000004000000006173737a00000004003d0901"
        "61737374000000040000000061737370000000040002bf216173746d000000040002bf21617374630000000200006173746e"
        "000000020000617375720000000100617379720000000200006173756c000000006d6c69740000013b6d696b640000000102"
        "6173646b00000001006d696e6d00000006536f6e6720336d69696400000004000000036173616c0000000061736172000000"
        "06417274697374617361610000000061736272000000020080617362740000000200006173636d000000006173636f000000"
        "010061736370000000006173646100000004000003eb6173646d00000004000007d3617364630000000200006173646e0000"
        "000200006173646200000001006173666d000000036d70336173676e00000000617364740000000061737276000000010061"
        "73737200000004000000006173737a00000004003d090361737374000000040000000061737370000000040002bf23617374"
        "6d000000040002bf23617374630000000200006173746e000000020000617375720000000100617379720000000200006173"
        "756c000000006d6c69740000013c6d696b6400000001026173646b00000001006d696e6d00000006536f6e6720346d696964"
        "00000004000000046173616c0000000061736172000000064172746973746173616100000000617362720000000200806173"
        "62740000000200006173636d000000006173636f000000010061736370000000006173646100000004000003ec6173646d00"
        "000004000007d4617364630000000200006173646e0000000200006173646200000001006173666d00000004666c61636173"
        "676e0000000061736474000000006173727600000001006173737200000004000000006173737a00000004003d0904617373"
        "74000000040000000061737370000000040002bf246173746d000000040002bf24617374630000000200006173746e000000"
        "020000617375720000000100617379720000000200006173756c00000000";
    const std::string converted =
        "61646273000003f16d73747400000004000000c86d75747900000001006d74636f00000004000000036d72636f0000000400"
        "0000036d6c636c000003bc6d6c69740000013a6d696b6400000001026173646b00000001006d696e6d000000054669727374"
        "6d69696400000004000000016173616c00000000617361720000000641727469737461736161000000006173627200000002"
        "0080617362740000000200006173636d000000006173636f000000010061736370000000006173646100000004000003e961"
        "73646d00000004000007d1617364630000000200006173646e0000000200006173646200000001006173666d000000036d70"
        "336173676e0000000061736474000000006173727600000001006173737200000004000000006173737a00000004003d0901"
        "61737374000000040000000061737370000000040002bf216173746d000000040002bf21617374630000000200006173746e"
        "000000020000617375720000000100617379720000000200006173756c000000006d6c69740000013b6d696b640000000102"
        "6173646b00000001006d696e6d00000006536f6e6720336d69696400000004000000036173616c0000000061736172000000"
        "06417274697374617361610000000061736272000000020080617362740000000200006173636d000000006173636f000000"
        "010061736370000000006173646100000004000003eb6173646d00000004000007d3617364630000000200006173646e0000"
        "000200006173646200000001006173666d000000036d70336173676e00000000617364740000000061737276000000010061"
        "73737200000004000000006173737a00000004003d090361737374000000040000000061737370000000040002bf23617374"
        "6d000000040002bf23617374630000000200006173746e000000020000617375720000000100617379720000000200006173"
        "756c000000006d6c69740000012f6d696b6400000001026173646b00000001006d696e6d00000006536f6e6720346d696964"
        "00000004000000046173616c0000000061736172000000064172746973746173616100000000617362720000000200806173"
        "62740000000200006173636d000000006173636f000000010061736370000000006173646100000004000003ec6173646d00"
        "000004000007d4617364630000000200006173646e0000000200006173646200000001006173666d000000036d7033617367"
        "6e00000000617364740000000061737276000000010061737372000000040000000061737374000000040000000061737370"
        "000000040002bf246173746d000000040002bf24617374630000000200006173746e00000002000061737572000000010061"
        "7379720000000200006173756c00000000";
    EXPECT_EQ(bodyHex("VLC/3.0"), stored);
    EXPECT_EQ(bodyHex("Windows-Media-Player/12"), converted);
}

// A listing reads only the columns of the fields asked for: each field asked
// with the id alone has the value it has among every field, for a song whose
// every field differs from its default, as stored and converted.
TEST_F(DaapServerTest, EachFieldAskedAloneHasItsValueAmongEveryField) {
    XFile full = Song(5, FILETYPE_FLAC, 1411, XFILE_TRANSCODING_EXPECTED);
    XMusic& music = *full.music;
    // No value holds a blank, so that a line splits into its fields.
    music.name = "Fifth";
    music.album = "Album";
    music.albumartist = "AlbumArtist";
    music.bpm = 121;
    music.comment = "Comment";
    music.compilation = 1;
    music.composer = "Composer";
    music.disccount = 2;
    music.discnumber = 1;
    music.genre = "Genre";
    music.samplerate = 44100;
    music.trackcount = 12;
    music.tracknumber = 7;
    music.year = 1999;
    _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 7, 8, Adding({full})));
    ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), 8);

    // The fields read from a column or following from how the song is
    // served (the constant ones cannot miss a column).
    const std::vector<std::string> fields = {
        "dmap.itemname", "dmap.persistentid", "daap.songalbum", "daap.songartist", "daap.songalbumartist",
        "daap.songbitrate",
        "daap.songbeatsperminute", "daap.songcomment", "daap.songcompilation", "daap.songcomposer",
        "daap.songdateadded", "daap.songdatemodified", "daap.songdisccount", "daap.songdiscnumber",
        "daap.songformat", "daap.songgenre", "daap.songsamplerate", "daap.songsize", "daap.songstoptime",
        "daap.songtime", "daap.songtrackcount", "daap.songtracknumber", "daap.songyear"};
    const std::vector<std::string> served = {"daap.songformat", "daap.songsize"};
    // Song 5's record as its "name=value" pieces.
    const auto song = [&](const std::string& meta, const std::string& agent) {
        std::set<std::string> pieces;
        for (const std::string& line :
             linesStartingWith(Player("/databases/1/items?revision-number=8&meta=" + meta, {"User-Agent: " + agent}),
                               "dmap.listingitem:")) {
            if (line.find(" dmap.itemid=5") == std::string::npos)
                continue;
            std::istringstream words(line.substr(line.find(' ') + 1));
            for (std::string word; words >> word;)
                pieces.insert(word);
        }
        return pieces;
    };
    // As stored every field is checked; converted, those of how it is served.
    for (const auto& agent : {std::make_pair("VLC/3.0", &fields), std::make_pair("Windows-Media-Player/12", &served)}) {
        std::string every = "dmap.itemid";
        for (const std::string& field : fields)
            every += "," + field;
        const std::set<std::string> whole = song(every, agent.first);
        for (const char* shown : {"daap.songalbum=Album", "daap.songcomposer=Composer", "daap.songyear=1999",
                                  "daap.songsamplerate=44100", "daap.songtracknumber=7", "dmap.itemname=Fifth",
                                  "dmap.persistentid=5"})
            EXPECT_EQ(whole.count(shown), 1u) << agent.first << ": " << shown;
        for (const std::string& field : *agent.second) {
            std::set<std::string> expected = {"dmap.itemid=5"};
            for (const std::string& piece : whole)
                if (piece.compare(0, field.size() + 1, field + "=") == 0)
                    expected.insert(piece);
            EXPECT_EQ(song("dmap.itemid," + field, agent.first), expected) << agent.first << ": " << field;
        }
    }
}

// A player that asks for a large song listing and stops reading it holds the
// connection that writes the listing: the server still answers other
// requests, a second listing included, and the first listing then arrives
// whole.
TEST_F(DaapServerTest, OtherRequestsAreAnsweredWhileAListingWaitsForItsPlayer) {
    // Larger than both sockets' buffers together (the sender's grows to a
    // few megabytes at most), so the listing cannot be written ahead.
    constexpr uint32_t kMore = 5000;
    DeltaParts more;
    for (uint32_t id = 100; id < 100 + kMore; ++id) {
        XFile song = Song(id);
        song.music->comment = std::string(2000, 'c');
        more.files.push_back(std::move(song));
    }
    _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 7, 8, more));
    ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), 8);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 16 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in address = LoopbackAddress(server->GetPort());
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(SendAllBytes(fd, Get("/databases/1/items?revision-number=8&meta=dmap.itemid,daap.songcomment")));
    // The head of the answer, then nothing more is read for now.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string byte;
        ASSERT_TRUE(ReadExactly(fd, 1, byte, 60000)) << head;
        head += byte;
    }
    const size_t lengthAt = head.find("Content-Length: ");
    ASSERT_NE(lengthAt, std::string::npos) << head;
    const size_t length = std::stoul(head.substr(lengthAt + 16));
    ASSERT_GT(length, 8u * 1024 * 1024);

    EXPECT_EQ(Raw("/server-info", "", 60000).rfind("HTTP/1.1 200 OK", 0), 0u);
    const std::string second = Raw("/databases/1/items?revision-number=8", "", 60000);
    EXPECT_EQ(second.rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(CountOf(second, "mlit" + u32(0)), kMore + 3);

    const std::string body = ReadUntilClosed(fd, 120000);
    close(fd);
    ASSERT_EQ(body.size(), length);
    EXPECT_EQ(body.compare(0, 4, "adbs"), 0);
    EXPECT_EQ(CountOf(body, "miid"), kMore + 3);
    EXPECT_EQ(CountOf(body, "ascm" + u32(2000)), kMore);
}

TEST_F(DaapServerTest, ContainersWithoutPlaylists) {
    const auto lines = Player("/databases/1/containers?revision-number=7");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "daap.databaseplaylists: dmap.status=200 dmap.updatetype=0 dmap.specifiedtotalcount=1 "
                        "dmap.returnedcount=1");
    EXPECT_EQ(lines[2].compare(0, 35, "dmap.listingitem: dmap.itemid=1 dma"), 0) << lines[2];
    EXPECT_NE(lines[2].find("dmap.parentcontainerid=0 dmap.itemcount=3"), std::string::npos) << lines[2];
}

// The value of `name` in a line of the player's output.
std::string valueOf(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return "(none)";
    const size_t from = at + key.size();
    return line.substr(from, line.find(' ', from) - from);
}

// A playlist "Road" at 8 with songs 3 and 1; at 9 song 1's entry is removed
// and song 4 added.
TEST_F(DaapServerTest, PlaylistAndItsItems) {
    DeltaParts eighth;
    eighth.lists = {List(1, "Road")};
    eighth.items = {Item(11, 1, 3), Item(12, 1, 1)};
    _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 7, 8, eighth));
    ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), 8);

    const auto containers = Player("/databases/1/containers?revision-number=8");
    ASSERT_EQ(containers.size(), 4u);
    EXPECT_EQ(containers[0], "daap.databaseplaylists: dmap.status=200 dmap.updatetype=0 "
                             "dmap.specifiedtotalcount=2 dmap.returnedcount=2");
    const std::string road = containers[3];
    const std::string listId = valueOf(road, "dmap.itemid");
    EXPECT_EQ(road, "dmap.listingitem: dmap.itemid=" + listId +
                        " dmap.itemname=Road dmap.parentcontainerid=0 dmap.itemcount=2");

    const std::string itemsPath = "/databases/1/containers/" + listId + "/items";
    const auto items = Player(itemsPath + "?revision-number=8");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], "daap.playlistsongs: dmap.status=200 dmap.updatetype=0 dmap.specifiedtotalcount=2 "
                        "dmap.returnedcount=2");
    EXPECT_EQ(items[2].rfind("dmap.listingitem: dmap.itemkind=2 dmap.itemid=3 ", 0), 0u) << items[2];
    EXPECT_EQ(items[3].rfind("dmap.listingitem: dmap.itemkind=2 dmap.itemid=1 ", 0), 0u) << items[3];
    const std::string songOneEntry = valueOf(items[3], "dmap.containeritemid");

    DeltaParts ninth;
    ninth.deletedItems = {12};
    ninth.items = {Item(13, 1, 4)};
    _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 8, 9, ninth));
    const auto delta = Player(itemsPath + "?delta=8&revision-number=9");
    ASSERT_EQ(delta.size(), 4u);
    EXPECT_EQ(delta[0], "daap.playlistsongs: dmap.status=200 dmap.updatetype=1 dmap.specifiedtotalcount=2 "
                        "dmap.returnedcount=1");
    EXPECT_EQ(delta[2].rfind("dmap.listingitem: dmap.itemkind=2 dmap.itemid=4 ", 0), 0u) << delta[2];
    EXPECT_EQ(delta[3], "dmap.deletedidlisting: dmap.itemid=" + songOneEntry);

    // An unknown container is not found.
    EXPECT_EQ(Raw("/databases/1/containers/999/items").substr(0, 13), "HTTP/1.1 404 ");
}

// What names nothing the friend holds is not found: an empty success reads
// as an empty library or as a song that ends at once. Ids past 32 bits do
// not wrap onto small ones (container and song 1 exist). A revision ahead of
// the cache's 7 was told to no player: a bad request. Outside requests
// write no ERROR line.
TEST_F(DaapServerTest, UnknownPathsAndBadRequestsAreRefused) {
    TraceCapture traces;
    std::vector<RefusalCase> cases;
    for (const char* path :
         {"/nothing", "/databases/2/items", "/databases/1", "/databases/1/other", "/databases/1/items/99",
          "/databases/1/items/99.mp3", "/databases/1/items/x1", "/databases/1/items/1x",
          "/databases/1/items/4294967297.mp3", "/databases/1/items/99999999999999999999",
          "/databases/1/containers/42/items", "/databases/1/containers/4294967297/items",
          "/databases/1/containers/x/items", "/databases/1/containers/1/other", "/databasesx"})
        cases.push_back({"GET", path, 404});
    for (const char* path : {"/databases?revision-number=8", "/databases/1/items?revision-number=9",
                             "/databases/1/containers?revision-number=8&delta=7"})
        cases.push_back({"GET", path, 400});
    EXPECT_EQ(RefusalFaults(server->GetPort(), cases), "");
    EXPECT_EQ(traces.Count("", 3), 0u) << traces.Dump();
    // The same ids within 32 bits are found.
    EXPECT_EQ(Raw("/databases/1/containers/1/items?revision-number=7").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(linesStartingWith(Player("/databases/1/containers/1/items?revision-number=7"), "dmap.listingitem:").size(),
              3u);
}

// A listing that names no revision is one of the library as it is now.
TEST_F(DaapServerTest, ListingsWithoutARevisionShowTheCurrentLibrary) {
    EXPECT_EQ(CountOf(Raw("/databases/1/items"), "mlit" + u32(0)), 3u);
    const auto lists = Player("/databases");
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_NE(lists[2].find("dmap.itemcount=3 "), std::string::npos) << lists[2];
    EXPECT_EQ(linesStartingWith(Player("/databases/1/containers/1/items"), "dmap.listingitem:").size(), 3u);
}

TEST_F(DaapServerTest, SongOfAnOfflineFriendIs503) {
    // Last listed long ago: offline.
    SetNow(_now + 3600);
    ASSERT_FALSE(_cache->IsPeerServerOnline(bobId));
    for (const char* path : {"/databases/1/items/1.mp3", "/databases/1/items/1"}) {
        const std::string answer = Raw(path);
        EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 503 ") << path << answer;
    }
    // The scripted player takes it as a failed request, not as a song.
    std::string output;
    EXPECT_NE(RunProgram({"perl", "-e", kPlayer,
                          "http://127.0.0.1:" + std::to_string(server->GetPort()) + "/databases/1/items/1.mp3"},
                         "", &output),
              0);
    EXPECT_NE(output.find("503 Service Unavailable"), std::string::npos) << output;
}

}  // namespace
