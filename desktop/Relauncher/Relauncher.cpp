// Relauncher: starts the application again once the copy that asked for it
// has ended.
//
//   Relauncher <application path>
//
// The copy that restarts itself starts this program detached and names
// itself in HALVANE_RELAUNCH_PID; the relauncher waits until that process
// has ended and then until the per-user instance lock is free (both
// bounded), then starts the application at the path: for a folder X, the one
// executable in X/Contents/bin/; for an executable file, the file itself.
// Without the variable (another application, such as the viewer, opened
// while this one runs) it starts the path at once. Nothing else is passed
// on, and nothing outside the path is started.

#include "InstanceFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace {

const char kPidVariable[] = "HALVANE_RELAUNCH_PID";
const char kInstanceId[] = "HalvaneMediaUI";
// The old copy ends by itself right after starting this program, but a
// busy computer or a sanitizer build's leak check can make that minutes,
// and giving up then leaves the user with no application at all. A copy
// still running after ten minutes hangs; the user starts the program again.
constexpr int kEndWaitLimitMs = 600000;
// Then the instance lock: a copy the user started meanwhile keeps it.
constexpr int kWaitLimitMs = 60000;
constexpr int kLockRetryMs = 50;

void Trace(const char* format, const char* detail = "") {
    fprintf(stderr, "Relauncher: ");
    fprintf(stderr, format, detail);
    fputc('\n', stderr);
}

// The process id of the variable: decimal digits only, above 1.
bool ParsePid(const char* text, pid_t& pid) {
    if (!text || !*text || strlen(text) > 9)
        return false;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    const long value = strtol(text, nullptr, 10);
    if (value <= 1)
        return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// Whether the old copy ended: kFailed with errno when that cannot be told.
enum class End { kEnded, kTimedOut, kFailed };

End WaitForEnd(pid_t pid, const QDeadlineTimer& deadline) {
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (descriptor < 0)
        return errno == ESRCH || InstanceProcessEnded(pid) ? End::kEnded : End::kFailed;
    int ready;
    do {
        pollfd entry = {descriptor, POLLIN, 0};
        ready = poll(&entry, 1, static_cast<int>(std::min<qint64>(deadline.remainingTime(), INT_MAX)));
    } while (ready < 0 && errno == EINTR);
    const int error = errno;
    close(descriptor);
    errno = error;
    return ready > 0 ? End::kEnded : ready == 0 ? End::kTimedOut : End::kFailed;
}

bool WaitForFreeLock(const QDeadlineTimer& deadline) {
    const QString folder = InstanceRuntimeFolder();
    if (folder.isEmpty())
        return false;
    QLockFile lock(InstanceLockPath(folder, kInstanceId));
    lock.setStaleLockTime(0);
    for (;;) {
        if (lock.tryLock(0)) {
            lock.unlock();
            return true;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kLockRetryMs);
    }
}

// The executable to start for `path`, inside `path`; empty when there is none.
QString Executable(const QString& path) {
    const QFileInfo target(path);
    const QString root = target.canonicalFilePath();
    if (root.isEmpty())
        return QString();
    if (target.isFile())
        return target.isExecutable() ? root : QString();
    if (!target.isDir())
        return QString();
    const QDir bin(root + "/Contents/bin");
    const QFileInfoList entries =
        bin.entryInfoList(QDir::Files | QDir::Executable | QDir::NoDotAndDotDot | QDir::Hidden);
    if (entries.size() != 1) {
        Trace("%s/Contents/bin does not hold exactly one program", root.toLocal8Bit().constData());
        return QString();
    }
    // A link out of the tree would start something else.
    const QString program = entries.front().canonicalFilePath();
    if (!program.startsWith(root + "/")) {
        Trace("%s leads outside the application", entries.front().filePath().toLocal8Bit().constData());
        return QString();
    }
    return program;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        Trace("usage: Relauncher <application path>");
        return 2;
    }
    // Detached from the copy that started it: its end must not end this one.
    signal(SIGHUP, SIG_IGN);
    const char* pidText = getenv(kPidVariable);
    if (pidText) {
        pid_t pid = 0;
        if (!ParsePid(pidText, pid)) {
            Trace("%s is not a process id", kPidVariable);
            return 2;
        }
        switch (WaitForEnd(pid, QDeadlineTimer(kEndWaitLimitMs))) {
        case End::kEnded:
            break;
        case End::kTimedOut:
            Trace("the old copy did not end in time");
            return 3;
        case End::kFailed:
            Trace("cannot tell whether the old copy ended: %s", strerror(errno));
            return 3;
        }
        // The old copy lets go of the lock as it ends; a copy started
        // meanwhile keeps it, and then this restart has nothing to do.
        if (!WaitForFreeLock(QDeadlineTimer(kWaitLimitMs))) {
            Trace("the running instance did not let go in time");
            return 3;
        }
    }
    const QString program = Executable(QString::fromLocal8Bit(argv[1]));
    if (program.isEmpty()) {
        Trace("nothing to start at %s", argv[1]);
        return 4;
    }
    unsetenv(kPidVariable);
    const QByteArray path = program.toLocal8Bit();
    char* const childArgv[] = {const_cast<char*>(path.constData()), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error = posix_spawn(&child, path.constData(), nullptr, &attributes, childArgv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        Trace("cannot start %s", path.constData());
        return 5;
    }
    return 0;
}
