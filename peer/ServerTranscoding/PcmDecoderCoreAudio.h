#pragma once
// The decoder of every source without one of its own (MP3, AAC and the other
// MPEG-4 kinds, WMA): FFmpeg's demuxers and decoders, since this system has
// no audio converter service.

#include "PcmDecoder.h"

#include <memory>
#include <vector>

class FfmpegAudio;

class PcmDecoderCoreAudio : public PcmDecoder {
public:
    static constexpr uint32_t kBufferSize = 32768;

    // Blocks of at most outputBufferSize bytes. The compressed input is read
    // through libavformat's own buffer (of the same size).
    PcmDecoderCoreAudio(int channels, int sampleRate, uint32_t outputBufferSize);
    ~PcmDecoderCoreAudio() override;

    bool Init(const VekFilePath& path, uint32_t offsetInSeconds, uint32_t offsetInBytes) override;
    int WaitForUpdate() override;
    const int16_t* GetPcmBuffer(uint32_t& count) override;

private:
    bool seek(uint32_t offsetInBytes);
    bool fill(size_t wanted);

    const int _channels;
    const int _sampleRate;
    const uint32_t _outputBufferSize;
    std::unique_ptr<FfmpegAudio> _audio;
    std::vector<int16_t> _pending;  // decoded, not yet handed out
    std::vector<int16_t> _block;
    bool _inputDone = false;
    bool _end = false;
    bool _error = false;
};
