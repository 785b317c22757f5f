/*
 * Reads the owning processor's shutdown flag afresh on each poll.
 */
#include "AbortOnShutdownCallback.h"

#include "Processor.h"

bool AbortOnShutdownCallback::MustAbort() { return _owner.MustShutdown().load(); }
