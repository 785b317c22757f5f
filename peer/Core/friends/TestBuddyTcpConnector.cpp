/*
 * Opens the connection through HttpSocket, then asks the socket for its two addresses and keeps
 * them with the host and port. A failed attempt returns before anything is stored, so the details
 * of the last good connection stay.
 */
#include "TestBuddyTcpConnector.h"

#include "HttpResults.h"
#include "HttpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

bool endOf(int fd, bool local, std::string& address, uint16_t& port) {
    sockaddr_in name{};
    socklen_t length = sizeof(name);
    const int rc = local ? getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length)
                         : getpeername(fd, reinterpret_cast<sockaddr*>(&name), &length);
    char text[INET_ADDRSTRLEN] = {0};
    if (rc != 0 || name.sin_family != AF_INET || !inet_ntop(AF_INET, &name.sin_addr, text, sizeof(text)))
        return false;
    address = text;
    port = ntohs(name.sin_port);
    return true;
}

}  // namespace

int TestBuddyTcpConnector::Connect(const std::string& host, uint16_t port, int connectTimeoutMilliSeconds) {
    int fd = -1;
    const int rc = HttpSocket::Connect(host, port, connectTimeoutMilliSeconds, fd);
    // A positive result would pass for a descriptor, so it becomes kConnectFailed.
    if (rc != HttpResult::kSuccess)
        return rc < 0 ? rc : HttpResult::kConnectFailed;
    _host = host;
    _port = port;
    // endOf writes nothing when it fails or the end is not IPv4, so the reset keeps the previous
    // connection's addresses from showing.
    _info = SocketInfo();
    endOf(fd, true, _info.localAddress, _info.localPort);
    endOf(fd, false, _info.remoteAddress, _info.remotePort);
    return fd;
}

HttpClient::Connector TestBuddyTcpConnector::AsClientConnector() {
    return [this](const std::string& host, uint16_t port, int timeoutMilliSeconds) {
        return Connect(host, port, timeoutMilliSeconds);
    };
}
