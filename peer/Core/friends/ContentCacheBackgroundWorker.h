#pragma once
// Keeps the content cache within its limit. When the cache's thread has
// nothing else to do it runs one step, at most every 15 seconds: a step
// measures how full the cache of one media type is and works through the
// cleanup rules in order. The fuller the cache, the younger the data that may
// go and the less of each file is kept. Raw music is trimmed from the end of
// each file; transcoded music and photos go whole, least recently used first.
//
// Music and photos take turns, then a step is left out: a media type whose
// step deleted something is cleaned again at the next step.

#include "CleanupPolicy.h"
#include "XFileEnums.h"

#include <cstdint>
#include <mutex>
#include <vector>

class ClientContentCache;
class Database;
class DatabaseHandle;

class ContentCacheBackgroundWorker {
public:
    static constexpr int32_t kStepIntervalSeconds = 15;
    // Raw segments one rule application deletes at most, so the cache mutex
    // is never held for long.
    static constexpr int kMaxRawSegmentsPerApplication = 64;

    explicit ContentCacheBackgroundWorker(ClientContentCache& clientContentCache);

    // True when the step deleted something. cacheMutex guards every use of the
    // database and is held only while a rule is applied.
    bool RunMaintenanceStep(std::mutex& cacheMutex, Database& database);
    bool runCleanupStep(std::mutex& cacheMutex, Database& database, XMediaType mediaType);

    // True when something was deleted or its deletion was tried;
    // needMoreProcessing asks for the same rule again at the next step.
    bool applyCleanupPolicyToRawFileCache(const CleanupPolicy& policy, DatabaseHandle& handle,
                                          bool& needMoreProcessing);
    bool applyCleanupPolicyToTranscodedFileCache(const CleanupPolicy& policy, DatabaseHandle& handle,
                                                 bool& needMoreProcessing);
    bool applyCleanupPolicyToPhotoCache(const CleanupPolicy& policy, DatabaseHandle& handle,
                                        bool& needMoreProcessing);

    const std::vector<CleanupPolicy>& GetCleanupPolicies() const { return _cleanupPolicies; }
    int GetPhase() const { return _phase; }
    bool IsRunningCleanup() const { return _runningCleanup; }
    size_t GetPolicyIndex() const { return _policyIndex; }

private:
    void initializeCleanupPolicies();
    bool sequenceIsOver(unsigned usage) const;

    ClientContentCache& _clientContentCache;
    int32_t _lastStepTime = 0;  // seconds since 1970
    int _phase = 0;             // 0 music, 1 photo, 2 a pause
    bool _runningCleanup = false;
    size_t _policyIndex = 0;
    std::vector<CleanupPolicy> _cleanupPolicies;
};
