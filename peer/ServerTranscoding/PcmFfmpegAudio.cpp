/*
 * Turns a file's audio stream into 16-bit interleaved PCM of the requested form. Open sets up
 * demuxer and decoder; the caller obtains the packets itself and passes them to Decode, which
 * receives the resulting frames and appends their converted samples to the caller's vector. Drain
 * ends the stream by emptying first the decoder, then the converter. PcmConverter also works alone
 * on samples decoded elsewhere, and builds its resampler from the first ones it is given.
 */
#include "PcmFfmpegAudio.h"

#include "VekTrace.h"

#include <cstdarg>
#include <mutex>

namespace {

// FFmpeg's own messages go to the trace instead of the standard error.
void TraceFfmpegMessage(void* context, int level, const char* format, va_list arguments) {
    // Higher levels are less severe, so this keeps warnings and errors and drops informational and
    // debug output.
    if (level > AV_LOG_WARNING)
        return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
    VEK_DEBUG("FFmpeg: %s", line);
}

}  // namespace

const char* AvErrorText(int error, char (&buffer)[AV_ERROR_MAX_STRING_SIZE]) {
    return av_make_error_string(buffer, sizeof buffer, error);
}

bool PcmConverter::setUp(const AVChannelLayout& layout, AVSampleFormat format, int rate) {
    AVChannelLayout in{};
    // A layout without known channel positions, or an invalid one, is replaced with the default
    // for its count, such as 5.1 for 6 channels.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0)
        av_channel_layout_default(&in, layout.nb_channels);
    else if (av_channel_layout_copy(&in, &layout) < 0)
        return false;
    AVChannelLayout out{};
    av_channel_layout_default(&out, _channels);
    SwrContext* raw = nullptr;
    const int error = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_S16, _sampleRate, &in, format, rate, 0, nullptr);
    // Owned before the checks below, so that a failed setup frees it; the old _swr is replaced
    // only once the new one is ready.
    std::unique_ptr<SwrContext, SwrFreer> swr(raw);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (error < 0 || swr_init(swr.get()) < 0) {
        VEK_ERROR("Cannot convert audio of %d channels at %d Hz", layout.nb_channels, rate);
        return false;
    }
    _swr = std::move(swr);
    av_channel_layout_uninit(&_inLayout);
    // Keeps the layout as the frame gave it, not the replacement chosen above: Convert compares it
    // with the next frame's, and a mismatch would rebuild the resampler each time.
    if (av_channel_layout_copy(&_inLayout, &layout) < 0)
        return false;
    _inFormat = format;
    _inRate = rate;
    return true;
}

bool PcmConverter::run(const uint8_t* const* planes, int samples, std::vector<int16_t>& out) {
    // An upper bound that includes samples still buffered. With 100 values in out, room for 1200
    // samples and 2 channels, the vector grows to 2500; if 1115 are made, it shrinks to 2330.
    const int room = swr_get_out_samples(_swr.get(), samples);
    if (room < 0)
        return false;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(room) * _channels);
    uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + start);
    const int made = swr_convert(_swr.get(), &target, room, const_cast<const uint8_t**>(planes), samples);
    if (made < 0) {
        out.resize(start);
        return false;
    }
    out.resize(start + static_cast<size_t>(made) * _channels);
    return true;
}

bool PcmConverter::Convert(const AVChannelLayout& layout, AVSampleFormat format, int rate,
                           const uint8_t* const* planes, int samples, std::vector<int16_t>& out) {
    if (!_swr || format != _inFormat || rate != _inRate || av_channel_layout_compare(&layout, &_inLayout) != 0) {
        // The old resampler's remainder goes out first, so the samples stay in playing order
        // across the change.
        if (_swr && !Flush(out))
            return false;
        if (!setUp(layout, format, rate))
            return false;
    }
    return run(planes, samples, out);
}

// Null input makes run flush the resampler. Without a resampler nothing was converted, so there is
// nothing to append and that is no error.
bool PcmConverter::Flush(std::vector<int16_t>& out) { return !_swr || run(nullptr, 0, out); }

bool FfmpegAudio::Open(const char* path) {
    // The log callback is global to the process, so one installation serves all instances.
    static std::once_flag traced;
    std::call_once(traced, [] { av_log_set_callback(&TraceFfmpegMessage); });
    char text[AV_ERROR_MAX_STRING_SIZE];
    // A music file is read as one of the audio containers only, and only from
    // the file itself: playlist and reference formats would let its bytes
    // name other files or addresses.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "mp3,mov,asf,aac,ogg,wav,flac", 0);
    AVFormatContext* raw = nullptr;
    int error = avformat_open_input(&raw, path, nullptr, &options);
    av_dict_free(&options);
    if (error < 0) {
        VEK_ERROR("Cannot open audio file %s: %s", path, AvErrorText(error, text));
        return false;
    }
    _format.reset(raw);
    error = avformat_find_stream_info(raw, nullptr);
    const AVCodec* decoder = nullptr;
    if (error >= 0)
        error = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (error < 0 || decoder == nullptr) {
        VEK_ERROR("No audio stream to decode in %s: %s", path, AvErrorText(error < 0 ? error : AVERROR_DECODER_NOT_FOUND, text));
        return false;
    }
    // On success error holds the index av_find_best_stream returned, and Stream() relies on it
    // from here on.
    _stream = error;
    _codec.reset(avcodec_alloc_context3(decoder));
    _frame.reset(av_frame_alloc());
    if (!_codec || !_frame)
        return false;
    error = avcodec_parameters_to_context(_codec.get(), Stream()->codecpar);
    _codec->pkt_timebase = Stream()->time_base;
    if (error >= 0)
        error = avcodec_open2(_codec.get(), decoder, nullptr);
    if (error < 0) {
        VEK_ERROR("Cannot open the audio decoder for %s: %s", path, AvErrorText(error, text));
        return false;
    }
    return true;
}

bool FfmpegAudio::receive(std::vector<int16_t>& out) {
    for (;;) {
        const int error = avcodec_receive_frame(_codec.get(), _frame.get());
        // One packet may give several frames or none. EAGAIN means the decoder wants more input,
        // EOF that it is drained; both end the loop normally.
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return true;
        if (error < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE];
            VEK_ERROR("Audio decoding error: %s", AvErrorText(error, text));
            return false;
        }
        const bool converted =
            _converter.Convert(_frame->ch_layout, static_cast<AVSampleFormat>(_frame->format), _frame->sample_rate,
                               _frame->extended_data, _frame->nb_samples, out);
        av_frame_unref(_frame.get());
        if (!converted)
            return false;
    }
}

bool FfmpegAudio::Decode(const AVPacket& packet, std::vector<int16_t>& out) {
    if (packet.flags & AV_PKT_FLAG_CORRUPT) {
        VEK_ERROR("Audio packet of %d bytes is incomplete", packet.size);
        return false;
    }
    const int error = avcodec_send_packet(_codec.get(), &packet);
    if (error < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        VEK_ERROR("Audio decoding error: %s", AvErrorText(error, text));
        return false;
    }
    return receive(out);
}

bool FfmpegAudio::Drain(std::vector<int16_t>& out) {
    // The null packet starts draining. The decoder then accepts no more packets until Reset, and a
    // second Drain would fail, so callers do this once.
    if (avcodec_send_packet(_codec.get(), nullptr) < 0 || !receive(out))
        return false;
    return _converter.Flush(out);
}
