#pragma once
// MP3 through LAME. A stream that starts at the track's beginning carries
// the album art in an ID3 tag ahead of the audio; with VBR its first audio
// is held at the full bit rate.

#include "MusicEncoder.h"

#include <atomic>
#include <vector>

struct lame_global_struct;

class LameEncoder : public MusicEncoder {
public:
    LameEncoder(uint16_t numChannels, uint32_t sampleRate, bool vbr, uint32_t bitRate);
    ~LameEncoder() override;

    bool Init(bool resumed, const uint8_t* albumArt, uint32_t albumArtLength) override;
    Block ConvertedBufferNew(const int16_t* pcm, uint32_t count, int& length) override;
    Block FinalConvertedBufferNew(int& length) override;

    // Test seam: the encode call after `calls` more successful ones fails
    // as LAME does (in every encoder of the process); -1 switches it off.
    static void FailEncodeAfterForTest(int calls) { _failAfter = calls; }

private:
    int encode(const int16_t* pcm, uint32_t frames, unsigned char* out, int outSize);

    lame_global_struct* _lame = nullptr;
    const bool _vbr;
    const uint32_t _bitRate;
    bool _artPending = false;
    std::vector<unsigned char> _tag;  // the album-art tag until the first block
    bool _relaxPending = false;
    static std::atomic<int> _failAfter;
};
