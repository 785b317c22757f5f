#pragma once
// What the HTTP core's tests share: handlers made of functions, raw
// exchanges with a server on 127.0.0.1, curl runs, and an output stream
// that keeps what it is given.

#include "HttpOutcome.h"
#include "HttpResults.h"
#include "HttpServerCore.h"
#include "HttpStreams.h"
#include "LoopbackSockets.h"
#include "ServiceProcess.h"

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <poll.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace httptest {

using Fill = std::function<int(HttpRequest&, const HttpRequestContext&, HttpResponse&)>;

// A request handler or an idle handler made of a function.
template <class Handler>
class FunctionAs : public Handler {
public:
    explicit FunctionAs(Fill fill) : _fill(std::move(fill)) {}
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override {
        return _fill(request, context, response);
    }

private:
    Fill _fill;
};
using FunctionHandler = FunctionAs<HttpPathHandler>;
using FunctionIdleHandler = FunctionAs<NPT_HttpIdleHandler>;

// A handler answering its text.
inline Fill Text(const std::string& text) {
    return [text](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        response.SetBody(text);
        return HttpResult::kSuccess;
    };
}

// Sends the bytes on a new connection and returns all the server sends until it closes.
inline std::string Exchange(uint16_t port, const std::string& request, int timeoutMilliSeconds = 20000) {
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return "(no connection)";
    SendAllBytes(fd, request);
    std::string answer = ReadUntilClosed(fd, timeoutMilliSeconds);
    close(fd);
    return answer;
}

// Whether the server has closed its end of a client socket, whether or not
// it answered something first that the client has not read.
inline bool ClosedByServer(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// "Host" values a local server must refuse (a page of another site whose
// name was rebound to this computer) and admit (this computer's names and
// addresses), with the port of `port` or none.
struct HostCase {
    std::string host;
    bool admitted;
};

inline std::vector<HostCase> HostCases(uint16_t port) {
    char buffer[256] = {};
    gethostname(buffer, sizeof(buffer) - 1);
    const std::string own = buffer;
    const std::string p = ":" + std::to_string(port);
    return {
        {"attacker.example" + p, false},
        {"attacker.example", false},
        {"127.0.0.1.attacker.example" + p, false},
        {"localhost.attacker.example", false},
        {own + ".attacker.example" + p, false},
        {"2130706433" + p, false},
        {"", false},
        {"localhost" + p, true},
        {"LocalHost", true},
        {"127.0.0.1" + p, true},
        {"[::1]" + p, true},
        {own + p, true},
        {own + ".local" + p, true},
    };
}

// A request of `path` with that "Host" value; the status line of its answer.
inline std::string StatusWithHost(uint16_t port, const std::string& path, const std::string& host) {
    const std::string answer =
        Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    return answer.substr(0, answer.find("\r\n"));
}

// Opens `count` connections to the port that send nothing, has `normal`
// asked meanwhile (true when it was served), then waits until the server has
// closed every idle one; "" when all went as it should, else what did not.
// The caller raises the descriptor limit.
inline std::string HoldIdleConnections(uint16_t port, size_t count, const std::function<bool()>& normal,
                                       std::chrono::seconds deadline = std::chrono::seconds(180)) {
    std::vector<int> fds;
    std::string fault;
    for (size_t i = 0; i < count && fault.empty(); ++i) {
        const int fd = ConnectLoopback(port);
        if (fd < 0)
            fault = "connection " + std::to_string(i) + " failed";
        else
            fds.push_back(fd);
    }
    if (fault.empty() && !normal())
        fault = "the normal client was not served";
    size_t closed = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (fault.empty()) {
        closed = 0;
        for (int fd : fds)
            closed += ClosedByServer(fd) ? 1 : 0;
        if (closed == fds.size())
            break;
        if (std::chrono::steady_clock::now() > end)
            fault = std::to_string(fds.size() - closed) + " idle connections still open";
        else
            poll(nullptr, 0, 50);
    }
    for (int fd : fds)
        close(fd);
    return fault;
}

inline std::string Get(const std::string& path, const std::string& extra = "Connection: close\r\n") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// A request a local server must refuse, and the status it must answer.
struct RefusalCase {
    std::string method;
    std::string target;  // as sent
    int status;
    std::string headers = std::string();  // further header lines, each ending in CRLF
};

// What is wrong with the answer to the case sent as HTTP/1.`minor` ("" when
// nothing): a refusal is in the request's version, has the status, and says
// what went wrong in a body of a declared type.
inline std::string RefusalFault(uint16_t port, const RefusalCase& c, int minor) {
    const std::string version = minor == 0 ? "HTTP/1.0" : "HTTP/1.1";
    const std::string answer = Exchange(port, c.method + " " + c.target + " " + version +
                                                  "\r\nHost: 127.0.0.1\r\n" + c.headers + "Connection: close\r\n\r\n");
    const size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return c.method + " " + c.target + " " + version + ": no answer head: " + answer;
    const std::string head = answer.substr(0, headEnd + 2);
    const std::string expected = version + " " + std::to_string(c.status) + " ";
    std::string lower(head);
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string fault;
    if (head.compare(0, expected.size(), expected) != 0)
        fault += " status line is not \"" + expected + "...\";";
    if (lower.find("\r\ncontent-type: ") == std::string::npos)
        fault += " no Content-Type;";
    if (answer.size() == headEnd + 4)
        fault += " no body;";
    return fault.empty() ? std::string() : c.method + " " + c.target + " " + version + ":" + fault + "\n" + answer;
}

// The faults of every case, each sent as HTTP/1.1 and as HTTP/1.0.
inline std::string RefusalFaults(uint16_t port, const std::vector<RefusalCase>& cases) {
    std::string faults;
    for (const RefusalCase& c : cases)
        for (int minor : {1, 0}) {
            const std::string fault = RefusalFault(port, c, minor);
            if (!fault.empty())
                faults += fault + "\n";
        }
    return faults;
}

// The same between any two IPv4 addresses of the calling thread's network
// namespace, from `source` (any when empty): "(no connection)" when the
// connect failed.
inline std::string ExchangeFrom(const std::string& source, const std::string& destination, uint16_t port,
                                const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "(no socket)";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (!source.empty()) {
        inet_pton(AF_INET, source.c_str(), &addr.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(fd);
            return "(no bind)";
        }
    }
    inet_pton(AF_INET, destination.c_str(), &addr.sin_addr);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return "(no connection)";
    }
    SendAllBytes(fd, request);
    std::string answer = ReadUntilClosed(fd, 20000);
    close(fd);
    return answer;
}

// curl's verbose run: its standard output and error together.
inline std::string Curl(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {"curl", "-s", "-v", "--max-time", "60"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    RunProgram(argv, "", &output);
    return output;
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Keeps every byte written, and whether it was closed.
class CollectingStream : public HttpOutputStream {
public:
    int WriteFully(const void* data, size_t size) override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closed)
            return HttpResult::kConnectionClosed;
        _bytes.append(static_cast<const char*>(data), size);
        return HttpResult::kSuccess;
    }
    int Close() override {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = true;
        return HttpResult::kSuccess;
    }
    std::string Bytes() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _bytes;
    }
    bool Closed() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _closed;
    }

private:
    std::mutex _mutex;
    std::string _bytes;
    bool _closed = false;
};

}  // namespace httptest
