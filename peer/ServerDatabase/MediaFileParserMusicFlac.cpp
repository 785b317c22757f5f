// FLAC songs: STREAMINFO, the Vorbis comments and PICTURE blocks, read with
// libFLAC's metadata interface.

#include "MediaFileParser.h"
#include "MediaFileParserMusic.h"

#include "VekTrace.h"

#include <FLAC/metadata.h>

#include <cstring>
#include <string>

namespace {

// libFLAC is a C library whose metadata objects must be released by its own delete function, which
// also frees the picture or comment data inside the block.
struct MetadataDeleter {
    void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};
using Metadata = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

struct IteratorDeleter {
    void operator()(FLAC__Metadata_SimpleIterator* iterator) const { FLAC__metadata_simple_iterator_delete(iterator); }
};

// The bytes after the first "=" of the first comment named `field`; "" without one.
std::string Comment(const FLAC__StreamMetadata& tags, const char* field) {
    const int index = FLAC__metadata_object_vorbiscomment_find_entry_from(&tags, 0, field);
    if (index < 0)
        return std::string();
    // The entry is counted by `length`, not ended by a zero byte, so both the search and the copy
    // are bounded by it. "TITLE=A=B" gives "A=B", and "TITLE=" gives an empty string.
    const FLAC__StreamMetadata_VorbisComment_Entry& entry = tags.data.vorbis_comment.comments[index];
    const char* text = reinterpret_cast<const char*>(entry.entry);
    const void* equals = std::memchr(text, '=', entry.length);
    if (equals == nullptr)
        return std::string();
    const char* value = static_cast<const char*>(equals) + 1;
    return std::string(value, text + entry.length);
}

// The first PICTURE block of any type.
Metadata FirstPicture(const char* path) {
    // The two flags open the file read-only and without preserving its timestamps and attributes,
    // which matter only to writers.
    std::unique_ptr<FLAC__Metadata_SimpleIterator, IteratorDeleter> iterator(FLAC__metadata_simple_iterator_new());
    if (!iterator || !FLAC__metadata_simple_iterator_init(iterator.get(), path, true, false))
        return nullptr;
    // After init the iterator already stands on the first block, so the type is tested before the
    // first advance.
    do {
        if (FLAC__metadata_simple_iterator_get_block_type(iterator.get()) == FLAC__METADATA_TYPE_PICTURE) {
            // get_block hands over a separate object that the caller owns, so the picture stays
            // valid after the iterator is deleted on return.
            Metadata picture(FLAC__metadata_simple_iterator_get_block(iterator.get()));
            if (picture)
                VEK_ASSERT(picture->type == FLAC__METADATA_TYPE_PICTURE);
            // The search ends here even if the block could not be read: the result is then null,
            // and later pictures are not tried.
            return picture;
        }
    } while (FLAC__metadata_simple_iterator_next(iterator.get()));
    return nullptr;
}

}  // namespace

// All refusals come before SetMediaType, so a refused file leaves the record unchanged.
bool MediaFileParser::ParseFLAC(XFile& xfile, const VekFilePath& path, bool addMissing) {
    VEK_ASSERT(xfile.fileType == FILETYPE_FLAC);
    FLAC__StreamMetadata streamInfo;
    if (!FLAC__metadata_get_streaminfo(path.c_str(), &streamInfo)) {
        VEK_WARNING("Error, FLAC file %s does not seem to have a valid headers", path.c_str());
        return false;
    }
    const FLAC__StreamMetadata_StreamInfo& info = streamInfo.data.stream_info;
    // Seconds times 125, because one kbit/s is 125 bytes per second. 10584000 samples at 44100 Hz
    // last 240 s and give 30000; a 30000000-byte file then comes out at 1000 kbit/s. The rate is
    // tested here because this line runs before the check below.
    const uint64_t bytesPerSecondDivisor =
        info.sample_rate != 0 ? info.total_samples * 125 / info.sample_rate : 0;
    // Only 16-bit stereo passes. The last test catches streams shorter than 1/125 s, such as 300
    // samples at 44100 Hz, whose divisor rounds down to 0 and would make the bit rate division
    // fail.
    if (info.channels != 2 || info.bits_per_sample != 16 || info.total_samples == 0 || info.sample_rate == 0 ||
        bytesPerSecondDivisor == 0) {
        VEK_WARNING("Unsupported FLAC file %s with type=%d, channels=%d, bps=%d, total samples %d, sample rate %d",
                    path.c_str(), static_cast<int>(streamInfo.type), static_cast<int>(info.channels),
                    static_cast<int>(info.bits_per_sample), static_cast<int>(info.total_samples),
                    static_cast<int>(info.sample_rate));
        return false;
    }
    VEK_ASSERT(xfile.GetMediaType() != XMEDIA_TYPE_MUSIC);
    xfile.SetMediaType(XMEDIA_TYPE_MUSIC);
    XMusic& music = *xfile.Music();
    music.channels = 2;
    music.samplerate = info.sample_rate;
    // Dividing before multiplying drops the fraction of a second: 240.5 s of samples are stored as
    // 240000 ms.
    music.stoptime = static_cast<uint32_t>(info.total_samples / info.sample_rate * 1000);
    music.time = music.stoptime;
    // Relies on the caller having set `size`. That is the whole file, so tags and pictures count
    // towards the average.
    music.bitrate = static_cast<uint16_t>(xfile.size / bytesPerSecondDivisor);

    FLAC__StreamMetadata* rawTags = nullptr;
    if (FLAC__metadata_get_tags(path.c_str(), &rawTags)) {
        // A successful call passes ownership of the block to the caller; wrapping it at once frees
        // it at the end of this scope. Without tags the fields are simply not assigned.
        const Metadata tags(rawTags);
        music.name = Comment(*tags, "TITLE");
        music.album = Comment(*tags, "ALBUM");
        music.artist = Comment(*tags, "ARTIST");
        music.comment = Comment(*tags, "COMMENT");
        music.genre = Comment(*tags, "GENRE");
        // Only the leading digits count, so a DATE of "1997-06-16" gives 1997 and a TRACKNUMBER of
        // "3/12" gives 3.
        music.year = static_cast<uint16_t>(musicparser::LeadingNumber(Comment(*tags, "DATE")));
        music.tracknumber = static_cast<uint16_t>(musicparser::LeadingNumber(Comment(*tags, "TRACKNUMBER")));
    }

    // `picture` owns the bytes passed to SetAlbumArt and has to live until that call returns.
    const Metadata picture = FirstPicture(path.c_str());
    musicparser::SetAlbumArt(xfile, XFILE_USAGE_FLAC_ALBUM_ART, FILETYPE_JPEG, picture ? picture->data.picture.data : nullptr,
                             picture ? picture->data.picture.data_length : 0);
    music.transcodingtype = XFILE_TRANSCODING_EXPECTED;
    if (addMissing)
        addMissingMusicInformation(xfile, path);
    return true;
}

// Uses the same search as ParseFLAC, so it returns the picture whose presence was recorded there,
// at full size rather than as a thumbnail.
bool musicparser::ReadFlacPicture(const char* path, std::unique_ptr<char[]>& out, uint32_t& outCount) {
    const Metadata picture = FirstPicture(path);
    return picture && CopyPicture(picture->data.picture.data, picture->data.picture.data_length, out, outCount);
}
