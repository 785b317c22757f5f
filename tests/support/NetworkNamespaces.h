#pragma once
// Two network namespaces joined by a veth pair, for tests that need real
// interfaces without touching the machine's own network: made with iproute2
// (root only), deleted with the object; namespaces that an earlier test
// process of the same prefix left behind (it died first) are deleted before.
// Addresses, routes and hardware addresses are the test's own Configure steps.

#include <functional>
#include <string>
#include <vector>

class NamespacePair {
public:
    // Names: <prefix><pid>-<n>-a and -b; devices "hv<pid><a|b><n>" (under 16
    // bytes). Both namespaces' loopback and the veth ends are up.
    explicit NamespacePair(const std::string& prefix);
    ~NamespacePair();
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    // Non-empty when the machine or the user cannot make the pair (no ip
    // program, not root, namespaces or veth pairs refused): tests skip.
    const std::string& SkipReason() const { return _skipReason; }
    // Non-empty when a Configure step failed: tests fail.
    const std::string& SetupError() const { return _setupError; }

    // Runs each "ip" command line in turn (without the leading "ip"); stops
    // at the first failure, which SetupError tells.
    bool Configure(const std::vector<std::vector<std::string>>& steps);

    const std::string& A() const { return _a; }
    const std::string& B() const { return _b; }
    const std::string& VethA() const { return _vethA; }
    const std::string& VethB() const { return _vethB; }

private:
    std::string _prefix;
    std::string _a, _b, _vethA, _vethB;
    std::vector<std::string> _created;
    std::string _skipReason;
    std::string _setupError;
};

// Runs "ip" with the arguments; its exit status, with its output in `output`.
int RunIp(const std::vector<std::string>& arguments, std::string* output = nullptr);

// Runs `work` on a thread of its own that has joined the named network
// namespace; every socket it makes belongs to that namespace, and so does
// every thread it starts. False, with the reason, when the thread could not join.
bool RunInNamespace(const std::string& name, const std::function<void()>& work,
                    std::string& error);
