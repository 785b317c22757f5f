/*
 * Records what reaches the root logger while a TraceCapture lives. The constructor attaches an
 * appender and lowers the root level to debug; the destructor undoes both. Appender and capture
 * share one Sink, whose mutex guards the records and the listener, so threads may log while a test
 * reads.
 */
#include "TraceCapture.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

struct TraceCapture::Sink {
    mutable std::mutex mutex;
    std::vector<TraceRecord> records;
    std::function<void(const TraceRecord&)> listener;
};

namespace {

// Maps by threshold, highest first: FATAL lies above ERROR_INT and gives 3, while DEBUG and
// anything lower give 0.
unsigned traceLevelOf(const log4cxx::LevelPtr& level) {
    int v = level->toInt();
    if (v >= log4cxx::Level::ERROR_INT)
        return 3;
    if (v >= log4cxx::Level::WARN_INT)
        return 2;
    if (v >= log4cxx::Level::INFO_INT)
        return 1;
    return 0;
}

class CaptureAppender : public log4cxx::AppenderSkeleton {
public:
    explicit CaptureAppender(std::shared_ptr<TraceCapture::Sink> sink) : _sink(std::move(sink)) {}
    void close() override {}
    bool requiresLayout() const override { return false; }

protected:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
        const auto& loc = event->getLocationInformation();
        // The file name may be null, which a std::string cannot be built from, so it becomes an
        // empty string.
        TraceRecord r{traceLevelOf(event->getLevel()), event->getRenderedMessage(),
                      loc.getFileName() ? loc.getFileName() : "", loc.getLineNumber(),
                      loc.getMethodName()};
        std::function<void(const TraceRecord&)> listener;
        {
            // The listener is copied under the lock but called after it is released, so it may
            // itself call Records() or Count() without deadlock; the record is already stored by
            // then.
            std::lock_guard<std::mutex> lock(_sink->mutex);
            listener = _sink->listener;
            _sink->records.push_back(r);
        }
        if (listener)
            listener(r);
    }

private:
    std::shared_ptr<TraceCapture::Sink> _sink;
};

}  // namespace

class TraceCapture::Impl {
public:
    std::shared_ptr<CaptureAppender> appender;
    log4cxx::LevelPtr previousLevel;
};

TraceCapture::TraceCapture() : _sink(std::make_shared<Sink>()), _impl(std::make_unique<Impl>()) {
    auto root = log4cxx::Logger::getRootLogger();
    _impl->previousLevel = root->getLevel();
    _impl->appender = std::make_shared<CaptureAppender>(_sink);
    root->addAppender(_impl->appender);
    // Loggers without a level of their own inherit the root's, so their debug records now arrive
    // too.
    root->setLevel(log4cxx::Level::getDebug());
}

TraceCapture::~TraceCapture() {
    auto root = log4cxx::Logger::getRootLogger();
    root->removeAppender(_impl->appender);
    root->setLevel(_impl->previousLevel);
}

std::vector<TraceRecord> TraceCapture::Records() const {
    std::lock_guard<std::mutex> lock(_sink->mutex);
    return _sink->records;
}

// Replaces the previous listener; a call already under way on another thread still uses its old
// copy.
void TraceCapture::OnRecord(std::function<void(const TraceRecord&)> listener) {
    std::lock_guard<std::mutex> lock(_sink->mutex);
    _sink->listener = std::move(listener);
}

void TraceCapture::Clear() {
    std::lock_guard<std::mutex> lock(_sink->mutex);
    _sink->records.clear();
}

// A negative level matches every level; otherwise the level must be equal, so 2 counts warnings
// but not errors.
size_t TraceCapture::Count(const std::string& text, int level) const {
    std::lock_guard<std::mutex> lock(_sink->mutex);
    size_t n = 0;
    for (const auto& r : _sink->records)
        if ((level < 0 || r.level == static_cast<unsigned>(level)) &&
            r.message.find(text) != std::string::npos)
            ++n;
    return n;
}

std::string TraceCapture::Dump() const {
    std::lock_guard<std::mutex> lock(_sink->mutex);
    std::string out;
    for (const auto& r : _sink->records)
        out += std::to_string(r.level) + " " + r.message + " [" + r.file + ":" +
               std::to_string(r.line) + "]\n";
    return out;
}
