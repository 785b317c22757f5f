/*
 * Turns operating-system events into Qt signals: termination signals, logind's sleep announcements
 * and changes in how the connection server is reached. InitFromMainWindow sets up all three
 * sources, and each of them ends in emitState, which maps a state to one signal. Termination
 * passes through a pipe, so the real work runs in the event loop and not in the handler. Network
 * reports are compared with the last Snapshot, and a new local address also schedules a fresh
 * registration by timer.
 */
#include "AppObject.h"

#include "ConfigManager.h"
#include "DesktopIntervals.h"
#include "NetlinkWatch.h"
#include "SingleInstance.h"
#include "SocketUtils.h"
#include "VekTrace.h"

#include <QDBusConnection>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the pipe through which the signal handler wakes the
// event loop; the handler does nothing else.
int g_terminateSignalPipe[2] = {-1, -1};

void OnTerminateSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a pending wake-up.
    if (write(g_terminateSignalPipe[1], &byte, 1) < 0) {
    }
    // The signal can interrupt code that is about to read errno, and write may have changed it.
    errno = saved;
}

const int kTerminateSignals[] = {SIGTERM, SIGINT, SIGHUP};
bool g_terminationHandlersInstalled = false;

const char kLogindService[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kLogindManager[] = "org.freedesktop.login1.Manager";

}  // namespace

// QApplication keeps using argc and argv, so both must outlive this object.
AppObject::AppObject(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv), _singleInstance(std::make_unique<SingleInstance>(id)) {}

AppObject::~AppObject() {
    // The watch's callback uses this object, so the watch goes before the members are destroyed.
    _reachabilityRef.reset();
}

bool AppObject::sendMessage(const QString& message, int timeoutMs) {
    return _singleInstance->sendMessage(message, timeoutMs);
}

void AppObject::setActivationWindow(QWidget* window) {
    _singleInstance->setActivationWindow(window);
}

QWidget* AppObject::activationWindow() const {
    return _singleInstance->activationWindow();
}

bool AppObject::InitFromMainWindow() {
    // Static, so the set-up runs once per process, not once per object; later calls just return
    // true.
    static bool init = false;
    if (init)
        return true;
    init = true;
    setUpTerminationSignals();
    setUpSleepWatch();
    _reachabilityRef.reset();
    // Must exist before the registration below, since a reported change of address starts it.
    _resetTimer = new QTimer(this);
    _resetTimer->setSingleShot(true);
    connect(_resetTimer, &QTimer::timeout, this, &AppObject::resetReachabilityApi);
    registerWithReachabilityApi();
    return true;
}

// Touches file-level state only and returns at once when repeated, so setUpTerminationSignals can
// call it whether or not it ran earlier.
void AppObject::InstallTerminationHandlers() {
    if (g_terminationHandlersInstalled)
        return;
    g_terminationHandlersInstalled = true;
    // Non-blocking on both ends: the handler must not hang on a full pipe, nor the event loop on
    // an empty one. Close-on-exec keeps the pipe out of started programs.
    if (pipe2(g_terminateSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        VEK_ERROR("Failed to register kevent: %d", errno);
        return;
    }
    struct sigaction action = {};
    action.sa_handler = OnTerminateSignal;
    // Restartable system calls that the signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kTerminateSignals) {
        if (sigaction(signal, &action, nullptr) != 0)
            VEK_ERROR("Failed to register kevent: %d", errno);
    }
}

void AppObject::setUpTerminationSignals() {
    InstallTerminationHandlers();
    // Still -1 when the pipe could not be created; there is then nothing to watch.
    if (g_terminateSignalPipe[0] < 0)
        return;
    // A signal that arrived before this point waits in the pipe.
    _terminateNotifier = new QSocketNotifier(g_terminateSignalPipe[0], QSocketNotifier::Read, this);
    connect(_terminateNotifier, &QSocketNotifier::activated, this,
            &AppObject::terminateSignalCallback);
}

void AppObject::terminateSignalCallback() {
    char byte = 0;
    // Takes one byte per activation. The notifier fires again while bytes remain, so two signals
    // in the pipe emit ShutDown twice.
    if (read(g_terminateSignalPipe[0], &byte, 1) != 1) {
        if (errno != EAGAIN)
            VEK_ERROR("Failure when retrieving kevent: %d", errno);
        return;
    }
    VEK_INFO("Received terminate signal");
    emitState(ShutDown);
}

