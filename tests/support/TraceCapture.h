#pragma once
// Captures the trace records logged while an instance lives, through an
// appender on log4cxx's root logger, so tests can assert what was traced.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TraceRecord {
    unsigned level;  // 0 debug, 1 info, 2 warning, 3 error
    std::string message;
    std::string file;
    int line;
    std::string function;
};

class TraceCapture {
public:
    // Lowers the root threshold to debug while capturing (restored after).
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<TraceRecord> Records() const;
    void Clear();
    // Number of records whose message contains `text` (at `level`, or any when -1).
    size_t Count(const std::string& text, int level = -1) const;
    bool Contains(const std::string& text, int level = -1) const { return Count(text, level) > 0; }
    // All messages, one per line, for failure output.
    std::string Dump() const;
    // Also hands each later record to `listener`, on the thread that traced
    // it, as it is traced (it must not trace itself).
    void OnRecord(std::function<void(const TraceRecord&)> listener);

    struct Sink;

private:
    std::shared_ptr<Sink> _sink;
    class Impl;
    std::unique_ptr<Impl> _impl;
};
