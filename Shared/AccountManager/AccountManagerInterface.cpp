/*
 * Reads the stored login, names the share groups and defines the order of the roster set. The
 * comparison goes from band to activity to name, and a later key counts only when the earlier ones
 * tie.
 */
#include "AccountManagerInterface.h"

#include "AccountSettings.h"

#include <algorithm>

// newAccount stays false and the mail address and full name stay empty, so the result describes a
// login to an existing account.
AccountLoginParameters AccountLoginParameters::Configured() {
    VekUtf8String screenName;
    VekUtf8String password;
    AccountSettings::Current().StoredAccount(screenName, password);
    AccountLoginParameters parameters;
    parameters.screenName = screenName.ToStdString();
    parameters.password = password.ToStdString();
    return parameters;
}

const std::string AccountManagerInterface::MusicGroup = "Music";
const std::string AccountManagerInterface::PhotoGroup = "Photo";
const std::string AccountManagerInterface::VideoGroup = "Video";

namespace {

// A pending friend shares the friends' band.
int statusRank(VekRosterItem::Status status) {
    return status == VekRosterItem::StatusFriendPending ? VekRosterItem::StatusFriend : status;
}

// ASCII letters folded, every other byte compared as it is, whatever the
// process's locale.
unsigned char folded(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y) { return folded(x) < folded(y); });
}

}  // namespace

bool VekRosterSortingCompFn::operator()(const VekRosterItem& a, const VekRosterItem& b) const {
    const int rankA = statusRank(a.status);
    const int rankB = statusRank(b.status);
    if (rankA != rankB)
        return rankA < rankB;
    if (a.active != b.active)
        return a.active;
    // With equal band and activity, "Bob" and "bob" compare equal both ways, so the set keeps
    // whichever was inserted first.
    return lessIgnoringCase(a.name, b.name);
}
