#pragma once
// The default web view: pages shown by a QTextBrowser, fetched with the
// desktop's network manager. Only http and https pages and images are
// fetched (anything else is refused); scripts and style sheets of a page are
// not run or loaded; links are reported, never followed.

#include "WebView.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QTextBrowser>

class DesktopNetworkAccessManager;
class QNetworkReply;

class TextBrowserWebView : public WebView {
    Q_OBJECT
public:
    explicit TextBrowserWebView(QWidget* parent = nullptr);
    ~TextBrowserWebView() override;

    void load(const QUrl& url) override;
    void setHtml(const QString& html, const QUrl& baseUrl = QUrl()) override;
    QUrl url() const override { return _url; }
    QMultiMap<QString, QString> metaData() const override { return _meta; }
    QNetworkAccessManager* networkAccessManager() const override;

    // The meta elements of an HTML text (name and content, entities decoded).
    static QMultiMap<QString, QString> ParseMetaElements(const QString& html);
    // Whether the view fetches this address.
    static bool IsFetchable(const QUrl& url);

    // A page or image larger than this is not shown.
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

private:
    class Browser;
    friend class Browser;

    QVariant image(const QUrl& name);
    void pageFinished(QNetworkReply* reply);
    void imageFinished(QNetworkReply* reply, const QUrl& name);
    QNetworkReply* get(const QUrl& url);
    void show(const QString& html, const QUrl& baseUrl);

    Browser* _browser;
    DesktopNetworkAccessManager* _manager;
    QPointer<QNetworkReply> _page;
    QUrl _url;
    QMultiMap<QString, QString> _meta;
    QHash<QUrl, QImage> _images;
    QSet<QUrl> _requested;
};
