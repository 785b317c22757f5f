/*
 * Shows web pages in a QTextBrowser, fetching the page and its images through one
 * DesktopNetworkAccessManager. load() starts a request, pageFinished takes its answer and show()
 * puts the text into the document; setHtml goes to show() directly. When the document needs an
 * image it asks through Browser, and image() answers from _images or starts a fetch that
 * imageFinished completes later. _url, _meta, _images and _requested belong to the page on display
 * and are reset together in show().
 */
#include "TextBrowserWebView.h"

#include "DesktopNetwork.h"
#include "VekTrace.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextDocument>
#include <QVBoxLayout>

// The text browser asks its owner for every resource of the page.
class TextBrowserWebView::Browser : public QTextBrowser {
public:
    explicit Browser(TextBrowserWebView* owner) : QTextBrowser(owner), _owner(owner) {}

    QVariant loadResource(int type, const QUrl& name) override {
        if (type == QTextDocument::ImageResource)
            return _owner->image(name);
        return QVariant();  // no style sheets, no other pages, no local files
    }

private:
    TextBrowserWebView* _owner;
};

namespace {

QString decodeEntities(QString text) {
    static const QRegularExpression numeric(QStringLiteral("&#(x[0-9a-fA-F]+|[0-9]+);"));
    QRegularExpressionMatch match;
    int from = 0;
    // The search resumes after each replacement, so decoded text is not read as a numeric
    // reference again. "&#x41;" gives the digits "x41", read as hexadecimal 65, and becomes "A";
    // zero, overflow and values above 0x10FFFF become nothing.
    while ((match = numeric.match(text, from)).hasMatch()) {
        const QString digits = match.captured(1);
        bool ok = false;
        const uint code = digits.startsWith(u'x') ? digits.mid(1).toUInt(&ok, 16)
                                                  : digits.toUInt(&ok, 10);
        const QString replacement =
            ok && code > 0 && code <= 0x10FFFF ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1)
                                               : QString();
        text.replace(match.capturedStart(), match.capturedLength(), replacement);
        from = match.capturedStart() + replacement.size();
    }
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    // The ampersand comes last: decoded earlier, "&amp;lt;" would turn into "&lt;" and then into
    // "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

// The attributes of one start tag, names in lower case.
QHash<QString, QString> attributesOf(const QString& tag) {
    static const QRegularExpression attribute(QStringLiteral(
        "([A-Za-z_:][-A-Za-z0-9_:.]*)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>/]+))"));
    QHash<QString, QString> attributes;
    for (auto it = attribute.globalMatch(tag); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString value = m.captured(2);
        // Groups 2, 3 and 4 are the double-quoted, single-quoted and bare forms. capturedStart
        // tells a group that matched empty text from one that took no part.
        if (m.capturedStart(3) >= 0)
            value = m.captured(3);
        else if (m.capturedStart(4) >= 0)
            value = m.captured(4);
        const QString name = m.captured(1).toLower();
        if (!attributes.contains(name))
            attributes.insert(name, decodeEntities(value));
    }
    return attributes;
}

}  // namespace

TextBrowserWebView::TextBrowserWebView(QWidget* parent)
    : WebView(parent), _browser(new Browser(this)), _manager(new DesktopNetworkAccessManager(this)) {
    // With link opening off, a click only emits anchorClicked, and the owner gets the absolute
    // address through linkClicked.
    _browser->setOpenLinks(false);
    _browser->setOpenExternalLinks(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_browser);
    connect(_browser, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& link) { emit linkClicked(_url.resolved(link)); });
}

TextBrowserWebView::~TextBrowserWebView() = default;

QNetworkAccessManager* TextBrowserWebView::networkAccessManager() const {
    return _manager;
}

