// An XFile and its XFILES row, both ways. Each media kind writes the eleven
// common columns and its own; a row is read back with the part its title
// columns say it holds.

#include "FileDatabase.h"

#include "SqliteFormat.h"
#include "StringUtils.h"
#include "VekTrace.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Four insert forms paste this text, and each has its eleven leading values in this very order. A
// column added or moved here has to be matched in the format and the arguments of all four.
#define FILEDB_COMMON_COLUMNS \
    "RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, Usage, DateCreated, " \
    "DateModified"

// Puts the separator between texts, not after the last: "Music" and "Rock" with "|" give
// "Music|Rock". No texts give an empty string.
std::string joined(const std::vector<std::string>& texts, const char* separator) {
    std::string text;
    for (size_t i = 0; i < texts.size(); ++i)
        text += (i == 0 ? "" : separator) + texts[i];
    return text;
}

// Gives the offsets as one text, such as "0,600,1200", and an empty text when there are no
// chapters or no offset list. Each offset passes through int, so a value above 2147483647 is
// written as a negative number; readVideo() turns it back by the opposite cast.
std::string chapterOffsets(const XVideo& video) {
    std::vector<std::string> offsets;
    if (video.num_chapters != 0 && video.chapter_offsets) {
        for (uint32_t offset : *video.chapter_offsets)
            offsets.push_back(std::to_string(static_cast<int>(offset)));
    }
    return joined(offsets, ",");
}

