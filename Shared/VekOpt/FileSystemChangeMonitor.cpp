/*
 * Watches directory trees and collects the directories in which something changed.
 * ResetDirectories sets up descriptors and watches, then starts RunMonitorThread, which polls,
 * lets readEvents fill a local pending set and passes it to Callback once the latency is over;
 * GetChangedDirectoriesDelta takes the result from there. _mutex covers the changed list and
 * _available, whereas the thread uses _watches without it: the map is filled before the thread
 * starts and cleared after the join. Lost events or a reached watch limit turn _available off
 * until the next ResetDirectories.
 */
#include "FileSystemChangeMonitor.h"

#include "VekTrace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// How long changes are gathered before they are reported together: a copy
// of many files into one folder becomes one change of that folder.
constexpr auto kLatency = std::chrono::milliseconds(3000);

// Not IN_CLOSE_WRITE: the media parsers open files for writing without
// writing, and every parse would then be reported as a change.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;

// Shared by all monitors of the process and read anew in each addWatchesBelow call.
std::atomic<unsigned> g_watchLimit{0};

}  // namespace

FileSystemChangeMonitor::FileSystemChangeMonitor() = default;

FileSystemChangeMonitor::~FileSystemChangeMonitor() {
    std::unique_lock<std::mutex> lock(_mutex);
    // The thread must be joined before the members go: destroying a joinable std::thread ends the
    // program.
    reset(lock);
}

void FileSystemChangeMonitor::SetWatchLimitForTest(unsigned limit) { g_watchLimit = limit; }

void FileSystemChangeMonitor::ResetDirectories(const std::vector<VekFilePath>& directories) {
    std::unique_lock<std::mutex> lock(_mutex);
    reset(lock);
    if (directories.empty())
        return;
    _watchedDirectories = directories;
    // The watches are in place before the call returns, so nothing that
    // happens after it is missed, and a folder that cannot be watched leaves
    // the monitor unavailable at once.
    _inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    _stopEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool watched = _inotify >= 0 && _stopEvent >= 0;
    if (!watched)
        VEK_ERROR("FileSystemChangeMonitor::ResetDirectories(): inotify is not available (errno %d).", errno);
    // The null pointer means that directories found during setup are not reported as changed. The
    // loop stops at the first tree that cannot be watched completely.
    for (size_t i = 0; watched && i < _watchedDirectories.size(); ++i)
        watched = addWatchesBelow(_watchedDirectories[i], nullptr);
    if (!watched) {
        reset(lock);
        return;
    }
    try {
        // The mutex is still held, so a thread that meets an overflow at once has to wait before
        // it clears _available, and the assignment below cannot overrule it.
        _thread = std::thread(&FileSystemChangeMonitor::RunMonitorThread, this);
    } catch (const std::system_error& error) {
        VEK_ERROR("FileSystemChangeMonitor::ResetDirectories(): failed to create thread with rc=%d.",
                  error.code().value());
        reset(lock);
        return;
    }
    _threadRunning = true;
    _available = true;
}

bool FileSystemChangeMonitor::GetChangedDirectoriesDelta(std::vector<VekFilePath>& changed) {
    changed.clear();
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_available)
        return false;
    // The caller's list is empty by now, so the swap also empties the member and each collected
    // change is handed out once.
    changed.swap(_changedDirectories);
    return true;
}

bool FileSystemChangeMonitor::isMonitoringAvailable() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _available;
}

void FileSystemChangeMonitor::reset(std::unique_lock<std::mutex>& lock) {
    if (_threadRunning) {
        const uint64_t one = 1;
        // Nothing reads the eventfd, so it stays readable and the thread sees the stop at its next
        // poll even if it is busy with events now.
        if (write(_stopEvent, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
            VEK_ERROR("FileSystemChangeMonitor::reset(): cannot wake the monitoring thread (errno %d).", errno);
        // The thread takes this mutex in Callback and readEvents; joining while holding it could
        // deadlock.
        lock.unlock();
        try {
            _thread.join();
        } catch (const std::system_error&) {
            VEK_ASSERT(false);
            VEK_ERROR("FileSystemChangeMonitor::reset(): fail to join with monitoring thread.");
        }
        lock.lock();
        _threadRunning = false;
    }
    // This has to follow the join, because the thread polls and reads these descriptors until it
    // ends.
    closeDescriptors();
    _watchedDirectories.clear();
    _changedDirectories.clear();
    _available = false;
}

void FileSystemChangeMonitor::closeDescriptors() {
    if (_inotify >= 0)
        close(_inotify);
    if (_stopEvent >= 0)
        close(_stopEvent);
    // Closing the inotify descriptor also removes its watches in the kernel, so the map only needs
    // clearing. The -1 keeps a repeated call from closing a descriptor number that now belongs to
    // something else.
    _inotify = _stopEvent = -1;
    _watches.clear();
}

// Walks the tree depth first. False comes only from ENOSPC or ENOMEM and ends the walk on every
// level through `complete`.
bool FileSystemChangeMonitor::addWatchesBelow(const VekFilePath& directory, std::vector<VekFilePath>* found) {
    const unsigned limit = g_watchLimit;
    int wd = -1;
    // At the test limit the call is skipped and errno set as the kernel would, so both cases take
    // the same path below.
    if (limit == 0 || _watches.size() < limit)
        wd = inotify_add_watch(_inotify, directory.c_str(), kWatchMask);
    else
        errno = ENOSPC;
    if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM) {
            VEK_ERROR("FileSystemChangeMonitor: cannot watch <%s> (errno %d); monitoring stops.", directory.c_str(),
                      errno);
            return false;
        }
        // Gone or unreadable meanwhile: nothing to watch there.
        return true;
    }
    // inotify returns the existing descriptor for a directory it already watches, so overlapping
    // trees share one entry, under the path added last.
    _watches[wd] = directory;
    if (found)
        found->push_back(directory);
    // The watch comes before the listing: a subdirectory made in between appears in the listing,
    // as an event or as both, and adding it twice does no harm.
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return true;
    bool complete = true;
    while (complete) {
        const dirent* entry = readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        VekFilePath child = directory;
        VekPathUtils::AppendToPath(child, VekFilePath(name));
        struct stat st;
        // lstat does not follow symbolic links, so a link to a parent folder cannot cause an
        // endless descent.
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            complete = addWatchesBelow(child, found);
    }
    closedir(dir);
    return complete;
}

