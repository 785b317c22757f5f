// The XMPP provider against a real prosody on 127.0.0.1: login, the reasons
// of the failures, TLS refusals, account creation, the connect limit, a
// SOCKS5 proxy, and what the log may hold. The provider is polled on the
// test's own thread, as the account thread would.

#include "AccountManagerGlooxImpl.h"
#include "DanteServer.h"
#include "ExpectAssertion.h"
#include "LoopbackSockets.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"
#include "XmppTestServer.h"

#include <gtest/gtest.h>

#include "Base64.h"

#include <cstdlib>
#include <climits>
#include <sys/stat.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Reason = AccountManagerInterface::DisconnectReason;

// Gives the event text that the recording callbacks are compared with, with the reason as its
// number.
std::string disconnected(Reason reason) { return "Disconnected:" + std::to_string(reason); }

// With newAccount set, Login registers the account before logging in with it. The address lies
// under the reserved domain "invalid", so it can belong to nobody.
AccountLoginParameters credentials(const std::string& name, const std::string& password,
                                   bool newAccount = false) {
    AccountLoginParameters p;
    p.screenName = name;
    p.password = password;
    p.newAccount = newAccount;
    p.email = name + "@example.invalid";
    p.fullName = "Test " + name;
    return p;
}

// One PKI and one ordinary server (with the account "alice") for the suite.
class XmppLogin : public ::testing::Test {
protected:
    // Runs once for the suite. A failure is kept as text, and SetUp then makes each test fail with
    // that cause instead of running against a half-started server.
    static void SetUpTestSuite() {
        _pki = new XmppTestPki;
        _server = new ProsodyServer;
        _alicePassword = RandomToken(20);
        std::string error;
        // The steps depend on each other, so the first failure stops the chain. In the braces the
        // first flag turns TLS on and the second allows registration; other tests switch one of
        // them off.
        if (!_pki->Create(error) ||
            !_server->Start({true, true, _pki->Cert("good"), _pki->Key("good")}, error) ||
            !_server->AddUser("alice", _alicePassword, error))
            _setUpError = error.empty() ? "set-up failed" : error;
    }
    static void TearDownTestSuite() {
        // The server was started with certificate files from the PKI, so it goes first.
        delete _server;
        delete _pki;
        _server = nullptr;
        _pki = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(_setUpError.empty()) << _setUpError; }

    // A provider over a configuration that names `port` on `host`.
    struct Client {
        // The suite's certificate authority is the one the configuration names, so a server with
        // the "good" certificate passes the check.
        Client(const std::string& host, uint16_t port)
            : config(host, port, _pki->CaFile()), provider(callbacks) {}
        bool Poll(const std::function<bool()>& done) {
            return PollUntil([this] { return provider.DoSomeProcessing(); }, done);
        }
        // Stops at the first event of whatever kind. Tests then compare the whole event list, so
        // an unexpected report shows up there and not as a wait that runs out.
        bool PollUntilReport() {
            return Poll([this] { return !callbacks.Events().empty(); });
        }
        // The order of the members matters: the traces start before the configuration and the
        // provider are built, and the provider, declared last, is destroyed first, while its
        // callbacks still exist.
        TraceCapture traces;
        XmppTestConfig config;
        RecordingCallbacks callbacks;
        AccountManagerGlooxImpl provider;
    };

    std::unique_ptr<Client> client(uint16_t port = 0, const std::string& host = "127.0.0.1") {
        // Port 0 stands for the suite's shared server. The check below is an EXPECT because a
        // function that returns a value cannot use ASSERT.
        auto made = std::make_unique<Client>(host, port ? port : _server->Port());
        EXPECT_TRUE(made->config.Valid());
        return made;
    }

    static XmppTestPki* _pki;
    static ProsodyServer* _server;
    static std::string _alicePassword;
    static std::string _setUpError;
};

XmppTestPki* XmppLogin::_pki = nullptr;
ProsodyServer* XmppLogin::_server = nullptr;
std::string XmppLogin::_alicePassword;
std::string XmppLogin::_setUpError;

