/*
 * Redirects the process environment into a temporary folder and runs a private bus and keyring
 * daemon there. The constructor saves the old variables before it sets the new ones, and the
 * destructor puts them back after both daemons have stopped. StartSecretService builds on
 * StartBus, and both start a process and then poll until it really answers. The environment
 * belongs to the whole process, so two live instances would overwrite each other's variables.
 */
#include "DesktopSession.h"

#include <chrono>
#include <functional>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Applies to each wait on its own, so starting the bus and then the keyring may take up to twice
// this long.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kPollStep = std::chrono::milliseconds(20);

// The variables saved and restored around a session. One that is set through setVariable but not
// listed here would keep its test value after the session ends.
constexpr const char* kVariables[] = {
    "HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",           "XDG_CACHE_HOME",
    "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
};

// Connects instead of looking for the file, because a socket file exists from bind on, while
// connections are refused until the daemon listens.
bool unixSocketAccepts(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled and the copy stops one byte short of the array, so the path stays
    // terminated.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// Asks the bus itself who owns the name, which does not start the service. Exit status 0 only
// means that the bus replied; the answer is in the printed text, "boolean true" or "boolean
// false".
bool secretServiceOnBus(const std::string& busAddress) {
    std::string output;
    const int status = RunProgram({"dbus-send", "--bus=" + busAddress, "--print-reply",
                                   "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner",
                                   "string:org.freedesktop.secrets"},
                                  "", &output);
    return status == 0 && output.find("boolean true") != std::string::npos;
}

// Polls until `ready`; stops the process and gives its log when it exits
// first or does not get ready in time.
bool waitUntilReady(ServiceProcess& process, const std::function<bool()>& ready, const char* what,
                    const std::string& logPath, std::string& error) {
    // Readiness is tested before the exit and time checks, so a service that comes up during the
    // last sleep still counts as started.
    const auto start = Clock::now();
    while (!ready()) {
        if (!process.IsRunning() || Clock::now() - start > kStartLimit) {
            // The log is read for the message before the process is stopped, so it shows what the
            // daemon wrote on its own.
            error = std::string(what) + " did not start: " + ReadTextFile(logPath);
            process.Stop();
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

}  // namespace

// Both arguments go into the XML unescaped, so they must not contain markup characters such as &
// or <.
std::string PrivateBusConfiguration(const std::string& type, const std::string& socketPath) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>" + type + "</type>\n"
           "  <listen>unix:path=" + socketPath + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow receive_sender=\"*\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Without a valid folder the environment is left alone and nothing is saved, so the destructor has
// nothing to restore.
DesktopSession::DesktopSession() : _folder("halvane-session") {
    if (!_folder.Valid())
        return;
    _home = _folder.Path() + "/home";
    const std::string runtime = _folder.Path() + "/run";
    mkdir(_home.c_str(), 0700);
    mkdir(runtime.c_str(), 0700);
    for (const char* name : kVariables) {
        const char* value = getenv(name);
        // Null and empty differ: a variable that was set to "" is saved as an empty string and
        // comes back as set, while null makes the destructor unset it.
        _previous[name] = value ? std::make_unique<std::string>(value) : nullptr;
    }
    setVariable("HOME", _home);
    setVariable("XDG_CONFIG_HOME", ConfigFolder());
    setVariable("XDG_DATA_HOME", DataFolder());
    setVariable("XDG_CACHE_HOME", _home + "/.cache");
    setVariable("XDG_STATE_HOME", _home + "/.local/state");
    setVariable("XDG_RUNTIME_DIR", runtime);
    // Without this the inherited address would still lead to the user's real bus until StartBus is
    // called.
    UseMissingBus();
}

DesktopSession::~DesktopSession() {
    // The keyring is a client of the bus, so it goes first.
    _keyring.Stop();
    _bus.Stop();
    for (const auto& [name, value] : _previous) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

void DesktopSession::setVariable(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

void DesktopSession::UseMissingBus() {
    setVariable("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + _folder.Path() + "/no-bus");
}

bool DesktopSession::StartBus(std::string& error) {
    if (_bus.IsRunning())
        return true;
    const std::string socketPath = _folder.Path() + "/bus";
    const std::string configPath = _folder.File("bus.conf");
    if (!WriteTextFile(configPath, PrivateBusConfiguration("session", socketPath))) {
        error = "cannot write " + configPath;
        return false;
    }
    // With --nofork the daemon stays in the process that was started, so IsRunning and Stop act on
    // the daemon itself.
    if (!_bus.Start({"dbus-daemon", "--config-file=" + configPath, "--nofork", "--nopidfile"},
                    _folder.File("bus.log"), error))
        return false;
    if (!waitUntilReady(_bus, [&] { return unixSocketAccepts(socketPath); }, "the session bus",
                        _folder.File("bus.log"), error))
        return false;
    // Set only once the bus accepts connections, so a failed start leaves the previous address in
    // place.
    _busAddress = "unix:path=" + socketPath;
    setVariable("DBUS_SESSION_BUS_ADDRESS", _busAddress);
    return true;
}

// The bus must come first: the keyring daemon registers its name there, and the final wait asks
// that bus for it.
bool DesktopSession::StartSecretService(std::string& error) {
    if (!StartBus(error))
        return false;
    if (_keyring.IsRunning())
        return true;
    // The login keyring is created and unlocked with a password read from
    // standard input.
    if (!_keyring.Start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                        _folder.File("keyring.log"), error, RandomToken(24)))
        return false;
    // A running daemon is not enough, since a client would find no service until the name is
    // registered.
    return waitUntilReady(_keyring, [&] { return secretServiceOnBus(_busAddress); },
                          "the Secret Service", _folder.File("keyring.log"), error);
}

void DesktopSession::StopSecretService() { _keyring.Stop(); }
