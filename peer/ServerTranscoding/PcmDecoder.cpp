/*
 * Picks the decoder class for a file type and settles the output form: two small rules turn the
 * caller's channel count and rate into the values the decoders deliver.
 */
#include "PcmDecoder.h"

#include "PcmDecoderAlac.h"
#include "PcmDecoderCoreAudio.h"
#include "PcmDecoderFlac.h"

int PcmDecoder::OutputChannels(int channels) {
    // The two-bit channel rule of MPEG-4 files can record 3; no encoder
    // takes more than 2.
    if (channels <= 0 || channels > kDefaultChannels)
        return kDefaultChannels;
    return channels;
}

// Zero and negative rates become 44100; a positive rate passes unchanged, however unusual.
int PcmDecoder::OutputSampleRate(int sampleRate) { return sampleRate <= 0 ? kDefaultSampleRate : sampleRate; }

std::unique_ptr<PcmDecoder> PcmDecoder::CreateDecoder(int channels, int sampleRate, XFileType type) {
    switch (type) {
        case FILETYPE_ALAC:
            return std::make_unique<PcmDecoderAlac>(channels, sampleRate);
        case FILETYPE_FLAC:
            return std::make_unique<PcmDecoderFlac>(channels, sampleRate);
        default:
            return std::make_unique<PcmDecoderCoreAudio>(channels, sampleRate, PcmDecoderCoreAudio::kBufferSize);
    }
}
