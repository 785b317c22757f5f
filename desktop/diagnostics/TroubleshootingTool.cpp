/*
 * Runs a fixed series of health checks on a thread of its own and reports each finding through
 * emitEvent as a kind, a text for the user and a text for the support report. The checks do not
 * depend on each other's results: a failure in one does not stop the next, and some stay silent
 * when they do not apply. Their input comes from the global configuration, the clock and the peer
 * interface. The object deletes itself once the thread has finished, so its creator must not
 * delete it or keep using it.
 */
#include "TroubleshootingTool.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "PeerInterface.h"
#include "VekClock.h"
#include "VekString.h"
#include "VekTrace.h"

#include <algorithm>

#include <QDateTime>
#include <QUrl>

#include <unistd.h>

namespace {

// How far the clock may be from the build time: a day behind (time zones,
// a build made late in the day), one year ahead before a warning, two before
// a failure.
constexpr time_t kClockBehindTolerance = 86400;
// 365 days of 86400 seconds; leap days are not counted, here or in the two years below.
constexpr time_t kOneYear = 31536000;
constexpr time_t kTwoYears = 63072000;

// Counts below this look like sharing that is not fully set up.
constexpr unsigned kExpectedFileCount = 100;

// While set, this replaces the configured build time; an empty function brings the configured one
// back. No lock guards it although the checks read it from their thread, so it has to be set
// before a tool is started.
std::function<time_t()> g_buildTimeForTest;

time_t buildTime() {
    if (g_buildTimeForTest)
        return g_buildTimeForTest();
    // 0 stands for an unknown build time, which checkDate reports as a failure.
    return TheConfig != nullptr ? TheConfig->BuildTime() : 0;
}

// In these states the counts are still changing, so checkNumberOfSharedFile keeps silent.
// FileScan_scanStartedWithoutMonitoring is not among them: the counts are checked in that state.
bool scanUnderWay(int status) {
    return status == ConfigManager::FileScan_initialScanStarted ||
           status == ConfigManager::FileScan_readingLibraryFile ||
           status == ConfigManager::FileScan_importingLibraryFiles;
}

// The host name of the product's web site, for the report.
QString webSiteHost() {
    if (TheConfig == nullptr)
        return QString();
    const QString site = QString::fromStdString(TheConfig->GetXmlDefaults().DesktopConfig.WebSite);
    const QString host = QUrl(site).host();
    // An address without a scheme parses as a path and has no host; the configured text itself is
    // used then.
    return host.isEmpty() ? site : host;
}

// Byte for byte, and never for a name that is not valid UTF-8 (which the
// string class traces).
bool sameName(const std::string& entry, const VekUtf8String& configured) {
    // Validity is tested before the texts are compared. Case matters: "Desk" and "desk" are
    // different names.
    const VekUtf8String name(entry);
    return name.IsValid() && configured.IsValid() && name.ToStdString() == configured.ToStdString();
}

}  // namespace

void TroubleshootingTool::SetBuildTimeForTest(std::function<time_t()> buildTime) {
    g_buildTimeForTest = std::move(buildTime);
}

