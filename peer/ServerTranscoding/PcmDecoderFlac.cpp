/*
 * Decodes FLAC by driving libFLAC, which delivers its results through callbacks. Init runs the
 * metadata callback, which records the stream's form and creates a converter if needed, and may
 * then seek; WaitForUpdate steps the library until the write callback has left samples. Callbacks
 * and caller share _count, _samples, _converted and _error: a callback reports failure by setting
 * _error, which is checked after the library returns and stays set.
 */
#include "PcmDecoderFlac.h"

#include "PcmFfmpegAudio.h"
#include "VekTrace.h"

#include <cerrno>

void PcmDecoderFlac::DecoderDeleter::operator()(FLAC__StreamDecoder* decoder) const {
    FLAC__stream_decoder_delete(decoder);  // finishes it and closes its file
}

PcmDecoderFlac::PcmDecoderFlac(int channels, int sampleRate)
    : _numChannels(OutputChannels(channels)), _sampleRate(OutputSampleRate(sampleRate)) {}

PcmDecoderFlac::~PcmDecoderFlac() = default;

bool PcmDecoderFlac::Init(const VekFilePath& path, uint32_t /*offsetInSeconds*/, uint32_t offsetInBytes) {
    FILE* file = _Port_fopen(path, _Port_fopen_read, _Port_file_type_regular);
    if (file == nullptr) {
        VEK_ERROR("Error %d opening file <%s>", errno, path.c_str());
        return false;
    }
    _decoder.reset(FLAC__stream_decoder_new());
    if (!_decoder) {
        // The decoder does not own the file yet, so it is closed by hand here and on no later
        // path.
        std::fclose(file);
        VEK_ERROR("ERROR: allocating flac decoder\n");
        return false;
    }
    FLAC__stream_decoder_set_md5_checking(_decoder.get(), true);
    // From here on the decoder owns the file, even when it refuses it.
    const FLAC__StreamDecoderInitStatus status = FLAC__stream_decoder_init_FILE(
        _decoder.get(), file, &PcmDecoderFlac::writeCallback, &PcmDecoderFlac::metadataCallback,
        &PcmDecoderFlac::errorCallback, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        VEK_ERROR("ERROR: initializing decoder: %s\n", FLAC__StreamDecoderInitStatusString[status]);
        _decoder.reset();
        return false;
    }
    // Sized before any decoding, because takeFrame checks frames against this size and the seek
    // below already leads to it.
    _samples.resize(kSampleBufferValues);
    if (!FLAC__stream_decoder_process_until_end_of_metadata(_decoder.get()) || _error || _streamRate == 0) {
        VEK_ERROR("Error locating the initial audio frame");
        _decoder.reset();
        return false;
    }
    if (offsetInBytes != 0) {
        // Multiplying before dividing keeps the precision: 1000000 samples at offset 16384 start
        // at sample 500015. STREAMINFO's total has 36 bits, so its product with an offset up to
        // 32767 fits in 64.
        const uint64_t target = _totalSamples * offsetInBytes / kOffsetUnits;
        if (!FLAC__stream_decoder_seek_absolute(_decoder.get(), target) || _error) {
            VEK_ERROR("Seek error");
            _decoder.reset();
            return false;
        }
        // The seek decodes the frame it lands in, from the target on.
        _blockWaiting = _count != 0;
    }
    return true;
}

void PcmDecoderFlac::metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self) {
    auto& decoder = *static_cast<PcmDecoderFlac*>(self);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
        VEK_ASSERT(false);
        return;
    }
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    decoder._totalSamples = info.total_samples;
    decoder._bitsPerSample = info.bits_per_sample;
    decoder._streamChannels = info.channels;
    decoder._streamRate = info.sample_rate;
    // A 48000 Hz stereo stream asked for at 44100 Hz gets a converter; one that matches in both
    // rate and channels is handed out from _samples directly.
    if (info.sample_rate != static_cast<unsigned>(decoder._sampleRate) ||
        info.channels != static_cast<unsigned>(decoder._numChannels)) {
        VEK_INFO("FLAC stream of %u channels at %u Hz converted to %d channels at %d Hz", info.channels,
                 info.sample_rate, decoder._numChannels, decoder._sampleRate);
        decoder._converter = std::make_unique<PcmConverter>(decoder._numChannels, decoder._sampleRate);
    }
}

