#include "PeerEngineMembers.h"

#include "ClientProcessorManager.h"
#include "MetricsProcessor.h"

std::unique_ptr<Processor> PeerEngineMembers::CreateServerProcessor(const Peer&) {
    return nullptr;
}

std::unique_ptr<ClientSideMember> PeerEngineMembers::CreateClientProcessorManager() {
    return std::make_unique<ClientProcessorManager>(_localServers);
}

std::unique_ptr<Processor> PeerEngineMembers::CreateMetricsProcessor() {
    return std::make_unique<MetricsProcessor>();
}
