#pragma once
// The supervisor's members that the engine's other parts build: the serving
// side, the client side and the usage reporter. The supervisor knows them
// only by these shapes; each part's class derives from its shape, and the
// program hands the supervisor a factory of them at start-up
// (PeerSetEngineMemberFactory). A member the factory does not make is absent.

#include "Processor.h"

#include <memory>

class ClientCache;
class Peer;

// The client side: the friends' links and the catalogue cache they fill.
class ClientSideMember : public Processor {
public:
    using Processor::Processor;
    // The catalogue cache this member owns; made by Initialize, none before.
    virtual ClientCache* GetClientCache() = 0;
    // Drops every friend link, so that each is built again on the current
    // network when next needed.
    virtual void RefreshConnections() = 0;
};

class EngineMemberFactory {
public:
    virtual ~EngineMemberFactory() = default;
    // The serving side for the local peer (only in the server role, with
    // something shared).
    virtual std::unique_ptr<Processor> CreateServerProcessor(const Peer& localPeer) = 0;
    // The client side (only in the client role).
    virtual std::unique_ptr<ClientSideMember> CreateClientProcessorManager() = 0;
    // The usage reporter.
    virtual std::unique_ptr<Processor> CreateMetricsProcessor() = 0;
};
