#pragma once
// The tag set the music parser tests write into every kind of song (title,
// album, people, note, year, track and disc of a compilation, 44.1 kHz
// stereo), checked once whatever the file's format.

#include "XMediaParts.h"

#include <gtest/gtest.h>

inline void ExpectStandardTags(const XMusic& music) {
    EXPECT_EQ(music.name, "Title é");
    EXPECT_EQ(music.album, "Album");
    EXPECT_EQ(music.artist, "Artist");
    EXPECT_EQ(music.albumartist, "Band");
    EXPECT_EQ(music.composer, "Writer");
    EXPECT_EQ(music.comment, "Note");
    EXPECT_EQ(music.year, 2008);
    EXPECT_EQ(music.tracknumber, 3);
    EXPECT_EQ(music.trackcount, 12);
    EXPECT_EQ(music.discnumber, 1);
    EXPECT_EQ(music.disccount, 2);
    EXPECT_EQ(music.compilation, 1);
    EXPECT_EQ(music.channels, 2);
    EXPECT_EQ(music.samplerate, 44100u);
}
