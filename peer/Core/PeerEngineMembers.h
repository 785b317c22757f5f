#pragma once
// The program's factory of the engine's members: the parts built so far.
// A member whose part does not exist yet is absent (none is made).

#include "EngineMembers.h"

class PeerEngineMembers : public EngineMemberFactory {
public:
    std::unique_ptr<Processor> CreateServerProcessor(const Peer& localPeer) override;
    std::unique_ptr<ClientSideMember> CreateClientProcessorManager() override;
    // The usage reporter (MetricsProcessor).
    std::unique_ptr<Processor> CreateMetricsProcessor() override;
};
