// The installation of a downloaded update package over the running
// application's install tree:
//   <root>/Contents       the installed tree (program in bin/, resources)
//   <root>/Contents.new   the new tree, extracted from the verified payload
//   <root>/Contents.old   the installed tree while the new one is swapped in,
//                         where the file system cannot exchange two names
// The package is read in a private temporary folder, which goes whatever
// the outcome; the package itself stays where the download put it.

#include "UpdateManager.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopMessageBox.h"
#include "UpdatePackage.h"
#include "VekTrace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {

QString gPublicKeyFileForTest;
QString gInstallRootForTest;
std::function<void()> gAfterFirstSwapStepForTest;

const char kFailureText[] = QT_TRANSLATE_NOOP(
    "UpdateManager",
    "The automatic Halvane Media update has failed.\nPlease download the latest version from "
    "the Halvane Media website and install it manually.");
const char kRevertFailureText[] = QT_TRANSLATE_NOOP(
    "UpdateManager",
    "The automatic Halvane Media update has failed to install and has also failed to revert to "
    "the previous version.\nPlease download the latest version from the Halvane Media website "
    "and install it manually.");
const char kReasonTempFolder[] = QT_TRANSLATE_NOOP("UpdateManager", "\n(Reason: temp folder)");
const char kReasonNotMounted[] = QT_TRANSLATE_NOOP("UpdateManager", "\n(Reason: Image not mounted)");
const char kReasonCorrupted[] = QT_TRANSLATE_NOOP("UpdateManager", "\n(Reason: Image corrupted)");
const char kReasonInstall[] = QT_TRANSLATE_NOOP("UpdateManager", "\n(Reason: Install corrupted)");
const char kReasonCopy[] = QT_TRANSLATE_NOOP("UpdateManager", "\n(Reason: file copy error)");

QByteArray utf8(const QString& text) {
    return text.toUtf8();
}

// True when something (a symbolic link too) is at `path`.
bool present(const QString& path) {
    struct stat status;
    return lstat(QFile::encodeName(path).constData(), &status) == 0;
}

bool renamed(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Swaps what the two names hold in one step, so that a kill at any moment
// leaves a whole installed tree, the old one or the new one. False where the
// file system cannot (the two renames through the backup name then serve).
bool exchanged(const QString& first, const QString& second) {
    return renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD,
                     QFile::encodeName(second).constData(), RENAME_EXCHANGE) == 0;
}

void firstSwapStepDone() {
    if (gAfterFirstSwapStepForTest)
        gAfterFirstSwapStepForTest();
}

// The private folder that replaces a mount point: created owner-only,
// removed with everything in it when the installation ends.
class PrivateFolder {
public:
    // QDir::tempPath() is not used: for a TMPDIR that does not exist it
    // gives an empty path, and the folder would be made in "/".
    PrivateFolder() {
        const QByteArray base = qgetenv("TMPDIR");
        QByteArray name = (base.isEmpty() ? QByteArray("/tmp") : base) + "/halvane.XXXXXX";
        if (mkdtemp(name.data()) != nullptr)
            _path = QFile::decodeName(name);
        else
            _error = errno;
    }
    ~PrivateFolder() {
        if (!_path.isEmpty())
            QDir(_path).removeRecursively();
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const QString& Path() const { return _path; }
    int Error() const { return _error; }
    QString File(const char* name) const { return _path + QLatin1Char('/') + QLatin1String(name); }

private:
    QString _path;
    int _error = 0;
};

QString installedApp() {
    if (!gInstallRootForTest.isEmpty())
        return gInstallRootForTest;
    return TheConfig != nullptr ? QString::fromUtf8(TheConfig->GetExecutableFolder().GetText())
                                : QString();
}

QString publicKeyFile() {
    if (!gPublicKeyFileForTest.isEmpty())
        return gPublicKeyFileForTest;
    const QString resources =
        TheConfig != nullptr ? QString::fromUtf8(TheConfig->GetResourceFolder().GetText()) : QString();
    return resources + QLatin1Char('/') + QLatin1String(UpdatePackage::kPublicKeyName);
}

}  // namespace

void UpdateManager::SetPublicKeyFileForTest(const QString& path) {
    gPublicKeyFileForTest = path;
}

void UpdateManager::SetInstallRootForTest(const QString& path) {
    gInstallRootForTest = path;
}

void UpdateManager::giveUp(const char* reason) {
    DesktopMessageBox::Failure(nullptr, tr(kFailureText) + tr(reason));
    emit shutdownForUpgrade();
}

namespace {

// The installed tree to the backup name, then the staged tree to the
// installed name; a failed second rename puts the backup back. False when
// the running version stays (told to the user only when it cannot be put
// back).
bool swapThroughBackup(const QString& app, const QString& contents, const QString& staged,
                       const QString& backup) {
    VEK_INFO("Backing up current application from '%s' to '%s'", utf8(contents).constData(),
             utf8(backup).constData());
    if (!renamed(contents, backup)) {
        VEK_ERROR("Failed to backup current application from '%s' to '%s' while upgrading.",
                  utf8(app).constData(), utf8(backup).constData());
        VEK_INFO("Deleting new application.");
        if (AppUtils::DeleteFolder(staged))
            VEK_INFO("New application was deleted");
        return false;
    }
    firstSwapStepDone();
    VEK_INFO("Replacing current application contents with '%s'", utf8(staged).constData());
    if (!renamed(staged, contents)) {
        VEK_ERROR("Failed to place new version into '%s'. Restoring previous version.",
                  utf8(staged).constData());
        if (renamed(backup, contents)) {
            VEK_INFO("Previous version was restored.");
            return false;
        }
        DesktopMessageBox::Failure(nullptr, UpdateManager::tr(kRevertFailureText));
        VEK_ERROR("Failed to restore the application after an unsuccessful upgrade.");
        return false;
    }
    VEK_INFO("Removing application content backup from '%s'", utf8(backup).constData());
    AppUtils::DeleteFolder(backup);
    return true;
}

}  // namespace

