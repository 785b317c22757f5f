// Linked into every libFuzzer binary: a broken internal expectation
// ("Assertion failure" record) only traces and lets execution go on, which
// the fuzzer would never see. Here it stops the run, so the input that
// provoked it is saved like a crash. Other records are not printed: the
// parsers trace every refusal, and printing them slowed the fuzzers.

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class AbortOnAssertionAppender : public log4cxx::AppenderSkeleton {
public:
    void close() override {}
    bool requiresLayout() const override { return false; }

protected:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
        const std::string& message = event->getRenderedMessage();
        // The record is the whole message; an error record that quotes
        // outside text holding these words is not one.
        static const std::string kPrefix = "Assertion failure <";
        if (message.compare(0, kPrefix.size(), kPrefix) != 0)
            return;
        const auto& where = event->getLocationInformation();
        std::fprintf(stderr, "%s traced at %s:%d\n", message.c_str(),
                     where.getFileName() ? where.getFileName() : "?", where.getLineNumber());
        std::abort();
    }
};

const bool installed = [] {
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    root->removeAllAppenders();
    // The expectation records are errors. Below that level no trace is
    // formatted nor made a logging event: those were most of the time of a
    // relay input that the handshake reads frame by frame, tracing each.
    root->setLevel(log4cxx::Level::getError());
    root->addAppender(std::make_shared<AbortOnAssertionAppender>());
    return true;
}();

}  // namespace
