/*
 * Loads the music and photo profile lists from their files and finds the profile for a player.
 * Both Load methods read the file into memory, unpack and parse it into a temporary list, and
 * replace the profiles only when every step succeeded. Both Find methods scan the list in file
 * order.
 */
#include "XProfileClients.h"

#include <cstdio>
#include <memory>

#include "XmlSerialize.h"

namespace {

const bool kRegistered = [] {
    VekXmlRegisterType<MusicClients>();
    VekXmlRegisterType<PhotoClients>();
    VekXmlRegisterType<VideoClients>();
    return true;
}();

// Closes the file on every return path of loadProfileFile.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

// The whole file, at most `limit` bytes; false when reading fails or the
// file is larger.
bool readWhole(FILE* file, size_t limit, std::string& bytes) {
    char buffer[64 * 1024];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Checked before appending, so bytes never grows past the limit.
        if (bytes.size() + got > limit)
            return false;
        bytes.append(buffer, got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    return ferror(file) == 0;
}

// The first profile that serves the User-Agent and passes `also`.
template <class Profile, class Also>
const Profile* firstServing(const std::vector<Profile>& profiles, const char* userAgent,
                            Also also) {
    // Without this check, a profile with an empty profileName would serve a player that sent no
    // User-Agent.
    if (userAgent == nullptr || *userAgent == '\0')
        return nullptr;
    const std::string agent = userAgent;
    for (const Profile& profile : profiles) {
        // Order decides: "Abc" listed before "AbcPro" also takes the player "AbcPro/1", so the
        // longer name must come first.
        if (also(profile) && profile.Matches(agent))
            return &profile;
    }
    return nullptr;
}

template <class List>
int loadProfileFile(const VekFilePath& path, const char* rootTag, List& list) {
    std::unique_ptr<FILE, FileCloser> file(
        _Port_fopen(path, _Port_fopen_read, _Port_file_type_regular));
    if (!file)
        return kXProfileFileNotOpened;
    // A profile file is a few KiB; nothing larger than a document may be is read.
    std::string bytes;
    // An empty file counts as malformed, not as unopened.
    if (!readWhole(file.get(), VekXmlMaxInflatedSize(), bytes) || bytes.empty())
        return kXProfileFileMalformed;
    std::string inflated;
    const char* document = nullptr;
    size_t length = 0;
    List read;
    if (!VekXmlOpenBytes(bytes.data(), bytes.size(), inflated, document, length) ||
        !VekXmlReadDocument(document, length, rootTag, read, 0))
        return kXProfileFileMalformed;
    list.profiles = std::move(read.profiles);
    return kXProfileFileRead;
}

}  // namespace

int MusicClients::Load(const VekFilePath& path) {
    return loadProfileFile(path, kXmlTypeName, *this);
}

int PhotoClients::Load(const VekFilePath& path) {
    return loadProfileFile(path, kXmlTypeName, *this);
}

// The pointer refers into profiles, so don't keep it across a successful Load.
const XMusicProfile* MusicClients::Find(const char* userAgent) const {
    return firstServing(profiles, userAgent, [](const XMusicProfile&) { return true; });
}

const XPhotoProfile* PhotoClients::Find(const char* userAgent, XPhotoImageSize size) const {
    return firstServing(profiles, userAgent,
                        [size](const XPhotoProfile& profile) { return profile.imageSize == size; });
}
