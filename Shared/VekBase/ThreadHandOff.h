#pragma once
// An object handed from one thread to another through a library that
// ThreadSanitizer cannot see into. Qt's posted events are queued under
// locks of Qt's own (futexes, in code that is not instrumented), so what the
// posting thread wrote before posting and the receiving thread reads after
// would look unordered. The poster calls HandOffRelease on the event before
// posting it and the receiver HandOffAcquire before reading it: the
// receiver then sees everything the poster did up to the hand-off. Outside
// the ThreadSanitizer build both are nothing.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

inline void HandOffRelease(const void* object) { __tsan_release(const_cast<void*>(object)); }
inline void HandOffAcquire(const void* object) { __tsan_acquire(const_cast<void*>(object)); }
#else
inline void HandOffRelease(const void*) {}
inline void HandOffAcquire(const void*) {}
#endif
