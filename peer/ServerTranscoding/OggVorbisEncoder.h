#pragma once
// Ogg Vorbis through libvorbis, libvorbisenc and libogg. The stream's
// header pages (with the album art as a Base64 comment, also in a resumed
// stream) go out ahead of the first audio.

#include "MusicEncoder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <string>

class OggVorbisEncoder : public MusicEncoder {
public:
    OggVorbisEncoder(uint16_t numChannels, uint32_t sampleRate, uint32_t bitRate);
    ~OggVorbisEncoder() override;

    bool Init(bool resumed, const uint8_t* albumArt, uint32_t albumArtLength) override;
    Block ConvertedBufferNew(const int16_t* pcm, uint32_t count, int& length) override;
    Block FinalConvertedBufferNew(int& length) override;

    // The encoder's base quality for a requested bit rate in kbit/s.
    static float BaseQuality(uint32_t bitRate);

private:
    // Encodes what the analysis holds after `frames` more frames (0: the
    // end of input) into a new block behind the held header pages.
    Block encode(uint32_t frames, int& length);

    const uint32_t _bitRate;
    bool _initialized = false;
    bool _headersHeld = false;
    std::string _headers;  // the header pages until the first output
    ogg_stream_state _stream{};
    ogg_page _page{};
    ogg_packet _packet{};
    vorbis_info _info{};
    vorbis_comment _comment{};
    vorbis_dsp_state _dsp{};
    vorbis_block _block{};
    // What Init has set up, for the destructor.
    int _stage = 0;
};
