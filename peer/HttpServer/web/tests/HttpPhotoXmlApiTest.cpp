// The photo viewer's XML API over the photo friend: the long poll on a
// stepped clock (and a hundred of them at once), folder trees, listings and
// deltas, the photo content scaled by the friend, and the refusals.

#include "PhotoApiTestSupport.h"
#include "HttpXmlRequestHandlers.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace appservertest;

// Drives the photo XML API in two ways: Peers hands a request straight to the get-peers handler,
// while Fetch and the raw sockets go through the running server. The long poll is tested without
// real waiting: a hook replaces its sleep, and StepClock's version of it notes each step's length
// and moves a frozen clock on by as much. Both the hook and the clock are global to the process,
// so TearDown has to undo them before the next test. The library starts at revision 7, and tests
// that need a change send a delta from 7 to 8.
class PhotoXmlTest : public PhotoApiTest {
protected:
    // Clears the hook first, since it may hold a pointer to this fixture or to a test's locals,
    // and lets the clock run again before the base class takes down the rest.
    void TearDown() override {
        HttpXmlGetPeersRequestHandler::SetWaitForTest(nullptr);
        TheTestClock().ReleaseSteady();
        PhotoApiTest::TearDown();
    }

    // Every wait step is recorded and moves the frozen clock on by its
    // length; `onStep` runs at each step (its number from 1).
    void StepClock(std::function<void(int)> onStep = nullptr) {
        TheTestClock().FreezeSteadyAt(_clock);
        HttpXmlGetPeersRequestHandler::SetWaitForTest([this, onStep](ClientCache&, long seconds) {
            _steps.push_back(seconds);
            // The hook gets seconds and the clock counts milliseconds, so a step of 5 moves it by
            // 5000. This happens before onStep runs, so a change made there falls at the end of
            // the step.
            _clock += static_cast<uint32_t>(seconds) * 1000;
            TheTestClock().FreezeSteadyAt(_clock);
            if (onStep)
                onStep(static_cast<int>(_steps.size()));
        });
    }

    // Runs the handler directly, without a connection.
    std::string Peers(const std::string& query) {
        HttpXmlGetPeersRequestHandler handler(*_server);
        return Call(handler, "/xml/getpeers?" + query);
    }
    // Worked out from the cache at the moment of the call, so it has to be taken again after a
    // delta to see the new value.
    std::string Signature() { return HttpXmlGetPeersRequestHandler::Signature(*_cache); }

    uint32_t _clock = 1000000;
    std::vector<long> _steps;
};

TEST_F(PhotoXmlTest, LongPollWaitIsBoundedAndSteppedByFiveSeconds) {
    // Answered at the first step past the wait, in whole seconds.
    const struct {
        // With "12" the clock stands at 5, 10 and 15 seconds after the steps, and 15 is the first
        // past the wait. Two steps for "0" mean that the wait is raised to at least 5 seconds; 25
        // steps, or 125 seconds, for "1000" mean that it is cut to 120 or slightly more.
        const char* changeWait;
        size_t steps;
    } kCases[] = {{"0", 2}, {"1000", 25}, {"12", 3}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.changeWait);
        // Only the steps start afresh for each case. The clock keeps rising, which does no harm
        // because the wait is measured from its value at the start.
        _steps.clear();
        StepClock();
        const std::string signature = Signature();
        const std::string document = Peers("peerArraySignature=" + signature + "&changeWait=" + c.changeWait);
        EXPECT_EQ(c.steps, _steps.size());
        for (long step : _steps)
            EXPECT_EQ(5, step);
        // When the wait runs out with nothing changed, the answer is an empty Peers element that
        // repeats the signature asked with.
        EXPECT_NE(std::string::npos, document.find("<Peers PeerArraySignature=\"" + signature + "\"/>")) << document;
    }
}

TEST_F(PhotoXmlTest, RevisionChangeIsAnsweredWithinOneStep) {
    const std::string before = Signature();
    // The delta arrives during the second step, so the look that follows it finds a new signature.
    // Waiting out the full 120 seconds would take more than 20 steps.
    StepClock([this](int step) {
        if (step == 2)
            Send(MakeDelta(bob, kSignature, 7, 8, Adding({Picture(16, {"2011"}, 1300000000)})));
    });
    const std::string document = Peers("peerArraySignature=" + before + "&changeWait=120");
    EXPECT_EQ(2u, _steps.size());
    const std::string after = Signature();
    EXPECT_NE(before, after);
    EXPECT_EQ(std::vector<std::string>{after}, AttributeValues(document, "PeerArraySignature"));
    // A single value means that one peer is listed, at the revision the delta brought.
    EXPECT_EQ(std::vector<std::string>{"8"}, AttributeValues(document, "Revision"));
}

