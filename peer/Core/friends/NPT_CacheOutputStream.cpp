/*
 * Adapts a delivery's byte sink to the HTTP core's output stream, as the target of a download's
 * body.
 */
#include "NPT_CacheOutputStream.h"

#include <limits>

int NPT_CacheOutputStream::Write(const void* data, size_t size, size_t& written) {
    written = 0;
    // The sink counts in 32 bits; the cast would cut a larger size, so it is refused whole.
    if (size > std::numeric_limits<uint32_t>::max() || !_stream.Write(data, static_cast<uint32_t>(size)))
        return -1;
    written = size;
    return 0;
}

int NPT_CacheOutputStream::WriteFully(const void* data, size_t size) {
    size_t written = 0;
    return Write(data, size, written);
}
