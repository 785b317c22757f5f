/*
 * Trims the content cache in small steps, deleting the data unused for longest and deepest in its
 * file first, and more of it the fuller the cache is. The constructor turns the percentage table
 * into an ordered list of rules. Each maintenance step then works for music, for photos or not at
 * all, in turn, and walks the rules from where the last step stopped until one deletes something
 * or none applies any more. The position in the list is kept between steps and shared by both
 * media types, so one type's run has to end before the other's begins. The cache mutex is held
 * only while a single rule is applied.
 */
#include "ContentCacheBackgroundWorker.h"

#include "CacheWriteRequest.h"
#include "ClientContentCache.h"
#include "ClientDatabaseSql.h"
#include "VekTrace.h"

#include <iterator>
#include <utility>

namespace {

// The ages data must have gone unused before a rule may delete it, in
// seconds, from old to young: 360, 180, 90, 30, 14, 7, 3 and 1 days, 12, 3
// and 1 hours, 2 minutes.
constexpr long minAgeDefinitions[] = {31104000, 15552000, 7776000, 2592000, 1209600, 604800,
                                      259200,   86400,    43200,   10800,   3600,    120};
// Sets the width of the rows below. A new age needs a number in every row: a missing last one
// would silently become 0, a rule to keep nothing at the youngest age.
constexpr size_t kAgeCount = std::size(minAgeDefinitions);

// Each row: the usage in percent of the limit above which the row applies,
// then the percent of a file kept for each age above. Rows sharing a usage
// follow one another, so a cache above it runs through them in order.
constexpr int percentDefinitions[][1 + kAgeCount] = {
    {0, 0, 50, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
    {20, 0, 25, 50, 80, 100, 100, 100, 100, 100, 100, 100, 100},
    {25, 0, 10, 25, 50, 100, 100, 100, 100, 100, 100, 100, 100},
    {45, 0, 0, 10, 25, 75, 100, 100, 100, 100, 100, 100, 100},
    {50, 0, 0, 0, 10, 50, 75, 100, 100, 100, 100, 100, 100},
    {60, 0, 0, 0, 10, 25, 50, 80, 100, 100, 100, 100, 100},
    {70, 0, 0, 0, 0, 10, 25, 50, 90, 100, 100, 100, 100},
    {75, 0, 0, 0, 0, 0, 10, 25, 75, 90, 100, 100, 100},
    {80, 0, 0, 0, 0, 0, 10, 10, 50, 80, 100, 100, 100},
    {85, 0, 0, 0, 0, 0, 5, 10, 25, 60, 90, 100, 100},
    {90, 0, 0, 0, 0, 0, 5, 10, 10, 50, 80, 100, 100},
    {90, 0, 0, 0, 0, 0, 1, 5, 10, 25, 70, 100, 100},
    {90, 0, 0, 0, 0, 0, 0, 5, 5, 20, 60, 75, 100},
    {95, 0, 0, 0, 0, 0, 0, 5, 5, 10, 50, 75, 100},
    {95, 0, 0, 0, 0, 0, 0, 1, 5, 5, 20, 50, 100},
    {95, 0, 0, 0, 0, 0, 0, 0, 1, 5, 10, 10, 100},
};

// Raw segments are taken deepest in their file first, in steps of this size.
constexpr int kRawDepthStep = 131072;

// Transcoded files and photos are only ever deleted whole, so a rule that
// keeps more than this share of each file leaves them alone.
constexpr int kMaxPercentToKeepOfWholeFiles = 50;

// For ids printed with %d. One above 2147483647 becomes negative in the SQL text, and the cast in
// applyToWholeFiles turns it back.
int I(uint32_t value) { return static_cast<int>(value); }

// For the traces only: 43200 s shows as 0 day 12 hr, and 120 s as 0 day 0 hr.
int days(const CleanupPolicy& policy) { return static_cast<int>(policy.MinAge() / 86400); }
int hours(const CleanupPolicy& policy) { return static_cast<int>(policy.MinAge() % 86400 / 3600); }

const char* moreText(bool needMoreProcessing) {
    return needMoreProcessing ? "needMoreProcessing" : "!needMoreProcessing";
}

// Rows last used before this time are old enough. With a minimum age of 120 s and a clock at
// 1000000 it is 999880.
int32_t unusedSince(const CleanupPolicy& policy) {
    return static_cast<int32_t>(clientdb::Now() - policy.MinAge());
}

// The two stores trimmed by whole files differ only in their texts. A
// transfer still under way is left alone: removing some of its rows would let
// its close confirm a file without its beginning.
struct WholeFileStore {
    const char* startTrace;
    // Formatted with the cutoff time, then the size that marks an unclosed file. It must return
    // PeerId, RemoteId and FileSize, with the best candidate first.
    const char* selectOldest;
    // Formatted with the peer id, the remote id and the same marker, in that order.
    const char* deleteFile;
    bool traceDeletedSize;
};

// Only the segment at offset 0 is tested for age and stands for the whole file; the delete then
// takes all segments of that file.
const WholeFileStore kTranscodedStore{
    "STARTING TO APPLY POLICY to TranscodedFileCache < minUsage : %d%%, minAge: %d day %d hr, toKeep: %d%%>",
    "select PeerId, RemoteId, FileSize from TFSEGMENTS where DateUsed < %d and Offset == 0 and FileSize != %d "
    "order by DateUsed ASC",
    "delete from TFSEGMENTS where PeerId == %d and RemoteId == %d and FileSize != %d",
    true,
};

// The delete names no width or height, so all closed sizes of the chosen photo go together.
const WholeFileStore kPhotoStore{
    "STARTING TO APPLY POLICY to PHOTOCACHE < minUsage : %d%%, minAge: %d day %d hr, toKeep: %d%%>",
    "select PeerId, RemoteId, FileSize, Width, Height from PHOTOCACHE where DateUsed < %d and Offset = 0 and "
    "FileSize != %d order by DateUsed ASC, Width",
    "delete from PHOTOCACHE where PeerId = %d and RemoteId = %d and FileSize != %d",
    false,
};

// One least recently used file per application; the rule stays in force
// while more candidates remain.
bool applyToWholeFiles(const WholeFileStore& store, const CleanupPolicy& policy, DatabaseHandle& handle,
                       bool& needMoreProcessing) {
    // A rule keeping 50 percent deletes whole files, one keeping 75 percent does nothing here.
    // needMoreProcessing stays false, so the caller moves on to the next rule.
    if (policy.PercentToKeep() > kMaxPercentToKeepOfWholeFiles)
        return false;
    VEK_DEBUG(store.startTrace, policy.MinCacheUsage(), days(policy), hours(policy), policy.PercentToKeep());
    bool found = false;
    uint32_t peerId = 0;
    uint32_t remoteId = 0;
    int64_t fileSize = 0;
    {
        // The block closes the query before the delete runs on the same handle.
        SqlFormat sql(store.selectOldest, unusedSince(policy), UNCLOSED_TRANSCODED_FILE_SIZE);
        DatabaseQuery query(handle, sql.Text());
        if (query.NextRow(__LINE__, __FILE__)) {
            found = true;
            peerId = static_cast<uint32_t>(query.GetInteger("PeerId"));
            remoteId = static_cast<uint32_t>(query.GetInteger("RemoteId"));
            fileSize = query.GetInteger64("FileSize");
            // Looks for a second candidate, and comes last because it moves the query off the row
            // just read.
            needMoreProcessing = query.NextRow(__LINE__, __FILE__);
        }
    }
    if (!found)
        return false;
    if (peerId == 0) {
        VEK_ASSERT(peerId);
        // Asking for the same rule again would meet the same row for ever.
        needMoreProcessing = false;
        return false;
    }
    // A failed delete still returns true below, which ends the caller's step, and the rule is
    // tried again in a later one.
    if (!clientdb::ExecuteFormatted(handle, __LINE__, store.deleteFile, I(peerId), I(remoteId),
                                    UNCLOSED_TRANSCODED_FILE_SIZE)) {
        VEK_ERROR("SQL error");
        needMoreProcessing = true;
    }
    if (store.traceDeletedSize && fileSize != 0)
        VEK_INFO("CONTENT CACHE CLEANUP - Policy < minUsage: %d%%, minAge: %d day %d hr, toKeep: %d%% >  DELETED TF "
                 "%d KB (%s)",
                 policy.MinCacheUsage(), days(policy), hours(policy), policy.PercentToKeep(),
                 static_cast<int>(fileSize / 1024), moreText(needMoreProcessing));
    return true;
}

}  // namespace

ContentCacheBackgroundWorker::ContentCacheBackgroundWorker(ClientContentCache& clientContentCache)
    : _clientContentCache(clientContentCache) {
    initializeCleanupPolicies();
}

// A run of equal percentages yields one rule, with the youngest age of the
// run; a row ends at its first 100.
void ContentCacheBackgroundWorker::initializeCleanupPolicies() {
    // The row for 20 percent gives four rules: keep 0 percent after 360 days, 25 after 180, 50
    // after 90 and 80 after 30. In the last row the zeros run down to the age of 3 days, so its
    // first rule is to keep 0 percent after 3 days.
    for (const auto& row : percentDefinitions) {
        const int usage = row[0];
        const int* percent = row + 1;
        for (size_t j = 0; j < kAgeCount; ++j) {
            VEK_ASSERT(percent[j] >= 0&& percent[j] <= 100);
            if (j + 1 < kAgeCount && percent[j] == percent[j + 1])
                continue;
            if (percent[j] == 100)
                break;
            // Both types get their rules side by side, so the list stays in rising order of usage
            // for each of them; runCleanupStep skips those of the other type.
            _cleanupPolicies.emplace_back(XMEDIA_TYPE_MUSIC, usage, minAgeDefinitions[j], percent[j]);
            _cleanupPolicies.emplace_back(XMEDIA_TYPE_PHOTO, usage, minAgeDefinitions[j], percent[j]);
        }
    }
}

// Returns true if a rule was applied to some data. The phase then stays, and the next step goes on
// with the same media type; otherwise the following phase is due.
bool ContentCacheBackgroundWorker::RunMaintenanceStep(std::mutex& cacheMutex, Database& database) {
    const int32_t now = clientdb::Now();
    if (now - _lastStepTime < kStepIntervalSeconds)
        return false;
    _lastStepTime = now;
    switch (_phase) {
    case 0:
        if (runCleanupStep(cacheMutex, database, XMEDIA_TYPE_MUSIC))
            return true;
        break;
    case 1:
        if (runCleanupStep(cacheMutex, database, XMEDIA_TYPE_PHOTO))
            return true;
        break;
    // An idle step between the photo round and the next music round.
    case 2:
        break;
    default:
        VEK_ASSERT(!"cleanup phase");
        break;
    }
    _phase = (_phase + 1) % 3;
    return false;
}

// Usages never fall along the list, so the first rule that does not apply rules out all later
// ones. At 47 percent the rows for 0, 20, 25 and 45 are used and the first rule for 50 ends the
// sequence. The rule's media type does not matter, as both types have the same usages.
bool ContentCacheBackgroundWorker::sequenceIsOver(unsigned usage) const {
    return _policyIndex >= _cleanupPolicies.size() ||
           usage <= static_cast<unsigned>(_cleanupPolicies[_policyIndex].MinCacheUsage());
}

bool ContentCacheBackgroundWorker::runCleanupStep(std::mutex& cacheMutex, Database& database,
                                                  XMediaType mediaType) {
    const uint64_t limitKBytes = static_cast<uint64_t>(_clientContentCache.GetMaxCacheSizeMB()) * 1024;
    // Without a limit there is no percentage to work out, and the division below would be by zero.
    if (limitKBytes == 0)
        return false;
    // A sequence may span many steps; only a new one starts again at the first rule.
    if (!_runningCleanup) {
        _runningCleanup = true;
        _policyIndex = 0;
        VEK_INFO("Content cache cleanup sequence started");
    }
    // One type's share of the whole limit, rounded down: 524288 KB of music under a limit of 1024
    // MB is 50 percent, which is not above 50, so the row for 50 does not apply. The product is
    // formed in 64 bits because 50000000 KB times 100 would not fit in 32.
    const unsigned usage =
        static_cast<unsigned>(uint64_t{_clientContentCache.GetCacheKBytes(mediaType)} * 100 / limitKBytes);
    VEK_INFO("Content cache background cleanup: Media Type %s usage = %d%%",
             mediaType == XMEDIA_TYPE_MUSIC ? "Music" : "Photo", static_cast<int>(usage));

    bool deleted = false;
    // Usage is not measured again inside the loop. That is enough because the loop stops at the
    // first rule that deletes something, and the next step measures afresh.
    while (_policyIndex < _cleanupPolicies.size() && !deleted) {
        const CleanupPolicy& policy = _cleanupPolicies[_policyIndex];
        if (policy.MediaType() != mediaType) {
            ++_policyIndex;
            continue;
        }
        if (usage <= static_cast<unsigned>(policy.MinCacheUsage()))
            break;
        bool needMoreProcessing = false;
        {
            // Taken anew for each rule, so other users of the cache can get in between. The handle
            // is declared after the lock and so is released before it.
            std::lock_guard<std::mutex> lock(cacheMutex);
            DatabaseHandle handle(database);
            if (mediaType == XMEDIA_TYPE_MUSIC) {
                deleted = applyCleanupPolicyToRawFileCache(policy, handle, needMoreProcessing);
                // Transcoded files are considered only if the rule found no raw segment to delete.
                if (!deleted && !needMoreProcessing)
                    deleted = applyCleanupPolicyToTranscodedFileCache(policy, handle, needMoreProcessing);
            } else {
                deleted = applyCleanupPolicyToPhotoCache(policy, handle, needMoreProcessing);
            }
        }
        // A rule with more to do stays current for the next step. It cannot spin here, since
        // needMoreProcessing is set only along with a true result, which ends the loop.
        if (!needMoreProcessing)
            ++_policyIndex;
    }
    // Holds whenever the loop ended without a deletion, so the next media type starts at the first
    // rule.
    if (sequenceIsOver(usage)) {
        _runningCleanup = false;
        VEK_INFO("Content cache cleanup sequence finished");
    }
    return deleted;
}

bool ContentCacheBackgroundWorker::applyCleanupPolicyToRawFileCache(const CleanupPolicy& policy,
                                                                    DatabaseHandle& handle,
                                                                    bool& needMoreProcessing) {
    VEK_DEBUG("STARTING TO APPLY POLICY to Raw File Cache< minUsage: %d%%, minAge: %d day %d hr, toKeep: %d%%>",
              policy.MinCacheUsage(), days(policy), hours(policy), policy.PercentToKeep());
    // Collected first, so that the query is closed before rows are deleted from the table it
    // reads.
    std::vector<std::pair<int64_t, int64_t>> segments;  // id, size
    {
        // Selects segments that start beyond the part to keep. In a file of 4096 KB with 25
        // percent kept, those starting after 1024 KB qualify and one at exactly 1024 KB stays.
        // Even at 0 percent the segment at offset 0 stays. Offsets within the same 131072 bytes
        // count as equally deep, and among them the least recently used comes first.
        SqlFormat sql("select Id, Size from SEGMENTS where DateUsed < %d and (Offset/1024) > ((FileSize/1024) * "
                      "%d)/100 order by (Offset / %d) DESC, DateUsed ASC",
                      unusedSince(policy), policy.PercentToKeep(), kRawDepthStep);
        DatabaseQuery query(handle, sql.Text());
        while (query.NextRow(__LINE__, __FILE__)) {
            segments.emplace_back(query.GetInteger64("Id"), query.GetInteger64("Size"));
            // Bounds the work done under the cache mutex. If there were exactly this many, the
            // next application finds none and the rule gives way.
            if (segments.size() == kMaxRawSegmentsPerApplication) {
                needMoreProcessing = true;
                break;
            }
        }
    }
    int64_t deletedBytes = 0;
    for (const auto& segment : segments) {
        if (!clientdb::ExecuteFormatted(handle, __LINE__, "delete from SEGMENTS where Id == %lld",
                                        static_cast<long long>(segment.first))) {
            // The rest of the batch is left for a later step, which selects it again.
            VEK_ERROR("SQL error");
            needMoreProcessing = true;
            break;
        }
        deletedBytes += segment.second;
    }
    if (deletedBytes > 0)
        VEK_INFO("CONTENT CACHE CLEANUP - Policy < minUsage: %d%%, minAge: %d day %d hr, toKeep: %d%% >  DELETED RAW "
                 "%d KB (%s)",
                 policy.MinCacheUsage(), days(policy), hours(policy), policy.PercentToKeep(),
                 static_cast<int>(deletedBytes / 1024), moreText(needMoreProcessing));
    // Tells whether there were candidates, not whether every delete worked; after an error it is
    // still true, so the step ends instead of trying again at once.
    return !segments.empty();
}

bool ContentCacheBackgroundWorker::applyCleanupPolicyToTranscodedFileCache(const CleanupPolicy& policy,
                                                                           DatabaseHandle& handle,
                                                                           bool& needMoreProcessing) {
    return applyToWholeFiles(kTranscodedStore, policy, handle, needMoreProcessing);
}

bool ContentCacheBackgroundWorker::applyCleanupPolicyToPhotoCache(const CleanupPolicy& policy,
                                                                  DatabaseHandle& handle, bool& needMoreProcessing) {
    return applyToWholeFiles(kPhotoStore, policy, handle, needMoreProcessing);
}
