/*
 * Starts, watches and stops the programs that tests need, and holds small helpers for ports, files
 * and temporary folders. ServiceProcess keeps a program running in the background, while
 * RunProgram waits for one and collects its output; both feed standard input from a file in memory
 * and start the child through spawn. Readiness is judged from the kernel's socket tables, matched
 * with the descriptors the child holds. A ServiceProcess has a positive _pid only from a
 * successful start until the child is reaped, and its methods rely on that.
 */
#include "ServiceProcess.h"

#include "LoopbackSockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// argv as the exec calls want it; built before fork, since the child may only
// make async-signal-safe calls.
struct ArgumentVector {
    explicit ArgumentVector(const std::vector<std::string>& args) : strings(args) {
        // The pointers lead into this object's own strings, so `strings` must not change
        // afterwards, and a copy of the object would still point into the original.
        for (auto& s : strings)
            pointers.push_back(&s[0]);
        pointers.push_back(nullptr);
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// In the child, before exec: default signal handling, no descriptor of the
// test leaks into the program, and the program dies with the test.
void prepareChild() {
    // A blocked signal stays blocked across fork and exec, so a SIGTERM blocked in the test would
    // never reach the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Exec resets handlers but keeps ignored signals ignored, so this has to be undone by hand.
    signal(SIGPIPE, SIG_DFL);
    // Linux sends this signal when the thread that forked ends, not just the whole process: a
    // program must be started from a thread that outlives it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Marks the descriptors instead of closing them, since the report pipe is still needed if exec
    // fails.
    close_range(3U, ~0U, CLOSE_RANGE_CLOEXEC);
}

// Forks and execs; in the child, stdin/stdout/stderr come from the given
// descriptors. Exec failures come back through a close-on-exec pipe.
pid_t spawn(const std::string& program, const std::vector<std::string>& argv, int inFd, int outFd,
            int errFd, std::string& error) {
    ArgumentVector args(argv);
    int report[2];
    // A successful exec closes the write end, and the parent reads 0 bytes; a failed one sends
    // errno. The parent therefore knows the outcome before spawn returns.
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // The copies made by dup2 lose the close-on-exec flag, so 0, 1 and 2 stay open in the
        // program while the originals close.
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        prepareChild();
        execv(program.c_str(), args.pointers.data());
        int code = errno;
        ssize_t ignored = write(report[1], &code, sizeof(code));
        (void)ignored;
        // _exit skips exit handlers and the flushing of buffers inherited from the test, which
        // exit would run a second time.
        _exit(127);
    }
    // With its own write end open, the parent would never see the end of the pipe.
    close(report[1]);
    int code = 0;
    ssize_t got;
    do {
        got = read(report[0], &code, sizeof(code));
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof(code))) {
        // Reaps the failed child, so no zombie remains.
        waitpid(pid, nullptr, 0);
        error = "cannot run " + program + ": " + strerror(code);
        return -1;
    }
    return pid;
}

