#pragma once
// Encoders of 16-bit interleaved PCM for the music streams to friends.
// Each block handed in comes out encoded at once, with no temporary file.

#include "XFileEnums.h"

#include <cstdint>
#include <memory>

class MusicEncoder {
public:
    using Block = std::unique_ptr<char[]>;

    MusicEncoder(uint16_t numChannels, uint32_t sampleRate);
    virtual ~MusicEncoder() = default;
    MusicEncoder(const MusicEncoder&) = delete;
    MusicEncoder& operator=(const MusicEncoder&) = delete;

    // Effective once. `resumed`: the stream does not start at the track's
    // beginning. The art (JPEG, PNG or GIF bytes, or none) is not owned and
    // is only read during the call.
    virtual bool Init(bool resumed, const uint8_t* albumArt, uint32_t albumArtLength) = 0;
    // Encodes `count` samples (all channels together); the new block, or
    // none with `length` 0 when the encoder holds the audio back, or none
    // with `length` -1 on an error.
    virtual Block ConvertedBufferNew(const int16_t* pcm, uint32_t count, int& length) = 0;
    // The rest of the stream after the last samples; `length` as above.
    virtual Block FinalConvertedBufferNew(int& length) = 0;

    // An encoder to `target` (MP3 or Ogg Vorbis), or none for another type.
    static std::unique_ptr<MusicEncoder> CreateEncoder(uint16_t numChannels, uint32_t sampleRate,
                                                       XFileType target, bool vbr,
                                                       uint32_t bitRate);

protected:
    uint16_t _numChannels;
    uint32_t _sampleRate;
};
