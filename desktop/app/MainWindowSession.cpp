// The main window's sign-in results, peer engine control, critical errors,
// shutdown and restart.

#include "MainWindow.h"

#include "AppStartup.h"
#include "ConfigManager.h"
#include "DesktopIntervals.h"
#include "DesktopMessageBox.h"
#include "LicenseDlg.h"
#include "MainWindowMenus.h"
#include "PeerInterface.h"
#include "UiWrapper.h"
#include "VekTrace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace {

// The texts of the peer engine's critical errors, by code.
const char* const kCriticalErrorTexts[] = {
    QT_TRANSLATE_NOOP("MainWindow", "Too many devices are signed in using this account. Please "
                                    "disconnect a computer or a device."),
    QT_TRANSLATE_NOOP("MainWindow", "Authentication error due to password change. Please "
                                    "provide your new password."),
    QT_TRANSLATE_NOOP("MainWindow", "This version of Halvane Media is too old. Get the latest "
                                    "from: "),
};
// The index in kCriticalErrorTexts of the text that ends in "from: ", to which
// onCriticalErrorOccurred appends the home page link. It must follow that text if the table is
// reordered.
constexpr int kVersionNotSupported = 2;

const char kRelaunchPidVariable[] = "HALVANE_RELAUNCH_PID";

// Replacements for the licence dialog and for the end of the process. While they are empty,
// licenceAccepted and terminateProcess do the real thing.
MainWindow::LicenceAnswer gLicenceAnswer;
MainWindow::ProcessEnd gProcessEnd;

QString homePage() {
    return TheConfig ? QString::fromStdString(TheConfig->GetXmlDefaults().DesktopConfig.HomePage)
                     : QString();
}

}  // namespace

void MainWindow::SetLicenceAnswerForTest(LicenceAnswer answer) {
    gLicenceAnswer = std::move(answer);
}

void MainWindow::SetProcessEndForTest(ProcessEnd end) {
    gProcessEnd = std::move(end);
}

bool MainWindow::licenceAccepted() {
    if (gLicenceAnswer)
        return gLicenceAnswer(this);
    LicenseDlg dialog(this);
    return dialog.exec() == QDialog::Accepted;
}

// The licence is asked for only while setup is needed, and an acceptance is remembered, so a
// repeated sign-in sequence does not ask again. A refusal ends the process through killUi, while a
// quit during the dialog only returns false and leaves the ending to shutdownApp.
bool MainWindow::licenceAgreed() {
    if (!m_needsSetup || m_licenceAgreed)
        return true;
    // A quit while the licence is shown ends its dialog's loop; the
    // shutdown then goes on as at any other moment.
    m_licenceAgreed = licenceAccepted() && !m_shuttingDown;
    if (!m_licenceAgreed && !m_shuttingDown)
        killUi();
    return m_licenceAgreed;
}

void MainWindow::publishSessionState() {
    UiWrapper::Publish(this, m_userSession.State());
}

void MainWindow::startPeer() {
    VEK_INFO("MainWindow::startPeer()");
    if (IsSignedIn())
        emit StartPeer();
}

// The closeEvent call without an event hides or minimises the window; it does not destroy it.
void MainWindow::stopPeer() {
    VEK_INFO("MainWindow::stopPeer()");
    closeEvent();
    emit StopPeer(false);
}

// When signed out there is no account to run the engine for, so the request becomes a plain stop.
void MainWindow::restartPeer() {
    VEK_INFO("MainWindow::restartPeer()");
    closeEvent();
    if (IsSignedIn())
        emit ResetPeer(false);
    else
        emit StopPeer(false);
}

void MainWindow::restartPeerOnWakeup() {
    VEK_INFO("MainWindow::restartPeerOnWakeup()");
    closeEvent();
    emit ResetPeer(false);
}

void MainWindow::peerStarted(bool success) {
    VEK_ASSERT(success);
}

void MainWindow::peerStopped(bool success) {
    VEK_ASSERT(success);
}

void MainWindow::peerReset(bool success) {
    VEK_ASSERT(success);
}

