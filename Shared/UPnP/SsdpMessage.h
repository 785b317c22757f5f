#pragma once
// SSDP datagrams: the reader of a received one (a search, an announcement or
// a search answer) and the writers of the host's own.

#include "HttpHeaders.h"

#include <cstddef>
#include <string>

struct SsdpMessage {
    enum class Kind { kSearch, kNotify, kSearchAnswer };
    Kind kind = Kind::kSearch;
    HttpHeaders headers;
};

namespace SsdpParser {
constexpr size_t kMaxDatagram = 8192;
constexpr size_t kMaxHeaders = 64;

// False for anything but an HTTP-over-UDP start line of the three kinds
// followed by well-formed header lines (the blank line may be missing).
bool Parse(const char* data, size_t size, SsdpMessage& message);

// The search's MX as seconds, -1 when missing or not a whole number.
int MaxWaitSeconds(const SsdpMessage& message);
// Whether the message is a search as UPnP asks for: MAN "ssdp:discover",
// an ST and a valid MX.
bool IsValidSearch(const SsdpMessage& message);
}  // namespace SsdpParser
