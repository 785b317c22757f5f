#pragma once
// Apple Lossless tracks of MPEG-4 files: the frame table comes from
// libavformat's demuxer, each frame is read here and decoded with
// libavcodec's Apple Lossless decoder.

#include "PcmDecoder.h"

#include <cstdio>
#include <memory>
#include <vector>

class FfmpegAudio;

class PcmDecoderAlac : public PcmDecoder {
public:
    // The largest frame read.
    static constexpr uint32_t kInputBufferSize = 65536;

    PcmDecoderAlac(int channels, int sampleRate);
    ~PcmDecoderAlac() override;

    // Starts at the frame of the fraction offsetInBytes of the track, but
    // only when offsetInSeconds is not 0.
    bool Init(const VekFilePath& path, uint32_t offsetInSeconds, uint32_t offsetInBytes) override;
    int WaitForUpdate() override;
    const int16_t* GetPcmBuffer(uint32_t& count) override;

private:
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };

    int decodeFrame();

    const int _channels;
    const int _sampleRate;
    std::unique_ptr<FILE, FileCloser> _file;
    std::unique_ptr<FfmpegAudio> _audio;
    int _frameCount = 0;
    int _nextFrame = 0;
    std::vector<uint8_t> _input;
    std::vector<int16_t> _block;
    bool _end = false;
    bool _error = false;
};
