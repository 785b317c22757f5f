/*
 * Turns undeclared assertion records in the log into test failures. Each ExpectAssertion puts an
 * entry in a process-wide list for its lifetime, and the appender on the root logger searches that
 * list for every assertion record it receives. One mutex guards both the list and the counters,
 * because records may come from other threads.
 */
#include "ExpectAssertion.h"

#include <gtest/gtest.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <algorithm>
#include <list>
#include <mutex>

struct ExpectAssertion::Entry {
    std::string text;
    size_t seen = 0;
};

namespace {

// The comparison uses sizeof minus 1, which drops the terminating zero and leaves 19 characters.
const char kAssertionPrefix[] = "Assertion failure <";

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Holds pointers without owning them; each declaration deletes its own entry. Being a local
// static, the list is built on first use.
std::list<ExpectAssertion::Entry*>& registry() {
    static std::list<ExpectAssertion::Entry*> r;
    return r;
}

class UnexpectedAssertionAppender : public log4cxx::AppenderSkeleton {
public:
    void close() override {}
    bool requiresLayout() const override { return false; }

protected:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
        const std::string& message = event->getRenderedMessage();
        // The record is the whole message; an error record that quotes
        // outside text holding these words is not one.
        if (message.compare(0, sizeof(kAssertionPrefix) - 1, kAssertionPrefix) != 0)
            return;
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            // The oldest matching declaration takes the record and later ones do not count it. An
            // empty text is found in any message, so declared first it hides a later "_handle".
            for (auto* e : registry()) {
                if (message.find(e->text) != std::string::npos) {
                    ++e->seen;
                    return;
                }
            }
        }
        const auto& loc = event->getLocationInformation();
        // Reported after the lock is released, so the mutex is not held while the test framework
        // runs.
        ADD_FAILURE() << "Unexpected \"" << message << "\" traced at "
                      << (loc.getFileName() ? loc.getFileName() : "?") << ":"
                      << loc.getLineNumber()
                      << " (declare it with ExpectAssertion if the test provokes it on purpose)";
    }
};

}  // namespace

ExpectAssertion::ExpectAssertion(std::string text) : _entry(new Entry{std::move(text)}) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(_entry);
}

ExpectAssertion::~ExpectAssertion() {
    {
        // Unlisting under the lock before the delete keeps the appender from reaching a freed
        // entry.
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().remove(_entry);
    }
    delete _entry;
}

size_t ExpectAssertion::Seen() const {
    std::lock_guard<std::mutex> lock(registryMutex());
    return _entry->seen;
}

void InstallUnexpectedAssertionCheck() {
    static bool installed = false;
    if (installed)
        return;
    // A second appender would match each record again and double the counts.
    installed = true;
    log4cxx::Logger::getRootLogger()->addAppender(
        std::make_shared<UnexpectedAssertionAppender>());
}
