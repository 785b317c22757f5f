#pragma once
// The abort hook of a registration thread's wait for work: besides shutdown,
// a reset of the media database (new signature) ends the wait, so that the
// next accept command announces the new catalogue at once. A new revision
// alone waits for the next registration.

#include "AbortOnShutdownCallback.h"

#include <cstdint>

class ServerProcessor;

class AbortOnShutdownOrDatabaseChangeCallback : public AbortOnShutdownCallback {
public:
    AbortOnShutdownOrDatabaseChangeCallback(ServerProcessor& owner, int32_t signature,
                                            unsigned revision);
    bool MustAbort() override;

private:
    ServerProcessor& _server;
    const int32_t _signature;
    // Kept with the signature; not compared.
    const unsigned _revision;
};
