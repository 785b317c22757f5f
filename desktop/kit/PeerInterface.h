#pragma once
// The desktop's bridge to the peer engine. Starting, stopping and resetting
// the engine block for a long time, so they run as slots of this object on a
// thread of its own (the object is moved to itself): the main window queues
// the requests, they run one after the other, and the results come back as
// signals. The two cache reads run on the caller's thread under the engine's
// client-cache lock.

#include "StatsRecords.h"

#include <QString>
#include <QThread>

#include <functional>
#include <vector>

class PeerInterface : public QThread {
    Q_OBJECT
public:
    // The one instance of the process, made on the first call (any thread)
    // and never destroyed; starting its thread is the caller's task.
    static PeerInterface* GetInstance();

    bool GetPeerStats(Stats& stats);
    // The online computers, the user's own included; false without an engine.
    bool GetOnlinePeerList(std::vector<PeerItem>& list);

    // While set, a test's scripted answers replace the two cache reads (an
    // empty function keeps that read on the cache).
    struct CacheReads {
        std::function<bool(std::vector<PeerItem>&)> onlinePeers;
        std::function<bool(Stats&)> stats;
    };
    static void SetCacheReadsForTest(CacheReads reads);

public slots:
    bool StartPeer();
    bool StopPeer(bool resetDb);
    bool ResetPeer(bool resetDb);
    bool ScanNetwork();

signals:
    void peerStarted(bool success);
    void peerConnected();
    void peerStopped(bool success);
    void peerReset(bool success);
    void remotePeerOnLine(QString peer);

private:
    PeerInterface();
};