// Inodes of the sockets bound to `port` in the state given (TCP "0A" is
// listening, UDP "07" is unconnected), from the kernel's IPv4 and IPv6 tables
// ("sl local rem st queues timer retransmits uid timeout inode").
std::vector<unsigned long> boundSockets(const char* protocol, const char* wantedState,
                                        uint16_t port) {
    std::vector<unsigned long> inodes;
    for (const std::string& table :
         {std::string("/proc/net/") + protocol, std::string("/proc/net/") + protocol + "6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode))
                continue;
            // The port is hexadecimal after the colon: "0100007F:1F90" is port 8080.
            const size_t colon = local.rfind(':');
            if (state == wantedState && colon != std::string::npos &&
                strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
                inodes.push_back(inode);
        }
    }
    return inodes;
}

// How many of the sockets the process holds.
size_t countHeld(pid_t pid, const std::vector<unsigned long>& inodes) {
    if (inodes.empty())
        return 0;
    // Entries here are links such as "socket:[12345]". Matching the inode keeps another process on
    // the same port from being taken for this one. Each descriptor counts, so a duplicated socket
    // counts twice.
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds)
        return 0;
    size_t held = 0;
    while (dirent* entry = readdir(fds)) {
        char target[64];
        const std::string link = folder + "/" + entry->d_name;
        // readlink adds no terminator, so one byte is kept free for it.
        ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        unsigned long inode = 0;
        if (sscanf(target, "socket:[%lu]", &inode) == 1 &&
            std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
            ++held;
    }
    closedir(fds);
    return held;
}

size_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Called by nftw for each entry; a non-zero result, as from a failed remove, ends the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

bool writeAll(int fd, const std::string& bytes) {
    const char* next = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may take only part of the bytes, so the loop goes on from where it stopped.
        ssize_t written = write(fd, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// The input as a file in memory: the program reads it at its own pace, so
// neither side waits for the other however large input and output are.
int inputFile(const std::string& input) {
    int fd = memfd_create("halvane-program-input", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    // The child shares this descriptor's file offset; without the rewind it would start at the end
    // and read nothing.
    if (!writeAll(fd, input) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ServiceProcess::~ServiceProcess() { Stop(); }

bool ServiceProcess::Start(const std::vector<std::string>& argv, const std::string& logPath,
                           std::string& error, const std::string& input) {
    if (_pid > 0) {
        error = "already started";
        return false;
    }
    if (argv.empty()) {
        error = "no program";
        return false;
    }
    // A name with a slash is used as a path; any other is looked up by FindProgram.
    std::string program = argv[0].find('/') == std::string::npos ? FindProgram(argv[0]) : argv[0];
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
        error = "program not installed: " + argv[0];
        return false;
    }
    int inFd = inputFile(input);
    // Appending keeps the output of earlier starts, which StartListening relies on to find where
    // its own attempt begins.
    int outFd = logPath.empty() ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (inFd < 0 || outFd < 0) {
        error = "cannot open the input or " + (logPath.empty() ? std::string("/dev/null") : logPath);
        if (inFd >= 0)
            close(inFd);
        if (outFd >= 0)
            close(outFd);
        return false;
    }
    // On failure this stores -1, so Start may be called again.
    _pid = spawn(program, argv, inFd, outFd, outFd, error);
    close(inFd);
    close(outFd);
    return _pid > 0;
}

// Also reaps a program that has ended. Its status is dropped and _pid cleared, so a later Stop
// returns -1 and cannot signal a process that has since been given the same pid.
bool ServiceProcess::IsRunning() {
    if (_pid <= 0)
        return false;
    int status = 0;
    pid_t done = waitpid(_pid, &status, WNOHANG);
    if (done == _pid) {
        _pid = -1;
        return false;
    }
    return true;
}

bool ServiceProcess::WaitForTcpPort(uint16_t port, int timeoutMilliSeconds, std::string& error) {
    return waitForSockets("tcp", "0A", port, 1, "listen on TCP", timeoutMilliSeconds, error);
}

bool ServiceProcess::WaitForUdpPort(uint16_t port, size_t sockets, int timeoutMilliSeconds,
                                    std::string& error) {
    return waitForSockets("udp", "07", port, sockets, "bind UDP", timeoutMilliSeconds, error);
}

// Looks every 20 ms without connecting, so the server sees no probe. A dead process is reported at
// once instead of using up the time, and the time is checked after looking, so there is at least
// one look even with a time-out of 0.
bool ServiceProcess::waitForSockets(const char* protocol, const char* state, uint16_t port,
                                    size_t sockets, const char* what, int timeoutMilliSeconds,
                                    std::string& error) {
    const auto start = Clock::now();
    const std::string where = std::string(what) + " port " + std::to_string(port);
    for (;;) {
        if (!IsRunning()) {
            error = "the process exited before it could " + where;
            return false;
        }
        if (countHeld(_pid, boundSockets(protocol, state, port)) >= sockets)
            return true;
        if (elapsedMs(start) > timeoutMilliSeconds) {
            error = "the process does not " + where + " after " +
                    std::to_string(timeoutMilliSeconds) + " ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ServiceProcess::StartListening(const CommandForPort& commandForPort,
                                    const std::string& logPath, std::string& error,
                                    int timeoutMilliSeconds) {
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        // The port is free again as soon as this returns, and another process may take it before
        // the server does; hence the attempts.
        const uint16_t port = FreeLoopbackPort();
        if (port == 0) {
            error = "no free loopback port";
            return false;
        }
        const std::vector<std::string> argv = commandForPort(port, error);
        if (argv.empty())
            return false;
        // Marks where this attempt's output begins: if the log already holds 1200 bytes, the error
        // quotes it from byte 1200 on.
        const size_t logStart = logPath.empty() ? 0 : fileSize(logPath);
        if (!Start(argv, logPath, error))
            return false;
        if (WaitForTcpPort(port, timeoutMilliSeconds, error)) {
            _port = port;
            return true;
        }
        // Servers word a taken port each their own way (some not at all):
        // any exit before listening earns another port, a running server
        // that does not listen in time does not.
        const bool exited = !IsRunning();
        // Must follow the check above: Stop clears _pid, after which every server would look as if
        // it had exited.
        Stop();
        if (attempt == kAttempts || !exited) {
            const std::string log = logPath.empty() ? "" : ReadTextFile(logPath);
            error += "\n" + (log.size() > logStart ? log.substr(logStart) : std::string());
            return false;
        }
    }
}

// Asks with SIGTERM, looks every 10 ms and turns to SIGKILL once the grace time has passed.
// Returns the raw wait status, to be read with WIFEXITED and its like, or -1 when nothing runs.
int ServiceProcess::Stop(int graceMilliSeconds) {
    if (_pid <= 0)
        return -1;
    int status = 0;
    kill(_pid, SIGTERM);
    const auto start = Clock::now();
    for (;;) {
        pid_t done = waitpid(_pid, &status, WNOHANG);
        if (done == _pid || (done < 0 && errno != EINTR))
            break;
        if (elapsedMs(start) > graceMilliSeconds) {
            kill(_pid, SIGKILL);
            // This wait may block without a limit because a program cannot catch or ignore
            // SIGKILL.
            while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    _pid = -1;
    return status;
}

std::string FindProgram(const std::string& name) {
    std::string folders = getenv("PATH") ? getenv("PATH") : "";
    // Searched after PATH, so tools in the sbin folders are found even when a user's PATH lacks
    // them.
    folders += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream list(folders);
    std::string folder;
    while (std::getline(list, folder, ':')) {
        if (folder.empty())
            continue;
        std::string candidate = folder + "/" + name;
        struct stat st {};
        // Folders can pass the X_OK check too, so the candidate must also be a regular file.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Binds to port 0, notes the system's choice and closes the socket. Nothing is reserved
// afterwards, and 0 means failure.
uint16_t FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string TestSystemBusSocket() {
    const char* base = getenv("TMPDIR");
    // The pid gives each running test process its own path, the same at every call. Nothing is
    // created here.
    return std::string(base && base[0] ? base : "/tmp") + "/halvane-system-bus-" + std::to_string(getpid()) +
           "/socket";
}

TempFolder::TempFolder(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the six X in place. If it fails, _path stays empty and the destructor
    // removes nothing.
    if (mkdtemp(&pattern[0]))
        _path = pattern;
}

TempFolder::~TempFolder() {
    // FTW_DEPTH visits the contents before their folder, since remove takes only empty folders.
    // FTW_PHYS removes symbolic links themselves instead of following them out of the tree.
    if (!_path.empty())
        nftw(_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool WriteTextFile(const std::string& path, const std::string& text, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    if (!writeAll(fd, text)) {
        close(fd);
        return false;
    }
    // The mode given to open applies only to a new file, so this also sets it on one that already
    // existed.
    fchmod(fd, mode);  // whatever the umask took away
    return close(fd) == 0;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Returns the exit code, or -1 when the program could not be started or was ended by a signal.
// Output is appended to what the string already holds.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output,
               ProgramErrors errors) {
    if (argv.empty())
        return -1;
    std::string program = argv[0].find('/') == std::string::npos ? FindProgram(argv[0]) : argv[0];
    if (program.empty())
        return -1;
    int inFd = inputFile(input);
    if (inFd < 0)
        return -1;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(inFd);
        return -1;
    }
    std::string error;
    // Captured errors share the pipe with standard output and mix with it in the order written;
    // otherwise they go to the test's own standard error.
    const int errFd = errors == ProgramErrors::Captured ? out[1] : STDERR_FILENO;
    pid_t pid = spawn(program, argv, inFd, out[1], errFd, error);
    close(inFd);
    // The read loop ends only when every copy of the write end is closed, this one included, and
    // also those held by processes the program left behind.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return -1;
    }
    char buffer[65536];
    // Read to the end before waiting: a program that fills the pipe would block and never exit.
    // Without `output` the bytes are still read and dropped.
    for (;;) {
        ssize_t got = read(out[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (output)
            output->append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RandomToken(size_t length) {
    static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    // The bounds are inclusive and sizeof counts the terminator: 57 characters make 58, so the
    // highest index is 56.
    std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string token;
    for (size_t i = 0; i < length; ++i)
        token += kAlphabet[pick(device)];
    return token;
}

int RunTestChild(const std::string& test, std::string* output, const std::vector<std::string>& environment) {
    // Zeroed and filled to at most one byte less than its size, so the path stays terminated.
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return -1;
    std::vector<std::string> argv;
    if (!environment.empty()) {
        // env sets the NAME=value words that follow it and then becomes the test program, so the
        // child's exit code comes back unchanged.
        argv.push_back("env");
        argv.insert(argv.end(), environment.begin(), environment.end());
    }
    // With this flag the filter can also pick tests marked DISABLED_, which a normal run skips.
    argv.insert(argv.end(), {self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test});
    return RunProgram(argv, "", output);
}
