/*
 * Runs a real XMPP service for the tests and supplies the settings that point a client at it.
 * XmppTestPki makes the certificates, ProsodyServer turns its options into a configuration file
 * and starts prosody on it, and the search component then connects to that server. An
 * XmppTestConfig puts itself in a process-wide pointer through which the shared components find
 * their proxy and folders, and puts the earlier one back when destroyed. The helper processes are
 * given their data, and report back, largely through files in temporary folders. Tests wait for
 * results with PollUntil and read provider events from RecordingCallbacks.
 */
#include "XmppTestServer.h"

#include "NetworkProxy.h"
#include "UserPreferencesPList.h"
#include "XmppLeakSuppressions.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include "TestTree.h"

const char* const kXmppTestDomain = "halvane.test";

namespace {

// Repeats the text of kXmppTestDomain, so the two must change together; otherwise the "good"
// certificate would no longer name the test domain.
constexpr const char* kTestNames = "DNS:halvane.test,DNS:localhost,IP:127.0.0.1";

// `arguments` must not be empty: its first entry is the openssl subcommand, which is also named in
// the error along with the program's output.
bool runOpenssl(const std::vector<std::string>& arguments, std::string& error) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    if (RunProgram(argv, "", &output) == 0)
        return true;
    error = "openssl " + arguments.front() + " failed: " + output;
    return false;
}

// A new P-256 key for each certificate. "-nodes" leaves the key file unencrypted, so neither
// openssl nor the server asks for a passphrase.
const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};

}  // namespace

// Both authorities come first because makeServer signs with their key files. The chain stops at
// the first failure, with `error` telling which openssl step it was.
bool XmppTestPki::Create(std::string& error) {
    return makeCa("ca", "/CN=Halvane Test CA", error) &&
           makeCa("otherca", "/CN=Another Test CA", error) &&
           makeServer("good", "ca", kTestNames, error) &&
           makeServer("foreign", "otherca", kTestNames, error) &&
           makeServer("othername", "ca", "DNS:elsewhere.invalid", error);
}

// Makes a self-signed certificate, <name>.crt, with its key in <name>.key. The CA:TRUE and
// keyCertSign extensions are what let a verifier accept it as the issuer of the server
// certificates.
bool XmppTestPki::makeCa(const std::string& name, const std::string& subject, std::string& error) {
    std::vector<std::string> args = {"req", "-x509"};
    args.insert(args.end(), kEcKey.begin(), kEcKey.end());
    args.insert(args.end(), {"-days", "30", "-keyout", _folder.File(name + ".key"), "-out",
                             _folder.File(name + ".crt"), "-subj", subject, "-addext",
                             "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign"});
    return runOpenssl(args, error);
}

// Works in two steps: a request with a new key, then a certificate signed by `ca`. For "good" this
// leaves good.key, good.csr, good.ext and good.crt in the folder. The common name is just the
// kind, so the host names a client can match are those in `names`.
bool XmppTestPki::makeServer(const std::string& kind, const std::string& ca,
                             const std::string& names, std::string& error) {
    std::vector<std::string> request = {"req"};
    request.insert(request.end(), kEcKey.begin(), kEcKey.end());
    request.insert(request.end(), {"-keyout", Key(kind), "-out", _folder.File(kind + ".csr"),
                                   "-subj", "/CN=" + kind});
    // The extensions go through a file given at signing, because "openssl x509 -req" does not by
    // default take them over from the request.
    const std::string extensions = _folder.File(kind + ".ext");
    if (!WriteTextFile(extensions, "basicConstraints=critical,CA:FALSE\n"
                                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                   "extendedKeyUsage=serverAuth\n"
                                   "subjectAltName=" + names + "\n")) {
        error = "cannot write " + extensions;
        return false;
    }
    return runOpenssl(request, error) &&
           runOpenssl({"x509", "-req", "-in", _folder.File(kind + ".csr"), "-CA",
                       _folder.File(ca + ".crt"), "-CAkey", _folder.File(ca + ".key"),
                       "-CAcreateserial", "-days", "30", "-sha256", "-extfile", extensions,
                       "-out", Cert(kind)},
                      error);
}

