#pragma once
// What the diagnostics' tests and screenshots share: a configuration whose
// trusted CA file has a name of this process (test programs share one
// resource folder), the scripted engine statistics the checks read, and the
// results a tool emits.

#include "DesktopTestSupport.h"
#include "PeerInterface.h"
#include "StatsRecords.h"
#include "ThreadSyncHelpers.h"
#include "TroubleshootingTool.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// Elements of the client section that name this process's CA file.
inline std::string DiagnosticsClientSection() {
    return "<Tls><TrustedCAsFile>diagnostics-ca-" + std::to_string(getpid()) +
           ".pem</TrustedCAsFile></Tls>";
}

inline MediaStats MediaCounts(uint32_t music, uint32_t photos, uint32_t videos = 0) {
    MediaStats stats;
    stats.musicFiles = music;
    stats.photoFiles = photos;
    stats.videoFiles = videos;
    return stats;
}

inline PeerStats StatsEntry(const std::string& screenName, const std::string& location,
                            uint32_t music, uint32_t photos) {
    PeerStats entry;
    entry.peer.screenName = screenName;
    entry.peer.location = location;
    entry.remoteStats = MediaCounts(music, photos);
    return entry;
}

// The engine's answers to the checks' two cache reads while the object
// lives: the online list answers `online`; the statistics answer the
// friends' totals and, when given, the per-computer entries, or fail.
// With `hold`, the statistics read waits at the gate until Release().
class ScriptedEngineStats {
public:
    struct Answer {
        bool online = true;
        bool stats = true;
        MediaStats totals;
        std::optional<std::vector<PeerStats>> entries;
    };

    // `listed`: what the catalogue holds from the computers online.
    explicit ScriptedEngineStats(Answer answer, bool hold = false, MediaStats listed = MediaStats())
        : _answer(std::move(answer)), _hold(hold), _listed(listed) {
        PeerInterface::CacheReads reads;
        reads.onlinePeers = [this](std::vector<PeerItem>&) { return _answer.online; };
        reads.stats = [this](Stats& out) {
            if (_hold) {
                _held.Open();
                _release.Wait(std::chrono::minutes(5));
            }
            if (!_answer.stats)
                return false;
            out.remoteTotalStats = _answer.totals;
            out.localTotalStats = _listed;
            if (_answer.entries)
                out.peerStats.emplace() = *_answer.entries;
            return true;
        };
        PeerInterface::SetCacheReadsForTest(std::move(reads));
    }
    // Any held read must have been released and have returned.
    ~ScriptedEngineStats() { PeerInterface::SetCacheReadsForTest({}); }
    ScriptedEngineStats(const ScriptedEngineStats&) = delete;
    ScriptedEngineStats& operator=(const ScriptedEngineStats&) = delete;

    // Waits (bounded) until a statistics read is held at the gate.
    bool WaitUntilHeld() { return _held.Wait(std::chrono::minutes(2)); }
    void Release() { _release.Open(); }

private:
    Answer _answer;
    bool _hold;
    MediaStats _listed;
    Latch _held;
    Latch _release;
};

// One result of a tool.
struct DiagnosticsResult {
    int type;
    QString userText;
    QString reportText;
};

// The results `check` makes a tool emit on this thread.
template <class Check>
std::vector<DiagnosticsResult> DiagnosticsResults(Check check) {
    TroubleshootingTool tool(PeerInterface::GetInstance());
    std::vector<DiagnosticsResult> results;
    QObject::connect(&tool, &TroubleshootingTool::createTroubleshootingEvent,
                     [&results](int type, QString userText, QString reportText) {
                         results.push_back({type, userText, reportText});
                     });
    check(tool);
    return results;
}
