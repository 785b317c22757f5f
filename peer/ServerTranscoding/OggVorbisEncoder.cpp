/*
 * Encodes PCM to an Ogg Vorbis stream held in memory. Init sets up the libvorbis and libogg states
 * and stores the header pages; the first encode call puts them ahead of the audio. Both public
 * conversion methods end in encode, which carries blocks through analysis, bit rate management,
 * packets and pages into an output that grows as needed. The library states live across calls, so
 * audio may come out in a later call than the one that brought it.
 */
#include "OggVorbisEncoder.h"

#include "Base64.h"
#include "VekTrace.h"

#include <vorbis/vorbisenc.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The output grows in steps of this size.
constexpr size_t kOutputStep = 32768;

// The order matters: the destructor compares stages with >=, so each value implies that the
// earlier ones were reached.
enum Stage { kNone, kInfo, kComment, kAnalysis };

struct QualityRow {
    uint32_t bitRate;
    float quality;
};

// Matched by exact bit rate, with no rounding to the nearest row.
constexpr QualityRow kQualities[] = {
    {45, -0.1f}, {64, 0.0f},  {80, 0.1f},  {96, 0.2f},  {112, 0.3f},
    {160, 0.5f}, {192, 0.6f}, {224, 0.7f}, {256, 0.8f}, {320, 0.9f},
};
// Taken for a rate without a row, such as 128, where it lies between the 0.3 of 112 and the 0.5 of
// 160.
constexpr float kOtherQuality = 0.4f;

// The art as a comment value: Base64 of RFC 4648, no line breaks; none for
// no bytes.
std::unique_ptr<char[]> EncodeToBase64(const uint8_t* bytes, uint32_t count) {
    if (!bytes || count == 0)
        return nullptr;
    std::string text;
    Base64::Encode(bytes, count, text, false);
    // Large enough for the padded text and its terminating zero: 1 byte gives 4 characters and a
    // buffer of 12 / 3 + 1 = 5.
    std::unique_ptr<char[]> out(new char[(static_cast<size_t>(count) * 4 + 8) / 3 + 1]);
    std::memcpy(out.get(), text.c_str(), text.size() + 1);
    return out;
}

// An output that grows by whole steps.
class Output {
public:
    Output() : _bytes(new char[kOutputStep]), _capacity(kOutputStep) {}

    void Append(const void* bytes, size_t size) {
        if (size == 0)
            return;
        if (_used + size > _capacity) {
            // With 30000 bytes used and 40000 to add, the capacity goes from 32768 to 98304, the
            // first multiple of the step that holds 70000.
            size_t grown = _capacity;
            while (_used + size > grown)
                grown += kOutputStep;
            std::unique_ptr<char[]> bigger(new char[grown]);
            std::memcpy(bigger.get(), _bytes.get(), _used);
            _bytes = std::move(bigger);
            _capacity = grown;
        }
        std::memcpy(_bytes.get() + _used, bytes, size);
        _used += size;
    }

    void Append(const ogg_page& page) {
        Append(page.header, static_cast<size_t>(page.header_len));
        Append(page.body, static_cast<size_t>(page.body_len));
    }

    size_t Used() const { return _used; }
    // Gives the buffer away, so nothing may be appended afterwards.
    std::unique_ptr<char[]> Take() { return std::move(_bytes); }

private:
    std::unique_ptr<char[]> _bytes;
    size_t _capacity;
    size_t _used = 0;
};

}  // namespace

OggVorbisEncoder::OggVorbisEncoder(uint16_t numChannels, uint32_t sampleRate, uint32_t bitRate)
    : MusicEncoder(numChannels, sampleRate), _bitRate(bitRate) {}

OggVorbisEncoder::~OggVorbisEncoder() {
    // Clears in the reverse order of setup, because the block refers to the analysis state and
    // that state to the info. After a failed encoder setup the stage is still kInfo, so just the
    // info is cleared.
    if (_stage >= kAnalysis) {
        ogg_stream_clear(&_stream);
        vorbis_block_clear(&_block);
        vorbis_dsp_clear(&_dsp);
    }
    if (_stage >= kComment)
        vorbis_comment_clear(&_comment);
    if (_stage >= kInfo)
        vorbis_info_clear(&_info);
}

float OggVorbisEncoder::BaseQuality(uint32_t bitRate) {
    for (const QualityRow& row : kQualities)
        if (row.bitRate == bitRate)
            return row.quality;
    return kOtherQuality;
}

