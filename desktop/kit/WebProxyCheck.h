#pragma once
// Does a plain HTTP request to the outside probe host get an answer through
// the configured web proxy? One request, waited for on the calling thread
// (its events run, user input excluded, in 100 ms steps) for at most 5 s.
// Any answer counts, error pages of the proxy included, except the proxy's
// refusal of the credentials (407).

#include <QObject>
#include <QPointer>

class DesktopNetworkAccessManager;
class QNetworkReply;

class WebProxyCheck : public QObject {
    Q_OBJECT
public:
    WebProxyCheck();
    ~WebProxyCheck() override;

    // Runs the check once; a second call returns the first result at once.
    bool Request();

private slots:
    void doneSlot(bool error);
    void onTimeout();

private:
    void finished();

    bool _result = false;
    bool _done = false;
    DesktopNetworkAccessManager* _http;
    QPointer<QNetworkReply> _reply;
};