TroubleshootingTool::TroubleshootingTool(PeerInterface* peerInterface)
    : QThread(nullptr), _peerInterface(peerInterface) {
    VEK_ASSERT(_peerInterface != NULL);
    // The tool has no parent and must be created with new, as it is deleted after run() has
    // returned. The deletion is carried out by the event loop of the thread the object lives in,
    // not by the worker thread.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TroubleshootingTool::~TroubleshootingTool() = default;

// Executed in the worker thread, so a slow check does not hold up the user interface, and no check
// may touch a widget. The order here is the order in which results are emitted.
void TroubleshootingTool::run() {
    checkDate();
    checkCertificatesAreInstalled();
    checkInternetConnectivity();
    checkNumberOfSharedFile();
    checkScanStatus();
}

// Emits exactly one result. With a build time of 1000000000, a clock up to 999913599 is a failure,
// 999913600 to 1031536000 a success, up to 1063072000 a warning, and anything later a failure
// again.
void TroubleshootingTool::checkDate() {
    const time_t build = buildTime();
    const time_t current = TheClock().WallSeconds();
    const QString buildText = QString::number(static_cast<qint64>(build));
    const QString currentText = QString::number(static_cast<qint64>(current));
    // The trace format %ld needs a long, whatever type time_t is on the platform.
    const long buildTrace = static_cast<long>(build);
    const long currentTrace = static_cast<long>(current);

    // This test has to come first: with a build time of 0, any present-day clock would otherwise
    // be reported as more than two years ahead. A clock value of -1 is the usual sign that the
    // time could not be read.
    if (build == 0 || current == static_cast<time_t>(-1)) {
        VEK_ERROR("MAJOR ERROR with either: build Time: %ld or current clock %ld", buildTrace,
                  currentTrace);
        emitEvent(TroubleshootingFailure,
                  tr("Computer clock error. This can cause multiple problems and prevent a "
                     "successful login."),
                  QStringLiteral("Build time: %1, current: %2 ").arg(buildText, currentText));
    } else if (current < build - kClockBehindTolerance) {
        // The report text names the clock first, but the arguments stay in the order build,
        // current; the numbered markers sort them out. The branches below do the same.
        VEK_ERROR("Build Time: %ld > current clock %ld", buildTrace, currentTrace);
        emitEvent(TroubleshootingFailure,
                  tr("Your computer time is set in the past. This will cause multiple problems, "
                     "and prevent successful login."),
                  QStringLiteral("Computer clock (%2) set before build time (%1).")
                      .arg(buildText, currentText));
    } else if (current > build + kTwoYears) {
        VEK_ERROR("Build Time: %ld is more than 2 year old, according to current clock %ld",
                  buildTrace, currentTrace);
        emitEvent(TroubleshootingFailure,
                  tr("Your computer clock is either set incorrectly or you are using an outdated "
                     "version. This can cause multiple problems, and prevent successful login."),
                  QStringLiteral("Computer clock (%2) set more than 2 years after build time (%1)")
                      .arg(buildText, currentText));
    } else if (current <= build + kOneYear) {
        // The clock is shown in local time, and the same translated line serves the user and the
        // report.
        const QString text =
            tr("Computer clock: %1")
                .arg(QDateTime::fromSecsSinceEpoch(current).toString(Qt::TextDate));
        emitEvent(TroubleshootingSuccess, text, text);
    } else {
        // What remains is a clock more than one year and at most two years after the build.
        VEK_WARNING("Build Time: %ld is between 1 and 2 years old according, to current clock %ld",
                    buildTrace, currentTrace);
        emitEvent(TroubleshootingWarning,
                  tr("Double check your computer clock and make sure to use the latest version "
                     "of the software."),
                  QStringLiteral("Computer clock (%2) is set between 1 and 2 year after build "
                                 "time (%1).")
                      .arg(buildText, currentText));
    }
}

void TroubleshootingTool::checkCertificatesAreInstalled() {
    const QString path = TheConfig != nullptr
                             ? QString::fromUtf8(TheConfig->GetTrustedCAsFile().GetText())
                             : QString();
    const std::string file = path.toStdString();
    // Only presence and read permission are tested, not the content, so a file this user may not
    // read is reported as missing too. Without a configuration the path is empty and ends in the
    // same failure.
    if (file.empty() || access(file.c_str(), R_OK) != 0) {
        emitEvent(TroubleshootingFailure,
                  tr("Client Trusted CA file is missing. Please re-install the application."),
                  QStringLiteral("CheckCertificatesAreInstalled: ") + path +
                      QStringLiteral(" not found"));
        return;
    }
    // Success is emitted as hidden: the report records it, but the user gets no card for it.
    emitEvent(TroubleshootingHidden, tr("Client Trusted CA file available."),
              QStringLiteral("CheckCertificatesAreInstalled: ") + path + QStringLiteral(" found"));
}

void TroubleshootingTool::checkInternetConnectivity() {
    // The host name below serves the report text only; it is not passed to the connection test.
    if (AppUtils::IsConnectedToInternet()) {
        emitEvent(TroubleshootingSuccess,
                  tr("Your internet connection seems to be working properly."),
                  QStringLiteral("Can open a socket to ") + webSiteHost());
        return;
    }
    emitEvent(TroubleshootingFailure,
              tr("Your internet connection seems to be down or you are connected to a proxy. "
                 "Please check your internet connectivity."),
              QStringLiteral("Can't open a socket to ") + webSiteHost() + QLatin1Char('!'));
}

void TroubleshootingTool::checkNumberOfSharedFile() {
    // Nothing is emitted during a scan, because low counts would be misleading; checkScanStatus
    // reports the scan itself when music is shared. The null test also covers the later uses of
    // TheConfig in this method and in checkOwnCounts.
    if (TheConfig == nullptr || scanUnderWay(TheConfig->GetLastFileScanStatus()))
        return;

    std::vector<PeerItem> peers;
    // The list is not used; the return value alone tells whether there is data to check. A missing
    // peer interface gets the same warning, which also guards the GetPeerStats call below.
    if (_peerInterface == nullptr || !_peerInterface->GetOnlinePeerList(peers)) {
        emitEvent(TroubleshootingWarning,
                  tr("The troubleshooting tool cannot verify your sharing options until you have "
                     "successfully logged in and the scanning process has started."),
                  QStringLiteral("GetOnlinePeerList: returned false, could not obtain client cache"));
        return;
    }

    // Shared by the three failures below, which only the report text tells apart.
    const QString notRetrieved =
        tr("The Troubleshooting tool could not retrieve the number of files you are sharing. "
           "This could happen if the application is not yet connected or is in process of "
           "updating this information. Please wait and run the Troubleshooting tool again. If "
           "the problem persists, please select Report Issue.");
    Stats stats;
    if (!_peerInterface->GetPeerStats(stats)) {
        emitEvent(TroubleshootingFailure, notRetrieved,
                  QStringLiteral("CheckNumberOfSharedFile: GetPeerStats failed"));
        return;
    }

    // The friends list shows what the catalogue holds from the computers
    // online (the local totals); the remote totals are what those computers
    // announced. A computer that announces no counts (the demo, say) is
    // listed with its files all the same: the larger of the two is what is
    // available, so that this check never contradicts the list.
    MediaStats remote = stats.remoteTotalStats;
    // The larger value is taken, not the sum, since both figures can cover the same files: 0
    // announced and 250 in the catalogue gives 250. remote is a copy, so stats keeps its own
    // totals for the rest of the check.
    remote.musicFiles = std::max(remote.musicFiles, stats.localTotalStats.musicFiles);
    remote.photoFiles = std::max(remote.photoFiles, stats.localTotalStats.photoFiles);
    remote.videoFiles = std::max(remote.videoFiles, stats.localTotalStats.videoFiles);
    // The L in the markers prints the counts with the digit grouping of the default locale.
    const QString totals =
        QStringLiteral("CheckNumberOfSharedFile: Number of remotes files available: %L1 music "
                       "tracks, %L2 photos, %L3 videos")
            .arg(remote.musicFiles)
            .arg(remote.photoFiles)
            .arg(remote.videoFiles);
    // Summed wide: the counts are 32-bit each and may not wrap to 0 together.
    const quint64 all = quint64(remote.musicFiles) + remote.photoFiles + remote.videoFiles;
    // Videos count here but get no message of their own. With 5 videos and nothing else, the user
    // sees two warnings about 0 photos and 0 music tracks, not the one about no remote files.
    if (all > 0) {
        const struct {
            uint32_t count;
            QString text;
        } kinds[] = {{remote.photoFiles, tr("%L1 photos").arg(remote.photoFiles)},
                     {remote.musicFiles, tr("%L1 music tracks").arg(remote.musicFiles)}};
        // Each kind is judged by itself: 250 photos and 99 tracks give a success and a warning.
        // Exactly 100 is already a success.
        for (const auto& kind : kinds) {
            if (kind.count < kExpectedFileCount)
                emitEvent(TroubleshootingWarning,
                          tr("You only have %1 available. If you are expecting more, you may want "
                             "to review your sharing settings on the other computers.")
                              .arg(kind.text),
                          totals);
            else
                emitEvent(TroubleshootingSuccess, tr("You have %1 available.").arg(kind.text),
                          totals);
        }
    } else {
        emitEvent(TroubleshootingWarning,
                  tr("There are no remote files available. You may want to install the "
                     "application on other computers or use the invite feature to connect with "
                     "friends."),
                  totals);
    }

    // A computer that shares nothing is listed with no counts of its own;
    // the user chose that, so there is no number to retrieve.
    const bool sharesNothing =
        TheConfig->GetMusicFileSharingType() == ConfigManager::FileSharing_None &&
        TheConfig->GetPhotoFileSharingType() == ConfigManager::FileSharing_None;
    // Without any statistics, a computer that shares nothing still gets its normal messages. The
    // empty entry is enough for that, because checkOwnMediaCount does not look at the count when
    // sharing is off.
    if (!stats.peerStats) {
        if (sharesNothing)
            checkOwnCounts(PeerStats());
        else
            emitEvent(TroubleshootingFailure, notRetrieved,
                      QStringLiteral("CheckNumberOfSharedFile: peerStats null"));
        return;
    }
    VekUtf8String screenName, location;
    TheConfig->GetScreenName(screenName);
    TheConfig->GetLocation(location);
    // The entry of this computer must match in both screen name and location. The first match is
    // used and ends the check.
    for (const PeerStats& entry : *stats.peerStats) {
        if (!sameName(entry.peer.screenName, screenName) || !sameName(entry.peer.location, location))
            continue;
        checkOwnCounts(entry);
        return;
    }
    // Reached when no entry matched; the choice is the same as for missing statistics above.
    if (sharesNothing)
        checkOwnCounts(PeerStats());
    else
        emitEvent(TroubleshootingFailure, notRetrieved,
                  QStringLiteral("CheckNumberOfSharedFile: user stats not found"));
}

// Emits two results, photos first and then music. It uses TheConfig without a test, so callers
// must have made sure that it is set.
void TroubleshootingTool::checkOwnCounts(const PeerStats& entry) {
    // As for the friends' totals: what this computer published may not have
    // come back yet while the catalogue already lists its files (the Status
    // tab's count); the larger of the two is what is shared.
    const uint32_t photos = std::max(entry.remoteStats.photoFiles, entry.localStats.photoFiles);
    // With 0 published and 120 in the catalogue, music counts as 120 and passes the threshold of
    // 100.
    const uint32_t music = std::max(entry.remoteStats.musicFiles, entry.localStats.musicFiles);
    const struct {
        QString name;
        XMediaType type;
        ConfigManager::FileSharingType sharing;
        uint32_t count;
    } kinds[] = {
        {tr("photo files"), XMEDIA_TYPE_PHOTO, TheConfig->GetPhotoFileSharingType(), photos},
        {tr("music files"), XMEDIA_TYPE_MUSIC, TheConfig->GetMusicFileSharingType(), music},
    };
    for (const auto& kind : kinds) {
        TroubleshootingType type = TroubleshootingSuccess;
        QString userText, reportText;
        checkOwnMediaCount(kind.name, kind.type, kind.sharing != ConfigManager::FileSharing_None,
                           kind.count, type, userText, reportText);
        emitEvent(type, userText, reportText);
    }
}

// Only fills the three output arguments; the caller emits. Sharing switched off is a warning
// whatever the count. Otherwise 0 is a warning, 1 to 99 is a warning with a hint that the first
// scan may still be running, and 100 or more is a success.
void TroubleshootingTool::checkOwnMediaCount(const QString& mediaName, XMediaType mediaType,
                                             bool sharing, unsigned int count,
                                             TroubleshootingType& type, QString& userText,
                                             QString& reportText) {
    const int typeNumber = static_cast<int>(mediaType);
    if (!sharing) {
        type = TroubleshootingWarning;
        userText = tr("You have selected to Share no %1. You can change this by reviewing your "
                      "application settings.")
                       .arg(mediaName);
        reportText = QStringLiteral("CheckNumberOfSharedFile: ShareNothing: %1 (type %2)")
                         .arg(mediaName)
                         .arg(typeNumber);
        return;
    }
    // Set before the branches, because all three count outcomes report the same line and differ
    // only in kind and user text.
    reportText = QStringLiteral("CheckNumberOfSharedFile: Number of our remote %1 (type %2) "
                                "shared: %L3")
                     .arg(mediaName)
                     .arg(typeNumber)
                     .arg(count);
    if (count == 0) {
        type = TroubleshootingWarning;
        userText = tr("You are not sharing any %1 from the computer.  If you would like to change "
                      "this, please review your application settings.")
                       .arg(mediaName);
    } else if (count < kExpectedFileCount) {
        type = TroubleshootingWarning;
        // Each arg call fills the lowest marker still open, so the count has to come before the
        // name. Translations may move the markers but must keep their numbers.
        userText = tr("You are currently sharing %L1 %2. If you are expecting more, you may want "
                      "to review your application settings.  If you have just installed, and "
                      "this number is still increasing, please check back again in several "
                      "minutes.  The initial scan can take some time to complete.")
                       .arg(count)
                       .arg(mediaName);
    } else {
        type = TroubleshootingSuccess;
        userText = tr("You are currently sharing %L1 %2.").arg(count).arg(mediaName);
    }
}

void TroubleshootingTool::checkScanStatus() {
    // The scan is reported only when music is shared; with music sharing off nothing is emitted,
    // whatever the photo setting.
    if (TheConfig == nullptr ||
        TheConfig->GetMusicFileSharingType() == ConfigManager::FileSharing_None)
        return;
    // The status is read anew, so it can differ from the one checkNumberOfSharedFile saw if the
    // scan moved on in between.
    const int status = TheConfig->GetLastFileScanStatus();
    const QString number = QString::number(status);
    switch (status) {
        // These values give a warning to try again later, while an unlisted value is a failure in
        // the default branch. Duplicate case labels do not compile, so none of the named states
        // below can have the value 0, 1 or 2.
        case 0:
        case 1:
        case 2:
            emitEvent(TroubleshootingWarning,
                      tr("File scan status unknown. Please re-run the Troubleshooting tool later."),
                      QStringLiteral("FileScan status: %1").arg(number));
            return;
        case ConfigManager::FileScan_NoFileFound:
            emitEvent(TroubleshootingWarning,
                      tr("The file scan found no files. Please review your library or folder "
                         "sharing settings."),
                      QStringLiteral("FileScan status: FileScan_NoFileFound"));
            return;
        case ConfigManager::FileScan_FilesFound:
            emitEvent(TroubleshootingSuccess, tr("File scan successful."),
                      QStringLiteral("FileScan status: FileScan_FilesFound"));
            return;
        // Four states share one message, and the report names FileScan_initialScanStarted for all
        // of them; the number in brackets tells which one it was.
        case ConfigManager::FileScan_initialScanStarted:
        case ConfigManager::FileScan_readingLibraryFile:
        case ConfigManager::FileScan_importingLibraryFiles:
        case ConfigManager::FileScan_scanStartedWithoutMonitoring:
            emitEvent(TroubleshootingWarning,
                      tr("File scan in progress. Please re-run the Troubleshooting tool later to "
                         "obtain updated status."),
                      QStringLiteral("FileScan status: FileScan_initialScanStarted (%1)").arg(number));
            return;
        // A state added to the enumeration lands here and is reported as a failure until it gets a
        // case of its own.
        default:
            emitEvent(TroubleshootingFailure,
                      tr("File scan status unknown. Please select Report Issue if the problem "
                         "persists."),
                      QStringLiteral("FileScan status error: %1").arg(number));
            return;
    }
}