// The statement of one record; the eleven common values come first in every
// form. Numbers go in as the 32-bit values the columns hold.
std::string insertStatement(const XFile& record, unsigned rootId, const char* fileHandle, unsigned revision) {
    // The path parts share one column, split again at "|" by readXFileFromRow().
    const std::string displayPath = joined(record.displayPath, "|");
    // An unsigned value above 2147483647 wraps to a negative one: 3000000000 is stored as
    // -1294967296. unsignedColumn() restores it on the way back.
    const int size = static_cast<int>(record.size);
    const int created = static_cast<int>(record.dateCreated);
    const int modified = static_cast<int>(record.dateModified);
    const int isFolder = record.isFolder ? 1 : 0;
    // These pointers borrow from record and displayPath, which both outlive the formatting below.
    const char* name = record.displayName.c_str();
    const char* path = displayPath.c_str();
    const int root = static_cast<int>(rootId);
    const int added = static_cast<int>(revision);
    // The record's media part picks the form, and each form fills the column by which
    // readXFileFromRow() later knows the kind: MusicName, PhotoColors or VideoTitle. The other
    // kinds' columns are not named and so stay null.
    switch (record.GetMediaType()) {
        case XMEDIA_TYPE_MUSIC: {
            const XMusic& m = *record.Music();
            // Held in a local so that the text is still there while SqlFormat reads its pointer.
            const std::string art = m.GetAlbumArt();
            // Columns, format and arguments run in step, 33 of each, so any change must be made in
            // all three. %q doubles single quotes, so "Don't" goes in as 'Don''t'. An empty title
            // is stored as '' and not as null, which keeps the row recognizable as music.
            // MusicDuration takes stoptime; starttime is not stored. The braces in int{} refuse at
            // compile time a field too wide for an int.
            const SqlFormat sql(
                "insert into XFILES(" FILEDB_COMMON_COLUMNS
                ",TranscodingType,MusicChannels,MusicName,MusicAlbum,MusicArtist,MusicAlbumArtist,MusicComposer,"
                "MusicComment,MusicGenre,MusicYear,MusicDuration,MusicTrackCount,MusicTrackNumber,MusicDiscCount,"
                "MusicDiscNumber,MusicCompilation, MusicBitRate,MusicSampleRate,MusicBpm,MusicAlbumArtSize,"
                "MusicAlbumArtType,MusicAlbumArt) values("
                "%d,'%q',%d,'%q','%q',%d,%d,%d,%d,%d,%d,%d,%d,'%q','%q','%q','%q','%q','%q','%q',%d,%d,%d,%d,%d,%d,"
                "%d,%d,%d,%d,%d,%d,'%q')",
                root, fileHandle, added, name, path, isFolder, size, record.fileType, record.usage, created,
                modified, m.transcodingtype, int{m.channels}, m.name.c_str(), m.album.c_str(), m.artist.c_str(),
                m.albumartist.c_str(), m.composer.c_str(), m.comment.c_str(), m.genre.c_str(), int{m.year},
                static_cast<int>(m.stoptime), int{m.trackcount}, int{m.tracknumber}, int{m.disccount},
                int{m.discnumber}, int{m.compilation}, int{m.bitrate}, static_cast<int>(m.samplerate), int{m.bpm},
                static_cast<int>(m.albumartsize), m.albumarttype, art.c_str());
            return sql.Text() ? sql.Text() : "";
        }
        case XMEDIA_TYPE_PHOTO: {
            const XPhoto& p = *record.Photo();
            // PhotoColors is always written as a number, 0 included, and a 0 is not null, so the
            // row still reads back as a photo. The 17 photo values follow the eleven common ones
            // in the order of the column list.
            const SqlFormat sql(
                "insert into XFILES(" FILEDB_COMMON_COLUMNS
                ",PhotoColors, PhotoDepth, PhotoWidth, PhotoHeight, PhotoHorizontalDPI, PhotoVerticalDPI, "
                "PhotoTitle, PhotoSubject, PhotoTags, PhotoComments, PhotoAuthor, PhotoDateTaken, PhotoCameraMaker, "
                "PhotoCameraModel,PhotoLocation, PhotoLatitude, PhotoLongitude) values("
                "%d, '%q', %d, '%q', '%q', %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, '%q','%q','%q','%q', "
                "'%q', %d, '%q', '%q', '%q', %d, %d)",
                root, fileHandle, added, name, path, isFolder, size, record.fileType, record.usage, created,
                modified, static_cast<int>(p.colors), static_cast<int>(p.depth), static_cast<int>(p.width),
                static_cast<int>(p.height), static_cast<int>(p.horizontalDPI), static_cast<int>(p.verticalDPI),
                p.title.c_str(), p.subject.c_str(), p.tags.c_str(), p.comments.c_str(), p.author.c_str(),
                static_cast<int>(p.dateTaken), p.cameraMaker.c_str(), p.cameraModel.c_str(), p.location.c_str(),
                static_cast<int>(p.latitude), static_cast<int>(p.longitude));
            return sql.Text() ? sql.Text() : "";
        }
        case XMEDIA_TYPE_VIDEO: {
            const XVideo& v = *record.Video();
            const std::string offsets = chapterOffsets(v);
            // VideoTitle is written even when empty, since a null there would read back as a
            // record with no media part. %f keeps six decimals, so a ratio of 16 to 9 is stored as
            // 1.777778. Chapters holds num_chapters as it is, even when the offset text beside it
            // is empty.
            const SqlFormat sql(
                "insert into XFILES(" FILEDB_COMMON_COLUMNS
                ",TranscodingType, VideoTitle, VideoDateTaken, VideoWidth, VideoHeight, VideoAspectRatio, "
                "VideoDuration, VideoAudioChannels, VideoAudioSampleRate, VideoBitRate,Chapters, ChapterOffsets) "
                "values(%d, '%q', %d, '%q', '%q', %d, %d, %d, %d, %d, %d, %d, '%q', %d, %d, %d, %f, %d, %d, %d, %d, "
                "%d, '%q')",
                root, fileHandle, added, name, path, isFolder, size, record.fileType, record.usage, created,
                modified, v.transcodingtype, v.title.c_str(), static_cast<int>(v.dateTaken),
                static_cast<int>(v.width), static_cast<int>(v.height), v.aspect_ratio, static_cast<int>(v.duration),
                static_cast<int>(v.audio_channels), static_cast<int>(v.audio_sample_rate),
                static_cast<int>(v.bit_rate), static_cast<int>(v.num_chapters), offsets.c_str());
            return sql.Text() ? sql.Text() : "";
        }
        // With all three marker columns null, such a row reads back with no media part.
        default: {
            // Folders, and records with no part or several: no media column.
            const SqlFormat sql("insert into XFILES(" FILEDB_COMMON_COLUMNS
                                ") values(%d, '%q', %d, '%q', '%q', %d, %d, %d, %d, %d, %d)",
                                root, fileHandle, added, name, path, isFolder, size, record.fileType, record.usage,
                                created, modified);
            return sql.Text() ? sql.Text() : "";
        }
    }
}

