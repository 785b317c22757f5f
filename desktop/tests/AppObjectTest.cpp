// The application object (this program's QApplication is an AppObject):
// the six states and their traces, termination signals, sleep and wake-up
// from a stand-in logind on a private bus, reachability of the connection
// server inside network namespaces, and the single instance per user.
#include "AppObject.h"

#include "DesktopTestSupport.h"
#include "ExpectAssertion.h"
#include "InstanceFolder.h"
#include "NetworkNamespaces.h"
#include "ServiceProcess.h"
#include "SingleInstance.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTest>
#include <QWidget>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

AppObject& App() {
    // The cast is unchecked and holds only because this program's application object is built as
    // an AppObject.
    return *static_cast<AppObject*>(QCoreApplication::instance());
}

// Every state signal of the application object, recorded as its state number.
struct StateLog : QObject {
    // The log is the context object of its connections, so they end with it and a later test's
    // states cannot reach a log that is gone.
    StateLog() {
        const std::pair<void (AppObject::*)(), int> signalsByState[] = {
            {&AppObject::systemWakeUp, 1},     {&AppObject::systemStartSleep, 2},
            {&AppObject::networkReachable, 3}, {&AppObject::networkUnreachable, 4},
            {&AppObject::networkSwitched, 5},  {&AppObject::shutdownApp, 6}};
        for (const auto& entry : signalsByState) {
            // Copied out of the table because the lambda outlives both the loop and the table.
            const int state = entry.second;
            connect(&App(), entry.first, this, [this, state] { states.push_back(state); });
        }
    }
    bool WaitFor(size_t count) {
        // Runs the event loop until enough states have come or a minute has passed. It accepts
        // more than asked for, so callers compare the whole list afterwards to catch extra states.
        return QTest::qWaitFor([&] { return states.size() >= count; }, 60000);
    }
    std::vector<int> states;
};

using States = std::vector<int>;

TEST(AppObjectStates, EachStateRaisesItsSignalAndOthersNone) {
    struct Case {
        int state;
        States raised;
        const char* trace;
        int level;
    };
    // 0 and 7 lie just outside the known range of 1 to 6; they raise no signal and are traced at
    // level 3 instead of 1.
    const Case cases[] = {
        {1, {1}, "Received state change 1", 1}, {2, {2}, "Received state change 2", 1},
        {3, {3}, "Received state change 3", 1}, {4, {4}, "Received state change 4", 1},
        {5, {5}, "Received state change 5", 1}, {6, {6}, "Received state change 6", 1},
        {0, {}, "Received unknown state 0", 3}, {7, {}, "Received unknown state 7", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        TraceCapture traces;
        StateLog log;
        App().emitState(c.state);
        EXPECT_EQ(log.states, c.raised);
        EXPECT_TRUE(traces.Contains(c.trace, c.level)) << traces.Dump();
        // This trace is expected for unknown states as well: 0 gives both "Received state change
        // 0" and "Received unknown state 0".
        EXPECT_TRUE(traces.Contains("Received state change " + std::to_string(c.state), 1));
    }
}

// A configuration whose connection server refuses at once, so that the
// reachability watch's first look costs nothing.
std::string ClosedConnectionServer() {
    return "<ConnectionServer><Name>127.0.0.1</Name><TcpPort>1</TcpPort></ConnectionServer>";
}

// Each signal is sent to the test's own process, where the default handling would end it. Reaching
// the checks is therefore part of the result.
TEST(AppObjectSignals, TerminationSignalsBecomeTheShutdownStateAndNeverEndTheProcess) {
    DesktopTestConfig config(1, 1, ClosedConnectionServer());
    TraceCapture traces;
    EXPECT_TRUE(App().InitFromMainWindow());
    EXPECT_TRUE(App().InitFromMainWindow());  // once per process
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // Cleared for each signal, so that the count of one below belongs to this signal alone.
        traces.Clear();
        StateLog log;
        ASSERT_EQ(kill(getpid(), signal), 0);
        // The state is awaited with the event loop running, as it need not have been raised by the
        // time kill() returns.
        ASSERT_TRUE(log.WaitFor(1));
        EXPECT_EQ(log.states, States{6});
        EXPECT_EQ(traces.Count("Received terminate signal", 1), 1u);
        EXPECT_TRUE(traces.Contains("Received state change 6", 1));
    }
}

