/*
 * Turns command-line words into a ServerOptions. ParseServerOptions walks the words in pairs and
 * looks each option name up in a table of setters, which check the value and store it. The small
 * parsers above the table do the range and format checks and report failure by returning false;
 * the error text is made in one place, in ParseServerOptions. Options that were not given keep the
 * defaults of the struct, except that the UDP port follows the TCP port.
 */
#include "ServerOptions.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

// Accepts a decimal number within low and high, both included. value may be written even when the
// result is false, so callers parse into a local and copy it only on success.
bool ParseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    // end must have reached the terminator: "80x" stops at the x and is refused.
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool ParseIPv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port) {
    const size_t colon = text.rfind(':');
    long value = 0;
    if (colon == std::string::npos || !ParseIPv4(text.substr(0, colon)) ||
        !ParseNumber(text.substr(colon + 1), 0, 65535, value))
        return false;
    host = text.substr(0, colon);
    port = static_cast<uint16_t>(value);
    return true;
}

using Setter = std::function<bool(const std::string&, ServerOptions&)>;

// Accepts 0 to 86400, which is one day, and leaves out alone on failure.
bool SetSeconds(const std::string& text, int& out) {
    long value = 0;
    if (!ParseNumber(text, 0, 86400, value))
        return false;
    out = static_cast<int>(value);
    return true;
}

// Maps each option name to the function that stores its value. The table is built on the first
// call and then shared. The setters for files and folders assign the value and refuse it when it
// is empty; whether a path exists is not looked at here. A new option needs an entry here and a
// line in ServerOptionsUsage.
const std::map<std::string, Setter>& Setters() {
    static const std::map<std::string, Setter> table = {
        {"--listen",
         [](const std::string& v, ServerOptions& o) {
             return ParseHostPort(v, o.listenAddress, o.tcpPort);
         }},
        {"--udp-port",
         [](const std::string& v, ServerOptions& o) {
             long value = 0;
             if (!ParseNumber(v, 0, 65535, value))
                 return false;
             o.udpPort = static_cast<uint16_t>(value);
             return true;
         }},
        {"--announce",
         [](const std::string& v, ServerOptions& o) {
             o.announceAddress = v;
             return ParseIPv4(v);
         }},
        {"--cert", [](const std::string& v, ServerOptions& o) { return !(o.certificateChainFile = v).empty(); }},
        {"--key", [](const std::string& v, ServerOptions& o) { return !(o.privateKeyFile = v).empty(); }},
        {"--accounts", [](const std::string& v, ServerOptions& o) { return !(o.accountsFile = v).empty(); }},
        {"--xmpp-accounts",
         [](const std::string& v, ServerOptions& o) { return !(o.xmppAccountsFolder = v).empty(); }},
        {"--reports", [](const std::string& v, ServerOptions& o) { return !(o.reportFile = v).empty(); }},
        {"--record-keys", [](const std::string& v, ServerOptions& o) { return !(o.recordKeysFile = v).empty(); }},
        {"--log-file", [](const std::string& v, ServerOptions& o) { return !(o.logFile = v).empty(); }},
        {"--log-level",
         [](const std::string& v, ServerOptions& o) { return ServerLog::ParseLevel(v, o.logLevel); }},
        {"--grace",
         [](const std::string& v, ServerOptions& o) { return SetSeconds(v, o.registrationGraceSeconds); }},
        {"--pair-wait",
         [](const std::string& v, ServerOptions& o) { return SetSeconds(v, o.pairWaitSeconds); }},
        {"--probe-wait",
         [](const std::string& v, ServerOptions& o) { return SetSeconds(v, o.probeWaitSeconds); }},
        {"--min-build",
         [](const std::string& v, ServerOptions& o) {
             long value = 0;
             // The range is checked in two steps because long may have 32 bits, where LONG_MAX is
             // already below 0xffffffff. With 64 bits the second test is the one that keeps the
             // cast from cutting the number.
             if (!ParseNumber(v, 0, LONG_MAX, value) || value > 0xffffffffL)
                 return false;
             o.minimumBuildNumber = static_cast<uint32_t>(value);
             return true;
         }},
        {"--transport",
         [](const std::string& v, ServerOptions& o) {
             static const std::map<std::string, TransportChoice> choices = {
                 {"udp", TransportChoice::kUdp},
                 {"relay", TransportChoice::kRelay},
                 {"auto", TransportChoice::kAuto}};
             auto found = choices.find(v);
             if (found == choices.end())
                 return false;
             o.transport = found->second;
             return true;
         }},
    };
    return table;
}

}  // namespace

