/*
 * Runs one XMPP connection at a time on the gloox library and reports its course through the
 * provider callbacks. Login builds a client, connect() attaches the parts (roster, chat, presence,
 * registration, attributes, search) to it, and DoSomeProcessing, called repeatedly, reads the
 * network, which triggers the library callbacks. The parts share the client, JID and connection
 * flags through _link. A new account takes two connections: one creates it, the next signs in to
 * it. onDisconnect only records why a connection ended; postDisconnectCleanup releases the client
 * and reports the end.
 */
#include "AccountManagerGlooxImpl.h"

#include "AccountSettings.h"
#include "GlooxAccountAttributes.h"
#include "GlooxAccountSearch.h"
#include "GlooxChat.h"
#include "GlooxPresence.h"
#include "GlooxRegistration.h"
#include "GlooxRoster.h"
#include "GroupExtension.h"
#include "SocketUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XmppLogRedaction.h"
#include "XmppProxyConnection.h"

#include <gloox/connectiontcpbase.h>
#include <gloox/disco.h>
#include <gloox/error.h>
#include <gloox/tlsbase.h>

#include <cstdlib>

namespace {

using Reason = AccountManagerInterface::DisconnectReason;

// One row of the table that turns a library error into the reason given to the caller.
struct ErrorReason {
    gloox::ConnectionError error;
    Reason reason;
};

// Every other library error is OtherError.
constexpr ErrorReason kDisconnectReasons[] = {
    {gloox::ConnStreamError, AccountManagerInterface::ConnectionLost},
    {gloox::ConnStreamClosed, AccountManagerInterface::ConnectionLost},
    {gloox::ConnIoError, AccountManagerInterface::ConnectionLost},
    {gloox::ConnProxyAuthRequired, AccountManagerInterface::ConnectionRefused},
    {gloox::ConnProxyAuthFailed, AccountManagerInterface::ConnectionRefused},
    {gloox::ConnConnectionRefused, AccountManagerInterface::ConnectionRefused},
    {gloox::ConnTlsFailed, AccountManagerInterface::ConnectionRefused},
    {gloox::ConnDnsError, AccountManagerInterface::ConnectionFailed},
    {gloox::ConnNotConnected, AccountManagerInterface::ConnectionFailed},
    {gloox::ConnAuthenticationFailed, AccountManagerInterface::AuthenticationFailed},
};

// Searches the table from the top. ConnIoError gives ConnectionLost and ConnDnsError gives
// ConnectionFailed; an error without a row gives OtherError.
Reason reasonFor(gloox::ConnectionError error) {
    for (const ErrorReason& entry : kDisconnectReasons)
        if (entry.error == error)
            return entry.reason;
    return AccountManagerInterface::OtherError;
}

// One bit of the certificate status and the text traced for it; a null text selects the trace that
// names both hosts.
struct CertificateFault {
    int bit;
    const char* text;  // the name fault has its own trace
};

constexpr CertificateFault kCertificateFaults[] = {
    {gloox::CertInvalid, "Certificate does not chain to a trusted root."},
    {gloox::CertSignerUnknown, "Certificate issuer is not known."},
    {gloox::CertRevoked, "Certificate was revoked."},
    {gloox::CertExpired, "Certificate has expired."},
    {gloox::CertNotActive, "Certificate is not yet active."},
    {gloox::CertWrongPeer, nullptr},
    {gloox::CertSignerNotCa, "Certificate signer is not a CA"},
};

// TLS 1.2 and later, as the TLS library names them ("TLS1.2", "TLS1.3").
bool isCurrentTls(const std::string& protocol) {
    // Accepts only "TLS1." followed by a number of 2 or more and nothing else. "TLS1.2" yields 2
    // and passes, "TLS1.0" yields 0 and fails, and "TLS1." alone or a name of another form is
    // refused before any number is read.
    static const std::string prefix = "TLS1.";
    if (protocol.compare(0, prefix.size(), prefix) != 0 || protocol.size() == prefix.size())
        return false;
    char* end = nullptr;
    const long minor = std::strtol(protocol.c_str() + prefix.size(), &end, 10);
    return *end == '\0' && minor >= 2;
}

}  // namespace

