#pragma once
// The program's factory of the engine's members: the parts built so far.
// A member whose part does not exist yet is absent (none is made).

#include "EngineMembers.h"

#include <functional>

class ClientLocalServerFactory;

class PeerEngineMembers : public EngineMemberFactory {
public:
    // The serving side lives in a folder above the engine's: the program
    // hands its maker in. Without one no serving side is made.
    using ServerProcessorMaker = std::function<std::unique_ptr<Processor>(const Peer&)>;

    // `localServers` (not owned, may be none) makes the client side's local
    // servers; without it the client side runs none.
    explicit PeerEngineMembers(ServerProcessorMaker makeServerProcessor = nullptr,
                               ClientLocalServerFactory* localServers = nullptr);

    std::unique_ptr<Processor> CreateServerProcessor(const Peer& localPeer) override;
    // The client side (ClientProcessorManager).
    std::unique_ptr<ClientSideMember> CreateClientProcessorManager() override;
    // The usage reporter (MetricsProcessor).
    std::unique_ptr<Processor> CreateMetricsProcessor() override;

private:
    ServerProcessorMaker _makeServerProcessor;
    ClientLocalServerFactory* const _localServers;
};
