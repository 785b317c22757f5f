#include "ClientContentCacheTestSupport.h"
#include "TraceCapture.h"
#include "VekClock.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace contentcachetest;

namespace {

constexpr long kHour = 3600;
constexpr long kDay = 24 * kHour;

struct Rule {
    long age;
    int keep;
};

std::string Offsets(uint32_t remoteId, const char* table = "SEGMENTS") {
    return std::string("select group_concat(Offset, ' ') from (select Offset from ") + table +
           " where RemoteId = " + std::to_string(remoteId) + " order by Offset)";
}

// The minimum usages named by the traces of the rules applied, in order.
std::vector<int> AppliedUsages(const TraceCapture& capture, const std::string& store) {
    std::vector<int> usages;
    const std::string marker = "STARTING TO APPLY POLICY to " + store;
    for (const TraceRecord& record : capture.Records()) {
        if (record.message.compare(0, marker.size(), marker) != 0)
            continue;
        const size_t colon = record.message.find(':', marker.size());
        usages.push_back(std::stoi(record.message.substr(colon + 1)));
    }
    return usages;
}

class ContentCacheCleanupTest : public ContentCacheTest {
protected:
    // A raw file written as `count` consecutive segments while the clock
    // shows `at`.
    void WriteRaw(uint32_t remoteId, uint32_t segmentSize, uint32_t count, uint32_t fileSize, int32_t at) {
        TheTestClock().PinWall(at);
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_TRUE(Store(Raw(remoteId, i * segmentSize, segmentSize, fileSize)));
        TheTestClock().PinWall(_now);
    }
    // A transcoded file or scaled photo of two blocks, confirmed or not.
    void WriteWhole(XMediaType type, uint32_t remoteId, int32_t at, bool confirm, uint32_t width = 640) {
        TheTestClock().PinWall(at);
        auto make = [&](CacheWriteRequestAction action, uint32_t offset,
                        uint32_t size) -> std::unique_ptr<CacheWriteRequest> {
            auto data = action == CACHE_WRITE_REQUEST_INSERT ? Bytes(size) : nullptr;
            if (type == XMEDIA_TYPE_MUSIC)
                return std::make_unique<TranscodedMusicCacheWriteRequest>(action, 2, kPeer, remoteId, 0, offset, size,
                                                                          std::move(data));
            return std::make_unique<PhotoCacheWriteRequest>(action, 3, kPeer, remoteId,
                                                            static_cast<uint32_t>(UNCLOSED_TRANSCODED_FILE_SIZE),
                                                            offset, size, std::move(data), width, width * 3 / 4);
        };
        ASSERT_TRUE(Store(make(CACHE_WRITE_REQUEST_INSERT, 0, 4096)));
        ASSERT_TRUE(Store(make(CACHE_WRITE_REQUEST_INSERT, 4096, 4096)));
        if (confirm) {
            ASSERT_TRUE(Store(make(CACHE_WRITE_REQUEST_CLOSE, 0, 8192)));
        }
        TheTestClock().PinWall(_now);
    }
    bool Apply(const CleanupPolicy& policy, bool& needMoreProcessing) {
        ContentCacheBackgroundWorker worker(*_cache);
        DatabaseHandle handle(*_cache->GetDatabase());
        needMoreProcessing = false;
        if (policy.MediaType() == XMEDIA_TYPE_PHOTO)
            return worker.applyCleanupPolicyToPhotoCache(policy, handle, needMoreProcessing);
        return worker.applyCleanupPolicyToTranscodedFileCache(policy, handle, needMoreProcessing);
    }
    bool ApplyRaw(const CleanupPolicy& policy, bool& needMoreProcessing) {
        ContentCacheBackgroundWorker worker(*_cache);
        DatabaseHandle handle(*_cache->GetDatabase());
        needMoreProcessing = false;
        return worker.applyCleanupPolicyToRawFileCache(policy, handle, needMoreProcessing);
    }
};

}  // namespace

