/*
 * Writes time-stamped lines to one process-wide destination, standard error until a file is set.
 * The level is atomic, so a filtered line takes no lock. The mutex covers the file pointer, so
 * SetFile cannot close a file that Write is using.
 */
#include "ServerLog.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace ServerLog {
namespace {

std::atomic<int> gLevel{kInfo};
std::mutex gMutex;
FILE* gFile = nullptr;

// Indexed by Level, so the order must follow the enum.
const char* const kNames[] = {"debug", "info", "warning", "error"};

}  // namespace

bool ParseLevel(const std::string& text, Level& level) {
    for (int i = kDebug; i <= kError; ++i)
        if (text == kNames[i]) {
            level = static_cast<Level>(i);
            return true;
        }
    return false;
}

void SetLevel(Level level) { gLevel = level; }

bool SetFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFile != nullptr)
        std::fclose(gFile);
    // Cleared before the open: if that fails, lines go to standard error.
    gFile = nullptr;
    if (path.empty())
        return true;
    gFile = std::fopen(path.c_str(), "ae");
    return gFile != nullptr;
}

void Write(Level level, const std::string& line) {
    if (level < gLevel)
        return;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::lock_guard<std::mutex> lock(gMutex);
    FILE* out = gFile != nullptr ? gFile : stderr;
    std::fprintf(out, "%s %s %s\n", stamp, kNames[level], line.c_str());
    std::fflush(out);
}

}  // namespace ServerLog
