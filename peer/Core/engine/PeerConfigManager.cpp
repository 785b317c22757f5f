/*
 * Sets up the TLS context for the connection server and keeps the network settings current.
 * InitSslContext must have succeeded before CreateConnectionServerConnection can yield a
 * connection. InitializeNetwork clears the server's address and runs a first ScanNetwork;
 * AppProcessor's loop repeats the scan later. A scan finds the interface that reaches the server,
 * runs the NAT tests if the network looks new, and stores the results, among them the address that
 * MetricsProcessor waits for.
 */
#include "PeerConfigManager.h"

#include "AbortOnShutdownCallback.h"
#include "ClientConnection.h"
#include "NatDiag.h"
#include "Processor.h"
#include "SocketUtils.h"
#include "VekTrace.h"

#include <atomic>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// True from process start until a scan runs the NAT tests; an engine restart
// does not set it again.
std::atomic<bool> g_firstNetworkScan{true};

constexpr unsigned kFirstRetryDelaySeconds = 5;  // doubled before the first wait
constexpr unsigned kLongestRetryDelaySeconds = 60;
constexpr uint16_t kProxyNatCategory = 2;

// With a processor the wait ends early on its shutdown and returns true; without one it is a plain
// sleep that nothing here cuts short.
bool defaultRetryWait(Processor* abortSource, unsigned seconds) {
    if (abortSource)
        return abortSource->WaitMustShutdownOrTimeout(static_cast<long>(seconds));
    sleep(seconds);
    return false;
}

}  // namespace

// Gives null when TheConfig is null or is another kind of ConfigManager, so callers check the
// result.
PeerConfigManager* ThePeerConfig() { return dynamic_cast<PeerConfigManager*>(TheConfig); }

PeerConfigManager::PeerConfigManager() = default;

PeerConfigManager::~PeerConfigManager() = default;

bool PeerConfigManager::InitSslContext() {
    // The old context goes first and the new one is stored only at the very end, so after any
    // failure there is none and connections are refused rather than made with half the settings.
    _sslContext.reset();
    const std::string caFile = GetTrustedCAsFile().c_str();
    std::unique_ptr<SSL_CTX, SslContextDeleter> context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        VEK_ERROR("PeerConfigManager::InitSslContext() - Error while allocating context");
        ERR_clear_error();
        return false;
    }
    // The library's default cipher list; nothing older than TLS 1.2; the
    // handshake itself fails on a certificate that does not verify.
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        VEK_ERROR("PeerConfigManager::InitSslContext() - Error while setting the protocol version");
        ERR_clear_error();
        return false;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (caFile.empty() ||
        SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1) {
        VEK_ERROR("PeerConfigManager::InitSslContext() - Error loading trusted CA file %s",
                  caFile.c_str());
        // OpenSSL keeps errors in a queue per thread; entries left behind could be mistaken for
        // the cause of a later, unrelated failure.
        ERR_clear_error();
        return false;
    }
    ERR_clear_error();
    _sslContext = std::move(context);
    return true;
}

std::unique_ptr<ClientConnection> PeerConfigManager::CreateConnectionServerConnection(
    const sockaddr_in& address) const {
    const int fd = SocketUtilities::Socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        VEK_ERROR("Could not create a socket for the connection server (errno=%d)", errno);
        return nullptr;
    }
    return CreateConnectionServerConnection(address, fd);
}

// Takes over both the socket and the cached session: a refusal closes the one and frees the other,
// so the caller must not release them after a null result. A null session is fine, as
// SSL_SESSION_free ignores it.
std::unique_ptr<ClientConnection> PeerConfigManager::CreateConnectionServerConnection(
    const sockaddr_in& address, int socket, SSL_SESSION* cachedSession) const {
    const std::string& name = GetXmlDefaults().CommonConfig.ConnectionServer.Name;
    if (!_sslContext) {
        VEK_ERROR("No TLS context: the connection to the connection server %s is refused",
                  name.c_str());
        SocketUtilities::CloseSocket(socket);
        SSL_SESSION_free(cachedSession);
        return nullptr;
    }
    // Otherwise a write after the server has closed could raise SIGPIPE, which by default ends the
    // process.
    SocketUtilities::DisableSocketSigPipe(socket);
    return std::make_unique<ClientConnection>(socket, address, true, name, _sslContext.get(),
                                              cachedSession, true);
}

bool PeerConfigManager::retryWait(Processor* abortSource, unsigned seconds) {
    return _retryWait ? _retryWait(abortSource, seconds) : defaultRetryWait(abortSource, seconds);
}