// The rules, per row of usage, from old to young, as the cleanup's table
// lists them; each rule comes for music and then for photos.
TEST_F(ContentCacheCleanupTest, TheRulesFollowTheTable) {
    const struct {
        int usage;
        std::vector<Rule> rules;
    } rows[] = {
        {0, {{360 * kDay, 0}, {180 * kDay, 50}}},
        {20, {{360 * kDay, 0}, {180 * kDay, 25}, {90 * kDay, 50}, {30 * kDay, 80}}},
        {25, {{360 * kDay, 0}, {180 * kDay, 10}, {90 * kDay, 25}, {30 * kDay, 50}}},
        {45, {{180 * kDay, 0}, {90 * kDay, 10}, {30 * kDay, 25}, {14 * kDay, 75}}},
        {50, {{90 * kDay, 0}, {30 * kDay, 10}, {14 * kDay, 50}, {7 * kDay, 75}}},
        {60, {{90 * kDay, 0}, {30 * kDay, 10}, {14 * kDay, 25}, {7 * kDay, 50}, {3 * kDay, 80}}},
        {70, {{30 * kDay, 0}, {14 * kDay, 10}, {7 * kDay, 25}, {3 * kDay, 50}, {kDay, 90}}},
        {75, {{14 * kDay, 0}, {7 * kDay, 10}, {3 * kDay, 25}, {kDay, 75}, {12 * kHour, 90}}},
        {80, {{14 * kDay, 0}, {3 * kDay, 10}, {kDay, 50}, {12 * kHour, 80}}},
        {85, {{14 * kDay, 0}, {7 * kDay, 5}, {3 * kDay, 10}, {kDay, 25}, {12 * kHour, 60}, {3 * kHour, 90}}},
        {90, {{14 * kDay, 0}, {7 * kDay, 5}, {kDay, 10}, {12 * kHour, 50}, {3 * kHour, 80}}},
        {90, {{14 * kDay, 0}, {7 * kDay, 1}, {3 * kDay, 5}, {kDay, 10}, {12 * kHour, 25}, {3 * kHour, 70}}},
        {90, {{7 * kDay, 0}, {kDay, 5}, {12 * kHour, 20}, {3 * kHour, 60}, {kHour, 75}}},
        {95, {{7 * kDay, 0}, {kDay, 5}, {12 * kHour, 10}, {3 * kHour, 50}, {kHour, 75}}},
        {95, {{7 * kDay, 0}, {3 * kDay, 1}, {12 * kHour, 5}, {3 * kHour, 20}, {kHour, 50}}},
        {95, {{3 * kDay, 0}, {kDay, 1}, {12 * kHour, 5}, {kHour, 10}}},
    };
    std::vector<CleanupPolicy> expected;
    for (const auto& row : rows) {
        for (const Rule& rule : row.rules) {
            expected.emplace_back(XMEDIA_TYPE_MUSIC, row.usage, rule.age, rule.keep);
            expected.emplace_back(XMEDIA_TYPE_PHOTO, row.usage, rule.age, rule.keep);
        }
    }
    Open();
    const std::vector<CleanupPolicy>& policies = _cache->GetBackgroundWorker().GetCleanupPolicies();
    ASSERT_EQ(policies.size(), 146u);
    EXPECT_EQ(std::count_if(policies.begin(), policies.end(),
                            [](const CleanupPolicy& p) { return p.MediaType() == XMEDIA_TYPE_MUSIC; }),
              73);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(policies[i] == expected[i]) << "rule " << i << ": " << policies[i].MinCacheUsage() << " "
                                                << policies[i].MinAge() << " " << policies[i].PercentToKeep();
}

