#pragma once
// The service's online tutorial for this version and platform in a small
// browser window. The pages decide their order: Back and Next go where the
// shown page's "back" and "next" meta entries point (relative to the
// tutorial's base address). Every link opens inside the window.

#include "ui_TutorialDlg.h"

#include <QDialog>
#include <QString>
#include <QUrl>

class WebView;

class TutorialDlg : public QDialog, public Ui::TutorialDlg {
    Q_OBJECT
public:
    // Top-level (no Qt parent): loads the index page and shows itself.
    explicit TutorialDlg(QWidget* parent);
    ~TutorialDlg() override;

    WebView* ui_webBrowser = nullptr;

    QString BaseUrl() const { return _baseUrl; }
    QString IndexUrl() const { return _indexUrl; }

public slots:
    void loadFinished(bool ok);
    void linkClicked(const QUrl& url);
    void indexButtonClicked();
    void backButtonClicked();
    void nextButtonClicked();

private:
    void updatePage(const QUrl& url);
    // The target named by the page's meta entry `name` (empty when none),
    // and `button` enabled accordingly.
    void takeTarget(const char* name, QString& target, QPushButton* button);

    QString _baseUrl;
    QString _indexUrl;
    QString _backUrl;
    QString _nextUrl;
};
