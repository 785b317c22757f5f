#include "GlooxAccountSearch.h"

#include "AccountSettings.h"
#include "VekTrace.h"

#include <gloox/dataform.h>
#include <gloox/dataformitem.h>
#include <gloox/error.h>

#include <memory>
#include <utility>

namespace {

// The fields of the search form after "user", all sent empty.
const char* const kEmptySearchFields[] = {"fn",       "first",   "middle",  "last",
                                          "nick",     "bday",    "locality", "email",
                                          "orgname",  "orgunit"};

gloox::JID searchDirectory() {
    return gloox::JID(std::string("search.") + AccountSettings::Current().XmppDomain());
}

std::string fieldValue(const gloox::DataFormFieldContainer& container, const char* name) {
    const gloox::DataFormField* field = container.field(name);
    return field ? field->value() : std::string();
}

}  // namespace

GlooxAccountSearch::GlooxAccountSearch(GlooxLink& link, Invite invite)
    : _link(link), _invite(std::move(invite)) {}

void GlooxAccountSearch::Attach() { _search = std::make_unique<gloox::Search>(_link.client.get()); }

void GlooxAccountSearch::Release() { _search.reset(); }

void GlooxAccountSearch::DropQueued() {
    for (; !_searchQueue.empty(); _searchQueue.pop_front())
        VEK_WARNING("Dropping unprocessed searches on re-connect");
}

void GlooxAccountSearch::findAccounts(const AccountSearch& search, const SearchInfo& info) {
    if (!_link.connectionCheck())
        return;
    _searchQueue.emplace_back(search, info);
    if (_searchQueue.size() == 1)
        startXmppSearch(search);
}

void GlooxAccountSearch::startXmppSearch(const AccountSearch& search) {
    if (!_search)
        return;
    auto* form = new gloox::DataForm(gloox::TypeSubmit);
    form->addField(gloox::DataFormField::TypeTextSingle, "user", search.screenName);
    for (const char* name : kEmptySearchFields)
        form->addField(gloox::DataFormField::TypeTextSingle, name, std::string());
    // The search object owns the form from here.
    _search->search(searchDirectory(), form, this);
}

void GlooxAccountSearch::handleSearchResult(const gloox::JID& directory,
                                            const gloox::DataForm* form) {
    VEK_INFO("Received search results form: dir: %s", directory.full().c_str());
    std::vector<AccountWithAttributes> accounts;
    if (form) {
        for (const gloox::DataFormItem* item : form->items()) {
            if (!item->hasField("jid")) {
                processXmppSearchResult(false, accounts);
                return;
            }
            AccountWithAttributes account;
            jidToUserId(gloox::JID(fieldValue(*item, "jid")), account.screenName);
            account.email = fieldValue(*item, "email");
            account.fullName = fieldValue(*item, "fn");
            accounts.push_back(std::move(account));
        }
    }
    processXmppSearchResult(true, accounts);
}

void GlooxAccountSearch::handleSearchResult(const gloox::JID&,
                                            const gloox::SearchResultList& resultList) {
    VEK_INFO("Received search results (%d)", static_cast<int>(resultList.size()));
    std::vector<AccountWithAttributes> accounts;
    for (const gloox::SearchFieldStruct* entry : resultList) {
        // The entry shows its address only in its element form.
        const std::unique_ptr<gloox::Tag> tag(entry->tag());
        AccountWithAttributes account;
        jidToUserId(gloox::JID(tag->findAttribute("jid")), account.screenName);
        account.email = entry->email();
        account.fullName = entry->first();
        accounts.push_back(std::move(account));
    }
    processXmppSearchResult(true, accounts);
}

void GlooxAccountSearch::handleSearchError(const gloox::JID& directory, const gloox::Error*) {
    VEK_ERROR("Search Error. Dir: %s", directory.full().c_str());
    processXmppSearchResult(false, {});
}

void GlooxAccountSearch::handleSearchFields(const gloox::JID& directory,
                                            const gloox::DataForm*) {
    VEK_WARNING("(Unexpected) Received search fields form: dir: %s", directory.full().c_str());
}

void GlooxAccountSearch::handleSearchFields(const gloox::JID& directory, int fields,
                                            const std::string& instructions) {
    VEK_INFO("Received search fields info: Dir: %s, fields: %d, instructions: %s",
             directory.full().c_str(), fields, instructions.c_str());
}

void GlooxAccountSearch::processXmppSearchResult(
    bool ok, const std::vector<AccountWithAttributes>& matchingAccounts) {
    VEK_ASSERT(!_searchQueue.empty());
    if (_searchQueue.empty())
        return;
    // The front leaves the queue before anything is reported: a caller may
    // queue the next search from inside the report.
    const auto front = std::move(_searchQueue.front());
    _searchQueue.pop_front();
    const SearchInfo& info = front.second;
    if (info.invitee.empty()) {
        _link.callbacks.FindAccountsComplete(ok, matchingAccounts);
    } else {
        // A directory may match without regard to case, and answers with as
        // many accounts as it likes: an invitation goes only to the very
        // name asked for, found among them.
        bool found = false;
        if (ok)
            for (const AccountWithAttributes& account : matchingAccounts)
                found = found || account.screenName == info.invitee;
        if (ok && !found && !matchingAccounts.empty()) {
            VEK_ERROR("Unexpected result when looking up screen name before sending "
                      "invitation. Looked for: \"%s\" Found: \"%s\" (of %zu)",
                      info.invitee.c_str(), matchingAccounts.front().screenName.c_str(),
                      matchingAccounts.size());
        }
        _link.callbacks.SendInvitationComplete(found ? AccountManagerInterface::InvitationSent
                                                     : AccountManagerInterface::ScreenNameNotFound,
                                               info.invitee);
        if (found)
            _invite(info.invitee, info.sharing);
    }
    if (!_searchQueue.empty())
        startXmppSearch(_searchQueue.front().first);
}
