#pragma once
// How many times longer than usual a test waits in this build. Under
// ThreadSanitizer a program runs five to fifteen times slower, and a test's
// own limits grow by the factor its CTest limit grows by (halvane_tests in
// cmake/Halvane.cmake). Every other build keeps 1, so its checks stay as
// strict as written.

#include <chrono>

#if defined(__SANITIZE_THREAD__)
constexpr int kTestSlowdown = 5;
#else
constexpr int kTestSlowdown = 1;
#endif

// `wait` as this build's tests wait it.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> TestPatience(std::chrono::duration<Rep, Period> wait) {
    return wait * kTestSlowdown;
}
