#pragma once
// The one trace front of the process: printf-style records with a level and
// the caller's source location, handed to log4cxx's root logger.

#include <cstdarg>

class VekTrace {
public:
    // Trace levels. Any other value is not a level: traces with it are dropped.
    enum : unsigned { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

    // A formatted message holds at most kBufferSize - 1 characters.
    static constexpr int kBufferSize = 4096;

    VekTrace() = default;
    ~VekTrace() = default;

    static void Trace(unsigned level, const char* file, unsigned line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    static void TraceVaList(unsigned level, const char* file, unsigned line, const char* format,
                            va_list args) __attribute__((format(printf, 4, 0)));
    // Sets the root logger's threshold; a value outside 0..3 changes nothing.
    // Further arguments are accepted for callers that pass them, and ignored.
    static void SetDefaultLevel(unsigned level, ...);
};

extern VekTrace g_singleton_traceobj;

// For code that does not use the class. Level 0 (debug) is never logged.
extern "C" void VekTraceC(unsigned level, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define VEK_TRACE(level, ...) VekTrace::Trace((level), __FILE__, __LINE__, __VA_ARGS__)
#define VEK_DEBUG(...) VEK_TRACE(VekTrace::kDebug, __VA_ARGS__)
#define VEK_INFO(...) VEK_TRACE(VekTrace::kInfo, __VA_ARGS__)
#define VEK_WARNING(...) VEK_TRACE(VekTrace::kWarning, __VA_ARGS__)
#define VEK_ERROR(...) VEK_TRACE(VekTrace::kError, __VA_ARGS__)

// A broken internal expectation is an error record, and execution goes on.
#define VEK_ASSERT(cond)                                                                 \
    do {                                                                                 \
        if (!(cond))                                                                     \
            VekTrace::Trace(VekTrace::kError, __FILE__, __LINE__, "Assertion failure <%s>", \
                            #cond);                                                      \
    } while (0)
