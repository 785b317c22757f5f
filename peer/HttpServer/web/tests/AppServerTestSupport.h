#pragma once
// What the web API's tests share: a real catalogue cache holding four online
// friends, the web API server on 127.0.0.1 over it, raw exchanges with it,
// and the shipped style sheets.
//
//   bob at Den     songs 1-4 (Miles/Kind/Jazz, Zeppelin/IV/Rock), lists
//                  Chill (1), Jazz (1, 2), Rock (3, 4); advertises nothing
//   carol at Loft  songs 10-13 (Band/Road/Pop), lists "A Start" (10),
//                  "Party Mix" (10, 11), "Road/Trip" (12, 13)
//   dave at Barn   nothing shared
//   erin at Attic  songs 100-199 (20 albums of 5 tracks, in shuffled order
//                  of ids), advertises 400

#include "../../../Core/tests/ClientCacheDeltaSupport.h"
#include "../../../Core/tests/ClientCacheTestSupport.h"
#include "HttpAppServer.h"
#include "HttpOutcome.h"
#include "HttpTestSupport.h"
#include "ServiceProcess.h"
#include "TestSlowdown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace appservertest {

using namespace clientcachetest;

inline XFile Track(uint32_t id, const std::string& name, const std::string& artist, const std::string& album,
                   const std::string& genre, uint16_t number, uint32_t stoptime = 200000,
                   XFileType type = FILETYPE_MP3, XFileTranscoding transcoding = XFILE_NO_TRANSCODING) {
    XFile file = Song(id, type, 128, transcoding);
    file.music->name = name;
    file.music->artist = artist;
    file.music->album = album;
    file.music->genre = genre;
    file.music->tracknumber = number;
    file.music->time = file.music->stoptime = stoptime;
    return file;
}

// One answer of the server, split.
struct Answer {
    std::string raw;
    std::string statusLine;
    std::string head;  // the header lines, each ending in CRLF
    std::string body;
};

inline Answer SplitAnswer(const std::string& raw) {
    Answer answer;
    answer.raw = raw;
    const size_t end = raw.find("\r\n\r\n");
    const size_t lineEnd = raw.find("\r\n");
    answer.statusLine = raw.substr(0, lineEnd);
    if (end != std::string::npos) {
        answer.head = raw.substr(lineEnd + 2, end + 2 - (lineEnd + 2));
        answer.body = raw.substr(end + 4);
    }
    return answer;
}