TEST_F(ContentCacheCleanupTest, ARuleOutOfRangeIsTracedAndKept) {
    const struct {
        int usage;
        long age;
        int keep;
        const char* text;
    } cases[] = {
        {101, 60, 0, "<_minCacheUsage >= 0&& _minCacheUsage <= 100>"},
        {-1, 60, 0, "<_minCacheUsage >= 0&& _minCacheUsage <= 100>"},
        {0, 1, 0, "<_minAge > 1>"},
        {0, 60, 101, "<_percentToKeep >= 0&& _percentToKeep <= 100>"},
    };
    for (const auto& c : cases) {
        ExpectAssertion expected(c.text);
        const CleanupPolicy policy(XMEDIA_TYPE_MUSIC, c.usage, c.age, c.keep);
        EXPECT_EQ(expected.Seen(), 1u) << c.text;
        EXPECT_EQ(policy.MinCacheUsage(), c.usage);
        EXPECT_EQ(policy.MinAge(), c.age);
        EXPECT_EQ(policy.PercentToKeep(), c.keep);
    }
}

// An empty cache is at 0 %, which no rule exceeds.
TEST_F(ContentCacheCleanupTest, AnEmptyCacheOnlyStartsAndEndsASequence) {
    Open(1);
    TraceCapture capture;
    EXPECT_FALSE(_cache->RunCleanupStep(XMEDIA_TYPE_MUSIC));
    EXPECT_TRUE(capture.Contains("Content cache cleanup sequence started", 1));
    EXPECT_TRUE(capture.Contains("Content cache background cleanup: Media Type Music usage = 0%", 1));
    EXPECT_TRUE(capture.Contains("Content cache cleanup sequence finished", 1));
    EXPECT_FALSE(capture.Contains("STARTING TO APPLY POLICY"));
    EXPECT_FALSE(_cache->GetBackgroundWorker().IsRunningCleanup());
}

TEST_F(ContentCacheCleanupTest, TheLimitZeroCleansNothing) {
    Open(0);
    WriteRaw(11, 2048, 4, 8192, _now - 400 * static_cast<int32_t>(kDay));
    TraceCapture capture;
    for (int32_t step = 0; step < 4; ++step) {
        TheTestClock().PinWall(_now + step * 15);
        EXPECT_FALSE(_cache->RunMaintenanceStep());
    }
    EXPECT_FALSE(_cache->RunCleanupStep(XMEDIA_TYPE_MUSIC));
    EXPECT_FALSE(capture.Contains("Content cache cleanup sequence started"));
    EXPECT_EQ(Sql(Offsets(11)), "0 2048 4096 6144");
}

// At 30 % of the limit a sequence runs through the rules of the usages 0, 20
// and 25 and stops before the first that needs 45.
TEST_F(ContentCacheCleanupTest, AtThirtyPercentASequenceRunsThroughThreeRows) {
    Open(1);
    WriteRaw(11, 31744, 10, 317440, _now);  // 310 KiB of 1 MiB, all fresh
    TraceCapture capture;
    EXPECT_FALSE(_cache->RunCleanupStep(XMEDIA_TYPE_MUSIC));
    EXPECT_TRUE(capture.Contains("Media Type Music usage = 30%"));
    EXPECT_EQ(AppliedUsages(capture, "Raw File Cache"), (std::vector<int>{0, 0, 20, 20, 20, 20, 25, 25, 25, 25}));
    // Whole files are tried only by the rules that keep at most half.
    EXPECT_EQ(AppliedUsages(capture, "TranscodedFileCache"), (std::vector<int>{0, 0, 20, 20, 20, 25, 25, 25, 25}));
    EXPECT_TRUE(AppliedUsages(capture, "PHOTOCACHE").empty());
    const ContentCacheBackgroundWorker& worker = _cache->GetBackgroundWorker();
    EXPECT_FALSE(worker.IsRunningCleanup());
    ASSERT_EQ(worker.GetPolicyIndex(), 20u);
    EXPECT_EQ(worker.GetCleanupPolicies()[20].MinCacheUsage(), 45);
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "10");
}