bool OggVorbisEncoder::Init(bool, const uint8_t* albumArt, uint32_t albumArtLength) {
    // A repeated call changes nothing, so art passed to it is ignored.
    if (_initialized)
        return true;
    vorbis_info_init(&_info);
    // Recorded before the setup that can fail, so that the destructor clears the info in that case
    // too.
    _stage = kInfo;
    const int result = vorbis_encode_init_vbr(&_info, _numChannels, static_cast<long>(_sampleRate),
                                              BaseQuality(_bitRate));
    if (result != 0) {
        VEK_ERROR("Ogg Vorbis (%d, %d, %d) Initialization Error=%d", _numChannels,
                  static_cast<int>(_sampleRate), static_cast<int>(_bitRate), result);
        return false;
    }
    vorbis_comment_init(&_comment);
    _stage = kComment;
    vorbis_comment_add_tag(&_comment, "ENCODER", "Halvane Media");
    if (const std::unique_ptr<char[]> art = EncodeToBase64(albumArt, albumArtLength))
        vorbis_comment_add_tag(&_comment, "COVERART", art.get());

    vorbis_analysis_init(&_dsp, &_info);
    vorbis_block_init(&_dsp, &_block);
    srand(static_cast<unsigned>(time(nullptr)));
    ogg_stream_init(&_stream, rand());
    _stage = kAnalysis;

    ogg_packet identification, comment, codebooks;
    vorbis_analysis_headerout(&_dsp, &_comment, &identification, &comment, &codebooks);
    // A Vorbis decoder expects these three packets in exactly this order before any audio.
    ogg_stream_packetin(&_stream, &identification);
    ogg_stream_packetin(&_stream, &comment);
    ogg_stream_packetin(&_stream, &codebooks);
    // Flushing, unlike ogg_stream_pageout, forces out pages that are not full. The first audio
    // packet thus starts on a fresh page, as Vorbis in Ogg requires.
    while (ogg_stream_flush(&_stream, &_page) != 0) {
        _headers.append(reinterpret_cast<const char*>(_page.header),
                        static_cast<size_t>(_page.header_len));
        _headers.append(reinterpret_cast<const char*>(_page.body),
                        static_cast<size_t>(_page.body_len));
    }
    _headersHeld = true;
    _initialized = true;
    return true;
}

MusicEncoder::Block OggVorbisEncoder::ConvertedBufferNew(const int16_t* pcm, uint32_t count,
                                                         int& length) {
    length = 0;
    // Without an earlier Init the stream is set up here, with no album art.
    if (!_initialized && !Init(false, nullptr, 0))
        return nullptr;
    // The count covers all channels: 2304 stereo samples are 1152 frames.
    const uint32_t frames = count / _numChannels;
    // No frames would tell the analysis that the input has ended.
    if (frames == 0)
        return nullptr;
    float** analysis = vorbis_analysis_buffer(&_dsp, static_cast<int>(frames));
    // libvorbis takes one float array per channel, so stereo is split apart. The division maps
    // -32768 to -1.0 and 32767 to just under 1.0.
    if (_numChannels == 2) {
        for (uint32_t i = 0; i < frames; ++i) {
            analysis[0][i] = pcm[2 * i] / 32768.0f;
            analysis[1][i] = pcm[2 * i + 1] / 32768.0f;
        }
    } else {
        for (uint32_t i = 0; i < frames; ++i)
            analysis[0][i] = pcm[i] / 32768.0f;
    }
    return encode(frames, length);
}

MusicEncoder::Block OggVorbisEncoder::FinalConvertedBufferNew(int& length) {
    length = 0;
    // Nothing was ever encoded, so there is no stream to finish and not even the headers go out.
    if (!_initialized)
        return nullptr;
    return encode(0, length);
}

MusicEncoder::Block OggVorbisEncoder::encode(uint32_t frames, int& length) {
    Output out;
    // Done ahead of the analysis, so the headers leave with the first call even if the encoder has
    // no audio page ready.
    if (_headersHeld) {
        out.Append(_headers.data(), _headers.size());
        _headers = std::string();
        _headersHeld = false;
    }
    // After 0 frames the analysis pads out its last blocks and marks the final packet as the end
    // of the stream.
    if (vorbis_analysis_wrote(&_dsp, static_cast<int>(frames)) != 0) {
        length = -1;
        return nullptr;
    }
    bool ended = false;
    while (!ended && vorbis_analysis_blockout(&_dsp, &_block) == 1) {
        // The null packet is deliberate: under bit rate management the packets are fetched with
        // vorbis_bitrate_flushpacket below.
        if (vorbis_analysis(&_block, nullptr) != 0 || vorbis_bitrate_addblock(&_block) != 0) {
            VEK_ERROR("Ogg Vorbis: analysis failed");
            length = -1;
            return nullptr;
        }
        while (!ended && vorbis_bitrate_flushpacket(&_dsp, &_packet) == 1) {
            ogg_stream_packetin(&_stream, &_packet);
            // Yields a page once enough data has gathered; until then packets stay in the stream
            // state for a later call. The end-of-stream packet brings out the last page, whose
            // mark stops the three loops.
            while (!ended && ogg_stream_pageout(&_stream, &_page) != 0) {
                out.Append(_page);
                ended = ogg_page_eos(&_page) != 0;
            }
        }
    }
    // If no page was ready the length is 0 although a buffer is returned, so callers must go by
    // the length and not by the pointer.
    length = static_cast<int>(out.Used());
    return out.Take();
}
