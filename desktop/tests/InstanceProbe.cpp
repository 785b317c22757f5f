// Takes the single-instance check as the program does, for the relauncher's
// test:
//   InstanceProbe hold <relauncher> <application path>
//       becomes the instance, starts the relauncher detached for a restart
//       of itself, prints "holding" and ends at the first line of input;
//   InstanceProbe check <old pid> <result file>
//       writes whether the old process had ended when this one started and
//       whether the check found another instance.

#include "InstanceFolder.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string mode = argv[1];
    if (mode == "check") {
        // Before anything else: was the old copy gone when this one began?
        const bool oldEnded = InstanceProcessEnded(static_cast<pid_t>(atoi(argv[2])));
        QCoreApplication app(argc, argv);
        SingleInstance instance("HalvaneMediaUI");
        const bool other = instance.sendMessage("Do I exist?", 5000);
        QFile result(argv[3]);
        if (!result.open(QIODevice::WriteOnly))
            return 1;
        result.write(QByteArray("old ") + (oldEnded ? "ended" : "alive") + "\nother " +
                     (other ? "running" : "none") + "\n");
        return 0;
    }
    if (mode != "hold")
        return 2;
    QCoreApplication app(argc, argv);
    SingleInstance instance("HalvaneMediaUI");
    if (instance.sendMessage("Do I exist?", 5000))
        return 1;
    setenv("HALVANE_RELAUNCH_PID", std::to_string(getpid()).c_str(), 1);
    char* const relauncherArgv[] = {argv[2], argv[3], nullptr};
    pid_t relauncher = 0;
    if (posix_spawn(&relauncher, argv[2], nullptr, nullptr, relauncherArgv, environ) != 0)
        return 1;
    printf("holding\n");
    fflush(stdout);
    char line[16];
    if (!fgets(line, sizeof line, stdin)) {
    }
    return 0;
}
