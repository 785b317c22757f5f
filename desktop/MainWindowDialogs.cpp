// The main window's tutorial and companion viewer: each request replaces
// the dialog of the previous one.

#include "MainWindow.h"

#include "HalvaneViewerDlg.h"
#include "TutorialDlg.h"

void MainWindow::showTutorial() {
    m_tutorialDlg.reset();
    m_tutorialDlg = std::make_unique<TutorialDlg>(this);
}

void MainWindow::startHalvaneViewer() {
    m_halvaneViewerDlg.reset();
    m_halvaneViewerDlg = std::make_unique<HalvaneViewerDlg>(this);
}
