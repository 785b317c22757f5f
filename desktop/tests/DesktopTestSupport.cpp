/*
 * Gives desktop tests a private environment: a started configuration, a loopback web server,
 * scripted message boxes, stub commands, and helpers for waiting and inspection. Several objects
 * replace process-wide state (TheConfig, PATH, the message box answerer) when constructed and put
 * it back or clear it when destroyed, so overlapping ones of the same kind must end in reverse
 * order. Waiting goes through WaitUntil in two ways: ProcessEventsUntil handles the caller's
 * events between checks, while RunOnObjectThread posts work to another thread and watches a flag.
 * DrainEngineRequests builds on the latter with an empty job.
 */
#include "DesktopTestSupport.h"

#include "PeerInterface.h"
#include "TestSlowdown.h"
#include "ThreadHandOff.h"
#include "ThreadSyncHelpers.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include <arpa/inet.h>
#include <unistd.h>
#include <netinet/in.h>
#include "TestTree.h"

// Writes config.xml, starts a ConfigManager from it and only then makes it TheConfig. The string
// arguments go into the XML unescaped, so they must be well formed already; an empty `common` or
// `client` leaves its whole section out.
DesktopTestConfig::DesktopTestConfig(uint16_t probePort, uint16_t webHostPort,
                                     const std::string& common, const std::string& desktop,
                                     const std::string& webSite, const std::string& client) {
    const std::string path = _folder.File("config.xml");
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConfigXml>" +
        (common.empty() ? std::string() : "<CommonConfig>" + common + "</CommonConfig>") +
        (client.empty() ? std::string() : "<ClientConfig>" + client + "</ClientConfig>") +
        "<DesktopConfig>"
        "<WebSite>" + webSite + "</WebSite><OutsideProbeHost>127.0.0.1</OutsideProbeHost>"
        "<OutsideProbePort>" + std::to_string(probePort) + "</OutsideProbePort>"
        "<WebHost>127.0.0.1</WebHost><WebHostPort>" + std::to_string(webHostPort) +
        "</WebHostPort>" + desktop + "</DesktopConfig></ConfigXml>\n";
    EXPECT_TRUE(WriteTextFile(path, document));
    _config = std::make_unique<ConfigManager>();
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    // The hooks go in before Init, so that startup finds the preference store it is to create.
    _config->SetStartupHooks(std::move(hooks));
    const char* argv[] = {"tests/desktop-test", "-f", path.c_str()};
    EXPECT_TRUE(_config->Init(3, argv, true));
    // TheConfig only borrows the pointer: `_config` owns the manager, and the earlier value is
    // kept for the destructor.
    _previous = TheConfig;
    TheConfig = _config.get();
}

// The body runs before the members are destroyed, so TheConfig no longer points at this manager
// when `_config` deletes it.
DesktopTestConfig::~DesktopTestConfig() {
    TheConfig = _previous;
}

std::string TrustedCaFileConfig(const std::string& caFile) {
    // The file is named relative to the resource folder: the test program's.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    // The path is worked out from the names alone, without following links. For a program in
    // /b/tests, /tmp/t/ca.pem becomes ../../tmp/t/ca.pem. `caFile` must be absolute, as a relative
    // one gives an empty result here.
    const std::string relative =
        std::filesystem::path(caFile).lexically_relative(program.parent_path()).string();
    return "<Tls><TrustedCAsFile>" + relative + "</TrustedCAsFile></Tls>";
}

// Each ASSERT leaves the function on failure, and the proxy is enabled last, so it is not switched
// on with settings that were refused.
void DesktopTestConfig::UseProxy(int type, uint16_t port, const std::string& user,
                                 const std::string& password) {
    const VekUtf8String host("127.0.0.1");
    ProxyConfig proxy;
    // The web proxy takes two endpoints, and both get the same loopback address and port.
    // Addresses and ports are passed in network byte order.
    if (type == ProxyConfig::WEB)
        proxy.SetWebProxy(host, htonl(INADDR_LOOPBACK), htons(port), host, htonl(INADDR_LOOPBACK),
                          htons(port));
    else
        proxy.SetSocks5(host, htonl(INADDR_LOOPBACK), htons(port));
    ASSERT_TRUE(Config().SetProxyConfig(proxy));
    ASSERT_TRUE(Config().SetNetworkProxyUsername(VekUtf8String(user.c_str())));
    // The Secret Service is started once, for the first non-empty password. From then on each call
    // stores its password, even an empty one, so an earlier password does not linger.
    if (!password.empty() && !_secretService) {
        std::string error;
        ASSERT_TRUE(_session.StartSecretService(error)) << error;
        _secretService = true;
    }
    if (_secretService) {
        ASSERT_TRUE(Config().SetNetworkProxyPassword(VekUtf8String(password.c_str())));
    }
    ASSERT_TRUE(Config().SetNetworkProxyEnabled(true));
}

