// Fuzz entry point over the SSDP datagram reader: any bytes must be refused
// or read into bounded header lines without a fault.

#include "SsdpMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The regression test links both entry points into one program under names
// of their own.
#ifndef UPNP_FUZZ_ENTRY
#define UPNP_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int UPNP_FUZZ_ENTRY(const uint8_t* data, size_t size) {
    SsdpMessage message;
    if (SsdpParser::Parse(reinterpret_cast<const char*>(data), size, message)) {
        if (message.headers.Fields().size() > SsdpParser::kMaxHeaders)
            std::abort();
        for (const auto& field : message.headers.Fields())
            if (field.first.find(':') != std::string::npos || field.second.find('\n') != std::string::npos)
                std::abort();
        SsdpParser::IsValidSearch(message);
    }
    return 0;
}
