#include "PeerEngineMembers.h"

#include "MetricsProcessor.h"

std::unique_ptr<Processor> PeerEngineMembers::CreateServerProcessor(const Peer&) {
    return nullptr;
}

std::unique_ptr<ClientSideMember> PeerEngineMembers::CreateClientProcessorManager() {
    return nullptr;
}

std::unique_ptr<Processor> PeerEngineMembers::CreateMetricsProcessor() {
    return std::make_unique<MetricsProcessor>();
}
