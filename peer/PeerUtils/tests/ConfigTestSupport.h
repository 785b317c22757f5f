#pragma once
// What the configuration tests share: a private home with its XDG folders for
// the process and the programs it starts (so no test writes into the real
// user's folders), and small file helpers.

#include "ConfigPlatform.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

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

}  // namespace configtest