TEST(AppObjectSignals, UnregisteringWithoutARegistrationIsTraced) {
    ExpectAssertion expected("_reachabilityRef");
    // The first call ends a registration when an earlier test of this
    // process made one; the second never finds one.
    App().unregisterReachabilityApi();
    // Counted after the first call, so that only the second matters, whether or not the first
    // found a registration to end.
    const size_t before = expected.Seen();
    App().unregisterReachabilityApi();
    EXPECT_EQ(expected.Seen(), before + 1);
}

// logind's stand-in: owns org.freedesktop.login1 on the bus it is given,
// says "ready", then sends PrepareForSleep with each "true"/"false" line read.
const char* const kFakeLogind = R"(
import sys, dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
bus = dbus.bus.BusConnection(sys.argv[1], mainloop=DBusGMainLoop())
name = dbus.service.BusName("org.freedesktop.login1", bus)
class Manager(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, start):
        pass
manager = Manager(bus, "/org/freedesktop/login1")
print("ready", flush=True)
for line in sys.stdin:
    manager.PrepareForSleep(line.strip() == "true")
    bus.flush()
    print("sent", flush=True)
)";

TEST(AppObjectSleep, SleepAndWakeUpArriveAsTheirStatesInOrder) {
    TempFolder folder("halvane-system-bus");
    const std::string address = "unix:path=" + folder.File("bus");
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--nopidfile",
                              QString::fromStdString("--address=" + address)});
    ASSERT_TRUE(bus.waitForStarted());
    struct stat info;
    // A started process is not yet a listening one; the socket file shows that the daemon can be
    // reached.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stat(folder.File("bus").c_str(), &info) == 0; }, 60000));

    QProcess logind;
    logind.start("/usr/bin/python3", {"-c", kFakeLogind, QString::fromStdString(address)});
    ASSERT_TRUE(logind.waitForStarted());
    // The wait also ends when the script exits, for example because a Python module is not
    // installed. The next check then fails at once and prints the script's error output.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return logind.canReadLine() || logind.state() == QProcess::NotRunning; }, 60000));
    ASSERT_TRUE(logind.canReadLine())
        << logind.readAllStandardError().toStdString();
    ASSERT_EQ(logind.readLine().trimmed(), "ready");

    // QtDBus opens the system bus on first use and keeps that connection, so the address must be
    // in place before InitFromMainWindow() needs it.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(address));
    DesktopTestConfig config(1, 1, ClosedConnectionServer());
    TraceCapture traces;
    StateLog log;
    App().InitFromMainWindow();
    // A call answered by the bus means it has taken the signal subscription too.
    ASSERT_TRUE(QDBusConnection::systemBus().interface()->isServiceRegistered("org.freedesktop.login1").value());

    // Both lines go out together, so the order is tested too: "true" must arrive as state 2 before
    // "false" arrives as state 1.
    logind.write("true\nfalse\n");
    EXPECT_TRUE(log.WaitFor(2));
    EXPECT_EQ(log.states, (States{2, 1}));
    EXPECT_TRUE(traces.Contains("System will sleep", 1));
    EXPECT_TRUE(traces.Contains("kIOMessageSystemHasPoweredOn", 1));

    // The script reads its input to the end, so closing the channel makes it finish by itself. The
    // bus is stopped after it, once its client has gone.
    logind.closeWriteChannel();
    EXPECT_TRUE(logind.waitForFinished());
    bus.terminate();
    EXPECT_TRUE(bus.waitForFinished());
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// ---- reachability, inside namespaces (root) ----

const char kLocal[] = "10.77.0.2";
const char kOtherLocal[] = "10.77.0.3";
const char kThirdLocal[] = "10.77.0.4";
const char kGateway[] = "10.77.0.1";
const char kServer[] = "10.78.0.1";

