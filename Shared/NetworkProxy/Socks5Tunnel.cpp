// SOCKS protocol version 5 with user name/password authentication.

#include "NetworkProxy.h"
#include "ProxySecrets.h"
#include "SocketUtils.h"
#include "TunnelWaiter.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

const char* const kConnectName = "NetworkProxy::Socks5Connect()";

constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kMethodNoAuthentication = 0x00;
constexpr uint8_t kMethodUserPassword = 0x02;
constexpr uint8_t kMethodNoneAcceptable = 0xFF;
constexpr uint8_t kUserPasswordVersion = 0x01;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kAddressIPv4 = 0x01;
constexpr uint8_t kAddressDomain = 0x03;
constexpr uint8_t kAddressIPv6 = 0x04;

bool sendAll(int socket, const std::vector<uint8_t>& bytes) {
    return SocketUtilities::SendFull(socket, bytes.data(), bytes.size(), 0) == 0;
}

// Chooses how to authenticate from the method the proxy picked. Credentials
// go out only when the proxy asked for them and they were offered.
bool authenticate(int socket, TunnelWaiter& waiter, uint8_t method, const std::string& username,
                  const std::string& password) {
    if (method == kMethodNoAuthentication) {
        VEK_DEBUG("%s: Using noauth", kConnectName);
        return true;
    }
    if (method == kMethodNoneAcceptable) {
        VEK_ERROR("%s: Server didn't pick authentication", kConnectName);
        return false;
    }
    if (method != kMethodUserPassword || username.empty()) {
        VEK_ERROR("%s: Unsupported authentication method %d", kConnectName, method);
        return false;
    }
    std::vector<uint8_t> request = NetworkProxy::Socks5CreateUserPasswordAuthRequest(username, password);
    bool sent = sendAll(socket, request);
    wipeSecret(request);
    if (!sent) {
        VEK_ERROR("%s: Failed to send connect request", kConnectName);
        return false;
    }
    uint8_t reply[2];
    if (!waiter.Receive(socket, reply, sizeof(reply))) {
        VEK_ERROR("%s: Failed reading the user/password auth response", kConnectName);
        return false;
    }
    if (reply[1] != 0x00) {
        VEK_ERROR("%s: The user/password auth failed", kConnectName);
        return false;
    }
    return true;
}

// Reads the whole connect reply, whose length depends on the type of the bound
// address, so that the first byte left in the socket is the destination's.
bool readConnectReply(int socket, TunnelWaiter& waiter) {
    uint8_t header[4];
    if (!waiter.Receive(socket, header, sizeof(header))) {
        VEK_ERROR("%s: Failed to read the connect reply", kConnectName);
        return false;
    }
    if (header[0] != kVersion) {
        VEK_ERROR("%s: Wrong connect reply: version = %d", kConnectName, header[0]);
        return false;
    }
    if (header[1] != 0x00) {
        std::string message;
        NetworkProxy::GetSocks5ErrorMessage(static_cast<int8_t>(header[1]), message);
        VEK_ERROR("%s: Error response (code=%d, msg=%s)", kConnectName,
                  static_cast<int>(static_cast<int8_t>(header[1])), message.c_str());
        return false;
    }
    size_t rest = 0;  // bound address and port
    switch (header[3]) {
    case kAddressIPv4:
        rest = 4 + 2;
        break;
    case kAddressIPv6:
        rest = 16 + 2;
        break;
    case kAddressDomain: {
        uint8_t nameLength = 0;
        if (!waiter.Receive(socket, &nameLength, 1)) {
            VEK_ERROR("%s: Failed to read the connect reply", kConnectName);
            return false;
        }
        rest = nameLength + 2u;
        break;
    }
    default:
        VEK_ERROR("%s: Unknown address type %d in the connect reply", kConnectName, header[3]);
        return false;
    }
    uint8_t bound[255 + 2];
    if (!waiter.Receive(socket, bound, rest)) {
        VEK_ERROR("%s: Failed to read the connect reply", kConnectName);
        return false;
    }
    return true;
}

