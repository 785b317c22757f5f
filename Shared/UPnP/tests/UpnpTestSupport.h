/*
 * Gives a test both ends of UPnP: a device to call, and a subscriber that receives its events.
 * Text from Request, with an Envelope as its body for SOAP calls, goes through Exchange, and the
 * small parsers take the returned string apart. Both classes share state between threads: handlers
 * and the receiver's thread write under a mutex, and the test reads copies or counts under the
 * same one.
 */
#pragma once
// What the UPnP host's tests share: a MediaServer:1 test device whose
// handlers record their calls, raw HTTP exchanges with it, and a NOTIFY
// receiver that keeps every event it is sent.

#include "HttpHeaders.h"
#include "HttpRequestReader.h"
#include "HttpSocket.h"
#include "LoopbackSockets.h"
#include "UpnpMediaServerHost.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace upnptest {

constexpr const char* kUuid = "2fac1234-31f8-11b4-a222-08002b34c003";

// An empty ContentDirectory, one overridden action, one failing action and a
// pose for a "Posing-Client".
class TestServer : public UpnpMediaServerHost {
public:
    explicit TestServer(uint16_t port = 0, const std::string& uuid = kUuid)
        : UpnpMediaServerHost("Test Friend", uuid, port, true) {}
    // Stops while _mutex and _calls still exist: the base's destructor runs only after they are
    // gone, and the overridden handlers use them.
    ~TestServer() override { Stop(); }

    // objectId holds the DeviceID argument for an IsAuthorized call; local and remote are the
    // addresses the action reports.
    struct Call {
        std::string action, objectId, local, remote;
    };
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    UpnpService* Directory() const { return FindServiceByType("urn:schemas-upnp-org:service:ContentDirectory:1"); }

protected:
    int SetupServices() override {
        const int rc = UpnpMediaServerHost::SetupServices();
        if (rc == 0)
            Directory()->SetStateVariable("SearchCapabilities", "dc:title");
        return rc;
    }
    void PoseForClient(const HttpRequest& request, UpnpDeviceData& data) override {
        UpnpMediaServerHost::PoseForClient(request, data);
        if (request.headers.GetOr("User-Agent") == "Posing-Client") {
            data.modelName = "Posed Model";
            data.manufacturer = "Posed Maker";
        }
    }
    int OnBrowseDirectChildren(UpnpAction& action) override {
        // Recorded before the "fail" case is decided, so Calls() lists failing browses too.
        record(action, action.GetArgumentValue("ObjectID"));
        if (action.GetArgumentValue("ObjectID") == "fail") {
            action.SetError(800, "Test failure");
            return -1;
        }
        return UpnpMediaServerHost::OnBrowseDirectChildren(action);
    }
    int OnIsAuthorized(UpnpAction& action) override {
        record(action, action.GetArgumentValue("DeviceID"));
        return UpnpMediaServerHost::OnIsAuthorized(action);
    }

private:
    void record(UpnpAction& action, const std::string& id) {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back({action.GetName(), id, action.LocalAddress(), action.RemoteAddress()});
    }
    std::mutex _mutex;
    std::vector<Call> _calls;
};

// Sends the bytes to address:port and returns all that comes back until the
// server closes ("(no connection)" when it cannot connect).
inline std::string Exchange(const std::string& address, uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        close(fd);
        return "(no connection)";
    }
    SendAllBytes(fd, request);
    std::string answer = ReadUntilClosed(fd, 20000);
    close(fd);
    return answer;
}

// headers is pasted in as it stands, so each line in it must end with CRLF. A POST carries a
// Content-Length even without a body: Request("POST", "/x") sends "Content-Length: 0", while a GET
// without a body sends none.
inline std::string Request(const std::string& method, const std::string& path, const std::string& headers = "",
                           const std::string& body = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
           (body.empty() && method != "POST" ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
           "\r\n" + body;
}

// Cuts after the first blank line; the 4 steps over its two CRLFs. An answer without one, such as
// "(no connection)", gives an empty body.
inline std::string Body(const std::string& answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

inline std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The value of a header line of a raw answer ("" when missing).
inline std::string HeaderOf(const std::string& answer, const std::string& name) {
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    size_t at = 0;
    // The first CRLF ends the status line, which is thereby passed over. In "HTTP/1.1 200 OK\r\nA:
    // 1\r\nB: 2" it is at 15, so the first header runs from 17 to 21; the next search, from 17,
    // finds 21 and moves on to 23.
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && HttpHeaders::NameEquals(line.substr(0, colon), name)) {
            size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ')
                ++value;
            return line.substr(value);
        }
    }
    return std::string();
}

