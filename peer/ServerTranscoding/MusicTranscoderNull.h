#pragma once
// Streams the album art prepared by the caller, nothing else.

#include "MusicTranscoder.h"

class MusicTranscoderNull : public MusicTranscoder {
public:
    using MusicTranscoder::MusicTranscoder;

    // Takes its own copy of the art (possibly empty).
    bool Init() override;
    const char* GetNextBuffer(int& length) override;

private:
    std::unique_ptr<char[]> _art;
    uint32_t _length = 0;
    uint32_t _position = 0;
};
