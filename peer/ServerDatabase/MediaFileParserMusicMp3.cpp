// MP3 songs: the ID3 tags and the MPEG audio header, read with TagLib.

#include "MediaFileParser.h"
#include "MediaFileParserMusic.h"

#include "VekTrace.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/mpegproperties.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace {

// Genre numbers above the ID3v1 list (with its extensions, up to 147
// "Synthpop") mean nothing by themselves.
constexpr unsigned kLastId3v1Genre = 147;
constexpr unsigned kLastReservedGenre = 254;

std::string Utf8(const TagLib::String& text) { return text.to8Bit(true); }

// The genre rule works on the genre frame's text as written; TagLib's frame
// factory rewrites that text on reading ("(17)" to "17", "(abc)" to nothing)
// but leaves text frames of other names alone, so the genre frame is read
// under a name of its own.
constexpr const char* kRawGenreFrame = "TXCN";

template <class Member>
struct FirstArgument;
template <class Result, class Class, class Argument>
struct FirstArgument<Result (Class::*)(Argument) const> {
    using type = Argument;
};

// The frame header type is the factory's to name; it is taken from the
// signature of the function overridden.
struct FrameFactoryTypes : TagLib::ID3v2::FrameFactory {
    using HeaderPointer = FirstArgument<decltype(&FrameFactoryTypes::updateFrame)>::type;
};

class RawGenreFrameFactory : public TagLib::ID3v2::FrameFactory {
public:
    using HeaderPointer = FrameFactoryTypes::HeaderPointer;

    bool updateFrame(HeaderPointer header) const override {
        if (!TagLib::ID3v2::FrameFactory::updateFrame(header))
            return false;
        if (header->frameID() == "TCON")
            header->setFrameID(kRawGenreFrame);
        return true;
    }
};

// "(n)" genres name the ID3v1 genre n; numbers beyond that list leave the
// text after ")" when there is more than one character of it.
std::string GenreName(const std::string& text) {
    if (text.size() < 3 || text[0] != '(')
        return text;
    size_t close = 1;
    while (close < text.size() && std::isdigit(static_cast<unsigned char>(text[close])))
        ++close;
    if (close == 1 || close >= text.size() || text[close] != ')')
        return text;
    const uint32_t number = musicparser::LeadingNumber(text.substr(1));
    if (number <= kLastId3v1Genre)
        return Utf8(TagLib::ID3v1::genre(static_cast<int>(number)));
    const std::string rest = text.substr(close + 1);
    if (number <= kLastReservedGenre && rest.size() > 1)
        return rest;
    return text;
}

// The text of the first frame with that identifier, "" without one.
std::string FrameText(const TagLib::ID3v2::Tag& tag, const char* id) {
    const TagLib::ID3v2::FrameList& frames = tag.frameList(id);
    return frames.isEmpty() ? std::string() : Utf8(frames.front()->toString());
}

// Number from "n" or "n/m" and the count m (0 when absent).
void NumberAndCount(const std::string& text, uint16_t& number, uint16_t& count) {
    number = static_cast<uint16_t>(musicparser::LeadingNumber(text));
    const size_t slash = text.find('/');
    count = slash == std::string::npos ? 0 : static_cast<uint16_t>(musicparser::LeadingNumber(text.substr(slash + 1)));
}

const TagLib::ID3v2::AttachedPictureFrame* ChosenPicture(const TagLib::ID3v2::Tag* tag) {
    if (tag == nullptr)
        return nullptr;
    using Picture = TagLib::ID3v2::AttachedPictureFrame;
    static constexpr std::array<Picture::Type, 3> kPreferred{Picture::FrontCover, Picture::Other,
                                                             Picture::BackCover};
    const TagLib::ID3v2::FrameList& frames = tag->frameList("APIC");
    for (const Picture::Type type : kPreferred) {
        for (const TagLib::ID3v2::Frame* frame : frames) {
            const auto* picture = dynamic_cast<const Picture*>(frame);
            if (picture != nullptr && picture->type() == type && !picture->picture().isEmpty())
                return picture;
        }
    }
    return nullptr;
}

