#pragma once
// Helpers for the database tests: a private temporary folder, and the sqlite3
// command-line tool run on a file, so that what a test checks on disk does not
// go through the code under test.

#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace sqltest {

// The shared temporary folder; a test that cannot make one fails.
class TempFolder : public ::TempFolder {
public:
    TempFolder() : ::TempFolder("halvane-sql") { EXPECT_TRUE(Valid()) << "mkdtemp failed"; }
};

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

// Runs `sqlite3 <database> <sql>` and collects what it prints.
inline ToolResult RunSqlite3(const std::string& database, const std::string& sql) {
    ToolResult result;
    result.exitCode = RunProgram({"sqlite3", database, sql}, "", &result.output);
    return result;
}

// The tool's output of a query that must succeed, without the final newline.
inline std::string QueryWithTool(const std::string& database, const std::string& sql) {
    ToolResult result = RunSqlite3(database, sql);
    EXPECT_EQ(result.exitCode, 0) << sql << ": " << result.output;
    if (!result.output.empty() && result.output.back() == '\n')
        result.output.pop_back();
    return result.output;
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace sqltest
