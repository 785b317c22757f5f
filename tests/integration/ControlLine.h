#pragma once
// The line protocol between the two-peer test and its peer processes, over a
// TCP connection on 127.0.0.1: the test sends one command per line, the peer
// answers each with one line, "OK ..." or "FAIL ...".

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

class ControlLine {
public:
    explicit ControlLine(int fd = -1) : _fd(fd) {}
    ~ControlLine() { Close(); }
    ControlLine(const ControlLine&) = delete;
    ControlLine& operator=(const ControlLine&) = delete;

    void Adopt(int fd) {
        Close();
        _fd = fd;
        _pending.clear();
    }
    bool Valid() const { return _fd >= 0; }
    void Close() {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    bool Write(const std::string& line) {
        const std::string bytes = line + "\n";
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // The next line without its end; false at the end of the connection or
    // when none is complete within the time (-1: no limit).
    bool Read(std::string& line, int timeoutMilliSeconds = -1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliSeconds);
        for (;;) {
            const size_t at = _pending.find('\n');
            if (at != std::string::npos) {
                line = _pending.substr(0, at);
                _pending.erase(0, at + 1);
                return true;
            }
            int wait = -1;
            if (timeoutMilliSeconds >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return false;
                wait = static_cast<int>(left.count());
            }
            pollfd entry{_fd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, wait);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(_fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return false;
            _pending.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int _fd;
    std::string _pending;
};

// A command's or an answer's words.
inline std::vector<std::string> SplitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}
