/*
 * Checks the DIDL-Lite text that UpnpDidl::Write makes from an item or a container, and the filter
 * that decides which properties go into it. Song() supplies a filled item, Write turns it into an
 * object element, and Parsed() puts Header and Footer around that and hands the document to a
 * Python reader. Comparing the reader's summary shows that another parser understands the output;
 * the raw string is searched or compared where the summary would hide a detail.
 */
#include "ServiceProcess.h"
#include "UpnpDidl.h"

#include <gtest/gtest.h>
#include "TestTree.h"

namespace {

// Title, artist and resource address carry &, <, > or quotes, so a missed escape breaks the parse
// or changes the text. Returned by value, so a test may alter its copy.
UpnpDidlObject Song() {
    UpnpDidlObject song;
    song.id = "AllMusicSong/7";
    song.parentId = "4";
    song.refId = "AllMusicSong/7";
    song.upnpClass = "object.item.audioItem.musicTrack";
    song.title = "Rock & <Roll>";
    song.artist = "The \"Band\"";
    song.creator = "The \"Band\"";
    song.genres = {"Rock"};
    song.album = "First";
    song.originalTrackNumber = 3;
    song.date = "2009-01-01";
    song.albumArtUri = "http://127.0.0.1:9/AlbumArt/1/1073741831.jpg";
    UpnpDidlResource res;
    res.uri = "http://127.0.0.1:9/Play/1/7.mp3?a=1&b=2";
    res.protocolInfo = "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3";
    res.size = 2384000;
    res.duration = 149;
    res.bitrate = 16000;
    song.resources.push_back(res);
    return song;
}

// GUPnP-AV's reading of a whole document (see didl_read.py).
std::string Parsed(const std::string& objects) {
    std::string output;
    const int rc = RunProgram({"/usr/bin/python3", SourceTreePath(UPNP_TEST_SCRIPTS) + "/didl_read.py"},
                              UpnpDidl::Header() + objects + UpnpDidl::Footer(), &output);
    // EXPECT rather than ASSERT: gtest's fatal assertions work only in functions returning void.
    // After a failed run the caller still gets the output to compare.
    EXPECT_EQ(rc, 0) << output;
    return output;
}

TEST(UpnpDidlTest, DurationsAsHoursMinutesSeconds) {
    // Hours are not padded, minutes and seconds are: 36125 = 10 * 3600 + 2 * 60 + 5 gives
    // 10:02:05. A negative length is written as zero.
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{0, "0:00:00.000"}, {149, "0:02:29.000"}, {3600, "1:00:00.000"},
                 {36125, "10:02:05.000"}, {-4, "0:00:00.000"}};
    for (const auto& c : cases)
        EXPECT_EQ(UpnpDidl::FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(UpnpDidlTest, FilterNamesAdmitProperties) {
    // Names match whole, so upnp:albumArtURI does not admit upnp:album, and a blank after the
    // comma is ignored. Naming an attribute admits its element (res@size admits res), but naming
    // the element does not admit its attributes. An attribute without an element, @size, admits
    // res@size.
    const struct {
        const char* filter;
        const char* property;
        bool admitted;
    } cases[] = {
        {"*", "upnp:album", true},
        {"", "res@size", true},
        {"dc:title", "upnp:album", false},
        {"dc:title, upnp:album", "upnp:album", true},
        {"dc:title,upnp:albumArtURI", "upnp:album", false},
        {"res@size", "res", true},
        {"res@size", "res@size", true},
        {"res@size", "res@duration", false},
        {"res", "res@duration", false},
        {"@childCount", "@childCount", true},
        {"container@childCount", "@childCount", false},
        {"@size", "res@size", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpnpDidlFilter(c.filter).Admits(c.property), c.admitted) << c.filter << " / " << c.property;
}

TEST(UpnpDidlTest, ItemReadByGupnpAv) {
    std::string objects;
    ASSERT_EQ(UpnpDidl::Write(Song(), UpnpDidlFilter("*"), objects), 0);
    // Escapes and the duration's written form show only in the raw text: the reader gives back the
    // plain title and 149 seconds.
    EXPECT_NE(objects.find("Rock &amp; &lt;Roll&gt;"), std::string::npos) << objects;
    EXPECT_NE(objects.find("duration=\"0:02:29.000\""), std::string::npos) << objects;
    EXPECT_EQ(Parsed(objects),
              "item AllMusicSong/7 4 refID=AllMusicSong/7 class=object.item.audioItem.musicTrack "
              "title=Rock & <Roll> artist=The \"Band\" creator=The \"Band\" genre=Rock album=First track=3 "
              "date=2009-01-01 art=http://127.0.0.1:9/AlbumArt/1/1073741831.jpg\n"
              "res http://127.0.0.1:9/Play/1/7.mp3?a=1&b=2 http-get:*:audio/mpeg:MP3 size=2384000 duration=149 "
              "bitrate=16000 resolution=- depth=-\n");
}

// Tags and file names may hold control characters and bytes that are no
// UTF-8; every text of the item is still one a player's parser accepts.
TEST(UpnpDidlTest, TextsXmlCannotHoldAreReplaced) {
    UpnpDidlObject song = Song();
    // XML 1.0 allows no character below 0x20 except tab, line feed and carriage return. Each of
    // these three becomes its own replacement character.
    song.title = "Bell\x07 \x01\x1F";
    // In UTF-8 0xE9 opens a three-byte sequence, and here nothing follows it.
    song.artist = "Caf\xE9";
    song.creator = "Esc\x1B";
    // The first two bytes of a three-byte character: the cut sequence counts as one error and
    // gives one replacement, not two.
    song.album = "Cut \xE2\x82";
    // A surrogate, U+D800, in UTF-8 form. The bytes are well shaped but the code point is not
    // allowed, and all three together become one replacement.
    song.genres = {"\xED\xA0\x80"};
    std::string objects;
    ASSERT_EQ(UpnpDidl::Write(song, UpnpDidlFilter("*"), objects), 0);
    // U+FFFD, the replacement character, in UTF-8.
    const std::string R = "\xEF\xBF\xBD";
    // The texts looked for end in a blank, so a surplus replacement character fails the test too.
    const std::string parsed = Parsed(objects);
    for (const std::string& text : {"title=Bell" + R + " " + R + R + " ", " artist=Caf" + R + " ",
                                    " creator=Esc" + R + " ", " genre=" + R + " ", " album=Cut " + R + " "})
        EXPECT_NE(parsed.find(text), std::string::npos) << text << "\n" << parsed;
}

TEST(UpnpDidlTest, FilterLeavesOutOptionalProperties) {
    std::string objects;
    ASSERT_EQ(UpnpDidl::Write(Song(), UpnpDidlFilter("dc:title"), objects), 0);
    EXPECT_EQ(Parsed(objects),
              "item AllMusicSong/7 4 refID=- class=object.item.audioItem.musicTrack title=Rock & <Roll> artist=- "
              "creator=- genre=- album=- track=- date=- art=-\n");

    objects.clear();
    // Neither title nor class is named here, yet both stay, as do the ids. Naming res@size brings
    // the resource back with its address and protocolInfo, but without duration and bitrate.
    ASSERT_EQ(UpnpDidl::Write(Song(), UpnpDidlFilter("upnp:album,res@size"), objects), 0);
    EXPECT_EQ(Parsed(objects),
              "item AllMusicSong/7 4 refID=- class=object.item.audioItem.musicTrack title=Rock & <Roll> artist=- "
              "creator=- genre=- album=First track=- date=- art=-\n"
              "res http://127.0.0.1:9/Play/1/7.mp3?a=1&b=2 http-get:*:audio/mpeg:MP3 size=2384000 duration=- "
              "bitrate=- resolution=- depth=-\n");
}

TEST(UpnpDidlTest, EmptyTextsAndContainers) {
    UpnpDidlObject folder;
    folder.container = true;
    folder.id = "Folder/Holidays";
    folder.parentId = "16";
    folder.upnpClass = "object.container.storageFolder";
    folder.title = "Holidays";
    folder.childCount = 4;
    folder.searchable = true;
    folder.genres = {""};
    std::string objects;
    ASSERT_EQ(UpnpDidl::Write(folder, UpnpDidlFilter("*"), objects), 0);
    // Compared as raw text because the reader's line shows neither searchable nor restricted.
    EXPECT_EQ(objects,
              "<container id=\"Folder/Holidays\" parentID=\"16\" childCount=\"4\" searchable=\"1\" restricted=\"1\">"
              "<dc:title>Holidays</dc:title><upnp:class>object.container.storageFolder</upnp:class></container>");
    EXPECT_EQ(Parsed(objects), "container Folder/Holidays 16 class=object.container.storageFolder title=Holidays "
                               "artist=- creator=- genre=- album=- track=- date=- art=- children=4\n");
}

TEST(UpnpDidlTest, PhotoResourceAttributes) {
    UpnpDidlObject photo;
    photo.id = "AllPicturesPhoto/5";
    photo.parentId = "B";
    photo.upnpClass = "object.item.imageItem.photo";
    photo.title = "Beach";
    UpnpDidlResource res;
    res.uri = "http://10.0.0.2:9/View/1/5.jpg";
    res.protocolInfo = "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG";
    res.size = 1234;
    res.resolution = "640x480";
    res.colorDepth = 24;
    photo.resources.push_back(res);
    std::string objects;
    ASSERT_EQ(UpnpDidl::Write(photo, UpnpDidlFilter("*"), objects), 0);
    // Skips the item's line; the + 1 steps over the line break before "res". Were there no
    // resource, npos + 1 wraps to 0 and the whole output is compared, so the test fails with
    // readable text instead of an exception from substr.
    EXPECT_EQ(Parsed(objects).substr(Parsed(objects).find("\nres ") + 1),
              "res http://10.0.0.2:9/View/1/5.jpg http-get:*:image/jpeg:JPEG_LRG size=1234 duration=- bitrate=- "
              "resolution=640x480 depth=24\n");

    // A resource without an address is refused and nothing is written.
    photo.resources.front().uri.clear();
    // A known content tells an untouched string from one that was cleared or holds the start of an
    // item.
    objects = "kept";
    EXPECT_EQ(UpnpDidl::Write(photo, UpnpDidlFilter("*"), objects), UpnpDidl::kNoSuchResource);
    EXPECT_EQ(objects, "kept");
}

}  // namespace
