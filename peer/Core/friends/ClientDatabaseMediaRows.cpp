/*
 * Writes the music, photo or video details of a file to the table of that media kind, and fills
 * them in again from a query's current row. One array of column descriptors per kind drives both
 * directions, so a column's name, its binding and its reading stay together. On insertion the
 * array yields the SQL text and then the bound values; on reading, a telltale column decides the
 * kind before the array is run over the new part. The order of entries matters, since it fixes the
 * placeholder numbers and the sequence in which fields are read.
 */
#include "ClientDatabaseMediaRows.h"

#include "StringUtils.h"
#include "VekTrace.h"

#include <cstdlib>
#include <string>

namespace clientdb {
namespace {

// One column of a media table and the part's field it holds. `bind` may
// keep a text it makes in `scratch`, which outlives the execution.
template <class Part>
struct MediaColumn {
    // Used both in the insert text and to look the value up in a result row, so a query has to
    // return the column under this same name.
    const char* name;
    // The index is the number of the placeholder, counted from 1. Returning false abandons the
    // whole insert. As a plain function pointer it accepts only lambdas without captures, which is
    // why everything needed comes in as a parameter.
    bool (*bind)(DatabaseStatement& statement, int index, const Part& part, std::string& scratch);
    void (*read)(DatabaseHandle& handle, const char* column, Part& part);
};

// Integers are stored as the 64-bit value of the field, read back as its type.
#define INTEGER_COLUMN(Part, column, member)                                                              \
    MediaColumn<Part> {                                                                                   \
        column,                                                                                           \
            [](DatabaseStatement& statement, int index, const Part& part, std::string&) {                 \
                return statement.BindInteger64(index, static_cast<int64_t>(part.member));                 \
            },                                                                                            \
            [](DatabaseHandle& handle, const char* name, Part& part) {                                    \
                part.member = static_cast<decltype(part.member)>(handle.GetInteger64(name));              \
            }                                                                                             \
    }
// Binds the field's own characters. The part outlives the execution, so no copy in the scratch
// string is needed.
#define TEXT_COLUMN(Part, column, member)                                                                 \
    MediaColumn<Part> {                                                                                   \
        column,                                                                                           \
            [](DatabaseStatement& statement, int index, const Part& part, std::string&) {                 \
                return statement.BindString(index, part.member.c_str());                                  \
            },                                                                                            \
            [](DatabaseHandle& handle, const char* name, Part& part) { part.member = handle.GetString(name); } \
    }
// A date taken: a stored value of 0 or below reads as 0 (no date).
#define DATE_COLUMN(Part, column, member)                                                                 \
    MediaColumn<Part> {                                                                                   \
        column,                                                                                           \
            [](DatabaseStatement& statement, int index, const Part& part, std::string&) {                 \
                return statement.BindInteger64(index, static_cast<int64_t>(part.member));                 \
            },                                                                                            \
            [](DatabaseHandle& handle, const char* name, Part& part) {                                    \
                const int64_t value = handle.GetInteger64(name);                                          \
                part.member = value > 0 ? static_cast<decltype(part.member)>(value) : 0;                  \
            }                                                                                             \
    }

// Insertion, reading and the list from MusicColumnNames all follow this array, so one entry adds a
// column to the three of them. MusicName must stay among the columns, as ReadMediaPart recognizes
// a music row by it.
const MediaColumn<XMusic> kMusicColumns[] = {
    INTEGER_COLUMN(XMusic, "TranscodingType", transcodingtype),
    INTEGER_COLUMN(XMusic, "MusicChannels", channels),
    TEXT_COLUMN(XMusic, "MusicName", name),
    TEXT_COLUMN(XMusic, "MusicAlbum", album),
    TEXT_COLUMN(XMusic, "MusicArtist", artist),
    TEXT_COLUMN(XMusic, "MusicAlbumArtist", albumartist),
    TEXT_COLUMN(XMusic, "MusicComposer", composer),
    TEXT_COLUMN(XMusic, "MusicComment", comment),
    TEXT_COLUMN(XMusic, "MusicGenre", genre),
    INTEGER_COLUMN(XMusic, "MusicYear", year),
    // The song's length: what is handed out plays from 0 to it.
    MediaColumn<XMusic>{"MusicDuration",
                        [](DatabaseStatement& statement, int index, const XMusic& part, std::string&) {
                            // Only the stop time is stored. A part that runs from 30 to 200 is
                            // saved as 200 and comes back with starttime 0 and both stoptime and
                            // time at 200.
                            return statement.BindInteger64(index, part.stoptime);
                        },
                        [](DatabaseHandle& handle, const char* name, XMusic& part) {
                            part.time = part.stoptime = static_cast<uint32_t>(handle.GetInteger64(name));
                            part.starttime = 0;
                        }},
    INTEGER_COLUMN(XMusic, "MusicTrackCount", trackcount),
    INTEGER_COLUMN(XMusic, "MusicTrackNumber", tracknumber),
    INTEGER_COLUMN(XMusic, "MusicDiscCount", disccount),
    INTEGER_COLUMN(XMusic, "MusicDiscNumber", discnumber),
    INTEGER_COLUMN(XMusic, "MusicCompilation", compilation),
    INTEGER_COLUMN(XMusic, "MusicBitRate", bitrate),
    INTEGER_COLUMN(XMusic, "MusicSampleRate", samplerate),
    INTEGER_COLUMN(XMusic, "MusicBpm", bpm),
    INTEGER_COLUMN(XMusic, "MusicAlbumArtSize", albumartsize),
    INTEGER_COLUMN(XMusic, "MusicAlbumArtType", albumarttype),
};

// The orientation is not kept.
const MediaColumn<XPhoto> kPhotoColumns[] = {
    INTEGER_COLUMN(XPhoto, "PhotoColors", colors),
    INTEGER_COLUMN(XPhoto, "PhotoDepth", depth),
    INTEGER_COLUMN(XPhoto, "PhotoWidth", width),
    INTEGER_COLUMN(XPhoto, "PhotoHeight", height),
    INTEGER_COLUMN(XPhoto, "PhotoHorizontalDPI", horizontalDPI),
    INTEGER_COLUMN(XPhoto, "PhotoVerticalDPI", verticalDPI),
    TEXT_COLUMN(XPhoto, "PhotoTitle", title),
    TEXT_COLUMN(XPhoto, "PhotoSubject", subject),
    TEXT_COLUMN(XPhoto, "PhotoTags", tags),
    TEXT_COLUMN(XPhoto, "PhotoComments", comments),
    TEXT_COLUMN(XPhoto, "PhotoAuthor", author),
    DATE_COLUMN(XPhoto, "PhotoDateTaken", dateTaken),
    TEXT_COLUMN(XPhoto, "PhotoCameraMaker", cameraMaker),
    TEXT_COLUMN(XPhoto, "PhotoCameraModel", cameraModel),
    TEXT_COLUMN(XPhoto, "PhotoLocation", location),
    INTEGER_COLUMN(XPhoto, "PhotoLatitude", latitude),
    INTEGER_COLUMN(XPhoto, "PhotoLongitude", longitude),
};

// Chapters has to stand before ChapterOffsets, because entries are read in array order and the
// offsets depend on the chapter count. VideoTitle is the column by which ReadMediaPart recognizes
// a video row.
const MediaColumn<XVideo> kVideoColumns[] = {
    INTEGER_COLUMN(XVideo, "TranscodingType", transcodingtype),
    TEXT_COLUMN(XVideo, "VideoTitle", title),
    DATE_COLUMN(XVideo, "VideoDateTaken", dateTaken),
    INTEGER_COLUMN(XVideo, "VideoWidth", width),
    INTEGER_COLUMN(XVideo, "VideoHeight", height),
    MediaColumn<XVideo>{"VideoAspectRatio",
                        [](DatabaseStatement& statement, int index, const XVideo& part, std::string&) {
                            // Bound as a double, since the integer macro would cut a ratio such as
                            // 1.78 down to 1.
                            return statement.BindDouble(index, part.aspect_ratio);
                        },
                        [](DatabaseHandle& handle, const char* name, XVideo& part) {
                            part.aspect_ratio = handle.GetDouble(name);
                        }},
    INTEGER_COLUMN(XVideo, "VideoDuration", duration),
    INTEGER_COLUMN(XVideo, "VideoAudioChannels", audio_channels),
    INTEGER_COLUMN(XVideo, "VideoAudioSampleRate", audio_sample_rate),
    INTEGER_COLUMN(XVideo, "VideoBitRate", bit_rate),
    INTEGER_COLUMN(XVideo, "Chapters", num_chapters),
    // Decimal offsets joined with ","; read after Chapters, which decides
    // whether there is a list at all.
    MediaColumn<XVideo>{"ChapterOffsets",
                        [](DatabaseStatement& statement, int index, const XVideo& part, std::string& scratch) {
                            // The separator test below relies on starting from an empty string: a
                            // comma goes in only once something has been written.
                            scratch.clear();
                            // Without chapters, or without a list, an empty text is stored.
                            // Offsets 0, 1500 and 3000 become "0,1500,3000".
                            if (part.num_chapters != 0 && part.chapter_offsets) {
                                for (uint32_t offset : *part.chapter_offsets) {
                                    if (!scratch.empty())
                                        scratch += ',';
                                    scratch += std::to_string(offset);
                                }
                            }
                            // The bound pointer refers to the scratch string, not to a local one,
                            // so the text still exists when the statement is executed.
                            return statement.BindString(index, scratch.c_str());
                        },
                        [](DatabaseHandle& handle, const char* name, XVideo& part) {
                            // Drops a list left from earlier use of the part, so that a video with
                            // no chapters ends up with no list at all.
                            part.chapter_offsets.reset();
                            if (part.num_chapters == 0)
                                return;
                            // From here on the list exists, even if the stored text is empty. A
                            // video that has chapters but no stored offsets thus gets an empty
                            // list, which differs from having none.
                            std::vector<uint32_t>& offsets = part.chapter_offsets.emplace();
                            const char* text = handle.GetString(name);
                            if (*text == '\0')
                                return;
                            std::vector<std::string> pieces;
                            // Splits "0,1500,3000" into three pieces and converts them in order,
                            // so the offsets return in the sequence in which they were written.
                            StringUtils::TokenizeString(pieces, text, ',');
                            for (const std::string& piece : pieces)
                                offsets.push_back(static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 10)));
                        }},
};

