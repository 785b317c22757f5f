#pragma once
// The cancellation hook the engine's blocking network calls poll (every
// 1000 ms by default): it asks them to stop once its owning processor must
// shut down. Owners that stop for more reasons override MustAbort. Made per
// blocking operation and deleted by its maker afterwards.

#include "SocketUtils.h"

class Processor;

class AbortOnShutdownCallback : public AbortCallback {
public:
    explicit AbortOnShutdownCallback(Processor& owner) : _owner(owner) {}
    bool MustAbort() override;

protected:
    Processor& _owner;
};
