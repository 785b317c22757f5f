#pragma once
// The compressed form of a document: one gzip member with a fixed ten-byte
// header (no flags, no time, operating system "unknown"), a raw deflate stream
// at level 6 and the CRC-32 and length trailer.
//
// Inflating outside input is capped: a member that inflates beyond the limit
// fails instead of exhausting memory, and a trailer that does not match the
// inflated bytes fails, since it is the only integrity check these messages carry.

#include <cstddef>
#include <string>

// The default cap. A catalogue delta of 100 000 songs is about 105 MiB of
// document; the usual one is a few hundred changes.
constexpr size_t kVekXmlDefaultMaxInflatedSize = size_t{256} << 20;

// The current cap (process-wide, default kVekXmlDefaultMaxInflatedSize).
size_t VekXmlMaxInflatedSize();
void VekXmlSetMaxInflatedSize(size_t bytes);

// Appends the gzip member of the `length` bytes at `data` to `out`. False
// only when the compressor cannot be set up (no memory).
bool VekXmlGzipCompress(const char* data, size_t length, std::string& out);

enum class VekXmlInflateResult { Ok, Damaged, Truncated, TooLarge, ChecksumMismatch };

// Inflates a gzip member: its first ten bytes are skipped whatever they hold;
// bytes after the trailer are ignored. `out` receives at most `limit` bytes.
VekXmlInflateResult VekXmlGzipDecompress(const char* data, size_t length, size_t limit,
                                         std::string& out);
