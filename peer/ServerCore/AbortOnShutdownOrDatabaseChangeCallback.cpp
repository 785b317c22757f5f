/*
 * Ends a wait on shutdown, or once the server's current database signature differs from the one
 * given at construction; shutdown is checked first.
 */
#include "AbortOnShutdownOrDatabaseChangeCallback.h"

#include "ServerProcessor.h"

AbortOnShutdownOrDatabaseChangeCallback::AbortOnShutdownOrDatabaseChangeCallback(
    ServerProcessor& owner, int32_t signature, unsigned revision)
    : AbortOnShutdownCallback(owner), _server(owner), _signature(signature), _revision(revision) {}

bool AbortOnShutdownOrDatabaseChangeCallback::MustAbort() {
    return AbortOnShutdownCallback::MustAbort() ||
           _server.CurrentDatabaseSignature() != _signature;
}
