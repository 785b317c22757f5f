/*
 * Decodes an Apple Lossless track frame by frame. The demuxer opened in Init supplies the frame
 * table and the codec setup, while the frame bytes are read through a separate file handle at the
 * table's positions. WaitForUpdate walks _nextFrame up to _frameCount, collects PCM in _block and
 * drains the decoder once at the end. A decoding error is remembered, so later calls fail too.
 */
#include "PcmDecoderAlac.h"

#include "PcmFfmpegAudio.h"
#include "VekTrace.h"

#include <cerrno>
#include <cmath>

PcmDecoderAlac::PcmDecoderAlac(int channels, int sampleRate)
    : _channels(OutputChannels(channels)), _sampleRate(OutputSampleRate(sampleRate)) {}

PcmDecoderAlac::~PcmDecoderAlac() = default;

bool PcmDecoderAlac::Init(const VekFilePath& path, uint32_t offsetInSeconds, uint32_t offsetInBytes) {
    _file.reset(_Port_fopen(path, _Port_fopen_read, _Port_file_type_regular));
    if (!_file) {
        VEK_ERROR("Cannot open %s", path.c_str());
        return false;
    }
    _audio = std::make_unique<FfmpegAudio>(_channels, _sampleRate);
    // Open must come first: CodecId reads the codec context, which exists only after a successful
    // Open.
    if (!_audio->Open(path.c_str()) || _audio->CodecId() != AV_CODEC_ID_ALAC) {
        VEK_ERROR("Cannot read Quicktime Movie headers from %s", path.c_str());
        _audio.reset();
        return false;
    }
    _frameCount = avformat_index_get_entries_count(_audio->Stream());
    if (_frameCount <= 0) {
        VEK_ERROR("Cannot read Quicktime Movie headers from %s", path.c_str());
        _audio.reset();
        return false;
    }
    if (offsetInSeconds != 0) {
        const double fraction = static_cast<double>(offsetInBytes) / kOffsetUnits;
        // With 1000 frames, an offset of 16384 gives 500.015 and starts at frame 500; 32767 gives
        // 1000, past the last frame, so the first WaitForUpdate reports the end.
        const double frame = std::trunc(fraction * _frameCount);
        _nextFrame = frame >= _frameCount ? _frameCount : static_cast<int>(frame);
    }
    _input.resize(kInputBufferSize);
    return true;
}

// Reads and decodes the next frame into the block: 1, or -1 when the frame
// table promises a frame that cannot be read whole or decoded.
int PcmDecoderAlac::decodeFrame() {
    const AVIndexEntry* entry = avformat_index_get_entry(_audio->Stream(), _nextFrame);
    if (entry == nullptr) {
        VEK_ERROR("Sample %i does not exist", _nextFrame);
        return -1;
    }
    if (entry->size < 0 || static_cast<uint32_t>(entry->size) > kInputBufferSize) {
        VEK_ERROR("Frame %i of %d bytes is larger than the input buffer", _nextFrame, entry->size);
        return -1;
    }
    const size_t size = static_cast<size_t>(entry->size);
    if (fseeko(_file.get(), static_cast<off_t>(entry->pos), SEEK_SET) != 0 ||
        std::fread(_input.data(), 1, size, _file.get()) != size) {
        VEK_ERROR("Frame %i of %zu bytes cannot be read whole (error %d)", _nextFrame, size, errno);
        return -1;
    }
    AvPacketPointer packet(av_packet_alloc());
    if (!packet)
        return -1;
    // The packet only borrows _input: it has no buffer reference of its own, so freeing it leaves
    // the vector alone.
    packet->data = _input.data();
    packet->size = static_cast<int>(size);
    packet->stream_index = _audio->StreamIndex();
    if (!_audio->Decode(*packet, _block))
        return -1;
    ++_nextFrame;
    return 1;
}

int PcmDecoderAlac::WaitForUpdate() {
    _block.clear();
    if (_error || !_audio)
        return -1;
    if (_end)
        return 0;
    // A resampler may hold a frame's samples back; go on until some come out.
    while (_block.empty() && _nextFrame < _frameCount) {
        if (decodeFrame() < 0) {
            _error = true;
            return -1;
        }
    }
    if (_block.empty()) {
        if (!_audio->Drain(_block)) {
            _error = true;
            return -1;
        }
        // Set even when the drain gave samples: this block is still handed out, and the next call
        // returns 0 without a second drain, which the decoder would refuse.
        _end = true;
    }
    return _block.empty() ? 0 : 1;
}

const int16_t* PcmDecoderAlac::GetPcmBuffer(uint32_t& count) {
    count = static_cast<uint32_t>(_block.size());
    return _block.data();
}