std::unique_ptr<AccountManagementProvider> AccountManagementProvider::CreateProvider(
    AccountManagementProviderCallbacks& callbacks) {
    return std::make_unique<AccountManagerGlooxImpl>(callbacks);
}

AccountManagerGlooxImpl::AccountManagerGlooxImpl(AccountManagementProviderCallbacks& callbacks)
    : _link(callbacks),
      _presence(std::make_unique<GlooxPresence>(_link)),
      _attributes(std::make_unique<GlooxAccountAttributes>(_link, [this] { reportLoggedIn(); })),
      _search(std::make_unique<GlooxAccountSearch>(
          _link,
          [this](const std::string& invitee, const AccountMediaSharing& sharing) {
              // _roster is read when an invitation is sent, not when this function is made. That
              // lets the search be built before the roster, which itself needs a reference to the
              // search.
              _roster->sendInvitation(invitee, sharing);
          })),
      _roster(std::make_unique<GlooxRoster>(_link, *_presence, *_attributes, *_search)),
      _chat(std::make_unique<GlooxChat>(_link)),
      _registration(std::make_unique<GlooxRegistration>(_link)) {}

// Ends with one report of UserRequest: without a client Disconnect sends it, and with one the
// cleanup below does. The callbacks must therefore still be usable here.
AccountManagerGlooxImpl::~AccountManagerGlooxImpl() {
    Disconnect();
    // Without another poll the closed client would never be released.
    if (_link.client)
        postDisconnectCleanup(false);
}

void AccountManagerGlooxImpl::LoginWithConfiguredAccount() {
    VEK_INFO("LoginWithConfiguredAccount");
    Login(AccountLoginParameters::Configured());
}

// An existing account signs in directly. A new one is first created over a connection of its own,
// and its sign-in follows from DoSomeProcessing once that connection has closed.
void AccountManagerGlooxImpl::Login(const AccountLoginParameters& parameters) {
    if (!parameters.newAccount) {
        VEK_INFO("Login");
        _link.newAccountLogin = false;
        internalLogin(parameters.screenName, parameters.password);
        return;
    }
    VEK_INFO("LoginWithNewAccount");
    // A live client stays: replacing it would pull its objects from under
    // the library. Its own end is reported as usual.
    VEK_ASSERT(!_link.client);
    if (_link.client)
        return;
    // Set before connecting, so that the first sign-in to the account goes through storing its
    // vCard.
    _link.newAccountLogin = true;
    _registration->BeginAccount(parameters);
    // The account does not exist yet: a connection to the domain alone, which
    // has no roster.
    _link.client = std::make_unique<gloox::Client>(AccountSettings::Current().XmppDomain());
    _link.client->disableRoster();
    connect();
}

// Signs in with a JID made of screen name, domain and computer location, in the form
// "ann@domain/location". The client must have been released before; a live one is left in place
// and no new connection starts.
void AccountManagerGlooxImpl::internalLogin(const std::string& screenName,
                                            const std::string& password) {
    VEK_INFO("internalLogin");
    const char* username = screenName.c_str();
    const char* secret = password.c_str();
    VEK_ASSERT(username && username[0]);
    VEK_ASSERT(secret && secret[0]);
    VekUtf8String location;
    AccountSettings::Current().ComputerLocation(location);
    gloox::JID& jid = _link.jid;
    // Starts from an empty JID, so that no part of a previous account's address remains.
    jid = gloox::JID();
    jid.setUsername(screenName);
    jid.setServer(AccountSettings::Current().XmppDomain());
    jid.setResource(location.ToStdString());
    VEK_ASSERT(!_link.client);
    if (_link.client)
        return;
    _link.client = std::make_unique<gloox::Client>(jid, password);
    // These two attach only here and not in connect(), so the connection that creates an account
    // goes without vCards and search.
    _attributes->Attach();
    _search->Attach();
    connect();
}