// Puts the calling (main) thread into a network namespace for its lifetime.
class NamespaceEntered {
public:
    // setns moves only the calling thread, and sockets stay in the namespace they were created in.
    // A constructor cannot return a failure, so the user of this class has to ask Entered().
    explicit NamespaceEntered(const std::string& name) {
        _home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        // The namespace is entered only when the way back is open, since the destructor needs
        // _home to return.
        _entered = _home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            close(target);
    }
    ~NamespaceEntered() {
        // Returning is tried only after a successful entry; the descriptor is closed in either
        // case.
        if (_entered)
            setns(_home, CLONE_NEWNET);
        if (_home >= 0)
            close(_home);
    }
    bool Entered() const { return _entered; }

private:
    int _home = -1;
    bool _entered = false;
};

// Changes the route to the server step by step with the ip tool and compares the states raised so
// far. Three local addresses are used so that the source can change twice before it returns to the
// recorded one.
TEST(AppObjectNamespace, RouteChangesToTheConnectionServerBecomeStates) {
    NamespacePair net("hvapp");
    if (!net.SkipReason().empty())
        GTEST_SKIP() << net.SkipReason();
    const std::string a = net.A(), b = net.B();
    ASSERT_TRUE(net.Configure({
        {"-n", a, "addr", "add", std::string(kLocal) + "/24", "dev", net.VethA()},
        {"-n", a, "addr", "add", std::string(kOtherLocal) + "/24", "dev", net.VethA()},
        {"-n", a, "addr", "add", std::string(kThirdLocal) + "/24", "dev", net.VethA()},
        {"-n", b, "addr", "add", std::string(kGateway) + "/24", "dev", net.VethB()},
        {"-n", b, "addr", "add", std::string(kServer) + "/32", "dev", "lo"},
        {"-n", a, "route", "add", kServer, "via", kGateway, "src", kLocal},
    })) << net.SetupError();
    // The connection server: a listener in the other namespace.
    int listener = -1;
    uint16_t port = 0;
    std::string error;
    ASSERT_TRUE(RunInNamespace(b, [&] {
        // The socket belongs to the other namespace from its creation and stays there, although
        // the test closes it from outside. Port 0 lets the kernel choose, and getsockname reads
        // the choice back. If a step fails, port stays 0 and the assertion below stops the test.
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr(kServer);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(listener, 16) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }, error)) << error;
    ASSERT_NE(port, 0);

    DesktopTestConfig config(1, 1, "<ConnectionServer><Name>" + std::string(kServer) + "</Name><TcpPort>" +
                                       std::to_string(port) + "</TcpPort></ConnectionServer>");
    // This is the recorded address that routes are compared with: a route from kLocal counts as
    // reachable, one from another source as switched.
    ASSERT_TRUE(config.Config().SetLocalIp(inet_addr(kLocal)));
    ASSERT_TRUE(config.Config().SetConnectionServerResolvedIp(inet_addr(kServer)));
    // Entered before InitFromMainWindow(), so that the watch started there sees the routes of this
    // namespace and not those of the host.
    NamespaceEntered inside(a);
    ASSERT_TRUE(inside.Entered());
    TraceCapture traces;
    App().InitFromMainWindow();
    ASSERT_TRUE(traces.Contains("Registered ReachabilityApi and ReachabilityPairApi successfully", 1))
        << traces.Dump();
    QTimer& resetTimer = App().ResetTimerForTest();

    struct Step {
        const char* name;
        std::vector<std::string> ip;
        States states;  // all states so far
        int resetSchedules;
    };
    // The states add up from step to step: the two new sources give 5 and 5, and the return to
    // kLocal adds 3. Only the two switches schedule a reset, so the number stays at 2 from then
    // on. The unrelated link must be noticed as a burst yet change neither.
    const Step steps[] = {
        {"an unrelated link appears", {"link", "add", "hvapp0", "type", "veth", "peer", "name", "hvapp1"}, {}, 0},
        {"the local address changes", {"route", "replace", kServer, "via", kGateway, "src", kOtherLocal}, {5}, 1},
        {"and changes again inside the interval",
         {"route", "replace", kServer, "via", kGateway, "src", kThirdLocal}, {5, 5}, 2},
        {"back to the recorded address", {"route", "replace", kServer, "via", kGateway, "src", kLocal},
         {5, 5, 3}, 2},
        {"an unrelated link goes", {"link", "del", "hvapp0"}, {5, 5, 3}, 2},
    };
    StateLog log;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Read before the command runs, so that its burst cannot slip in ahead of the comparison.
        const int bursts = App().NetworkBurstsForTest();
        std::vector<std::string> command = {"-n", a};
        command.insert(command.end(), step.ip.begin(), step.ip.end());
        ASSERT_EQ(RunIp(command), 0);
        // Waiting for the burst gives the steps without a new state their meaning: the change has
        // been handled, not merely not seen yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return App().NetworkBurstsForTest() > bursts; }, 60000));
        QCoreApplication::processEvents();
        EXPECT_EQ(log.states, step.states);
        EXPECT_EQ(App().ResetSchedulesForTest(), step.resetSchedules);
        EXPECT_EQ(resetTimer.isActive(), step.resetSchedules > 0);
        // While the interval runs, changes only schedule the reset; none may carry it out.
        EXPECT_EQ(traces.Count("Reset ReachabilityApi registration"), 0u);
    }
    // The interval ends: one re-registration with the addresses now recorded.
    ASSERT_TRUE(config.Config().SetLocalIp(inet_addr(kOtherLocal)));
    // Drops the trace of the registration made at the start, which would turn the expected count
    // of one into two.
    traces.Clear();
    // The slot is called directly to spare the wait for the interval, and the timer is stopped so
    // that it cannot run the slot a second time.
    resetTimer.stop();
    QMetaObject::invokeMethod(&App(), "resetReachabilityApi");
    EXPECT_EQ(traces.Count("Reset ReachabilityApi registration", 1), 1u);
    EXPECT_EQ(traces.Count("Registered ReachabilityApi and ReachabilityPairApi successfully"), 1u);

    // Without a route to the server: unreachable.
    const int bursts = App().NetworkBurstsForTest();
    ASSERT_EQ(RunIp({"-n", a, "route", "del", kServer}), 0);
    // Three states are recorded by now, so the fourth is the answer to the removed route. The full
    // comparison below also shows that the reset in between raised none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.states.size() >= 4; }, 60000));
    EXPECT_GT(App().NetworkBurstsForTest(), bursts);
    EXPECT_EQ(log.states, (States{5, 5, 3, 4}));
    EXPECT_TRUE(traces.Contains("Detected change of IP!", 2));
    close(listener);
}

