#pragma once
// The built-in demo friend: a friend's computer at the location
// "Halvane Demo" for the user's own screen name, with a fixed catalogue of
// twelve music tracks of one album, so that a new user can try the friends'
// library without any real friend. Its source (DemoFriendSource), made by
// the friends' catalogue cache when it is initialised, owns the one instance,
// TheTestBuddy; the content cache's requests for its tracks download them
// over HTTP from the demo content host (the configuration's
// DemoContentBaseUrl, none by default).

#include "Peer.h"
#include "XFile.h"
#include "XFileSetDelta.h"
#include "XRequests.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CacheOutputStream;

class TestBuddy : public PeerWithState {
public:
    static constexpr const char* kLocation = "Halvane Demo";
    static constexpr int32_t kDatabaseSignature = 1234567890;
    static constexpr uint32_t kDatabaseRevision = 2;
    static constexpr uint32_t kTrackBitRate = 128;
    // The demo downloads' time-outs.
    static constexpr int kConnectTimeoutMilliSeconds = 30000;
    static constexpr int kIoTimeoutMilliSeconds = 30000;

    // The content host is the configuration's (when there is one).
    TestBuddy(const char* screenName, const char* location);

    // The friend id, as the catalogue cache gives any friend.
    uint32_t GetPeerId() const { return _peerId; }

    // "http://host[:port]/folder/": the track files' names follow it. An
    // empty text leaves the demo without a content host.
    void SetContentBaseUrl(const std::string& url);
    std::string GetContentBaseUrl() const;

    // The demo catalogue, made on the first call and kept by this object:
    // every track at 128 kbit/s and never converted, the server this demo
    // friend, its signature the demo friend's. Null when the built-in
    // document cannot be read or lists no file.
    const XFileSetDelta* GetXFileSetDelta();
    // The catalogue's file of that id; null when there is none or the
    // catalogue was not made yet.
    const XFile* GetXFile(uint32_t fileId);
    // Downloads the track variant of `requestType` from `offset` (a position
    // in the 128 kbit/s file) to its end into `stream`, blocking until done;
    // what the host sends before that offset (it may ignore the range) is
    // skipped. True when the whole answer body was copied. False for an
    // unknown file or request type (nothing written), and when no content
    // host is set, the request cannot be sent, the host answers neither 200
    // nor 206 or its 206 begins after the offset: then nothing is written
    // and the stream is told of the read error. The stream is left open.
    bool StreamFile(uint32_t fileId, uint64_t offset, XRequestType requestType, CacheOutputStream& stream);

private:
    uint32_t _peerId;
    mutable std::mutex _mutex;  // the next two members
    std::string _contentBaseUrl;
    std::unique_ptr<XFileSetDelta> _catalogue;
};

// The process-wide demo friend; null until the catalogue cache is initialised.
extern TestBuddy* TheTestBuddy;

// The built-in catalogue document (an XFileSetDelta).
extern const char* const kTestBuddyCatalogueDocument;
