/*
 * Turns a song into MP3 or Ogg Vorbis on demand. The constructor makes the encoder, Init makes the
 * decoder and prepares both, and each GetNextBuffer call moves PCM from the decoder to the encoder
 * until some encoded bytes come out. The shared finished flag is set at the end of the source or
 * on a failure, after which calls yield nothing more.
 */
#include "MusicTranscoderGeneric.h"

#include "VekTrace.h"
#include "XProfile.h"

MusicTranscoderGeneric::MusicTranscoderGeneric(const VekFilePath& path, XFileType fileType,
                                               XFileType targetFileType,
                                               const XMusicProfile& profile,
                                               uint32_t offsetInSeconds, uint32_t offsetInBytes,
                                               uint16_t channels, uint32_t sampleRate,
                                               const uint8_t* albumArt, uint32_t albumArtLength)
    : MusicTranscoder(path, fileType, profile, offsetInSeconds, offsetInBytes, channels,
                      sampleRate, albumArt, albumArtLength) {
    VEK_ASSERT(_fileType == FILETYPE_MP3 || _fileType == FILETYPE_WMA ||
               _fileType == FILETYPE_M4A || _fileType == FILETYPE_ALAC ||
               _fileType == FILETYPE_M4P || _fileType == FILETYPE_M4B ||
               _fileType == FILETYPE_M4V || _fileType == FILETYPE_FLAC ||
               _fileType == FILETYPE_OGGVORBIS);
    VEK_ASSERT(targetFileType == FILETYPE_MP3 || targetFileType == FILETYPE_OGGVORBIS);
    // The encoder takes the PCM as the decoders hand it out.
    _encoder = MusicEncoder::CreateEncoder(
        static_cast<uint16_t>(PcmDecoder::OutputChannels(_channels)),
        static_cast<uint32_t>(PcmDecoder::OutputSampleRate(static_cast<int>(_sampleRate))),
        targetFileType, _profile.vbrSupported, _profile.requestedBitRate);
}

bool MusicTranscoderGeneric::Init() {
    // This is a range test on the enum's numeric values, so reordering the file types or adding
    // one between these two changes what is accepted.
    if (_fileType < FILETYPE_M4P || _fileType > FILETYPE_FLAC) {
        VEK_ERROR("FileType %d not supported by this transcoder", static_cast<int>(_fileType));
        return false;
    }
    _decoder = PcmDecoder::CreateDecoder(_channels, static_cast<int>(_sampleRate), _fileType);
    if (!_decoder || !_decoder->Init(_path, _offsetInSeconds, _offsetInBytes)) {
        VEK_ERROR("Could not initialize the PCM Stream for file %s", _path.c_str());
        return false;
    }
    // A start offset other than 0 seconds marks the stream as resumed for the encoder. The encoder
    // is null when the constructor was given a target that CreateEncoder does not know.
    if (!_encoder || !_encoder->Init(_offsetInSeconds != 0, _albumArt, _albumArtLength)) {
        VEK_ERROR("Could not initialize Stream Encoder");
        return false;
    }
    return true;
}

const char* MusicTranscoderGeneric::GetNextBuffer(int& length) {
    length = 0;
    if (_finished || !_encoder || !_decoder)
        return nullptr;
    length = -1;
    // Frees the block of the previous call, which is why a caller must be done with it before
    // asking again.
    _block.reset();
    // The source's error or the encoder's ends the stream as an error, so a
    // cut stream is never taken for a whole one.
    const auto failed = [&] {
        VEK_ERROR("Stream conversion failed for file %s", _path.c_str());
        // The error is reported once with -1; later calls answer null with 0.
        _finished = true;
        _block.reset();
        length = -1;
        return nullptr;
    };
    for (;;) {
        const int update = _decoder->WaitForUpdate();
        if (update == -1)
            return failed();
        int produced = 0;
        // An update of 1 or more means PCM is ready to encode. Otherwise the source has ended, and
        // the encoder is asked for what it still holds.
        if (update >= 1) {
            uint32_t count = 0;
            const int16_t* pcm = _decoder->GetPcmBuffer(count);
            _block = _encoder->ConvertedBufferNew(pcm, count, produced);
        } else {
            // Set before the final block is known: if that block has bytes it is returned now, and
            // the next call reports the end.
            _finished = true;
            _block = _encoder->FinalConvertedBufferNew(produced);
        }
        if (produced == -1)
            return failed();
        if (produced >= 1) {
            length = produced;
            return _block.get();
        }
        // The encoder may take PCM without giving any bytes yet. The loop then fetches more, since
        // returning null here would look like the end of the media.
        _block.reset();
        if (_finished) {
            length = 0;
            return nullptr;
        }
    }
}
