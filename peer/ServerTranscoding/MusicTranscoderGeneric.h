#pragma once
// Re-encodes a song for the friend's player: decoded to PCM block by block
// and encoded again as MP3 or Ogg Vorbis as the transport takes the bytes.

#include "MusicEncoder.h"
#include "MusicTranscoder.h"
#include "PcmDecoder.h"

class MusicTranscoderGeneric : public MusicTranscoder {
public:
    // The encoder is made at once, for `targetFileType`.
    MusicTranscoderGeneric(const VekFilePath& path, XFileType fileType, XFileType targetFileType,
                           const XMusicProfile& profile, uint32_t offsetInSeconds,
                           uint32_t offsetInBytes, uint16_t channels, uint32_t sampleRate,
                           const uint8_t* albumArt, uint32_t albumArtLength);

    // Opens the decoder at the start point and prepares the encoder.
    bool Init() override;
    const char* GetNextBuffer(int& length) override;

private:
    std::unique_ptr<PcmDecoder> _decoder;
    std::unique_ptr<MusicEncoder> _encoder;
    MusicEncoder::Block _block;  // handed out by the last call
};
