#pragma once
// A stand-in for the peer engine's entry points, linked in their place into
// the desktop's test programs (the rest of the engine library stays real).
// It keeps no engine: a test scripts what the entry points answer and how
// long they take, publishes a catalogue cache of its own making, and raises
// the engine's two global signals. Gates replace time: a held start or
// shutdown waits until the test lets it go.

#include "PeerMain.h"

#include <string>
#include <vector>

class ClientCache;

namespace enginestub {

// Back to a stopped engine with nothing scripted.
void Reset();

// What PeerStart answers (0, or a thread-creation error).
void SetStartResult(int error);
// A held start blocks inside PeerStart until released; a held shutdown blocks
// inside PeerShutdown (for ever, unless released).
void HoldStart(bool hold);
void HoldShutdown(bool hold);
// Waits until a call is blocked at the start (or shutdown) gate.
bool WaitUntilStartHeld();
bool WaitUntilShutdownHeld();

// The cache PeerClientCacheHolder lends while the engine runs (none: null).
void PublishClientCache(ClientCache* cache);

bool Running();
// The entry points called, in order ("PeerStart", "PeerShutdown", ...), each
// with the thread it ran on.
struct Call {
    std::string name;
    unsigned long thread;
};
std::vector<Call> Calls();

// The engine's global signals, raised as an engine thread would.
void EmitCriticalError(int code);
void EmitAlbumLimit(const PeerClientDpapLimitEvent& event);

}  // namespace enginestub
