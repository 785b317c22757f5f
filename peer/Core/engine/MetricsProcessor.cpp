/*
 * Sends the usage report in a loop on one thread: wait for the connection server's address, send,
 * wait for the next turn. The wait helpers return true when shutdown was asked, which ends the
 * loop normally; sendReport returns false only when no socket could be made, which ends the thread
 * with a failure. The other send failures are logged and count as a finished turn. The address
 * comes from PeerConfigManager's network scan through TheConfig.
 */
#include "MetricsProcessor.h"

#include "AbortOnShutdownCallback.h"
#include "ClientConnection.h"
#include "Command.h"
#include "MetricsUtils.h"
#include "PeerConfigManager.h"
#include "SocketUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <memory>

static_assert(Command::kMaxMessageLength == Connection::kMaxMessageLength,
              "the connection server's messages fit the connection's framing");

MetricsProcessor::MetricsProcessor() : Processor("MetricsProcessor", 1) {}

MetricsProcessor::~MetricsProcessor() = default;

bool MetricsProcessor::Initialize() {
    VEK_DEBUG("MetricsProcessor::Initialize()");
    return Processor::Initialize();
}

void MetricsProcessor::GetReportCommand(VekXmlEncoded& out) {
    VekUtf8String screenName;
    VekUtf8String location;
    VekUtf8String password;
    TheConfig->GetScreenName(screenName);
    TheConfig->GetLocation(location);
    TheConfig->GetPassword(password);
    Command::FormatReportCommand(out, Peer(screenName.c_str(), location.c_str()),
                                 password.ToStdString(), MetricsUtils::GetAllMetrics());
}

bool MetricsProcessor::Process(int threadIndex) {
    VEK_ASSERT(IsInitialized());
    VEK_ASSERT(0 == threadIndex);
    while (!MustShutdown()) {
        if (waitForServerAddress())
            break;
        // Made anew for each report and handed to the connect, the send and the wait for the
        // close, so a shutdown can cut any of them short.
        AbortOnShutdownCallback callback(*this);
        if (!sendReport(callback)) {
            VEK_INFO("MetricsProcessor::Process() is returning");
            return false;
        }
        if (waitForNextReport())
            break;
    }
    VEK_INFO("MetricsProcessor::Process() is returning");
    return true;
}

