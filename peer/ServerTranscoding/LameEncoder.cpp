/*
 * Turns 16-bit PCM into MP3 blocks through one LAME handle that lives until the destructor. Init
 * creates and configures the handle, and ConvertedBufferNew calls it with defaults if nobody has,
 * so a resumed stream or one with album art needs its own Init call first. Init also leaves two
 * flags for the encoding calls: a tag to put ahead of the first block and a VBR minimum to release
 * once output flows. FinalConvertedBufferNew then drains what LAME still holds.
 */
#include "LameEncoder.h"

#include "VekTrace.h"

#include <lame/lame.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Shared by all encoders. A negative value is off; 2 lets two encode calls through, fails the
// third and ends at -1, so later calls work again.
std::atomic<int> LameEncoder::_failAfter{-1};

namespace {

// LAME's own bound of one encode call's output beyond 1.25 bytes a frame,
// and of the flush.
constexpr int kFlushSize = 7200;

// For 1152 frames this gives 1152 + 288 + 7200 = 8640 bytes.
int outputBound(uint32_t frames) { return static_cast<int>(frames + frames / 4 + kFlushSize); }

void traceLameError(const char* format, va_list arguments) {
    char text[512];
    vsnprintf(text, sizeof text, format, arguments);
    VEK_ERROR("LAME: %s", text);
}

void dropLameDebug(const char*, va_list) {}

}  // namespace

LameEncoder::LameEncoder(uint16_t numChannels, uint32_t sampleRate, bool vbr, uint32_t bitRate)
    : MusicEncoder(numChannels, sampleRate), _vbr(vbr), _bitRate(bitRate) {}

LameEncoder::~LameEncoder() {
    if (_lame)
        lame_close(_lame);
}

bool LameEncoder::Init(bool resumed, const uint8_t* albumArt, uint32_t albumArtLength) {
    if (_lame)
        return true;
    _lame = lame_init();
    if (!_lame)
        return false;
    // LAME would otherwise open the stream with a placeholder frame to be rewritten after the end,
    // which is impossible once blocks are handed out.
    lame_set_bWriteVbrTag(_lame, 0);
    lame_set_errorf(_lame, traceLameError);
    lame_set_msgf(_lame, traceLameError);
    lame_set_debugf(_lame, dropLameDebug);
    lame_set_num_channels(_lame, _numChannels);
    lame_set_in_samplerate(_lame, static_cast<int>(_sampleRate));
    lame_set_out_samplerate(_lame, static_cast<int>(_sampleRate));
    const int kbps = static_cast<int>(_bitRate);
    if (_vbr) {
        lame_set_VBR(_lame, vbr_default);
        // With minimum and maximum both at the requested rate, a new stream starts at that full
        // rate until ConvertedBufferNew lowers the minimum. A resumed stream skips this phase.
        if (!resumed) {
            lame_set_VBR_hard_min(_lame, 1);
            lame_set_VBR_min_bitrate_kbps(_lame, kbps);
            _relaxPending = true;
        }
        lame_set_VBR_max_bitrate_kbps(_lame, kbps);
        lame_set_VBR_q(_lame, 7);
    } else {
        lame_set_VBR(_lame, vbr_off);
        lame_set_brate(_lame, kbps);
        lame_set_VBR_mean_bitrate_kbps(_lame, kbps);
        lame_set_VBR_q(_lame, 0);
        _relaxPending = false;
    }
    lame_set_mode(_lame, _numChannels == 2 ? JOINT_STEREO : MONO);
    if (!resumed && albumArt && albumArtLength > 0) {
        if (id3tag_set_albumart(_lame, reinterpret_cast<const char*>(albumArt), albumArtLength) == 0)
            _artPending = true;
        else
            VEK_WARNING("LameEncoder: album art of %u bytes is no JPEG, PNG or GIF; sent without it",
                        albumArtLength);
    }
    // The tag is taken out and put ahead of the first block here: left to
    // LAME, it goes through LAME's own bit buffer, which art of more than a
    // few KiB overruns.
    if (_artPending)
        lame_set_write_id3tag_automatic(_lame, 0);
    if (lame_init_params(_lame) == -1) {
        VEK_ERROR("Parameters Initialization Error");
        return false;
    }
    if (_artPending) {
        // The call without a buffer only returns the size needed; the second fills the tag.
        _tag.resize(lame_get_id3v2_tag(_lame, nullptr, 0));
        if (_tag.empty() || lame_get_id3v2_tag(_lame, _tag.data(), _tag.size()) != _tag.size()) {
            VEK_WARNING("LameEncoder: the album-art tag cannot be made; sent without it");
            _tag.clear();
        }
    }
    return true;
}

int LameEncoder::encode(const int16_t* pcm, uint32_t frames, unsigned char* out, int outSize) {
    int failAfter = _failAfter.load();
    // A failed exchange reloads failAfter, so each call takes exactly one step even with several
    // threads encoding, and failAfter keeps the value from before that step.
    while (failAfter >= 0 && !_failAfter.compare_exchange_weak(failAfter, failAfter - 1)) {
    }
    if (failAfter == 0)
        return -1;
    // Stereo samples are interleaved; a single channel feeds both inputs.
    if (_numChannels == 2)
        return lame_encode_buffer_interleaved(_lame, const_cast<short*>(pcm),
                                              static_cast<int>(frames), out, outSize);
    return lame_encode_buffer(_lame, pcm, pcm, static_cast<int>(frames), out, outSize);
}

MusicEncoder::Block LameEncoder::ConvertedBufferNew(const int16_t* pcm, uint32_t count,
                                                    int& length) {
    length = 0;
    if (!_lame && !Init(false, nullptr, 0))
        return nullptr;
    // count covers the samples of both channels: 2304 stereo samples are 1152 frames.
    const uint32_t frames = _numChannels == 2 ? count / 2 : count;
    // The first block of a stream also carries the album-art tag.
    const int tagSize = _artPending ? static_cast<int>(_tag.size()) : 0;
    const int outSize = outputBound(frames);
    Block out(new char[static_cast<size_t>(tagSize + outSize)]);
    if (tagSize > 0)
        std::memcpy(out.get(), _tag.data(), _tag.size());
    // LAME may buffer the input and return 0, so a non-null block of length 0 is no error.
    int used = encode(pcm, frames, reinterpret_cast<unsigned char*>(out.get()) + tagSize, outSize);
    if (used < 0) {
        VEK_ERROR("bufferUsedBytes < 0");
        length = -1;
        return nullptr;
    }
    // Only a VBR stream that starts at the beginning has a minimum to release.
    if (_artPending) {
        _artPending = false;
        used += tagSize;
        // Assigning a new vector gives the tag's memory back, which clear() would not. With art
        // pending, the VBR minimum is released by a later block.
        _tag = std::vector<unsigned char>();
    } else if (used > 0 && _relaxPending) {
        _relaxPending = false;
        lame_set_VBR_hard_min(_lame, 0);
        lame_set_VBR_min_bitrate_kbps(_lame, 32);
    }
    length = used;
    return out;
}

MusicEncoder::Block LameEncoder::FinalConvertedBufferNew(int& length) {
    length = 0;
    if (!_lame)
        return nullptr;
    Block out(new char[kFlushSize]);
    length = lame_encode_flush(_lame, reinterpret_cast<unsigned char*>(out.get()), kFlushSize);
    if (length < 0) {
        VEK_ERROR("bufferUsedBytes < 0");
        length = -1;
        return nullptr;
    }
    return out;
}
