/*
 * Supplies the engine supervisor with its members: a fresh usage reporter per call, a serving side
 * only when a maker function was given, and no client side, so AppProcessor keeps the catalogue
 * cache itself.
 */
#include "PeerEngineMembers.h"

#include "MetricsProcessor.h"

PeerEngineMembers::PeerEngineMembers(ServerProcessorMaker makeServerProcessor)
    : _makeServerProcessor(std::move(makeServerProcessor)) {}

std::unique_ptr<Processor> PeerEngineMembers::CreateServerProcessor(const Peer& localPeer) {
    return _makeServerProcessor ? _makeServerProcessor(localPeer) : nullptr;
}

std::unique_ptr<ClientSideMember> PeerEngineMembers::CreateClientProcessorManager() {
    return nullptr;
}

std::unique_ptr<Processor> PeerEngineMembers::CreateMetricsProcessor() {
    return std::make_unique<MetricsProcessor>();
}
