#pragma once
// The diagnostics behind the troubleshooting dialog: a fixed series of
// checks on a thread of its own (the computer clock against the build time,
// the trusted CA file, internet connectivity, the files offered by friends
// and shared by this computer, the last media scan). Every outcome becomes a
// result (kind, text for the user, plain text for the support report) sent
// with createTroubleshootingEvent; finished() follows the last one.
//
// The object has no parent and deletes itself once its thread has ended: the
// dialog that started it may be gone by then, and nobody else holds it.

#include "StatsRecords.h"
#include "XFileEnums.h"

#include <QString>
#include <QThread>

#include <ctime>
#include <functional>

class PeerInterface;

class TroubleshootingTool : public QThread {
    Q_OBJECT
public:
    enum TroubleshootingType {
        TroubleshootingSuccess = 0,
        TroubleshootingWarning = 1,
        TroubleshootingFailure = 2,
        TroubleshootingInfo = 3,
        TroubleshootingHidden = 4,
    };

    explicit TroubleshootingTool(PeerInterface* peerInterface);
    ~TroubleshootingTool() override;

    // The checks, in the order run() calls them; each emits its results.
    void checkDate();
    void checkCertificatesAreInstalled();
    void checkInternetConnectivity();
    void checkNumberOfSharedFile();
    void checkScanStatus();

    // The result for this computer's own count of one media kind.
    void checkOwnMediaCount(const QString& mediaName, XMediaType mediaType, bool sharing,
                            unsigned int count, TroubleshootingType& type, QString& userText,
                            QString& reportText);

    // checkDate compares the wall reading of the clock in use (VekClock.h;
    // -1 when it cannot be read) with the build time, which this sets for
    // tests (seconds since 1970; an empty function puts the configuration's
    // back). Set only while no check runs.
    static void SetBuildTimeForTest(std::function<time_t()> buildTime);

signals:
    void createTroubleshootingEvent(int type, QString userText, QString reportText);

protected:
    void run() override;

private:
    void emitEvent(TroubleshootingType type, const QString& userText, const QString& reportText) {
        emit createTroubleshootingEvent(type, userText, reportText);
    }
    // The two results of this computer's own counts (after the friends' totals).
    void checkOwnCounts(const PeerStats& entry);

    PeerInterface* _peerInterface;
};
