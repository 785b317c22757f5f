#pragma once
// The process-wide account service, as far as the friends' catalogue cache
// listens to it: the one instance and the signal on which every presence
// received from the account service is reported. The presence signal is
// emitted on the account thread; a handler connected without an event loop
// runs there and must not block it.

#include "SignalSlot.h"

#include <string>

// One presence of a friend's computer.
struct AccountPresence {
    std::string user;      // the friend's screen name
    std::string location;  // the friend's computer (the account resource)
    bool available = false;
    // Which media the friend shares with the user.
    bool music = false;
    bool photo = false;
    bool video = false;
};

class AccountManager {
public:
    AccountManager() = default;
    virtual ~AccountManager() = default;
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    // The process-wide instance; null until the account service is created.
    static AccountManager* _sInstance;
    // The instance, traced as an assertion when there is none yet.
    static AccountManager* Instance();

    // Reports one received presence to every connected handler.
    void PresenceUpdate(const AccountPresence& presence);

    Signal1<AccountPresence> _presenceUpdateSignal;
};