void ReadId3v2Fields(const TagLib::ID3v2::Tag& tag, XMusic& music) {
    music.name = FrameText(tag, "TIT2");
    music.album = FrameText(tag, "TALB");
    for (const char* id : {"TPE1", "TPE2", "TPE3", "TCOM"}) {
        music.artist = FrameText(tag, id);
        if (!music.artist.empty())
            break;
    }
    music.albumartist = FrameText(tag, "TPE2");
    music.composer = FrameText(tag, "TCOM");
    for (const TagLib::ID3v2::Frame* frame : tag.frameList("COMM")) {
        const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
        if (comment != nullptr && comment->description() == "COMM") {
            music.comment = Utf8(comment->text());
            break;
        }
    }
    // The raw frame text: TagLib's own genre conversion would turn "(200)X"
    // and "(abc)" into something else.
    music.genre = GenreName(FrameText(tag, kRawGenreFrame));
    // TagLib renames the year frame of version 2.3 tags to its 2.4 successor.
    std::string year = FrameText(tag, "TYER");
    if (year.empty())
        year = FrameText(tag, "TDRC");
    music.year = static_cast<uint16_t>(musicparser::LeadingNumber(year));
    NumberAndCount(FrameText(tag, "TRCK"), music.tracknumber, music.trackcount);
    NumberAndCount(FrameText(tag, "TPOS"), music.discnumber, music.disccount);
    music.compilation = musicparser::LeadingNumber(FrameText(tag, "TCMP")) != 0 ? 1 : 0;
    music.bpm = static_cast<uint16_t>(musicparser::LeadingNumber(FrameText(tag, "TBPM")));
}

struct SongLength {
    uint32_t milliseconds = 0;
    uint32_t bitrate = 0;  // kbit/s
};

// Consecutive frames compared at each probe point, and the probe points as
// eighths of the stream: enough to tell a constant bit rate from a variable
// one that starts or ends in silence.
constexpr int kFramesPerProbe = 24;
constexpr std::array<int, 4> kProbeEighths{0, 2, 4, 6};

// Whether `count` frames from `offset` (or the next frame after it) all have
// `bitrate`; false as soon as one differs.
bool FramesHaveBitrate(TagLib::MPEG::File& file, long offset, long last, int bitrate) {
    offset = file.nextFrameOffset(offset);
    for (int i = 0; i < kFramesPerProbe && offset >= 0 && offset <= last; ++i) {
        const TagLib::MPEG::Header frame(&file, offset, false);
        if (!frame.isValid() || frame.frameLength() <= 0)
            return true;  // damage is not variability; the walk would stop here too
        if (frame.bitrate() != bitrate)
            return false;
        offset += frame.frameLength();
    }
    return true;
}

// The length and average bit rate of every frame from the first to the last,
// frame header by frame header (only 4 bytes of each frame are read).
SongLength CountFrames(TagLib::MPEG::File& file, long first, long last, int sampleRate) {
    uint64_t samples = 0;
    uint64_t bytes = 0;
    long offset = first;
    while (offset >= 0 && offset <= last) {
        const TagLib::MPEG::Header frame(&file, offset, false);
        if (!frame.isValid() || frame.frameLength() <= 0 || frame.sampleRate() != sampleRate) {
            offset = file.nextFrameOffset(offset + 1);
            continue;
        }
        samples += static_cast<uint64_t>(frame.samplesPerFrame());
        bytes += static_cast<uint64_t>(frame.frameLength());
        offset += frame.frameLength();
    }
    SongLength length;
    if (samples == 0 || sampleRate <= 0)
        return length;
    length.milliseconds = static_cast<uint32_t>(samples * 1000 / static_cast<uint64_t>(sampleRate));
    if (length.milliseconds > 0)
        length.bitrate = static_cast<uint32_t>(bytes * 8 / length.milliseconds);
    return length;
}

