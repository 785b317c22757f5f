#pragma once
// What the desktop's tests share: a configuration whose desktop service
// values point at loopback servers of the test, with the proxy settings a
// test chooses; a plain HTTP server on loopback serving files of a
// temporary folder; a scripted answerer of message boxes.

#include "BuddyState.h"
#include "ConfigManager.h"
#include "DesktopMessageBox.h"
#include "DesktopSession.h"
#include "ServiceProcess.h"

#include <QList>
#include <QTcpServer>
#include <QObject>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// TheConfig for its lifetime: a configuration started from a config.xml
// whose desktop section names 127.0.0.1 with the given ports, in a private
// desktop session.
class DesktopTestConfig {
public:
    // `common`: elements of the configuration file's common section;
    // `desktop`: further elements of its desktop section; `webSite`: the
    // service's web site; `client`: elements of its client section.
    DesktopTestConfig(uint16_t probePort, uint16_t webHostPort, const std::string& common = "",
                      const std::string& desktop = "",
                      const std::string& webSite = "http://127.0.0.1",
                      const std::string& client = "");
    ~DesktopTestConfig();
    DesktopTestConfig(const DesktopTestConfig&) = delete;
    DesktopTestConfig& operator=(const DesktopTestConfig&) = delete;

    // A web (ProxyConfig::WEB) or SOCKS 5 proxy on 127.0.0.1:port, enabled;
    // a password is kept in the session's Secret Service, started for it.
    void UseProxy(int type, uint16_t port, const std::string& user = std::string(),
                  const std::string& password = std::string());
    ConfigManager& Config() { return *_config; }
    DesktopSession& Session() { return _session; }

private:
    DesktopSession _session;
    TempFolder _folder{"halvane-desktop-config"};
    std::unique_ptr<ConfigManager> _config;
    ConfigManager* _previous = nullptr;
    bool _secretService = false;
};

// A file that exists while the object lives (the configuration's trusted CA
// file, in the resource folder shared with other test programs): it must
// not exist before; removed after.
class TrustedCaFile {
public:
    TrustedCaFile(const std::string& path, const std::string& content, mode_t mode = 0644);
    ~TrustedCaFile();
    TrustedCaFile(const TrustedCaFile&) = delete;
    TrustedCaFile& operator=(const TrustedCaFile&) = delete;

private:
    std::string _path;
};

// The client section's elements that make `caFile` (an absolute path) the
// trusted CA file, so that a test keeps its own file in its own folder.
std::string TrustedCaFileConfig(const std::string& caFile);

// python3's HTTP server on a free loopback port, serving a temporary folder;
// HTTPS (TLS 1.2 or later) when given a certificate chain and its key. It
// also gives the scripted answers of loopback_http_server.py (a body in two
// writes, a redirect, an authentication request, a stalled body).
class LoopbackHttpServer {
public:
    bool Start(std::string& error, const std::string& certificate = std::string(),
               const std::string& key = std::string());
    void Stop() { _process.Stop(); }
    // Starts the stopped server again on the same port.
    bool Restart(std::string& error);
    uint16_t Port() const { return _port; }
    bool Put(const std::string& name, const std::string& content);
    std::string Url(const std::string& path) const;
    // What the server wrote to its log so far (one line per request).
    std::string Log() const;

private:
    TempFolder _folder{"halvane-http"};
    TempFolder _site{"halvane-site"};
    std::vector<std::string> command(uint16_t port) const;

    std::string _scheme = "http";
    std::string _certificate;
    std::string _key;
    uint16_t _port = 0;
    ServiceProcess _process;
};

// A loopback port for the connectivity probe: `server` listens on it, or,
// when the internet is not to answer, has listened and closed again.
uint16_t ProbePort(QTcpServer& server, bool answering);

// Handles the GUI thread's pending events until `done` holds; false when it
// never does within `patience` (only a failure waits that long).
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::seconds patience = std::chrono::seconds(60));

// Waits until the peer engine bridge has carried out every request queued to
// it so far (they read the configuration, which goes with the test).
void DrainEngineRequests();

// Runs `work` on the thread of `target` (another thread than the caller's)
// and waits until it has run: false when it has not within `patience`.
// Not Qt::BlockingQueuedConnection: that hands the call its arguments at the
// address of the caller's stack and waits on Qt's own semaphore, which
// ThreadSanitizer cannot see, so the other thread's read of that stack is
// reported as a race once the caller's stack is used again. A queued call
// keeps its arguments in its event, and the atomic flag orders the two
// sides where ThreadSanitizer sees it.
bool RunOnObjectThread(QObject* target, std::function<void()> work,
                       std::chrono::seconds patience = std::chrono::seconds(60));

// Points the session's media-library locations at a photo library folder:
// the stand-in preference domain the configuration reads for it.
bool UsePhotoLibraryFolder(const DesktopSession& session, const std::string& folder);

// Every regular file under `folder` whose bytes contain `secret`.
std::vector<std::string> FilesContaining(const std::string& folder, const std::string& secret);

// A friend of the friends list's state list, online, sharing `mediaBits`
// (1 music, 2 photo, 4 video).
BuddyState OnlineFriend(const char* name, int mediaBits);

// Answers every message box with `answer` and records the requests.
class ScriptedMessageBoxes {
public:
    explicit ScriptedMessageBoxes(QMessageBox::StandardButton answer);
    ~ScriptedMessageBoxes();
    const QList<MessageBoxRequest>& Requests() const { return _requests; }

private:
    QList<MessageBoxRequest> _requests;
};

// Receives the addresses the desktop opens (QDesktopServices::setUrlHandler
// with the slot "Open").
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    const QList<QUrl>& Urls() const { return _urls; }
public slots:
    void Open(const QUrl& url) { _urls.append(url); }

private:
    QList<QUrl> _urls;
};

// Stand-ins of the system report's commands: small shell scripts in a
// temporary folder that is the whole PATH while the object lives (the
// previous PATH comes back after). A command without a script is missing.
class ReportCommandStubs {
public:
    ReportCommandStubs();
    ~ReportCommandStubs();
    ReportCommandStubs(const ReportCommandStubs&) = delete;
    ReportCommandStubs& operator=(const ReportCommandStubs&) = delete;

    // `name` runs `body` (shell commands; only absolute program paths).
    void Set(const std::string& name, const std::string& body);
    void Remove(const std::string& name);
    // Also the real programs of these folders, after the stubs.
    void AppendToPath(const std::string& folders);

private:
    TempFolder _folder{"halvane-report-commands"};
    std::string _previousPath;
};

// The labels, check boxes and radio buttons shown in `top` whose text does
// not fit their place (elided or clipped): for each, its object name, text
// and both sizes. A word-wrapped label fits when its height for its width
// does; any other when its size hint does. The layout is settled first.
std::vector<std::string> ClippedTexts(QWidget* top);
