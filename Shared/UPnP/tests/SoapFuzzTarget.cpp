// Fuzz entry point over the SOAP envelope reader: any bytes, read as the
// body of a control request, must be refused or read without a fault, and a
// read action must name a service and an action.

#include "SoapEnvelope.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The regression test links both entry points into one program under names
// of their own.
#ifndef UPNP_FUZZ_ENTRY
#define UPNP_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int UPNP_FUZZ_ENTRY(const uint8_t* data, size_t size) {
    SoapActionRequest action;
    std::string error;
    const std::string body(reinterpret_cast<const char*>(data), size);
    if (SoapEnvelope::ReadAction(body, action, error)) {
        if (action.name.empty() || action.serviceType.empty() ||
            action.arguments.size() > SoapEnvelope::kMaxArguments || !error.empty())
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
