#include "XFile.h"

#include "VekTrace.h"

namespace {

const char kCallSetMediaTypeFirst[] = "Potential coding error, SetMediaType() must be called first";
const char kMusicMissing[] = "SERIOUS ERROR. SetMediaType() must be called first";

// The assertion record names the missing part as its condition.
void traceMissingPart(const char* part, const char* message) {
    VekTrace::Trace(VekTrace::kError, __FILE__, __LINE__, "Assertion failure <%s>", part);
    VEK_ERROR("%s", message);
}

template <class Part>
Part* partOrNew(VekXmlOwnedPtr<Part>& part, const char* name) {
    if (!part) {
        traceMissingPart(name, kCallSetMediaTypeFirst);
        part.emplace();
    }
    return part.get();
}

template <class Part>
const Part* partOrNull(const VekXmlOwnedPtr<Part>& part, const char* name, const char* message) {
    if (!part)
        traceMissingPart(name, message);
    return part.get();
}

}  // namespace

XFile::XFile(const std::vector<std::string>& path, const std::string& name, int32_t created,
             int32_t modified, uint32_t fileSize, bool folder)
    : XFile() {
    displayPath = path;
    displayName = name;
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
    ResetMediaType();
    switch (other.GetMediaType()) {
        case XMEDIA_TYPE_MUSIC:
            music.reset(new XMusic(*other.music));
            break;
        case XMEDIA_TYPE_PHOTO:
            photo.reset(new XPhoto(*other.photo));
            break;
        case XMEDIA_TYPE_VIDEO:
            video.reset(new XVideo(*other.video));
            break;
        default:
            break;
    }
}

int XFile::GetMediaType() const {
    const int parts = (music ? 1 : 0) + (photo ? 1 : 0) + (video ? 1 : 0);
    if (parts == 0)
        return 0;
    if (parts > 1) {
        VEK_ASSERT(false);
        return -1;
    }
    return music ? XMEDIA_TYPE_MUSIC : photo ? XMEDIA_TYPE_PHOTO : XMEDIA_TYPE_VIDEO;
}

bool XFile::SetMediaType(int mediaType) {
    if (music || photo || video)
        return false;
    switch (mediaType) {
        case XMEDIA_TYPE_MUSIC:
            music.emplace();
            return true;
        case XMEDIA_TYPE_PHOTO:
            photo.emplace();
            return true;
        case XMEDIA_TYPE_VIDEO:
            video.emplace();
            return true;
        default:
            return false;
    }
}

void XFile::ResetMediaType() {
    music.reset();
    photo.reset();
    video.reset();
}

XMusic* XFile::Music() {
    return partOrNew(music, "music");
}

XPhoto* XFile::Photo() {
    return partOrNew(photo, "photo");
}

XVideo* XFile::Video() {
    return partOrNew(video, "video");
}

const XMusic* XFile::Music() const {
    return partOrNull(music, "music", kMusicMissing);
}

const XPhoto* XFile::Photo() const {
    return partOrNull(photo, "photo", kCallSetMediaTypeFirst);
}

const XVideo* XFile::Video() const {
    return partOrNull(video, "video", kCallSetMediaTypeFirst);
}
