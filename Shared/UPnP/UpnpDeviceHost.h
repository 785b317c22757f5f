#pragma once
// One UPnP root device on an HTTP server of its own: its description and its
// services' descriptions, SOAP control, GENA eventing and its icons. Every
// other path under "/" goes to the device (ProcessHttpRequest). SSDP is the
// business of the UpnpHost the device is added to.

#include "HttpServerCore.h"
#include "UpnpService.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct UpnpIcon {
    std::string mimeType;
    int width = 0;
    int height = 0;
    int depth = 0;
    std::string urlPath;  // served at exactly this path
};

// What the device description says about the device.
struct UpnpDeviceData {
    std::string deviceType;
    std::string friendlyName;
    std::string manufacturer = "Halvane Media";
    std::string manufacturerUrl = "https://www.halvane-media.invalid/";
    std::string modelDescription;
    std::string modelName = "Halvane Media";
    std::string modelNumber;
    std::string modelUrl = "https://www.halvane-media.invalid/";
    std::string dlnaDoc;  // X_DLNADOC, left out when empty
    std::string dlnaCap;  // X_DLNACAP, left out when empty
};

// One action call: its arguments in, its arguments out, the connection's
// addresses, and the UPnP error of a failure.
class UpnpAction {
public:
    // Every out argument starts empty. `request` is the control request the
    // action came with (none for an action made by code).
    UpnpAction(const UpnpActionDefinition& definition, UpnpService& service, const HttpRequestContext& context,
               const HttpRequest* request = nullptr);

    const std::string& GetName() const { return _name; }
    const UpnpActionDefinition& Definition() const { return _definition; }
    UpnpService& Service() { return _service; }
    const std::string& LocalAddress() const { return _context.localAddress; }
    const std::string& RemoteAddress() const { return _context.remoteAddress; }
    const HttpRequestContext& Context() const { return _context; }
    const HttpRequest* Request() const { return _request; }

    // An in argument's value ("" when the action has no such argument).
    std::string GetArgumentValue(const std::string& name) const;
    bool HasArgument(const std::string& name) const;
    // An in argument of an action made by code (a control request's are
    // read and checked by the device host).
    void SetInArgument(const std::string& name, const std::string& value);
    // An out argument's value as set so far ("" when there is none).
    std::string GetOutArgumentValue(const std::string& name) const;
    // False for a name that is not one of the action's out arguments. Taken
    // by value: a large answer (a whole listing) is moved in, not copied.
    bool SetArgumentValue(const std::string& name, std::string value);
    // An out argument from its related state variable.
    bool SetArgumentValueFromStateVariable(const std::string& name);
    void SetError(int code, const std::string& description) {
        _errorCode = code;
        _errorDescription = description;
    }
    int ErrorCode() const { return _errorCode; }
    const std::string& ErrorDescription() const { return _errorDescription; }

private:
    friend class UpnpDeviceHost;
    const UpnpActionDefinition& _definition;
    UpnpService& _service;
    const HttpRequestContext& _context;
    const HttpRequest* _request;
    std::string _name{_definition.name};
    std::vector<std::pair<std::string, std::string>> _in;
    std::vector<std::pair<std::string, std::string>> _out;
    int _errorCode = 0;
    std::string _errorDescription;
};

namespace UpnpError {
constexpr int kInvalidAction = 401;
constexpr int kInvalidArgs = 402;
constexpr int kActionFailed = 501;
constexpr int kArgumentValueInvalid = 600;
}  // namespace UpnpError

class UpnpDeviceHost {
public:
    static constexpr unsigned kLeaseSeconds = 1800;
    static constexpr const char* kDescriptionPath = "/DeviceDescription.xml";
    static constexpr int kNotifyTimeoutMilliSeconds = 5000;
    // A subscriber learns its SID from the SUBSCRIBE answer; one that handles
    // its callback before it has read that answer drops the initial event
    // (some answer 200 all the same). So the initial event leaves this long
    // after the answer was written, and one refused with 412 goes again,
    // same SEQ 0, after a pause that doubles from the first, at most this
    // many times in all.
    static constexpr int kInitialEventPauseMilliSeconds = 1000;
    static constexpr int kInitialEventRetryMilliSeconds = 500;
    static constexpr int kInitialEventTries = 4;

