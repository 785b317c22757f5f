// The main window's help slots, which menus and the support request reach:
// they hand on to the support dialogs (SupportDialogs).

#include "MainWindow.h"

#include "SupportDialogs.h"

void MainWindow::showFaq() {
    m_help->showFaq();
}

void MainWindow::aboutApp() {
    m_help->aboutApp(QLatin1String(kVersion));
}

void MainWindow::showTutorial() {
    m_help->showTutorial();
}

void MainWindow::startHalvaneViewer() {
    m_help->startHalvaneViewer(*this);
}

void MainWindow::troubleshootTool() {
    m_help->troubleshootTool();
}

void MainWindow::reportIssue() {
    m_help->reportIssue();
}

void MainWindow::reportSendingStatus(void* reportSendingThread, QStringList compressedFiles,
                                     bool success, QString errMsg) {
    m_help->reportSendingStatus(reportSendingThread, compressedFiles, success, errMsg);
}
