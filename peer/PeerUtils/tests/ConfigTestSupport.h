#pragma once
// What the configuration tests share: a private home with its XDG folders for
// the process and the programs it starts (so no test writes into the real
// user's folders), and small file helpers.

#include "ConfigPlatform.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "TestTree.h"

namespace configtest {

// Sets (or, with no value, unsets) environment variables for its lifetime.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : _saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    void Set(const std::string& name, const std::optional<std::string>& value) {
        if (_saved.count(name) == 0) {
            const char* old = getenv(name.c_str());
            _saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> _saved;
};

// A temporary home; HOME, XDG_DATA_HOME and XDG_STATE_HOME point into it.
class PrivateHome {
public:
    PrivateHome() : _folder("halvane-config") {
        if (!_folder.Valid())
            ADD_FAILURE() << "mkdtemp failed";
        _environment.Set("HOME", Home());
        _environment.Set("XDG_DATA_HOME", Data());
        _environment.Set("XDG_STATE_HOME", State());
    }

    const std::string& Root() const { return _folder.Path(); }
    std::string Home() const { return _folder.File("home"); }
    std::string Data() const { return _folder.File("data"); }
    std::string State() const { return _folder.File("state"); }
    std::string File(const std::string& name) const { return _folder.File(name); }
    ScopedEnvironment& Environment() { return _environment; }

private:
    TempFolder _folder;
    ScopedEnvironment _environment;
};

inline bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline mode_t Permissions(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Creates the folder that holds `path`, with its missing parents; 0 or errno.
inline int CreateParent(const std::string& path) {
    return ConfigPlatform::CreatePrivateFolder(path.substr(0, path.find_last_of('/')));
}

// The configuration file's first lines, around the given sections.
inline std::string ConfigDocument(const std::string& sections) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConfigXml>" + sections + "</ConfigXml>\n";
}

#ifdef CONFIG_START_PROGRAM
// The start-up program (ConfigStartProgram.cpp) in real processes.

constexpr int kRefused = 255;  // the program's exit status -1

struct StartResult {
    int status = -1;
    std::string output;
    std::map<std::string, std::string> values;  // the program's "name=value" lines
};

// Runs the program with `input` on its standard input; `output` holds its
// standard output, and its standard error too unless `stdoutOnly`.
inline StartResult RunStart(const std::vector<std::string>& argv, bool stdoutOnly = false,
                            const std::string& input = "") {
    StartResult run;
    run.status = RunProgram(argv, input, &run.output,
                            stdoutOnly ? ProgramErrors::Passed : ProgramErrors::Captured);
    size_t start = 0;
    for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = run.output.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals != std::string::npos && line.find(' ') > equals)
            run.values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return run;
}

// Places the program at `path` (a hard link, or a copy across file systems).
inline void InstallProgram(const std::string& path) {
    ASSERT_EQ(CreateParent(path), 0) << path;
    if (link(BuildTreePath(CONFIG_START_PROGRAM).c_str(), path.c_str()) == 0)
        return;
    ASSERT_EQ(errno, EXDEV) << path;
    ASSERT_TRUE(WriteTextFile(path, ReadTextFile(BuildTreePath(CONFIG_START_PROGRAM)), 0755)) << path;
}

#endif

}  // namespace configtest
