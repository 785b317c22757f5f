#include "AccountManagerGlooxImpl.h"

#include "AccountSettings.h"
#include "GroupExtension.h"
#include "SocketUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XmppProxyConnection.h"

#include <gloox/connectiontcpbase.h>
#include <gloox/disco.h>
#include <gloox/rostermanager.h>
#include <gloox/tlsbase.h>

std::unique_ptr<AccountManagementProvider> AccountManagementProvider::CreateProvider(
    AccountManagementProviderCallbacks& callbacks) {
    return std::make_unique<AccountManagerGlooxImpl>(callbacks);
}

AccountManagerGlooxImpl::AccountManagerGlooxImpl(AccountManagementProviderCallbacks& callbacks)
    : _callbacks(callbacks) {}

AccountManagerGlooxImpl::~AccountManagerGlooxImpl() {
    Disconnect();
    // Without another poll the closed client would never be released.
    if (_client)
        postDisconnectCleanup(false);
    _searchQueue.clear();
    _recentlyDeleted.clear();
    _search.reset();
    _vcardManager.reset();
    _registrationFields.reset();
    _registration.reset();
}

void AccountManagerGlooxImpl::LoginWithConfiguredAccount() {
    VEK_INFO("LoginWithConfiguredAccount");
    Login(AccountLoginParameters::Configured());
}

void AccountManagerGlooxImpl::Login(const AccountLoginParameters& parameters) {
    if (!parameters.newAccount) {
        VEK_INFO("Login");
        _newAccountLogin = false;
        internalLogin(parameters.screenName, parameters.password);
        return;
    }
    VEK_INFO("LoginWithNewAccount");
    // A live client stays: replacing it would pull its objects from under
    // the library. Its own end is reported as usual.
    VEK_ASSERT(!_client);
    if (_client)
        return;
    _newAccountLogin = true;
    _pendingOperation = OperationRegistering;
    _registrationFields = std::make_unique<gloox::RegistrationFields>();
    _registrationFields->username = parameters.screenName;
    _registrationFields->password = parameters.password;
    _registrationFields->name = parameters.fullName;
    _registrationFields->email = parameters.email;
    // The account does not exist yet: a connection to the domain alone, which
    // has no roster.
    _client = std::make_unique<gloox::Client>(AccountSettings::Current().XmppDomain());
    _client->disableRoster();
    connect();
}

void AccountManagerGlooxImpl::internalLogin(const std::string& screenName,
                                            const std::string& password) {
    VEK_INFO("internalLogin");
    const char* username = screenName.c_str();
    const char* secret = password.c_str();
    VEK_ASSERT(username && username[0]);
    VEK_ASSERT(secret && secret[0]);
    VekUtf8String location;
    AccountSettings::Current().ComputerLocation(location);
    _jid = gloox::JID();
    _jid.setUsername(screenName);
    _jid.setServer(AccountSettings::Current().XmppDomain());
    _jid.setResource(location.ToStdString());
    VEK_ASSERT(!_client);
    if (_client)
        return;
    _client = std::make_unique<gloox::Client>(_jid, password);
    _vcardManager = std::make_unique<gloox::VCardManager>(_client.get());
    _search = std::make_unique<gloox::Search>(_client.get());
    connect();
}

void AccountManagerGlooxImpl::postRegistrationLogin() {
    _newAccountLogin = true;
    internalLogin(_registrationFields->username, _registrationFields->password);
}

void AccountManagerGlooxImpl::connect() {
    VEK_INFO("%s", "AccountManagerGlooxImpl::connect()");
    VEK_ASSERT(_client);
    VEK_ASSERT(*AccountSettings::Current().XmppDomain());
    _accountCreated = false;
    _rosterPending = false;
    _connected = false;
    for (; !_searchQueue.empty(); _searchQueue.pop_front())
        VEK_WARNING("Dropping unprocessed searches on re-connect");

    const AccountSettings& settings = AccountSettings::Current();
    const XmppServiceSettings server = settings.XmppService();
    _connectStart = 0;
    _client->setPort(server.port);
    _client->setServer(server.server);
    _client->registerConnectionListener(this);
    _client->disco()->setVersion("HalvaneMedia", std::to_string(settings.AnnouncedBuildNumber()),
                                 "");
    _client->logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaAll, this);

    // Subscription requests are answered explicitly (AcceptInvitation and
    // the automatic answers of handleSubscriptionRequest).
    if (gloox::RosterManager* roster = _client->rosterManager())
        roster->registerRosterListener(this, false);
    _registration = std::make_unique<gloox::Registration>(_client.get());
    _registration->registerRegistrationHandler(this);
    _client->registerStanzaExtension(new gloox::GroupExtension());
    _client->registerPresenceHandler(this);
    _client->registerMessageSessionHandler(this, 0);
    _registrationResult = RegistrationNone;
    _recentlyDeleted.clear();

    // Without TLS, or with a certificate nobody checked, whoever sits in
    // between would receive the login: a configuration cannot turn that off.
    if (!server.tlsEnabled)
        VEK_WARNING("TlsEnabled is off in the configuration: ignored, TLS stays required and the "
                    "server certificate is verified");
    const gloox::StringList trustedCAs = {settings.TrustedAuthoritiesFile().ToStdString()};
    _client->setTls(gloox::TLSRequired);
    _client->setCACerts(trustedCAs);
    _client->setCompression(false);

    _disconnectRequested = false;
    _disconnectNotified = false;
    _disconnectReason = OtherError;

    _client->setConnectionImpl(new XmppProxyConnection(_client.get(), _client->logInstance(),
                                                       server.server, server.port));
    if (!_client->connect(false)) {
        postDisconnectCleanup(false);
        return;
    }
    // The library loads a CA list given to the client before its TLS object
    // exists into nothing; the TLS object exists now, before any handshake.
    if (gloox::TLSBase* tls = _client->encryptionImpl())
        tls->setCACerts(trustedCAs);
    _connectStart = _Port_GetMilliSeconds();
    const int socket = clientSocket();
    if (socket >= 0)
        SocketUtilities::SetSocketReceiveTimeoutInSeconds(socket, kSocketReceiveTimeoutSeconds);
}

