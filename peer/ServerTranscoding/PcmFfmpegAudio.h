#pragma once
// The audio stream of a file read with libavformat and decoded with
// libavcodec, converted with libswresample to 16-bit interleaved PCM of the
// channel count and rate a decoder hands out. Private to the decoders; no
// FFmpeg type leaves their sources.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>
#include <vector>

struct AvFormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct AvCodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AvFrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvPacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwrFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using AvPacketPointer = std::unique_ptr<AVPacket, AvPacketFreer>;

// libswresample from the frames' own layout, format and rate to 16-bit
// interleaved PCM of the given channel count and rate; set up again when the
// frames change.
class PcmConverter {
public:
    PcmConverter(int channels, int sampleRate) : _channels(channels), _sampleRate(sampleRate) {}
    ~PcmConverter() { av_channel_layout_uninit(&_inLayout); }
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Appends the converted samples of `planes` (`samples` per channel).
    bool Convert(const AVChannelLayout& layout, AVSampleFormat format, int rate, const uint8_t* const* planes,
                 int samples, std::vector<int16_t>& out);
    // Appends what the resampler still holds.
    bool Flush(std::vector<int16_t>& out);
    int Channels() const { return _channels; }

private:
    bool setUp(const AVChannelLayout& layout, AVSampleFormat format, int rate);
    bool run(const uint8_t* const* planes, int samples, std::vector<int16_t>& out);

    int _channels;
    int _sampleRate;
    std::unique_ptr<SwrContext, SwrFreer> _swr;
    AVChannelLayout _inLayout{};
    AVSampleFormat _inFormat = AV_SAMPLE_FMT_NONE;
    int _inRate = 0;
};

class FfmpegAudio {
public:
    FfmpegAudio(int channels, int sampleRate) : _converter(channels, sampleRate) {}

    // The file's best audio stream and its decoder; false, with a trace of
    // FFmpeg's reason, otherwise.
    bool Open(const char* path);
    AVFormatContext* Format() const { return _format.get(); }
    AVStream* Stream() const { return _format->streams[_stream]; }
    int StreamIndex() const { return _stream; }
    AVCodecID CodecId() const { return _codec->codec_id; }
    int Channels() const { return _converter.Channels(); }

    // Decodes one packet of the stream and appends its PCM; false on an error.
    bool Decode(const AVPacket& packet, std::vector<int16_t>& out);
    // The decoder's and the resampler's last samples, at the end.
    bool Drain(std::vector<int16_t>& out);
    // After a seek: the decoder forgets what it held.
    void Reset() { avcodec_flush_buffers(_codec.get()); }

private:
    bool receive(std::vector<int16_t>& out);

    std::unique_ptr<AVFormatContext, AvFormatCloser> _format;
    std::unique_ptr<AVCodecContext, AvCodecFreer> _codec;
    std::unique_ptr<AVFrame, AvFrameFreer> _frame;
    int _stream = -1;
    PcmConverter _converter;
};

// FFmpeg's text for an error code.
const char* AvErrorText(int error, char (&buffer)[AV_ERROR_MAX_STRING_SIZE]);
