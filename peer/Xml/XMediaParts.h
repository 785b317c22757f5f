#pragma once
// The media parts of a file record: the song, picture and video properties.
// A part read as the root (or nested by value in a root) keeps its
// constructor values for missing elements; a part created while reading (a
// file's optional part) starts from the reset values, which differ: channels
// and kind 0, not 2; latitude and longitude 0, not -1.

#include <cstdint>
#include <string>
#include <vector>

#include "VekXmlBinding.h"
#include "XFileEnums.h"

class XMusic : public VekXmlBound<XMusic, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XMusic";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("transcodingtype", &XMusic::transcodingtype);
        t.Member("channels", &XMusic::channels);
        t.Member("kind", &XMusic::kind);
        t.Member("name", &XMusic::name);
        t.Member("album", &XMusic::album);
        t.Member("artist", &XMusic::artist);
        t.Member("albumartist", &XMusic::albumartist);
        t.Member("composer", &XMusic::composer);
        t.Member("comment", &XMusic::comment);
        t.Member("genre", &XMusic::genre);
        t.Member("year", &XMusic::year);
        t.Member("time", &XMusic::time);
        t.Member("starttime", &XMusic::starttime);
        t.Member("stoptime", &XMusic::stoptime);
        t.Member("trackcount", &XMusic::trackcount);
        t.Member("tracknumber", &XMusic::tracknumber);
        t.Member("disccount", &XMusic::disccount);
        t.Member("discnumber", &XMusic::discnumber);
        t.Member("compilation", &XMusic::compilation);
        t.Member("bitrate", &XMusic::bitrate);
        t.Member("samplerate", &XMusic::samplerate);
        t.Member("bpm", &XMusic::bpm);
        t.Member("albumartsize", &XMusic::albumartsize);
        t.Member("albumarttype", &XMusic::albumarttype);
        t.Internal(&XMusic::_albumArt);
    }

    XMusic() : VekXmlBound("XMusic") {}

    // The album-art bytes the local library keeps with the song; they never
    // travel in a document.
    std::string GetAlbumArt() const { return _albumArt; }
    void SetAlbumArt(const std::string& albumArt) { _albumArt = albumArt; }

    XFileTranscoding transcodingtype = XFILE_NO_TRANSCODING;
    uint16_t channels = 2;  // 1 mono, 2 stereo
    uint8_t kind = 2;
    std::string name;
    std::string album;
    std::string artist;
    std::string albumartist;
    std::string composer;
    std::string comment;
    std::string genre;
    uint16_t year = 0;
    // Milliseconds. Records handed out have starttime 0 and time == stoptime,
    // the song's length.
    uint32_t time = 0;
    uint32_t starttime = 0;
    uint32_t stoptime = 0;
    uint16_t trackcount = 0;
    uint16_t tracknumber = 0;
    uint16_t disccount = 0;
    uint16_t discnumber = 0;
    uint8_t compilation = 0;  // 1 when part of a compilation
    uint16_t bitrate = 0;     // kbit/s
    uint32_t samplerate = 0;  // Hz
    uint16_t bpm = 0;
    uint32_t albumartsize = 0;  // bytes of album art the owner sends; 0: none
    XFileType albumarttype = FILETYPE_UNKNOWN;

private:
    std::string _albumArt;
};

class XPhoto : public VekXmlBound<XPhoto, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XPhoto";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("colors", &XPhoto::colors);
        t.Member("depth", &XPhoto::depth);
        t.Member("width", &XPhoto::width);
        t.Member("height", &XPhoto::height);
        t.Member("horizontalDPI", &XPhoto::horizontalDPI);
        t.Member("verticalDPI", &XPhoto::verticalDPI);
        t.Member("orientation", &XPhoto::orientation);
        t.Member("title", &XPhoto::title);
        t.Member("subject", &XPhoto::subject);
        t.Member("tags", &XPhoto::tags);
        t.Member("comments", &XPhoto::comments);
        t.Member("author", &XPhoto::author);
        t.Member("dateTaken", &XPhoto::dateTaken);
        t.Member("cameraMaker", &XPhoto::cameraMaker);
        t.Member("cameraModel", &XPhoto::cameraModel);
        t.Member("location", &XPhoto::location);
        t.Member("latitude", &XPhoto::latitude);
        t.Member("longitude", &XPhoto::longitude);
    }

    XPhoto() : VekXmlBound("XPhoto") {}

    uint32_t colors = 0;  // palette colours; 0 without a palette
    uint32_t depth = 0;   // bits per pixel
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t horizontalDPI = 0;
    uint32_t verticalDPI = 0;
    uint8_t orientation = 0;  // EXIF 1 to 8; 0 when none is given
    std::string title;
    std::string subject;
    std::string tags;
    std::string comments;
    std::string author;
    uint32_t dateTaken = 0;  // seconds since 1970 UTC
    std::string cameraMaker;
    std::string cameraModel;
    std::string location;
    // Millionths of a degree, north and east positive; -1 means no position.
    int32_t latitude = -1;
    int32_t longitude = -1;
};

// Carried, copied and stored unchanged: nothing fills or interprets it.
class XVideo : public VekXmlBound<XVideo, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XVideo";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("transcodingtype", &XVideo::transcodingtype);
        t.Member("title", &XVideo::title);
        t.Member("dateTaken", &XVideo::dateTaken);
        t.Member("width", &XVideo::width);
        t.Member("height", &XVideo::height);
        t.Member("aspect-ratio", &XVideo::aspect_ratio);
        t.Member("duration", &XVideo::duration);
        t.Member("bit-rate", &XVideo::bit_rate);
        t.Member("audio-channels", &XVideo::audio_channels);
        t.Member("audio-sample-rate", &XVideo::audio_sample_rate);
        t.Member("num-chapters", &XVideo::num_chapters);
        t.Member("chapter-offsets", &XVideo::chapter_offsets);
    }

    XVideo() : VekXmlBound("XVideo") {}
    // A copy names itself "XVideo"; an assigned record takes the source's name.
    XVideo(const XVideo& other) : XVideo() {
        *this = other;
        xmlMessageName = kXmlTypeName;
    }
    XVideo& operator=(const XVideo&) = default;

    XFileTranscoding transcodingtype = XFILE_NO_TRANSCODING;
    std::string title;
    uint32_t dateTaken = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double aspect_ratio = 0;
    uint32_t duration = 0;
    uint32_t bit_rate = 0;
    uint32_t audio_channels = 0;
    uint32_t audio_sample_rate = 0;
    uint32_t num_chapters = 0;
    VekXmlOwnedPtr<std::vector<uint32_t>> chapter_offsets;
};