void AppObject::setUpSleepWatch() {
    // logind announces sleep and wake-up; without a system bus (or without
    // logind) the process gets no sleep states, as with a failed registration.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // The slot is looked up by its text at run time, so renaming onPrepareForSleep or changing its
    // parameter still compiles but breaks the connection.
    bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this,
                SLOT(onPrepareForSleep(bool)));
}

void AppObject::onPrepareForSleep(bool start) {
    // No inhibitor lock is held, so the system never waits for this process.
    if (start) {
        emitState(GoingToSleep);
        VEK_INFO("System will sleep");
    } else {
        emitState(WakeUp);
        VEK_INFO("kIOMessageSystemHasPoweredOn");
    }
}

void AppObject::registerWithReachabilityApi() {
    std::lock_guard<std::mutex> lock(_lock);
    VEK_ASSERT(TheConfig);
    if (!TheConfig)
        return;
    // These configured addresses are the baseline until the next registration;
    // reachabilityCallback compares with _localAddress, not with the snapshot.
    _serverAddress = TheConfig->GetConnectionServerResolvedIp();
    _localAddress = TheConfig->GetLocalIp();
    VEK_DEBUG("Network State Current (%d, %d)", _localAddress, _serverAddress);
    auto watch = std::make_unique<NetlinkWatch>([this] { networkChanged(); });
    if (!watch->Open()) {
        VEK_INFO("Failed to register ReachabilityApi with error: %d", errno);
        return;
    }
    _reachabilityRef = std::move(watch);
    // Only changes from here on count, as with the platform's targets.
    const auto& server = TheConfig->GetXmlDefaults().CommonConfig.ConnectionServer;
    std::string mac;
    _snapshot = Snapshot();
    _snapshot.found = SocketUtilities::GetLocalInterfaceToReachHost(
        server.Name.c_str(), server.TcpPort, _snapshot.server, _snapshot.local, mac);
    VEK_INFO("Registered ReachabilityApi and ReachabilityPairApi successfully");
}

void AppObject::unregisterReachabilityApi() {
    std::lock_guard<std::mutex> lock(_lock);
    VEK_ASSERT(_reachabilityRef);
    _reachabilityRef.reset();
}

// Holds no lock itself: both calls take _lock, and a std::mutex must not be locked twice by one
// thread.
void AppObject::resetReachabilityApi() {
    VEK_INFO("Reset ReachabilityApi registration");
    unregisterReachabilityApi();
    registerWithReachabilityApi();
}

void AppObject::scheduleResetReachabilityApi() {
    ++_resetSchedules;
    // Starting a running timer restarts it, so several switches in quick succession lead to one
    // reset after the last. The delay also keeps the watch from being destroyed inside its own
    // callback.
    _resetTimer->start(DesktopIntervalMs(DesktopInterval::FifteenSeconds));
}

void AppObject::networkChanged() {
    ++_networkBursts;
    if (!TheConfig)
        return;
    const auto& server = TheConfig->GetXmlDefaults().CommonConfig.ConnectionServer;
    Snapshot now;
    std::string mac;
    now.found = SocketUtilities::GetLocalInterfaceToReachHost(server.Name.c_str(), server.TcpPort,
                                                              now.server, now.local, mac);
    // Many reports leave the route to the server as it was; those end here without a signal.
    if (!(now != _snapshot))
        return;
    _snapshot = now;
    reachabilityCallback(now.found, now.local, now.server);
}

// Picks the state by comparing with the address held since registration. If that was 7, losing the
// route gives NetworkUnreachable, its return with 7 gives NetworkReachable, and a return with 9
// gives NetworkSwitched plus a scheduled reset, which reads the baseline anew.
void AppObject::reachabilityCallback(bool found, uint32_t localAddress, uint32_t serverAddress) {
    VEK_WARNING("Detected change of IP!");
    if (!found) {
        emitState(NetworkUnreachable);
        return;
    }
    VEK_DEBUG("Network State New (%d, %d)", localAddress, serverAddress);
    if (localAddress == _localAddress) {
        emitState(NetworkReachable);
        return;
    }
    emitState(NetworkSwitched);
    scheduleResetReachabilityApi();
}

void AppObject::emitState(int state) {
    VEK_INFO("Received state change %d", state);
    switch (state) {
    case WakeUp: emit systemWakeUp(); break;
    case GoingToSleep: emit systemStartSleep(); break;
    case NetworkReachable: emit networkReachable(); break;
    case NetworkUnreachable: emit networkUnreachable(); break;
    case NetworkSwitched: emit networkSwitched(); break;
    case ShutDown: emit shutdownApp(); break;
    default: VEK_ERROR("Received unknown state %d", state); break;
    }
}
