// The DAAP server seen by a scripted player (Perl's DMAP decoder over LWP)
// and by raw requests on 127.0.0.1, on a real catalogue cache.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "HttpDaapServer.h"
#include "HttpTestSupport.h"

namespace {

using namespace clientcachetest;
using namespace httptest;

// Prints every dictionary and listing item the decoder finds, one a line,
// as "name=value" pairs in message order.
const char* const kPlayer = R"PERL(
use strict; use LWP::UserAgent; use Net::DAAP::DMAP qw(dmap_unpack);
my ($url, $version) = @ARGV;
my $ua = LWP::UserAgent->new;
my @headers = $version ? ('Client-DAAP-Version' => $version) : ();
my $r = $ua->get($url, @headers);
die $r->status_line unless $r->is_success;
sub walk { my ($list) = @_; my @flat;
  for my $pair (@$list) { my ($name, $value) = @$pair;
    if (ref $value eq 'ARRAY') { print join(' ', walk($value)), "\n" if $name =~ /dictionary|listingitem|serverinforesponse/; }
    else { push @flat, "$name=" . (ref $value ? 'ref' : $value); } }
  return @flat; }
walk(dmap_unpack($r->content));
)PERL";

// Each test starts with one friend's catalogue at revision 7 and a running server for it. Player()
// shows an answer as decoded DMAP, Exchange() as raw bytes.
class DaapServer : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig();
        Open();
        Merge({Listed("bob", "Den", 3, 77, 7)});
        // Each delta starts at the revision the one before ended on: 0 to 5 adds songs 1 and 2, 5
        // to 6 adds song 3, 6 to 7 deletes song 2. Songs 1 and 3 are left, and the last two steps
        // are what a listing from revision 5 has to report.
        XFile first = Song(1);
        first.music->name = "First";
        _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 0, 5, Adding({first, Song(2)})));
        _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 5, 6, Adding({Song(3)})));
        _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 6, 7, Deleting({2})));
        ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), 7);
        server = std::make_unique<HttpDaapServer>(*_cache, 0, bob, bobId, false);
        ASSERT_TRUE(server->Startup(false));
    }
    // The server is built on *_cache, so it is stopped, waited for and destroyed before the base
    // fixture's members go.
    void TearDown() override {
        server->Shutdown();
        server->WaitShutdownCompletion();
        server.reset();
    }
    // Returns what the Perl player printed, split into lines. An empty version is false in Perl,
    // so no Client-DAAP-Version header goes out. An answer other than a success makes the script
    // die, which shows here as a non-zero exit code.
    std::vector<std::string> Player(const std::string& path, const std::string& version = "") {
        std::string output;
        const int rc = RunProgram({"perl", "-e", kPlayer, "http://127.0.0.1:" + std::to_string(server->GetPort()) + path,
                                   version},
                                  "", &output);
        EXPECT_EQ(rc, 0) << output;
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t at; (at = output.find('\n', start)) != std::string::npos; start = at + 1)
            lines.push_back(output.substr(start, at - start));
        return lines;
    }

    const Peer bob{"bob", "Den"};
    const uint32_t bobId = Id("bob", "Den");
    std::unique_ptr<HttpDaapServer> server;
};

TEST_F(DaapServer, ContentCodesDecodedInTableOrder) {
    const auto lines = Player("/content-codes");
    // The count is asserted first because the loop indexes kRows by line number; that pairing also
    // checks the order.
    ASSERT_EQ(lines.size(), DaapContentCodes::kCount);
    for (size_t i = 0; i < lines.size(); ++i) {
        const DaapContentCode& row = DaapContentCodes::kRows[i];
        EXPECT_NE(lines[i].find(std::string("dmap.contentcodesname=") + row.name), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("dmap.contentcodestype=" + std::to_string(row.type)), std::string::npos) << lines[i];
    }
}

TEST_F(DaapServer, ServerInfoVersions) {
    struct Case {
        const char* client;
        const char* mpro;
        const char* apro;
    };
    // The empty client sends no version and gets the same pair as 3.0. A 2.0 player gets DAAP 2.0
    // but still DMAP 1.0.
    for (const Case& c : {Case{"1.0", "1.0", "1.0"}, Case{"2.0", "1.0", "2.0"}, Case{"", "2.2", "3.2"},
                          Case{"3.0", "2.2", "3.2"}}) {
        const auto lines = Player("/server-info", c.client);
        ASSERT_EQ(lines.size(), 1u) << c.client;
        EXPECT_NE(lines[0].find(std::string("dmap.protocolversion=") + c.mpro), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(std::string("daap.protocolversion=") + c.apro), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("dmap.itemname=bob - Den"), std::string::npos) << lines[0];
    }
}

TEST_F(DaapServer, SongListings) {
    // No "meta": one empty record per song.
    const std::string plain = Exchange(server->GetPort(), Get("/databases/1/items?revision-number=7"));
    // A DMAP item is a four-letter code, a big-endian 32-bit length and the value, so "mlit" with
    // four zero bytes is a listing item with nothing in it. Two are expected, for songs 1 and 3.
    EXPECT_EQ(CountOf(plain, "mlit" + std::string(4, '\0')), 2u) << plain;
    // Record order, not request order.
    const auto named = Player("/databases/1/items?meta=dmap.itemid,dmap.itemname&revision-number=7");
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0], "dmap.itemname=First dmap.itemid=1");
    // A delta from 5: the song added at 6, song 2 removed, the count at 7.
    const std::string delta = Exchange(server->GetPort(), Get("/databases/1/items?delta=5&revision-number=7&meta=dmap.itemid"));
    EXPECT_NE(delta.find("mudl"), std::string::npos);
    // The literal holds zero bytes, so its length is given: 4 for the code, 4 for the length, 4
    // for the value. Without it the string would end at the first zero and match any count.
    EXPECT_NE(delta.find(std::string("mtco\0\0\0\x04\0\0\0\x02", 12)), std::string::npos);
    EXPECT_NE(delta.find(std::string("miid\0\0\0\x04\0\0\0\x03", 12)), std::string::npos);
}

TEST_F(DaapServer, ContainersWithoutPlaylists) {
    const std::string answer = Exchange(server->GetPort(), Get("/databases/1/containers"));
    // Total and returned counts are both 1: without a playlist there is still one container.
    EXPECT_NE(answer.find(std::string("mtco\0\0\0\x04\0\0\0\x01", 12)), std::string::npos) << answer;
    EXPECT_NE(answer.find(std::string("mrco\0\0\0\x04\0\0\0\x01", 12)), std::string::npos) << answer;
}

TEST_F(DaapServer, UnknownPathsGetTheDefaultAnswer) {
    // Another database number, a database without a listing name and an unknown listing name all
    // get an empty 200, not an error status.
    for (const char* path : {"/databases/2/items", "/databases/1", "/databases/1/other"}) {
        const std::string answer = Exchange(server->GetPort(), Get(path));
        EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << path;
        EXPECT_NE(answer.find("Content-Length: 0"), std::string::npos) << path << answer;
    }
}

TEST_F(DaapServer, SongOfAnOfflineFriendIs503) {
    // Song 1 is in the catalogue, so an unknown id is not the reason for the refusal.
    for (const char* path : {"/databases/1/items/1.mp3", "/databases/1/items/1"}) {
        const std::string answer = Exchange(server->GetPort(), Get(path));
        EXPECT_NE(answer.find(" 503 "), std::string::npos) << path << answer;
    }
}

}  // namespace