TrustedCaFile::TrustedCaFile(const std::string& path, const std::string& content, mode_t mode)
    : _path(path) {
    EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " exists already";
    EXPECT_TRUE(WriteTextFile(path, content, mode));
}

// The result of unlink is ignored, so a test may remove the file itself beforehand.
TrustedCaFile::~TrustedCaFile() {
    unlink(_path.c_str());
}

// The script takes its arguments by position: port, folder, then certificate and key, which are
// added together or not at all.
std::vector<std::string> LoopbackHttpServer::command(uint16_t port) const {
    std::vector<std::string> argv = {"/usr/bin/python3", SourceTreePath(LOOPBACK_HTTP_SERVER), std::to_string(port),
                                     _site.Path()};
    if (!_certificate.empty()) {
        argv.push_back(_certificate);
        argv.push_back(_key);
    }
    return argv;
}

// The scheme, certificate and key are stored first, because command() reads them when
// StartListening calls back with a port. Restart() reuses them later.
bool LoopbackHttpServer::Start(std::string& error, const std::string& certificate,
                               const std::string& key) {
    _scheme = certificate.empty() ? "http" : "https";
    _certificate = certificate;
    _key = key;
    const bool started = _process.StartListening(
        [this](uint16_t port, std::string&) { return command(port); }, _folder.File("server.log"),
        error);
    // Kept apart from the process so that Url() and Restart() go on using the same port after a
    // stop.
    _port = _process.Port();
    return started;
}

// Stopping first frees the port. The same port and stored certificate keep addresses from Url()
// valid, and the wait for the TCP port ensures that the server accepts connections before true is
// returned.
bool LoopbackHttpServer::Restart(std::string& error) {
    _process.Stop();
    return _process.Start(command(_port), _folder.File("server.log"), error) &&
           _process.WaitForTcpPort(_port, ServiceProcess::kStartMilliSeconds, error);
}

bool LoopbackHttpServer::Put(const std::string& name, const std::string& content) {
    std::error_code ignored;
    // `name` may hold folders, as in "a/b.html". An error here is ignored because the write below
    // then fails and reports it.
    std::filesystem::create_directories(std::filesystem::path(_site.File(name)).parent_path(), ignored);
    return WriteTextFile(_site.File(name), content, 0644);
}

std::string LoopbackHttpServer::Log() const {
    return ReadTextFile(_folder.File("server.log"));
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return _scheme + "://127.0.0.1:" + std::to_string(Port()) + "/" + path;
}

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::seconds patience) {
    return WaitUntil(
        [&] {
            // Events are handled before the check, so `done` sees what they have just changed.
            QCoreApplication::processEvents();
            return done();
        },
        patience);
}

void DrainEngineRequests() {
    PeerInterface* bridge = PeerInterface::GetInstance();
    // Only a running bridge in its own thread has requests to carry out.
    if (bridge->isRunning() && bridge->thread() == bridge) {
        // The empty job is queued behind the requests already posted, and Qt delivers events of
        // equal priority in order, so once it has run the earlier ones have too.
        EXPECT_TRUE(RunOnObjectThread(bridge, [] {})) << "the engine bridge did not carry out its requests";
    }
}

// The target's thread must be running an event loop, and the caller's own thread would wait in
// vain, as nothing here handles its events. After a false return the work may still run later, so
// what it refers to must outlive the wait.
bool RunOnObjectThread(QObject* target, std::function<void()> work, std::chrono::seconds patience) {
    // Shared with the queued call, so the flag still exists if that call runs after this function
    // has given up.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The work reads what this thread set up before asking; Qt's queue
    // carries it over under locks ThreadSanitizer does not see.
    HandOffRelease(ran.get());
    QMetaObject::invokeMethod(
        target,
        [work = std::move(work), ran] {
            HandOffAcquire(ran.get());
            work();
            // This release pairs with the acquire in the wait below: a caller that gets true also
            // sees everything `work` wrote.
            ran->store(true, std::memory_order_release);
        },
        Qt::QueuedConnection);
    return WaitUntil([&] { return ran->load(std::memory_order_acquire); }, TestPatience(patience));
}

uint16_t ProbePort(QTcpServer& server, bool answering) {
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Port 0 let the system choose a free port. It is read before closing, since a closed server
    // reports 0.
    const uint16_t port = server.serverPort();
    if (!answering)
        server.close();
    return port;
}

