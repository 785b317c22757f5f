/*
 * Turns a player's profile into a part of a file request, and also creates profiles by class name
 * and matches them against a User-Agent. Each derived InitialiseRequestFileWithProfile has the
 * request create the part of its kind, then copies itself into that part. The request must arrive
 * without a part, because SetProfileType changes nothing when one is present.
 */
#include "XProfile.h"

#include <cstring>

#include "XRequests.h"

namespace {

const bool kRegistered = [] {
    VekXmlRegisterType<XProfile>();
    VekXmlRegisterType<XMusicProfile>();
    VekXmlRegisterType<XPhotoProfile>();
    VekXmlRegisterType<XVideoProfile>();
    return true;
}();

XPHOTO_IMAGE_SIZE_ROWS(VEK_XML_ENUM_NAME, VEK_XML_ENUM_NAME)

const VekXmlEnumRow kImageSizeRows[] = {
    XPHOTO_IMAGE_SIZE_ROWS(VEK_XML_ENUM_ROW, VEK_XML_ENUM_NUMBERED_ROW){0, nullptr}};

// Bytes outside A to Z pass unchanged, so the result doesn't depend on the locale.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Applies the profile as the request's part of its kind and takes bit 30
// out of the file id; true when it was set.
template <class Profile>
bool attachProfile(const Profile& profile, Profile& part, XRequestFileWithProfile& request) {
    part = profile;
    // File id 0x40000005 gives true and leaves 0x5, the plain id.
    const bool thumbnail = (request.fileId & XRequestThumbnailImage) != 0;
    request.fileId &= ~XRequestThumbnailImage;
    return thumbnail;
}

}  // namespace

VekXmlEnumTable VekXmlEnumTableOf(XPhotoImageSize) {
    return {"XPhotoImageSize", kImageSizeRows};
}

XPhotoImageSize XPhotoImageSizeFromWord(const char* word) {
    // The comparison is exact, so "SmallImage" falls through to medium.
    if (word != nullptr && std::strcmp(word, "smallImage") == 0)
        return XPHOTO_SMALL_IMAGE;
    if (word != nullptr && std::strcmp(word, "largeImage") == 0)
        return XPHOTO_LARGE_IMAGE;
    return XPHOTO_MEDIUM_IMAGE;
}

std::unique_ptr<XProfile> XProfile::Instantiate(const char* typeName) {
    const std::string name = typeName != nullptr ? typeName : "";
    if (name == XMusicProfile::kXmlTypeName)
        return std::make_unique<XMusicProfile>();
    if (name == XPhotoProfile::kXmlTypeName)
        return std::make_unique<XPhotoProfile>();
    if (name == XVideoProfile::kXmlTypeName)
        return std::make_unique<XVideoProfile>();
    return std::make_unique<XProfile>();
}

bool XProfile::Matches(const std::string& userAgent) const {
    // Keeps userAgent[i] in range below: a profileName longer than the User-Agent can't be its
    // beginning.
    if (userAgent.size() < profileName.size())
        return false;
    for (size_t i = 0; i < profileName.size(); ++i) {
        // "Abc" matches "abcPlayer/2", but not "ab" or "xAbc".
        if (lowerAscii(profileName[i]) != lowerAscii(userAgent[i]))
            return false;
    }
    return true;
}

void XProfile::InitialiseRequestFileWithProfile(XRequestFileWithProfile& request) const {
    request.SetProfileType(XPROFILE_TYPE_BASE);
}

void XMusicProfile::InitialiseRequestFileWithProfile(XRequestFileWithProfile& request) const {
    request.SetProfileType(XPROFILE_TYPE_MUSIC);
    XMusicProfile& part = *request.MusicProfile();
    // The flag is set after the copy, which would otherwise overwrite it with the profile's own
    // value. Without bit 30 the copied value stays.
    if (attachProfile(*this, part, request))
        part.albumArtOnly = true;
}

void XPhotoProfile::InitialiseRequestFileWithProfile(XRequestFileWithProfile& request) const {
    request.SetProfileType(XPROFILE_TYPE_PHOTO);
    // The result is dropped because a photo profile has no thumbnail flag; bit 30 is still
    // cleared, and imageSize alone tells the size wanted.
    attachProfile(*this, *request.PhotoProfile(), request);
}

void XVideoProfile::InitialiseRequestFileWithProfile(XRequestFileWithProfile& request) const {
    request.SetProfileType(XPROFILE_TYPE_VIDEO);
    XVideoProfile& part = *request.VideoProfile();
    if (attachProfile(*this, part, request))
        part.requestThumbnail = true;
}
