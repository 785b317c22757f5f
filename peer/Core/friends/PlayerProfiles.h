#pragma once
// Player profiles of the catalogue cache: the profile of a local player from
// its User-Agent (the configured clients, else the built-in ones), and
// whether a friend's music file is sent to it as stored or transcoded.
//
// Thread contract: the profile lists are filled by the constructor and read
// without a lock from any thread; the transcoding decision looks the friend
// up through the friend list (which takes the cache's mutex).

#include "FriendList.h"
#include "XFile.h"
#include "XProfile.h"
#include "XProfileClients.h"

#include <cstdint>

// The built-in player profiles, given their values by the profiles'
// constructor: the music profile, and the photo profiles by image size.
extern XMusicProfile g_DefaultMusicProfile;
extern XPhotoProfile g_DefaultPhotoProfile[XPHOTO_MAX_IMAGE_SIZE];

class PlayerProfiles {
public:
    // Reads the configured players; `dlnaTesting` gives the built-in music
    // profile the DLNA tester's formats.
    PlayerProfiles(FriendList& friends, bool dlnaTesting);
    PlayerProfiles(const PlayerProfiles&) = delete;
    PlayerProfiles& operator=(const PlayerProfiles&) = delete;

    const XMusicProfile& GetXMusicProfile(const char* client) const;
    const XPhotoProfile& GetXPhotoProfile(const char* client, const char* sizeWord) const;
    // The type to send a friend's music file as.
    XFileType Transcode(const XFile& file, uint32_t peerId, const XMusicProfile& profile, bool& transcode,
                        bool& ownComputer);
    // What that decision needs to know of the friend, looked up once for a
    // listing of many songs (each lookup is a database query).
    struct FriendConversion {
        bool known = false;        // the friend is in the cache
        bool ownComputer = false;  // a computer of the user's own account
    };
    FriendConversion ConversionFor(uint32_t peerId);
    XFileType Transcode(const XFile& file, const FriendConversion& peer, const XMusicProfile& profile, bool& transcode,
                        bool& ownComputer) const;

private:
    FriendList& _friends;
    const Peer& _localPeer;  // the friend list's
    MusicClients _musicClients;
    PhotoClients _photoClients;
};
