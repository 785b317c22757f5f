/*
 * Holds the SQL that creates the friends' catalogue tables, and the helpers that turn a
 * printf-like format into a statement and run it. Both statement helpers follow one path: the
 * arguments are expanded by SQLite's own formatter into heap text, the text is run through the
 * caller's DatabaseHandle, and it is freed again on success and on failure. The functions keep no
 * state between calls, so a result code lives in the handle and must be read before the handle
 * runs something else.
 */
#include "ClientDatabaseSql.h"

#include "SqliteFormat.h"
#include "VekClock.h"

#include <cstdarg>

namespace clientdb {

// The tables and LISTS/LISTITEMS use "if not exists", but the trigger and the indexes do not, so
// running the list again on a file that already has them fails at the trigger. The trigger must
// follow XFILES, and despite its name it clears the photo and video rows as well as the music row.
// Media rows reuse the XFILES Id as their own key. PEERS compares Name and Location without ASCII
// case, so ("Anna", "Home") and ("anna", "HOME") collide. The size 16 is repeated in the header
// and must change with the entries.
const SchemaStatement kSchema[16] = {
    {"PEERS",
     "create table if not exists PEERS ( Id integer primary key not null, Name text not null collate nocase, "
     "Location text not null collate nocase, DatabaseSignature integer, DatabaseRevision integer, "
     "DatabaseRevisionAtFirstDelta integer, DateLastAliveConnection integer not null, "
     "DateLastSeenOnConnectionServer integer, DateLastUpdateRequest integer, DateLastUpdate integer, "
     "DateLastUse integer, XmppPresence integer, XmppPresenceDate integer, NeedMoreDelta integer, "
     "AdvertisedDatabaseSignature integer, AdvertisedDatabaseRevision integer, PeerLoad integer, "
     "ConnectionServerIP integer, ConnectionServerTCPPort integer, ConnectionServerUDPPort integer, "
     "MediaTypes integer default 1, MusicFiles integer default 0, MusicCollectionFiles integer default 0, "
     "PhotoFiles integer default 0, PhotoCollectionFiles integer default 0, VideoFiles integer default 0, "
     "VideoCollectionFiles integer default 0, UUID text, UPnPPort integer default 0, "
     "unique( Name, Location ) )"},
    {"REVISIONS",
     "create table if not exists REVISIONS ( Id integer primary key not null, "
     "PeerId integer not null references PEERS, Revision integer not null, Additions integer not null, "
     "Deletions integer not null, Date integer not null, unique( PeerId, Revision ) )"},
    {"XFILES",
     "create table if not exists XFILES ( Id integer primary key autoincrement not null, "
     "PeerId integer not null references PEERS, RemoteId integer not null, RevisionAdded integer not null, "
     "RevisionDeleted integer, DisplayName text not null, DisplayPath text not null, IsFolder integer not null, "
     "Size integer not null, FileType integer not null, Usage integer not null, DateCreated integer not null, "
     "DateModified integer not null, unique( PeerId, RemoteId) )"},
    {"XFILESMUSIC",
     "create table if not exists XFILESMUSIC ( Id integer primary key not null references XFILES, "
     "TranscodingType integer, MusicChannels integer, MusicName text, MusicAlbum text, MusicArtist text, "
     "MusicAlbumArtist text collate nocase, MusicComposer text collate nocase, MusicComment text, "
     "MusicGenre text collate nocase, MusicYear integer, MusicDuration integer, MusicTrackCount integer, "
     "MusicTrackNumber integer, MusicDiscCount integer, MusicDiscNumber integer, MusicCompilation integer, "
     "MusicBitRate integer, MusicSampleRate integer, MusicBpm integer, MusicAlbumArtSize integer, "
     "MusicAlbumArtType integer )"},
    {"XFILESPHOTO",
     "create table if not exists XFILESPHOTO ( Id integer primary key not null references XFILES, "
     "PhotoColors integer not null, PhotoDepth integer not null, PhotoWidth integer not null, "
     "PhotoHeight integer not null, PhotoHorizontalDPI integer, PhotoVerticalDPI integer, PhotoTitle text, "
     "PhotoSubject text, PhotoTags text, PhotoComments text, PhotoAuthor text, PhotoDateTaken integer not null, "
     "PhotoCameraMaker text, PhotoCameraModel text, PhotoLocation text, PhotoLatitude integer, "
     "PhotoLongitude integer )"},
    {"XFILESVIDEO",
     "create table if not exists XFILESVIDEO ( Id integer primary key not null references XFILES, "
     "TranscodingType integer, VideoTitle text, VideoDateTaken integer, VideoWidth integer, VideoHeight integer, "
     "VideoAspectRatio real, VideoDuration integer, VideoAudioChannels integer, VideoAudioSampleRate integer, "
     "VideoBitRate integer, Chapters integer, ChapterOffsets text )"},
    {"XFILES_MUSIC_CASCADE_DELETE",
     "create trigger XFILES_MUSIC_CASCADE_DELETE BEFORE DELETE on XFILES FOR EACH ROW BEGIN "
     "delete from XFILESMUSIC where Id = old.Id; delete from XFILESPHOTO where Id = old.Id; "
     "delete from XFILESVIDEO where Id = old.Id; END"},
    {"LISTS",
     "create table if not exists LISTS ( Id integer primary key not null, ListRemoteId integer not null, "
     "PeerId integer not null references PEERS, Name text not null collate nocase, MediaType integer not null, "
     "CollectionType integer not null, RevisionAdded integer not null, RevisionDeleted integer, "
     "unique( PeerId, ListRemoteId ) )"},
    {"LISTITEMS",
     "create table if not exists LISTITEMS ( Id integer primary key not null, "
     "PeerId integer not null references PEERS, RemoteId integer not null, ListRemoteId integer not null, "
     "XFileRemoteId integer not null, RevisionAdded integer not null, RevisionDeleted integer )"},
    {"XFILES_PEERID_REMOTEID_INDEX", "create index XFILES_PEERID_REMOTEID_INDEX on XFILES( PeerId, RemoteId )"},
    {"PEERS_NAME_LOCATION_INDEX", "create index PEERS_NAME_LOCATION_INDEX on PEERS( Name, Location )"},
    {"XFILES_PEERID_REVISIONADDED_REVISIONDELETED_INDEX",
     "create index XFILES_PEERID_REVISIONADDED_REVISIONDELETED_INDEX on XFILES( PeerId, RevisionAdded, "
     "RevisionDeleted )"},
    {"LISTITEMS_PEERID_REMOTEID", "create index LISTITEMS_PEERID_REMOTEID on LISTITEMS(PeerId, RemoteId)"},
    {"LISTITEMS_PEERID_LISTREMOTEID",
     "create index LISTITEMS_PEERID_LISTREMOTEID on LISTITEMS(PeerId, ListRemoteId)"},
    {"LISTITEMS_PEERID_XFILEREMOTEID",
     "create index LISTITEMS_PEERID_XFILEREMOTEID on LISTITEMS(PeerId, XFileRemoteId)"},
    {"LISTS_PEERID_LISTREMOTEID", "create index LISTS_PEERID_LISTREMOTEID on LISTS(PeerId, ListRemoteId)"},
};

namespace {

// Returns text allocated by SQLite, or null when memory runs out. The caller owns it and must
// release it with sqlite3_free, not with free or delete.
char* format(const char* format, va_list args) { return sqlite3_vmprintf(format, args); }
}  // namespace

// Arguments must match the format exactly, because a variadic call converts nothing: a 64-bit
// value needs "%lld". Texts belong in "%q", which doubles single quotes, so O'Hara becomes O''Hara
// and stays inside its literal.
bool ExecuteFormatted(DatabaseHandle& handle, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char* sql = format(fmt, args);
    va_end(args);
    // A null text means the formatting failed; the short circuit then reports false without
    // touching the handle.
    const bool done = sql && handle.Execute(sql, line, __FILE__);
    sqlite3_free(sql);
    return done;
}

// Takes its format by the same rules as ExecuteFormatted, but prepares the text as a query and
// reads one row at most.
bool QueryInteger(DatabaseHandle& handle, int64_t& value, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char* sql = format(fmt, args);
    va_end(args);
    // Set before anything can fail, so the caller finds 0 and not an old value whenever false is
    // returned.
    value = 0;
    bool done = false;
    if (sql) {
        DatabaseQuery query(handle, sql);
        if (query.IsPrepared()) {
            if (query.NextRow(line, __FILE__)) {
                value = query.GetInteger(0);
                done = true;
            } else {
                // No row has two meanings, told apart by the handle's last code: SQLITE_DONE is an
                // empty result, which succeeds with 0, and another code is a failed step.
                done = handle.GetLastReturnCode() == SQLITE_DONE;
            }
        }
    }
    // The query object has already gone out of scope here, so the text outlives the statement made
    // from it. Freeing null does nothing.
    sqlite3_free(sql);
    return done;
}

int32_t Now() { return static_cast<int32_t>(TheClock().WallSeconds()); }

}  // namespace clientdb
