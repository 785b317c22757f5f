// The FAQ page, the about box, the tutorial and companion viewer, the
// diagnostics and the support request.

#include "SupportDialogs.h"

#include "ConfigManager.h"
#include "DesktopMessageBox.h"
#include "DesktopPlatform.h"
#include "HalvaneViewerDlg.h"
#include "ReportSendingThread.h"
#include "SupportRequestDlg.h"
#include "TroubleshootingToolDlg.h"
#include "TutorialDlg.h"
#include "VekTrace.h"

#include <QUrl>

namespace {

// The pointer to member picks which configured string to read; without a configuration the result
// is empty.
QString desktopValue(std::string DesktopConfigClass::*member) {
    return TheConfig ? QString::fromStdString(TheConfig->GetXmlDefaults().DesktopConfig.*member)
                     : QString();
}

}  // namespace

SupportDialogs::SupportDialogs(QWidget& window, PeerInterface* peerInterface)
    : _window(window), _peerInterface(peerInterface) {}

// Defined here because the header only forward-declares the two dialogs, and unique_ptr needs
// their complete types to delete them.
SupportDialogs::~SupportDialogs() = default;

void SupportDialogs::showFaq() {
    DesktopPlatform::OpenUrl(QUrl(desktopValue(&DesktopConfigClass::FaqPage)));
}

void SupportDialogs::aboutApp(const QString& version) {
    // Escaped because the address goes into rich text twice, as the link's target and as its
    // visible text.
    const QString home = desktopValue(&DesktopConfigClass::HomePage).toHtmlEscaped();
    const QString text =
        QStringLiteral("<b>%1 %2</b><p><a href=\"%3\">%3</a></p><p>%4</p>")
            .arg(tr("Halvane Media"), version, home,
                 tr("Copyright &copy; 2026 The Halvane Media developers. All rights reserved."));
    DesktopMessageBox::About(&_window, tr("About"), text);
}

void SupportDialogs::showTutorial() {
    // The old dialog is destroyed before the new one is built. Assignment alone would construct
    // the second while the first still existed.
    m_tutorialDlg.reset();
    m_tutorialDlg = std::make_unique<TutorialDlg>(&_window);
}

void SupportDialogs::startHalvaneViewer(MainWindow& window) {
    m_halvaneViewerDlg.reset();
    m_halvaneViewerDlg = std::make_unique<HalvaneViewerDlg>(&window);
}

void SupportDialogs::troubleshootTool() {
    // Lives on the stack: exec returns only once the dialog is closed, so nothing outlives this
    // call.
    TroubleshootingToolDlg dialog(&_window, _peerInterface);
    dialog.exec();
}

void SupportDialogs::reportIssue() {
    SupportRequestDlg dialog(&_window, QStringLiteral("\nNot sent from the TroubleshootingTool\n"));
    // Placed before it is shown, so that it does not appear elsewhere first and then jump.
    DesktopPlatform::PlaceInCentre(dialog);
    dialog.show();
    dialog.exec();
}

void SupportDialogs::reportSendingStatus(void* reportSendingThread,
                                         const QStringList& compressedFiles, bool success,
                                         const QString& errMsg) {
    if (success)
        DesktopMessageBox::Information(&_window, tr("Report sent successfully to Halvane Media"),
                                       QMessageBox::Close);
    else
        DesktopMessageBox::Failure(&_window, errMsg);
    ReportSendingThread::RemoveCompressedFiles(compressedFiles);
    // The untyped pointer must have started as a ReportSendingThread pointer; nothing here can
    // check that.
    auto* obj = static_cast<ReportSendingThread*>(reportSendingThread);
    // Destroying a QThread that still runs is fatal, so run() gets up to 5000 ms to return. After
    // a timeout the object is left alone.
    if (!obj->wait(5000)) {
        VEK_ERROR("SMTP client thread has not retuned form run()");
        return;
    }
    VEK_ASSERT(obj->isFinished());
    if (obj->isFinished())
        delete obj;
}