// Undoes the signed 32-bit form in which insertStatement() writes unsigned values: a stored -1
// comes back as 4294967295. Reading 64 bits first and then cutting to 32 gives the same result
// whether the column holds the negative or the positive form.
uint32_t unsignedColumn(DatabaseHandle& handle, const char* column) {
    return static_cast<uint32_t>(handle.GetInteger64(column));
}

// Columns are fetched by name, so their order in the table does not matter, but each name must
// match the one insertStatement() wrote. The current row must hold music; readXFileFromRow()
// checks that before the call.
void readMusic(DatabaseHandle& handle, XMusic& m) {
    m.transcodingtype = static_cast<XFileTranscoding>(handle.GetInteger("TranscodingType"));
    m.channels = static_cast<uint16_t>(handle.GetInteger("MusicChannels"));
    m.name = handle.GetString("MusicName");
    m.album = handle.GetString("MusicAlbum");
    m.artist = handle.GetString("MusicArtist");
    m.albumartist = handle.GetString("MusicAlbumArtist");
    m.composer = handle.GetString("MusicComposer");
    m.comment = handle.GetString("MusicComment");
    m.genre = handle.GetString("MusicGenre");
    m.year = static_cast<uint16_t>(handle.GetInteger("MusicYear"));
    // The song's length; records handed out start at 0.
    m.stoptime = unsignedColumn(handle, "MusicDuration");
    // Only the length is stored, so time and stoptime both come from it. A record written with
    // stoptime 180 comes back with starttime 0, time 180 and stoptime 180.
    m.time = m.stoptime;
    m.starttime = 0;
    m.trackcount = static_cast<uint16_t>(handle.GetInteger("MusicTrackCount"));
    m.tracknumber = static_cast<uint16_t>(handle.GetInteger("MusicTrackNumber"));
    m.disccount = static_cast<uint16_t>(handle.GetInteger("MusicDiscCount"));
    m.discnumber = static_cast<uint16_t>(handle.GetInteger("MusicDiscNumber"));
    m.compilation = static_cast<uint8_t>(handle.GetInteger("MusicCompilation"));
    m.bitrate = static_cast<uint16_t>(handle.GetInteger("MusicBitRate"));
    m.samplerate = unsignedColumn(handle, "MusicSampleRate");
    m.bpm = static_cast<uint16_t>(handle.GetInteger("MusicBpm"));
    m.albumartsize = unsignedColumn(handle, "MusicAlbumArtSize");
    m.albumarttype = static_cast<XFileType>(handle.GetInteger("MusicAlbumArtType"));
    m.SetAlbumArt(handle.GetString("MusicAlbumArt"));
}

// The mirror of the photo form in insertStatement(). Counts, sizes and the date are unsigned and
// go through unsignedColumn(), while latitude and longitude may be negative and are read as signed
// integers.
void readPhoto(DatabaseHandle& handle, XPhoto& p) {
    p.colors = unsignedColumn(handle, "PhotoColors");
    p.depth = unsignedColumn(handle, "PhotoDepth");
    p.width = unsignedColumn(handle, "PhotoWidth");
    p.height = unsignedColumn(handle, "PhotoHeight");
    p.horizontalDPI = unsignedColumn(handle, "PhotoHorizontalDPI");
    p.verticalDPI = unsignedColumn(handle, "PhotoVerticalDPI");
    p.title = handle.GetString("PhotoTitle");
    p.subject = handle.GetString("PhotoSubject");
    p.tags = handle.GetString("PhotoTags");
    p.comments = handle.GetString("PhotoComments");
    p.author = handle.GetString("PhotoAuthor");
    p.dateTaken = unsignedColumn(handle, "PhotoDateTaken");
    p.cameraMaker = handle.GetString("PhotoCameraMaker");
    p.cameraModel = handle.GetString("PhotoCameraModel");
    p.location = handle.GetString("PhotoLocation");
    p.latitude = handle.GetInteger("PhotoLatitude");
    p.longitude = handle.GetInteger("PhotoLongitude");
}