void FileSystemChangeMonitor::dropWatchesBelow(const VekFilePath& directory) {
    // A folder moved away keeps its watches under its old path, which would
    // report changes in a place that is no longer shared.
    const std::string prefix = directory.ToStdString() + "/";
    for (auto it = _watches.begin(); it != _watches.end();) {
        const std::string path = it->second.ToStdString();
        // The slash in the prefix keeps siblings apart: dropping /m/a takes /m/a/x along but
        // leaves /m/ab.
        if (path == directory.ToStdString() || path.compare(0, prefix.size(), prefix) == 0) {
            inotify_rm_watch(_inotify, it->first);
            it = _watches.erase(it);
        } else {
            ++it;
        }
    }
}

void FileSystemChangeMonitor::RunMonitorThread() {
    std::set<VekFilePath> pending;
    std::chrono::steady_clock::time_point firstPending;
    for (;;) {
        // With nothing pending the poll waits without limit. Otherwise it waits for the rest of
        // the latency: 1200 ms after the first change, 1800 remain.
        int timeout = -1;
        if (!pending.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                firstPending + kLatency - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd fds[2] = {{_stopEvent, POLLIN, 0}, {_inotify, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        // A stop goes before waiting events, and what is still pending is discarded; reset clears
        // the changed list anyway.
        if (fds[0].revents & POLLIN)
            break;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            const bool wasEmpty = pending.empty();
            readEvents(pending);
            // The clock starts with the first change and later ones do not restart it, so steady
            // writing cannot hold back the report.
            if (wasEmpty && !pending.empty())
                firstPending = std::chrono::steady_clock::now();
        }
        if (!pending.empty() && std::chrono::steady_clock::now() >= firstPending + kLatency) {
            Callback(pending);
            pending.clear();
        }
    }
}

void FileSystemChangeMonitor::readEvents(std::set<VekFilePath>& pending) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        // The descriptor is non-blocking, so the loop drains it and ends when read returns -1 for
        // an empty queue.
        const ssize_t length = read(_inotify, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length, as a name of event->len bytes follows the header. Advancing
            // here, before any `continue`, keeps the loop from meeting the same record again.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto watch = _watches.find(event->wd);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: only a full pass can tell what changed.
                std::lock_guard<std::mutex> lock(_mutex);
                _available = false;
                continue;
            }
            if (watch == _watches.end())
                continue;
            // The kernel sends this when a watch has ended, for instance with its directory.
            // Watches ended by dropWatchesBelow have already left the map and stop at the lookup
            // above.
            if (event->mask & IN_IGNORED) {
                _watches.erase(watch);
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                continue;  // reported by its parent
            const VekFilePath directory = watch->second;
            pending.insert(directory);
            // A rename inside the tree arrives as moved-from, then moved-to: the old paths are
            // dropped here and the folder is watched again below under its new path.
            if ((event->mask & IN_ISDIR) && (event->mask & IN_MOVED_FROM) && event->len > 0) {
                VekFilePath child = directory;
                VekPathUtils::AppendToPath(child, VekFilePath(std::string(event->name)));
                dropWatchesBelow(child);
            }
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
                VekFilePath child = directory;
                VekPathUtils::AppendToPath(child, VekFilePath(std::string(event->name)));
                // What was put in the new folder before its watch existed
                // counts as changed too.
                std::vector<VekFilePath> found;
                if (!addWatchesBelow(child, &found)) {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _available = false;
                }
                pending.insert(found.begin(), found.end());
            }
        }
    }
}

void FileSystemChangeMonitor::Callback(const std::set<VekFilePath>& paths) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const VekFilePath& path : paths) {
        // An ordinary change in a shared folder, not a fault.
        VEK_INFO("FileSystemChangeMonitor::Callback(): modified directory %s", path.c_str());
        // Several batches may arrive between two deltas, and a directory is listed once however
        // often it changed.
        if (std::find(_changedDirectories.begin(), _changedDirectories.end(), path) == _changedDirectories.end())
            _changedDirectories.push_back(path);
    }
}
