// Player profiles: the profile of a local player from its User-Agent, and
// whether a friend's music file is sent as stored or transcoded for it.

#include "PlayerProfiles.h"

#include "ConfigManager.h"
#include "VekTrace.h"

#include <algorithm>

// Both globals get their values when a PlayerProfiles is constructed; the getters then hand out
// references to them.
XMusicProfile g_DefaultMusicProfile;
XPhotoProfile g_DefaultPhotoProfile[XPHOTO_MAX_IMAGE_SIZE];

PlayerProfiles::PlayerProfiles(FriendList& friends, bool dlnaTesting)
    : _friends(friends), _localPeer(friends.LocalPeer()) {
    if (TheConfig) {
        TheConfig->GetMusicClients(_musicClients);
        TheConfig->GetPhotoClients(_photoClients);
    }
    g_DefaultMusicProfile.isDefault = true;
    g_DefaultMusicProfile.profileName = "Default";
    g_DefaultMusicProfile.playerName = dlnaTesting ? "DLNA Tester" : "Default";
    // The first format is the one Transcode converts to, so MP3 must stay ahead of WMA: the
    // tester's profile accepts both as stored but gets its conversions as MP3.
    g_DefaultMusicProfile.fileFormatsSupported = {FILETYPE_MP3};
    if (dlnaTesting)
        g_DefaultMusicProfile.fileFormatsSupported.push_back(FILETYPE_WMA);
    g_DefaultMusicProfile.bitRateThreshold = dlnaTesting ? 880 : 160;
    // The highest bit rate at which a playable song from another user's computer still goes out as
    // stored.
    g_DefaultMusicProfile.requestedBitRate = dlnaTesting ? 880 : 160;
    g_DefaultMusicProfile.vbrSupported = false;
    g_DefaultMusicProfile.twoByteHack = false;
    g_DefaultMusicProfile.maxAlbumArtSize = 0;
    g_DefaultMusicProfile.transcodeFudgeFactor = 0;
    // One side per image size, in the order of the XPhotoImageSize values, since the loop index
    // serves as both array place and imageSize. A size added to the enum without a side here would
    // get 0.
    static const uint32_t kPhotoSides[XPHOTO_MAX_IMAGE_SIZE] = {120, 600, 1024};
    for (int size = 0; size < XPHOTO_MAX_IMAGE_SIZE; ++size) {
        XPhotoProfile& profile = g_DefaultPhotoProfile[size];
        profile.isDefault = true;
        profile.profileName = "Default";
        profile.playerName = "Default";
        profile.fileFormatsSupported = {FILETYPE_PNG, FILETYPE_JPEG};
        profile.imageSize = static_cast<XPhotoImageSize>(size);
        profile.maxWidth = kPhotoSides[size];
        profile.maxHeight = kPhotoSides[size];
        profile.chunkingSupported = false;
    }
}

// A client that is null or matches no configured player gets the built-in profile, so callers have
// no missing profile to handle.
const XMusicProfile& PlayerProfiles::GetXMusicProfile(const char* client) const {
    if (!client)
        return g_DefaultMusicProfile;
    const XMusicProfile* profile = _musicClients.Find(client);
    return profile ? *profile : g_DefaultMusicProfile;
}

const XPhotoProfile& PlayerProfiles::GetXPhotoProfile(const char* client, const char* sizeWord) const {
    VEK_DEBUG("%s: client=%s ", "ClientCache::GetXPhotoProfile()", client ? client : "");
    // The size is settled first because it is needed either way: to find the client's profile and,
    // failing that, to index the built-in ones.
    const XPhotoImageSize size = XPhotoImageSizeFromWord(sizeWord);
    const XPhotoProfile* profile = client ? _photoClients.Find(client, size) : nullptr;
    return profile ? *profile : g_DefaultPhotoProfile[size];
}

PlayerProfiles::FriendConversion PlayerProfiles::ConversionFor(uint32_t peerId) {
    FriendConversion conversion;
    Peer peer;
    conversion.known = _friends.GetPeerServerNameById(peerId, peer);
    // Any computer of the user's own account counts, not only this one; an
    // unknown friend never does, also when the local peer has no name.
    conversion.ownComputer =
        conversion.known && !_localPeer.screenName.empty() && peer.screenName == _localPeer.screenName;
    return conversion;
}

// Decides for a single song: fetches what must be known of the friend and hands over to the
// overload below. That one repeats the checks made here because a listing calls it directly.
XFileType PlayerProfiles::Transcode(const XFile& file, uint32_t peerId, const XMusicProfile& profile, bool& transcode,
                                 bool& ownComputer) {
    transcode = false;
    const XMusic* music = file.GetMediaType() == XMEDIA_TYPE_MUSIC ? file.Music() : nullptr;
    VEK_ASSERT(music);
    // A song sent as stored needs no look-up of its friend.
    if (!music || music->transcodingtype == XFILE_RAW_FORMAT_ONLY)
        return file.fileType;
    return Transcode(file, ConversionFor(peerId), profile, transcode, ownComputer);
}

XFileType PlayerProfiles::Transcode(const XFile& file, const FriendConversion& peer, const XMusicProfile& profile,
                                 bool& transcode, bool& ownComputer) const {
    transcode = false;
    const XMusic* music = file.GetMediaType() == XMEDIA_TYPE_MUSIC ? file.Music() : nullptr;
    VEK_ASSERT(music);
    if (!music || music->transcodingtype == XFILE_RAW_FORMAT_ONLY)
        return file.fileType;

    VEK_ASSERT(peer.known);
    // For an unknown friend ConversionFor leaves this false, so the bit rate limit applies to its
    // songs.
    ownComputer = peer.ownComputer;

    const std::vector<XFileType>& formats = profile.fileFormatsSupported;
    // A profile that names no format has nothing to convert to.
    if (formats.empty())
        return file.fileType;
    const bool playable = std::find(formats.begin(), formats.end(), file.fileType) != formats.end();
    // With the default profile (MP3, 160), an MP3 of 128 goes as stored, and one of 320 is
    // transcoded unless it comes from the user's own computer. A WMA file is transcoded at any bit
    // rate and from any computer, since the player cannot take it.
    if (playable && (music->bitrate <= profile.requestedBitRate || ownComputer))
        return file.fileType;
    transcode = true;
    // The target can equal the file's own type, as for an MP3 above the bit rate, so callers must
    // go by `transcode` and not compare types.
    return formats.front();
}
