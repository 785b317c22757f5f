// An HTTP proxy's CONNECT method with Basic credentials.

#include "Base64.h"
#include "NetworkProxy.h"
#include "ProxySecrets.h"
#include "SocketUtils.h"
#include "TunnelWaiter.h"
#include "VekTrace.h"

#include <cctype>
#include <cstring>

namespace {

const char* const kTunnelName = "NetworkProxy::HttpTunnelConnect()";
const char* const kCheckName = "NetworkProxy::CheckHttpResponse()";
// Largest piece taken by one receive.
constexpr size_t kPieceSize = 256;

std::string targetText(const HostAddress& destination) {
    std::string host;
    if (destination.kind == HostAddress::kHostName)
        host = destination.hostName;
    else
        SocketUtilities::GetAddressString(host, destination.address.sin_addr);
    return host + ":" + std::to_string(destination.port);
}

bool endsWith(const std::string& text, const char* suffix) {
    size_t length = strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

bool headerComplete(const std::string& text) {
    return endsWith(text, "\r\n\r\n") || endsWith(text, "\n\n");
}

// How many of the `count` bytes at `peeked` belong to the answer whose first
// part is `sofar`: all of them, or up to and including the empty line.
size_t answerBytes(const std::string& sofar, const char* peeked, size_t count) {
    // The last three bytes received are enough to find an end that straddles two pieces.
    std::string window = sofar.size() > 3 ? sofar.substr(sofar.size() - 3) : sofar;
    for (size_t i = 0; i < count; ++i) {
        window += peeked[i];
        if (headerComplete(window))
            return i + 1;
    }
    return count;
}

// Receives the proxy's answer up to the empty line that ends its header and
// not one byte further: what follows belongs to the destination (a server that
// speaks first). Bytes are looked at before they are taken from the socket.
// An answer that ends before its empty line is no answer: the tunnel behind
// it is already closed.
bool receiveAnswer(int socket, TunnelWaiter& waiter, std::string& response) {
    for (;;) {
        char piece[kPieceSize];
        ssize_t peeked =
            waiter.ReceiveSome(socket, piece, sizeof(piece), MSG_PEEK, waiter.AnswerDeadline());
        if (peeked < 0)
            return false;
        size_t wanted = answerBytes(response, piece, static_cast<size_t>(peeked));
        ssize_t taken = recv(socket, piece, wanted, 0);
        if (taken <= 0) {
            VEK_ERROR("%s: Error receiving", kTunnelName);
            return false;
        }
        response.append(piece, static_cast<size_t>(taken));
        VEK_DEBUG("%s: Received so far: %s", kTunnelName, response.c_str());
        if (headerComplete(response))
            return true;
        if (response.size() > NetworkProxy::kMaxHttpResponseLength) {
            VEK_ERROR("%s: Response too long", kTunnelName);
            return false;
        }
    }
}

int httpExchange(int socket, const HostAddress& destination, const std::string& username,
                 const std::string& password, TunnelWaiter& waiter) {
    VEK_DEBUG("%s: Sending=%s", kTunnelName,
              NetworkProxy::CreateHttpConnectRequest(destination, username, password, true).c_str());
    std::string request = NetworkProxy::CreateHttpConnectRequest(destination, username, password, false);
    int sent = SocketUtilities::SendFull(socket, request.data(), request.size(), 0);
    wipeSecret(request);
    if (sent != 0) {
        VEK_ERROR("%s: Failed sending request", kTunnelName);
        return -1;
    }
    std::string response;
    if (!receiveAnswer(socket, waiter, response))
        return -1;
    VEK_DEBUG("%s: Read full response", kTunnelName);
    return NetworkProxy::CheckHttpResponse(response);
}

}  // namespace

std::string NetworkProxy::CreateHttpConnectRequest(const HostAddress& destination,
                                                   const std::string& username,
                                                   const std::string& password, bool forTrace) {
    std::string request = "CONNECT " + targetText(destination) + " HTTP/1.1\r\n";
    if (!username.empty()) {
        request += "Proxy-authorization: basic ";
        if (forTrace) {
            request += "<redacted>";
        } else {
            std::string credentials = username + ":" + password;
            Base64::Encode(reinterpret_cast<const unsigned char*>(credentials.data()),
                           credentials.size(), request, false);
            wipeSecret(credentials);
        }
        request += "\r\n";
    }
    request += "\r\n";
    return request;
}

int NetworkProxy::HttpTunnelConnect(int socket, const HostAddress& destination,
                                    const std::string& username, const std::string& password,
                                    const TunnelLimits& limits) {
    return RunTunnelExchange(limits, kTunnelName, [&](TunnelWaiter& waiter) {
        return httpExchange(socket, destination, username, password, waiter);
    });
}

int NetworkProxy::CheckHttpResponse(const std::string& response) {
    const size_t size = response.size();
    if (size < 12) {
        VEK_ERROR("%s: Response too short", kCheckName);
        return -1;
    }
    if (response.compare(0, 5, "HTTP/") != 0) {
        VEK_ERROR("%s: Response is not HTTP", kCheckName);
        return -1;
    }
    auto isDigit = [&](size_t i) { return i < size && isdigit(static_cast<unsigned char>(response[i])); };
    size_t i = 5;
    while (isDigit(i))
        ++i;
    if (i >= size || response[i] != '.') {
        VEK_ERROR("%s: Missing dot %d", kCheckName, static_cast<int>(i));
        return -1;
    }
    ++i;
    while (isDigit(i))
        ++i;
    if (i >= size || response[i] != ' ') {
        VEK_ERROR("%s: Missing space %d", kCheckName, static_cast<int>(i));
        return -1;
    }
    while (i < size && response[i] == ' ')
        ++i;
    if (size - i < 3) {
        VEK_ERROR("%s: Parsing HTTP version", kCheckName);
        return -1;
    }
    if (response.compare(i, 3, "200") != 0) {
        VEK_ERROR("%s: Response code is not OK", kCheckName);
        return -1;
    }
    return 0;
}
