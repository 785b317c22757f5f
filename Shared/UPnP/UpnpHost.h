#pragma once
// The UPnP stack of the program: one SSDP endpoint on 239.255.255.250:1900
// shared by its devices, which are added and removed while it runs. A device
// added is started and announced (alive for the root device, the device and
// each service, again every half lease less a random share of up to a
// quarter of it); searches are answered after a random delay within their
// MX; a device removed says bye-bye and is stopped.

#include "UpnpDeviceHost.h"

#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

class UpnpHost {
public:
    static constexpr uint16_t kSsdpPort = 1900;
    static constexpr const char* kSsdpGroup = "239.255.255.250";
    static constexpr int kMulticastTtl = 4;
    // The largest MX UPnP allows; a search asking for more is answered within it.
    static constexpr int kLongestSearchWaitSeconds = 120;
    // Answers waiting for their moment; a flood of searches beyond this is
    // not answered until they have gone.
    static constexpr size_t kMaxPendingAnswers = 1024;

    UpnpHost();
    ~UpnpHost();
    UpnpHost(const UpnpHost&) = delete;
    UpnpHost& operator=(const UpnpHost&) = delete;

    // Opens the SSDP endpoint and starts its thread (sockets and thread
    // belong to the caller's network namespace): 0 or an error.
    int Start();
    // Bye-bye and stop for every device left, then the endpoint closes.
    int Stop();

    // The device is not owned and stays alive until it is removed.
    int AddDevice(UpnpDeviceHost& device);
    int RemoveDevice(UpnpDeviceHost& device);

    // When the device's next announcement is due on the millisecond clock.
    bool NextAnnouncement(const UpnpDeviceHost& device, uint32_t& when) const;

private:
    struct Entry {
        UpnpDeviceHost* device;
        uint32_t nextAnnouncement;
    };
    struct PendingAnswer {
        uint32_t due;
        sockaddr_in to;
        std::string uuid;
        std::string datagram;
    };

    void loop();
    void joinGroups();
    void announce(UpnpDeviceHost& device, bool alive);
    void send(const sockaddr_in& to, const std::string& datagram, const std::string& viaAddress);
    void onDatagram(const std::string& bytes, const sockaddr_in& from, const std::string& arrivedOn);
    uint32_t announcementInterval();
    void sendDueAnswers(uint32_t now);

    mutable std::mutex _mutex;  // devices, pending answers, the random source
    std::vector<Entry> _devices;
    std::vector<PendingAnswer> _pending;
    std::mt19937 _random{std::random_device{}()};

    std::mutex _sendMutex;  // the socket's multicast interface while a datagram goes
    int _fd = -1;
    int _wakePipe[2] = {-1, -1};
    std::thread _thread;
};
