#pragma once
// Real servers for tests: start a daemon with a configuration in a private
// temporary folder, wait until it listens on its loopback port, and stop it
// by its process id (SIGTERM, then SIGKILL after a grace period). Also the
// small helpers such tests need: temporary folders, text files, and running a
// program to its end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // argv[0] is the program: a path, or a name looked up with FindProgram.
    // Standard output and error go to `logPath` (appended), or nowhere when it
    // is empty; standard input is `input` (so a secret never appears on a
    // command line), empty by default. False, with `error`, when the program
    // is missing or cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath,
               std::string& error, const std::string& input = std::string());
    // Polls until this very process listens on TCP port `port` (a connect
    // alone could reach another test's server on a port both were told was
    // free). False, with `error`, when the process exits first or the time passes.
    bool WaitForTcpPort(uint16_t port, int timeoutMilliSeconds, std::string& error);
    // The same for a server on UDP: polls until this process holds at least
    // `sockets` unconnected UDP sockets bound to `port` (on any addresses).
    bool WaitForUdpPort(uint16_t port, size_t sockets, int timeoutMilliSeconds,
                        std::string& error);

    // The command line that starts a server on 127.0.0.1:port, after writing
    // whatever configuration names the port; empty, with `error`, to give up.
    using CommandForPort =
        std::function<std::vector<std::string>(uint16_t port, std::string& error)>;
    // Starts a server on a free loopback port and waits until it listens
    // there. A port that was free is free only until someone takes it: a
    // server that exits before listening (EADDRINUSE) is started again on
    // another port, a few times; a failure that persists comes with the last
    // attempt's output from `logPath`. Port() tells the port.
    bool StartListening(const CommandForPort& commandForPort, const std::string& logPath,
                        std::string& error, int timeoutMilliSeconds = kStartMilliSeconds);
    // The wait for a server's start, here and in the callers' own waits for
    // its port: generous, since a loaded machine may take many seconds to
    // start a server, and one that exits is noticed at once whatever the wait.
    static constexpr int kStartMilliSeconds = 60000;
    uint16_t Port() const { return _port; }
    bool IsRunning();
    // Stops and reaps the process; its wait status, or -1 when none was running.
    int Stop(int graceMilliSeconds = 5000);
    // The grace for a test whose check is the program's own exit status: as
    // generous as the start's wait, since a sanitizer build's exit work (the
    // leak check above all) took more than five seconds on a busy machine,
    // and a program that ends is reaped at once whatever the grace.
    static constexpr int kCleanExitMilliSeconds = kStartMilliSeconds;
    pid_t Pid() const { return _pid; }

private:
    bool waitForSockets(const char* protocol, const char* state, uint16_t port, size_t sockets,
                        const char* what, int timeoutMilliSeconds, std::string& error);

    pid_t _pid = -1;
    uint16_t _port = 0;
};

// The absolute path of a program found in PATH, /usr/sbin or /sbin; "" when missing.
std::string FindProgram(const std::string& name);

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0,
// released): someone else may take it before it is used, so servers are
// started on one with ServiceProcess::StartListening.
uint16_t FreeLoopbackPort();

// A private temporary folder (mkdtemp, mode 0700), removed with its content.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "halvane-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Valid() const { return !_path.empty(); }
    const std::string& Path() const { return _path; }
    std::string File(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

bool WriteTextFile(const std::string& path, const std::string& text, mode_t mode = 0600);
std::string ReadTextFile(const std::string& path);

// Where a program run by RunProgram writes its standard error: into `output`
// with its standard output, or to the test's own standard error, so that
// `output` holds exactly the bytes the program wrote on standard output.
enum class ProgramErrors { Captured, Passed };

// The system bus socket every test program points DBUS_SYSTEM_BUS_ADDRESS at:
// in a folder named after the process, which exists only while a test runs a
// private system bus there (the bus library reads the address once per
// process, so it cannot change from one test to the next).
std::string TestSystemBusSocket();

// Runs a program to its end, with `input` on its standard input (so secrets
// never appear on a command line). argv[0] is a path, or a name looked up with
// FindProgram. Input and output are bytes: any size, any content. Its exit
// code, or -1 when it could not run or was killed.
int RunProgram(const std::vector<std::string>& argv, const std::string& input,
               std::string* output = nullptr, ProgramErrors errors = ProgramErrors::Captured);

// Runs this test program again as a child that runs only the disabled test
// `test` ("Suite.DISABLED_Name"), for what must not touch the parent (a
// lowered descriptor limit, a crowd of threads); `environment` entries
// ("NAME=value") are set for the child alone. Its exit code as RunProgram
// gives it, its output with standard error in `output`.
int RunTestChild(const std::string& test, std::string* output, const std::vector<std::string>& environment = {});

// Random printable text for throw-away test passwords and names.
std::string RandomToken(size_t length);