// args goes in as raw XML, so the caller escapes the values; action names both the opening and the
// closing element, which have to match.
inline std::string Envelope(const std::string& serviceType, const std::string& action, const std::string& args) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
           action + " xmlns:u=\"" + serviceType + "\">" + args + "</u:" + action + "></s:Body></s:Envelope>";
}

// A NOTIFY receiver on address:any port: answers 200 and keeps each event
// (or refuses the first ones as a subscriber that does not know the SID yet).
class NotifyReceiver {
public:
    struct Event {
        std::string sid, seq, body, from;
    };
    explicit NotifyReceiver(const std::string& address = "127.0.0.1") : _address(address) {
        _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        socklen_t length = sizeof(at);
        // The port left at 0 lets the kernel pick a free one, which getsockname reads back.
        // Listening starts before the thread does, so an early connection waits in the backlog
        // until run accepts it.
        if (bind(_fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0 && listen(_fd, 16) == 0 &&
            getsockname(_fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
            _port = ntohs(at.sin_port);
        _thread = std::thread([this] { run(); });
    }
    ~NotifyReceiver() {
        // The order matters: shutdown makes the blocked accept4 fail, so run returns and the join
        // can finish. Closing before the join could let another socket take the descriptor number
        // while run still uses it.
        shutdown(_fd, SHUT_RDWR);
        _thread.join();
        close(_fd);
    }
    std::string Url() const { return "http://" + _address + ":" + std::to_string(_port) + "/events"; }
    uint16_t Port() const { return _port; }
    // Waits (for the event, not for a time) until `count` events arrived.
    bool WaitFor(size_t count, std::vector<Event>& events, int limitMilliSeconds = 30000) {
        std::unique_lock<std::mutex> lock(_mutex);
        // count is the total since construction, not since this call: after three events, waiting
        // for two more takes 5. A time-out still hands over what has arrived.
        const bool got = _changed.wait_for(lock, std::chrono::milliseconds(limitMilliSeconds),
                                           [&] { return _events.size() >= count; });
        events = _events;
        return got;
    }
    size_t Connections() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _connections;
    }
    // The next `count` NOTIFYs are answered 412 and not kept.
    void RefuseNext(size_t count) {
        std::lock_guard<std::mutex> lock(_mutex);
        // Replaces what is left and does not add to it: RefuseNext(2) followed by RefuseNext(1)
        // leaves one, and 0 ends the refusing.
        _toRefuse = count;
    }
    size_t Refused() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _refused;
    }
    // Runs on the receiver's thread for each NOTIFY read, before it is
    // answered (the sender waits for that answer meanwhile).
    void OnNotify(std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(_mutex);
        _onNotify = std::move(hook);
    }

private:
    void run() {
        for (;;) {
            const int fd = accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            HttpSocket socket(fd);
            socket.SetTimeouts(10000, 10000);
            HttpRequestReader reader(socket);
            HttpRequest request;
            std::string remote;
            uint16_t port = 0;
            socket.RemoteAddress(remote, port);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // Counted before the request is read, so connections that bring no NOTIFY count as
                // well.
                ++_connections;
            }
            if (reader.Read(request) == 0 && request.method == "NOTIFY") {
                std::function<void()> hook;
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    // Copied here and called without the lock, since a hook that calls RefuseNext
                    // or Refused would otherwise block on the mutex its own thread holds. It runs
                    // before _toRefuse is read, so a RefuseNext in the hook applies to this same
                    // NOTIFY.
                    hook = _onNotify;
                }
                if (hook)
                    hook();
                bool refuse = false;
                {
                    // A refusal is counted before it is answered: the device
                    // may give up on the answer (and trace it) before this
                    // thread runs again.
                    std::lock_guard<std::mutex> lock(_mutex);
                    refuse = _toRefuse > 0;
                    if (refuse) {
                        --_toRefuse;
                        ++_refused;
                    }
                }
                const std::string status = refuse ? "412 Precondition Failed" : "200 OK";
                const std::string reply =
                    "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                socket.WriteFully(reply.data(), reply.size());
                // Kept only after the write of the answer, so when WaitFor reports an event, its
                // reply has already been attempted.
                std::lock_guard<std::mutex> lock(_mutex);
                if (!refuse)
                    _events.push_back(
                        {request.headers.GetOr("SID"), request.headers.GetOr("SEQ"), request.body, remote});
                _changed.notify_all();
            }
        }
    }
    std::string _address;
    int _fd = -1;
    // Set in the constructor before the thread starts and not changed after, so Url and Port read
    // it without the lock.
    uint16_t _port = 0;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Event> _events;
    size_t _connections = 0;
    size_t _toRefuse = 0;
    size_t _refused = 0;
    std::function<void()> _onNotify;
    std::thread _thread;
};

}  // namespace upnptest