TEST_F(XmppLogin, LogsInFromTheLoopbackAddressAndDisconnectsOnceOnRequest) {
    auto c = client();
    c->provider.Login(credentials("alice", _alicePassword));
    ASSERT_TRUE(c->PollUntilReport()) << _server->Log();
    EXPECT_EQ(c->callbacks.Events(), std::vector<std::string>{"LoggedIn:127.0.0.1"})
        << c->traces.Dump();
    EXPECT_TRUE(c->provider.connectionCheck());

    c->provider.Disconnect();
    // Two events are the login and the disconnect.
    ASSERT_TRUE(c->Poll([&] { return c->callbacks.Events().size() >= 2; }));
    // A few more polls and a second request change nothing more.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(c->provider.DoSomeProcessing());
    // The exact list shows that the extra polls added no second disconnect.
    EXPECT_EQ(c->callbacks.Events(),
              (std::vector<std::string>{"LoggedIn:127.0.0.1", disconnected(Reason::UserRequest)}));
    // The disconnect that was asked for ends the connection without an error
    // in the log; a lost connection still says so (AServerThatGoesAway...).
    EXPECT_FALSE(c->traces.Contains("XMPP Connection Error", 3)) << c->traces.Dump();
    EXPECT_TRUE(c->traces.Contains("XMPP connection closed as requested", 1)) << c->traces.Dump();
}

TEST_F(XmppLogin, FailuresReportTheirReason) {
    ClosedLoopbackPort closed;
    struct Case {
        const char* what;
        uint16_t port;
        std::string password;
        Reason reason;
    };
    // Port 0 selects the shared server. A wrong password and an unknown account must give the same
    // reason.
    const Case cases[] = {
        {"wrong password", 0, _alicePassword + "x", Reason::AuthenticationFailed},
        {"unknown account", 0, "", Reason::AuthenticationFailed},
        {"closed port", closed.Port(), _alicePassword, Reason::ConnectionRefused},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = client(k.port);
        // An empty password in the table marks the unknown account: that case logs in as "nobody"
        // with "whatever", the others as alice with the password given.
        const std::string name = k.password.empty() ? "nobody" : "alice";
        c->provider.Login(credentials(name, k.password.empty() ? "whatever" : k.password));
        ASSERT_TRUE(c->PollUntilReport());
        EXPECT_EQ(c->callbacks.Events(), std::vector<std::string>{disconnected(k.reason)});
        // After the failure is reported, the provider has no more work and says so by returning
        // false.
        EXPECT_FALSE(c->provider.DoSomeProcessing());
    }
}

TEST_F(XmppLogin, AServerThatGoesAwayIsConnectionLost) {
    // Uses a server of its own because it gets killed, and the shared one has to survive for the
    // other tests.
    ProsodyServer server;
    std::string error;
    const std::string password = RandomToken(16);
    ASSERT_TRUE(server.Start({true, true, _pki->Cert("good"), _pki->Key("good")}, error) &&
                server.AddUser("bob", password, error))
        << error;
    auto c = client(server.Port());
    c->provider.Login(credentials("bob", password));
    ASSERT_TRUE(c->PollUntilReport());
    // The login must be complete first; a server that dies earlier would test a failed connect and
    // not a lost session.
    ASSERT_EQ(c->callbacks.Events(), std::vector<std::string>{"LoggedIn:127.0.0.1"});
    server.Kill();
    ASSERT_TRUE(c->Poll([&] { return c->callbacks.Events().size() >= 2; }));
    EXPECT_EQ(c->callbacks.Events()[1], disconnected(Reason::ConnectionLost));
    EXPECT_TRUE(c->traces.Contains("XMPP Connection Error", 3)) << c->traces.Dump();
    EXPECT_FALSE(c->provider.DoSomeProcessing());
    // One more poll after the loss must not report it again.
    EXPECT_EQ(c->callbacks.Events().size(), 2u);
}

TEST_F(XmppLogin, CertificatesThatFailAnyCheckAreRefusedWhateverTheConfigurationSays) {
    struct Case {
        const char* certificate;
        const char* trace;
    };
    // "foreign" fails on the chain and "othername" on the host name. Both give the same reason to
    // the callbacks, so the trace text is what tells the checks apart.
    const Case cases[] = {
        {"foreign", "Certificate does not chain to a trusted root."},
        {"othername", "Server name in the certificate"},
    };
    for (const Case& k : cases) {
        ProsodyServer server;
        std::string error;
        const std::string password = RandomToken(16);
        ASSERT_TRUE(server.Start({true, true, _pki->Cert(k.certificate), _pki->Key(k.certificate)},
                                 error) &&
                    server.AddUser("carol", password, error))
            << error;
        // Each certificate is tried with the setting on and off, and the outcome must be the same.
        for (bool tlsEnabled : {true, false}) {
            SCOPED_TRACE(std::string(k.certificate) + (tlsEnabled ? " TlsEnabled" : " TlsEnabled off"));
            auto c = client(server.Port());
            c->config.SetTlsEnabled(tlsEnabled);
            c->provider.Login(credentials("carol", password));
            ASSERT_TRUE(c->PollUntilReport());
            EXPECT_EQ(c->callbacks.Events(),
                      std::vector<std::string>{disconnected(Reason::ConnectionRefused)});
            EXPECT_TRUE(c->traces.Contains(k.trace, 3)) << c->traces.Dump();
            EXPECT_TRUE(c->traces.Contains("TLS Failed. Server certificate is invalid", 3));
            // Compares two booleans: the notice must appear when the setting is off and must be
            // absent when it is on.
            EXPECT_EQ(c->traces.Contains("TlsEnabled is off in the configuration: ignored"), !tlsEnabled);
            // No authentication element in the trace means the login stopped before the password
            // was used. The trace does show that element in ordinary logins, as the debug log test
            // requires.
            EXPECT_FALSE(c->traces.Contains("<auth"));
        }
    }
}