int socks5Exchange(int socket, const HostAddress& destination, const std::string& username,
                   const std::string& password, TunnelWaiter& waiter) {
    if (destination.kind == HostAddress::kHostName)
        VEK_DEBUG("%s: hostname=%s", kConnectName, destination.hostName.c_str());
    else
        VEK_DEBUG("%s", kConnectName);
    if (!NetworkProxy::ValidateSocks5Request(destination, username, password))
        return -1;

    if (!sendAll(socket, NetworkProxy::Socsk5CreateInitRequest(username))) {
        VEK_ERROR("%s: Failed sending auth request", kConnectName);
        return -1;
    }
    VEK_DEBUG("%s: sent init request", kConnectName);
    uint8_t methodReply[2];
    if (!waiter.Receive(socket, methodReply, sizeof(methodReply))) {
        VEK_ERROR("%s: Failed reading auth response", kConnectName);
        return -1;
    }
    if (methodReply[0] != kVersion) {
        VEK_ERROR("%s: Wrong auth response: version = %d", kConnectName, methodReply[0]);
        return -1;
    }
    if (!authenticate(socket, waiter, methodReply[1], username, password))
        return -1;

    if (!sendAll(socket, NetworkProxy::Socks5CreateConnectRequest(destination))) {
        VEK_ERROR("%s: Failed to send connect request", kConnectName);
        return -1;
    }
    return readConnectReply(socket, waiter) ? 0 : -1;
}

}  // namespace

std::vector<uint8_t> NetworkProxy::Socsk5CreateInitRequest(const std::string& username) {
    if (username.empty())
        return {kVersion, 1, kMethodNoAuthentication};
    return {kVersion, 2, kMethodNoAuthentication, kMethodUserPassword};
}

std::vector<uint8_t> NetworkProxy::Socks5CreateUserPasswordAuthRequest(const std::string& username,
                                                                       const std::string& password) {
    std::vector<uint8_t> request;
    request.reserve(3 + username.size() + password.size());
    request.push_back(kUserPasswordVersion);
    request.push_back(static_cast<uint8_t>(username.size()));
    request.insert(request.end(), username.begin(), username.end());
    request.push_back(static_cast<uint8_t>(password.size()));
    request.insert(request.end(), password.begin(), password.end());
    return request;
}

std::vector<uint8_t> NetworkProxy::Socks5CreateConnectRequest(const HostAddress& destination) {
    std::vector<uint8_t> request{kVersion, kCommandConnect, 0x00};
    if (destination.kind == HostAddress::kHostName) {
        request.push_back(kAddressDomain);
        request.push_back(static_cast<uint8_t>(destination.hostName.size()));
        request.insert(request.end(), destination.hostName.begin(), destination.hostName.end());
        request.push_back(static_cast<uint8_t>(destination.port >> 8));
        request.push_back(static_cast<uint8_t>(destination.port & 0xFF));
    } else {
        request.push_back(kAddressIPv4);
        const auto* address = reinterpret_cast<const uint8_t*>(&destination.address.sin_addr.s_addr);
        request.insert(request.end(), address, address + 4);
        const auto* port = reinterpret_cast<const uint8_t*>(&destination.address.sin_port);
        request.insert(request.end(), port, port + 2);
    }
    VEK_DEBUG("%s: length=%d", "NetworkProxy::Socks5CreateConnectRequest()",
              static_cast<int>(request.size()));
    return request;
}

bool NetworkProxy::ValidateSocks5Request(const HostAddress& destination,
                                         const std::string& username,
                                         const std::string& password) {
    static const char* const kName = "NetworkProxy::ValidateSocks5Request()";
    if (destination.kind == HostAddress::kHostName &&
        destination.hostName.size() > kMaxSocks5FieldLength) {
        VEK_ERROR("%s: Host name is longer than 255 characters: %s", kName,
                  destination.hostName.c_str());
        return false;
    }
    if (username.size() > kMaxSocks5FieldLength) {
        VEK_ERROR("%s: Username is longer than 255 characters: %s", kName, username.c_str());
        return false;
    }
    if (password.size() > kMaxSocks5FieldLength) {
        // The password itself never reaches the log.
        VEK_ERROR("%s: Password is longer than 255 characters: length %zu", kName, password.size());
        return false;
    }
    return true;
}

void NetworkProxy::GetSocks5ErrorMessage(int code, std::string& text) {
    static const char* const kMessages[] = {
        "Request granted",
        "General failure",
        "Connection not allowed by ruleset",
        "Network unreachable",
        "Host unreachable",
        "Connection refused by destination host",
        "TTL expired",
        "Command not supported / protocol error",
        "Address type not supported",
    };
    constexpr int kCount = static_cast<int>(sizeof(kMessages) / sizeof(kMessages[0]));
    text = code >= 0 && code < kCount ? kMessages[code] : "Unknown";
}

int NetworkProxy::Socks5Connect(int socket, const HostAddress& destination,
                                const std::string& username, const std::string& password,
                                const TunnelLimits& limits) {
    return RunTunnelExchange(limits, kConnectName, [&](TunnelWaiter& waiter) {
        return socks5Exchange(socket, destination, username, password, waiter);
    });
}
