/*
 * Stores the request data for the music streamers and chooses which streamer answers a music
 * profile. The choice depends on the profile's format list, not on the source type, and the caller
 * still has to call Init on the result.
 */
#include "MusicTranscoder.h"

#include "MediaTranscoderRaw.h"
#include "MusicTranscoderGeneric.h"
#include "VekTrace.h"
#include "XProfile.h"

MusicTranscoder::MusicTranscoder(const VekFilePath& path, XFileType fileType,
                                 const XMusicProfile& profile, uint32_t offsetInSeconds,
                                 uint32_t offsetInBytes, uint16_t channels, uint32_t sampleRate,
                                 const uint8_t* albumArt, uint32_t albumArtLength)
    : _path(path), _fileType(fileType), _profile(profile), _offsetInSeconds(offsetInSeconds),
      _offsetInBytes(offsetInBytes), _channels(channels), _sampleRate(sampleRate),
      _albumArt(albumArt), _albumArtLength(albumArtLength) {}

std::unique_ptr<MediaTranscoder> MusicTranscoder::CreateNewTranscoder(
    const VekFilePath& path, XFileType fileType, const XMusicProfile& profile,
    uint32_t offsetInSeconds, uint32_t offsetInBytes, uint16_t channels, uint32_t sampleRate,
    const uint8_t* albumArt, uint32_t albumArtLength) {
    // The order of the list decides: with Ogg Vorbis ahead of MP3, the song is encoded as Ogg
    // Vorbis. Other formats are logged and passed over, so an unsupported first entry does not
    // rule out a later one.
    for (const XFileType target : profile.fileFormatsSupported) {
        if (target == FILETYPE_MP3 || target == FILETYPE_OGGVORBIS)
            return std::make_unique<MusicTranscoderGeneric>(
                path, fileType, target, profile, offsetInSeconds, offsetInBytes, channels,
                sampleRate, albumArt, albumArtLength);
        VEK_INFO("Target encoding %d unsupported by the server", static_cast<int>(target));
    }
    VEK_INFO("No transcoding capabilities on this platform for source filetype %d, serving file raw",
             static_cast<int>(fileType));
    // The raw streamer gets just the path and the start point; the album art, channels and sample
    // rate play no part in this case.
    return std::make_unique<MediaTranscoderRaw>(path, offsetInSeconds, offsetInBytes);
}
