/*
 * Packs bytes into a gzip member and unpacks them again, using zlib only for the raw deflate
 * stream and building or checking the framing around it by hand. Both directions run the same
 * loop: refill the input when zlib has used it up, let it fill a stack buffer, move that buffer to
 * the string. Compression then appends the checksum and length, which decompression recomputes
 * from its output and compares. The process-wide size cap is only stored here; decompression obeys
 * the limit passed to it.
 */
#include "VekXmlGzip.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

#include "VekTrace.h"

namespace {

std::atomic<size_t> g_maxInflatedSize{kVekXmlDefaultMaxInflatedSize};

constexpr unsigned char kHeader[10] = {31, 139, 8, 0, 0, 0, 0, 0, 0, 255};
constexpr size_t kHeaderSize = sizeof kHeader;
constexpr size_t kTrailerSize = 8;
constexpr size_t kChunk = 64 * 1024;

// Lowest byte first, as the gzip trailer needs: 0x12345678 is appended as 78 56 34 12.
void appendLittleEndian32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t readLittleEndian32(const char* bytes) {
    uint32_t value = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one; the unsigned
    // cast keeps bytes of 0x80 and above from sign-extending into the rest.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// zlib counts in uInt; larger buffers go through in slices.
uInt slice(size_t remaining) {
    return static_cast<uInt>(std::min<size_t>(remaining, UINT_MAX));
}

}  // namespace

size_t VekXmlMaxInflatedSize() {
    return g_maxInflatedSize.load();
}

void VekXmlSetMaxInflatedSize(size_t bytes) {
    g_maxInflatedSize.store(bytes);
}

bool VekXmlGzipCompress(const char* data, size_t length, std::string& out) {
    z_stream stream{};
    // Negative window bits make zlib emit raw deflate without a wrapper of its own, so the header
    // and trailer must be written here.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        VEK_ERROR("Cannot set up the compressor");
        return false;
    }
    out.append(reinterpret_cast<const char*>(kHeader), kHeaderSize);
    const unsigned char* next = reinterpret_cast<const unsigned char*>(data);
    size_t remaining = length;
    unsigned char buffer[kChunk];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0 && remaining > 0) {
            stream.next_in = const_cast<unsigned char*>(next);
            stream.avail_in = slice(remaining);
            next += stream.avail_in;
            remaining -= stream.avail_in;
        }
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        // Once the last slice has been handed over, remaining is 0 and every further call must ask
        // to finish; empty input asks for it at once and still gives a valid stream.
        status = deflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - stream.avail_out);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            VEK_ERROR("Compression failed (%d)", status);
            deflateEnd(&stream);
            return false;
        }
    }
    deflateEnd(&stream);
    appendLittleEndian32(
        out, static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data), length)));
    // The trailer holds the length modulo 2^32, so 4 GiB plus 5 bytes is stored as 5.
    appendLittleEndian32(out, static_cast<uint32_t>(length & 0xFFFFFFFFu));
    return true;
}

VekXmlInflateResult VekXmlGzipDecompress(const char* data, size_t length, size_t limit,
                                         std::string& out) {
    out.clear();
    if (data == nullptr || length < kHeaderSize)
        return VekXmlInflateResult::Truncated;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return VekXmlInflateResult::Damaged;

    const unsigned char* next = reinterpret_cast<const unsigned char*>(data) + kHeaderSize;
    size_t remaining = length - kHeaderSize;
    size_t consumed = 0;
    unsigned char buffer[kChunk];
    VekXmlInflateResult result = VekXmlInflateResult::Ok;
    for (;;) {
        if (stream.avail_in == 0 && remaining > 0) {
            stream.next_in = const_cast<unsigned char*>(next);
            stream.avail_in = slice(remaining);
            next += stream.avail_in;
            remaining -= stream.avail_in;
        }
        const uInt offered = stream.avail_in;
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Counts only what inflate really used, because the last slice usually also holds the
        // trailer.
        consumed += offered - stream.avail_in;
        const size_t produced = sizeof buffer - stream.avail_out;
        // Checked before appending, so the output never grows past the limit; exactly the limit is
        // accepted.
        if (out.size() + produced > limit) {
            result = VekXmlInflateResult::TooLarge;
            break;
        }
        out.append(reinterpret_cast<const char*>(buffer), produced);
        if (status == Z_STREAM_END)
            break;
        // Running out of input alone is not truncation, since inflate may still hold output; only
        // a call that makes no progress with nothing left to feed proves it.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0) {
            result = VekXmlInflateResult::Truncated;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            result = VekXmlInflateResult::Damaged;
            break;
        }
    }
    inflateEnd(&stream);
    if (result != VekXmlInflateResult::Ok) {
        out.clear();
        return result;
    }

    // For 30 bytes with a 12-byte deflate stream, the trailer starts at 22 and exactly 8 bytes
    // remain. The subtraction below cannot wrap, as consumed is at most length minus the header.
    const size_t trailer = kHeaderSize + consumed;
    if (length - trailer < kTrailerSize) {
        out.clear();
        return VekXmlInflateResult::Truncated;
    }
    const uint32_t crc =
        static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size()));
    if (readLittleEndian32(data + trailer) != crc ||
        readLittleEndian32(data + trailer + 4) != static_cast<uint32_t>(out.size() & 0xFFFFFFFFu)) {
        out.clear();
        return VekXmlInflateResult::ChecksumMismatch;
    }
    return VekXmlInflateResult::Ok;
}
