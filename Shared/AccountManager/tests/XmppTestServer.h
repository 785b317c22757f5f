#pragma once
// Real XMPP service for the account tests: prosody on 127.0.0.1 with its
// configuration and data in a temporary folder, certificates from a
// throw-away test CA made with openssl, and a configuration of the test's
// own (the account settings in use) that names that server and CA.
// Everything is stopped by process id and removed with its object.

#include "AccountManagementProvider.h"
#include "AccountSettings.h"
#include "BuddyList.h"
#include "DesktopSession.h"
#include "MemoryAccountSettings.h"
#include "ServiceProcess.h"
#include "SharedConfiguration.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The domain of the test service.
extern const char* const kXmppTestDomain;

// A test CA and three server certificates: one it signed for the test names
// (the domain, localhost and 127.0.0.1), one another CA signed for the same
// names, and one it signed for another name only.
class XmppTestPki {
public:
    bool Create(std::string& error);
    std::string CaFile() const { return _folder.File("ca.crt"); }
    // "good", "foreign" or "othername": the .crt and .key of each.
    std::string Cert(const std::string& kind) const { return _folder.File(kind + ".crt"); }
    std::string Key(const std::string& kind) const { return _folder.File(kind + ".key"); }

private:
    bool makeCa(const std::string& name, const std::string& subject, std::string& error);
    bool makeServer(const std::string& kind, const std::string& ca, const std::string& names,
                    std::string& error);

    TempFolder _folder{"halvane-xmpp-pki"};
};

// The mail client's test server (python3-aiosmtpd, `script`) on a free
// loopback port with the "good" certificate: the account is read from
// <folder>/credentials, accepted mails land in <folder>/mail.
bool StartTestMailServer(ServiceProcess& server, const std::string& script, const XmppTestPki& pki,
                         const TempFolder& folder, const std::string& mode, std::string& error);

struct ProsodyOptions {
    // The usual four written as {tls, registration, certificate, key}.
    ProsodyOptions(bool tls = true, bool registration = true, std::string certificate = {},
                   std::string key = {})
        : tls(tls), registration(registration), certificate(std::move(certificate)), key(std::move(key)) {}

    bool tls;                  // offer STARTTLS (and require it)
    bool registration;         // in-band account creation
    std::string certificate;   // with TLS
    std::string key;
    std::string motd;          // when set, the service's notice at each sign-in
    std::vector<std::string> disabledModules;  // beyond s2s and http
};

class ProsodyServer {
public:
    bool Start(const ProsodyOptions& options, std::string& error);
    // Before Start: a user-search component "search.<domain>" (XEP-0114)
    // may connect on `port` with `secret`.
    void SetComponent(uint16_t port, const std::string& secret) {
        _componentPort = port;
        _componentSecret = secret;
    }
    uint16_t Port() const { return _process.Port(); }
    // Creates an account with prosodyctl, the password on its standard input.
    bool AddUser(const std::string& name, const std::string& password, std::string& error);
    // Ends the server at once (SIGKILL), as a crash would.
    void Kill();
    std::string Log() const;
    // Replaces the stored roster of `user` (not logged in) with `items`, in
    // the server's own storage format: each a bare JID, a name, a
    // subscription ("none", "to", "from", "both"), whether a request of the
    // user's own is pending, and groups.
    struct RosterEntry {
        std::string jid;
        std::string name;
        std::string subscription;
        bool askOut = false;
        std::vector<std::string> groups;
    };
    bool WriteRoster(const std::string& user, const std::vector<RosterEntry>& items);
    // The stored roster of `user`, as the server keeps it (empty when none).
    std::string StoredRoster(const std::string& user) const;

private:
    std::vector<std::string> command(uint16_t port, std::string& error);
    std::string rosterFile(const std::string& user) const;

    ProsodyOptions _options;
    uint16_t _componentPort = 0;
    std::string _componentSecret;
    TempFolder _folder{"halvane-prosody"};
    ServiceProcess _process;
};

// The user-search component at "search.<domain>": a python3-slixmpp script
// connected to the server's component port, answering from the accounts it
// is given (see xmpp_search_component.py for its modes).
class XmppSearchComponent {
public:
    bool Start(uint16_t componentPort, const std::string& secret, std::string& error);
    // Accounts "name" with e-mail "name@example.invalid" and full name "Name Test".
    bool SetAccounts(const std::vector<std::string>& names);
    // "form", "fields", "error", "nojid", "two" or "notice".
    bool SetMode(const std::string& mode);
    // The "user" values of the queries so far, in arrival order.
    std::vector<std::string> Queries() const;

private:
    TempFolder _folder{"halvane-xmpp-search"};
    ServiceProcess _process;
};

