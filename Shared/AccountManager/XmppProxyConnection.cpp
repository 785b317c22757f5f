/*
 * Opens the XMPP connection's TCP socket through vek_getaddrinfo and vek_connect instead of the
 * library's own connect code. connect() obtains the socket from ConnectToHost, stores it in
 * m_socket and lets the base class carry on from there. ConnectToHost reports failure as a negated
 * gloox error, which connect() turns back and passes to the handler.
 */
#include "XmppProxyConnection.h"

#include "NetworkProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

XmppProxyConnection::XmppProxyConnection(gloox::ConnectionDataHandler* handler,
                                         const gloox::LogSink& logSink, const std::string& server,
                                         int port)
    : ConnectionTCPClient(handler, logSink, server, port) {}

gloox::ConnectionError XmppProxyConnection::connect() {
    // A socket that is already open is kept; opening another would overwrite its descriptor and
    // leak it.
    if (m_socket < 0) {
        const int socket = ConnectToHost(m_server, m_port, m_logInstance);
        if (socket < 0) {
            const auto error = static_cast<gloox::ConnectionError>(-socket);
            m_state = gloox::StateDisconnected;
            if (m_handler)
                m_handler->handleDisconnect(this, error);
            return error;
        }
        // The library's connect finds the socket open and goes straight on to
        // announce the connection.
        m_socket = socket;
    }
    return ConnectionTCPClient::connect();
}

// Overridden so that a copy made through the base interface also connects this way. It shares the
// handler and target but not the socket.
gloox::ConnectionBase* XmppProxyConnection::newInstance() const {
    return new XmppProxyConnection(m_handler, m_logInstance, m_server, m_port);
}

// Returns a connected descriptor that the caller must close. Descriptors are never negative, so
// the sign alone separates success from an error; each failure after the socket is created closes
// it first.
int XmppProxyConnection::ConnectToHost(const std::string& host, int port,
                                       const gloox::LogSink& logSink) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket < 0)
        return -gloox::ConnConnectionRefused;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    if (vek_getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || result == nullptr) {
        if (result)
            vek_freeaddrinfo(result);
        ::close(socket);
        return -gloox::ConnDnsError;
    }
    // The cast holds because the hints ask for AF_INET results only.
    const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof(dotted));
    // The text is built now because address points into result, which is freed before either log
    // line is written.
    const std::string target =
        host + " (" + dotted + ":" + std::to_string(ntohs(address->sin_port)) + ")";
    const bool connected = vek_connect(socket, result->ai_addr, result->ai_addrlen) == 0;
    vek_freeaddrinfo(result);
    if (!connected) {
        logSink.dbg(gloox::LogAreaClassDns, "connection to " + target + " failed");
        ::close(socket);
        return -gloox::ConnConnectionRefused;
    }
    logSink.dbg(gloox::LogAreaClassDns, "connecting to " + target);
    return socket;
}