inline std::string SourceFile(const std::string& relative) {
    const char* root = std::getenv("HALVANE_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

inline std::string StyleSheet(const std::string& name) { return SourceFile("desktop/resources/Styles/" + name); }

class AppServerTest : public ClientCacheTest {
protected:
    static constexpr int32_t kSignature = 77;

    void SetUp() override { Start(); }

    // The configuration with these elements of its client section, the
    // friends, and the server.
    void Start(const std::string& client = "") {
        StartConfig(client);
        Open();
        PeerWithState advertising = Listed("erin", "Attic", 1);
        advertising.peerState.musicFiles = 400;
        Merge({Listed("bob", "Den", 1), Listed("carol", "Loft", 1), Listed("dave", "Barn", 1), advertising});

        DeltaParts bobParts = Adding({Track(1, "So What", "Miles", "Kind", "Jazz", 1, 149999),
                                      Track(2, "Freddie", "Miles", "Kind", "Jazz", 2),
                                      Track(3, "Rock & Roll", "Zeppelin", "IV", "Rock", 4),
                                      Track(4, "Caf\xC3\xA9 <Noir>", "Zeppelin", "IV", "Rock", 2)});
        bobParts.lists = {List(1, "Chill"), List(2, "Jazz"), List(3, "Rock")};
        bobParts.items = {Item(11, 1, 1), Item(21, 2, 1), Item(22, 2, 2), Item(31, 3, 3), Item(32, 3, 4)};
        Send(MakeDelta(bob, kSignature, 0, 5, bobParts));

        DeltaParts carolParts = Adding({Track(10, "Track 10", "Band", "Road", "Pop", 1),
                                        Track(11, "Track 11", "Band", "Road", "Pop", 2),
                                        Track(12, "Track 12", "Band", "Road", "Pop", 3),
                                        Track(13, "Track 13", "Band", "Road", "Pop", 4)});
        carolParts.lists = {List(1, "A Start"), List(2, "Party Mix"), List(3, "Road/Trip")};
        carolParts.items = {Item(11, 1, 10), Item(21, 2, 10), Item(22, 2, 11), Item(31, 3, 12), Item(32, 3, 13)};
        Send(MakeDelta(carol, kSignature, 0, 5, carolParts));

        Send(MakeDelta(dave, kSignature, 0, 5));

        std::vector<XFile> erinSongs;
        for (uint32_t i = 0; i < 100; ++i) {
            // Ids that do not follow the album and track order.
            const uint32_t id = 100 + (i * 37) % 100;
            erinSongs.push_back(Track(id, "Song " + std::to_string(id), "Erin", "Album " + std::to_string(i / 5 + 10),
                                      "Folk", static_cast<uint16_t>(i % 5 + 1)));
        }
        Send(MakeDelta(erin, kSignature, 0, 5, Adding(erinSongs)));

        _server = std::make_unique<HttpAppServer>(*_cache, Content(), 0, _controlToken.get());
        ASSERT_TRUE(_server->InitializeHttpServer());
    }
    void TearDown() override { _server.reset(); }

    void Send(std::unique_ptr<XFileSetDelta> delta) {
        const Peer server = delta->server;
        _cache->ReceiveXFileSetDelta(server, std::move(delta));
    }

    // GET of the target (already percent-coded) with these header lines,
    // waiting at most `timeoutMilliSeconds` for the whole answer. The usual
    // limit grows with a slow build: a photo converted by ImageMagick on a
    // loaded machine under ThreadSanitizer took longer than 20 s, and its
    // answer was cut short with the status line already read.
    Answer Fetch(const std::string& target, const std::string& headers = "Host: 127.0.0.1\r\n",
                 int timeoutMilliSeconds = static_cast<int>(TestPatience(std::chrono::milliseconds(20000)).count())) {
        return SplitAnswer(httptest::Exchange(
            _server->GetPort(), "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n",
            timeoutMilliSeconds));
    }
    // The target with the friend's id added to its query.
    static std::string With(const std::string& target, uint32_t peerId) {
        return target + (target.find('?') == std::string::npos ? "?" : "&") + "peerId=" + std::to_string(peerId);
    }

    const Peer bob{"bob", "Den"};
    const Peer carol{"carol", "Loft"};
    const Peer dave{"dave", "Barn"};
    const Peer erin{"erin", "Attic"};
    const uint32_t bobId = ClientCache::HashPeer(bob);
    const uint32_t carolId = ClientCache::HashPeer(carol);
    const uint32_t daveId = ClientCache::HashPeer(dave);
    const uint32_t erinId = ClientCache::HashPeer(erin);
    // The remote-control token the server checks, when a test makes one
    // before Start (in the session's runtime folder).
    std::unique_ptr<HttpControlToken> _controlToken;
    std::unique_ptr<HttpAppServer> _server;
};

// The texts of every element of that name, in document order.
inline std::vector<std::string> ElementTexts(const std::string& document, const std::string& name) {
    std::vector<std::string> texts;
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    for (size_t at = document.find(open); at != std::string::npos; at = document.find(open, at + 1)) {
        const size_t start = at + open.size();
        texts.push_back(document.substr(start, document.find(close, start) - start));
    }
    return texts;
}

// xmllint's verdict on the text ("" when it is well-formed).
inline std::string XmlLint(const std::string& document) {
    std::string output;
    const int status = RunProgram({"xmllint", "--noout", "-"}, document, &output);
    return status == 0 ? output : "xmllint " + std::to_string(status) + ": " + output;
}

}  // namespace appservertest