bool UsePhotoLibraryFolder(const DesktopSession& session, const std::string& folder) {
    const std::string domain = session.ConfigFolder() + "/HalvaneMedia";
    std::error_code error;
    // A folder that exists already is no error, so the location can be set again.
    std::filesystem::create_directories(domain, error);
    return !error && WriteTextFile(domain + "/com.apple.iPhoto.plist",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                   "<key>RootDirectory</key><string>" +
                                       folder + "</string></dict></plist>\n");
}

// Every regular file under `folder` whose bytes contain `secret`.
std::vector<std::string> FilesContaining(const std::string& folder, const std::string& secret) {
    std::vector<std::string> found;
    std::error_code error;
    // The error-code forms do not throw: a folder that cannot be opened ends the loop at once and
    // gives an empty list.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) && ReadTextFile(it->path()).find(secret) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

ScriptedMessageBoxes::ScriptedMessageBoxes(QMessageBox::StandardButton answer) {
    // The answerer holds `this`, so the object must stay in place until its destructor clears the
    // answerer.
    DesktopMessageBox::SetAnswererForTest([this, answer](const MessageBoxRequest& request) {
        _requests.append(request);
        return answer;
    });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() {
    DesktopMessageBox::SetAnswererForTest(nullptr);
}

// The old PATH is saved while the members are initialised, before the body replaces it.
ReportCommandStubs::ReportCommandStubs() : _previousPath(qEnvironmentVariable("PATH").toStdString()) {
    qputenv("PATH", QByteArray::fromStdString(_folder.Path()));
}

ReportCommandStubs::~ReportCommandStubs() {
    qputenv("PATH", QByteArray::fromStdString(_previousPath));
}

void ReportCommandStubs::Set(const std::string& name, const std::string& body) {
    // The file needs its execute bit to run as a command, and /bin/sh is named by its full path,
    // so it is found whatever PATH holds.
    ASSERT_TRUE(WriteTextFile(_folder.File(name), "#!/bin/sh\n" + body + "\n", 0700));
}

void ReportCommandStubs::Remove(const std::string& name) {
    std::remove(_folder.File(name).c_str());
}

void ReportCommandStubs::AppendToPath(const std::string& folders) {
    // PATH is built afresh from the stub folder, so a second call replaces the folders of the
    // first. `folders` may list several, separated by colons.
    qputenv("PATH", QByteArray::fromStdString(_folder.Path() + ":" + folders));
}

BuddyState OnlineFriend(const char* name, int mediaBits) {
    BuddyState state;
    state.name = QString::fromUtf8(name);
    state.mediaBits = mediaBits;
    state.state = BuddyState::Online;
    return state;
}

std::vector<std::string> ClippedTexts(QWidget* top) {
    std::vector<std::string> clipped;
    if (top == nullptr)
        return clipped;
    // Sizes are only meaningful once the layout has placed its widgets, so it is activated and
    // pending events are handled before anything is measured.
    if (top->layout() != nullptr)
        top->layout()->activate();
    QApplication::processEvents();
    auto describe = [](const QWidget* widget, const QString& text, const QSize& wanted) {
        return widget->objectName().toStdString() + " \"" + text.toStdString() + "\": wants " +
               std::to_string(wanted.width()) + "x" + std::to_string(wanted.height()) + ", has " +
               std::to_string(widget->width()) + "x" + std::to_string(widget->height());
    };
    for (QLabel* label : top->findChildren<QLabel*>()) {
        // Visibility is judged relative to `top`, so the check also works when `top` itself is not
        // on screen.
        if (!label->isVisibleTo(top) || label->text().isEmpty())
            continue;
        // A wrapped label is measured at its present width, so only its height can fall short: one
        // 200 wide that needs 48 but has 32 is reported as wanting 200x48.
        const QSize wanted = label->wordWrap()
                                 ? QSize(label->width(), label->heightForWidth(label->width()))
                                 : label->sizeHint();
        if (wanted.width() > label->width() || wanted.height() > label->height())
            clipped.push_back(describe(label, label->text(), wanted));
    }
    for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
        // Push buttons and other kinds are passed over; only check boxes and radio buttons with
        // text are measured.
        if (!button->isVisibleTo(top) || button->text().isEmpty() ||
            (qobject_cast<QCheckBox*>(button) == nullptr && qobject_cast<QRadioButton*>(button) == nullptr))
            continue;
        const QSize wanted = button->sizeHint();
        if (wanted.width() > button->width() || wanted.height() > button->height())
            clipped.push_back(describe(button, button->text(), wanted));
    }
    return clipped;
}
