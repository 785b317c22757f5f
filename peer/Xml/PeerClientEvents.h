#pragma once
// What a player on this computer does with a friend's library, as events the
// local servers raise: a song of the friend is being played, or a photo
// client was shown fewer of the friend's containers than there are. Signals
// deliver a copy of the event to each slot, so both are plain values.

#include <cstdint>
#include <memory>
#include <string>

#include "VekXmlBinding.h"
#include "XMediaParts.h"

class PeerClientMusicEvent : public VekXmlBound<PeerClientMusicEvent, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "PeerClientMusicEvent";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("peerName", &PeerClientMusicEvent::peerName);
        t.Member("music", &PeerClientMusicEvent::music);
    }

    PeerClientMusicEvent() : VekXmlBound("PeerClientMusicEvent") {}

    // The body of the chat message that tells the friend: the Base64 text
    // (one line) of the event's document, without the NUL of the text form.
    std::string ToChatBody() const;
    // The event in a received chat body: the Base64 is decoded and the
    // document read from its first "<?xml" up to the first zero byte or the
    // end of the decoded bytes. Null, after the error trace
    // "Received an invalid PeerClientMusicEvent", when it holds none.
    static std::unique_ptr<PeerClientMusicEvent> FromChatBody(const std::string& body);

    std::string peerName;  // the screen name of the friend whose song it is
    XMusic music;          // album-art data included, which is never written
};

class PeerClientDpapLimitEvent : public VekXmlBound<PeerClientDpapLimitEvent, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "PeerClientDpapLimitEvent";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("peerName", &PeerClientDpapLimitEvent::peerName);
        t.Member("numberOfAlbums", &PeerClientDpapLimitEvent::numberOfAlbums);
        t.Member("maxNumberOfAlbums", &PeerClientDpapLimitEvent::maxNumberOfAlbums);
    }

    PeerClientDpapLimitEvent() : VekXmlBound("PeerClientDpapLimitEvent") {}

    std::string peerName;
    // The containers the client would have been shown (albums, face groups
    // and events, plus one for the whole library), and the configured
    // maximum, which is how many it was shown.
    int32_t numberOfAlbums = 0;
    int32_t maxNumberOfAlbums = 0;
};