// The second connection of a new account, using the name and password kept by the registration.
// The cleanup of the first connection must leave that account in place, since it is read here
// without a test.
void AccountManagerGlooxImpl::postRegistrationLogin() {
    _link.newAccountLogin = true;
    const gloox::RegistrationFields* account = _registration->NewAccount();
    internalLogin(account->username, account->password);
}

// Prepares the client already in _link and starts the connection without waiting for it to be
// established. Listeners, extensions, TLS settings and flags are all set before client.connect(),
// because the library may call back from within it.
void AccountManagerGlooxImpl::connect() {
    VEK_INFO("%s", "AccountManagerGlooxImpl::connect()");
    VEK_ASSERT(_link.client);
    VEK_ASSERT(*AccountSettings::Current().XmppDomain());
    // State left from the previous connection is dropped first, so that an old roster, queued
    // search or created account cannot act on this one.
    _accountCreated = false;
    _roster->ResetForConnection();
    _link.connected = false;
    _search->DropQueued();

    const AccountSettings& settings = AccountSettings::Current();
    const XmppServiceSettings server = settings.XmppService();
    _connectStart = 0;
    gloox::Client& client = *_link.client;
    client.setPort(server.port);
    // The host to connect to may differ from the domain in the JID, so it is set apart from it;
    // the connection object below gets the same host and port.
    client.setServer(server.server);
    client.registerConnectionListener(this);
    client.disco()->setVersion("HalvaneMedia", std::to_string(settings.AnnouncedBuildNumber()), "");
    // The lowest level and all areas are requested, which leaves the choice of trace level to
    // handleLog.
    client.logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaAll, this);

    _roster->Attach();
    _registration->Attach();
    client.registerStanzaExtension(new gloox::GroupExtension());
    _presence->Attach();
    _chat->Attach();

    // Without TLS, or with a certificate nobody checked, whoever sits in
    // between would receive the login: a configuration cannot turn that off.
    if (!server.tlsEnabled)
        VEK_WARNING("TlsEnabled is off in the configuration: ignored, TLS stays required and the "
                    "server certificate is verified");
    const gloox::StringList trustedCAs = {settings.TrustedAuthoritiesFile().ToStdString()};
    client.setTls(gloox::TLSRequired);
    client.setCACerts(trustedCAs);
    client.setCompression(false);

    // Reset before connect(), so that a failure inside it is recorded by onDisconnect as the first
    // notice of this connection. OtherError remains if no notice comes.
    _disconnectRequested = false;
    _disconnectNotified = false;
    _disconnectReason = OtherError;

    // The client owns the connection object from here and deletes it.
    client.setConnectionImpl(
        new XmppProxyConnection(&client, client.logInstance(), server.server, server.port));
    // false means not to block: a true result says only that the attempt has begun, and onConnect
    // tells when it has succeeded. A failure here is cleaned up and reported at once, since there
    // is nothing left to poll.
    if (!client.connect(false)) {
        postDisconnectCleanup(false);
        return;
    }
    // The library loads a CA list given to the client before its TLS object
    // exists into nothing; the TLS object exists now, before any handshake.
    if (gloox::TLSBase* tls = client.encryptionImpl())
        tls->setCACerts(trustedCAs);
    // DoSomeProcessing measures the connection limit from here.
    _connectStart = _Port_GetMilliSeconds();
    const int socket = clientSocket();
    if (socket >= 0)
        SocketUtilities::SetSocketReceiveTimeoutInSeconds(socket, kSocketReceiveTimeoutSeconds);
}

// Gives -1 when there is no client, or when its connection is not a TCP one and so has no socket
// to offer. Callers test for a value of 0 or more.
int AccountManagerGlooxImpl::clientSocket() const {
    if (!_link.client)
        return -1;
    const auto* tcp = dynamic_cast<const gloox::ConnectionTCPBase*>(_link.client->connectionImpl());
    return tcp ? tcp->socket() : -1;
}