bool ProsodyServer::Start(const ProsodyOptions& options, std::string& error) {
    if (FindProgram("prosody").empty()) {
        error = "prosody is not installed";
        return false;
    }
    if (!_folder.Valid()) {
        error = "no temporary folder";
        return false;
    }
    // Stored before the process is started, because command() builds the configuration from it.
    _options = options;
    // StartListening supplies the port and command() writes it into the configuration, so the file
    // is produced only once a port has been picked.
    return _process.StartListening(
        [this](uint16_t port, std::string& error) { return command(port, error); },
        _folder.File("prosody.out"), error);
}

// Writes the configuration for `port` and returns the command line that uses it. An empty result
// means failure, with the reason in `error`.
std::vector<std::string> ProsodyServer::command(uint16_t port, std::string& error) {
    const std::string& t = _folder.Path();
    std::string modules =
        "\"roster\"; \"saslauth\"; \"disco\"; \"register\"; \"ping\"; \"version\"; \"vcard\";";
    if (!_options.motd.empty())
        modules += " \"motd\";";
    std::string disabled = "\"s2s\"; \"http\"";
    for (const std::string& module : _options.disabledModules)
        disabled += "; \"" + module + "\"";
    std::string ssl;
    // With TLS on, the same certificate setting is used twice below, globally and inside the
    // VirtualHost, and encryption becomes compulsory. With TLS off, `ssl` stays empty and both
    // places vanish.
    if (_options.tls) {
        modules += " \"tls\";";
        ssl = "ssl = { certificate = \"" + _options.certificate + "\"; key = \"" + _options.key +
              "\"; }\n";
    }
    std::string config =
        "run_as_root = true\n"
        "pidfile = \"" + t + "/prosody.pid\"\n"
        "data_path = \"" + t + "/data\"\n"
        "log = { debug = \"" + t + "/prosody.log\"; error = \"*stderr\" }\n"
        "certificates = \"" + t + "/certs\"\n"
        "interfaces = { \"127.0.0.1\" }\n"
        "local_interfaces = { \"127.0.0.1\" }\n"
        "c2s_ports = { " + std::to_string(port) + " }\n"
        "c2s_direct_tls_ports = { }\n"
        "s2s_ports = { }\n"
        "http_ports = { }\n"
        "https_ports = { }\n"
        "modules_enabled = { " + modules + " }\n"
        "modules_disabled = { " + disabled + " }\n"
        "allow_registration = " + (_options.registration ? "true" : "false") + "\n"
        "min_seconds_between_registrations = 0\n"
        "c2s_require_encryption = " + (_options.tls ? "true" : "false") + "\n"
        "authentication = \"internal_hashed\"\n"
        "storage = \"internal\"\n" + ssl +
        (_options.motd.empty() ? "" : "motd_text = \"" + _options.motd + "\"\n") +
        "VirtualHost \"" + kXmppTestDomain + "\"\n" + (ssl.empty() ? "" : "  " + ssl);
    // Port 0 means no component was asked for. Its listening ports are global settings, so they
    // are put at the very front, ahead of the VirtualHost, while the Component section opens a
    // host of its own and goes at the end.
    if (_componentPort) {
        config.insert(0, "component_ports = { " + std::to_string(_componentPort) +
                             " }\ncomponent_interfaces = { \"127.0.0.1\" }\n");
        config += std::string("Component \"search.") + kXmppTestDomain + "\"\n  component_secret = \"" +
                  _componentSecret + "\"\n";
    }
    // A folder that already exists is fine, so the configuration can be written again over the
    // same data.
    if (mkdir((t + "/data").c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the data folder";
        return {};
    }
    if (!WriteTextFile(_folder.File("prosody.cfg.lua"), config)) {
        error = "cannot write the configuration";
        return {};
    }
    // "-F" keeps prosody in the foreground, so the process started here is the server itself and
    // can be stopped by its id.
    return {"prosody", "--config", _folder.File("prosody.cfg.lua"), "-F"};
}

// For rosa this gives data/halvane%2etest/roster/rosa.dat. WriteRoster and StoredRoster both use
// it, so they agree on the file.
std::string ProsodyServer::rosterFile(const std::string& user) const {
    // The server's storage escapes the dots of the host name.
    std::string host;
    for (const char c : std::string(kXmppTestDomain))
        host += c == '.' ? std::string("%2e") : std::string(1, c);
    return _folder.File("data/" + host + "/roster/" + user + ".dat");
}

bool ProsodyServer::WriteRoster(const std::string& user, const std::vector<RosterEntry>& items) {
    std::string lua = "return {\n  [false] = { [\"version\"] = 1; };\n";
    for (const RosterEntry& item : items) {
        lua += "  [\"" + item.jid + "\"] = { [\"name\"] = \"" + item.name +
               "\"; [\"subscription\"] = \"" + item.subscription + "\"; ";
        if (item.askOut)
            lua += "[\"ask\"] = \"subscribe\"; ";
        lua += "[\"groups\"] = { ";
        for (const std::string& group : item.groups)
            lua += "[\"" + group + "\"] = true; ";
        lua += "}; };\n";
    }
    lua += "};\n";
    const std::string file = rosterFile(user);
    // Cutting at the last slash twice yields the roster folder and then the host folder above it.
    const std::string folder = file.substr(0, file.rfind('/'));
    const std::string hostFolder = folder.substr(0, folder.rfind('/'));
    // The host folder comes first because mkdir makes only one level at a time. Either may already
    // exist, from the server or from an earlier call.
    for (const std::string& path : {hostFolder, folder})
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    return WriteTextFile(file, lua);
}

std::string ProsodyServer::StoredRoster(const std::string& user) const {
    return ReadTextFile(rosterFile(user));
}

// Launches the script and waits until its "ready" file has content, so a true result means the
// component is up. The server must already be listening on `componentPort` with the same secret.
// That secret is passed on standard input and not in the arguments, where a process list would
// show it.
bool XmppSearchComponent::Start(uint16_t componentPort, const std::string& secret,
                                std::string& error) {
    if (!_folder.Valid()) {
        error = "no temporary folder";
        return false;
    }
    // Debian's interpreter, which has the slixmpp package.
    if (!_process.Start({"/usr/bin/python3", SourceTreePath(XMPP_SEARCH_COMPONENT),
                         std::string("search.") + kXmppTestDomain, std::to_string(componentPort),
                         _folder.Path(), kXmppTestDomain},
                        _folder.File("component.out"), error, secret + "\n"))
        return false;
    // The component is a separate process that needs no driving, so the poll step does nothing and
    // only the file is watched.
    const bool ready = PollUntil([] { return true; },
                                 [this] { return !ReadTextFile(_folder.File("ready")).empty(); });
    if (!ready)
        error = "the search component did not connect: " + ReadTextFile(_folder.File("component.out"));
    return ready;
}

bool XmppSearchComponent::SetAccounts(const std::vector<std::string>& names) {
    std::string rows;
    for (const std::string& name : names) {
        std::string full = name;
        full[0] = static_cast<char>(toupper(full[0]));
        rows += name + "\t" + name + "@example.invalid\t" + full + " Test\n";
    }
    return WriteTextFile(_folder.File("accounts"), rows);
}

bool XmppSearchComponent::SetMode(const std::string& mode) {
    return WriteTextFile(_folder.File("mode"), mode + "\n");
}

// Returns only lines that end in a newline, so an entry still being written is left for a later
// call. The text "ann\nbob\nca" gives ann and bob.
std::vector<std::string> XmppSearchComponent::Queries() const {
    std::vector<std::string> lines;
    const std::string text = ReadTextFile(_folder.File("queries.log"));
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Uses the configuration file that Start writes, so it must come after Start. The password is sent
// twice because prosodyctl asks for it and then for a confirmation.
bool ProsodyServer::AddUser(const std::string& name, const std::string& password,
                            std::string& error) {
    std::string output;
    const int status = RunProgram({"prosodyctl", "--config", _folder.File("prosody.cfg.lua"),
                                   "adduser", name + "@" + kXmppTestDomain},
                                  password + "\n" + password + "\n", &output);
    if (status == 0)
        return true;
    error = "prosodyctl adduser failed: " + output;
    return false;
}

void ProsodyServer::Kill() { _process.Stop(0); }

// Joins the process output and the debug log one after the other, so the text is not in time order
// across the two.
std::string ProsodyServer::Log() const {
    return ReadTextFile(_folder.File("prosody.out")) + ReadTextFile(_folder.File("prosody.log"));
}

// The script gets its port, certificate, key, mail folder, credentials file and mode as plain
// arguments, in that order. Its output goes to smtp.log in the same folder, the place to look when
// a mail test fails.
bool StartTestMailServer(ServiceProcess& server, const std::string& script, const XmppTestPki& pki,
                         const TempFolder& folder, const std::string& mode, std::string& error) {
    return server.StartListening(
        [&](uint16_t port, std::string&) {
            return std::vector<std::string>{"/usr/bin/python3", script, std::to_string(port),
                                            pki.Cert("good"), pki.Key("good"), folder.File("mail"),
                                            folder.File("credentials"), mode};
        },
        folder.File("smtp.log"), error);
}

namespace {

// The configuration in use, read by the shared components' installed source
// (the account settings have their own, MemoryAccountSettings').
std::atomic<XmppTestConfig*> g_current{nullptr};

// A plain function without captures, as it is installed by address, so it finds the configuration
// through g_current. With none in use, both pointers are null.
SharedConfiguration::Current currentSharedConfiguration() {
    SharedConfiguration::Current current;
    current.proxy = g_current.load();
    current.folders = g_current.load();
    return current;
}

}  // namespace

// The service settings are filled in before the object is put in g_current, where other threads
// can reach it. The preference store is made only in a valid session; without one the pointer
// stays null and the reset password reads as empty.
XmppTestConfig::XmppTestConfig(const std::string& host, uint16_t port, const std::string& caFile)
    : _caFile(caFile) {
    _service.server = host;
    _service.port = port;
    _service.domain = kXmppTestDomain;
    _service.tlsEnabled = true;
    if (_session.Valid())
        _preferences = std::make_unique<UserPreferencesPList>();
    // The XMPP connection goes through the proxy-aware socket calls.
    NetworkProxy::InstallSocketCalls();
    // Remembers what was in use before, both the pointer and the installed source, for the
    // destructor to put back.
    _previous = g_current.exchange(this);
    _previousSharedSource = SharedConfiguration::Install(&currentSharedConfiguration);
}

// Restores the remembered values without looking at what is current, so configurations must be
// destroyed in the reverse order of their creation. With A made first and B second, destroying B
// brings A back, and destroying A then brings back what preceded it.
XmppTestConfig::~XmppTestConfig() {
    SharedConfiguration::Install(_previousSharedSource);
    g_current.store(_previous);
}

// Two switches are needed: g_current for the shared components, and the base class's own for the
// account settings. The pointer is process-wide, so other threads see this configuration too while
// `action` runs.
void XmppTestConfig::RunAsCurrent(const std::function<void()>& action) {
    XmppTestConfig* previous = g_current.exchange(this);
    MemoryAccountSettings::RunAsCurrent(action);
    g_current.store(previous);
}

bool XmppTestConfig::SetLocation(const std::string& location) {
    std::lock_guard<std::mutex> lock(_serviceMutex);
    _location = location;
    return true;
}

// All four fields change under one lock, so a copy taken by XmppService holds either the old
// mailbox or the whole new one.
void XmppTestConfig::SetResetMailbox(const std::string& host, uint16_t port,
                                     const std::string& mailbox) {
    std::lock_guard<std::mutex> lock(_serviceMutex);
    _service.resetMailHost = host;
    _service.resetMailPort = port;
    _service.resetMailStartTls = true;
    _service.resetMailbox = mailbox;
}

void XmppTestConfig::SetTlsEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(_serviceMutex);
    _service.tlsEnabled = enabled;
}

void XmppTestConfig::SetAccountTagKey(const std::string& hexKey) {
    std::lock_guard<std::mutex> lock(_serviceMutex);
    _service.accountTagKey = hexKey;
}

// The address and port are passed in network byte order, hence htonl and htons. The flag is set
// together with the proxy and is never cleared here, so whoever sees the proxy switched on also
// gets this address.
bool XmppTestConfig::UseSocksProxy(uint16_t port) {
    const VekUtf8String host("127.0.0.1");
    ProxyConfig proxy;
    proxy.SetSocks5(host, htonl(INADDR_LOOPBACK), htons(port));
    std::lock_guard<std::mutex> lock(_serviceMutex);
    _proxy = proxy;
    _proxyOn = true;
    return true;
}

// Hands out a copy made under the lock, so a caller keeps one consistent set of values while a
// test changes the settings.
XmppServiceSettings XmppTestConfig::XmppService() const {
    std::lock_guard<std::mutex> lock(_serviceMutex);
    return _service;
}

// The domain never changes after construction, so its text stays valid.
const char* XmppTestConfig::XmppDomain() const { return _service.domain.c_str(); }

VekFilePath XmppTestConfig::TrustedAuthoritiesFile() const { return VekFilePath(_caFile); }

void XmppTestConfig::ComputerLocation(VekUtf8String& location) const {
    std::lock_guard<std::mutex> lock(_serviceMutex);
    location = VekUtf8String(_location);
}

// Cleared first, so that without a preference store the caller gets an empty password and not
// whatever the variable held.
void XmppTestConfig::PasswordResetMailPassword(VekUtf8String& password) const {
    password = VekUtf8String();
    if (_preferences)
        _preferences->GetSecureString(VekUtf8String("Password Reset Mail Password"), password);
}

bool XmppTestConfig::IsNetworkProxyOn() const {
    std::lock_guard<std::mutex> lock(_serviceMutex);
    return _proxyOn;
}

ProxyConfig XmppTestConfig::CurrentNetworkProxy() const {
    std::lock_guard<std::mutex> lock(_serviceMutex);
    return _proxy;
}

// Both are emptied because the test's SOCKS proxy is used without a login.
void XmppTestConfig::NetworkProxyCredentials(VekUtf8String& username,
                                             VekUtf8String& password) const {
    username = VekUtf8String();
    password = VekUtf8String();
}

// The session's private home, so databases made during a test stay out of the real user's folders.
VekFilePath XmppTestConfig::ApplicationDatabaseFolder() const {
    return VekFilePath(_session.Home());
}

std::vector<std::string> RecordingCallbacks::Events() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
}

size_t RecordingCallbacks::Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(_mutex);
    size_t count = 0;
    for (const std::string& event : _events)
        count += event.rfind(prefix, 0) == 0;
    return count;
}

void RecordingCallbacks::LoggedIn(unsigned long localAddress) {
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(localAddress);
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, dotted, sizeof(dotted));
    add(std::string("LoggedIn:") + dotted);
}

void RecordingCallbacks::Disconnected(DisconnectReason reason) {
    add("Disconnected:" + std::to_string(reason));
}

// The single place where events are added. It shares its lock with Events and Count, so a test may
// read while a callback reports.
void RecordingCallbacks::add(const std::string& event) {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(event);
}

// `done` is tested before anything else, so a condition that already holds returns true without
// polling. The result of `poll` is ignored; only `done` or the 60 seconds end the loop. The limit
// is checked between rounds, so a `poll` that blocks can overrun it. The steady clock keeps the
// wait unaffected by changes to the system time.
bool PollUntil(const std::function<bool()>& poll, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// LeakSanitizer looks this function up by its exact name, which is why it needs C linkage. In a
// build without the sanitizer nothing calls it.
extern "C" const char* __lsan_default_suppressions() {
    return kXmppLeakSuppressions;
}
