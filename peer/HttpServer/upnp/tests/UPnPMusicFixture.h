/*
 * Sets up one online friend with a known music catalogue and lets a test put browse and search
 * actions straight to that friend's device. SetUp works in a fixed order: user and cache, the
 * friend's listing, the catalogue delta, then the device over that cache. Children, Metadata and
 * Search each fill an Action, run the device's handler on it and have answerOf gather the outcome
 * into an Answer.
 */
#pragma once
// A friend whose catalogue has songs of several artists, albums, genres and
// composers and three playlists (one with "/" in its name), and the
// ContentDirectory actions the tests send its device.

#include "ExpectAssertion.h"
#include "UPnPActionSupport.h"
#include "UPnPServerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace upnpservertest {

// SetUp lists the friend by the same two strings as literals, and they must agree, since the cache
// is asked by the hash of this value.
const Peer kMusicFriend("nightowl", "Den");

inline XFile Tune(uint32_t id, const char* name, const char* artist, const char* album, const char* genre,
                  const char* composer) {
    XFile file = clientcachetest::Song(id);
    file.music->name = name;
    file.music->artist = artist;
    file.music->album = album;
    file.music->genre = genre;
    file.music->composer = composer;
    return file;
}

// What one action answered.
struct Answer {
    int rc = 0;
    int error = 0;
    std::string numberReturned, totalMatches, result;
    std::vector<DidlObject> objects;
    std::vector<std::string> Ids() const {
        std::vector<std::string> ids;
        for (const DidlObject& object : objects)
            ids.push_back(object.id);
        return ids;
    }
};

class UPnPMusicTest : public UPnPServerTest {
protected:
    static constexpr uint32_t kRevision = 5;

    void SetUp() override {
        StartUser();
        SetNow(_seconds += 3600);
        Merge({Listed("nightowl", "Den", 3, kSignature, kRevision)});
        // The delta has to start at the revision the cache reports after the merge, so that is
        // read here and not assumed to be 0.
        const int32_t now = _cache->GetRevisionByPeerId(ClientCache::HashPeer(kMusicFriend));
        clientcachetest::DeltaParts parts = Catalogue();
        _cache->ReceiveXFileSetDelta(kMusicFriend, MakeDelta(kMusicFriend, kSignature, static_cast<uint32_t>(now),
                                                             kRevision, parts));
        _device = NewDevice(kMusicFriend, false, true);
    }
    // The device was built on a reference to the cache, so it is stopped and destroyed while the
    // fixture still holds that cache.
    void TearDown() override { _device.reset(); }

    // SetUp calls this virtual, so a derived fixture can supply other songs and playlists before
    // the device exists. The number 12 belongs to both a song and a playlist, so a bare number
    // does not identify an object here. Playlist 10 names song 3 before song 1, out of id order.
    virtual clientcachetest::DeltaParts Catalogue() {
        clientcachetest::DeltaParts parts;
        parts.files = {
            Tune(1, "Blue", "Nocturne", "Night", "Jazz", "Bach"),
            Tune(2, "Green", "Nocturne", "Night", "Jazz", ""),
            Tune(3, "Red", "Aurora", "Dawn", "Rock", "Bach"),
            Tune(4, "Amber", "Aurora", "Dawn", "Rock", "Haydn"),
            Tune(5, "Grey", "Zenith", "Peak", "Pop", ""),
            Tune(12, "Twelve", "Nocturne", "Midnight", "Blues", ""),
        };
        parts.lists = {clientcachetest::List(10, "Drive"), clientcachetest::List(11, "Evening"),
                       clientcachetest::List(12, "Rock/Pop")};
        parts.items = {clientcachetest::Item(100, 10, 3), clientcachetest::Item(101, 10, 1),
                       clientcachetest::Item(102, 11, 12), clientcachetest::Item(103, 12, 4),
                       clientcachetest::Item(104, 12, 5)};
        return parts;
    }

    Answer Children(const std::string& id, const std::string& start = "0", const std::string& count = "0",
                    const std::string& sort = "") {
        Action action("Browse");
        action.In("ObjectID", id).In("BrowseFlag", "BrowseDirectChildren").Window(start, count, "*", sort);
        // The handler has finished before the body of answerOf starts, and answerOf holds the
        // action by reference, so it sees the outputs written by the handler.
        return answerOf(action, _device->OnBrowseDirectChildren(*action));
    }
    Answer Metadata(const std::string& id) {
        Action action("Browse");
        action.In("ObjectID", id).In("BrowseFlag", "BrowseMetadata").Window("0", "0");
        return answerOf(action, _device->OnBrowseMetadata(*action));
    }
    Answer Search(const std::string& container, const std::string& criteria, const std::string& start = "0",
                  const std::string& count = "0") {
        Action action("Search");
        action.In("ContainerID", container).In("SearchCriteria", criteria).Window(start, count);
        return answerOf(action, _device->OnSearch(*action));
    }
    // What one container of the table (counted from 1) answers itself.
    HttpUPnPExtension& Place(size_t place) { return *_device->Containers().at(place - 1); }

    std::unique_ptr<RecordingDevice> _device;

private:
    static Answer answerOf(const Action& action, int rc) {
        Answer answer;
        answer.rc = rc;
        answer.error = (*action).ErrorCode();
        answer.numberReturned = action.Out("NumberReturned");
        answer.totalMatches = action.Out("TotalMatches");
        answer.result = action.Out("Result");
        // An empty Result gives an empty list, so objects alone cannot tell a failed action from
        // an empty container; rc and error are kept for that.
        answer.objects = ReadDidl(answer.result);
        return answer;
    }
};

}  // namespace upnpservertest
