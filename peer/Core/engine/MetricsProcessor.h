#pragma once
// Sends the usage report (MetricsUtils) to the connection server: once at
// each engine start, then, while the user has never played a friend's media,
// within a minute of the first play or after 720 minutes at the latest, and
// otherwise every 12 hours, each once the connection server's address is
// known. No answer is read; a report that cannot be sent
// waits for the next turn.
//
// Its waits run on the millisecond clock (VekPortC), so tests step them
// with the clock's seam; each wait checks the clock about once a second and
// ends at once on shutdown.

#include "Processor.h"
#include "XmlSerialize.h"

#include <cstdint>

class AbortCallback;

class MetricsProcessor : public Processor {
public:
    static constexpr unsigned kMinuteWaits = 720;
    static constexpr uint32_t kMinuteMilliSeconds = 60 * 1000;
    static constexpr uint32_t kReportIntervalMilliSeconds = 43200u * 1000u;
    static constexpr unsigned long kConnectTimeoutMilliSeconds = 75000;
    static constexpr unsigned long kWriteTimeoutMilliSeconds = 30000;
    static constexpr int kSocketTimeoutSeconds = 10;

    MetricsProcessor();
    ~MetricsProcessor() override;

    bool Initialize() override;
    // Thread 0: report, wait, report again, until shutdown.
    bool Process(int threadIndex) override;

    // The report of the local peer (screen name, location, password) with
    // every metric, into `out` (compressed flag preset by the caller).
    void GetReportCommand(VekXmlEncoded& out);

private:
    // False when no socket could be made at all (the thread then ends).
    bool sendReport(AbortCallback& callback);
    // Until a network scan found the connection server (its address 0
    // would reach this very computer): true when shutdown was asked
    // meanwhile.
    bool waitForServerAddress();
    // Waits for the next turn; true when shutdown was asked meanwhile.
    bool waitForNextReport();
    // True when shutdown was asked before the clock reached `deadline`.
    bool waitUntil(uint32_t deadline);
};