// A sequence resumes where its last step stopped. A step that deletes
// nothing ends only the sequence in progress: the rules before it are
// tried again by the next step, which starts a new sequence.
TEST_F(ContentCacheCleanupTest, AStepThatDeletesNothingEndsOnlyTheSequenceInProgress) {
    Open(1);
    const int32_t day = static_cast<int32_t>(kDay);
    WriteRaw(11, 31744, 10, 317440, _now - 100 * day);  // 310 KiB of 1 MiB, unused for 100 days
    // At 30 % the rule of the usage 20 for 90 days halves the file.
    EXPECT_TRUE(_cache->RunCleanupStep(XMEDIA_TYPE_MUSIC));
    const ContentCacheBackgroundWorker& worker = _cache->GetBackgroundWorker();
    ASSERT_TRUE(worker.IsRunningCleanup());
    EXPECT_EQ(worker.GetCleanupPolicies()[worker.GetPolicyIndex()].MinCacheUsage(), 20);
    EXPECT_EQ(Sql(Offsets(11)), "0 31744 63488 95232 126976 158720");
    // A year later the data is old enough for the first row, but the
    // sequence goes on at the rules of the usage 20, above the 18 % left.
    TheTestClock().PinWall(_now + 300 * day);
    EXPECT_FALSE(_cache->RunCleanupStep(XMEDIA_TYPE_MUSIC));
    EXPECT_FALSE(worker.IsRunningCleanup());
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "6");
    // The next sequence starts at the first row.
    EXPECT_TRUE(_cache->RunCleanupStep(XMEDIA_TYPE_MUSIC));
    EXPECT_EQ(Sql(Offsets(11)), "0");
}

// At 10 % only the rules of the first row apply: data unused for 180 days
// keeps the first half of its file, counted in whole KiB, and data unused for
// 360 days only what starts in the first KiB.
TEST_F(ContentCacheCleanupTest, AtTenPercentOldRawFilesKeepTheirShare) {
    Open(1);
    const int32_t day = static_cast<int32_t>(kDay);
    WriteRaw(21, 3000, 10, 30000, _now - 181 * day);  // 29 KiB: keeps what starts in its first 14
    WriteRaw(22, 1000, 30, 30000, _now - 361 * day);
    WriteRaw(23, 5000, 9, 45000, _now - 179 * day);
    // A file whose last segment was used more recently than its middle one.
    WriteRaw(24, 2000, 2, 6000, _now - 361 * day);
    TheTestClock().PinWall(_now - day);
    ASSERT_TRUE(Store(Raw(24, 4000, 2000, 6000)));
    TheTestClock().PinWall(_now);
    ASSERT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_MUSIC) * 100 / 1024, 10u);

    int steps = 0;
    while (_cache->RunCleanupStep(XMEDIA_TYPE_MUSIC))
        ASSERT_LT(++steps, 10);
    EXPECT_EQ(steps, 2);  // one per rule of the first row
    EXPECT_EQ(Sql(Offsets(21)), "0 3000 6000 9000 12000 15000");
    EXPECT_EQ(Sql(Offsets(22)), "0 1000");
    EXPECT_EQ(Sql(Offsets(23)), "0 5000 10000 15000 20000 25000 30000 35000 40000");
    EXPECT_EQ(Sql(Offsets(24)), "0 4000");

    // The bytes held: a gap keeps the sum of the segments below the file's
    // size, which the end of its last segment still reaches.
    auto probe = [](uint32_t remoteId) {
        return RawMusicCacheWriteRequest(CACHE_WRITE_REQUEST_INSERT, 1, kPeer, remoteId, 0, 0, 0, nullptr);
    };
    EXPECT_EQ(Sql(probe(24).GetSqlFileSize()->Text()), "4000");
    EXPECT_EQ(Sql(probe(24).GetSqlEndOffset()->Text()), "6000");
    EXPECT_EQ(Sql(probe(23).GetSqlFileSize()->Text()), "45000");
}