#undef INTEGER_COLUMN
#undef TEXT_COLUMN
#undef DATE_COLUMN

// Builds one placeholder for Id and one for each column, in array order. For a table T with
// columns A and B the result is "insert into T( Id, A,B) values( ?,?,?)". Names are pasted in
// unquoted, so they must be plain identifiers from the arrays above and not data.
template <class Part, size_t N>
std::string insertStatement(const char* table, const MediaColumn<Part> (&columns)[N]) {
    std::string sql = std::string("insert into ") + table + "( Id";
    std::string values = " values( ?";
    for (size_t index = 0; index < N; ++index) {
        sql += index == 0 ? ", " : ",";
        sql += columns[index].name;
        values += ",?";
    }
    return sql + ")" + values + ")";
}

// Prepares, binds and executes one row, giving up at the first step that fails. The label serves
// only the trace messages.
template <class Part, size_t N>
bool insertPart(DatabaseHandle& handle, const char* table, const char* label, const MediaColumn<Part> (&columns)[N],
                int64_t rowId, const Part& part) {
    // Built on the first call and kept for each combination of Part and N, not for each table
    // argument. A second table or array with the same part type and column count would silently
    // reuse the first text, so a combination must stay tied to one table.
    static const std::string sql = insertStatement(table, columns);
    DatabaseStatement statement(handle, sql.c_str());
    if (!statement.IsPrepared()) {
        VEK_ERROR("ClientCache::insertXFiles(): SQL error on prepare for insert %s", label);
        return false;
    }
    // One string per column, because texts made while binding must all last until Execute. With a
    // single shared string, a later column could overwrite the text of an earlier one.
    std::string scratch[N];
    bool bound = statement.BindInteger64(1, rowId);
    // Placeholder 1 is the row id and array indexes start at 0, hence the 2: MusicChannels, at
    // index 1, goes to placeholder 3. The first failed bind ends the loop.
    for (size_t index = 0; bound && index < N; ++index)
        bound = columns[index].bind(statement, static_cast<int>(index) + 2, part, scratch[index]);
    if (!bound) {
        VEK_ERROR("ClientCache::insertXFiles(): SQL error on bind for insert %s", label);
        return false;
    }
    if (!statement.Execute(__LINE__, __FILE__)) {
        VEK_ERROR("ClientCache::insertXFiles(): SQL error on insert %s", label);
        return false;
    }
    // A failed reset is reported as a failed insert, although Execute has already succeeded by
    // then.
    if (!statement.Reset()) {
        VEK_ERROR("ClientCache::insertXFiles(): SQL error on reset %s", label);
        return false;
    }
    return true;
}

