#pragma once
// Decoders that turn a music file into 16-bit PCM block by block, for the
// transcoding streamer that re-encodes it for a friend's player. Each one
// hands out signed 16-bit samples in native byte order, interleaved by
// channel, in the channel count and sample rate the streamer's encoder was
// created with (the source is downmixed and resampled where it differs).
//
// A decoder may start inside the track: offsetInBytes is the start as a
// fraction of the track in units of 1/32767.

#include "VekFilePath.h"
#include "XFileEnums.h"

#include <cstdint>
#include <memory>

class PcmDecoder {
public:
    // Where a request's start fraction counts from.
    static constexpr uint32_t kOffsetUnits = 32767;
    // What a count or rate of 0 stands for, and the most channels handed out.
    static constexpr int kDefaultChannels = 2;
    static constexpr int kDefaultSampleRate = 44100;

    virtual ~PcmDecoder() = default;

    // Opens the source and moves to the start point; false, traced, when the
    // file cannot be decoded.
    virtual bool Init(const VekFilePath& path, uint32_t offsetInSeconds, uint32_t offsetInBytes) = 0;
    // Decodes the next block: 1 when one is ready, 0 at the end of the track,
    // -1 on an error (a damaged or cut file).
    virtual int WaitForUpdate() = 0;
    // The current block and its count of 16-bit values (all channels); it
    // belongs to the decoder and lives until the next WaitForUpdate.
    virtual const int16_t* GetPcmBuffer(uint32_t& count) = 0;

    // The decoder for a source of that type: FLAC, Apple Lossless, or the
    // general one for every other kind.
    static std::unique_ptr<PcmDecoder> CreateDecoder(int channels, int sampleRate, XFileType type);

    // The channel count and rate decoders hand out for an encoder created
    // with these values.
    static int OutputChannels(int channels);
    static int OutputSampleRate(int sampleRate);
};
