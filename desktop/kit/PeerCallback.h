#pragma once
// The desktop's registration with the peer engine for its start and stop
// notifications; the engine calls it on its own threads.

#include "PeerMain.h"

class PeerCallback : public PeerCallbackInterface {
public:
    void Started() override;
    void Stopped() override;
    ~PeerCallback() override = default;
};

extern PeerCallback g_peerCallback;