// Reads from the row the handle currently stands on, in array order, so a reader may use fields
// filled by the entries before it.
template <class Part, size_t N>
void readPart(DatabaseHandle& handle, const MediaColumn<Part> (&columns)[N], Part& part) {
    for (const MediaColumn<Part>& column : columns)
        column.read(handle, column.name, part);
}

}  // namespace

// Stores the part that matches the file's media type, with rowId as the Id of the new row. That
// part must be present, since it is dereferenced without a test.
bool InsertMediaRow(DatabaseHandle& handle, int64_t rowId, const XFile& file) {
    switch (file.GetMediaType()) {
    case XMEDIA_TYPE_MUSIC:
        return insertPart(handle, "XFILESMUSIC", "Music", kMusicColumns, rowId, *file.music);
    case XMEDIA_TYPE_PHOTO:
        return insertPart(handle, "XFILESPHOTO", "Photo", kPhotoColumns, rowId, *file.photo);
    case XMEDIA_TYPE_VIDEO:
        return insertPart(handle, "XFILESVIDEO", "Video", kVideoColumns, rowId, *file.video);
    // A file of another type has no media row to write, which counts as success.
    default:
        return true;
    }
}

// Gives the names in array order and without Id, which the array does not contain. The pointers
// refer to string literals, so they stay valid for the whole run and must not be freed.
std::vector<const char*> MusicColumnNames() {
    std::vector<const char*> names;
    for (const MediaColumn<XMusic>& column : kMusicColumns)
        names.push_back(column.name);
    return names;
}

// The handle must stand on a row. Kinds are tried in the order music, photo, video, and the first
// telltale column that is not null decides.
void ReadMediaPart(DatabaseHandle& handle, XFile& file) {
    // Clears the old type first, so a row that matches no kind does not leave the file with media
    // details from an earlier read.
    file.ResetMediaType();
    // A query of one media table has no column of the others: absent is null.
    if (!handle.IsNull("MusicName", false)) {
        // The type has to be set before the read, which writes straight through file.music; the
        // other two branches follow the same order.
        file.SetMediaType(XMEDIA_TYPE_MUSIC);
        readPart(handle, kMusicColumns, *file.music);
    } else if (!handle.IsNull("PhotoColors", false)) {
        // PhotoColors is bound as an integer on insertion, even when it is 0, so a stored photo
        // has a value here rather than null.
        file.SetMediaType(XMEDIA_TYPE_PHOTO);
        readPart(handle, kPhotoColumns, *file.photo);
    } else if (!handle.IsNull("VideoTitle")) {
        file.SetMediaType(XMEDIA_TYPE_VIDEO);
        readPart(handle, kVideoColumns, *file.video);
    }
}

}  // namespace clientdb
