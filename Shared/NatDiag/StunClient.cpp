/*
 * Exchanges STUN messages over one UDP socket, which Bind must open before anything is sent or
 * read. SendMsg picks a row of the kind table and calls that row's public send method, which goes
 * through sendKind to SendRequest; Response then reads and parses one datagram. Sends and reads
 * share the server address: each send kind sets it to the destination, and each parsed datagram
 * replaces it with the sender. TestHairPin uses Ping and Response directly on two clients.
 */
#include "StunClient.h"

#include "SocketUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <string>
#include <sys/socket.h>

namespace {

// What each kind of request sends, and the operation that sends it.
struct KindRow {
    const char* name;
    bool changePort;
    bool changeIp;
    bool (StunClient::*send)(unsigned long, unsigned short, unsigned char);
};
// Indexed by MSG_Reply, so the rows must stay in the order of the enum values: kKinds[2] has to be
// the row for MSG_ChangePortChangeIP.
const KindRow kKinds[] = {
    {"Ping", false, false, &StunClient::Ping},
    {"ChangePort", true, false, &StunClient::ChangePort},
    {"ChangePortChangeIP", true, true, &StunClient::ChangePortChangeIP},
};

// Guards the table index against integers cast to the enum. A new last kind needs both a table row
// and a new upper bound here.
bool isKind(StunClient::MSG_Reply kind) {
    return kind >= StunClient::MSG_Ping && kind <= StunClient::MSG_ChangePortChangeIP;
}

// Only the first octet is compared; the remaining octets are random and differ between resends, so
// an answer to any resend of the same id matches. An id of 0 leaves that octet random too, so
// callers that wait for an answer need a non-zero id.
bool startsWith(const StunMessage& message, unsigned char id) {
    return message.msgHdr.id.octet[0] == id;
}

}  // namespace

StunClient::StunClient(AbortCallback* abortCallback) : _abortCallback(abortCallback) {}

StunClient::~StunClient() {
    // -1 means Bind never opened a socket, so there is nothing to close.
    if (_socket != -1)
        SocketUtilities::CloseSocket(_socket);
}

bool StunClient::mustAbort() const { return _abortCallback && _abortCallback->MustAbort(); }

bool StunClient::Bind(unsigned long localAddressH, unsigned short& portH) {
    sockaddr_in name{};
    if (!SocketUtilities::GetSocketAndOrName(_socket, IPPROTO_UDP,
                                             htonl(static_cast<uint32_t>(localAddressH)), name)) {
        VEK_ERROR("Cannot create UDP socket with error %d", errno);
        return false;
    }
    // The socket name holds the port in network order. The caller's portH is written only on
    // success.
    portH = ntohs(name.sin_port);
    return true;
}

bool StunClient::Ping(unsigned long addrH, unsigned short portH, unsigned char id) {
    VEK_ASSERT(addrH && portH);
    return sendKind(MSG_Ping, addrH, portH, id);
}

bool StunClient::ChangePort(unsigned long addrH, unsigned short portH, unsigned char id) {
    return sendKind(MSG_ChangePort, addrH, portH, id);
}

bool StunClient::ChangePortChangeIP(unsigned long addrH, unsigned short portH, unsigned char id) {
    VEK_ASSERT(addrH && portH);
    return sendKind(MSG_ChangePortChangeIP, addrH, portH, id);
}

bool StunClient::sendKind(MSG_Reply kind, unsigned long addrH, unsigned short portH,
                          unsigned char id) {
    // The kind is not checked here: the three callers pass constants, and SendMsg checks its own
    // before it reaches them.
    const KindRow& row = kKinds[kind];
    // Stored before the send, so GetServerAddress names this destination even when the send fails.
    _serverAddress.addr = static_cast<uint32_t>(addrH);
    _serverAddress.port = portH;
    if (!SendRequest(_serverAddress, row.changePort, row.changeIp, id)) {
        VEK_INFO("StunClient::%s(): SendRequest() failed", row.name);
        return false;
    }
    return true;
}

