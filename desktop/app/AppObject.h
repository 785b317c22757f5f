#pragma once
// The application object: a QApplication with one running copy per user,
// which watches the system and turns each change into one of six states for
// the main window: wake-up and sleep (logind on the system bus), network
// reachability of the connection server (rtnetlink), and termination
// (SIGTERM, SIGINT, SIGHUP), which never ends the process directly.

#include <QApplication>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <mutex>

class MainWindow;
class NetlinkWatch;
class SingleInstance;
class QSocketNotifier;
class QWidget;

class AppObject : public QApplication {
    Q_OBJECT
public:
    enum SystemState {
        WakeUp = 1,
        GoingToSleep = 2,
        NetworkReachable = 3,
        NetworkUnreachable = 4,
        NetworkSwitched = 5,
        ShutDown = 6,
    };

    AppObject(const QString& id, int& argc, char** argv);
    ~AppObject() override;

    // The single instance: see SingleInstance::sendMessage.
    bool sendMessage(const QString& message, int timeoutMs);
    void setActivationWindow(QWidget* window);
    QWidget* activationWindow() const;

    // Termination signals wake the event loop instead of ending the
    // process; set up at start-up, before any thread exists.
    static void InstallTerminationHandlers();
    // Sets up the watches, once per process; true.
    bool InitFromMainWindow();
    void emitState(int state);
    void registerWithReachabilityApi();
    void unregisterReachabilityApi();
    void scheduleResetReachabilityApi();

    MainWindow* _mainWindow = nullptr;

    // For tests: the re-registration timer, and how many bursts of network
    // messages were looked at.
    QTimer& ResetTimerForTest() { return *_resetTimer; }
    int NetworkBurstsForTest() const { return _networkBursts; }
    int ResetSchedulesForTest() const { return _resetSchedules; }

signals:
    void systemWakeUp();
    void systemStartSleep();
    void networkReachable();
    void networkUnreachable();
    void networkSwitched();
    void shutdownApp();
    void showMainWindow();
    void startHalvaneViewer();
    void showFaq();
    void allSettings();
    void aboutApp();
    void troubleshooting();
    void signOut();
    void resetDb();
    void macUiActivated();

private slots:
    void resetReachabilityApi();
    void onPrepareForSleep(bool start);

private:
    void setUpTerminationSignals();
    void setUpSleepWatch();
    void terminateSignalCallback();
    // A burst of network messages was read: looks at the route to the
    // connection server and calls reachabilityCallback when it changed.
    void networkChanged();
    void reachabilityCallback(bool found, uint32_t localAddress, uint32_t serverAddress);

    // Stand-in for the two reachability targets: the kernel's routing
    // messages, watched while registered.
    std::unique_ptr<NetlinkWatch> _reachabilityRef;
    uint32_t _serverAddress = 0;
    uint32_t _localAddress = 0;
    QTimer* _resetTimer = nullptr;
    std::unique_ptr<SingleInstance> _singleInstance;
    QSocketNotifier* _terminateNotifier = nullptr;
    // The route to the connection server at the last look.
    struct Snapshot {
        bool found = false;
        uint32_t local = 0;
        uint32_t server = 0;
        bool operator!=(const Snapshot& o) const {
            return found != o.found || local != o.local || server != o.server;
        }
    };
    Snapshot _snapshot;
    int _networkBursts = 0;
    int _resetSchedules = 0;
    std::mutex _lock;
};
