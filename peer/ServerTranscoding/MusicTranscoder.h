#pragma once
// The music streamers: a song re-encoded for the friend's player, or its
// album art alone. What they share is the request as the caller passes it.

#include "MediaTranscoder.h"
#include "VekFilePath.h"
#include "XFileEnums.h"

#include <cstdint>
#include <memory>

class XMusicProfile;

class MusicTranscoder : public MediaTranscoder {
public:
    // The profile and the album art (or none) are not owned; they must
    // outlive the streamer.
    MusicTranscoder(const VekFilePath& path, XFileType fileType, const XMusicProfile& profile,
                    uint32_t offsetInSeconds, uint32_t offsetInBytes, uint16_t channels,
                    uint32_t sampleRate, const uint8_t* albumArt, uint32_t albumArtLength);

    // The streamer for a music profile: a re-encoding to the first of MP3
    // and Ogg Vorbis that the profile lists, or the file as stored when it
    // lists neither.
    static std::unique_ptr<MediaTranscoder> CreateNewTranscoder(
        const VekFilePath& path, XFileType fileType, const XMusicProfile& profile,
        uint32_t offsetInSeconds, uint32_t offsetInBytes, uint16_t channels, uint32_t sampleRate,
        const uint8_t* albumArt, uint32_t albumArtLength);

protected:
    const VekFilePath _path;
    const XFileType _fileType;
    const XMusicProfile& _profile;
    const uint32_t _offsetInSeconds;
    const uint32_t _offsetInBytes;
    const uint16_t _channels;
    const uint32_t _sampleRate;
    const uint8_t* const _albumArt;
    const uint32_t _albumArtLength;
    bool _finished = false;
};
