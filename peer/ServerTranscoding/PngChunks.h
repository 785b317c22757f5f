#pragma once

// The chunks of a PNG file, held to the file before the image library reads
// it. The PNG reader allocates and clears the length a chunk declares before
// it reads the chunk: a 278-byte file declaring a text chunk of 1.5 GB took
// that much memory, and under the sanitizers more than a minute, only to
// fail at the file's end. A PNG whose chunk runs past its end is cut short
// and is refused unread.

#include <cstddef>
#include <cstdint>

namespace pngchunks {

// Whether every chunk up to the image's end lies within the file at `path`
// (or the `count` bytes at `bytes`). True for what is no PNG: its reader
// refuses it by itself.
bool FitFile(const char* path);
bool Fit(const uint8_t* bytes, size_t count);

}  // namespace pngchunks
