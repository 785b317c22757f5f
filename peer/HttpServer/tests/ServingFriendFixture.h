#pragma once
// A friend whose link really answers file requests, for every server test
// that streams a friend's files: stored bytes, converted song bytes, and
// photos scaled by ImageMagick to the box of the profile asked for. Each
// answer is delivered to the content cache on a thread of its own, as the
// friend's stream would be.

#include "../../Core/tests/ClientCacheDeltaSupport.h"
#include "../../Core/tests/ContentDeliveryTestSupport.h"
#include "ClientContentCache.h"
#include "FriendLinkRequests.h"
#include "Peer.h"
#include "ServiceProcess.h"
#include "XRequests.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace servingfriend {

constexpr uint32_t kAlbumArtBit = 0x40000000;

// What the friend holds of one file.
struct FriendFile {
    std::string stored;     // the file as stored (album art: the picture)
    std::string converted;  // a song as the friend converts it
    std::string photoPath;  // a photo the friend scales when asked
};

class FriendLink : public FriendLinkRequests {
public:
    ~FriendLink() override { Join(); }

    // Each request is answered on a thread of its own, to the sink it came with.
    bool RequestFileWithProfile(const Peer& peer, const XRequestFileWithProfile& request,
                                std::shared_ptr<FileAnswerSink> sink) override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (refuse)
            return false;
        _requests.push_back(request);
        _threads.emplace_back([this, peer, request, sink] { answer(peer, request, *sink); });
        return true;
    }
    bool PreCreateClientProcessor(const Peer&) override { return true; }

    void Join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            threads.swap(_threads);
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    std::vector<XRequestFileWithProfile> Requests() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _requests;
    }

    // Sets a file before the requests for it. Under the link's lock: the
    // requests come from the server's threads, which a client in another
    // process (curl) does not order after the test's own steps.
    void SetFile(uint32_t id, FriendFile file) {
        std::lock_guard<std::mutex> lock(_mutex);
        files[id] = std::move(file);
    }

    // By file id (album art: the song's id with bit 30), set with SetFile
    // before requests; the test reads it.
    std::map<uint32_t, FriendFile> files;
    std::atomic<bool> refuse{false};  // the link takes no request
    // Answers the content cache took to their end (its Receive returned).
    std::atomic<int> answered{0};

private:
    void answer(const Peer& peer, const XRequestFileWithProfile& request, FileAnswerSink& sink) {
        // An album-art request arrives as the song's id with albumArtOnly.
        const bool art = request.GetProfileType() == XPROFILE_TYPE_MUSIC && request.MusicProfile()->albumArtOnly;
        const FriendFile& file = files.at(art ? request.fileId | kAlbumArtBit : request.fileId);
        XResponseFile header;
        header.error = XRESPONSE_FILE_ERROR_OK;
        header.requestId = request.requestId;
        // ... and its answer names the album art's id again.
        header.fileId = art ? request.fileId | kAlbumArtBit : request.fileId;
        header.offsetInSeconds = request.offsetInSeconds;
        header.offsetInBytes = request.offsetInBytes;
        std::string bytes;
        if (request.GetProfileType() == XPROFILE_TYPE_PHOTO) {
            const XPhotoProfile& profile = *request.PhotoProfile();
            const std::string box = std::to_string(profile.maxWidth) + "x" + std::to_string(profile.maxHeight);
            RunProgram({"convert", file.photoPath, "-resize", box, "jpg:-"}, "", &bytes, ProgramErrors::Passed);
            header.transcoded = true;
        } else if (request.GetProfileType() == XPROFILE_TYPE_MUSIC && !file.converted.empty()) {
            // The start comes as a fraction of the song in units of 1/32767.
            const size_t from = static_cast<size_t>(request.offsetInBytes / 32767.0 * file.converted.size());
            bytes = file.converted.substr(std::min(from, file.converted.size()));
            header.transcoded = true;
        } else {
            bytes = file.stored.substr(std::min<size_t>(request.offsetInBytes, file.stored.size()));
            header.fileSize = static_cast<uint32_t>(file.stored.size());
        }
        header.length = static_cast<uint32_t>(bytes.size());
        header.isEof = true;
        deliverytest::ScriptedInput input(bytes, 16384);
        if (sink.Receive(peer, header, input))
            ++answered;
    }

    std::mutex _mutex;
    std::vector<XRequestFileWithProfile> _requests;
    std::vector<std::thread> _threads;
};

// What ImageMagick's identify finds in the bytes (an empty format when it
// finds no image).
struct Image {
    std::string format;
    int width = 0;
    int height = 0;
};

inline Image Identify(const std::string& bytes) {
    std::string output;
    Image image;
    if (RunProgram({"identify", "-format", "%m %w %h", "-"}, bytes, &output) != 0)
        return image;
    std::istringstream(output) >> image.format >> image.width >> image.height;
    return image;
}

// A browser's User-Agent, for the players' profiles that go by it.
constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// A photo of the friend's as a camera or a phone leaves it: its size and
// JPEG quality, with a plasma fractal's detail (seeded by its id).
struct PhotoForm {
    uint32_t id;
    uint32_t width, height;
    int quality;
};

// Makes each photo in `folder`, gives it to the link and returns the
// catalogue's records of them; empty when ImageMagick failed.
inline std::vector<XFile> MakePhotos(FriendLink& link, const TempFolder& folder, const std::vector<PhotoForm>& forms) {
    std::vector<XFile> photos;
    for (const PhotoForm& form : forms) {
        const std::string path = folder.File(std::to_string(form.id) + ".jpg");
        if (RunProgram({"convert", "-seed", std::to_string(form.id), "-size",
                        std::to_string(form.width) + "x" + std::to_string(form.height), "plasma:fractal", "-quality",
                        std::to_string(form.quality), path},
                       "") != 0)
            return {};
        XFile photo = clientcachetest::Photo(form.id);
        photo.photo->width = form.width;
        photo.photo->height = form.height;
        photo.size = static_cast<uint32_t>(ReadTextFile(path).size());
        link.SetFile(form.id, {"", "", path});
        photos.push_back(photo);
    }
    return photos;
}

// Whether ImageMagick reads the bytes as a picture to its end, without a
// warning (a JPEG cut off reads with "Premature end of JPEG file").
inline bool DecodesWhole(const std::string& bytes) {
    std::string output;
    return !bytes.empty() && RunProgram({"identify", "-regard-warnings", "-format", "%m", "-"}, bytes, &output) == 0;
}

}  // namespace servingfriend
