#pragma once
// The help the main window offers the user: the FAQ page, the about box,
// the tutorial and the companion viewer (each request replaces the dialog of
// the previous one, kept here until then), the diagnostics, and the support
// request with the end of its sending. Every dialog has the window as
// parent; all of it runs on the GUI thread.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>

class HalvaneViewerDlg;
class MainWindow;
class PeerInterface;
class QWidget;
class TutorialDlg;

class SupportDialogs {
    // The texts keep the main window's translation context.
    Q_DECLARE_TR_FUNCTIONS(MainWindow)
public:
    // `peerInterface` is what the diagnostics read the engine through.
    SupportDialogs(QWidget& window, PeerInterface* peerInterface);
    ~SupportDialogs();
    SupportDialogs(const SupportDialogs&) = delete;
    SupportDialogs& operator=(const SupportDialogs&) = delete;

    // The service's FAQ page in the browser.
    void showFaq();
    // The about box with the product's `version`.
    void aboutApp(const QString& version);
    void showTutorial();
    // The viewer launcher is made for the main window itself.
    void startHalvaneViewer(MainWindow& window);
    // The diagnostics dialog, run modally.
    void troubleshootTool();
    // The support request (extra text: not from the diagnostics), centred
    // and run modally.
    void reportIssue();
    // The support request's outcome: tells the user, removes the compressed
    // files with their folder and deletes the finished sending thread.
    void reportSendingStatus(void* reportSendingThread, const QStringList& compressedFiles,
                             bool success, const QString& errMsg);

    // The latest tutorial and viewer dialogs.
    std::unique_ptr<TutorialDlg> m_tutorialDlg;
    std::unique_ptr<HalvaneViewerDlg> m_halvaneViewerDlg;

private:
    QWidget& _window;
    PeerInterface* _peerInterface;
};
