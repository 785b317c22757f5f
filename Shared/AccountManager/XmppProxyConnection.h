#pragma once
// The XMPP client's TCP connection, opened through the proxy-aware socket
// calls so that it follows the configured SOCKS or HTTP proxy: with a proxy in
// force the name resolves to the proxy layer's fake address and the proxy
// resolves the host itself. Only the first address of the answer is tried.

#include <gloox/connectiontcpclient.h>

#include <string>

class XmppProxyConnection : public gloox::ConnectionTCPClient {
public:
    XmppProxyConnection(gloox::ConnectionDataHandler* handler, const gloox::LogSink& logSink,
                        const std::string& server, int port);

    // Opens the socket, then lets the library take it over; a failure is
    // reported to the data handler as the library's own connect would.
    gloox::ConnectionError connect() override;
    gloox::ConnectionBase* newInstance() const override;

    // A connected IPv4 TCP socket to the first address `host` resolves to,
    // or the negated library error: ConnDnsError when the name does not
    // resolve, ConnConnectionRefused when the socket or the connect fails.
    // Each attempt is logged to `logSink` at debug level in the DNS area.
    static int ConnectToHost(const std::string& host, int port, const gloox::LogSink& logSink);
};
