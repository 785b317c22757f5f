#pragma once
// This computer's IPv4 interfaces as the UPnP host sees them, and the
// address rules of its local-only mode.

#include <string>
#include <vector>

struct UpnpInterface {
    std::string name;
    std::string address;    // dotted
    std::string broadcast;  // dotted, empty without one
    unsigned index = 0;
    bool loopback = false;
    bool canMulticast = false;
};

namespace UpnpNetwork {
// Every interface that is up and holds an IPv4 address (one entry per address).
std::vector<UpnpInterface> ListInterfaces();
// Whether the address belongs to this computer: 127.0.0.0/8 or an address of
// one of its interfaces.
bool IsOwnAddress(const std::string& address);
// The own-address rule of the HTTP core: the client reached us from the very
// address it reached (so it runs here) or over loopback.
bool IsLocalClient(const std::string& localAddress, const std::string& remoteAddress);
bool IsLoopback(const std::string& address);
// A dotted IPv4 address and nothing else.
bool IsDottedAddress(const std::string& text);
// The SERVER text of SSDP and of the devices' HTTP answers.
std::string ServerText();
}  // namespace UpnpNetwork
