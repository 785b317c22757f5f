// The main window's tutorial and companion viewer (each request replaces
// the dialog of the previous one), the diagnostics and the support request.

#include "MainWindow.h"

#include "DesktopMessageBox.h"
#include "HalvaneViewerDlg.h"
#include "ReportSendingThread.h"
#include "SupportRequestDlg.h"
#include "TroubleshootingToolDlg.h"
#include "TutorialDlg.h"
#include "VekTrace.h"

void MainWindow::showTutorial() {
    m_tutorialDlg.reset();
    m_tutorialDlg = std::make_unique<TutorialDlg>(this);
}

void MainWindow::startHalvaneViewer() {
    m_halvaneViewerDlg.reset();
    m_halvaneViewerDlg = std::make_unique<HalvaneViewerDlg>(this);
}

void MainWindow::troubleshootTool() {
    TroubleshootingToolDlg dialog(this, m_peerInterface);
    dialog.exec();
}

void MainWindow::reportIssue() {
    SupportRequestDlg dialog(this, QStringLiteral("\nNot sent from the TroubleshootingTool\n"));
    positionInCenter(&dialog);
    dialog.show();
    dialog.exec();
}

void MainWindow::reportSendingStatus(void* reportSendingThread, QStringList compressedFiles,
                                     bool success, QString errMsg) {
    if (success)
        DesktopMessageBox::Information(this, tr("Report sent successfully to Halvane Media"),
                                       QMessageBox::Close);
    else
        DesktopMessageBox::Failure(this, errMsg);
    ReportSendingThread::RemoveCompressedFiles(compressedFiles);
    auto* obj = static_cast<ReportSendingThread*>(reportSendingThread);
    if (!obj->wait(5000)) {
        VEK_ERROR("SMTP client thread has not retuned form run()");
        return;
    }
    VEK_ASSERT(obj->isFinished());
    if (obj->isFinished())
        delete obj;
}
