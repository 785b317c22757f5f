/*
 * Drives the ip program to build two linked network namespaces and runs test code inside them.
 * Constructing a NamespacePair picks the names, checks for ip and root, clears leftovers, then
 * makes the namespaces and the veth link and brings the interfaces up. A refusal by the machine
 * lands in the skip reason and a failed Configure step in the setup error, so both are to be
 * checked before the pair is used.
 */
#include "NetworkNamespaces.h"

#include "ServiceProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace {

// Namespaces of this prefix whose test process no longer exists.
void removeStaleNamespaces(const std::string& prefix) {
    DIR* folder = opendir("/run/netns");
    if (!folder)
        return;
    // Names are collected first and deleted after the folder is closed, since deleting changes the
    // folder being read.
    std::vector<std::string> stale;
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // atol stops at the dash after the pid: with the prefix "t-", "t-1234-0-a" gives 1234. A
        // name without a number there gives 0 and is left alone.
        const pid_t pid = static_cast<pid_t>(atol(name.c_str() + prefix.size()));
        // Signal 0 only probes. Only ESRCH proves the process gone; EPERM means that it lives
        // under another user.
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
            stale.push_back(name);
    }
    closedir(folder);
    for (const auto& name : stale)
        RunIp({"netns", "del", name});
}

}  // namespace

int RunIp(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, "", output);
}

NamespacePair::NamespacePair(const std::string& prefix) : _prefix(prefix) {
    static std::atomic<int> counter{0};
    const std::string pid = std::to_string(getpid());
    const std::string run = std::to_string(counter++);
    _a = prefix + pid + "-" + run + "-a";
    _b = prefix + pid + "-" + run + "-b";
    // Linux allows 15 characters: a pid of seven digits makes "hv1234567a", 10 characters, and
    // leaves five for the counter.
    _vethA = "hv" + pid + "a" + run;
    _vethB = "hv" + pid + "b" + run;
    if (FindProgram("ip").empty()) {
        _skipReason = "the ip program (iproute2) is not installed";
        return;
    }
    if (geteuid() != 0) {
        _skipReason = "needs root to create network namespaces and veth pairs (CTest label root)";
        return;
    }
    removeStaleNamespaces(prefix);
    std::string output;
    for (const auto& name : {_a, _b}) {
        if (RunIp({"netns", "add", name}, &output) != 0) {
            _skipReason = "this machine does not allow network namespaces: " + output;
            return;
        }
        // Recorded only once made, so the destructor deletes just what this object created, even
        // after an early return.
        _created.push_back(name);
    }
    // Each end is created directly in its namespace and never appears among the machine's own
    // interfaces.
    if (RunIp({"link", "add", _vethA, "netns", _a, "type", "veth", "peer", "name", _vethB,
               "netns", _b},
              &output) != 0) {
        _skipReason = "this machine does not allow veth pairs: " + output;
        return;
    }
    Configure({{"-n", _a, "link", "set", "lo", "up"},
               {"-n", _b, "link", "set", "lo", "up"},
               {"-n", _a, "link", "set", _vethA, "up"},
               {"-n", _b, "link", "set", _vethB, "up"}});
}

NamespacePair::~NamespacePair() {
    for (const auto& name : _created)
        RunIp({"netns", "del", name});
}

bool NamespacePair::Configure(const std::vector<std::vector<std::string>>& steps) {
    std::string output;
    for (const auto& step : steps) {
        if (RunIp(step, &output) != 0) {
            _setupError = "ip";
            for (const auto& word : step)
                _setupError += " " + word;
            _setupError += ": " + output;
            return false;
        }
    }
    return true;
}

bool RunInNamespace(const std::string& name, const std::function<void()>& work,
                    std::string& error) {
    bool joined = false;
    // setns moves only the calling thread, so a thread that ends afterwards leaves the caller's
    // namespace as it was. The join below makes it sound to read `joined` and `error` without a
    // lock.
    std::thread thread([&] {
        const int ns = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) {
            error = "open /run/netns/" + name + ": " + strerror(errno);
            return;
        }
        const int rc = setns(ns, CLONE_NEWNET);
        // Saved before close, which may overwrite errno.
        const int setnsError = errno;
        close(ns);
        if (rc != 0) {
            error = std::string("setns: ") + strerror(setnsError);
            return;
        }
        joined = true;
        work();
    });
    thread.join();
    return joined;
}