    // `uuid` without the "uuid:" prefix. With port re-binding, a port that is
    // taken gives way to another (GetPort tells which after Start).
    UpnpDeviceHost(const std::string& deviceType, const std::string& friendlyName, const std::string& uuid,
                   uint16_t port, bool portRebinding);
    // Stops. A derived device stops in its own destructor, so that no
    // connection calls its operations while it is taken down.
    virtual ~UpnpDeviceHost();
    UpnpDeviceHost(const UpnpDeviceHost&) = delete;
    UpnpDeviceHost& operator=(const UpnpDeviceHost&) = delete;

    // Local only: HTTP clients only by the own-address rule, SSDP only on
    // loopback and for searches from this computer. Broadcast: announcements
    // to each interface's broadcast address instead of the multicast group.
    // Both before Start, both off at construction.
    void SetLocalOnly(bool localOnly) { _localOnly = localOnly; }
    bool IsLocalOnly() const { return _localOnly; }
    void SetBroadcast(bool broadcast) { _broadcast = broadcast; }
    bool IsBroadcast() const { return _broadcast; }

    // Before Start.
    UpnpDeviceData& Data() { return _data; }
    // Any time: a copy of the device data, or all of it replaced (later
    // descriptions say the new values).
    UpnpDeviceData CopyData() const;
    void SetData(const UpnpDeviceData& data);
    const std::string& GetUuid() const { return _uuid; }
    UpnpService* AddService(const UpnpServiceDefinition& definition);
    UpnpService* FindServiceByType(const std::string& type) const;
    const std::vector<std::unique_ptr<UpnpService>>& Services() const { return _services; }
    // Lists the icon in the description and serves the file at its URL path
    // (before Start or from SetupIcons).
    int AddIcon(const UpnpIcon& icon, const std::string& filePath);

    // Sets up the services, starts the HTTP server, sets up the device and
    // starts the eventing thread: 0 or the failing step's result.
    int Start();
    virtual int Stop();
    bool IsStarted() const { return _started; }
    uint16_t GetPort() const;

    // The (NT, USN) pairs the device announces and answers searches with.
    std::vector<std::pair<std::string, std::string>> SsdpTargets() const;

    // The description for a copy of the device data.
    std::string MakeDescription(const UpnpDeviceData& data) const;

protected:
    virtual int SetupServices() { return 0; }
    // Ends with SetupIcons.
    virtual int SetupDevice() { return SetupIcons(); }
    virtual int SetupIcons() { return 0; }
    // The device description; the default lets PoseForClient change a copy
    // of the data for this answer only.
    virtual int ProcessGetDescription(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response);
    virtual void PoseForClient(const HttpRequest& request, UpnpDeviceData& data);
    // Every path the host does not serve itself; the default is 404.
    virtual int ProcessHttpRequest(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response);
    // An action with checked arguments: 0, or a failure whose UPnP error is
    // the action's (501 when it set none).
    virtual int OnAction(UpnpAction& action);

private:
    class Router;
    struct IconEntry {
        UpnpIcon icon;
        std::string filePath;
    };

    int route(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response);
    int serveControl(UpnpService& service, HttpRequest& request, const HttpRequestContext& context,
                     HttpResponse& response);
    int serveEvent(UpnpService& service, HttpRequest& request, const HttpRequestContext& context,
                   HttpResponse& response);
    bool callbackAllowed(const HttpUrl& url, const HttpRequestContext& context) const;
    void eventLoop();
    void wakeEvents();
    void deliver(const UpnpEventDelivery& delivery);
    // Waits until `until` on the real monotonic clock; false when the host
    // stops meanwhile.
    bool pauseUntil(std::chrono::steady_clock::time_point until);

    const std::string _uuid;
    const uint16_t _askedPort;
    const bool _portRebinding;
    std::atomic<bool> _localOnly{false};
    std::atomic<bool> _broadcast{false};
    UpnpDeviceData _data;
    mutable std::mutex _dataMutex;  // _data once started
    std::vector<std::unique_ptr<UpnpService>> _services;
    std::vector<IconEntry> _icons;
    std::unique_ptr<Router> _router;
    std::unique_ptr<HttpServerCore> _server;
    std::atomic<bool> _started{false};

    std::mutex _eventMutex;
    std::condition_variable _eventWake;
    bool _eventStop = false;
    bool _eventPoke = false;
    std::thread _eventThread;
};
