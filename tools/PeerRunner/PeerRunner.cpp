// peer-runner: runs the peer engine headless until SIGTERM or SIGINT. The
// command line is the program's own (-n name, -p password or "-p -" to read
// it from standard input, -l location, -f configuration file, ...). It says
// on standard output when the engine has started and stopped, and exits 0
// after a clean stop.

#include "AccountManager.h"
#include "PeerEngineMembers.h"
#include "PeerMain.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

// The logging library frees its rolling policy's own data with the wrong size
// when the process ends; a sanitizer build would report that as ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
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

}  // namespace

int main(int argc, char** argv) {
    // Every thread inherits the mask, so the signals wait for sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The account service's instance, which the friends' catalogue cache
    // listens to for presence; the runner does not sign in, so none arrives.
    AccountManager account;
    AccountManager::_sInstance = &account;

    if (!PeerInit(argc, argv))
        fprintf(stderr, "peer-runner: the engine's configuration or TLS context failed; "
                        "nothing will reach the connection server\n");
    PeerEngineMembers members;
    PeerSetEngineMemberFactory(&members);
    RunnerCallback callback;
    PeerSetCallback(&callback);
    if (PeerStart() != 0) {
        fprintf(stderr, "peer-runner: the engine's thread could not be started\n");
        PeerSetCallback(nullptr);
        PeerSetEngineMemberFactory(nullptr);
        PeerCleanup();
        AccountManager::_sInstance = nullptr;
        return 1;
    }

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    PeerShutdown();
    PeerSetCallback(nullptr);
    PeerSetEngineMemberFactory(nullptr);
    PeerCleanup();
    AccountManager::_sInstance = nullptr;
    say("peer-runner: clean stop\n");
    return 0;
}
