#pragma once
// The songs this computer plays from friends' libraries, as the account
// session tells each friend. The engine, which owns the play event's record
// and its chat form, emits one message per play that started; the account
// session sends each one to its friend as a chat message. The signal lives
// here, below the engine, so that the account service needs nothing of it.

#include "SignalSlot.h"

#include <string>

struct FriendSongMessage {
    std::string friendName;  // the friend whose song plays
    std::string chatBody;    // the event's chat form; empty when it could not be made
};

// The process's one signal of these messages; emitted on the serving
// thread that started the play.
Signal1<FriendSongMessage>& FriendSongMessages();
