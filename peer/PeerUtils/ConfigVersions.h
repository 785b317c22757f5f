#pragma once
// The build and system versions: this program's build number and build day,
// the newest build the software-update check announced, and the version of
// the system the process runs on.
//
// Thread contract: the system version is read once during start-up (tests
// may set it before the code under test runs); the build day and the
// announced build are atomic and may be asked from any thread.

#include "VekString.h"

#include <atomic>
#include <ctime>

class ConfigVersions {
public:
    static constexpr unsigned kBuildNumber = 1810;

    // The day of the build (local midnight), or 0 when the compiler's date
    // does not read as one; a 0 is not kept, a day is.
    time_t BuildTime();
    // BuildTime from a build-date text in the compiler's form ("Mar  2 2010").
    time_t BuildTimeFromDate(const char* dateText);

    // Asks the platform for the system version (traced when it cannot say).
    void ReadOsVersion();
    // Major × 100 + minor (12 gives 1200); 0 when the system does not say.
    int GetOsVersion() const { return _osVersion; }
    // Tests of rules that depend on the system version.
    void SetOsVersionForTest(int version) { _osVersion = version; }
    int GetOsMaintenanceVersion() const { return _osMaintenanceVersion; }
    const VekUtf8String& GetOsExtVersion() const { return _osExtVersion; }

    // The newest build announced by the software-update check (memory only).
    unsigned GetLatestBuildNumber() const { return _latestBuildNumber; }
    void SetLatestBuildNumber(unsigned buildNumber) { _latestBuildNumber = buildNumber; }

private:
    std::atomic<time_t> _buildTime{0};
    int _osVersion = 0;
    int _osMaintenanceVersion = 0;
    VekUtf8String _osExtVersion;
    std::atomic<unsigned> _latestBuildNumber{0};
};
