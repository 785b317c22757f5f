#pragma once
// The program's factory of the engine's members: the parts built so far.
// A member whose part does not exist yet is absent (none is made).

#include "EngineMembers.h"

class ClientLocalServerFactory;

class PeerEngineMembers : public EngineMemberFactory {
public:
    // `localServers` (not owned, may be none) makes the client side's local
    // servers; without it the client side runs none.
    explicit PeerEngineMembers(ClientLocalServerFactory* localServers = nullptr)
        : _localServers(localServers) {}

    std::unique_ptr<Processor> CreateServerProcessor(const Peer& localPeer) override;
    // The client side (ClientProcessorManager).
    std::unique_ptr<ClientSideMember> CreateClientProcessorManager() override;
    // The usage reporter (MetricsProcessor).
    std::unique_ptr<Processor> CreateMetricsProcessor() override;

private:
    ClientLocalServerFactory* const _localServers;
};
