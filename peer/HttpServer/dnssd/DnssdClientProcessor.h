#pragma once
// The announcement of one DMAP server by DNS Service Discovery: the service
// "_daap._tcp" or "_dpap._tcp" under the friend's display name, with the TXT
// record music and photo players expect, registered for as long as Process
// runs: on the loopback interface only (this computer's players) while
// "Bonjour Broadcast" is off, on every interface while it is on, and again
// whenever the setting changes. A daemon that refuses the loopback interface
// gets nothing announced, never the whole network. Also the loopback host
// record that the per-friend server manager registers once.

#include "Peer.h"
#include "Processor.h"

#include <atomic>
#include <cstdint>
#include <string>

enum DmapProtocolType { DMAP_PROTOCOL_DAAP = 1, DMAP_PROTOCOL_DPAP = 2 };

struct _DNSServiceRef_t;

class DnssdClientProcessor : public Processor {
public:
    using ServiceRef = _DNSServiceRef_t*;

    // A host of the local multicast domain that stands for 127.0.0.1.
    static constexpr const char* PROXY_HOST_NAME = "halvane-loopback.local.";
    static constexpr size_t kTxtRecordBufferSize = 256;

    DnssdClientProcessor(const Peer& peer, uint16_t port, bool proxyHost, DmapProtocolType protocol);
    ~DnssdClientProcessor() override;

    // Registers the service and serves its replies until shutdown, waking
    // at least once a second; false when the registration was refused.
    bool Process(int threadIndex) override;
    void Shutdown() override;

    const Peer& GetPeer() const { return _peer; }
    uint16_t GetPort() const { return _port; }
    bool IsProxyHost() const { return _proxyHost; }
    DmapProtocolType GetProtocol() const { return _protocol; }

    // The TXT record's bytes, keys in the order players read them.
    static std::string TxtRecord(DmapProtocolType protocol, uint16_t port, const std::string& machineName,
                                 uint32_t localIp);
    static std::string DatabaseId(uint16_t port);
    static std::string MachineId(uint32_t localIp);
    // The loopback interface's index; 0 when there is none.
    static uint32_t LoopbackInterfaceIndex();
    // Tests stand an index the daemon refuses in for the loopback one; 0
    // goes back to the loopback interface.
    static void OverrideLoopbackIndexForTest(uint32_t index);

    // The daemon's reply to the registration (its callback's error code).
    void onReply(int32_t errorCode);

    // The loopback host record on `ref`, which stays null unless the record
    // was registered; `refused` is the callback's verdict, set when the
    // daemon refused the record, and the record is then given up.
    static void RegisterProxyWithMdnsResponder(std::atomic<bool>& refused, ServiceRef& ref);
    static void UnRegisterProxyWithMdnsResponder(ServiceRef& ref);

private:
    enum class Outcome { kRegistered, kLoopbackRefused, kFailed };
    // Registers on the interface `_broadcast` calls for; kFailed ends Process.
    Outcome registerService(const std::string& name, const std::string& txt);
    // Ends the registration on every interface: returns once the daemon no
    // longer lists the service beyond the loopback interface, or after a
    // few seconds.
    void withdrawFromNetwork(const std::string& name);
    const char* serviceType() const;

    const Peer _peer;
    const uint16_t _port;
    const bool _proxyHost;
    const DmapProtocolType _protocol;
    // The Process thread's, like its callback's.
    ServiceRef _ref = nullptr;
    bool _broadcast = false;        // the setting the registration follows
    int32_t _loopbackRefusal = 0;   // the daemon's late refusal of the loopback interface
};
