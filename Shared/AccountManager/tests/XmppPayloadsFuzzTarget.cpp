// Fuzz entry point: the XMPP payloads this client reads itself, parsed by the
// XMPP library's own parser as the client does. The first byte picks the
// reader: a directory search's answer as a data form or as the older list of
// items (for a plain search, and for the look-up before an invitation), a
// vCard (the user's own and a friend's), and a chat message's sender. Each
// answer is reported exactly once; a search answer reports one account per
// item; a message reaches the application only from a user or the service,
// under the sender's own name.
//
// The client is connected to nothing: its connection says it is up and drops
// what it is given, so a search is queued as the user's would be.
//
// Built into the regression test of the normal test run, and into a libFuzzer
// binary with HALVANE_LIBFUZZER (clang only).

#include "FuzzInvariant.h"
#include "FuzzScratch.h"
#include "GlooxAccountAttributes.h"
#include "GlooxAccountSearch.h"
#include "GlooxChat.h"
#include "OfflineGlooxSession.h"

#include <gloox/dataform.h>
#include <gloox/message.h>
#include <gloox/parser.h>
#include <gloox/searchhandler.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <gloox/vcard.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* what) { FuzzInvariantBroken("XMPP payloads", what, gData, gSize); }

// The first complete element the parser hands out (a clone: the parser
// deletes its own).
class FirstElement : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override {
        if (tag != nullptr && !_tag)
            _tag.reset(tag->clone());
    }
    std::unique_ptr<gloox::Tag> Take() { return std::move(_tag); }

private:
    std::unique_ptr<gloox::Tag> _tag;
};

std::unique_ptr<gloox::Tag> parse(const uint8_t* data, size_t size) {
    FirstElement first;
    gloox::Parser parser(&first);
    std::string text(reinterpret_cast<const char*>(data), size);
    parser.feed(text);
    return first.Take();
}

size_t itemCount(const gloox::Tag& answer) {
    size_t count = 0;
    for (const gloox::Tag* child : answer.children())
        count += child->name() == "item" ? 1 : 0;
    return count;
}

// Byte 1: an invitee's look-up (odd) or a plain search; byte 2: a data form
// (odd) or the list of items; then the answer's element.
void readSearchAnswer(const uint8_t* data, size_t size) {
    if (size < 2)
        return;
    const bool invitation = (data[0] & 1) != 0;
    const bool form = (data[1] & 1) != 0;
    const std::unique_ptr<gloox::Tag> answer = parse(data + 2, size - 2);
    OfflineGlooxSession session;
    int invited = 0;
    GlooxAccountSearch search(session.link, [&](const std::string&, const AccountMediaSharing&) { ++invited; });
    search.Attach();
    AccountSearch asked;
    asked.screenName = "bob";
    GlooxAccountSearch::SearchInfo info;
    if (invitation)
        info.invitee = "bob";
    search.findAccounts(asked, info);
    const gloox::JID directory(std::string("search.") + session.settings.XmppDomain());
    if (form) {
        const std::unique_ptr<gloox::DataForm> read(answer ? new gloox::DataForm(answer.get()) : nullptr);
        search.handleSearchResult(directory, read.get());
    } else {
        gloox::SearchResultList items;
        if (answer)
            for (const gloox::Tag* child : answer->children())
                if (child->name() == "item" && child->hasAttribute("jid"))
                    items.push_back(new gloox::SearchFieldStruct(child));
        search.handleSearchResult(directory, items);
        for (const gloox::SearchFieldStruct* item : items)
            delete item;
    }
    search.Release();
    const CountedReports& reports = session.reports;
    if (invitation) {
        if (reports.invitations != 1 || reports.searches != 0)
            fail("an invitee's look-up was not answered exactly once");
        if (invited > 1)
            fail("one look-up sent more than one invitation");
        return;
    }
    if (reports.searches != 1 || reports.invitations != 0)
        fail("a search was not answered exactly once");
    if (!form && answer && reports.accounts > itemCount(*answer))
        fail("a search reported more accounts than the answer has items");
}

// Byte 1: the user's own vCard (odd) or a friend's; then the vCard element.
void readVCard(const uint8_t* data, size_t size) {
    if (size < 1)
        return;
    const bool own = (data[0] & 1) != 0;
    const std::unique_ptr<gloox::Tag> element = parse(data + 1, size - 1);
    OfflineGlooxSession session;
    GlooxAccountAttributes attributes(session.link, [] {});
    const gloox::JID from(own ? std::string() : std::string("bob@") + session.settings.XmppDomain());
    const std::unique_ptr<gloox::VCard> vcard(element ? new gloox::VCard(element.get()) : nullptr);
    attributes.handleVCard(from, vcard.get());
    if (session.reports.attributes != 1)
        fail("a vCard was not reported exactly once");
}

// A message element: its sender ("from"), body and subject.
void readChatMessage(const uint8_t* data, size_t size) {
    const std::unique_ptr<gloox::Tag> element = parse(data, size);
    if (!element)
        return;
    OfflineGlooxSession session;
    GlooxChat chat(session.link);
    const gloox::Tag* body = element->findChild("body");
    const gloox::Tag* subject = element->findChild("subject");
    gloox::Message message(gloox::Message::Chat, session.link.jid, body ? body->cdata() : std::string(),
                           subject ? subject->cdata() : std::string());
    const gloox::JID from(element->findAttribute("from"));
    message.setFrom(from);
    chat.handleMessage(message, nullptr);
    const std::vector<AccountMessage>& received = session.reports.messages;
    if (received.size() > 1)
        fail("one message reached the application twice");
    if (received.empty())
        return;
    if (!from || (from.username().empty() && from.full() != session.settings.XmppDomain()))
        fail("a message from neither a user nor the service reached the application");
    if (received.front().user != from.username() || received.front().location != from.resource())
        fail("a message reached the application under another sender");
}

const FuzzReader kReaders[] = {readSearchAnswer, readVCard, readChatMessage};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gData = data;
    gSize = size;
    RunFuzzReader(kReaders, data, size);
    return 0;
}