bool TextBrowserWebView::IsFetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QMultiMap<QString, QString> TextBrowserWebView::ParseMetaElements(const QString& html) {
    static const QRegularExpression meta(QStringLiteral("<meta\\b([^>]*)>"),
                                         QRegularExpression::CaseInsensitiveOption);
    QMultiMap<QString, QString> pairs;
    for (auto it = meta.globalMatch(html); it.hasNext();) {
        const QHash<QString, QString> attributes = attributesOf(it.next().captured(1));
        const auto name = attributes.find(QStringLiteral("name"));
        // An element without a name is passed over; one without content gives an empty value, and
        // repeated names all stay in the multimap.
        if (name != attributes.end())
            pairs.insert(name.value(), attributes.value(QStringLiteral("content")));
    }
    return pairs;
}

QNetworkReply* TextBrowserWebView::get(const QUrl& url) {
    QNetworkRequest request(url);
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = _manager->get(request);
    // Too large an answer is dropped before it fills the memory.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxBytes)
            reply->abort();
    });
    return reply;
}

void TextBrowserWebView::load(const QUrl& url) {
    // The abort finishes the old reply with OperationCanceledError, so an unfinished earlier load
    // ends in loadFinished(false) before the new one begins.
    if (_page)
        _page->abort();
    if (!IsFetchable(url)) {
        VEK_WARNING("Web view refused the address %s", url.toDisplayString().toUtf8().constData());
        emit loadFinished(false);
        return;
    }
    QNetworkReply* reply = get(url);
    _page = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { pageFinished(reply); });
}

void TextBrowserWebView::pageFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply != _page)
        return;
    _page = nullptr;
    // An error page of the server is a page; no answer at all is a failure.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // An answer cut off by the size limit may already have its status code, so the cancellation is
    // tested as well.
    if (!answered || reply->error() == QNetworkReply::OperationCanceledError) {
        VEK_WARNING("Web view could not load %s: %s",
                    reply->url().toDisplayString().toUtf8().constData(),
                    reply->errorString().toUtf8().constData());
        emit loadFinished(false);
        return;
    }
    // The reply's address is the one after redirects, against which the page's relative links must
    // resolve. A 404 with a body is shown here, yet reported as loadFinished(false).
    show(QString::fromUtf8(reply->readAll()), reply->url());
    emit loadFinished(reply->error() == QNetworkReply::NoError);
}

void TextBrowserWebView::setHtml(const QString& html, const QUrl& baseUrl) {
    if (_page)
        _page->abort();
    show(html, baseUrl);
    emit loadFinished(true);
}

void TextBrowserWebView::show(const QString& html, const QUrl& baseUrl) {
    // The state is reset before setHtml, because the document may call image() from within it and
    // must not meet the former page's address or pictures.
    _url = baseUrl;
    _meta = ParseMetaElements(html);
    _images.clear();
    _requested.clear();
    _browser->document()->setBaseUrl(baseUrl);
    _browser->setHtml(html);
}

QVariant TextBrowserWebView::image(const QUrl& name) {
    const QUrl address = _url.resolved(name);
    const auto cached = _images.constFind(address);
    if (cached != _images.constEnd())
        return cached.value();
    // A failed image stays in _requested, so repeated layouts do not ask for it again until show()
    // clears the set.
    if (!IsFetchable(address) || _requested.contains(address))
        return QVariant();
    _requested.insert(address);
    QNetworkReply* reply = get(address);
    // The page's address is kept to drop an image that arrives after another page was shown.
    const QUrl page = _url;
    connect(reply, &QNetworkReply::finished, this, [this, reply, name, page] {
        reply->deleteLater();
        if (page == _url)
            imageFinished(reply, name);
    });
    return QVariant();
}

void TextBrowserWebView::imageFinished(QNetworkReply* reply, const QUrl& name) {
    QImage picture;
    if (reply->error() != QNetworkReply::NoError || !picture.loadFromData(reply->readAll()))
        return;
    // The cache goes by the resolved address, the document by the name it asked with. Marking all
    // contents dirty makes the layout run again, now with the picture's size.
    _images.insert(_url.resolved(name), picture);
    QTextDocument* document = _browser->document();
    document->addResource(QTextDocument::ImageResource, name, picture);
    document->markContentsDirty(0, document->characterCount());
}
