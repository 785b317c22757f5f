#pragma once
// The process's peak resident size, for benchmarks that show their memory
// does not follow the size of their input. Writing "5" to
// /proc/self/clear_refs starts a new peak.

#include <cstdlib>
#include <fstream>
#include <string>

inline long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

inline void StartNewResidentPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
