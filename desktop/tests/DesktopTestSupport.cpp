#include "DesktopTestSupport.h"

#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

DesktopTestConfig::DesktopTestConfig(uint16_t probePort, uint16_t webHostPort) {
    const std::string path = _folder.File("config.xml");
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConfigXml><DesktopConfig>"
        "<WebSite>http://127.0.0.1</WebSite><OutsideProbeHost>127.0.0.1</OutsideProbeHost>"
        "<OutsideProbePort>" + std::to_string(probePort) + "</OutsideProbePort>"
        "<WebHost>127.0.0.1</WebHost><WebHostPort>" + std::to_string(webHostPort) +
        "</WebHostPort></DesktopConfig></ConfigXml>\n";
    EXPECT_TRUE(WriteTextFile(path, document));
    _config = std::make_unique<ConfigManager>();
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    _config->SetStartupHooks(std::move(hooks));
    const char* argv[] = {"tests/desktop-test", "-f", path.c_str()};
    EXPECT_TRUE(_config->Init(3, argv, true));
    _previous = TheConfig;
    TheConfig = _config.get();
}

DesktopTestConfig::~DesktopTestConfig() {
    TheConfig = _previous;
}

void DesktopTestConfig::UseProxy(int type, uint16_t port, const std::string& user,
                                 const std::string& password) {
    const VekUtf8String host("127.0.0.1");
    ProxyConfig proxy;
    if (type == ProxyConfig::WEB)
        proxy.SetWebProxy(host, htonl(INADDR_LOOPBACK), htons(port), host, htonl(INADDR_LOOPBACK),
                          htons(port));
    else
        proxy.SetSocks5(host, htonl(INADDR_LOOPBACK), htons(port));
    ASSERT_TRUE(Config().SetProxyConfig(proxy));
    ASSERT_TRUE(Config().SetNetworkProxyUsername(VekUtf8String(user.c_str())));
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

bool LoopbackHttpServer::Start(std::string& error) {
    return _process.StartListening(
        [this](uint16_t port, std::string&) {
            return std::vector<std::string>{"/usr/bin/python3", "-m", "http.server",
                                            std::to_string(port), "--bind", "127.0.0.1",
                                            "--directory", _folder.Path()};
        },
        _folder.File("server.log"), error);
}

bool LoopbackHttpServer::Put(const std::string& name, const std::string& content) {
    return WriteTextFile(_folder.File(name), content, 0644);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + "/" + path;
}

ScriptedMessageBoxes::ScriptedMessageBoxes(QMessageBox::StandardButton answer) {
    DesktopMessageBox::SetAnswererForTest([this, answer](const MessageBoxRequest& request) {
        _requests.append(request);
        return answer;
    });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() {
    DesktopMessageBox::SetAnswererForTest(nullptr);
}
