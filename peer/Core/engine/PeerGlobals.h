#pragma once
// The engine's process-wide state, shared by its entry points (PeerMain.cpp)
// and its supervisor (AppProcessor.cpp). Lock order: g_PeerControlMutex
// before g_PeerCallbackMutex and before g_ClientCacheMutex; the run thread
// takes g_PeerControlMutex while it holds g_ShutdownMutex, so nothing takes
// g_ShutdownMutex while holding g_PeerControlMutex.

#include "PThreadUtils.h"

class AppProcessor;
class ClientCache;
class EngineMemberFactory;
class PeerCallbackInterface;

extern PThreadMutex g_ClientCacheMutex;
extern PThreadMutex g_networkChangesCallbackMutex;
extern PThreadMutex g_PeerCallbackMutex;
extern PThreadMutex g_PeerControlMutex;
extern PThreadMutex g_ShutdownMutex;
extern PThreadCondition g_ShutdownCondition;

// Set and cleared only by the run thread.
extern AppProcessor* TheAppProcessor;
// Published by the supervisor's Initialize, cleared by the run thread; both
// under g_ClientCacheMutex.
extern ClientCache* TheClientCache;
// Not owned; guarded by g_PeerCallbackMutex.
extern PeerCallbackInterface* g_PeerCallback;
// Guarded by g_networkChangesCallbackMutex.
extern void (*g_networkChangesCallback)(bool);
// The factory of the supervisor's members that other parts build; not owned.
extern EngineMemberFactory* g_EngineMemberFactory;

// Under g_PeerCallbackMutex, calls Started or Stopped on the registered
// callback, or traces that there is none.
void NotifyPeerCallback(bool started);
