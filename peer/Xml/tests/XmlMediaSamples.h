/*
 * Builds records whose content follows from the id alone, so two runs or two programs get the same
 * data without any files. SampleDelta puts the results of SampleSong and SamplePhoto into one
 * list, songs first, with ids that don't repeat. Nothing is shared between calls; each returns a
 * record by value.
 */
#pragma once
// Catalogue content as the owner's library writes it: songs and photos with
// every field a scanner fills, folders, lists and list entries. Shared by the
// tests and the benchmarks.

#include <cstdint>
#include <string>

#include "XFileSetDelta.h"

namespace xmltest {

// The remainders make artists and albums repeat as in a real library. For id 1000 they give
// "Artist 30", "Album 12", year 2000, track number 5 and a time of 181000.
inline XFile SampleSong(uint32_t id) {
    const std::string n = std::to_string(id);
    XFile file({"Artist " + std::to_string(id % 97), "Album " + std::to_string(id % 13)},
               "Track " + n + ".mp3", 1300000000 + static_cast<int32_t>(id), 1300000500, 4200000 + id,
               false);
    file.id = id;
    file.fileType = FILETYPE_MP3;
    file.usage = XFILE_USAGE_ID3_ALBUM_ART;
    // Must come before the next line: it creates the music part that is dereferenced there.
    file.SetMediaType(XMEDIA_TYPE_MUSIC);
    XMusic& music = *file.music;
    music.transcodingtype = XFILE_TRANSCODING_EXPECTED;
    music.name = "Track " + n;
    music.album = "Album " + std::to_string(id % 13);
    music.artist = "Artist " + std::to_string(id % 97);
    music.albumartist = music.artist;
    music.genre = "Rock";
    music.year = 1990 + id % 30;
    music.time = music.stoptime = 180000 + id % 60000;
    music.trackcount = 12;
    music.tracknumber = static_cast<uint16_t>(1 + id % 12);
    music.disccount = 1;
    music.discnumber = 1;
    music.bitrate = 192;
    music.samplerate = 44100;
    music.albumartsize = 24000;
    music.albumarttype = FILETYPE_JPEG;
    return file;
}

inline XFile SamplePhoto(uint32_t id) {
    XFile file({"Pictures", "2019"}, "IMG_" + std::to_string(id) + ".jpg", 1500000000, 1500000000,
               2500000 + id, false);
    file.id = id;
    file.fileType = FILETYPE_JPEG;
    // Creates the photo part, which the reference below needs.
    file.SetMediaType(XMEDIA_TYPE_PHOTO);
    XPhoto& photo = *file.photo;
    photo.depth = 24;
    photo.width = 4000;
    photo.height = 3000;
    photo.horizontalDPI = photo.verticalDPI = 72;
    photo.orientation = 1;
    photo.dateTaken = 1500000000 + id;
    photo.cameraMaker = "Camera Maker";
    photo.cameraModel = "Model 7";
    photo.latitude = 48500000;
    photo.longitude = -2250000;
    return file;
}

// A delta from revision 10 to 12 with `songs` songs and `photos` photos.
inline XFileSetDelta SampleDelta(uint32_t songs, uint32_t photos) {
    XFileSetDelta delta;
    delta.server = Peer("owner", "laptop");
    delta.databaseSignature = -123456789;
    delta.fromRevision = 10;
    delta.toRevision = 12;
    delta.currentRevision = 12;
    // The list is optional and absent until emplaced, so a delta with 0 songs and 0 photos still
    // carries an empty list.
    std::vector<XFile>& files = delta.addedFiles.emplace();
    files.reserve(songs + photos);
    for (uint32_t i = 0; i < songs; ++i)
        files.push_back(SampleSong(1000 + i));
    // Photo ids go on where the songs stop: with 3 songs they have 1000 to 1002 and the first
    // photo gets 1003.
    for (uint32_t i = 0; i < photos; ++i)
        files.push_back(SamplePhoto(1000 + songs + i));
    return delta;
}

}  // namespace xmltest
