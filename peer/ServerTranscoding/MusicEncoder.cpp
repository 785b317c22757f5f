/*
 * Holds the PCM format shared by the encoders and picks the encoder class for a target file type.
 * The encoder comes back constructed but not yet initialized, and the caller must check for null.
 */
#include "MusicEncoder.h"

#include "LameEncoder.h"
#include "OggVorbisEncoder.h"
#include "PcmDecoder.h"
#include "VekTrace.h"

MusicEncoder::MusicEncoder(uint16_t numChannels, uint32_t sampleRate)
    : _numChannels(numChannels), _sampleRate(sampleRate) {
    VEK_ASSERT(_numChannels && _sampleRate);
    // One zero value replaces both, so a valid rate is not kept beside a missing channel count.
    // The encoders divide by the channel count and depend on it not being 0.
    if (!_numChannels || !_sampleRate) {
        _numChannels = PcmDecoder::kDefaultChannels;
        _sampleRate = PcmDecoder::kDefaultSampleRate;
    }
}

std::unique_ptr<MusicEncoder> MusicEncoder::CreateEncoder(uint16_t numChannels,
                                                          uint32_t sampleRate, XFileType target,
                                                          bool vbr, uint32_t bitRate) {
    if (target == FILETYPE_OGGVORBIS)
        return std::make_unique<OggVorbisEncoder>(numChannels, sampleRate, bitRate);
    if (target == FILETYPE_MP3)
        return std::make_unique<LameEncoder>(numChannels, sampleRate, vbr, bitRate);
    return nullptr;
}