FLAC__StreamDecoderWriteStatus PcmDecoderFlac::writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                             const FLAC__int32* const buffer[], void* self) {
    auto& decoder = *static_cast<PcmDecoderFlac*>(self);
    // 0 is how STREAMINFO says that the total is unknown; such a stream is refused at its first
    // frame, even when played from the start.
    if (decoder._totalSamples == 0) {
        VEK_ERROR("ERROR: this example only works for FLAC files that have a _totalSamples count in STREAMINFO\n");
        decoder._error = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Checked on each frame, since takeFrame reads exactly two channel buffers and narrows their
    // values to 16 bits.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
        VEK_ERROR("ERROR: this example only supports 16bit stereo streams\n");
        decoder._error = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (!decoder.takeFrame(*frame, buffer)) {
        decoder._error = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

bool PcmDecoderFlac::takeFrame(const FLAC__Frame& frame, const FLAC__int32* const buffer[]) {
    const size_t samples = frame.header.blocksize;
    if (samples * 2 > _samples.size())
        return false;
    for (size_t i = 0; i < samples; ++i) {
        // libFLAC gives one array per channel; the two are interleaved here, so 4096 samples
        // become 8192 values.
        _samples[2 * i] = static_cast<int16_t>(buffer[0][i]);
        _samples[2 * i + 1] = static_cast<int16_t>(buffer[1][i]);
    }
    _count = samples * 2;
    if (!_converter)
        return true;
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    const uint8_t* planes[] = {reinterpret_cast<const uint8_t*>(_samples.data())};
    _converted.clear();
    const bool converted = _converter->Convert(stereo, AV_SAMPLE_FMT_S16, static_cast<int>(frame.header.sample_rate),
                                               planes, static_cast<int>(samples), _converted);
    // From here _count describes _converted, the buffer GetPcmBuffer returns when a converter
    // exists; it may be 0 while the resampler holds samples back.
    _count = _converted.size();
    return converted;
}

// This callback has no return value to stop the library with, so the flag is what ends the loop in
// WaitForUpdate or makes Init fail.
void PcmDecoderFlac::errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self) {
    VEK_ERROR("Got error callback: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
    static_cast<PcmDecoderFlac*>(self)->_error = true;
}

int PcmDecoderFlac::WaitForUpdate() {
    if (_error || !_decoder)
        return -1;
    if (_end)
        return 0;
    if (_blockWaiting) {
        // The seek's samples are still in place; decoding now would overwrite them before they
        // were handed out.
        _blockWaiting = false;
        return 1;
    }
    _count = 0;
    // A frame converted to another rate may come out empty; go on to the next.
    while (_count == 0 && !_error &&
           FLAC__stream_decoder_get_state(_decoder.get()) != FLAC__STREAM_DECODER_END_OF_STREAM) {
        if (!FLAC__stream_decoder_process_single(_decoder.get()))
            _error = true;
    }
    if (_error)
        return -1;
    // The stream has ended, but the resampler may still hold its last samples. They go out as a
    // block of their own; _end is set only by a call that finds nothing left.
    if (_count == 0 && _converter) {
        _converted.clear();
        if (!_converter->Flush(_converted)) {
            _error = true;
            return -1;
        }
        _count = _converted.size();
    }
    if (_count == 0) {
        _end = true;
        return 0;
    }
    return 1;
}

const int16_t* PcmDecoderFlac::GetPcmBuffer(uint32_t& count) {
    count = static_cast<uint32_t>(_count);
    return _converter ? _converted.data() : _samples.data();
}