// Forwards one connection to `target` and keeps what the client sent.
class RecordingRelay {
public:
    // The handler captures this and the target port, and runs relay for the connection accepted.
    explicit RecordingRelay(uint16_t target)
        : _server([this, target](int client) { relay(client, target); }) {}
    uint16_t Port() const { return _server.Port(); }
    std::string ClientBytes() {
        // The handler appends while the test reads, so both sides take the mutex, and the caller
        // gets a copy.
        std::lock_guard<std::mutex> lock(_mutex);
        return _clientBytes;
    }

private:
    // Passes bytes both ways until one side ends, fails or both stay silent for 30 seconds. It
    // closes only the socket it opened itself; the client's belongs to the listening server.
    void relay(int client, uint16_t target) {
        const int server = ConnectLoopback(target);
        if (server < 0)
            return;
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[4096];
        for (bool open = true; open;) {
            // Zero is the timeout and a negative value an error; either one ends the relay.
            if (poll(fds, 2, 30000) <= 0)
                break;
            for (int i = 0; i < 2 && open; ++i) {
                // A hang-up or error also leads to the read, which then returns zero or less and
                // ends the loop. Ignoring those flags would make poll return at once again and
                // again.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
                // The other end of index i is 1 - i: what is read from the client (0) goes to the
                // server (1), and the reverse. Testing n first keeps a negative length out of the
                // string.
                if (n <= 0 || !SendAllBytes(fds[1 - i].fd, std::string(buffer, n))) {
                    open = false;
                } else if (i == 0) {
                    // Only index 0, the client's side, is recorded; the server's answers pass
                    // through unrecorded.
                    std::lock_guard<std::mutex> lock(_mutex);
                    _clientBytes.append(buffer, n);
                }
            }
        }
        close(server);
    }

    std::mutex _mutex;
    std::string _clientBytes;
    // Declared last, so that the mutex and the buffer exist before a connection can arrive and
    // outlive the server that uses them.
    LoopbackServer _server;
};

// The ping travels inside TLS: what shows is that the client sent something.
bool WaitUntilGrown(RecordingRelay& relay, size_t size) {
    // 6000 rounds of 10 milliseconds give at least 60 seconds. The provider is not polled here, so
    // the caller must have made it send already.
    for (int i = 0; i < 6000; ++i) {
        if (relay.ClientBytes().size() > size)
            return true;
        usleep(10000);
    }
    return false;
}