class UserPreferences;

// A configuration of the test's own, in a private desktop session, naming
// the XMPP server host:port, the test domain and the test CA as the trusted
// CA file: the account settings, and the proxy settings and folders of the
// shared components, that the account service reads. The one made last is in
// use for its life (RunAsCurrent switches to another party's for a while);
// the one in use before comes back when it goes. Values live in memory, but
// the reset mailbox's password is read where the application keeps it: the
// session's Secret Service, under the preference "Password Reset Mail
// Password". Every value may be read and changed from any thread.
class XmppTestConfig : public MemoryAccountSettings,
                       public ProxySettings,
                       public ApplicationFolders {
public:
    XmppTestConfig(const std::string& host, uint16_t port, const std::string& caFile);
    ~XmppTestConfig() override;
    XmppTestConfig(const XmppTestConfig&) = delete;
    XmppTestConfig& operator=(const XmppTestConfig&) = delete;

    bool Valid() const { return _session.Valid(); }
    // The configuration as the account service reads it.
    AccountSettings& Settings() { return *this; }
    DesktopSession& Session() { return _session; }
    void RunAsCurrent(const std::function<void()>& action);
    // The computer's location name (the JID's resource).
    bool SetLocation(const std::string& location);
    // The password-reset mailbox on host:port, reached with STARTTLS.
    void SetResetMailbox(const std::string& host, uint16_t port, const std::string& mailbox);
    // The loader already refuses a file that switches TLS off; this is the
    // in-memory value a broken configuration would carry.
    void SetTlsEnabled(bool enabled);
    // The account-creation tag key a deployment would configure.
    void SetAccountTagKey(const std::string& hexKey);
    // Routes connections through a SOCKS5 proxy on 127.0.0.1:port.
    bool UseSocksProxy(uint16_t port);

    // ---- the service's settings ----
    XmppServiceSettings XmppService() const override;
    const char* XmppDomain() const override;
    VekFilePath TrustedAuthoritiesFile() const override;
    void ComputerLocation(VekUtf8String& location) const override;
    void PasswordResetMailPassword(VekUtf8String& password) const override;

    // ---- the shared components' settings ----
    bool IsNetworkProxyOn() const override;
    ProxyConfig CurrentNetworkProxy() const override;
    void NetworkProxyCredentials(VekUtf8String& username, VekUtf8String& password) const override;
    VekFilePath ApplicationDatabaseFolder() const override;

private:
    DesktopSession _session;
    // The session's preference store, for the secure values.
    std::unique_ptr<UserPreferences> _preferences;
    mutable std::mutex _serviceMutex;
    XmppServiceSettings _service;
    std::string _caFile;
    std::string _location;
    bool _proxyOn = false;
    ProxyConfig _proxy;
    XmppTestConfig* _previous = nullptr;
    SharedConfiguration::Source _previousSharedSource = nullptr;
};

// What a provider reported, as "LoggedIn:<dotted address>" and "Disconnected:<reason>".
// The roster, presence and own-attribute reports that follow every login
// are not recorded.
class RecordingCallbacks : public AccountManagementProviderCallbacks {
public:
    std::vector<std::string> Events();
    size_t Count(const std::string& prefix);

    void LoggedIn(unsigned long localAddress) override;
    void Disconnected(DisconnectReason reason) override;
    void RosterUpdate(const VekRoster&) override {}
    void SendInvitationComplete(SendInvitationStatus, const std::string&) override {
        add("SendInvitationComplete");
    }
    void InvitationReceived(const std::string&) override { add("InvitationReceived"); }
    void ChangePasswordComplete(bool) override { add("ChangePasswordComplete"); }
    void DeleteAccountComplete(bool) override { add("DeleteAccountComplete"); }
    void RetrieveAccountAttributesComplete(const AccountWithAttributes&) override {}
    void StoreAccountAttributesComplete(bool) override { add("StoreAccountAttributesComplete"); }
    void FindAccountsComplete(bool, const std::vector<AccountWithAttributes>&) override {
        add("FindAccountsComplete");
    }
    void MessageReceived(const AccountMessage&) override { add("MessageReceived"); }
    void PresenceUpdate(const AccountPresence&) override {}

private:
    void add(const std::string& event);

    std::mutex _mutex;
    std::vector<std::string> _events;
};

// Polls `poll` (the provider's DoSomeProcessing, on the test's thread) until
// `done` holds; false when it never does within a generous bound.
bool PollUntil(const std::function<bool()>& poll, const std::function<bool()>& done);
