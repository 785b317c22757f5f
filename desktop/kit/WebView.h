#pragma once
// What the desktop's windows need of a web view: show a page from an
// address or from HTML with a base address, tell when the page is in, hand
// every link to the owner (the view never follows one itself), give the
// page's meta elements, and use a network manager whose proxy the owner
// sets. CreateWebView() makes the default view.

#include <QMultiMap>
#include <QString>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;

class WebView : public QWidget {
    Q_OBJECT
public:
    explicit WebView(QWidget* parent = nullptr) : QWidget(parent) {}
    ~WebView() override = default;

    // Loads the page at `url` (http and https only); loadFinished follows.
    virtual void load(const QUrl& url) = 0;
    // Shows `html`; relative links and images resolve against `baseUrl`.
    virtual void setHtml(const QString& html, const QUrl& baseUrl = QUrl()) = 0;
    // The address of the page shown (the base address for HTML).
    virtual QUrl url() const = 0;
    // The page's <meta name=... content=...> elements.
    virtual QMultiMap<QString, QString> metaData() const = 0;
    // The manager of the page and its images; set its proxy here.
    virtual QNetworkAccessManager* networkAccessManager() const = 0;

signals:
    void loadFinished(bool ok);
    // A link the user activated, resolved against the page's address.
    void linkClicked(const QUrl& url);
};

// The desktop's web view (a text browser with its own network manager).
WebView* CreateWebView(QWidget* parent = nullptr);
