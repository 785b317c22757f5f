/*
 * Sets up the parties and the server that the friends tests share. A Party owns a configuration,
 * the reports and a provider, and its constructor, Login, Poll and destructor enter the provider
 * through As, so that the provider works with that party's configuration. PollParties gives every
 * party a turn until a condition holds. XmppFriendsServer brings up the certificates, prosody and
 * the search component in that order and enters each account in both.
 */
#include "XmppFriendsSupport.h"

#include "ServiceProcess.h"

Party::Party(const std::string& name_, uint16_t port, const std::string& caFile,
             const std::string& location_)
    : name(name_), location(location_), config("127.0.0.1", port, caFile) {
    // The provider is created inside As, after the location is set, so that its constructor
    // already runs under this party's configuration.
    As([this] {
        if (config.Valid())
            config.SetLocation(location);
        provider = std::make_unique<AccountManagerGlooxImpl>(reports);
    });
}

Party::~Party() {
    // Left to the member destructors, the provider would go after this body, when this
    // configuration is no longer the current one.
    As([this] { provider.reset(); });
}

void Party::As(const std::function<void()>& action) { config.RunAsCurrent(action); }

void Party::Login(const std::string& password) {
    AccountLoginParameters parameters;
    parameters.screenName = name;
    parameters.password = password;
    As([&] { provider->Login(parameters); });
}

void Party::Poll() {
    As([this] { provider->DoSomeProcessing(); });
}

const VekRoster& Party::LastRoster() const {
    static const VekRoster none;
    // The reference points into the vector of rosters, so a later report can invalidate it; fetch
    // it again after polling.
    return reports.rosters.empty() ? none : reports.rosters.back();
}

BuddyList Party::Buddies() { return config.FriendList(); }

BuddyList Party::AvailableMedia() {
    BuddyList list;
    config.Settings().AvailableMediaFriends(list);
    return list;
}

bool PollParties(const std::vector<Party*>& parties, const std::function<bool()>& done) {
    return PollUntil(
        [&] {
            for (Party* party : parties)
                party->Poll();
            return true;
        },
        done);
}

const VekRosterItem* FindItem(const VekRoster& roster, const std::string& name) {
    for (const VekRosterItem& item : roster)
        if (item.name == name)
            return &item;
    return nullptr;
}

std::vector<std::string> Groups(std::initializer_list<const char*> names) {
    return std::vector<std::string>(names.begin(), names.end());
}

bool XmppFriendsServer::Start(const std::vector<std::string>& accounts, std::string& error,
                              ProsodyOptions options) {
    options.certificate = _pki.Cert("good");
    options.key = _pki.Key("good");
    // Prosody and the search component must be given the same port and secret, or the component
    // cannot join.
    const uint16_t componentPort = FreeLoopbackPort();
    const std::string secret = RandomToken(16);
    _prosody.SetComponent(componentPort, secret);
    if (!_pki.Create(error) || !_prosody.Start(options, error) ||
        !_search.Start(componentPort, secret, error))
        return false;
    for (const std::string& account : accounts)
        if (!AddAccount(account, error))
            return false;
    return true;
}

bool XmppFriendsServer::AddAccount(const std::string& name, std::string& error) {
    _accounts.push_back(name);
    // The search component gets the whole list each time, and only once prosody has accepted the
    // user.
    return _prosody.AddUser(name, Password(name), error) && _search.SetAccounts(_accounts);
}
