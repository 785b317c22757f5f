#pragma once
// The search part of the XMPP provider: account search through the service's
// user-search component. One search is outstanding at a time, the others
// wait in a queue, and each answer belongs to the queue's front (a plain
// search or the look-up before an invitation). Account thread only.

#include "GlooxLink.h"

#include <gloox/search.h>
#include <gloox/searchhandler.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class GlooxAccountSearch : public gloox::SearchHandler {
public:
    // An account search waiting in the queue: a plain search, or the look-up
    // before an invitation to `invitee`.
    struct SearchInfo {
        std::string invitee;
        AccountMediaSharing sharing;
    };
    // Sends the invitation whose look-up found exactly the invitee.
    using Invite =
        std::function<void(const std::string& invitee, const AccountMediaSharing& sharing)>;

    GlooxAccountSearch(GlooxLink& link, Invite invite);
    GlooxAccountSearch(const GlooxAccountSearch&) = delete;
    GlooxAccountSearch& operator=(const GlooxAccountSearch&) = delete;

    // The search object on a login connection's client; Release drops it,
    // before the client goes.
    void Attach();
    void Release();
    // A new connection: the searches still queued are dropped, unanswered.
    void DropQueued();

    // Queues the search; it starts at once when no other is outstanding.
    void findAccounts(const AccountSearch& search, const SearchInfo& info);

    // ---- library callbacks ----
    void handleSearchFields(const gloox::JID& directory, int fields,
                            const std::string& instructions) override;
    void handleSearchFields(const gloox::JID& directory, const gloox::DataForm* form) override;
    void handleSearchResult(const gloox::JID& directory,
                            const gloox::SearchResultList& resultList) override;
    void handleSearchResult(const gloox::JID& directory, const gloox::DataForm* form) override;
    void handleSearchError(const gloox::JID& directory, const gloox::Error* error) override;

private:
    void startXmppSearch(const AccountSearch& search);
    void processXmppSearchResult(bool ok, const std::vector<AccountWithAttributes>& accounts);

    GlooxLink& _link;
    Invite _invite;
    // Hangs on the client and goes before it.
    std::unique_ptr<gloox::Search> _search;
    std::deque<std::pair<AccountSearch, SearchInfo>> _searchQueue;
};