// What starts in a file's first KiB stays, whatever the rule keeps; a row
// without a known file size keeps nothing beyond it.
TEST_F(ContentCacheCleanupTest, ARawRuleNeverDeletesTheStartOfAFile) {
    const struct {
        int keep;
        const char* known;
        const char* unknownSize;
    } cases[] = {
        {0, "0 1000", "0"},
        {50, "0 1000 2000", "0"},  // half of 3 whole KiB is 1: what starts before KiB 2 stays
        {100, "0 1000 2000 3000", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        Open(1);
        Sql("delete from SEGMENTS");
        WriteRaw(31, 1000, 4, 4000, _now - 2 * static_cast<int32_t>(kDay));
        WriteRaw(32, 4096, 3, 0, _now - 2 * static_cast<int32_t>(kDay));
        bool more = true;
        EXPECT_TRUE(ApplyRaw(CleanupPolicy(XMEDIA_TYPE_MUSIC, 0, kDay, c.keep), more));
        EXPECT_FALSE(more);
        EXPECT_EQ(Sql(Offsets(31)), c.known);
        EXPECT_EQ(Sql(Offsets(32)), c.unknownSize);
        // Data used within the age stays whole.
        Sql("delete from SEGMENTS");
        WriteRaw(33, 1000, 4, 4000, _now - static_cast<int32_t>(kDay) + 1);
        EXPECT_FALSE(ApplyRaw(CleanupPolicy(XMEDIA_TYPE_MUSIC, 0, kDay, c.keep), more));
        EXPECT_EQ(Sql(Offsets(33)), "0 1000 2000 3000");
    }
}

// One application deletes at most 64 segments, deepest first, and asks for
// the rule again.
TEST_F(ContentCacheCleanupTest, ARawRuleDeletesAtMostSixtyFourSegmentsAtATime) {
    Open(1);
    constexpr uint32_t kSegment = 8192;  // 16 in each step of depth (128 KiB)
    WriteRaw(41, kSegment, 100, 100 * kSegment, _now - 2 * static_cast<int32_t>(kDay));
    const CleanupPolicy policy(XMEDIA_TYPE_MUSIC, 0, kDay, 0);
    bool more = false;
    TraceCapture capture;
    EXPECT_TRUE(ApplyRaw(policy, more));
    EXPECT_TRUE(more);
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "36");
    EXPECT_EQ(Sql("select count(*) from SEGMENTS where Offset < 2 * 131072"), "32");
    EXPECT_EQ(Sql("select count(*) from SEGMENTS where Offset >= 3 * 131072"), "0");
    EXPECT_TRUE(capture.Contains("CONTENT CACHE CLEANUP - Policy < minUsage: 0%, minAge: 1 day 0 hr, toKeep: 0% >  "
                                 "DELETED RAW 512 KB (needMoreProcessing)",
                                 1));
    EXPECT_TRUE(ApplyRaw(policy, more));
    EXPECT_FALSE(more);
    EXPECT_EQ(Sql(Offsets(41)), "0");
    EXPECT_FALSE(ApplyRaw(policy, more));
}

// Transcoded files and photos go whole, least recently used first, one per
// application, and only under rules that keep at most half; transfers not
// yet confirmed and files used within the age stay.
TEST_F(ContentCacheCleanupTest, WholeFileRulesDeleteOneLeastRecentlyUsedFileAtATime) {
    const struct {
        XMediaType type;
        const char* table;
    } cases[] = {{XMEDIA_TYPE_MUSIC, "TFSEGMENTS"}, {XMEDIA_TYPE_PHOTO, "PHOTOCACHE"}};
    const int32_t day = static_cast<int32_t>(kDay);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        Open(1);
        WriteWhole(c.type, 52, _now - 30 * day, true);
        WriteWhole(c.type, 51, _now - 40 * day, true);
        WriteWhole(c.type, 53, _now - 20 * day, true);
        WriteWhole(c.type, 54, _now - 50 * day, false);  // still under way
        WriteWhole(c.type, 55, _now - day, true);        // used within the age
        if (c.type == XMEDIA_TYPE_PHOTO)
            WriteWhole(c.type, 51, _now - 2 * day, true, 320);  // a second size of the oldest photo
        const std::string files = "select group_concat(RemoteId, ' ') from (select distinct RemoteId from " +
                                  std::string(c.table) + " order by RemoteId)";
        bool more = false;
        for (int keep : {75, 80, 90})
            EXPECT_FALSE(Apply(CleanupPolicy(c.type, 0, 14 * kDay, keep), more)) << keep;
        EXPECT_EQ(Sql(files), "51 52 53 54 55");

        const CleanupPolicy policy(c.type, 0, 14 * kDay, 50);
        const char* const left[] = {"52 53 54 55", "53 54 55", "54 55"};
        for (const char* files_left : left) {
            EXPECT_TRUE(Apply(policy, more));
            EXPECT_EQ(Sql(files), files_left);
            EXPECT_EQ(more, std::string(files_left) != "54 55");
        }
        EXPECT_FALSE(Apply(policy, more));
        EXPECT_FALSE(more);
        EXPECT_EQ(Sql("select count(*) from " + std::string(c.table) + " where RemoteId = 54 and FileSize = -1"),
                  "2");
    }
}

