#include "GlooxChat.h"

#include "AccountSettings.h"
#include "GlooxRoster.h"
#include "VekTrace.h"

#include <gloox/chatstatefilter.h>
#include <gloox/message.h>
#include <gloox/messageeventfilter.h>
#include <gloox/messagesession.h>

void GlooxChat::Attach() { _link.client->registerMessageSessionHandler(this, 0); }

void GlooxChat::Release() {
    if (_messageSession && _link.client)
        _link.client->disposeMessageSession(_messageSession);
    _messageSession = nullptr;
}

void GlooxChat::adoptMessageSession(gloox::MessageSession* session) {
    if (_messageSession && _link.client)
        _link.client->disposeMessageSession(_messageSession);
    _messageSession = session;
    session->registerMessageHandler(this);
    // The session owns its filters and deletes them with itself.
    auto* events = new gloox::MessageEventFilter(session);
    events->registerMessageEventHandler(this);
    auto* chatStates = new gloox::ChatStateFilter(session);
    chatStates->registerChatStateHandler(this);
}

void GlooxChat::SendMessage(const AccountMessage& message) {
    if (!_link.connectionCheck())
        return;
    gloox::JID jid;
    userIdToJidWithoutLocation(message.user, jid);
    if (!message.location.empty())
        jid.setResource(message.location);
    if (_messageSession)
        _link.client->disposeMessageSession(_messageSession);
    _messageSession = nullptr;
    adoptMessageSession(new gloox::MessageSession(_link.client.get(), jid, true, 0));
    _messageSession->send(message.body, message.subject);
}

void GlooxChat::handleMessageSession(gloox::MessageSession* session) {
    VEK_INFO("got new message session");
    VEK_ASSERT(session);
    if (!session)
        return;
    adoptMessageSession(session);
}

void GlooxChat::handleMessage(const gloox::Message& message,
                              gloox::MessageSession*) {
    const gloox::JID& from = message.from();
    if (!from) {
        VEK_WARNING("Dropped a message whose sender cannot be read");
        return;
    }
    if (from.username().empty() && from.full() != AccountSettings::Current().XmppDomain()) {
        VEK_WARNING("Dropped a message from %s, which is neither a user nor the service",
                    from.full().c_str());
        return;
    }
    // What people who are not friends write never reaches the log.
    if (GlooxRoster::isFriendOnRoster(_link.rosterManager(), from))
        VEK_DEBUG("Received Message: %s", message.body("default").c_str());
    else
        VEK_DEBUG("Received Message from a sender who is not a friend (%zu bytes)", message.body("default").size());
    AccountMessage received;
    jidToUserId(from, received.user);
    received.body = message.body("default");
    received.subject = message.subject("default");
    received.location = from.resource();
    _link.callbacks.MessageReceived(received);
}

void GlooxChat::handleMessageEvent(const gloox::JID& from,
                                   gloox::MessageEventType event) {
    VEK_INFO("received message event: %d from: %s\n", event, from.full().c_str());
}

void GlooxChat::handleChatState(const gloox::JID& from, gloox::ChatStateType state) {
    VEK_INFO("received chat state: %d from: %s\n", state, from.full().c_str());
}
