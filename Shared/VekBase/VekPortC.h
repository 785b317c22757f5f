#pragma once
// Portability layer: the millisecond clock and the POSIX calls used on paths,
// on zero-terminated text. The VekFilePath forms live with VekFilePath.

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

// stdio modes by value (taken modulo 6): r, w, a, r+, w+, a+.
enum _Port_fopen_mode {
    _Port_fopen_read = 0,
    _Port_fopen_write = 1,
    _Port_fopen_append = 2,
    _Port_fopen_read_update = 3,
    _Port_fopen_write_update = 4,
    _Port_fopen_append_update = 5,
};

// The descriptor value of no socket.
constexpr int _Port_INVALID_SOCKET = -1;

// Only 1 and 2 are accepted; every opener passes 1.
enum _Port_file_type { _Port_file_type_regular = 1, _Port_file_type_other = 2 };

// Open flags of the system call, passed through unchanged.
typedef int _Port_open_flags;

// The steady reading of the clock in use (VekClock.h): milliseconds on a
// 32-bit counter that wraps about every 49.7 days. Elapsed time is the
// unsigned difference of two readings; a deadline has passed when
// _Port_DeadlineReached(deadline, now).
uint32_t _Port_GetMilliSeconds();

inline bool _Port_DeadlineReached(uint32_t deadline, uint32_t now) {
    return static_cast<int32_t>(deadline - now) <= 0;
}

int _Port_FileStat(const char* path, struct stat* st);
FILE* _Port_fopen(const char* path, int mode, int fileType);
int _Port_open(const char* path, _Port_open_flags flags, int fileType);
int _Port_Mkdir(const char* path, bool recursive);

// The home-expanded, fully resolved form of `path`, or an empty result with
// ok=false. Texts of 1024 bytes or more are refused.
bool createPathByExpandingTildePath(const char* path, std::string& resolved);

// Dotted-decimal text of an IPv4 address in host byte order.
std::string vek_htoa(uint32_t addressH);
