#pragma once
// FLAC files decoded with libFLAC's stream decoder, frame by frame. Only 16-bit
// stereo streams are decoded; a stream at another rate than the one asked for,
// or asked for in mono, is converted with libswresample.

#include "PcmDecoder.h"

#include <FLAC/stream_decoder.h>

#include <cstdio>
#include <memory>
#include <vector>

class PcmConverter;

class PcmDecoderFlac : public PcmDecoder {
public:
    // The most values of one frame: 65535 samples of two channels.
    static constexpr size_t kSampleBufferValues = 131070;

    PcmDecoderFlac(int channels, int sampleRate);
    ~PcmDecoderFlac() override;

    bool Init(const VekFilePath& path, uint32_t offsetInSeconds, uint32_t offsetInBytes) override;
    int WaitForUpdate() override;
    const int16_t* GetPcmBuffer(uint32_t& count) override;

private:
    struct DecoderDeleter {
        void operator()(FLAC__StreamDecoder* decoder) const;
    };

    // libFLAC's callbacks, with the decoder as client data.
    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[], void* self);
    static void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self);
    static void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self);
    bool takeFrame(const FLAC__Frame& frame, const FLAC__int32* const buffer[]);

    const int _numChannels;
    const int _sampleRate;
    uint64_t _totalSamples = 0;
    unsigned _bitsPerSample = 0;
    unsigned _streamChannels = 0;
    unsigned _streamRate = 0;
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> _decoder;
    std::unique_ptr<PcmConverter> _converter;  // only when the stream's form is not the one asked for
    std::vector<int16_t> _samples;
    std::vector<int16_t> _converted;
    size_t _count = 0;
    bool _blockWaiting = false;  // a seek decoded the first block already
    bool _end = false;
    bool _error = false;
};
