#pragma once
// The connection maker of the demo friend's downloads: a TCP connection to
// the demo content host, with the HTTP client's time-outs, and what is known
// of its two ends.

#include "HttpClient.h"

#include <cstdint>
#include <string>

class TestBuddyTcpConnector {
public:
    struct SocketInfo {
        std::string localAddress;
        uint16_t localPort = 0;
        std::string remoteAddress;
        uint16_t remotePort = 0;
    };

    TestBuddyTcpConnector() = default;
    virtual ~TestBuddyTcpConnector() = default;
    TestBuddyTcpConnector(const TestBuddyTcpConnector&) = delete;
    TestBuddyTcpConnector& operator=(const TestBuddyTcpConnector&) = delete;

    // A connected socket descriptor, handed to the HTTP client, which owns
    // and closes it; or a negative result of the HTTP core. The read and
    // write time-outs of the socket are the client's own.
    virtual int Connect(const std::string& host, uint16_t port, int connectTimeoutMilliSeconds);
    // The ends of the last connection made.
    virtual void GetInfo(SocketInfo& info) const { info = _info; }
    const std::string& Host() const { return _host; }
    uint16_t Port() const { return _port; }

    // This connector as the HTTP client's; it must outlive the client's requests.
    HttpClient::Connector AsClientConnector();

private:
    std::string _host;
    uint16_t _port = 0;
    SocketInfo _info;
};
