// A discovery responder in a process of its own, for the probes' tests:
// starts a transport manager with discovery on and the id given as the only
// argument, writes "port <n>" (host order) and a line feed on standard
// output, and runs until SIGTERM or SIGINT, then shuts down cleanly.

#include "ZdpManager.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    // Blocked before any thread starts, so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ZdpManager manager(true, 5);
    manager.SetUdpDiscoveryIdForTest(atoi(argv[1]));
    if (!manager.Startup(false))
        return 1;
    printf("port %u\n", static_cast<unsigned>(ntohs(manager.GetUdpDiscoveryPort())));
    fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    manager.Shutdown();
    return manager.WaitShutdownCompletion() ? 0 : 1;
}
