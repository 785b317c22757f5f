#pragma once
// The chat part of the XMPP provider: one-to-one chat between friends, one
// message session at a time, the last one sent or opened by a friend.
// Account thread only.

#include "GlooxLink.h"

#include <gloox/chatstatehandler.h>
#include <gloox/messageeventhandler.h>
#include <gloox/messagehandler.h>
#include <gloox/messagesessionhandler.h>

class GlooxChat : public gloox::MessageSessionHandler,
                  public gloox::MessageHandler,
                  public gloox::MessageEventHandler,
                  public gloox::ChatStateHandler {
public:
    explicit GlooxChat(GlooxLink& link) : _link(link) {}
    GlooxChat(const GlooxChat&) = delete;
    GlooxChat& operator=(const GlooxChat&) = delete;

    // Registers with the connection's client for the conversations friends
    // open.
    void Attach();
    // The end of the connection: the session goes back to the client, which
    // disposes of it.
    void Release();

    void SendMessage(const AccountMessage& message);

    // ---- library callbacks ----
    // The conversation a friend opened replaces the current one.
    void handleMessageSession(gloox::MessageSession* session) override;
    // Reported only from a friend (a node at any domain) or from the bare
    // service domain; a sender that cannot be read, or another node-less
    // sender, could pass for the service and is dropped.
    void handleMessage(const gloox::Message& message, gloox::MessageSession* session) override;
    void handleMessageEvent(const gloox::JID& from, gloox::MessageEventType event) override;
    void handleChatState(const gloox::JID& from, gloox::ChatStateType state) override;

private:
    // `session` becomes the one message session, with this object as its
    // handler and its event and chat-state filters.
    void adoptMessageSession(gloox::MessageSession* session);

    GlooxLink& _link;
    gloox::MessageSession* _messageSession = nullptr;  // the client's; disposed through it
};
