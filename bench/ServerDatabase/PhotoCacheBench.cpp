// The photo cache's two costs: how many photos of 12 megapixels the
// thumbnail queue turns into their 360- and 120-pixel copies per second, and
// how long a 1024-pixel lookup of a serving thread takes while the queue is
// being worked through. The cache's one lock is held through each request's
// conversions, so a lookup waits for at most one request; the busy case
// shows that wait (the queue's turns run unpaced here, the worst case).

#include <benchmark/benchmark.h>

#include "MediaFileParser.h"
#include "PhotoCacheDatabase.h"

#include <FreeImage.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

class BenchPhotoCache : public PhotoCacheDatabase {
public:
    using PhotoCacheDatabase::PhotoCacheDatabase;
    using PhotoCacheDatabase::processNextRequest;
};

// A private folder removed with the object.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/halvane-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            _path = pattern;
    }
    ~Folder() {
        if (!_path.empty())
            std::filesystem::remove_all(_path);
    }
    std::string File(const std::string& name) const { return _path + "/" + name; }
    const std::string& Path() const { return _path; }

private:
    std::string _path;
};

// A 4000 x 3000 JPEG with some texture, so that it decodes like a photo.
bool writePhoto(const std::string& path) {
    FIBITMAP* dib = FreeImage_Allocate(4000, 3000, 24);
    if (dib == nullptr)
        return false;
    unsigned seed = 12345;
    for (unsigned y = 0; y < 3000; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, static_cast<int>(y));
        for (unsigned x = 0; x < 4000; ++x) {
            seed = seed * 1103515245 + 12345;
            line[3 * x] = static_cast<BYTE>(x / 16 + (seed >> 28));
            line[3 * x + 1] = static_cast<BYTE>(y / 12 + (seed >> 27));
            line[3 * x + 2] = static_cast<BYTE>((x + y) / 28);
        }
    }
    const bool saved = FreeImage_Save(FIF_JPEG, dib, path.c_str(), 90);
    FreeImage_Unload(dib);
    return saved;
}

// The libraries set up, a cache in a folder of its own and a photo in it.
struct Setup {
    Setup() {
        MediaFileParser::InitializePhotoParser();
        ok = writePhoto(folder.File("photo.jpg")) && cache.Initialize();
    }
    ~Setup() { MediaFileParser::CleanupPhotoParser(); }
    Folder folder;
    BenchPhotoCache cache{nullptr, VekFilePath(folder.Path())};
    const VekFilePath photo{folder.File("photo.jpg")};
    bool ok = false;
};

void BM_ThumbnailsOf12MegapixelJpegs(benchmark::State& state) {
    Setup setup;
    if (!setup.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchPhotoCache& cache = setup.cache;
    const VekFilePath& photo = setup.photo;
    for (auto _ : state) {
        cache.QueueThumbnailCreation(photo, FILETYPE_JPEG, 4000, 3000);
        cache.processNextRequest();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThumbnailsOf12MegapixelJpegs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0: the queue is idle; 1: a thread keeps it busy with 12-megapixel
// photos all the time.
void BM_LookupOf1024WhileTheQueueWorks(benchmark::State& state) {
    Setup setup;
    if (!setup.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    BenchPhotoCache& cache = setup.cache;
    const VekFilePath& photo = setup.photo;
    XPhotoProfile profile;
    profile.maxWidth = 1024;
    profile.maxHeight = 768;
    profile.fileFormatsSupported = {FILETYPE_JPEG};
    uint32_t length = 0;
    cache.GetCachedImage(photo, FILETYPE_JPEG, profile, length);  // the stored copy from now on

    std::atomic<bool> stop{false};
    std::thread worker;
    if (state.range(0) == 1) {
        worker = std::thread([&] {
            while (!stop.load()) {
                cache.QueueThumbnailCreation(photo, FILETYPE_JPEG, 4000, 3000);
                cache.processNextRequest();
            }
        });
    }
    for (auto _ : state) {
        PhotoUtils::Bytes image = cache.GetCachedImage(photo, FILETYPE_JPEG, profile, length);
        benchmark::DoNotOptimize(image.get());
    }
    stop = true;
    if (worker.joinable())
        worker.join();
}
BENCHMARK(BM_LookupOf1024WhileTheQueueWorks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
