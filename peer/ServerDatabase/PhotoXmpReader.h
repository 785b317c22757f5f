#pragma once
// The XMP step of the photo parser: the packet's values into the photo part,
// read with the XMP toolkit. Any error the toolkit reports (an unparsable
// packet, a malformed value) ends the step quietly; the values set before it
// stay.

#include "XMediaParts.h"

#include <cstddef>

namespace photoxmp {

// The toolkit with the Microsoft Photo 1.0 schema registered; false when the
// toolkit cannot start. The toolkit is started once in a process and kept to
// its end: once ended it cannot start again (it fails and leaks), and the
// engine, with its parsers, starts again in the same process after the user
// signs out and in.
bool Initialize();

void ReadPacket(const char* packet, size_t length, XPhoto& photo);

}  // namespace photoxmp
