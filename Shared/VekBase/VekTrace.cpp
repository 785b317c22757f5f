#include "VekTrace.h"

#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/location/locationinfo.h>

#include <cstdio>

VekTrace g_singleton_traceobj;

namespace {

// Fetched once and kept for the life of the process.
struct Levels {
    log4cxx::LevelPtr byTraceLevel[4] = {log4cxx::Level::getDebug(), log4cxx::Level::getInfo(),
                                         log4cxx::Level::getWarn(), log4cxx::Level::getError()};
};

const Levels& levels() {
    static const Levels instance;
    return instance;
}
// Fetch the level objects during static initialisation.
[[maybe_unused]] const Levels& g_levelsAtStart = levels();

}  // namespace

void VekTrace::Trace(unsigned level, const char* file, unsigned line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceVaList(level, file, line, format, args);
    va_end(args);
}

void VekTrace::TraceVaList(unsigned level, const char* file, unsigned line, const char* format,
                           va_list args) {
    if (level > kError)
        return;
    try {
        // The threshold comes first: a record below it is never formatted.
        // Parsers of outside input trace every refusal, often with the text
        // refused, and formatting what nobody logs cost more than the parse.
        const log4cxx::LevelPtr& l4level = levels().byTraceLevel[level];
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        if (!root->isEnabledFor(l4level))
            return;
        char buffer[kBufferSize];
        const int n = vsnprintf(buffer, sizeof buffer, format ? format : "", args);
        if (n <= 0)
            return;
        log4cxx::spi::LocationInfo location(file ? file : "", file ? file : "", "",
                                            static_cast<int>(line));
        root->forcedLog(l4level, std::string(buffer), location);
    } catch (...) {
        // A failure of the logging library never reaches the caller.
    }
}

void VekTrace::SetDefaultLevel(unsigned level, ...) {
    if (level > kError)
        return;
    try {
        log4cxx::Logger::getRootLogger()->setLevel(levels().byTraceLevel[level]);
    } catch (...) {
    }
}

extern "C" void VekTraceC(unsigned level, const char* file, unsigned line, const char* format, ...) {
    if (level == VekTrace::kDebug)
        return;
    va_list args;
    va_start(args, format);
    VekTrace::TraceVaList(level, file, line, format, args);
    va_end(args);
}
