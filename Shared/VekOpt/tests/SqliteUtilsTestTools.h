#pragma once
// Helpers for the database tests: a private temporary folder, and the sqlite3
// command-line tool run on a file, so that what a test checks on disk does not
// go through the code under test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sqltest {

// A folder made with mkdtemp, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/halvane-sql-XXXXXX";
        if (mkdtemp(&pattern[0]))
            _path = pattern;
        EXPECT_FALSE(_path.empty()) << "mkdtemp failed";
    }
    ~TempFolder() {
        if (!_path.empty())
            nftw(_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return _path; }
    std::string File(const std::string& name) const { return _path + "/" + name; }

private:
    static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
        ::remove(path);
        return 0;
    }
    std::string _path;
};

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

// Runs `sqlite3 <database> <sql>` and collects what it prints.
inline ToolResult RunSqlite3(const std::string& database, const std::string& sql) {
    ToolResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string tool = "sqlite3";
    std::string db = database;
    std::string statement = sql;
    char* argv[] = {&tool[0], &db[0], &statement[0], nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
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