// A row without a friend is a broken expectation: it is left, and the
// sequence moves on instead of meeting it again and again.
TEST_F(ContentCacheCleanupTest, AWholeFileRowWithoutAFriendIsPassedOver) {
    Open(1);
    const int32_t old = _now - 400 * static_cast<int32_t>(kDay);
    WriteWhole(XMEDIA_TYPE_MUSIC, 61, old + 10, true);
    Sql("insert into TFSEGMENTS (PeerId, RemoteId, DateAdded, DateUsed, FileSize, Offset, Size, Data) values (0, 62, " +
        std::to_string(old) + ", " + std::to_string(old) + ", 300000, 0, 300000, zeroblob(300000))");
    ExpectAssertion expected("<peerId>");
    bool more = true;
    EXPECT_FALSE(Apply(CleanupPolicy(XMEDIA_TYPE_MUSIC, 0, kDay, 0), more));
    EXPECT_FALSE(more);
    EXPECT_EQ(expected.Seen(), 1u);
    int steps = 0;
    while (_cache->RunCleanupStep(XMEDIA_TYPE_MUSIC))
        ASSERT_LT(++steps, 10);
    EXPECT_FALSE(_cache->GetBackgroundWorker().IsRunningCleanup());
    EXPECT_GT(expected.Seen(), 1u);
}

// A step runs at most every 15 seconds of the cache's clock; music, photos
// and a pause take turns, and a media type whose step deleted something is
// cleaned again at the next step.
TEST_F(ContentCacheCleanupTest, StepsAreGatedAndTakeTurns) {
    Open(1);
    WriteRaw(71, 1024, 100, 102400, _now - 400 * static_cast<int32_t>(kDay));
    const ContentCacheBackgroundWorker& worker = _cache->GetBackgroundWorker();
    const struct {
        int32_t at;
        bool deleted;
        int phaseAfter;
        const char* mediaType;  // of the step, or null when gated or paused
    } steps[] = {
        {0, true, 0, "Music"},    // 64 segments
        {14, false, 0, nullptr},  // too early
        {15, true, 0, "Music"},   // the other 35
        {30, false, 1, "Music"},  // nothing left to delete
        {44, false, 1, nullptr},
        {45, false, 2, "Photo"},
        {60, false, 0, nullptr},  // the pause
        {75, false, 1, "Music"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        TheTestClock().PinWall(_now + step.at);
        TraceCapture capture;
        EXPECT_EQ(_cache->RunMaintenanceStep(), step.deleted);
        EXPECT_EQ(worker.GetPhase(), step.phaseAfter);
        const std::vector<TraceRecord> records = capture.Records();
        const size_t measured = std::count_if(records.begin(), records.end(), [](const TraceRecord& r) {
            return r.message.find("Content cache background cleanup: Media Type") != std::string::npos;
        });
        EXPECT_EQ(measured, step.mediaType ? 1u : 0u);
        if (step.mediaType) {
            EXPECT_TRUE(capture.Contains(std::string("Media Type ") + step.mediaType));
        }
    }
    EXPECT_EQ(Sql(Offsets(71)), "0");
}
