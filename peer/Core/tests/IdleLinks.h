#pragma once
// Friend links that serve nothing, for the client side's tests: each
// processor's threads only wait for shutdown, so requests stay queued and
// only the bookkeeping runs.

#include "ClientProcessorManager.h"

class IdleClientProcessor : public ClientProcessor {
public:
    using ClientProcessor::ClientProcessor;
    using ClientProcessor::dequeueRequest;
    bool Process(int) override {
        WaitMustShutdown();
        return true;
    }
};

class IdleLinks : public ClientProcessorManager {
public:
    using ClientProcessorManager::ClientProcessorManager;
    using ClientProcessorManager::deleteInactiveClientProcessorsBeyondMaxLifetime;
    using ClientProcessorManager::deleteLeastRecentlyActiveClientProcessorBeyondMinLifetime;
    using ClientProcessorManager::processInactiveClientProcessors;

protected:
    std::unique_ptr<ClientProcessor> newClientProcessor(const Peer& peer) override {
        return std::make_unique<IdleClientProcessor>(*this, peer);
    }
};
