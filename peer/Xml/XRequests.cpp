/*
 * Implements the file request that carries a player profile, and supplies the name tables of the
 * request and response enums. The profile, photo and video pointers are the only record of the
 * request's kind: GetProfileType derives it from which one is set, and copying relies on that
 * answer.
 */
#include "XRequests.h"

#include "VekXmlPartAccess.h"

namespace {

const bool kRegistered = [] {
    VekXmlRegisterType<XRequestDatabase>();
    VekXmlRegisterType<XRequestFile>();
    VekXmlRegisterType<XRequestFileWithProfile>();
    VekXmlRegisterType<XResponseFile>();
    return true;
}();

XREQUEST_TYPE_ROWS(VEK_XML_ENUM_NAME, VEK_XML_ENUM_NAME)
XRESPONSE_FILE_ERROR_ROWS(VEK_XML_ENUM_NAME, VEK_XML_ENUM_NAME)

const VekXmlEnumRow kRequestTypeRows[] = {
    XREQUEST_TYPE_ROWS(VEK_XML_ENUM_ROW, VEK_XML_ENUM_NUMBERED_ROW){0, nullptr}};
// Only the null name marks the closing row, since 0 is also the value of XRESPONSE_FILE_ERROR_OK.
const VekXmlEnumRow kResponseErrorRows[] = {
    XRESPONSE_FILE_ERROR_ROWS(VEK_XML_ENUM_ROW, VEK_XML_ENUM_NUMBERED_ROW){0, nullptr}};

}  // namespace

VekXmlEnumTable VekXmlEnumTableOf(XRequestType) {
    return {"XRequestType", kRequestTypeRows};
}

VekXmlEnumTable VekXmlEnumTableOf(XResponseFileError) {
    return {"XResponseFileError", kResponseErrorRows};
}

// Delegating sets the message name first; copyFrom leaves it alone.
XRequestFileWithProfile::XRequestFileWithProfile(const XRequestFileWithProfile& other)
    : XRequestFileWithProfile() {
    copyFrom(other);
}

XRequestFileWithProfile& XRequestFileWithProfile::operator=(const XRequestFileWithProfile& other) {
    // On self-assignment, VekXmlCopyPart would get the same pointers as source and target.
    if (this != &other)
        copyFrom(other);
    return *this;
}

void XRequestFileWithProfile::copyFrom(const XRequestFileWithProfile& other) {
    requestId = other.requestId;
    fileId = other.fileId;
    offsetInSeconds = other.offsetInSeconds;
    offsetInBytes = other.offsetInBytes;
    VekXmlCopyPart(other.GetProfileType(), other.profile, other.photo, other.video, profile, photo,
                   video);
}

// The kinds number the parts as VekXmlPresentPart does; several count as none.
XProfileType XRequestFileWithProfile::GetProfileType() const {
    const int part = VekXmlPresentPart(profile, photo, video);
    return part < 0 ? XPROFILE_TYPE_BASE : static_cast<XProfileType>(part);
}

bool XRequestFileWithProfile::SetProfileType(XProfileType type) {
    // To change the kind, call ResetProfileType first.
    if (profile || photo || video)
        return false;
    VekXmlNewPart(type, profile, photo, video);
    return true;
}

void XRequestFileWithProfile::ResetProfileType() {
    profile.reset();
    photo.reset();
    video.reset();
}

// Calling the accessor of another kind adds a second part: after MusicProfile() on a photo request
// both are set, GetProfileType reports base and a copy carries neither.
XMusicProfile* XRequestFileWithProfile::MusicProfile() {
    return VekXmlPartOrNew(profile, "profile");
}

XPhotoProfile* XRequestFileWithProfile::PhotoProfile() {
    return VekXmlPartOrNew(photo, "photo");
}

XVideoProfile* XRequestFileWithProfile::VideoProfile() {
    return VekXmlPartOrNew(video, "video");
}

// A const request can't create the part, so callers must check for null.
const XMusicProfile* XRequestFileWithProfile::MusicProfile() const {
    return VekXmlPartOrNull(profile, "profile", kVekXmlPartMissingSerious);
}

const XPhotoProfile* XRequestFileWithProfile::PhotoProfile() const {
    return VekXmlPartOrNull(photo, "photo", kVekXmlSetPartFirst);
}