TEST_F(XmppLogin, AServerWithoutTlsNeverSeesTheLogin) {
    ProsodyServer server;
    std::string error;
    const std::string password = RandomToken(16);
    // TLS is off and no certificate is given, while registration stays allowed so that this is the
    // only difference that matters.
    ASSERT_TRUE(server.Start({false, true, "", ""}, error) && server.AddUser("dave", password, error))
        << error;
    for (bool tlsEnabled : {true, false}) {
        SCOPED_TRACE(tlsEnabled ? "TlsEnabled" : "TlsEnabled off");
        RecordingRelay relay(server.Port());
        auto c = client(relay.Port());
        c->config.SetTlsEnabled(tlsEnabled);
        c->provider.Login(credentials("dave", password));
        ASSERT_TRUE(c->PollUntilReport());
        EXPECT_EQ(c->callbacks.Events(), std::vector<std::string>{disconnected(Reason::OtherError)});
        const std::string sent = relay.ClientBytes();
        // Proves that the relay did record the client's opening; without it, the two absences
        // below would also hold for an empty recording.
        EXPECT_NE(sent.find("<stream:stream"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("<auth"), std::string::npos) << sent;
        // Even the account name must not go out in the clear, not just the password.
        EXPECT_EQ(sent.find("dave"), std::string::npos) << sent;
    }
}

TEST_F(XmppLogin, AnIdleSessionIsKeptAliveWithPingsAndNeverHitsTheConnectLimit) {
    // The relay makes the ping visible as growth in what the client sent, since the content is
    // encrypted.
    RecordingRelay relay(_server->Port());
    auto c = client(relay.Port());
    const uint32_t start = 5000000;
    TheTestClock().FreezeSteadyAt(start);
    c->provider.Login(credentials("alice", _alicePassword));
    // The result is kept and asserted only after the clock is released. An ASSERT here would leave
    // the test at once and leave the clock frozen for the tests that follow.
    const bool loggedIn = c->PollUntilReport();
    // Taken after the login, so that growth beyond this size can only come from later traffic.
    const size_t before = relay.ClientBytes().size();
    // Far past the connect limit: a session that is up only pings.
    TheTestClock().FreezeSteadyAt(start + 2 * AccountManagerGlooxImpl::kConnectLimitMilliSeconds);
    // The clock now stands at twice the limit after the start, where a login still in progress
    // would have been given up.
    for (int i = 0; i < 5; ++i)
        c->provider.DoSomeProcessing();
    TheTestClock().ReleaseSteady();
    ASSERT_TRUE(loggedIn);
    EXPECT_TRUE(WaitUntilGrown(relay, before));
    EXPECT_EQ(c->callbacks.Events(), std::vector<std::string>{"LoggedIn:127.0.0.1"});
    EXPECT_FALSE(c->traces.Contains("Reached timeout"));
    EXPECT_TRUE(c->provider.connectionCheck());
}

TEST_F(XmppLogin, CreatesAnAccountAndLogsInWithIt) {
    const std::string name = "new" + std::to_string(getpid());
    const std::string password = RandomToken(18);
    {
        // The block ends the first client before the second is made, so the second login rests on
        // the account the server stored and not on state in the provider.
        auto c = client();
        c->provider.Login(credentials(name, password, true));
        ASSERT_TRUE(c->PollUntilReport()) << c->traces.Dump();
        EXPECT_EQ(c->callbacks.Events(), std::vector<std::string>{"LoggedIn:127.0.0.1"})
            << c->traces.Dump();
        // Registration has a connection of its own, whose end is kept from the callbacks: they see
        // a single LoggedIn, as for an existing account.
        EXPECT_TRUE(c->traces.Contains("Ignoring internal registration disconnect."));
        // Closing the registration's connection is no connection error.
        EXPECT_FALSE(c->traces.Contains("XMPP Connection Error", 3)) << c->traces.Dump();
        c->provider.Disconnect();
        ASSERT_TRUE(c->Poll([&] { return c->callbacks.Events().size() >= 2; }));
    }
    auto again = client();
    again->provider.Login(credentials(name, password));
    ASSERT_TRUE(again->PollUntilReport());
    EXPECT_EQ(again->callbacks.Events(), std::vector<std::string>{"LoggedIn:127.0.0.1"});
}

TEST_F(XmppLogin, AccountCreationFailuresSayWhy) {
    // The second flag is off, so this server refuses registration but is otherwise set up like the
    // shared one.
    ProsodyServer closedServer;
    std::string error;
    ASSERT_TRUE(closedServer.Start({true, false, _pki->Cert("good"), _pki->Key("good")}, error))
        << error;
    struct Case {
        const char* what;
        uint16_t port;
        const char* name;
        Reason reason;
        const char* trace;
    };
    // The name "alice" is taken because the suite's set-up created that account.
    const Case cases[] = {
        {"name taken", _server->Port(), "alice", Reason::AccountAlreadyExists, "XMPP Disconnected"},
        // prosody answers the form request of a registration it does not
        // offer with <service-unavailable/>, which is not the forbidden
        // answer: a failure of another kind.
        {"registration off", closedServer.Port(), "erin", Reason::AccountCreationError,
         "Unexpecetd registration result: 10. Considering it a failure."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = client(k.port);
        c->provider.Login(credentials(k.name, RandomToken(12), true));
        ASSERT_TRUE(c->PollUntilReport());
        // Further polls give a login after the failed registration the chance to show itself; the
        // event list must stay at one entry and the trace must not name the login step.
        for (int i = 0; i < 10; ++i)
            c->provider.DoSomeProcessing();
        EXPECT_EQ(c->callbacks.Events(), std::vector<std::string>{disconnected(k.reason)})
            << c->traces.Dump();
        EXPECT_TRUE(c->traces.Contains(k.trace));
        EXPECT_FALSE(c->traces.Contains("internalLogin"));
    }
}

TEST_F(XmppLogin, AConnectionThatNeverAnswersEndsAtTheConnectLimit) {
    // socat accepts the connection and, being one-way, discards what it reads and never replies.
    // The connect therefore succeeds and the wait for the stream's answer goes on until the limit.
    ServiceProcess silent;
    TempFolder folder;
    std::string error;
    ASSERT_TRUE(silent.StartListening(
        [](uint16_t port, std::string&) {
            return std::vector<std::string>{
                "socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                "OPEN:/dev/null"};
        },
        folder.File("socat.out"), error))
        << error;
    auto c = client(silent.Port());
    const uint32_t start = 1000000;
    // Frozen before Login, so that the limit is counted from exactly this value however long the
    // real steps take.
    TheTestClock().FreezeSteadyAt(start);
    c->provider.Login(credentials("alice", _alicePassword));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(c->provider.DoSomeProcessing());
    // The limit itself still counts as in time: at start plus the limit nothing is reported, and
    // one millisecond later the attempt ends.
    TheTestClock().FreezeSteadyAt(start + AccountManagerGlooxImpl::kConnectLimitMilliSeconds);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(c->provider.DoSomeProcessing());
    EXPECT_TRUE(c->callbacks.Events().empty());
    TheTestClock().FreezeSteadyAt(start + AccountManagerGlooxImpl::kConnectLimitMilliSeconds + 1);
    // Kept in a variable so that the clock is released before an assertion can leave the test.
    const bool reported = c->PollUntilReport();
    TheTestClock().ReleaseSteady();
    ASSERT_TRUE(reported);
    EXPECT_EQ(c->callbacks.Events(), std::vector<std::string>{disconnected(Reason::OtherError)});
    EXPECT_TRUE(c->traces.Contains("Reached timeout while connecting to XMPP server.", 2));
}

TEST_F(XmppLogin, LogsInThroughASocksProxy) {
    DanteServer dante;
    std::string error;
    ASSERT_TRUE(dante.Start(error)) << error << dante.Log();
    auto c = client();
    // Has to come before Login, which opens the connection.
    ASSERT_TRUE(c->config.UseSocksProxy(dante.Port())) << c->traces.Dump();
    c->provider.Login(credentials("alice", _alicePassword));
    ASSERT_TRUE(c->PollUntilReport());
    EXPECT_EQ(c->callbacks.Events(), std::vector<std::string>{"LoggedIn:127.0.0.1"})
        << c->traces.Dump();
    // A direct connection would log in just as well, so the proxy's own log has to name the
    // server; it writes the port after the address with a dot between.
    EXPECT_NE(dante.Log().find("127.0.0.1." + std::to_string(_server->Port())), std::string::npos)
        << dante.Log();
    c->provider.Disconnect();
    ASSERT_TRUE(c->Poll([&] { return c->callbacks.Events().size() >= 2; }));
}

std::string base64(const std::string& bytes) {
    std::string text;
    // The length is passed explicitly, so zero bytes inside the text are encoded too, as the forms
    // with separators need.
    Base64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text, false);
    return text;
}

TEST_F(XmppLogin, TheDebugLogHoldsNoPasswordInAnyForm) {
    const std::string newName = "log" + std::to_string(getpid());
    const std::string newPassword = RandomToken(20);
    // Spans all attempts, while each client's own capture ends with that client.
    TraceCapture log;
    // The three attempts cover a successful login, a refused one and a registration, each of which
    // sends a password in its own way.
    const AccountLoginParameters attempts[] = {
        credentials("alice", _alicePassword),
        credentials("alice", _alicePassword + "wrong"),
        credentials(newName, newPassword, true),
    };
    for (const AccountLoginParameters& attempt : attempts) {
        auto c = client();
        c->provider.Login(attempt);
        ASSERT_TRUE(c->PollUntilReport());
        c->provider.Disconnect();
        // Polling until the provider has nothing left to do brings the traces of closing the
        // connection into the log as well.
        ASSERT_TRUE(c->Poll([&] { return !c->provider.DoSomeProcessing(); }));
    }
    const std::string text = log.Dump();
    // These two make sure that the log really covers authentication and registration; a log
    // without them would pass the search below for nothing.
    ASSERT_NE(text.find("<auth"), std::string::npos);
    ASSERT_NE(text.find("<password>[hidden]</password>"), std::string::npos);
    for (const AccountLoginParameters& attempt : attempts) {
        const std::string& password = attempt.password;
        // Besides the plain password and its base64, these are the two SASL PLAIN messages: an
        // empty or a full identity, a zero byte, the name, a zero byte, the password. The base64
        // of the whole differs from that of the password alone, so each form is searched for. The
        // zero bytes are built by count because a literal "\0" would make an empty string.
        const std::string forms[] = {
            password,
            base64(password),
            base64(std::string(1, '\0') + attempt.screenName + std::string(1, '\0') + password),
            base64(attempt.screenName + "@" + kXmppTestDomain + std::string(1, '\0') +
                   attempt.screenName + std::string(1, '\0') + password),
        };
        for (const std::string& form : forms)
            EXPECT_EQ(text.find(form), std::string::npos) << form;
    }
}

// The name lookup runs in a network namespace of its own, whose resolver
// names 127.0.0.1, where nothing listens on port 53: the name cannot resolve
// and no query leaves the machine.
const char* const kNamespaceChild = "HALVANE_XMPP_NETNS_CHILD";

TEST(XmppLoginRoot, ANameThatDoesNotResolveIsConnectionFailed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a network namespace";
    // The process id keeps concurrent runs from sharing a namespace name.
    const std::string name = "hvxmpp" + std::to_string(getpid());
    // ip netns exec lays the files of this folder over those in /etc, which is how the child gets
    // its own resolv.conf.
    const std::string folder = "/etc/netns/" + name;
    // True only when this run created the folder; if it already existed, mkdir fails and the
    // cleanup leaves it in place.
    const bool madeNetnsFolder = mkdir("/etc/netns", 0755) == 0;
    // A destructor does the cleanup because a failing ASSERT returns early. The file has to go
    // before its folder, since rmdir removes only empty ones.
    struct Cleanup {
        std::string name;
        std::string folder;
        bool madeNetnsFolder;
        ~Cleanup() {
            RunProgram({"ip", "netns", "del", name}, "");
            unlink((folder + "/resolv.conf").c_str());
            rmdir(folder.c_str());
            if (madeNetnsFolder)
                rmdir("/etc/netns");
        }
    } cleanup{name, folder, madeNetnsFolder};
    ASSERT_EQ(RunProgram({"ip", "netns", "add", name}, ""), 0);
    // A new namespace starts with its loopback interface down, and the resolver's address lies on
    // it.
    ASSERT_EQ(RunProgram({"ip", "-n", name, "link", "set", "lo", "up"}, ""), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(WriteTextFile(folder + "/resolv.conf", "nameserver 127.0.0.1\n", 0644));

    char self[PATH_MAX] = "";
    // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is withheld
    // from the call.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::string output;
    // Runs this same test program again inside the namespace, limited to the child test, with the
    // variable that lets it run.
    const int status = RunProgram(
        {"ip", "netns", "exec", name, "env", std::string(kNamespaceChild) + "=1", self,
         "--gtest_filter=XmppLoginRootChild.InsideTheNamespace"},
        "", &output);
    EXPECT_EQ(status, 0) << output;
    // A skipped child also exits with 0, but then the summary counts no passed test; this line
    // shows that it really ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Run by the test above, inside its namespace (a child helper: not a test of
// its own for CTest).
TEST(XmppLoginRootChild, InsideTheNamespace) {
    // In an ordinary run of the whole program the variable is not set, and the test steps aside.
    if (!getenv(kNamespaceChild))
        GTEST_SKIP() << "runs only inside the namespace of ANameThatDoesNotResolveIsConnectionFailed";
    TraceCapture traces;
    // The certificate file need not exist: the lookup fails before there is a connection to check.
    XmppTestConfig config("xmpp.halvane.test", 5222, "/nonexistent/ca.crt");
    ASSERT_TRUE(config.Valid());
    RecordingCallbacks callbacks;
    AccountManagerGlooxImpl provider(callbacks);
    provider.Login(credentials("alice", "any password"));
    // The failed lookup is reported before Login returns.
    EXPECT_EQ(callbacks.Events(), std::vector<std::string>{disconnected(Reason::ConnectionFailed)})
        << traces.Dump();
    // The failure is final: no polling is needed to learn of it, and none is left to do.
    EXPECT_FALSE(provider.DoSomeProcessing());
    EXPECT_FALSE(traces.Contains("xmpp.halvane.test ("));
}

}  // namespace