TEST_F(PhotoXmlTest, HundredLongPollsHoldOneThreadEachAsleepInTheWait) {
    constexpr size_t kPolls = 100;
    // This hook does not move the clock, so no poll can run out of time while the others are still
    // arriving.
    TheTestClock().FreezeSteadyAt(_clock);
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::thread::id, int> waits;
    std::vector<long> lengths;
    bool release = false;
    // Holds each poll in its wait until the test lets go. The condition variable gives up the
    // mutex while it sleeps, so all hundred can be inside at once; the notification tells the test
    // that one more has arrived.
    HttpXmlGetPeersRequestHandler::SetWaitForTest([&](ClientCache&, long seconds) {
        std::unique_lock<std::mutex> lock(mutex);
        lengths.push_back(seconds);
        ++waits[std::this_thread::get_id()];
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    // Taken before the first connection, so the threads that the server keeps anyway are part of
    // the baseline and only those added by the polls show up later.
    const long before = ProcessThreadCount();
    const std::string signature = Signature();
    // Connection: close makes the server end the connection after its answer, which
    // ReadUntilClosed relies on below.
    const std::string request = "GET /xml/getpeers?peerArraySignature=" + signature +
                                "&changeWait=120 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::vector<int> sockets;
    for (size_t i = 0; i < kPolls; ++i) {
        const int fd = ConnectLoopback(_server->GetPort());
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
        ASSERT_TRUE(SendAllBytes(fd, request));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // A bound for a broken server only: the polls arrive in any order.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return waits.size() == kPolls; }))
            << waits.size();
        EXPECT_EQ(kPolls, _server->ConnectionCount());
        // Exactly one more thread for each open poll: no helper thread or timer is added for the
        // wait.
        EXPECT_EQ(before + static_cast<long>(kPolls), ProcessThreadCount());
        // One entry of 5 for each poll shows that all are in their first step. The lengths are
        // read under the mutex because the hook writes them from the server's threads.
        EXPECT_EQ(std::vector<long>(kPolls, 5), lengths);
    }
    // A friend's revision changes while they sleep: each answers at its next look.
    Send(MakeDelta(bob, kSignature, 7, 8, Adding({Picture(16, {"2011"}, 1300000000)})));
    // Taken after the delta and before the polls are let go, so it is the signature they must all
    // answer with.
    const std::string after = Signature();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so a poll cannot check the flag, find it false and then miss the
        // notification.
        release = true;
        changed.notify_all();
    }
    for (int fd : sockets) {
        const Answer answer = SplitAnswer(ReadUntilClosed(fd, 60000));
        close(fd);
        EXPECT_EQ("HTTP/1.1 200 OK", answer.statusLine);
        EXPECT_EQ(std::vector<std::string>{after}, AttributeValues(answer.body, "PeerArraySignature")) << answer.body;
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(kPolls, waits.size());
    // One wait for each thread: after waking, each poll saw the new revision and answered without
    // going back to sleep.
    for (const auto& entry : waits)
        EXPECT_EQ(1, entry.second);
}

TEST_F(PhotoXmlTest, ContentIsAJpegWithinTheSizeAsked) {
    ServePhotos();
    const struct {
        const char* query;
        uint32_t id;
        uint32_t width;  // 0: the viewer profile's for the size word
        uint32_t height;
    } kCases[] = {
        {"imageSize=smallImage", 10, 0, 0},
        {"imageSize=mediumImage", 10, 0, 0},
        {"imageSize=largeImage", 10, 0, 0},
        {"imageSize=customImage&width=320&height=240", 10, 320, 240},
        // The viewer's profile lists no GIF: converted all the same.
        {"imageSize=mediumImage", 14, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.query) + " of " + std::to_string(c.id));
        uint32_t width = c.width, height = c.height;
        if (width == 0) {
            // Cuts the parameter name off, so "imageSize=smallImage" leaves "smallImage", the word
            // under which the profile is looked up.
            const std::string word = std::string(c.query).substr(std::string("imageSize=").size());
            const XPhotoProfile& profile = _cache->GetXPhotoProfile(HttpXmlRequestHandler::kViewerProfile, word.c_str());
            width = profile.maxWidth;
            height = profile.maxHeight;
        }
        const Answer answer = Fetch(With("/xml/getcontent?" + std::string(c.query) + "&id=" + std::to_string(c.id), bobId));
        ASSERT_EQ("HTTP/1.1 200 OK", answer.statusLine);
        const servingfriend::Image image = servingfriend::Identify(answer.body);
        EXPECT_EQ("JPEG", image.format);
        // The limits come from the viewer's profile or from the case itself. For the custom size a
        // picture may be at most 320 wide and 240 high.
        EXPECT_LE(static_cast<uint32_t>(image.width), width);
        EXPECT_LE(static_cast<uint32_t>(image.height), height);
        // Scaled to that size, not to some other: one side fills it.
        EXPECT_TRUE(static_cast<uint32_t>(image.width) == width || static_cast<uint32_t>(image.height) == height)
            << image.width << "x" << image.height;
    }
}

TEST_F(PhotoXmlTest, SignatureRunsIdsAndRevisionsTogether) {
    // The expected text is built in the order in which the cache returns the ids, because the
    // signature depends on that order too.
    std::vector<uint32_t> ids;
    _cache->GetOnlinePeerServerIds(ids, true);
    std::string expected;
    // No separator stands between the numbers: an id of 12 at revision 7 adds "127". The result is
    // meant for comparing, not for taking apart again.
    for (uint32_t id : ids)
        expected += std::to_string(id) + std::to_string(_cache->GetRevisionByPeerId(id));
    EXPECT_EQ(expected, Signature());
    EXPECT_NE(std::string::npos, expected.find(std::to_string(bobId) + "7"));
}

TEST_F(PhotoXmlTest, WithoutSignatureOnlyFriendsWithPhotosAreListedAtOnce) {
    StepClock();
    // The one photo with both coordinates is gone at revision 7.
    const std::string document = Peers("");
    // Without a signature there is nothing to compare with, so the handler answers without
    // entering the wait at all.
    EXPECT_TRUE(_steps.empty());
    EXPECT_EQ(std::vector<std::string>{std::to_string(bobId)}, AttributeValues(document, "PeerId")) << document;
    // Compared as one piece of text, so the order of the attributes is fixed as well. The five
    // photos are the same number that the all-photos page lists.
    const std::string peer = "<Peer PeerId=\"" + std::to_string(bobId) + "\" Revision=\"7\" DatabaseSignature=\"77\" MediaTypes=\"3\" PhotoFiles=\"5\"";
    EXPECT_NE(std::string::npos, document.find(peer)) << document;
    EXPECT_NE(std::string::npos, document.find("HasGeoLocatedPhoto=\"0\" VideoFiles=\"0\" VideoCollectionFiles=\"0\">"))
        << document;
    EXPECT_EQ(std::vector<std::string>{"bob"}, ElementTexts(document, "ScreenName"));
    EXPECT_EQ(std::vector<std::string>{"Den"}, ElementTexts(document, "Location"));
    EXPECT_EQ("", XmlLint(document));
}

TEST_F(PhotoXmlTest, FoldersGiveTheTreeListsAndMonths) {
    const Answer answer = Fetch(With("/xml/getfolders?mediaType=PHOTO", bobId));
    ASSERT_EQ("HTTP/1.1 200 OK", answer.statusLine);
    const std::string& document = answer.body;
    // A FromRevision of -1 marks a full listing instead of a change since some revision.
    EXPECT_NE(std::string::npos, document.find("<Folders PeerId=\"" + std::to_string(bobId) +
                                               "\" FromRevision=\"-1\" Revision=\"7\" MediaType=\"PHOTO\">"))
        << document;
    // Folders, albums and months all use a Name attribute, so the text is cut before the first
    // month. What is left is the tree, each folder followed by its subfolders, and the album at
    // the end.
    EXPECT_EQ((std::vector<std::string>{"2009", "Summer Trip", "Winter", "2010", "Holidays"}),
              AttributeValues(document.substr(0, document.find("<YearMonth")), "Name"))
        << document;
    EXPECT_NE(std::string::npos, document.find("<Album Name=\"Holidays\" Id=\"" + AlbumId() + "\"/>")) << document;
    // The months of the live photos, newest first.
    auto months = _cache->GetPhotoMonthlyTimeline(bobId, 7, _cache->GetXPhotoProfile("RavOdozed", nullptr));
    // Must hold before the pointer is followed in the next lines.
    ASSERT_TRUE(months);
    EXPECT_GE(months->size(), 3u);
    const size_t first = document.find("<YearMonth");
    ASSERT_NE(std::string::npos, first) << document;
    // The months are compared with the cache's own timeline for the same revision, order included,
    // so the test needs no fixed dates.
    EXPECT_EQ(*months, AttributeValues(document.substr(first), "Name"));
    EXPECT_EQ("", XmlLint(document));
}

TEST_F(PhotoXmlTest, FoldersOfASubPathHoldNoLists) {
    // Only the branch asked for is there: neither 2010 nor the album appears among the names.
    const std::string document = Fetch(With("/xml/getfolders/2009?mediaType=PHOTO", bobId)).body;
    // The tree starts at the top, as the viewer merges it into its own.
    EXPECT_EQ((std::vector<std::string>{"2009", "Summer Trip", "Winter"}), AttributeValues(document, "Name"))
        << document;
    EXPECT_EQ(std::string::npos, document.find("<YearMonth"));
}

TEST_F(PhotoXmlTest, CurrentRevisionGivesTheRootAlone) {
    // The caller already has revision 7, so the root element is closed at once. FromRevision is
    // still -1 here and does not repeat the revision asked with.
    const std::string folders = Fetch(With("/xml/getfolders?mediaType=PHOTO&revision=7", bobId)).body;
    EXPECT_NE(std::string::npos,
              folders.find("<Folders PeerId=\"" + std::to_string(bobId) +
                           "\" FromRevision=\"-1\" Revision=\"7\" MediaType=\"PHOTO\"/>"))
        << folders;
    const std::string photos = Fetch(With("/xml/getphotos?revision=7", bobId)).body;
    EXPECT_EQ(std::string::npos, photos.find("<Photo "));
    // The prototype ends in an empty id parameter, ready for a photo's id to be appended. It is
    // given even when no photo is listed.
    EXPECT_NE(std::string::npos, photos.find("CustomPhotoUrlPrototype=\"http://127.0.0.1/xml/getcontent?imageSize=customImage&amp;peerId=" + std::to_string(bobId) +
                                             "&amp;id=\"/>"))
        << photos;
}

TEST_F(PhotoXmlTest, OlderRevisionGivesTheDelta) {
    const std::string document = Fetch(With("/xml/getphotos?revision=6", bobId)).body;
    EXPECT_NE(std::string::npos, document.find("FromRevision=\"6\" Revision=\"7\"")) << document;
    // Added photos and deleted ids both carry an Id attribute, so one list holds the two: 15 came
    // with revision 7, and 13, which follows it, went.
    EXPECT_EQ((std::vector<std::string>{"15", "13"}), AttributeValues(document, "Id")) << document;
    EXPECT_NE(std::string::npos, document.find("<DeletedId Id=\"13\"/>"));
}

TEST_F(PhotoXmlTest, ListingsByQuery) {
    const struct {
        const char* query;
        std::vector<std::string> ids;
    } kCases[] = {
        // The viewer's profile lists no GIF photo.
        {"", {"10", "11", "12", "15"}},
        {"album", {"10", "11"}},
        {"/2009", {"10"}},
        {"/2009/Summer%20Trip", {"11"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        // The word "album" is a marker in the table, replaced here by a query with the album's id.
        const std::string query = std::string(c.query) == "album" ? "listId=" + AlbumId() : c.query;
        // Builds three shapes: an empty query becomes "/xml/getphotos?x=1", "/2009" becomes
        // "/xml/getphotos/2009?x=1", and the album goes behind the question mark. The x=1 is a
        // filler.
        const std::string target = query.empty() || query[0] == '/' ? "/xml/getphotos" + query + "?x=1" : "/xml/getphotos?" + query;
        const Answer answer = Fetch(With(target, bobId));
        ASSERT_EQ("HTTP/1.1 200 OK", answer.statusLine);
        std::vector<std::string> ids = AttributeValues(answer.body, "Id");
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(c.ids, ids) << answer.body;
    }
}

TEST_F(PhotoXmlTest, PositionChildrenWhenEitherCoordinateIsSet) {
    const std::string document = Fetch(With("/xml/getphotos/2009/Winter", bobId)).body;
    // One known coordinate is enough for both elements to be written; the other appears as -1.
    // Such a photo does not count for HasGeoLocatedPhoto, which is 0 for the same library.
    EXPECT_NE(std::string::npos, document.find("<Latitude>-1</Latitude>\n    <Longitude>5</Longitude>")) << document;
    const std::string plain = Fetch(With("/xml/getphotos/2009/Summer%20Trip", bobId)).body;
    EXPECT_EQ(std::string::npos, plain.find("<Latitude>")) << plain;
}

TEST_F(PhotoXmlTest, GeoFilterListsInFullWithItsClusters) {
    // The picture is made by a lambda called on the spot, as its coordinates can be set only after
    // Picture has returned it.
    Send(MakeDelta(bob, kSignature, 7, 8, Adding({[] {
                       XFile file = Picture(17, {"2011"}, 1300000000);
                       file.photo->latitude = 48000000;
                       file.photo->longitude = 2000000;
                       return file;
                   }()})));
    // The photo at 48000000, 2000000 lies inside the box of 40000000 to 50000000 and 0 to
    // 10000000. Revision 8 is the current one, which without the filter would give the root alone.
    const std::string document = Fetch(With("/xml/getphotos?revision=8&geoFilter=1&south=40000000&west=0&north=50000000&east=10000000", bobId)).body;
    // With the filter the revision asked with is set aside: FromRevision is -1 and the listing is
    // complete.
    EXPECT_NE(std::string::npos, document.find("FromRevision=\"-1\" Revision=\"8\"")) << document;
    EXPECT_NE(std::string::npos, document.find("GeoFilter=\"1\" South=\"40000000\" West=\"0\" North=\"50000000\" East=\"10000000\" MinDistance=\"0\""));
    EXPECT_NE(std::string::npos, document.find("<GeoCluster Latitude=")) << document;
    EXPECT_NE(std::string::npos, document.find("<Photo Id=\"17\">")) << document;
}

TEST_F(PhotoXmlTest, Refusals) {
    Merge({Listed("bob", "Den", 1), Listed("carol", "Loft", 1), Listed("erin", "Attic", 1)});
    // dave is also missing from the list merged above, so neither source reports him online.
    _cache->UpdateXmppPresence(dave, false);
    const struct {
        const char* name;
        std::string target;
    } kCases[] = {
        {"two queries", With("/xml/getphotos?listId=" + AlbumId() + "&yearMonth=2009-01", bobId)},
        {"no friend", "/xml/getfolders?mediaType=PHOTO"},
        {"a friend not online", With("/xml/getfolders?mediaType=PHOTO", daveId)},
        {"another media type", With("/xml/getfolders?mediaType=MUSIC", bobId)},
        {"a song's id", With("/xml/getcontent?id=1", bobId)},
        {"an unknown id", With("/xml/getcontent?id=999", bobId)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Answer answer = Fetch(c.target);
        EXPECT_EQ("HTTP/1.1 404 File Not Found", answer.statusLine);
        // The body is the common not-found text in every case, so a caller cannot tell from it
        // which of the reasons applied.
        EXPECT_EQ(HttpOutcomeOf(HttpOutcome::kNotFound).body, answer.body);
    }
}

TEST_F(PhotoXmlTest, ShutdownIsMarkedAndStopsContent) {
    _cache->Shutdown();
    const std::string document = Fetch(With("/xml/getfolders?mediaType=PHOTO", bobId)).body;
    // The folder request still succeeds after the shutdown, but with an empty root whose
    // MustShutdown attribute tells the viewer to stop.
    EXPECT_NE(std::string::npos, document.find("MediaType=\"PHOTO\" MustShutdown=\"1\"/>")) << document;
    // Photo 10 is one that the cache knows, so the refusal comes from the shutdown and not from
    // the id.
    EXPECT_EQ("HTTP/1.1 404 File Not Found", Fetch(With("/xml/getcontent?id=10", bobId)).statusLine);
}

}  // namespace
