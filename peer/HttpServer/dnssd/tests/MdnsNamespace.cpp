/*
 * Builds a small test network of two linked namespaces, with a private system bus and an
 * avahi-daemon in A, and runs browser programs in A or B. The constructor does the whole setup in
 * a fixed order and stops at the first obstacle, leaving a skip reason or a setup error for the
 * caller to check before using anything else. The queries then start child processes, wait for
 * them to end and parse their text output line by line. On failure they return false with that
 * output in the error.
 */
#include "MdnsNamespace.h"

#include "DesktopSession.h"
#include "TestTree.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The system's interpreter, where python3-zeroconf is installed (a python3
// earlier in PATH may lack it).
constexpr const char* kPython = "/usr/bin/python3";
using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(30);
constexpr auto kPollStep = std::chrono::milliseconds(50);

// IPv6 is off, so a service shows up once per interface and the tests can compare exact lists.
// D-Bus is on because avahi's client programs reach the daemon through the system bus.
std::string avahiConfiguration(const std::string& interface) {
    return "[server]\nhost-name=halvane-mdns-a\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
           "allow-interfaces=lo," + interface + "\nenable-dbus=yes\n"
           "[wide-area]\nenable-wide-area=no\n"
           "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-aaaa-on-ipv4=no\n"
           "[reflector]\nenable-reflector=no\n";
}

// A player with its own multicast DNS stack: resolves one instance, or
// lists the instances it hears of.
std::string browser() { return SourceTreePath("peer/HttpServer/dnssd/tests/mdns_browse.py"); }

// Long enough for a browser's queries and the answers to them (the first
// query goes out at once, the next after a second, then two).
constexpr const char* kListenSeconds = "6";

// Empty fields in the middle are kept, so positions hold: "a;;b" gives three fields. An empty
// field after a last separator is dropped, so "a;b;" gives two.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, separator))
        fields.push_back(field);
    return fields;
}

// "613d" becomes "a=". An odd last digit is ignored, and a pair that holds no hexadecimal number
// makes std::stoi throw.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

MdnsNamespace::MdnsNamespace() {
    for (const char* program : {"avahi-daemon", "avahi-browse", "avahi-publish-service", "dbus-daemon"}) {
        if (FindProgram(program).empty()) {
            _skipReason = std::string("no ") + program + " on this machine";
            return;
        }
    }
    // Importing the module proves that this very interpreter can load it, which finding the
    // program alone would not.
    if (access(kPython, X_OK) != 0 || RunProgram({kPython, "-c", "import zeroconf"}, "") != 0) {
        _skipReason = "no python3-zeroconf on this machine";
        return;
    }
    _net = std::make_unique<NamespacePair>("hvmdns");
    if (!_net->SkipReason().empty()) {
        _skipReason = _net->SkipReason();
        return;
    }
    const std::string& a = _net->A();
    const std::string& b = _net->B();
    if (!_net->Configure({
            {"-n", a, "addr", "add", std::string(kAddressA) + "/24", "dev", _net->VethA()},
            {"-n", b, "addr", "add", std::string(kAddressB) + "/24", "dev", _net->VethB()},
            {"-n", a, "route", "add", "224.0.0.0/4", "dev", _net->VethA()},
            {"-n", b, "route", "add", "224.0.0.0/4", "dev", _net->VethB()},
        })) {
        _setupError = _net->SetupError();
        return;
    }
    // The bus comes first because the daemon connects to it while starting; when the bus fails,
    // the daemon is not tried and the bus's error stands.
    if (!_folder.Valid())
        _setupError = "no temporary folder";
    else if (startBus())
        startAvahi();
}

MdnsNamespace::~MdnsNamespace() {
    _avahi.Stop();
    _bus.Stop();
    // Empty unless this object made the folder itself, so a folder that was already there is left
    // alone.
    if (_busFolder.empty())
        return;
    // The socket goes first, since rmdir removes only an empty folder.
    unlink(TestSystemBusSocket().c_str());
    rmdir(_busFolder.c_str());
}

bool MdnsNamespace::startBus() {
    // On the socket the test program's system bus address names.
    const std::string socketPath = TestSystemBusSocket();
    const std::string folder = socketPath.substr(0, socketPath.rfind('/'));
    // mkdir also fails when the folder exists, so a second instance at the same time gets a setup
    // error instead of sharing the socket.
    if (mkdir(folder.c_str(), 0700) != 0) {
        _setupError = "cannot make " + folder;
        return false;
    }
    _busFolder = folder;
    if (!WriteTextFile(_folder.File("bus.conf"), PrivateBusConfiguration("system", socketPath))) {
        _setupError = "cannot write the bus configuration";
        return false;
    }
    // Without forking, the started process stays the bus itself, which Stop and IsRunning rely on.
    // The printed address is the sign of readiness awaited below.
    if (!_bus.Start({"dbus-daemon", "--config-file=" + _folder.File("bus.conf"), "--nofork", "--nopidfile",
                     "--print-address"},
                    _folder.File("bus.log"), _setupError))
        return false;
    if (!WaitForText(_folder.File("bus.log"), "unix:path=", &_bus)) {
        _setupError = "the private system bus did not start: " + ReadTextFile(_folder.File("bus.log"));
        return false;
    }
    return true;
}