// TagLib takes the length from the encoder's header when there is one and
// otherwise assumes the first frame's bit rate holds throughout, which
// misstates a variable-rate file written without that header by as much as
// the rates differ. Such a file is recognised by frames of other rates at a
// few points of the stream, and only then are its frames counted.
SongLength MeasureSong(TagLib::MPEG::File& file, const TagLib::MPEG::Properties& header) {
    SongLength length{static_cast<uint32_t>(std::max(header.lengthInMilliseconds(), 0)),
                      static_cast<uint32_t>(std::max(header.bitrate(), 0))};
    if (header.xingHeader() != nullptr || header.bitrate() <= 0)
        return length;
    const long first = file.firstFrameOffset();
    const long last = file.lastFrameOffset();
    if (first < 0 || last <= first)
        return length;
    for (const int eighth : kProbeEighths) {
        const long at = first + (last - first) / 8 * eighth;
        if (!FramesHaveBitrate(file, at, last, header.bitrate())) {
            const SongLength counted = CountFrames(file, first, last, header.sampleRate());
            return counted.milliseconds > 0 ? counted : length;
        }
    }
    return length;
}

}  // namespace

bool MediaFileParser::ParseMp3(XFile& xfile, const VekFilePath& path, bool addMissing) {
    VEK_ASSERT(xfile.fileType == FILETYPE_MP3);
    RawGenreFrameFactory factory;
    // The length comes from the encoder's Xing/Info/VBRI header or, without
    // one, from the frames themselves (SongLength): nothing here needs the
    // whole file read up front.
    TagLib::MPEG::File file(path.c_str(), &factory, true, TagLib::AudioProperties::Average);
    const TagLib::MPEG::Properties* header = file.isValid() ? file.audioProperties() : nullptr;
    if (header == nullptr || header->sampleRate() <= 0) {
        VEK_ERROR("MP3 error. Not tag found: %s", path.c_str());
        return false;
    }
    VEK_ASSERT((xfile.GetMediaType() != XMEDIA_TYPE_MUSIC));
    xfile.SetMediaType(XMEDIA_TYPE_MUSIC);
    XMusic& music = *xfile.Music();
    music.channels = header->channelMode() == TagLib::MPEG::Header::SingleChannel ? 1 : 2;
    music.samplerate = static_cast<uint32_t>(header->sampleRate());
    const SongLength length = MeasureSong(file, *header);
    // Whole seconds, as songs have always been listed.
    music.stoptime = length.milliseconds / 1000 * 1000;
    music.bitrate = static_cast<uint16_t>(length.bitrate);

    TagLib::ID3v2::Tag* id3v2 = file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr;
    if (id3v2 != nullptr) {
        ReadId3v2Fields(*id3v2, music);
    } else if (file.hasID3v1Tag()) {
        const TagLib::ID3v1::Tag& id3v1 = *file.ID3v1Tag();
        music.name = Utf8(id3v1.title());
        music.album = Utf8(id3v1.album());
        music.artist = Utf8(id3v1.artist());
        music.genre = Utf8(id3v1.genre());
        music.year = static_cast<uint16_t>(id3v1.year());
        music.tracknumber = static_cast<uint16_t>(id3v1.track());
    }

    const TagLib::ID3v2::AttachedPictureFrame* picture = ChosenPicture(id3v2);
    // The album-art type of MP3 files stays as it was.
    musicparser::SetAlbumArt(xfile, XFILE_USAGE_ID3_ALBUM_ART, FILETYPE_UNKNOWN,
                             picture != nullptr ? picture->picture().data() : nullptr,
                             picture != nullptr ? picture->picture().size() : 0);
    music.transcodingtype = XFILE_TRANSCODING_EXPECTED;
    if (addMissing)
        addMissingMusicInformation(xfile, path);
    return true;
}

bool musicparser::ReadId3Picture(const char* path, std::unique_ptr<char[]>& out, uint32_t& outCount) {
    TagLib::MPEG::File file(path, false);
    if (!file.isValid() || !file.hasID3v2Tag())
        return false;
    const TagLib::ID3v2::AttachedPictureFrame* picture = ChosenPicture(file.ID3v2Tag());
    return picture != nullptr && CopyPicture(picture->picture().data(), picture->picture().size(), out, outCount);
}