// ---- single instance ----

class SingleInstanceTest : public ::testing::Test {
protected:
    // Points the runtime folder at a temporary one, so that the tests neither meet nor disturb an
    // instance running for the same user.
    SingleInstanceTest() : _previousRuntime(qgetenv("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(_runtime.Path()));
    }
    ~SingleInstanceTest() override { qputenv("XDG_RUNTIME_DIR", _previousRuntime); }
    std::string Folder() const { return _runtime.Path() + "/HalvaneMedia"; }

    // `sendMessage` of a second object on a thread of its own, while this
    // thread's event loop serves the first.
    bool SendFromAnotherThread(const QString& message, int timeoutMs) {
        // The async policy forces a real thread; a deferred call would run only in get() and block
        // the very loop that has to answer it. Capturing by reference is sound because get()
        // returns only after the call has ended.
        auto result = std::async(std::launch::async, [&] {
            SingleInstance second("HalvaneMediaUI");
            return second.sendMessage(message, timeoutMs);
        });
        // Asks without blocking, so that the event loop keeps serving the first instance between
        // the looks.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
        return result.get();
    }

    TempFolder _runtime{"halvane-runtime"};
    QByteArray _previousRuntime;
};

TEST_F(SingleInstanceTest, ASecondCopyTalksToTheFirstWhichActivatesItsWindow) {
    SingleInstance first("HalvaneMediaUI");
    // False means that no other instance was found; the same call makes this object the listening
    // one, as the next check shows.
    ASSERT_FALSE(first.sendMessage("Do I exist?", 5000));
    EXPECT_TRUE(first.isListening());
    struct stat info;
    ASSERT_EQ(stat(Folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    QWidget window;
    // Starts minimized, so that the activation has a visible effect to check.
    window.showMinimized();
    first.setActivationWindow(&window);
    QStringList received;
    QObject::connect(&first, &SingleInstance::messageReceived, [&](const QString& m) { received << m; });
    EXPECT_TRUE(SendFromAnotherThread("Do I exist?", 5000));
    // The sender may have its answer before the signal is raised here, so the message is awaited
    // separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 60000));
    EXPECT_EQ(received, QStringList{"Do I exist?"});
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(SingleInstanceTest, LeftoversOfAnEndedInstanceDoNotStopTheNextOne) {
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    // A socket file and a lock of a process that no longer exists.
    ASSERT_TRUE(WriteTextFile(Folder() + "/HalvaneMediaUI", ""));
    QFile lock(QString::fromStdString(Folder() + "/HalvaneMediaUI.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // Written in QLockFile's own layout: process id, application name and host name, one a line.
    // The id is 1073741808, above the highest that Linux gives out, so no process can have it. The
    // host must be this one, because QLockFile judges a process only on its own machine.
    lock.write(QByteArray::number(0x3ffffff0) + "\n" + QCoreApplication::applicationName().toUtf8() + "\n" +
               QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    SingleInstance first("HalvaneMediaUI");
    EXPECT_FALSE(first.sendMessage("Do I exist?", 5000));
    EXPECT_TRUE(first.isListening());
    EXPECT_TRUE(SendFromAnotherThread("Do I exist?", 5000));
}

TEST_F(SingleInstanceTest, ALiveHolderThatNeverAnswersStillCountsAsAnInstance) {
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    // The lock of a process this host cannot check: never taken as stale.
    QFile lock(QString::fromStdString(Folder() + "/HalvaneMediaUI.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The foreign host name matters here: process 1 does exist on this machine, but the lock does
    // not claim to be from it.
    lock.write("1\nsomething\nanother-host.invalid\n");
    lock.close();
    TraceCapture traces;
    SingleInstance copy("HalvaneMediaUI");
    // True although nobody answers, as the held lock alone counts as an instance. The short time
    // limit keeps the test quick, since it has to run out.
    EXPECT_TRUE(copy.sendMessage("Do I exist?", 200));
    EXPECT_FALSE(copy.isListening());
    EXPECT_TRUE(traces.Contains("The running instance did not answer", 2));
}

TEST_F(SingleInstanceTest, AFolderThatIsNotPrivateIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;
    };
    const Case cases[] = {{"open to others", 0755, false}, {"someone else's", 0700, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; in the first round there is nothing to remove and
        // the failure is ignored.
        rmdir(Folder().c_str());
        ASSERT_EQ(mkdir(Folder().c_str(), c.mode), 0);
        // mkdir's mode is cut by the umask, so 0755 under a umask of 077 would become the private
        // 0700 and test nothing.
        ASSERT_EQ(chmod(Folder().c_str(), c.mode), 0);
        if (c.otherOwner && geteuid() != 0) {
            rmdir(Folder().c_str());
            continue;  // only root can give a folder away
        }
        if (c.otherOwner) {
            // The mode is 0700 in this case, so the foreign owner is the only reason left for a
            // refusal.
            ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
        }
        EXPECT_TRUE(InstanceRuntimeFolder().isEmpty());
        SingleInstance copy("HalvaneMediaUI");
        // Without a private folder no other instance is found, and this one does not listen
        // either, so both answers are false.
        EXPECT_FALSE(copy.sendMessage("Do I exist?", 5000));
        EXPECT_FALSE(copy.isListening());
    }
    rmdir(Folder().c_str());
}

// Only root can switch to another user, so the test is skipped for everyone else.
TEST_F(SingleInstanceTest, AnotherUserCannotOpenTheSocket) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    SingleInstance first("HalvaneMediaUI");
    ASSERT_FALSE(first.sendMessage("Do I exist?", 5000));
    // The runtime folder's parent must let the other user look for the socket.
    ASSERT_EQ(chmod(_runtime.Path().c_str(), 0755), 0);
    std::string output;
    // setpriv drops the user, the group and the extra groups, so none of root's rights remain. As
    // the outer folder is open by now, the refusal has to come from the private folder inside it.
    const int status = RunProgram(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
         "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ntry:\n s.connect(sys.argv[1]); print('connected')\n"
         "except PermissionError: print('refused')\n",
         Folder() + "/HalvaneMediaUI"},
        "", &output);
    // The script catches only PermissionError, so another failure, such as a socket that is not
    // there, ends it with a nonzero status and cannot pass for a refusal.
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "refused\n");
}

}  // namespace