// Called from onConnect for a normal login, and by _attributes for a new account. The address
// stays 0 when the socket or its name cannot be had; the login is reported anyway.
void AccountManagerGlooxImpl::reportLoggedIn() {
    int socket = clientSocket();
    sockaddr_in name{};
    unsigned long address = 0;
    if (socket >= 0 && SocketUtilities::GetSocketAndOrName(socket, IPPROTO_TCP, 0, name))
        address = name.sin_addr.s_addr;
    _link.callbacks.LoggedIn(address);
    // After the login report, so that a roster which arrived earlier reaches the caller only once
    // it knows of the login.
    _roster->ProcessPendingRoster();
}

// One poll: reads what has arrived, then either winds down a connection that has ended, pings a
// live one, or gives up on one that takes too long. False means that no client is left, either
// before the read or after the cleanup.
bool AccountManagerGlooxImpl::DoSomeProcessing() {
    if (!_link.client)
        return false;
    // Waits a limited time for data. The library callbacks run inside this call, so the flags
    // tested below may have just changed.
    const gloox::ConnectionError error = _link.client->recv(kReceiveWaitMicroSeconds);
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
        // The client may be released only in the disconnected state. If it is not there yet, it is
        // told to close and a later poll does the cleanup.
        if (_link.client->state() != gloox::StateDisconnected) {
            VEK_INFO("Still connected to XMPP server. Disconnecting...");
            _link.client->disconnect();
            return true;
        }
        VEK_INFO("Disconnected from XMPP.");
        // Tells the two endings apart. After the connection that created an account, the cleanup
        // stays silent and the sign-in starts in the same poll; after any other, the disconnect is
        // reported and polling has nothing more to do.
        const bool accountCreated = _accountCreated;
        postDisconnectCleanup(accountCreated);
        if (!accountCreated)
            return false;
        _accountCreated = false;
        // Needs the cleanup above to have released the old client, as internalLogin will not
        // replace one.
        postRegistrationLogin();
        return true;
    }
    // Until onConnect sets the flag, only the time limit applies. Reaching it closes the client
    // but does not release it, which is left to the next poll.
    if (_link.connected) {
        sendPingIfNeeded();
    } else if (_Port_GetMilliSeconds() - _connectStart > kConnectLimitMilliSeconds) {
        VEK_WARNING("Reached timeout while connecting to XMPP server. Disconnecting...");
        _link.client->disconnect();
    }
    return true;
}

// Keeps a quiet connection open by sending a blank once more than the interval has passed since
// the connection began or the last ping. Other traffic does not postpone it.
void AccountManagerGlooxImpl::sendPingIfNeeded() {
    const uint32_t now = _Port_GetMilliSeconds();
    if (now - _lastPing <= kPingIntervalMilliSeconds)
        return;
    _link.client->whitespacePing();
    _lastPing = now;
}

// With an open client this only starts the closing, and the report follows from a poll. Without a
// client no poll would report anything, so it is done here directly.
void AccountManagerGlooxImpl::Disconnect() {
    // Set first, because closing the client can call onDisconnect, which reads this flag to tell a
    // request from a failure.
    _disconnectRequested = true;
    if (_link.client && _link.client->state() != gloox::StateDisconnected) {
        _link.client->disconnect();
        return;
    }
    // A client that is closed already is released by the next poll, whose
    // report then says UserRequest: reporting here as well would say it twice.
    if (_link.client)
        return;
    _disconnectReason = UserRequest;
    _link.callbacks.Disconnected(UserRequest);
}

// Releases the client and everything attached to it, then reports the end. With registrationOnly
// set, the report is left out, because the sign-in to the new account follows.
void AccountManagerGlooxImpl::postDisconnectCleanup(bool registrationOnly) {
    // The library objects that hang on the client go before it.
    _registration->Release(registrationOnly);
    _attributes->Release();
    _search->Release();
    if (_link.client) {
        VEK_ASSERT(_link.client->state() == gloox::StateDisconnected);
        _chat->Release();
        _link.client.reset();
    }
    if (!_disconnectNotified)
        VEK_ERROR("XMPP Disconnected for unknown reason.");
    // A request wins over a reason noted before it: if the line dropped and the user signed out
    // before the next poll, the caller hears UserRequest and not ConnectionLost.
    if (_disconnectRequested)
        _disconnectReason = UserRequest;
    if (registrationOnly) {
        VEK_INFO("Ignoring internal registration disconnect.");
        return;
    }
    VEK_INFO("Reporting disconnect through callback.");
    // Last, so that the client is already gone when the caller hears of the disconnect.
    _link.callbacks.Disconnected(_disconnectReason);
}