int AccountManagerGlooxImpl::clientSocket() const {
    if (!_client)
        return -1;
    const auto* tcp = dynamic_cast<const gloox::ConnectionTCPBase*>(_client->connectionImpl());
    return tcp ? tcp->socket() : -1;
}

void AccountManagerGlooxImpl::reportLoggedIn() {
    int socket = clientSocket();
    sockaddr_in name{};
    unsigned long address = 0;
    if (socket >= 0 && SocketUtilities::GetSocketAndOrName(socket, IPPROTO_TCP, 0, name))
        address = name.sin_addr.s_addr;
    _callbacks.LoggedIn(address);
    if (!_rosterPending)
        return;
    _rosterPending = false;
    updateBuddyListFromRoster();
    requestAttributesForRoster();
}

bool AccountManagerGlooxImpl::DoSomeProcessing() {
    if (!_client)
        return false;
    const gloox::ConnectionError error = _client->recv(kReceiveWaitMicroSeconds);
    if (error != gloox::ConnNoError) {
        // The end of a disconnect that was asked for (sign-out, quit, or the
        // registration's own connection closed before the sign-in) is how the
        // connection is meant to close, not a failure.
        const bool asked = (_disconnectRequested || _accountCreated) &&
                           (error == gloox::ConnUserDisconnected || error == gloox::ConnNotConnected);
        if (asked)
            VEK_INFO("XMPP connection closed as requested (%d)", error);
        else
            VEK_ERROR("XMPP Connection Error: %d", error);
        if (_client->state() != gloox::StateDisconnected) {
            VEK_INFO("Still connected to XMPP server. Disconnecting...");
            _client->disconnect();
            return true;
        }
        VEK_INFO("Disconnected from XMPP.");
        const bool accountCreated = _accountCreated;
        postDisconnectCleanup(accountCreated);
        if (!accountCreated)
            return false;
        _accountCreated = false;
        postRegistrationLogin();
        return true;
    }
    if (_connected) {
        sendPingIfNeeded();
    } else if (_Port_GetMilliSeconds() - _connectStart > kConnectLimitMilliSeconds) {
        VEK_WARNING("Reached timeout while connecting to XMPP server. Disconnecting...");
        _client->disconnect();
    }
    return true;
}

void AccountManagerGlooxImpl::sendPingIfNeeded() {
    const uint32_t now = _Port_GetMilliSeconds();
    if (now - _lastPing <= kPingIntervalMilliSeconds)
        return;
    _client->whitespacePing();
    _lastPing = now;
}

void AccountManagerGlooxImpl::Disconnect() {
    _disconnectRequested = true;
    if (_client && _client->state() != gloox::StateDisconnected) {
        _client->disconnect();
        return;
    }
    // A client that is closed already is released by the next poll, whose
    // report then says UserRequest: reporting here as well would say it twice.
    if (_client)
        return;
    _disconnectReason = UserRequest;
    _callbacks.Disconnected(UserRequest);
}

void AccountManagerGlooxImpl::postDisconnectCleanup(bool registrationOnly) {
    _pendingOperation = OperationNone;
    if (!registrationOnly)
        _registrationFields.reset();
    // The library objects that hang on the client go before it.
    _registration.reset();
    _vcardManager.reset();
    _search.reset();
    if (_client) {
        VEK_ASSERT(_client->state() == gloox::StateDisconnected);
        if (_messageSession)
            _client->disposeMessageSession(_messageSession);
        _messageSession = nullptr;
        _client.reset();
    }
    if (!_disconnectNotified)
        VEK_ERROR("XMPP Disconnected for unknown reason.");
    if (_disconnectRequested)
        _disconnectReason = UserRequest;
    if (registrationOnly) {
        VEK_INFO("Ignoring internal registration disconnect.");
        return;
    }
    VEK_INFO("Reporting disconnect through callback.");
    _callbacks.Disconnected(_disconnectReason);
}

bool AccountManagerGlooxImpl::connectionCheck() {
    if (_client && _client->state() != gloox::StateDisconnected)
        return true;
    VEK_ERROR("XMPP Operation was requested while there is no connection to the server.");
    return false;
}

void jidToUserId(const gloox::JID& jid, std::string& out) { out = jid.username(); }

void userIdToJidWithoutLocation(const std::string& screenName, gloox::JID& jid) {
    jid = gloox::JID();
    jid.setUsername(screenName);
    jid.setServer(AccountSettings::Current().XmppDomain());
}
