#pragma once
// Multicast DNS between two network namespaces for the announcement tests
// (root only; skipped otherwise). Namespace A, 10.211.1.1/24 on its veth end,
// runs an avahi-daemon on a private system bus at the test program's system
// bus address (TestSystemBusSocket), on its loopback interface and its veth
// end; namespace B, 10.211.1.2/24, is the next host on the link. Either
// browses with python3-zeroconf, which needs no daemon (a player with its own
// multicast DNS stack); A also with avahi-browse. Each daemon gets a private
// /run/avahi-daemon (a tmpfs in the mount namespace of "ip netns exec").

#include "EngineTestSupport.h"
#include "NetworkNamespaces.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MdnsNamespace {
public:
    static constexpr const char* kAddressA = "10.211.1.1";
    static constexpr const char* kAddressB = "10.211.1.2";

    MdnsNamespace();
    ~MdnsNamespace();
    MdnsNamespace(const MdnsNamespace&) = delete;
    MdnsNamespace& operator=(const MdnsNamespace&) = delete;

    // Non-empty when the test must be skipped: no namespaces, or a program
    // missing.
    const std::string& SkipReason() const { return _skipReason; }
    // Non-empty when setting up failed: the test fails.
    const std::string& SetupError() const { return _setupError; }

    const NamespacePair& Net() const { return *_net; }

    // A service seen from namespace B.
    struct Found {
        std::string name;
        uint16_t port = 0;
        std::vector<std::string> addresses;
        std::vector<std::string> txt;  // the TXT strings in wire order
    };
    // Browses `type` ("_daap._tcp") from B (or A) with python3-zeroconf
    // until an instance `name` is resolved; false, with the browser's
    // output, when none came.
    bool BrowseFromB(const std::string& type, const std::string& name, Found& found, std::string& error) {
        return browseIn(_net->B(), type, name, found, error);
    }
    bool BrowseFromA(const std::string& type, const std::string& name, Found& found, std::string& error) {
        return browseIn(_net->A(), type, name, found, error);
    }
    // The instance names of `type` python3-zeroconf in B hears of while it
    // listens for a few seconds; false, with its output, when it failed.
    bool ListFromB(const std::string& type, std::vector<std::string>& names, std::string& error);
    // avahi-browse in A, resolving: one "=" line per instance and interface
    // (avahi-browse -p fields); false, with its output, when it failed.
    bool AvahiBrowseInA(const std::string& type, std::vector<std::vector<std::string>>& resolved,
                        std::string& error);

    // Runs a program in namespace A with the private bus (avahi-browse,
    // avahi-publish-service), its output into `logPath`.
    bool StartInA(ServiceProcess& process, const std::vector<std::string>& argv, const std::string& logPath,
                  std::string& error);
    // Polls the file until it holds `text`; false when the limit passed or
    // the process writing it ended.
    static bool WaitForText(const std::string& path, const std::string& text, ServiceProcess* writer = nullptr);

    const TempFolder& Folder() const { return _folder; }

private:
    bool browseIn(const std::string& netns, const std::string& type, const std::string& name, Found& found,
                  std::string& error);
    bool startBus();
    bool startAvahi();

    std::unique_ptr<NamespacePair> _net;
    TempFolder _folder{"halvane-mdns"};
    ServiceProcess _bus;
    ServiceProcess _avahi;
    std::string _busFolder;  // made by this object
    std::string _skipReason;
    std::string _setupError;
};

// The engine tests' wait for a trace serves these tests too.
using enginetest::WaitForTrace;