// The mirror of the video form in insertStatement(), with the chapter list rebuilt from its text
// at the end.
void readVideo(DatabaseHandle& handle, XVideo& v) {
    v.transcodingtype = static_cast<XFileTranscoding>(handle.GetInteger("TranscodingType"));
    v.title = handle.GetString("VideoTitle");
    v.dateTaken = unsignedColumn(handle, "VideoDateTaken");
    v.width = unsignedColumn(handle, "VideoWidth");
    v.height = unsignedColumn(handle, "VideoHeight");
    v.aspect_ratio = handle.GetDouble("VideoAspectRatio");
    v.duration = unsignedColumn(handle, "VideoDuration");
    v.audio_channels = unsignedColumn(handle, "VideoAudioChannels");
    v.audio_sample_rate = unsignedColumn(handle, "VideoAudioSampleRate");
    v.bit_rate = unsignedColumn(handle, "VideoBitRate");
    v.num_chapters = unsignedColumn(handle, "Chapters");
    // With no chapters the offset list is not created.
    if (v.num_chapters == 0)
        return;
    // From here on the list exists, even if the stored text is empty and it ends up with no
    // offsets.
    auto& offsets = v.chapter_offsets.emplace();
    std::vector<std::string> numbers;
    const char* text = handle.GetString("ChapterOffsets");
    // An empty text never reaches the tokenizer, so it cannot turn into an offset of 0.
    if (*text != '\0')
        StringUtils::TokenizeString(numbers, text, ',');
    // The signed parse and the cast reverse chapterOffsets(): "-1294967296" becomes 3000000000
    // again.
    for (const std::string& number : numbers)
        offsets.push_back(static_cast<uint32_t>(std::strtol(number.c_str(), nullptr, 10)));
}

}  // namespace

// Returns the new row's Id, or 0 on failure; SQLite numbers these rows from 1, so 0 is free to
// mean that. The unique index on RootId and FileHandle makes a second insert of the same pair
// fail. RevisionDeleted is not written, and its null marks the record as live. No transaction is
// opened here, so grouping several inserts is up to the caller.
uint64_t FileDatabase::insertXFile(DatabaseHandle& handle, const XFile& record, unsigned rootId,
                                   const VekFilePath& fileHandle, unsigned revision) {
    const std::string sql = insertStatement(record, rootId, fileHandle.GetText(), revision);
    // An empty statement means that the text could not be formatted, and it is handled like a
    // failed insert.
    if (sql.empty() || !handle.Execute(sql.c_str(), __LINE__, __FILE__)) {
        VEK_ERROR("insertXFile(): SQL error");
        return 0;
    }
    // The row id belongs to the latest insert on this handle, so it is read before anything else
    // runs there.
    return static_cast<uint64_t>(handle.GetLastInsertRowId());
}

// Expects the handle to stand on a row that has every XFILES column, as "select *" gives. The
// record is overwritten field by field.
void FileDatabase::readXFileFromRow(DatabaseHandle& handle, XFile& record) {
    record.id = static_cast<uint32_t>(handle.GetInteger64("Id"));
    record.displayName = handle.GetString("DisplayName");
    // Cleared first, so that an empty path leaves no parts from an earlier use of the record.
    record.displayPath.clear();
    const char* displayPath = handle.GetString("DisplayPath");
    if (*displayPath != '\0')
        StringUtils::TokenizeString(record.displayPath, displayPath, '|');
    record.isFolder = handle.GetInteger("IsFolder") != 0;
    record.size = unsignedColumn(handle, "Size");
    record.fileType = static_cast<XFileType>(handle.GetInteger("FileType"));
    record.usage = static_cast<XFileUsage>(handle.GetInteger("Usage"));
    record.dateCreated = unsignedColumn(handle, "DateCreated");
    record.dateModified = unsignedColumn(handle, "DateModified");
    // The old media part goes before the row decides on a new one; a row with no marker column
    // set, such as a folder, ends with none.
    record.ResetMediaType();
    // The test is for null and not for an empty text, because an untitled song is stored with ''.
    // SetMediaType() has to come before Music() is dereferenced, and the same holds for the two
    // kinds below.
    if (!handle.IsNull("MusicName")) {
        record.SetMediaType(XMEDIA_TYPE_MUSIC);
        readMusic(handle, *record.Music());
    } else if (!handle.IsNull("PhotoColors")) {
        record.SetMediaType(XMEDIA_TYPE_PHOTO);
        readPhoto(handle, *record.Photo());
    } else if (!handle.IsNull("VideoTitle")) {
        record.SetMediaType(XMEDIA_TYPE_VIDEO);
        readVideo(handle, *record.Video());
    }
}
