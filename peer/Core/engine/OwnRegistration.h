#pragma once
// This computer's peer server has just registered with the connection
// server. The serving side announces it; the running client side listens,
// so that a friend list asked for a moment before (which could not name this
// computer yet) is asked for again at once rather than a minute later.
//
// One listener at a time. The listener runs on the announcing thread with
// the notice's mutex held: it must only hand the news over (set a flag).

#include <functional>

namespace OwnRegistration {

using Listener = std::function<void()>;

// Replaces the listener (none stops listening); once it returns, no call of
// the previous listener runs any more.
void Listen(Listener listener);
// Tells the listener, if there is one.
void Announce();

}  // namespace OwnRegistration