// Each option takes exactly one value, and a repeated option overrides the earlier one. Parsing
// stops at the first error, with the options before it already stored, so a caller should not use
// options after false. Required options such as --cert are not checked here; main does that.
bool ParseServerOptions(const std::vector<std::string>& arguments, ServerOptions& options,
                        std::string& error) {
    bool udpPortGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        auto found = Setters().find(arguments[i]);
        if (found == Setters().end()) {
            error = "unknown option " + arguments[i];
            return false;
        }
        // Checked before the setter runs, since that reads the next word.
        if (i + 1 >= arguments.size()) {
            error = "option " + arguments[i] + " needs a value";
            return false;
        }
        if (!found->second(arguments[i + 1], options)) {
            error = "bad value for " + arguments[i];
            return false;
        }
        udpPortGiven = udpPortGiven || arguments[i] == "--udp-port";
        // Skips the value just used; the loop's own step then moves on to the next option name.
        ++i;
    }
    // Unless told otherwise the probes arrive on the TCP port's number.
    if (!udpPortGiven)
        options.udpPort = options.tcpPort;
    return true;
}

// The defaults in this text are typed by hand and must be kept in step with ServerOptions. The
// text ends in a newline, so main can print it straight after an error.
std::string ServerOptionsUsage() {
    return "usage: connection-server [OPTIONS]\n"
           "       connection-server add-account NAME --accounts FILE  (password on standard input)\n"
           "  --listen ADDR:PORT   TLS listener (default 0.0.0.0:443, which needs root;\n"
           "                       for example --listen 127.0.0.1:8443)\n"
           "  --udp-port PORT      probe answers (default: the TCP port's number)\n"
           "  --announce ADDR      address given to peers (default: the listen address)\n"
           "  --cert FILE          certificate chain (PEM)\n"
           "  --key FILE           private key (PEM, readable by its owner only)\n"
           "  --accounts FILE      accounts made with add-account\n"
           "  --xmpp-accounts DIR  the XMPP server's account folder of its domain (hashed\n"
           "                       accounts): its users need no add-account\n"
           "  --reports FILE       usage reports, one JSON line each\n"
           "  --grace SECONDS      a peer stays listed this long after it left (90)\n"
           "  --pair-wait SECONDS  a connect waits this long for the friend (10)\n"
           "  --probe-wait SECONDS both probe answers must come within this (10)\n"
           "  --min-build N        refuse list requests of older builds (0)\n"
           "  --transport udp|relay|auto  rendezvous transport (auto)\n"
           "  --log-file FILE      log here instead of standard error\n"
           "  --log-level debug|info|warning|error  (info)\n"
           "  --record-keys FILE   TEST AID, off by default: appends every session key\n"
           "                       handed out, so that tests can check no log holds one\n";
}

// Does not pass through ParseServerOptions, so the UDP port is not copied from the TCP port: both
// stay 0 and are chosen separately.
ServerOptions ServerOptions::Loopback(const std::string& certificateChainFile, const std::string& privateKeyFile,
                                      const std::string& accountsFile) {
    ServerOptions options;
    options.listenAddress = "127.0.0.1";
    options.tcpPort = 0;
    options.udpPort = 0;
    options.certificateChainFile = certificateChainFile;
    options.privateKeyFile = privateKeyFile;
    options.accountsFile = accountsFile;
    return options;
}
