/*
 * Builds engine members on request and hands ownership to the caller; the serving side comes from
 * a function given at construction, the other two are made directly.
 */
#include "PeerEngineMembers.h"

#include "ClientProcessorManager.h"
#include "MetricsProcessor.h"

PeerEngineMembers::PeerEngineMembers(ServerProcessorMaker makeServerProcessor,
                                     ClientLocalServerFactory* localServers)
    : _makeServerProcessor(std::move(makeServerProcessor)), _localServers(localServers) {}

std::unique_ptr<Processor> PeerEngineMembers::CreateServerProcessor(const Peer& localPeer) {
    // Calling an empty std::function would throw, so it is tested first.
    return _makeServerProcessor ? _makeServerProcessor(localPeer) : nullptr;
}

std::unique_ptr<ClientSideMember> PeerEngineMembers::CreateClientProcessorManager() {
    return std::make_unique<ClientProcessorManager>(_localServers);
}

std::unique_ptr<Processor> PeerEngineMembers::CreateMetricsProcessor() {
    return std::make_unique<MetricsProcessor>();
}