void UpdateManager::SetAfterFirstSwapStepForTest(std::function<void()> hook) {
    gAfterFirstSwapStepForTest = std::move(hook);
}

void UpdateManager::fileDownloaded(const QString& downloadedFilePath) {
    const PrivateFolder folder;
    if (folder.Path().isEmpty()) {
        VEK_ERROR("Failed to create temporary folder: %d", folder.Error());
        giveUp(kReasonTempFolder);
        return;
    }
    VEK_INFO("Unpacking in %s update package %s", utf8(folder.Path()).constData(),
             utf8(downloadedFilePath).constData());
    QString error;
    if (!UpdatePackage::Unpack(downloadedFilePath, folder.Path(), error)) {
        VEK_ERROR("Update package not read: %s", utf8(error).constData());
        giveUp(kReasonNotMounted);
        return;
    }
    // What is verified is what gets extracted: the payload stays mapped from
    // the check to the end of the extraction.
    QFile payload(folder.File(UpdatePackage::kPayloadName));
    QFile signatureFile(folder.File(UpdatePackage::kSignatureName));
    const uchar* payloadBytes = nullptr;
    if (payload.open(QIODevice::ReadOnly) && payload.size() > 0)
        payloadBytes = payload.map(0, payload.size());
    const QByteArray signature =
        signatureFile.open(QIODevice::ReadOnly) ? signatureFile.readAll() : QByteArray();
    if (payloadBytes == nullptr) {
        error = QStringLiteral("empty or unreadable payload");
    } else if (UpdatePackage::Verify(payloadBytes, static_cast<size_t>(payload.size()), signature,
                                     publicKeyFile(), error)) {
        error.clear();
    }
    if (!error.isEmpty()) {
        VEK_ERROR("Update package refused: %s", utf8(error).constData());
        giveUp(kReasonCorrupted);
        return;
    }

    const QString app = QFileInfo(installedApp()).canonicalFilePath();
    const QString contents = app + QStringLiteral("/Contents");
    if (app.isEmpty() || !QFileInfo(app).isDir() || !QFileInfo(contents).isDir()) {
        VEK_ERROR("Folders not found: %s and/or %s", utf8(installedApp()).constData(),
                  utf8(installedApp() + QStringLiteral("/Contents")).constData());
        giveUp(kReasonInstall);
        return;
    }
    const QString staged = app + QStringLiteral("/Contents.new");
    const QString backup = app + QStringLiteral("/Contents.old");
    for (const QString& leftover : {staged, backup})
        if (present(leftover))
            AppUtils::DeleteFolder(leftover);

    VEK_INFO("About to copy application contents from '%s' to '%s'",
             utf8(payload.fileName()).constData(), utf8(staged).constData());
    if (present(staged)) {
        error = QStringLiteral("an earlier staged copy could not be removed");
    } else if (UpdatePackage::Extract(payloadBytes, static_cast<size_t>(payload.size()), staged,
                                      error)) {
        error.clear();
    }
    if (!error.isEmpty()) {
        VEK_ERROR("Failure to copy %s to %s: %s", utf8(payload.fileName()).constData(),
                  utf8(staged).constData(), utf8(error).constData());
        if (present(staged))
            AppUtils::DeleteFolder(staged);
        giveUp(kReasonCopy);
        return;
    }
    payload.unmap(const_cast<uchar*>(payloadBytes));
    if (!QFileInfo(staged).isDir()) {
        VEK_ERROR("Failure to copy %s to %s", utf8(payload.fileName()).constData(),
                  utf8(staged).constData());
        giveUp(kReasonInstall);
        return;
    }
    const unsigned running = TheConfig != nullptr ? TheConfig->BuildNumber() : ConfigManager::kBuildNumber;
    const unsigned build = UpdatePackage::ManifestBuild(staged);
    if (build <= running) {
        // Never a downgrade, and never a tree that does not say what it is.
        VEK_ERROR("Update package build %u is not newer than build %u", build, running);
        AppUtils::DeleteFolder(staged);
        giveUp(kReasonCorrupted);
        return;
    }

    if (exchanged(staged, contents)) {
        firstSwapStepDone();
        VEK_INFO("Replaced current application contents with '%s'", utf8(staged).constData());
        // The previous tree now holds the staged name.
        VEK_INFO("Removing application content backup from '%s'", utf8(staged).constData());
        AppUtils::DeleteFolder(staged);
    } else if (!swapThroughBackup(app, contents, staged, backup)) {
        return;
    }
    VEK_INFO("Application was upgraded from build %d to build %d", static_cast<int>(running),
             static_cast<int>(build));
    // The swap keeps <root>/Contents/bin/HalvaneMedia where it was: there is
    // no registration of the application to renew.
    VEK_INFO("Application registration skipped: the program's path is unchanged");
    emit restartUi(false);
}
