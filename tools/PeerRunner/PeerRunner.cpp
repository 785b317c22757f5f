// peer-runner: runs the peer engine headless until SIGTERM or SIGINT. The
// command line is the program's own (-n name, -p password or "-p -" to read
// it from standard input, -l location, -f configuration file, ...). It says
// on standard output when the engine has started and stopped, and exits 0
// after a clean stop.
//
// With --sign-in (taken off before the rest is read) it first signs in to the
// account service with the configured account, as the desktop does: the
// roster fills the friend lists, the engine starts once the login succeeded,
// and a stop ends the engine first and then signs out.

#include "AccountManager.h"
#include "AccountSession.h"
#include "Callable.h"
#include "EventLoopProcessor.h"
#include "DescriptorBudget.h"
#include "PeerEngineStartup.h"
#include "PeerMain.h"
#include "PThreadUtils.h"
#include "VekTrace.h"
#include "XmppLeakSuppressions.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

// The logging library frees its rolling policy's own data with the wrong size
// when the process ends; a sanitizer build would report that as ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return kXmppLeakSuppressions;
}

namespace {

void say(const char* line) {
    // write() and not stdio: the engine calls in on its own threads.
    const size_t length = strlen(line);
    ssize_t written = write(STDOUT_FILENO, line, length);
    (void)written;
}

class RunnerCallback : public PeerCallbackInterface {
public:
    void Started() override { say("peer-runner: engine started\n"); }
    void Stopped() override { say("peer-runner: engine stopped\n"); }
};

// The headless session: it only traces what the desktop would show, wakes
// the main thread when the login succeeded and tells when the sign-out ended.
class RunnerSession : public AccountSession {
public:
    explicit RunnerSession(EventLoopInterface* loop) : AccountSession(loop) {}

    void HandleDisconnect(DisconnectReason reason, DisconnectRequest request, bool sameName,
                          int attempts, bool& retry) override {
        VEK_INFO("peer-runner: disconnected, reason %d, request %d, same name %d, attempt %d, "
                 "retry %d",
                 reason, request, sameName, attempts, retry);
        if (request == DisconnectRequestUser) {
            PThreadMutexLocker lock(_mutex);
            _signedOut = true;
            _condition.Broadcast();
        }
    }
    void OnLoggedIn(unsigned long localIp) override {
        AccountSession::OnLoggedIn(localIp);
        if (IsLoggedIn()) {
            say("peer-runner: signed in\n");
            kill(getpid(), SIGUSR1);
        }
    }
    // Says which friends the roster put in the buddy list.
    void OnRosterUpdate(VekRoster roster) override {
        AccountSession::OnRosterUpdate(std::move(roster));
        BuddyList buddies;
        TheConfig->GetBuddyList(buddies);
        std::string line = "peer-runner: buddies:";
        for (const Buddy& buddy : buddies.buddies)
            line += " " + buddy.name;
        say((line + "\n").c_str());
    }
    // Waits (bounded) for the disconnect that a Logout asked for.
    bool WaitSignedOut() {
        PThreadMutexLocker lock(_mutex);
        for (int waits = 0; !_signedOut && waits < kSignOutWaits; ++waits)
            _condition.Wait(_mutex, 1000);
        return _signedOut;
    }

private:
    static constexpr int kSignOutWaits = 30;
    PThreadMutex _mutex;
    PThreadCondition _condition;
    bool _signedOut = false;
};

// Runs `work` on `loop` and waits until it ran or the loop dropped it: the
// session is only ever touched from its own thread.
void runOnLoop(EventLoopProcessor& loop, std::function<void()> work) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    loop.QueueCallable(new FunctionCallable([work = std::move(work), done] {
        work();
        done->set_value();
    }));
    finished.wait();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments;
    bool signIn = false;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::string(argv[i]) == "--sign-in")
            signIn = true;
        else
            arguments.push_back(argv[i]);
    }
    argc = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();

    // Every thread inherits the mask, so the signals wait for sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The account service's instance, which the friends' catalogue cache
    // listens to for presence (none arrives without --sign-in).
    AccountManager account;
    AccountManager::_sInstance = &account;

    // The open-file limit and the servers' share of it, as the desktop
    // program sets them before the engine starts.
    if (const int error = DescriptorBudget::RaiseOpenFileLimitAndSize(); error != 0)
        fprintf(stderr, "peer-runner: the open-file limit could not be raised: %s\n", strerror(error));
    // Its trace goes nowhere yet (the engine sets up the log below), so the
    // figures are said here too.
    if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        char line[240];
        snprintf(line, sizeof line,
                 "peer-runner: Open files: up to %lu; the local servers' connections may hold %lu of them, and "
                 "leave %lu beside what the program holds itself\n",
                 static_cast<unsigned long>(limit.rlim_cur), DescriptorBudget::Process().Capacity(),
                 DescriptorBudget::kLeastReserve);
        say(line);
    }

    // The whole engine, as the desktop program runs it.
    auto engine = std::make_unique<PeerEngineStartup>(argc, argv);
    if (!engine->Initialized())
        fprintf(stderr, "peer-runner: the engine's configuration or TLS context failed; "
                        "nothing will reach the connection server\n");
    RunnerCallback callback;
    PeerSetCallback(&callback);

    // The session's results and its reconnect timer run on a thread of their own.
    EventLoopProcessor sessionLoop("Session", 1000);
    std::unique_ptr<RunnerSession> session;
    if (signIn) {
        sessionLoop.Startup(false);
        session = std::make_unique<RunnerSession>(&sessionLoop);
        RunnerSession* signingIn = session.get();
        runOnLoop(sessionLoop, [signingIn] { signingIn->Login(AccountLoginParameters::Configured()); });
    }

    int status = 0;
    bool started = false;
    if (!signIn) {
        started = PeerStart() == 0;
        if (!started) {
            fprintf(stderr, "peer-runner: the engine's thread could not be started\n");
            status = 1;
        }
    }
    int received = 0;
    while (status == 0) {
        if (sigwait(&stopSignals, &received) != 0)
            continue;
        if (received != SIGUSR1)
            break;
        if (!started) {
            started = PeerStart() == 0;
            if (!started) {
                fprintf(stderr, "peer-runner: the engine's thread could not be started\n");
                status = 1;
            }
        }
    }
    if (started)
        PeerShutdown();
    if (session) {
        // Nothing is reported when no connection is left to end.
        bool connected = false;
        RunnerSession* signingOut = session.get();
        runOnLoop(sessionLoop, [signingOut, &connected] {
            connected = !signingOut->IsDisconnected();
            signingOut->Logout();
        });
        if (connected && !session->WaitSignedOut())
            fprintf(stderr, "peer-runner: the sign-out did not end\n");
        // No handler may run while the session goes.
        sessionLoop.Shutdown();
        sessionLoop.WaitShutdownCompletion();
        session.reset();
    }
    PeerSetCallback(nullptr);
    engine.reset();
    AccountManager::_sInstance = nullptr;
    if (status == 0)
        say("peer-runner: clean stop\n");
    return status;
}
