#pragma once
// Tells the folder scan which directories changed since its last pass, so
// that it can limit itself to them. One monitoring thread per list of watched
// folders follows every directory below them through inotify, coalesces what
// happens for about three seconds and reports the directories in which
// something changed. When the kernel cannot watch them all (no inotify, the
// watch limit reached) the monitor is unavailable and the scan falls back to
// full passes.

#include "VekFilePath.h"

#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class FileSystemChangeMonitor {
public:
    FileSystemChangeMonitor();
    ~FileSystemChangeMonitor();
    FileSystemChangeMonitor(const FileSystemChangeMonitor&) = delete;
    FileSystemChangeMonitor& operator=(const FileSystemChangeMonitor&) = delete;

    // Stops any monitoring, forgets what was collected, and starts watching
    // `directories` (nothing for an empty list).
    void ResetDirectories(const std::vector<VekFilePath>& directories);
    // The directories changed since the last delta (cleared first); false
    // when the monitor is unavailable and everything must be scanned.
    bool GetChangedDirectoriesDelta(std::vector<VekFilePath>& changed);
    bool isMonitoringAvailable();

    // Caps the number of inotify watches one monitor may hold (0: the
    // kernel's limit only), so that tests can reach the limit.
    static void SetWatchLimitForTest(unsigned limit);

private:
    // Called with the mutex held (through `lock`), which it releases while it
    // joins the thread.
    void reset(std::unique_lock<std::mutex>& lock);
    void RunMonitorThread();
    // Watches `directory` and every directory below it; whether all could be
    // watched. Found directories go into `found` when given.
    bool addWatchesBelow(const VekFilePath& directory, std::vector<VekFilePath>* found);
    // Stops watching `directory` and everything below it.
    void dropWatchesBelow(const VekFilePath& directory);
    // Takes the events waiting on the inotify descriptor; new directories'
    // paths go into `pending`.
    void readEvents(std::set<VekFilePath>& pending);
    // The coalesced directories join the changed list (under the mutex).
    void Callback(const std::set<VekFilePath>& paths);
    void closeDescriptors();

    std::mutex _mutex;
    std::vector<VekFilePath> _watchedDirectories;
    bool _available = false;
    bool _threadRunning = false;
    std::thread _thread;
    std::vector<VekFilePath> _changedDirectories;

    // The thread's event loop: the inotify descriptor and the descriptor that
    // wakes it to stop. Both exist before the thread starts, so a stop asked
    // at any moment ends it.
    int _inotify = -1;
    int _stopEvent = -1;
    std::map<int, VekFilePath> _watches;  // by watch descriptor
};