bool MetricsProcessor::sendReport(AbortCallback& callback) {
    int fd = -1;
    sockaddr_in name{};
    if (!SocketUtilities::GetSocketAndOrName(fd, IPPROTO_TCP, TheConfig->GetLocalIp(), name)) {
        VEK_ERROR("FATAL ERROR - GetSocketAndOrName failed with error %d", errno);
        return false;
    }
    // A failure here is only logged: the connect, send and close waits below carry their own time
    // limits.
    if (!SocketUtilities::SetSocketReceiveTimeoutInSeconds(fd, kSocketTimeoutSeconds) ||
        !SocketUtilities::SetSocketSendTimeoutInSeconds(fd, kSocketTimeoutSeconds))
        VEK_WARNING("MetricsProcessor: failed to set RCVTIMEO option");

    const uint32_t serverN = TheConfig->GetConnectionServerResolvedIp();
    const uint16_t portH = TheConfig->GetXmlDefaults().CommonConfig.ConnectionServer.TcpPort;
    // The resolved address is used as stored, in network byte order, while the configured port is
    // in host order and needs htons; the log lines print the unconverted port.
    const sockaddr_in address = SocketUtilities::GetSocketAddressN(serverN, htons(portH));
    std::string addressText;
    SocketUtilities::GetAddressString(addressText, address.sin_addr);
    VEK_INFO("Peer is going to send rpt command to RdV server %s:%d ", addressText.c_str(),
             static_cast<int>(portH));

    // Until a network scan has found the server there is no address: 0
    // would reach this very computer.
    PeerConfigManager* config = ThePeerConfig();
    // CreateConnectionServerConnection takes over the socket and closes it itself when it refuses,
    // so fd is closed here only when that call is not made.
    std::unique_ptr<ClientConnection> connection;
    if (serverN != 0 && config)
        connection = config->CreateConnectionServerConnection(address, fd);
    else
        SocketUtilities::CloseSocket(fd);
    if (!connection || !connection->Connect(&address, &callback, kConnectTimeoutMilliSeconds)) {
        // A stop that cuts the connect short is the program ending, not a
        // fault: like a report cut short while it is sent.
        if (callback.MustAbort())
            VEK_INFO("MetricsProcessor: the report is given up, the program is stopping");
        else
            VEK_ERROR("Error in connect( %s:%d )", addressText.c_str(), static_cast<int>(portH));
        // Returns true although nothing was sent, so that the thread lives on and tries again at
        // the next turn.
        return true;
    }
    CommandMessage report;
    GetReportCommand(report.Encoded());
    const int result = report.Send(*connection, kWriteTimeoutMilliSeconds, &callback);
    switch (result) {
        case TcpStringIO::kDone:
            VEK_INFO("Successfully sent rpt to RdV server ");
            // The server closes once it has read the report; closing first,
            // with its session tickets unread, would reset the connection and
            // could drop the report before the server read it.
            if (connection->WaitForPeerClose(kWriteTimeoutMilliSeconds, &callback) != TcpStringIO::kPeerClosed)
                VEK_WARNING("MetricsProcessor: the connection server did not close after the report");
            break;
        case TcpStringIO::kTimeout:
            VEK_ERROR("WriteStringBlocking() timed out when connecting to RdV server");
            break;
        case TcpStringIO::kError:
            VEK_ERROR("WriteStringBlocking() got error when connecting to RdV server");
            break;
        case TcpStringIO::kAborted:
            // Shutdown: the loop ends at its next check.
            break;
        default:
            VEK_ASSERT(false);
            break;
    }
    return true;
}

bool MetricsProcessor::waitForServerAddress() {
    if (TheConfig->GetConnectionServerResolvedIp() != 0)
        return MustShutdown();
    VEK_INFO("MetricsProcessor: the report waits for the connection server's address");
    // Polls once a second; a shutdown ends the wait within the current second's step.
    while (TheConfig->GetConnectionServerResolvedIp() == 0)
        if (WaitMustShutdownOrTimeout(1))
            return true;
    return MustShutdown();
}

// Sleeps in steps of one second and reads the clock again after each, so a deadline can be overrun
// by about a second. A deadline already reached returns without sleeping.
bool MetricsProcessor::waitUntil(uint32_t deadline) {
    while (!_Port_DeadlineReached(deadline, _Port_GetMilliSeconds()))
        if (WaitMustShutdownOrTimeout(1))
            return true;
    return MustShutdown();
}

// Chooses between two rhythms by the last played time, where 0 means never. If it is 0 at first
// and a play is stored during the third minute, the loop ends after minuteWaits = 3, about 180000
// ms from the start, and the report goes out. With no play it ends after 720 waits, 43200000 ms or
// 12 hours.
bool MetricsProcessor::waitForNextReport() {
    // The minute waits count from one start, so a clock that jumps ahead
    // (the tests' seam) ends every wait it passed.
    const uint32_t start = _Port_GetMilliSeconds();
    unsigned minuteWaits = 0;
    while (minuteWaits < kMinuteWaits && TheConfig->GetLastPlayedTime() == 0) {
        VEK_DEBUG("MetricsProcessor::Process: sleep 1min");
        ++minuteWaits;
        if (waitUntil(start + minuteWaits * kMinuteMilliSeconds))
            return true;
    }
    // At least one minute wait means the user had not played anything when the turn began: the
    // first play or the full count has now ended the wait, so no further 12 hours are added.
    if (minuteWaits > 0)
        return MustShutdown();
    VEK_DEBUG("MetricsProcessor::Process: sleep %u s", kReportIntervalMilliSeconds / 1000);
    return waitUntil(start + kReportIntervalMilliSeconds);
}
