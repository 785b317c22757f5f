/*
 * Defines the tables of the catalogue and the helpers that the database code shares for writing a
 * revision, reading one number, and getting settings and the time. Files, lists and entries carry
 * the revision that added them and, once marked as deleted, the one that did so. REVISIONS keeps
 * the change counts for each revision, which computeToRevisionOfDelta() adds up to size a delta.
 * The helpers keep no state of their own beyond a fallback for the settings, and leave
 * transactions to the caller.
 */
#include "FileDatabaseSql.h"

#include "ConfigManager.h"
#include "FileDatabase.h"
#include "SqliteFormat.h"
#include "VekClock.h"
#include "VekTrace.h"

namespace filedb {

// Pairs each name with its create statement, and every index comes after its table, which must
// exist first. The media columns of XFILES allow null on purpose: a null MusicName, PhotoColors or
// VideoTitle says that the row is not of that kind. With autoincrement an Id is never given out
// again, so an XFileId in XFILEDELETIONS cannot come to mean a newer file. The unique index there
// allows one record per file and revision, yet lets a file be deleted again at a later revision.
const TableDefinition kTables[10] = {
    {"CONFIGS",
     "create table CONFIGS (Id integer primary key autoincrement not null, MusicFileSharingType integer, "
     "PlaylistSharingType integer, PhotoFileSharingType integer, VideoFileSharingType integer)"},
    {"REVISIONS",
     "create table REVISIONS (Revision integer primary key not null, Additions integer not null, "
     "Deletions integer not null, PlaylistAdditions integer not null, PlaylistDeletions integer not null, "
     "PlaylistItemAdditions integer not null, PlaylistItemDeletions integer not null, Date integer)"},
    {"XFILES",
     "create table XFILES (Id integer primary key autoincrement not null, RootId integer not null, "
     "FileHandle text not null, RevisionAdded integer not null, RevisionDeleted integer, "
     "FieldUpdateRevision integer, DisplayName text not null, DisplayPath text not null, "
     "IsFolder integer not null, Size integer not null, FileType integer not null, Usage integer not null, "
     "DateCreated integer not null, DateModified integer not null, TranscodingType integer, "
     "MusicChannels integer, MusicName text, MusicAlbum text, MusicArtist text, MusicAlbumArtist text, "
     "MusicComposer text, MusicComment text, MusicGenre text, MusicYear integer, MusicDuration integer, "
     "MusicTrackCount integer, MusicTrackNumber integer, MusicDiscCount integer, MusicDiscNumber integer, "
     "MusicCompilation integer, MusicBitRate integer, MusicSampleRate integer, MusicBpm integer, "
     "MusicAlbumArtSize integer, MusicAlbumArtType integer, MusicAlbumArt text, PhotoColors integer, "
     "PhotoDepth integer, PhotoWidth integer, PhotoHeight integer, PhotoHorizontalDPI integer, "
     "PhotoVerticalDPI integer, PhotoTitle text, PhotoSubject text, PhotoTags text, PhotoComments text, "
     "PhotoAuthor text, PhotoDateTaken integer, PhotoCameraMaker text, PhotoCameraModel text, "
     "PhotoLocation text, PhotoLatitude integer, PhotoLongitude integer, VideoTitle text, "
     "VideoDateTaken integer, VideoWidth integer, VideoHeight integer, VideoAspectRatio real, "
     "VideoDuration integer, VideoAudioChannels integer, VideoAudioSampleRate integer, VideoBitRate integer, "
     "Chapters integer, ChapterOffsets text)"},
    {"XFILES_ROOTID_FILEHANDLE_INDEX",
     "create unique index XFILES_ROOTID_FILEHANDLE_INDEX on XFILES (RootId, FileHandle)"},
    {"XFILEDELETIONS",
     "create table XFILEDELETIONS (XFileId integer not null, RevisionAdded integer not null, "
     "RevisionDeleted integer not null, MediaType integer not null)"},
    {"XFILEDELETIONS_REVISIONDELETED_INDEX",
     "create index XFILEDELETIONS_REVISIONDELETED_INDEX on XFILEDELETIONS (RevisionDeleted)"},
    {"XFILEDELETIONS_XFILEID_REVISIONDELETED_INDEX",
     "create unique index XFILEDELETIONS_XFILEID_REVISIONDELETED_INDEX on XFILEDELETIONS (XFileId, "
     "RevisionDeleted)"},
    {"ROOTS",
     "create table ROOTS (Id integer primary key autoincrement not null, Directory text not null, "
     "RootType integer not null, Deleted integer)"},
    {"LISTS",
     "create table LISTS (Id integer primary key not null, Name text not null, MediaType integer not null, "
     "CollectionType integer not null, RevisionAdded integer not null, RevisionDeleted integer)"},
    {"LISTITEMS",
     "create table LISTITEMS (Id integer primary key not null, ListId integer not null references LISTS, "
     "XFileId integer not null references XFILES, RevisionAdded integer not null, RevisionDeleted integer)"},
};

// Writes the counts in the order of the column list, additions before deletions for each kind.
// Revision is the primary key, so a number already in the table makes the insert fail and return
// false. line and file are passed on, so that Execute() gets the caller's place and not this one.
bool InsertRevision(DatabaseHandle& handle, unsigned revision, const RevisionCounts& counts, int line,
                    const char* file) {
    const SqlFormat sql(
        "insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
        "PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%d, %d, %d, %d, %d, %d, %d, %d)",
        revision, counts.additions, counts.deletions, counts.listAdditions, counts.listDeletions,
        counts.itemAdditions, counts.itemDeletions, Now());
    return handle.Execute(sql.Text(), line, file);
}

// The form for changes that concern files alone; the list and entry counts stay as RevisionCounts
// starts them.
bool InsertRevision(DatabaseHandle& handle, unsigned revision, unsigned additions, unsigned deletions,
                    int line, const char* file) {
    RevisionCounts counts;
    counts.additions = additions;
    counts.deletions = deletions;
    return InsertRevision(handle, revision, counts, line, file);
}

// Reads the first column of the first row. True with value 0 can mean a stored 0 or no row at all;
// false means that the statement could not be prepared or failed while running. The column is
// taken by position, so the query need not name its result.
bool QueryInteger(DatabaseHandle& handle, const char* sql, int64_t& value, int line, const char* file) {
    value = 0;
    DatabaseQuery query(handle, sql);
    if (!query.IsPrepared())
        return false;
    if (query.NextRow(line, file)) {
        value = query.GetInteger(0);
        return true;
    }
    // No row is a valid answer only if the statement ran to its end, which SQLITE_DONE confirms.
    return handle.GetLastReturnCode() == SQLITE_DONE;
}

// Without a configuration the built-in defaults serve. They are static because a reference is
// returned, and a local object would be gone by the time the caller used it.
const ServerConfigClass& ServerSettings() {
    static const ServerConfigClass builtIn;
    VEK_ASSERT(TheConfig);
    return TheConfig ? TheConfig->GetXmlDefaults().ServerConfig : builtIn;
}

// Seconds as a 32-bit integer, the width that the %d for Date in InsertRevision() expects.
int32_t Now() { return static_cast<int32_t>(TheClock().WallSeconds()); }

}  // namespace filedb
