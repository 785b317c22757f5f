#include "FriendSongMessages.h"

Signal1<FriendSongMessage>& FriendSongMessages() {
    // Never destroyed: emissions and connectors of threads still running at
    // exit must find it.
    static auto* const signal = new Signal1<FriendSongMessage>;
    return *signal;
}
