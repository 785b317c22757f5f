#pragma once
// The few facts of an MPEG-4 file that the tag library does not tell: the
// "ftyp" major brand, whether the first track's sample description is Apple
// Lossless, that track's time scale and duration, and its "esds" decoder
// configuration. Every read is bounded by the box that holds it, so any
// bytes can be given.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

struct Mp4Summary {
    std::string majorBrand;  // the four characters of "ftyp", empty without one
    unsigned trackCount = 0;
    // The first track ("moov.trak").
    bool hasTrack = false;
    bool isAlac = false;  // "moov.trak.mdia.minf.stbl.stsd.alac"
    uint32_t timeScale = 0;
    uint64_t duration = 0;  // in timeScale units
    uint16_t channels = 0;  // the audio sample description's count
    uint8_t objectTypeId = 0;
    uint32_t averageBitRate = 0;  // bit/s, 0 when the file does not say
    std::vector<uint8_t> decoderConfig;
    uint64_t mediaBytes = 0;  // the sizes of all the track's samples together

    // The MPEG-4 audio object type of the decoder configuration, 0 without one.
    unsigned Mpeg4AudioType() const;
    // The track's duration in milliseconds, held to 32 bits.
    uint32_t DurationInMilliseconds() const;
    // The track's bit rate in bit/s: the configuration's average, else
    // worked out from the sample sizes and the duration.
    uint32_t BitRate() const;
};

// Reads `size` bytes at `offset` into `out`; false when they cannot be read.
using Mp4ReadAt = std::function<bool(uint64_t offset, void* out, size_t size)>;

// False when the bytes are not an MPEG-4 container: a top-level box that
// does not fit the file, or no "moov" box.
bool ReadMp4Summary(const Mp4ReadAt& readAt, uint64_t fileSize, Mp4Summary& summary);
bool ReadMp4Summary(const uint8_t* bytes, size_t size, Mp4Summary& summary);
bool ReadMp4SummaryOfFile(const char* path, Mp4Summary& summary);
