/*
 * Holds the packet pools, runs the UDP discovery responder and creates the connection object for a
 * transport type. Initialize opens the responder's socket, Process answers requests on it until
 * shutdown and then closes it. TryUdpDiscovery is the asking side: it probes a remote responder
 * from a short-lived socket of its own and compares the answered id with the expected one, so an
 * answer from a different manager counts as failure.
 */
#include "ZdpManager.h"

#include "ZdpUdpConnection.h"

#include "SocketUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "ZdpTcpConnection.h"
#include "ZdpTraceText.h"
#include "ZdpWaitLimit.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ZdpManager* ZdpManager::_theZdpManager = nullptr;

namespace {

// A probe sends its request this many times at once, against loss.
constexpr int kDiscoveryRequestCopies = 4;
// Longest part of an unexpected request that is traced.
constexpr size_t kTracedRequestBytes = 128;
constexpr char kUndecodableAddress[] = "*** sockaddr_in decoding FAILED ***";

std::string addressText(const sockaddr_in& address) {
    std::string text;
    if (!SocketUtilities::GetAddressAndPortString(text, address))
        text = kUndecodableAddress;
    return text;
}

// 0, or the system error of the send.
int sendText(int socket, const std::string& text, const sockaddr_in& to) {
    // MSG_DONTWAIT makes a full send buffer come back as an error instead of blocking the
    // responder or the probe.
    ssize_t sent = sendto(socket, text.data(), text.size(), MSG_DONTWAIT,
                          reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    return sent < 0 ? errno : 0;
}

void traceSendFailure(const char* prefix, int error) {
    if (error == EWOULDBLOCK || error == EAGAIN)
        VEK_ERROR("%ssendto() failed with EWOULDBLOCK ", prefix);
    else
        VEK_ERROR("%ssendto() failed, with socket/WSA error %d", prefix, error);
}

std::string discoveryResponse(int id) {
    char text[64];
    snprintf(text, sizeof(text), DISCOVERY_RESPONSE_STRING_FORMAT, id);
    return text;
}

// The id of a response: the prefix, then a decimal number (trailing bytes
// are ignored). False when no number follows the prefix.
bool readDiscoveryResponse(const std::string& data, int& id) {
    // The format without its "%d".
    static const std::string prefix(DISCOVERY_RESPONSE_STRING_FORMAT,
                                    sizeof(DISCOVERY_RESPONSE_STRING_FORMAT) - 3);
    // The 3 taken off above covers the two characters of the number format and the terminating
    // zero that sizeof counts. Data shorter than the prefix compares unequal and is refused as
    // well.
    if (data.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string rest = data.substr(prefix.size());  // stops at the first zero byte below
    const char* start = rest.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = strtol(start, &end, 10);
    // ERANGE covers numbers beyond long; the two int bounds matter where long is wider, as with
    // 3000000000, which fits a 64-bit long but not an int.
    if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    id = static_cast<int>(value);
    return true;
}

// A UDP socket bound to any local address and a port the system chose, with
// that port in network byte order; -1 with `error` (the system's) on failure.
int openUdpSocket(uint16_t& portN, int& error) {
    int socket = _Port_INVALID_SOCKET;
    sockaddr_in name{};
    if (!SocketUtilities::GetSocketAndOrName(socket, IPPROTO_UDP, htonl(INADDR_ANY), name)) {
        // Saved before CloseSocket, which may overwrite errno.
        error = errno;
        if (socket != _Port_INVALID_SOCKET)
            SocketUtilities::CloseSocket(socket);
        return _Port_INVALID_SOCKET;
    }
    portN = name.sin_port;
    return socket;
}

// Both sides are in network byte order, so they compare without conversion; the padding of
// sockaddr_in is left out because it carries no address.
bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

ZdpManager::ZdpManager(bool useDiscovery, unsigned discoveryTimeoutSeconds)
    : ZdpManager(useDiscovery, discoveryTimeoutSeconds, ZdpUdpConfig()) {}

ZdpManager::ZdpManager(bool useDiscovery, unsigned discoveryTimeoutSeconds,
                       const ZdpUdpConfig& tuning)
    : Processor("ZdpManager", 1),
      _useUdpDiscovery(useDiscovery),
      _udpDiscoveryServerId(InitId()),
      _udpDiscoveryTimeout(discoveryTimeoutSeconds),
      _udpConfig(tuning) {
    // One manager may exist at a time; a second one may be built only after the first is
    // destroyed.
    VEK_ASSERT(NULL == _theZdpManager);
    _theZdpManager = this;
    // Each pool is sized at twice the sum of window and slack: a window of 100 with a slack of 10
    // would give 220 packets.
    const int packetOutPoolSize = 2 * (_udpConfig._maxUnackedPacketsOut + kPoolSlack);
    const int packetInPoolSize = 2 * (_udpConfig._maxPendingPacketsIn + kPoolSlack);
    _packetOutPool = std::make_unique<AllocationPool<UdpPacketOut>>(packetOutPoolSize, INT_MAX);
    _packetInPool = std::make_unique<AllocationPool<UdpPacketIn>>(packetInPoolSize, INT_MAX);
    VEK_INFO("ZdpManager::ZdpManager(): packetOut pool size: %d  - packetIn pool size: %d",
             packetOutPoolSize, packetInPoolSize);
}

ZdpManager::~ZdpManager() {
    VEK_ASSERT(_theZdpManager != NULL);
    // Cleared only when it points here, so that the pointer to another instance is left alone.
    if (_theZdpManager == this)
        _theZdpManager = nullptr;
    // Outgoing streams return the packets they hold to this pool when they are destroyed, so they
    // must be gone before the manager is.
    _packetOutPool.reset();
    _packetInPool.reset();
    // Left open only when the responder thread never ran.
    if (_udpDiscoveryServerSocket != _Port_INVALID_SOCKET)
        SocketUtilities::CloseSocket(_udpDiscoveryServerSocket);
}

// Chooses the id this instance's responder answers with. random() yields 0 to 2147483647, so the
// cast to int loses nothing and the id is never negative. srandom reseeds the generator for the
// whole process.
int ZdpManager::InitId() {
    srandom(_Port_GetMilliSeconds());
    return static_cast<int>(random());
}

bool ZdpManager::Initialize() {
    // A second call only meets the base's assertion; the socket stays the same.
    if (_useUdpDiscovery && _udpDiscoveryServerSocket == _Port_INVALID_SOCKET) {
        int error = 0;
        // Also stores the chosen port, in network byte order. TryUdpDiscovery asserts that it is
        // set, so Initialize has to come first.
        _udpDiscoveryServerSocket = openUdpSocket(_udpDiscoveryServerLocalPort, error);
        if (_udpDiscoveryServerSocket == _Port_INVALID_SOCKET) {
            VEK_ERROR("ZdpManagerInitialize:: cannot create UDP Discovery socket with error %d",
                      error);
            return false;
        }
        VEK_ASSERT(_udpDiscoveryServerLocalPort);
    }
    return Processor::Initialize();
}

bool ZdpManager::Process(int /*threadIndex*/) {
    VEK_ASSERT(IsInitialized());
    // Without discovery there is no socket to serve, so the thread just waits for shutdown.
    if (!_useUdpDiscovery) {
        WaitMustShutdown();
        VEK_INFO("ZdpManager::Process() immidiatley returned.");
        return true;
    }
    VEK_ASSERT(_udpDiscoveryServerSocket != _Port_INVALID_SOCKET);
    // Each round waits for a datagram for a limited time, so the shutdown request is looked at
    // again even when nothing arrives.
    while (!MustShutdown())
        answerDiscoveryRequest(_udpDiscoveryServerSocket);
    SocketUtilities::CloseSocket(_udpDiscoveryServerSocket);
    // Tells the destructor that the socket is already closed; a second close could hit an
    // unrelated descriptor that had been given the same number.
    _udpDiscoveryServerSocket = _Port_INVALID_SOCKET;
    VEK_INFO("ZdpManager::Process() returned.");
    return true;
}

// Handles at most one datagram. Errors, time-outs and unexpected requests end only this round, and
// the loop in Process carries on.
void ZdpManager::answerDiscoveryRequest(int socket) {
    bool timedOut = false;
    std::string data;
    sockaddr_in sender{};
    const int error = SocketUtilities::SelectForReadAndReadDatagram(
        socket, kDiscoveryWaitMilliSeconds, timedOut, data, &sender);
    if (error != 0) {
        VEK_ERROR("ZdpManager::Process(): UDP Discovery server: got error %d reading", error);
        return;
    }
    if (timedOut)
        return;
    if (data.empty()) {
        VEK_DEBUG("ZdpManager::Process(): UDP Discovery server: received empty Discovery request "
                  "message ");
        return;
    }
    // The whole datagram must equal the request; extra bytes at either end make it unexpected, and
    // it gets no answer.
    if (data != DISCOVERY_REQUEST_STRING) {
        VEK_DEBUG("ZdpManager::Process(): UDP Discovery server: received unexpected Discovery "
                  "request message <%s>",
                  printableText(data, kTracedRequestBytes).c_str());
        return;
    }
    VEK_DEBUG("ZdpManager::Process(): receive discovery request message from <%s>",
              addressText(sender).c_str());
    // Sent through the socket that received the request, so the answer comes from the very port
    // that was probed; the asking side drops answers from elsewhere.
    const int sendError = sendText(socket, discoveryResponse(_udpDiscoveryServerId), sender);
    if (sendError != 0)
        traceSendFailure("ZdpManager::Process(): UDP Discovery server: ", sendError);
}

std::unique_ptr<ZdpConnection> ZdpManager::CreateConnection(Zdp::TransportType transportType,
                                                            unsigned protocolVersion) {
    VEK_ASSERT(transportType != Zdp::UNDEFINED_TRANSPORT);
    VEK_ASSERT(protocolVersion >= 1);
    switch (transportType) {
        case Zdp::UDP:
            VEK_ASSERT(protocolVersion <= GetZdpUdpVersion());
            // Versions count from 1 up to the transport's highest, both included. Anything outside
            // gives null, which callers have to check for.
            if (protocolVersion < 1 || protocolVersion > GetZdpUdpVersion())
                return nullptr;
            return std::make_unique<ZdpUdpConnection>(static_cast<int>(protocolVersion));
        case Zdp::TCP:
            VEK_ASSERT(protocolVersion <= GetZdpTcpVersion());
            if (protocolVersion < 1 || protocolVersion > GetZdpTcpVersion())
                return nullptr;
            return std::make_unique<ZdpTcpConnection>(protocolVersion);
        default:
            VEK_ASSERT(false);
            return nullptr;
    }
}

// Takes address and port in network byte order. Blocks until the probed endpoint answers, an error
// occurs or the time runs out, and is true only for an answer with the expected id.
bool ZdpManager::TryUdpDiscovery(unsigned long addressN, unsigned short portN, int expectedId) {
    VEK_ASSERT(_udpDiscoveryServerLocalPort != 0);
    const sockaddr_in destination =
        SocketUtilities::GetSocketAddressN(static_cast<uint32_t>(addressN), portN);
    const std::string destinationText = addressText(destination);

    uint16_t localPortN = 0;
    int error = 0;
    const int probeSocket = openUdpSocket(localPortN, error);
    if (probeSocket == _Port_INVALID_SOCKET) {
        VEK_ERROR("ZdpManager::TryUdpDiscovery: cannot create UDP Discovery socket with error %d "
                  "to remote server %s",
                  error, destinationText.c_str());
        return false;
    }
    // Owns the probe socket from here on, so the returns below need no close of their own.
    ScopedSocket probe(probeSocket);

    // One answer is enough: the loop below stops at the first datagram from the destination and
    // leaves answers to the other copies unread. A failed send gives up the whole probe.
    for (int copy = 0; copy < kDiscoveryRequestCopies; ++copy) {
        const int sendError = sendText(probe.Fd(), DISCOVERY_REQUEST_STRING, destination);
        if (sendError != 0) {
            traceSendFailure("ZdpManager::TryUdpDiscovery(): ", sendError);
            return false;
        }
    }

    // Only the responder that was probed may answer: a datagram from any
    // other address or port is passed over and the wait goes on.
    bool success = false;
    // One limit spans the whole wait, so passed-over datagrams do not extend it. A setting of 5
    // seconds gives 5000 milliseconds; the cast comes before the multiplication so that it is done
    // in unsigned long.
    const ZdpWaitLimit limit(static_cast<unsigned long>(_udpDiscoveryTimeout) * 1000);
    for (;;) {
        bool timedOut = false;
        std::string data;
        sockaddr_in sender{};
        const int result = SocketUtilities::SelectForReadAndReadDatagram(
            probe.Fd(), limit.Remaining(), timedOut, data, &sender);
        VEK_INFO("ZdpManager::TryUdpDiscovery(): result=%d isTimeout=%d ", result, timedOut ? 1 : 0);
        if (result != 0 || timedOut)
            break;
        if (!sameEndpoint(sender, destination)) {
            VEK_WARNING("ZdpManager::TryUdpDiscovery(): ignored a datagram from %s while probing %s",
                        addressText(sender).c_str(), destinationText.c_str());
            // Datagrams already waiting can still be read when no time remains, so without this
            // check a steady flow from other senders could keep the loop running past the limit.
            if (limit.Passed())
                break;
            continue;
        }
        int discoveryId = 0;
        const bool read = readDiscoveryResponse(data, discoveryId);
        VEK_INFO("ZdpManager::TryUdpDiscovery(): discoveryId=%d remoteZdpUdpDiscoveryServerId=%d",
                 discoveryId, expectedId);
        // An unreadable answer leaves discoveryId at 0, so the read flag is needed to keep it from
        // matching an expected id of 0. A wrong id from the right endpoint also ends the wait.
        success = read && discoveryId == expectedId;
        break;
    }
    VEK_INFO("ZdpManager::TryUdpDiscovery(): discovery %s for %s",
             success ? "successful" : "failed", destinationText.c_str());
    return success;
}