bool StunClient::SendRequest(StunAddress4& stunAddr, bool changePort, bool changeIp,
                             unsigned char id) {
    VEK_ASSERT(stunAddr.addr != 0);
    VEK_ASSERT(stunAddr.port != 0);
    if (stunAddr.addr == 0 || stunAddr.port == 0)
        return false;
    StunMessage request;
    // A size of 0 makes the builder leave out the username, as the empty password below makes the
    // encoder leave out the integrity. The request is then a 20-byte header plus an 8-byte change
    // request, 28 bytes.
    const StunAtrString noUsername{};
    stunBuildReqSimple(&request, noUsername, changePort, changeIp, id);
    char buffer[kRequestBufferSize];
    const StunAtrString noPassword{};
    const unsigned int len = stunEncodeMessage(request, buffer, sizeof(buffer), noPassword, false);
    VEK_ASSERT(len > 0);
    if (len == 0) {
        VEK_INFO("StunClient::SendRequest(): stunEncodeMessage() failed");
        return false;
    }
    const sockaddr_in to = SocketUtilities::GetSocketAddressH(stunAddr.addr, stunAddr.port);
    const ssize_t sent = sendto(_socket, buffer, len, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    // A short count fails just like -1. The cast keeps the comparison signed, and errno is logged
    // only for a negative result, since a short send does not set it.
    if (sent != static_cast<ssize_t>(len)) {
        VEK_INFO("StunClient::SendRequest(): sendto() sent %ld of %u bytes (error %d)",
                 static_cast<long>(sent), len, sent < 0 ? errno : 0);
        return false;
    }
    VEK_DEBUG("SendDatagram():  to %s:%d ", vek_htoa(stunAddr.addr).c_str(), stunAddr.port);
    return true;
}

// A timeout, a socket error and a malformed datagram all return false, and none of them touches
// the server address. After a parse failure the message may be partly filled.
bool StunClient::Response(StunMessage& message, unsigned long waitMilliSeconds) {
    stunClearMessage(message);
    bool timedOut = false;
    std::string datagram;
    sockaddr_in from{};
    // A failed wait or receive is traced by the socket layer.
    if (SocketUtilities::SelectForReadAndReadDatagram(_socket, waitMilliSeconds, timedOut,
                                                      datagram, &from) != 0)
        return false;
    if (!stunParseMessage(datagram.data(), static_cast<unsigned int>(datagram.size()), message,
                          false)) {
        VEK_DEBUG("StunClient::Response(): stunParseMessage() failed");
        return false;
    }
    _serverAddress.addr = ntohl(from.sin_addr.s_addr);
    _serverAddress.port = ntohs(from.sin_port);
    VEK_DEBUG("Response():  from %s:%d ", vek_htoa(_serverAddress.addr).c_str(),
              _serverAddress.port);
    return true;
}

bool StunClient::SendMsg(MSG_Reply kind, unsigned long addrH, unsigned short portH,
                         unsigned char id, StunMessage& answer, unsigned long waitMilliSeconds,
                         unsigned long totalMilliSeconds, unsigned long& requestsSent) {
    stunClearMessage(answer);
    VEK_INFO("SendMsg(): =============================================");
    // Set before the first return, so the count is valid on every path.
    requestsSent = 0;
    VEK_ASSERT(isKind(kind));
    if (!isKind(kind))
        return false;
    const KindRow& row = kKinds[kind];
    auto send = [&]() {
        if ((this->*row.send)(addrH, portH, id))
            return true;
        VEK_INFO("SendMsg(): %s() returned false", row.name);
        return false;
    };
    if (!send())
        return false;
    requestsSent = 1;
    const unsigned long wait = waitMilliSeconds != 0 ? waitMilliSeconds : kDefaultWaitMilliSeconds;
    const uint32_t start = _Port_GetMilliSeconds();
    // Time is checked only between waits, so a call can overrun the total by about one wait. With
    // a wait of 50 and a total of 200, four empty waits each cause a resend and requestsSent ends
    // at 5. A total of 0 sends once and returns false without waiting.
    while (_Port_GetMilliSeconds() - start < totalMilliSeconds) {
        if (mustAbort())
            return false;
        if (!Response(answer, wait)) {
            if (!send())
                return false;
            ++requestsSent;
            continue;
        }
        if (startsWith(answer, id)) {
            VEK_INFO("SendMsg(): returning true");
            return true;
        }
        // A late answer to an earlier request: its own request was answered
        // already, so wait on without sending again.
    }
    VEK_INFO("SendMsg(): bResponse is FALSE");
    return false;
}

bool StunClient::TestHairPin(StunClient& first, unsigned long firstAddrH,
                             unsigned short firstPortH, StunClient& second,
                             unsigned long secondAddrH, unsigned short secondPortH,
                             unsigned long waitMilliSeconds, unsigned long totalMilliSeconds,
                             AbortCallback* abortCallback) {
    const uint32_t start = _Port_GetMilliSeconds();
    while (!(abortCallback && abortCallback->MustAbort()) &&
           _Port_GetMilliSeconds() - start < totalMilliSeconds) {
        // Both clients send, which also gives the NAT outbound traffic from each mapping towards
        // the other. Failed sends are ignored because the next round repeats them. Only the second
        // client is read; whatever reaches the first stays queued in its socket.
        second.Ping(firstAddrH, firstPortH, kHairPinId);
        first.Ping(secondAddrH, secondPortH, kHairPinId);
        StunMessage message;
        if (second.Response(message, waitMilliSeconds) && startsWith(message, kHairPinId))
            return true;
    }
    return false;
}
