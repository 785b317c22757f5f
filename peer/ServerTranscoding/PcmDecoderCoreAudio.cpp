/*
 * Decodes a source through FfmpegAudio and cuts the PCM into blocks of even size. Packets yield
 * varying amounts of samples, so fill gathers them in _pending until a full block waits, and
 * WaitForUpdate moves that much into _block. A seek happens only in Init, before _pending holds
 * anything. Once the input ends, the rest of _pending is handed out before the end is reported.
 */
#include "PcmDecoderCoreAudio.h"

#include "PcmFfmpegAudio.h"
#include "VekTrace.h"

#include <algorithm>

PcmDecoderCoreAudio::PcmDecoderCoreAudio(int channels, int sampleRate, uint32_t outputBufferSize)
    : _channels(OutputChannels(channels)), _sampleRate(OutputSampleRate(sampleRate)), _outputBufferSize(outputBufferSize) {}

PcmDecoderCoreAudio::~PcmDecoderCoreAudio() = default;

bool PcmDecoderCoreAudio::Init(const VekFilePath& path, uint32_t /*offsetInSeconds*/, uint32_t offsetInBytes) {
    _audio = std::make_unique<FfmpegAudio>(_channels, _sampleRate);
    if (!_audio->Open(path.c_str())) {
        _audio.reset();
        return false;
    }
    // The block must hold whole sample frames.
    if (_outputBufferSize / 2 < static_cast<uint32_t>(_channels)) {
        VEK_ERROR("Output buffer of %u bytes too small", _outputBufferSize);
        return false;
    }
    return offsetInBytes == 0 || seek(offsetInBytes);
}

// Moves to the packet nearest the fraction of the track's duration; the end
// of the track when the fraction is whole.
bool PcmDecoderCoreAudio::seek(uint32_t offsetInBytes) {
    if (offsetInBytes >= kOffsetUnits) {
        _end = true;
        return true;
    }
    const AVStream* stream = _audio->Stream();
    const AVFormatContext* format = _audio->Format();
    // The container's duration is the fallback, rescaled because av_seek_frame expects the target
    // in the stream's time base.
    int64_t duration = stream->duration;
    if (duration == AV_NOPTS_VALUE && format->duration != AV_NOPTS_VALUE)
        duration = av_rescale_q(format->duration, AV_TIME_BASE_Q, stream->time_base);
    if (duration == AV_NOPTS_VALUE || duration <= 0) {
        VEK_ERROR("Seek error");
        return false;
    }
    // An offset of 16384 in a duration of 441000 units gives 220506.
    int64_t target = static_cast<int64_t>(static_cast<double>(offsetInBytes) / kOffsetUnits * duration);
    // Stream timestamps need not begin at 0, so the fraction counts from the first one.
    if (stream->start_time != AV_NOPTS_VALUE)
        target += stream->start_time;
    // Prefers a packet at or before the target and falls back to a later one.
    if (av_seek_frame(_audio->Format(), _audio->StreamIndex(), target, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(_audio->Format(), _audio->StreamIndex(), target, 0) < 0) {
        VEK_ERROR("Seek error");
        return false;
    }
    _audio->Reset();
    return true;
}

// Decodes packets until `wanted` values wait or the input has ended.
bool PcmDecoderCoreAudio::fill(size_t wanted) {
    AvPacketPointer packet(av_packet_alloc());
    if (!packet)
        return false;
    while (_pending.size() < wanted && !_inputDone) {
        const int error = av_read_frame(_audio->Format(), packet.get());
        if (error == AVERROR_EOF) {
            // Keeps later calls from reading and draining again; they only use up _pending.
            _inputDone = true;
            return _audio->Drain(_pending);
        }
        if (error < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE];
            VEK_ERROR("Audio read error: %s", AvErrorText(error, text));
            return false;
        }
        // Packets of other streams count as done and are dropped.
        const bool decoded = packet->stream_index != _audio->StreamIndex() || _audio->Decode(*packet, _pending);
        av_packet_unref(packet.get());
        if (!decoded)
            return false;
    }
    return true;
}

int PcmDecoderCoreAudio::WaitForUpdate() {
    _block.clear();
    if (_error || !_audio)
        return -1;
    if (_end)
        return 0;
    // Rounded down to whole sample frames: 32768 bytes are 16384 values, or 8192 stereo frames.
    const size_t blockValues = _outputBufferSize / 2 / _channels * _channels;
    if (!fill(blockValues)) {
        _error = true;
        return -1;
    }
    // The last block may be shorter: 40000 values left at the end of the input go out as 16384,
    // 16384 and 7232, then comes 0.
    const size_t count = std::min(blockValues, _pending.size());
    if (count == 0) {
        _end = true;
        return 0;
    }
    _block.assign(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(count));
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(count));
    return 1;
}

const int16_t* PcmDecoderCoreAudio::GetPcmBuffer(uint32_t& count) {
    count = static_cast<uint32_t>(_block.size());
    return _block.data();
}
