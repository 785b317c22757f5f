// The directory's answer to the look-up before an invitation, handed to the
// search handler of a client connected to nothing: the invitation goes to the
// very name asked for, found among every account the directory matched (the
// names read from the accounts' addresses, whose node the XMPP library folds
// to lower case).

#include "GlooxAccountSearch.h"
#include "OfflineGlooxSession.h"

#include <gloox/searchhandler.h>
#include <gloox/tag.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
    AccountManagerInterface::SendInvitationStatus status;
    std::vector<std::string> invited;
};

// The look-up of "bob" answered with these accounts.
Outcome LookUp(const std::vector<std::string>& found) {
    OfflineGlooxSession session;
    Outcome outcome;
    GlooxAccountSearch search(session.link, [&](const std::string& invitee, const AccountMediaSharing&) {
        outcome.invited.push_back(invitee);
    });
    search.Attach();
    AccountSearch asked;
    asked.screenName = "bob";
    GlooxAccountSearch::SearchInfo info;
    info.invitee = "bob";
    search.findAccounts(asked, info);
    // The entry's address is read from its element form.
    gloox::SearchResultList withAddresses;
    for (size_t i = 0; i < found.size(); ++i) {
        gloox::Tag item("item");
        item.addAttribute("jid", found[i] + "@" + session.settings.XmppDomain());
        withAddresses.push_back(new gloox::SearchFieldStruct(&item));
    }
    search.handleSearchResult(gloox::JID("search.halvane.test"), withAddresses);
    for (const gloox::SearchFieldStruct* item : withAddresses)
        delete item;
    search.Release();
    EXPECT_EQ(session.reports.invitations, 1);
    outcome.status = session.reports.invitationStatus;
    return outcome;
}

TEST(GlooxAccountSearch, TheInviteeIsFoundAmongEveryAccountTheDirectoryMatched) {
    const struct {
        std::vector<std::string> found;
        bool invited;
    } cases[] = {
        {{"bob"}, true},
        // A directory matching by prefix answers several.
        {{"bobby", "bob"}, true},
        {{"bob", "bobby", "bobo"}, true},
        {{"bobby"}, false},
        {{"bobby", "bobo"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        const Outcome outcome = LookUp(c.found);
        EXPECT_EQ(outcome.status, c.invited ? AccountManagerInterface::InvitationSent
                                            : AccountManagerInterface::ScreenNameNotFound)
            << c.found.size();
        EXPECT_EQ(outcome.invited, c.invited ? std::vector<std::string>{"bob"} : std::vector<std::string>{})
            << c.found.size();
    }
}

}  // namespace
