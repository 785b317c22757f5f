/*
 * Calls from the layer under test end as text in `log`, and a test compares those entries with
 * what it expects. An operation changes no account and reports no result by itself; an answer
 * comes back only if `onLogin` gives one. Login is the operation with two entries, one before the
 * hook and one after it, so whatever the hook sets off on the same thread is logged between them.
 * Polling is counted in `polls` instead, which keeps the log free of entries that depend on
 * timing.
 */
#pragma once
// An account provider that records every operation that reaches it as
// "Name:argument" (in arrival order, thread-safe), for tests of the account
// thread and of the sessions above it. Login runs the test's hook, which may
// report through the manager's callbacks as the XMPP provider would.

#include "AccountManagementProvider.h"
#include "ThreadSyncHelpers.h"

#include <atomic>
#include <functional>
#include <string>

class RecordingProvider : public AccountManagementProvider {
public:
    // The callbacks are kept by reference, so they must outlive the provider.
    explicit RecordingProvider(AccountManagementProviderCallbacks& callbacks)
        : _callbacks(callbacks) {}

    // Set this before another thread can call Login: unlike `log` and `polls`, a std::function has
    // no protection against being assigned while it is read.
    std::function<void(const AccountLoginParameters&, AccountManagementProviderCallbacks&)> onLogin;
    EventLog log;
    std::atomic<int> polls{0};

    void LoginWithConfiguredAccount() override { log.Add("LoginWithConfiguredAccount"); }
    void Login(const AccountLoginParameters& p) override {
        // Empty fields keep their slashes: ann with password pw and nothing else gives
        // "Login:ann/pw//", and as a new account "Login:ann/pw///new".
        log.Add("Login:" + p.screenName + "/" + p.password + "/" + p.email + "/" + p.fullName +
                (p.newAccount ? "/new" : ""));
        if (onLogin)
            onLogin(p, _callbacks);
        log.Add("Login done:" + p.screenName);
    }
    void Disconnect() override { log.Add("Disconnect"); }
    void DeleteAccount() override { log.Add("DeleteAccount"); }
    void ChangePassword(const std::string& a) override { log.Add("ChangePassword:" + a); }
    void ResetPassword(const std::string& a) override { log.Add("ResetPassword:" + a); }
    void RetrieveAccountAttributes(const std::string& a) override {
        log.Add("RetrieveAccountAttributes:" + a);
    }
    void StoreAccountAttributes(const AccountAttributes& a) override {
        log.Add("StoreAccountAttributes:" + a.email + "/" + a.fullName);
    }
    void SendInvitation(const std::string& a, const AccountMediaSharing& s) override {
        log.Add("SendInvitation:" + a + sharing(s));
    }
    void DeleteRosterItem(const std::string& a) override { log.Add("DeleteRosterItem:" + a); }
    void AcceptInvitation(const std::string& a) override { log.Add("AcceptInvitation:" + a); }
    void DeclineInvitation(const std::string& a) override { log.Add("DeclineInvitation:" + a); }
    void UpdateAccountSharingSettings(const std::string& a, const AccountMediaSharing& s) override {
        log.Add("UpdateAccountSharingSettings:" + a + sharing(s));
    }
    void FindAccountsByScreenName(const std::string& a) override {
        log.Add("FindAccountsByScreenName:" + a);
    }
    void SendMessage(const AccountMessage& m) override {
        log.Add("SendMessage:" + m.user + "/" + m.body + "/" + m.subject + "/" + m.location);
    }
    void UpdateRosterGroups(const BuddyList& list) override {
        // Each group is closed by a semicolon: ann in A and B gives
        // "UpdateRosterGroups:ann[A;B;]", and an empty list leaves just the prefix.
        std::string text = "UpdateRosterGroups:";
        for (const Buddy& buddy : list.buddies) {
            text += buddy.name + "[";
            for (const std::string& group : buddy.groups)
                text += group + ";";
            text += "]";
        }
        log.Add(text);
    }
    bool DoSomeProcessing() override {
        ++polls;
        return true;
    }

private:
    // The three places are fixed, with a dash for what is not shared: music alone gives "/m--", so
    // an invitation to bob reads "SendInvitation:bob/m--".
    static std::string sharing(const AccountMediaSharing& s) {
        return std::string("/") + (s.music ? "m" : "-") + (s.photo ? "p" : "-") + (s.video ? "v" : "-");
    }

    AccountManagementProviderCallbacks& _callbacks;
};