// ---- library callbacks of the connection ----

void AccountManagerGlooxImpl::onConnect() {
    _link.connected = true;
    _lastPing = _Port_GetMilliSeconds();
    VEK_INFO("XMPP Connected");
    // The connection that creates an account is never reported as a login: it goes on by asking
    // the server for the registration fields.
    if (_registration->isRegistering()) {
        _registration->FetchFields();
        return;
    }
    // The account is there only when one was created in this run, so both the flag and the pointer
    // are tested before its values are used.
    const gloox::RegistrationFields* account = _registration->NewAccount();
    if (_link.newAccountLogin && account) {
        // The login is reported once the new account's vCard is stored.
        _attributes->tagAccountCreationDate("RACD");
        _attributes->StoreAccountAttributes({account->email, account->name});
        return;
    }
    reportLoggedIn();
}

// Notes the reason for postDisconnectCleanup, which reports it. Later notices for the same
// connection are ignored until connect() clears _disconnectNotified.
void AccountManagerGlooxImpl::onDisconnect(gloox::ConnectionError error) {
    if (_disconnectNotified) {
        VEK_WARNING("Received extraneous XMPP disconnected notification for %d", error);
        return;
    }
    _link.connected = false;
    _disconnectNotified = true;
    if (_disconnectRequested) {
        VEK_INFO("XMPP Disconnected per user request (code %d)", error);
        _disconnectReason = UserRequest;
        return;
    }
    VEK_WARNING("XMPP Disconnected (code %d)", error);
    if (error == gloox::ConnStreamError && _link.client)
        VEK_ERROR("Stream Error: %s (code %d)", _link.client->streamErrorText("default").c_str(),
                  _link.client->streamError());
    if (error == gloox::ConnAuthenticationFailed && _link.client)
        VEK_ERROR("Auth Error (code %d)", _link.client->authError());
    _disconnectReason = reasonFor(error);
    // True when the connection ended with the account created. DoSomeProcessing then signs in to
    // it instead of reporting a disconnect.
    if (_registration->AccountCreationEnded(_disconnectReason))
        _accountCreated = true;
}

// Refuses the connection by returning false, which happens for any certificate fault and, even
// with a faultless certificate, for a protocol older than TLS 1.2.
bool AccountManagerGlooxImpl::onTLSConnect(const gloox::CertInfo& info) {
    VEK_INFO("TSL Info - status: %d\nissuer: %s\npeer: %s\nprotocol: %s\nmac: %s\ncipher: %s\n"
             "compression: %s",
             info.status, info.issuer.c_str(), info.server.c_str(), info.protocol.c_str(),
             info.mac.c_str(), info.cipher.c_str(), info.compression.c_str());
    const std::string host = _link.client ? _link.client->server() : std::string();
    // Goes through all bits rather than stopping at the first, so that the trace shows each listed
    // fault of the certificate.
    for (const CertificateFault& fault : kCertificateFaults) {
        if (!(info.status & fault.bit))
            continue;
        if (fault.text)
            VEK_ERROR("%s", fault.text);
        else
            VEK_ERROR("Server name in the certificate (%s) does not match hostname of the "
                      "connection (%s)",
                      info.server.c_str(), host.c_str());
    }
    // Tests the whole status, not just the listed bits, so a fault without a row in the table also
    // refuses.
    bool accepted = info.status == gloox::CertOk;
    if (!isCurrentTls(info.protocol)) {
        VEK_ERROR("TLS Failed. The protocol %s is older than TLS 1.2", info.protocol.c_str());
        accepted = false;
    }
    if (!accepted)
        VEK_ERROR("TLS Failed. Server certificate is invalid (server: %s, issuer: %s)",
                  host.c_str(), info.issuer.c_str());
    return accepted;
}

