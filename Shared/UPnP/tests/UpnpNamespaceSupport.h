#pragma once
// What the tests with SSDP on real interfaces share: a namespace pair set up
// as this computer (A) and another machine of its network (B), work run in
// one of them, and waiting for a control point's log.

#include "NetworkNamespaces.h"
#include "ServiceProcess.h"
#include "UpnpHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string>
#include <unistd.h>

namespace upnptest {

// A holds `addressA`/24 and a loopback that carries multicast, B holds
// `addressB`/24; each routes the multicast range over its veth end. False,
// with the pair's SetupError, when a step failed.
inline bool ConfigureSsdpPair(NamespacePair& net, const std::string& addressA, const std::string& addressB) {
    return net.Configure({
        {"-n", net.A(), "link", "set", "lo", "multicast", "on"},
        {"-n", net.A(), "addr", "add", addressA + "/24", "brd", "+", "dev", net.VethA()},
        {"-n", net.B(), "addr", "add", addressB + "/24", "brd", "+", "dev", net.VethB()},
        {"-n", net.A(), "route", "add", "224.0.0.0/4", "dev", net.VethA()},
        {"-n", net.B(), "route", "add", "224.0.0.0/4", "dev", net.VethB()},
    });
}

// A UDP socket in the calling thread's namespace: bound to address:port,
// optionally joined to the SSDP group on the interface with `groupVia`;
// without `reuse` the port stays its alone.
inline int UdpSocket(const std::string& address, uint16_t port, const std::string& groupVia, bool reuse = true) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuse)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    if (!groupVia.empty()) {
        ip_mreq request{};
        inet_pton(AF_INET, UpnpHost::kSsdpGroup, &request.imr_multiaddr);
        inet_pton(AF_INET, groupVia.c_str(), &request.imr_interface);
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request));
        in_addr via{};
        inet_pton(AF_INET, groupVia.c_str(), &via);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof(via));
    }
    return fd;
}

// Runs `work` inside the namespace; the test fails when it cannot join it.
inline void InNamespace(const std::string& name, const std::function<void()>& work) {
    std::string error;
    ASSERT_TRUE(RunInNamespace(name, work, error)) << error;
}

inline size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Waits until the text is in the log `count` times (the program's event,
// not a time; gives up after a minute).
inline bool WaitForLogText(const std::string& log, const std::string& text, size_t count = 1) {
    for (int tries = 0; tries < 1200; ++tries) {
        if (Occurrences(ReadTextFile(log), text) >= count)
            return true;
        usleep(50000);
    }
    return false;
}

}  // namespace upnptest