bool MdnsNamespace::startAvahi() {
    const std::string configPath = _folder.File("avahi-daemon.conf");
    if (!WriteTextFile(configPath, avahiConfiguration(_net->VethA()))) {
        _setupError = "cannot write the avahi configuration";
        return false;
    }
    // With --debug the daemon logs what it makes of the packets it hears,
    // its own included, which the tests read.
    // The daemon's pid file and socket are fixed under /run/avahi-daemon:
    // a tmpfs on /run, private to the mount namespace of "ip netns exec",
    // gives it that folder without touching the machine's /run.
    const std::string log = _folder.File("avahi.log");
    // The argument after the script becomes its $0, so the path needs no quoting inside the
    // script. The exec puts the daemon in the shell's place, so stopping this process stops the
    // daemon.
    if (!_avahi.Start({"ip", "netns", "exec", _net->A(), "sh", "-c",
                       "mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon && exec avahi-daemon -f \"$0\" --no-chroot "
                       "--no-drop-root --no-rlimits --debug",
                       configPath},
                      log, _setupError))
        return false;
    if (!WaitForText(log, "Server startup complete", &_avahi)) {
        _setupError = "avahi-daemon did not start: " + ReadTextFile(log);
        return false;
    }
    return true;
}

bool MdnsNamespace::StartInA(ServiceProcess& process, const std::vector<std::string>& argv,
                             const std::string& logPath, std::string& error) {
    // The arguments are passed on separately, so a name with spaces such as "bob - Den" stays one
    // argument.
    std::vector<std::string> command{"ip", "netns", "exec", _net->A()};
    command.insert(command.end(), argv.begin(), argv.end());
    return process.Start(command, logPath, error);
}

bool MdnsNamespace::WaitForText(const std::string& path, const std::string& text, ServiceProcess* writer) {
    const auto start = Clock::now();
    // The whole file is searched each time, so text written before the call counts too. Given a
    // writer, the wait ends early once that process has exited; without one it lasts up to the
    // full limit.
    while (ReadTextFile(path).find(text) == std::string::npos) {
        if (Clock::now() - start > kLimit || (writer && !writer->IsRunning()))
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

bool MdnsNamespace::ListFromB(const std::string& type, std::vector<std::string>& names, std::string& error) {
    std::string output;
    const int status =
        RunProgram({"ip", "netns", "exec", _net->B(), kPython, browser(), "list", kListenSeconds, type}, "", &output);
    // The closing "done" tells an empty list, which is a valid answer, from a lister that broke
    // off.
    if (status != 0 || output.find("done") == std::string::npos) {
        error = "the lister in B failed: " + output;
        return false;
    }
    names.clear();
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("name ", 0) == 0)
            names.push_back(line.substr(5));
    }
    return true;
}

bool MdnsNamespace::AvahiBrowseInA(const std::string& type, std::vector<std::vector<std::string>>& resolved,
                                   std::string& error) {
    std::string output;
    // With -t avahi-browse exits after listing what it knows; should it hang, timeout ends it
    // after 20 seconds with a nonzero status, reported as a failure.
    const int status = RunProgram({"timeout", "20", "ip", "netns", "exec", _net->A(), "avahi-browse", "-rpt", type},
                                  "", &output, ProgramErrors::Passed);
    if (status != 0) {
        error = "avahi-browse in A failed: " + output;
        return false;
    }
    resolved.clear();
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines starting with "=" are resolved services and carry address and port; "+" lines
        // merely tell of a name. Field 1 is the interface, 3 the name, 7 the address and 8 the
        // port.
        if (line.rfind("=;", 0) == 0)
            resolved.push_back(split(line, ';'));
    }
    return true;
}

bool MdnsNamespace::browseIn(const std::string& netns, const std::string& type, const std::string& name,
                             Found& found, std::string& error) {
    std::string output;
    const int status =
        RunProgram({"ip", "netns", "exec", netns, kPython, browser(), "resolve", type, name}, "", &output);
    if (status != 0) {
        error = "the browser in " + netns + " found no " + name + ": " + output;
        return false;
    }
    // Replaced only after the browser succeeded; the port stays 0 when no port line follows.
    found = Found{name, 0, {}, {}};
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Cut at the first space only: "port 3689" gives "port" and "3689", and further spaces
        // stay in the value. TXT entries arrive in hexadecimal, so their own bytes cannot upset
        // the line format.
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (word == "port")
            found.port = static_cast<uint16_t>(std::stoi(value));
        else if (word == "address")
            found.addresses.push_back(value);
        else if (word == "txt")
            found.txt.push_back(fromHex(value));
    }
    return true;
}