// The flag lets one error through until loggedIn clears it, so further reports from the engine do
// not stack up message boxes.
void MainWindow::onCriticalErrorOccurred(int code) {
    if (m_criticalErrorShown)
        return;
    m_criticalErrorShown = true;
    // Signs out without the sign-in dialog, because the message has to be read first; LoginUi is
    // called at the end instead.
    signOut(false);
    QApplication::closeAllWindows();
    QString text;
    // The range test keeps an unknown code from reading past the table; the text then stays empty.
    if (code >= 0 && code < static_cast<int>(std::size(kCriticalErrorTexts)))
        text = tr(kCriticalErrorTexts[code]);
    if (code == kVersionNotSupported) {
        // The link makes the message rich text, so both the translated sentence and the address
        // are escaped before they are joined. For code 2 the result is the "too old" sentence
        // followed by the home page as a link.
        const QString home = homePage().toHtmlEscaped();
        text = text.toHtmlEscaped() + QStringLiteral("<a href=\"%1\">%1</a>").arg(home);
    }
    DesktopMessageBox::Failure(this, text);
    if (code == kVersionNotSupported)
        killUi();
    else
        m_userSession.LoginUi(false, false);
}

// The flag is set first, since the setup and sign-in steps test it after their dialogs return and
// then stop. The engine's peerStopped leads to exitUi, so the connection must exist before
// StopPeer is emitted.
void MainWindow::shutdownApp() {
    m_shuttingDown = true;
    hide();
    m_menus->SetTrayIconVisible(false);
    m_userSession.Logout();
    publishSessionState();
    // Queued, so that exitUi runs from the event loop and not inside the engine's signal. Unique,
    // so that a second call adds no second connection.
    connect(m_peerInterface, &PeerInterface::peerStopped, this, &MainWindow::exitUi,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    // The way out if the engine does not report its stop in time: killUi ends the process without
    // waiting for it.
    QTimer::singleShot(DesktopIntervalMs(DesktopInterval::ThirtySeconds), this,
                       &MainWindow::killUi);
    emit StopPeer(false);
}

// Takes the same path as shutdownApp up to the engine's stop, but leads to relaunchUi, keeps the
// session signed in and does not set the shutdown flag.
void MainWindow::restartUi(bool resetDb) {
    hide();
    m_menus->SetTrayIconVisible(false);
    connect(m_peerInterface, &PeerInterface::peerStopped, this, &MainWindow::relaunchUi,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    emit StopPeer(resetDb);
}

void MainWindow::relaunchUi() {
    const QString root =
        TheConfig ? QString::fromStdString(TheConfig->GetExecutableFolder().ToStdString())
                  : QString();
    QProcess relauncher;
    relauncher.setProgram(root + QStringLiteral("/Contents/Resources/Relauncher"));
    relauncher.setArguments({root});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Hands this process's id to the relauncher through its environment, on top of a copy of the
    // current one.
    environment.insert(QLatin1String(kRelaunchPidVariable),
                       QString::number(QCoreApplication::applicationPid()));
    relauncher.setProcessEnvironment(environment);
    // An empty root would turn the program path into "/Contents/Resources/Relauncher" at the top
    // of the file system, so it counts as a failure. The detached process survives the end of this
    // one, which killUi brings about at once.
    if (!root.isEmpty() && relauncher.startDetached()) {
        killUi();
        return;
    }
    // Ending here would make the application vanish: say so and go on.
    VEK_ERROR("Relauncher could not be started: %s",
              relauncher.errorString().toUtf8().constData());
    // The application goes on running, and signOut and stopPeer also stop the engine. Left
    // connected, the next such stop would relaunch the application.
    disconnect(m_peerInterface, &PeerInterface::peerStopped, this, &MainWindow::relaunchUi);
    DesktopMessageBox::Failure(
        this, tr("Halvane Media could not restart itself. Please quit and start it again."));
    // restartUi had the engine stopped, so a session that is still signed in needs it started
    // again.
    if (IsSignedIn())
        emit StartPeer();
    m_menus->SetTrayIconVisible(true);
}

// Ends the event loop, so that the application leaves through its normal return path, unlike
// killUi.
void MainWindow::exitUi() {
    VEK_INFO("Exiting app");
    QCoreApplication::exit(0);
}

void MainWindow::killUi() {
    VEK_INFO("Killing app");
    terminateProcess();
}

void MainWindow::terminateProcess() {
    if (gProcessEnd) {
        gProcessEnd();
        return;
    }
    EndProcessNow();
}
