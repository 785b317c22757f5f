/*
 * Settles on one folder per user for the instance lock, and tells whether a process has ended.
 * InstanceRuntimeFolder() picks the path and returns it only once MakePrivateFolder() has created
 * or accepted the folder, so callers must check for an empty string before building a lock path.
 */
#include "InstanceFolder.h"

#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kFolderName[] = "HalvaneMedia";

bool MakePrivateFolder(const QByteArray& path) {
    // EEXIST is no failure, since a later start finds the folder already there; the checks below
    // then decide.
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "Cannot create the runtime folder %s: %s\n", path.constData(), strerror(errno));
        return false;
    }
    struct stat info;
    // lstat() does not follow a symbolic link, so a link is refused even when it leads to a
    // directory. Mode 0755 & 077 leaves 055 and is refused; 0700 leaves 0.
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        fprintf(stderr, "The runtime folder %s is not a private folder of this user\n", path.constData());
        return false;
    }
    return true;
}

}  // namespace

QString InstanceRuntimeFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QByteArray path;
    if (!runtime.isEmpty())
        path = runtime + "/" + kFolderName;
    else
        path = QDir::tempPath().toLocal8Bit() + "/" + kFolderName + "-" + QByteArray::number(geteuid());
    if (!MakePrivateFolder(path))
        return QString();
    return QString::fromLocal8Bit(path);
}

QString InstanceLockPath(const QString& folder, const QString& id) {
    return folder + "/" + id + ".lock";
}

bool InstanceProcessEnded(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = fopen(path, "r");
    if (!file)
        return true;
    char line[512] = {};
    const bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    // "pid (name) S ...": the state follows the last parenthesis.
    const char* end = read ? strrchr(line, ')') : nullptr;
    // The name may itself hold parentheses, so the last one counts: "7 (a) b) Z 1" yields 'Z'. An
    // unreadable line answers false.
    return end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}