void PeerConfigManager::SetRetryWaitForTest(RetryWait wait) { _retryWait = std::move(wait); }

void PeerConfigManager::SetFirstScanForTest(bool first) { g_firstNetworkScan = first; }

// Loops until the settings are stored, the network proves unchanged, or `abortSource` must shut
// down; with no `abortSource` only the first two end it. The result is true once NAT tests have
// run during this call, even if they failed, and is kept across retries.
bool PeerConfigManager::ScanNetwork(Processor* abortSource) {
    const CommonConfigClass& common = GetXmlDefaults().CommonConfig;
    bool result = false;
    unsigned delay = kFirstRetryDelaySeconds;
    for (;;) {
        if (abortSource && abortSource->MustShutdown())
            return result;
        delay = delay < kLongestRetryDelaySeconds ? delay * 2 : kLongestRetryDelaySeconds;

        uint32_t serverAddressN = 0;
        uint32_t localAddressN = 0;
        std::string gatewayMac;
        if (!SocketUtilities::GetLocalInterfaceToReachHost(
                common.ConnectionServer.Name.c_str(), common.ConnectionServer.TcpPort,
                serverAddressN, localAddressN, gatewayMac)) {
            SetLastNatScanStatus(NatScan_NoInterfaceReachedServer);
            VEK_ERROR("None of the available network interface(s) can reach the Connection "
                      "Server. Waiting a bit before trying again...");
            // The wait's result is not needed: a shutdown is noticed at the top of the next pass.
            retryWait(abortSource, delay);
            continue;
        }

        uint16_t natCategory = kNatNotTested;
        bool hairpin = false;
        // Behind a proxy the NAT tests are skipped and fixed values are used instead.
        if (GetNetworkProxyEnabled()) {
            natCategory = kProxyNatCategory;
            hairpin = true;
        } else {
            std::string storedMac;
            GetArpAddr(storedMac);
            // The local address alone is not enough, because two networks can hand out the same
            // one; the gateway's hardware address tells them apart. The first scan of the process
            // runs the tests even if both match the stored values.
            if (!g_firstNetworkScan && GetLocalIp() == localAddressN && storedMac == gatewayMac) {
                VEK_INFO("ScanNetwork(): no network setting change: skipping NAT testing.");
                // An engine start cleared the server's address (InitializeNetwork);
                // on the same network the address just resolved is the one.
                SetConnectionServerResolvedIp(serverAddressN);
                return result;
            }
            g_firstNetworkScan = false;
            VEK_INFO("ScanNetwork(): network setting changed: starting NAT testing, this can "
                     "take several seconds to complete.");
            // Declared outside the if so that the callback outlives the NAT tests that poll it;
            // without a processor they get null.
            std::unique_ptr<AbortOnShutdownCallback> abort;
            if (abortSource)
                abort = std::make_unique<AbortOnShutdownCallback>(*abortSource);
            natCategory = AnalyzeNatType(0, common.StunServer.Name1.c_str(),
                                         common.StunServer.Port1, common.StunServer.Name2.c_str(),
                                         common.StunServer.Port2, hairpin, abort.get());
            if (natCategory == kNatNotTested) {
                SetLastNatScanStatus(NatScan_NatTestsFailed);
                VEK_ERROR("NAT tests failed. This indicates fundamental connectivity problems. "
                          "Waiting a bit before trying again...");
                retryWait(abortSource, delay);
                result = true;
                continue;
            }
            result = true;
        }

        // Reached only with a usable category, so failed tests leave the stored category, local
        // address and gateway as they were.
        SetLastNatScanStatus(NatScan_Succeeded);
        SetNatCategory(natCategory);
        SetNatHairpin(hairpin);
        SetConnectionServerResolvedIp(serverAddressN);
        SetLocalIp(localAddressN);
        SetArpAddr(gatewayMac.c_str());
        VEK_INFO("Network settings updated: NAT category detected: %d", natCategory);
        return result;
    }
}

bool PeerConfigManager::InitializeNetwork(Processor* abortSource) {
    if (!SocketUtilities::Startup())
        return false;
    // Until the scan sets the address again, 0 keeps the usage reporter from sending to an address
    // found on an earlier network.
    SetConnectionServerResolvedIp(0);
    VEK_DEBUG("PeerConfigManager: Scanning network for connection server %s",
              GetXmlDefaults().CommonConfig.ConnectionServer.Name.c_str());
    return ScanNetwork(abortSource);
}
