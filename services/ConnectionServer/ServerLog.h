#pragma once
// The stand-in's log: one line per event on standard error (or a file),
// filtered by level. Callers never pass a password, a session key or a
// whole command: records are logged by their names and identifiers only.

#include <string>

namespace ServerLog {

enum Level { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

// "debug", "info", "warning" or "error"; false for anything else.
bool ParseLevel(const std::string& text, Level& level);
void SetLevel(Level level);
// Appends to `path` from now on; empty means standard error.
bool SetFile(const std::string& path);
void Write(Level level, const std::string& line);

}  // namespace ServerLog
