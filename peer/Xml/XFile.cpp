/*
 * Registers the catalogue's record types with the XML binding at program start and implements the
 * file record's construction, copying and media part handling. The three part pointers are the
 * only record of the media kind: GetMediaType derives it from them, and copying uses that answer
 * to pick which part to take over. Changing the kind takes ResetMediaType first, then
 * SetMediaType.
 */
#include "XFile.h"

#include "VekTrace.h"
#include "VekXmlPartAccess.h"
#include "XFileSetDelta.h"

namespace {

// The catalogue's records join the registry when the program starts.
const bool kRegistered = [] {
    VekXmlRegisterType<XMusic>();
    VekXmlRegisterType<XPhoto>();
    VekXmlRegisterType<XVideo>();
    VekXmlRegisterType<XFile>();
    VekXmlRegisterType<XPlaylist>();
    VekXmlRegisterType<XPlaylistItem>();
    VekXmlRegisterType<XFileSetDelta>();
    VekXmlRegisterType<XFileSet>();
    VekXmlRegisterType<XPageRequest>();
    return true;
}();

// The part (1 music, 2 photo, 3 video) of a media type; 0 for none.
int partOf(int mediaType) {
    switch (mediaType) {
        case XMEDIA_TYPE_MUSIC:
            return 1;
        case XMEDIA_TYPE_PHOTO:
            return 2;
        case XMEDIA_TYPE_VIDEO:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

XFile::XFile(const std::vector<std::string>& path, const std::string& name, int32_t created,
             int32_t modified, uint32_t fileSize, bool folder)
    : XFile() {
    displayPath = path;
    displayName = name;
    // A negative time wraps in the cast: -1 becomes 4294967295.
    dateCreated = static_cast<uint32_t>(created);
    dateModified = static_cast<uint32_t>(modified);
    isFolder = folder;
    size = folder ? 0 : fileSize;
    fileType = folder ? FILETYPE_FOLDER : FILETYPE_UNKNOWN;
}

XFile::XFile(const XFile& other) : XFile() {
    copyFrom(other);
}

XFile& XFile::operator=(const XFile& other) {
    if (this != &other)
        copyFrom(other);
    return *this;
}

// Copies members one by one and leaves the message name alone. A new member must be added here
// too, or copies lose it.
void XFile::copyFrom(const XFile& other) {
    id = other.id;
    displayPath = other.displayPath;
    displayName = other.displayName;
    isFolder = other.isFolder;
    size = other.size;
    dateCreated = other.dateCreated;
    dateModified = other.dateModified;
    fileType = other.fileType;
    usage = other.usage;
    // With several parts GetMediaType gives -1, which partOf turns into 0, so no part is selected.
    VekXmlCopyPart(partOf(other.GetMediaType()), other.music, other.photo, other.video, music,
                   photo, video);
}

int XFile::GetMediaType() const {
    static const int kMediaTypes[] = {-1, 0, XMEDIA_TYPE_MUSIC, XMEDIA_TYPE_PHOTO, XMEDIA_TYPE_VIDEO};
    // The added 1 lets -1, the answer for several parts, index the table's first entry. A lone
    // video is part 3, so index 4 gives XMEDIA_TYPE_VIDEO, which is 4.
    return kMediaTypes[VekXmlPresentPart(music, photo, video) + 1];
}

bool XFile::SetMediaType(int mediaType) {
    const int part = partOf(mediaType);
    // Checked before anything is created, so a refused call leaves the record unchanged.
    if (music || photo || video || part == 0)
        return false;
    VekXmlNewPart(part, music, photo, video);
    return true;
}

void XFile::ResetMediaType() {
    music.reset();
    photo.reset();
    video.reset();
}

XMusic* XFile::Music() {
    return VekXmlPartOrNew(music, "music");
}

XPhoto* XFile::Photo() {
    return VekXmlPartOrNew(photo, "photo");
}

XVideo* XFile::Video() {
    return VekXmlPartOrNew(video, "video");
}

const XMusic* XFile::Music() const {
    return VekXmlPartOrNull(music, "music", kVekXmlPartMissingSerious);
}

const XPhoto* XFile::Photo() const {
    return VekXmlPartOrNull(photo, "photo", kVekXmlSetPartFirst);
}

const XVideo* XFile::Video() const {
    return VekXmlPartOrNull(video, "video", kVekXmlSetPartFirst);
}
