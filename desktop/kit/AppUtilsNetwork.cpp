// AppUtils and the network: Qt's proxies from the configuration and the
// connectivity probe.

#include "AppUtils.h"

#include "ConfigManager.h"
#include "SocketUtils.h"
#include "VekTrace.h"
#include "WebProxyCheck.h"

#include <QNetworkProxy>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

constexpr unsigned long kProbeTimeoutMs = 5000;

// The dotted address when the entry has one, else its host name.
QString proxyHost(uint32_t addressN, const VekUtf8String& hostName) {
    // The address is in network byte order, as inet_ntop expects, so it goes into s_addr
    // unswapped. Zero means that the entry has only a host name.
    if (addressN != 0) {
        in_addr address{};
        address.s_addr = addressN;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof(text));
        return QString::fromLatin1(text);
    }
    return QString::fromUtf8(hostName.GetText());
}

// Reads TheConfig without a check: call it only after proxyOfType has returned true, which rules
// out a null configuration.
void setCredentials(QNetworkProxy& proxy) {
    VekUtf8String user;
    VekUtf8String password;
    TheConfig->GetNetworkProxyUsername(user);
    TheConfig->GetNetworkProxyPassword(password);
    proxy.setUser(QString::fromUtf8(user.GetText()));
    proxy.setPassword(QString::fromUtf8(password.GetText()));
}

// True only if a proxy is enabled and is of the wanted type. `config` is overwritten even when the
// type differs, so callers use it only after true.
bool proxyOfType(int32_t type, ProxyConfig& config) {
    if (TheConfig == nullptr || !TheConfig->GetNetworkProxyEnabled())
        return false;
    config = TheConfig->GetProxyConfig();
    return config.type == type;
}

}  // namespace

// Sets the proxy for the whole application. A web proxy also ends in the NoProxy branch, because
// only SOCKS5 is applied globally; ConfigureQtHttpProxy fills in a web proxy for a single
// QNetworkProxy object.
void AppUtils::InitQtNetworkProxyClient() {
    ProxyConfig config;
    if (!proxyOfType(ProxyConfig::SOCKS5, config)) {
        VEK_DEBUG("%s: No proxy", __func__);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    }
    VEK_DEBUG("%s: Using SOCKS5 proxy", __func__);
    // The port is kept in network byte order too: on a little-endian machine port 1080 (0x0438) is
    // stored as 0x3804, and ntohs turns it back.
    QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, proxyHost(config.address, config.host),
                        ntohs(static_cast<uint16_t>(config.port)));
    setCredentials(proxy);
    VEK_DEBUG("%s: %s:%d", __func__, proxy.hostName().toUtf8().constData(), proxy.port());
    QNetworkProxy::setApplicationProxy(proxy);
}

// Leaves `proxy` untouched and returns false unless a web proxy is enabled. `https` picks which of
// the configuration's two address, host and port sets is used; the credentials are the same for
// both.
bool AppUtils::ConfigureQtHttpProxy(QNetworkProxy& proxy, bool https) {
    ProxyConfig config;
    if (!proxyOfType(ProxyConfig::WEB, config))
        return false;
    VEK_DEBUG("%s: Using HTTP proxy", __func__);
    const uint32_t address = https ? config.httpsAddress : config.address;
    const VekUtf8String& host = https ? config.httpsHost : config.host;
    const uint32_t port = https ? config.httpsPort : config.port;
    proxy.setType(QNetworkProxy::HttpProxy);
    proxy.setHostName(proxyHost(address, host));
    proxy.setPort(ntohs(static_cast<uint16_t>(port)));
    setCredentials(proxy);
    VEK_DEBUG("%s: %s:%d", __func__, proxy.hostName().toUtf8().constData(), proxy.port());
    return true;
}

bool AppUtils::IsConnectedToInternet() {
    VEK_ASSERT(TheConfig != nullptr);
    if (TheConfig == nullptr)
        return false;
    const DesktopConfigClass& desktop = TheConfig->GetXmlDefaults().DesktopConfig;
    ProxyConfig config;
    // This branch serves a SOCKS5 proxy as well as no proxy at all, and one TCP connection to the
    // outside probe host decides the answer.
    if (!proxyOfType(ProxyConfig::WEB, config)) {
        return SocketUtilities::TestTcpConnection(desktop.OutsideProbeHost.c_str(),
                                                  desktop.OutsideProbePort, kProbeTimeoutMs);
    }
    WebProxyCheck check;
    const bool httpOK = check.Request();
    // Runs even when the HTTP check has failed, so that the trace below shows both results. Behind
    // a web proxy both must succeed.
    const bool httpsOK = SocketUtilities::TestTcpConnection(desktop.WebHost.c_str(),
                                                            desktop.WebHostPort, kProbeTimeoutMs);
    VEK_DEBUG("%s: httpOK=%d httpsOK=%d", __func__, httpOK, httpsOK);
    return httpOK && httpsOK;
}
