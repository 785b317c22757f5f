#pragma once
// What a media player on this computer can take: formats, bit rates, album
// art and picture sizes. The friends' library cache picks a profile for each
// player from its User-Agent; the profile travels inside the file request to
// the friend, whose peer converts the file to fit it.
//
// Constructor values and reset values differ: a profile created while
// reading (a profile file's entry, a request's part) starts with every
// number 0, so a photo profile without "imageSize" is XPHOTO_SMALL_IMAGE and
// a video profile without "audioSampleRate" has 0.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VekXmlBinding.h"
#include "VekXmlEnumRows.h"
#include "XFileEnums.h"

class XRequestFileWithProfile;

// The profile kind. Never written to a document.
enum XProfileType : int32_t {
    XPROFILE_TYPE_BASE = 0,
    XPROFILE_TYPE_MUSIC = 1,
    XPROFILE_TYPE_PHOTO = 2,
    XPROFILE_TYPE_VIDEO = 3,
};

// The size classes of pictures. XPHOTO_MAX_IMAGE_SIZE counts them; it is no size.
#define XPHOTO_IMAGE_SIZE_ROWS(ROW, NUMBERED)                          \
    ROW(XPHOTO_SMALL_IMAGE, 0) ROW(XPHOTO_MEDIUM_IMAGE, 1) \
    ROW(XPHOTO_LARGE_IMAGE, 2) ROW(XPHOTO_MAX_IMAGE_SIZE, 3)

enum XPhotoImageSize : int32_t {
    XPHOTO_IMAGE_SIZE_ROWS(VEK_XML_ENUMERATOR, VEK_XML_ENUMERATOR)
};
VekXmlEnumTable VekXmlEnumTableOf(XPhotoImageSize);

// The size class a photo request names: "smallImage", "mediumImage" or
// "largeImage"; any other word, or none, is medium.
XPhotoImageSize XPhotoImageSizeFromWord(const char* word);

class XProfile : public VekXmlBound<XProfile> {
public:
    static constexpr const char* kXmlTypeName = "XProfile";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("isDefault", &XProfile::isDefault);
        t.Member("profileName", &XProfile::profileName);
        t.Member("playerName", &XProfile::playerName);
        t.Member("fileFormatsSupported", &XProfile::fileFormatsSupported);
    }

    virtual XProfileType GetProfileType() const { return XPROFILE_TYPE_BASE; }
    // Gives a request that has no profile part yet this profile's part (the
    // base profile gives none, and the request is served raw).
    virtual void InitialiseRequestFileWithProfile(XRequestFileWithProfile& request) const;

    // A new profile of the class named ("XMusicProfile", "XPhotoProfile",
    // "XVideoProfile"); any other name, or none, gives a base profile.
    static std::unique_ptr<XProfile> Instantiate(const char* typeName);

    // Whether this profile serves a player with that User-Agent: its
    // profileName begins the User-Agent, without regard to ASCII letter case.
    // An empty profileName serves every player.
    bool Matches(const std::string& userAgent) const;

    bool isDefault = false;  // a built-in default profile
    std::string profileName;
    std::string playerName;
    // The preferred format first: songs are transcoded to it.
    std::vector<XFileType> fileFormatsSupported;
};

class XMusicProfile : public VekXmlBound<XMusicProfile, XProfile> {
public:
    static constexpr const char* kXmlTypeName = "XMusicProfile";
    template <class Table>
    static void XmlMembers(Table& t) {
        XProfile::XmlMembers(t);
        t.Member("bitRateThreshold", &XMusicProfile::bitRateThreshold);
        t.Member("requestedBitRate", &XMusicProfile::requestedBitRate);
        t.Member("vbrSupported", &XMusicProfile::vbrSupported);
        t.Member("maxAlbumArtSize", &XMusicProfile::maxAlbumArtSize);
        t.Member("albumArtOnly", &XMusicProfile::albumArtOnly);
        t.Member("twoByteHack", &XMusicProfile::twoByteHack);
        t.Member("transcodeFudgeFactor", &XMusicProfile::transcodeFudgeFactor);
    }

    XProfileType GetProfileType() const override { return XPROFILE_TYPE_MUSIC; }
    // Also moves a request for album art (file id bit 30) into albumArtOnly.
    void InitialiseRequestFileWithProfile(XRequestFileWithProfile& request) const override;

    // kbit/s: a song in a listed format is listed up to this rate (above
    // it only when it may be converted).
    uint32_t bitRateThreshold = 0;
    // kbit/s: songs above it, or in a format not listed, are converted to it.
    uint32_t requestedBitRate = 0;
    bool vbrSupported = false;
    uint32_t maxAlbumArtSize = 0;  // KiB; 0: no album art
    bool albumArtOnly = false;     // the request is for the album art alone
    // The player probes a song with a two-byte request, answered locally.
    bool twoByteHack = false;
    // Percent added to the size announced for a song converted from M4A.
    int32_t transcodeFudgeFactor = 0;
};

class XPhotoProfile : public VekXmlBound<XPhotoProfile, XProfile> {
public:
    static constexpr const char* kXmlTypeName = "XPhotoProfile";
    template <class Table>
    static void XmlMembers(Table& t) {
        XProfile::XmlMembers(t);
        t.Member("imageSize", &XPhotoProfile::imageSize);
        t.Member("maxWidth", &XPhotoProfile::maxWidth);
        t.Member("maxHeight", &XPhotoProfile::maxHeight);
        t.Member("chunkingSupported", &XPhotoProfile::chunkingSupported);
    }

    XProfileType GetProfileType() const override { return XPROFILE_TYPE_PHOTO; }
    void InitialiseRequestFileWithProfile(XRequestFileWithProfile& request) const override;

    XPhotoImageSize imageSize = XPHOTO_LARGE_IMAGE;
    // Pixels: a listed format within both is sent unchanged, anything else converted.
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    // The player takes a converted photo in chunked transfer encoding;
    // otherwise the file's size is announced.
    bool chunkingSupported = false;
};

// Carried only: nothing acts on its fields.
class XVideoProfile : public VekXmlBound<XVideoProfile, XProfile> {
public:
    static constexpr const char* kXmlTypeName = "XVideoProfile";
    template <class Table>
    static void XmlMembers(Table& t) {
        XProfile::XmlMembers(t);
        t.Member("maxWidth", &XVideoProfile::maxWidth);
        t.Member("maxHeight", &XVideoProfile::maxHeight);
        t.Member("videoBitRate", &XVideoProfile::videoBitRate);
        t.Member("videoCodec", &XVideoProfile::videoCodec);
        t.Member("audioBitRate", &XVideoProfile::audioBitRate);
        t.Member("audioCodec", &XVideoProfile::audioCodec);
        t.Member("audioSampleRate", &XVideoProfile::audioSampleRate);
        t.Member("requestThumbnail", &XVideoProfile::requestThumbnail);
        t.Member("segmentDuration", &XVideoProfile::segmentDuration);
    }

    XProfileType GetProfileType() const override { return XPROFILE_TYPE_VIDEO; }
    // Also moves a request for the thumbnail (file id bit 30) into requestThumbnail.
    void InitialiseRequestFileWithProfile(XRequestFileWithProfile& request) const override;

    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    uint32_t videoBitRate = 0;
    std::string videoCodec;
    uint32_t audioBitRate = 0;
    std::string audioCodec;
    uint32_t audioSampleRate = 44100;
    bool requestThumbnail = false;
    uint32_t segmentDuration = 0;
};