void AccountManagerGlooxImpl::onResourceBindError(const gloox::Error* error) {
    // An absent error object is traced as -1.
    VEK_ERROR("onResourceBindError: %d", error ? static_cast<int>(error->error()) : -1);
}

void AccountManagerGlooxImpl::onSessionCreateError(const gloox::Error* error) {
    VEK_ERROR("onSessionCreateError: %d", error ? static_cast<int>(error->error()) : -1);
}

void AccountManagerGlooxImpl::handleLog(gloox::LogLevel level, gloox::LogArea area,
                                        const std::string& message) {
    // Must come before the trace below, as the message can hold the XML of the login exchange.
    const std::string line = RedactXmppSecrets(message);
    unsigned traceLevel = VekTrace::kInfo;
    switch (level) {
        case gloox::LogLevelDebug:
            traceLevel = VekTrace::kDebug;
            break;
        case gloox::LogLevelWarning:
            traceLevel = VekTrace::kWarning;
            break;
        case gloox::LogLevelError:
            traceLevel = VekTrace::kError;
            break;
        // An unlisted level keeps the info level set above, so the line itself is still traced.
        default:
            VEK_ERROR("Unexpected gloox log level (%d). Assuming info.", level);
            break;
    }
    VEK_TRACE(traceLevel, "XMPP (Area %d): %s", area, line.c_str());
}

// ---- the parts' operations ----

void AccountManagerGlooxImpl::DeleteAccount() { _registration->DeleteAccount(); }

void AccountManagerGlooxImpl::ChangePassword(const std::string& newPassword) {
    _registration->ChangePassword(newPassword);
}

void AccountManagerGlooxImpl::ResetPassword(const std::string& screenName) {
    _registration->ResetPassword(screenName);
}

void AccountManagerGlooxImpl::RetrieveAccountAttributes(const std::string& screenName) {
    _attributes->RetrieveAccountAttributes(screenName);
}

void AccountManagerGlooxImpl::StoreAccountAttributes(const AccountAttributes& attributes) {
    _attributes->StoreAccountAttributes(attributes);
}

const std::string& AccountManagerGlooxImpl::accountCreationTag() const {
    return _attributes->accountCreationTag();
}

void AccountManagerGlooxImpl::SendInvitation(const std::string& screenName,
                                             const AccountMediaSharing& sharing) {
    _roster->SendInvitation(screenName, sharing);
}

void AccountManagerGlooxImpl::DeleteRosterItem(const std::string& screenName) {
    _roster->DeleteRosterItem(screenName);
}

void AccountManagerGlooxImpl::AcceptInvitation(const std::string& screenName) {
    _roster->AcceptInvitation(screenName);
}

void AccountManagerGlooxImpl::DeclineInvitation(const std::string& screenName) {
    _roster->DeclineInvitation(screenName);
}

void AccountManagerGlooxImpl::UpdateAccountSharingSettings(const std::string& screenName,
                                                           const AccountMediaSharing& sharing) {
    _roster->UpdateAccountSharingSettings(screenName, sharing);
}

void AccountManagerGlooxImpl::UpdateRosterGroups(const BuddyList& buddies) {
    _roster->UpdateRosterGroups(buddies);
}

void AccountManagerGlooxImpl::FindAccountsByScreenName(const std::string& screenName) {
    // Only the first field, the screen name, is filled in; the search by e-mail fills the last one
    // instead.
    FindAccounts({screenName, std::string(), std::string()});
}

void AccountManagerGlooxImpl::FindAccountsByEmail(const std::string& email) {
    FindAccounts({std::string(), std::string(), email});
}

// Both single-field searches end here. When connectionCheck fails, no search is started.
void AccountManagerGlooxImpl::FindAccounts(const AccountSearch& search) {
    if (connectionCheck())
        _search->findAccounts(search, GlooxAccountSearch::SearchInfo());
}

void AccountManagerGlooxImpl::SendMessage(const AccountMessage& message) {
    _chat->SendMessage(message);
}
