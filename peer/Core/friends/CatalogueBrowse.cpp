// The file queries the local servers read friends' catalogues with, and the
// SQL fragments they (and the browse queries) are assembled from. Every
// query is for one friend, one media type and the file types one player
// can receive.

#include "CatalogueBrowse.h"

#include "ClientDatabaseMediaRows.h"
#include "SqliteFormat.h"
#include "VekTrace.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int32_t kProtectedMusicTypes[] = {FILETYPE_M4P, FILETYPE_M4B, FILETYPE_M4V};
// Serves as "no limit" where a LIMIT must be written because an offset is wanted.
constexpr int kWholeTable = 2147483647;

// Ids above 2147483647 are stored as negative numbers and must be compared in that form:
// 3000000000 becomes -1294967296.
int32_t stored(uint32_t value) { return static_cast<int32_t>(value); }

// Keys name columns and are pasted into the query as they are, so only a
// plain identifier passes.
bool isColumnName(const std::string& name) {
    // An empty name or a leading digit fails at once. The cast is needed because isdigit and
    // isalnum have no defined result for a negative char.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    }
    return true;
}

// An operand goes in unquoted only when it is a plain decimal number; any
// other text is quoted, so a comparison can never carry more SQL with it.
bool isPlainNumber(const std::string& text) {
    // One sign may lead and one point may occur: -12, 3.5 and .5 pass, while a sign alone, 1.2.3
    // and 1e5 do not and end up quoted.
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])))
            digits = true;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

void appendComparison(std::string& sql, const char* column, const char* op, const std::string& operand) {
    // A number goes in bare; other text is quoted, and %q doubles a quote mark inside it, so that
    // O'Neil becomes 'O''Neil'.
    const SqlFormat fragment(isPlainNumber(operand) ? " and %s %s %s" : " and %s %s '%q'", column, op,
                             operand.c_str());
    // Text() can be null, and adding a null pointer to a std::string is undefined.
    if (fragment.Text())
        sql += fragment.Text();
}

bool isProtectedMusicType(int32_t type) {
    for (int32_t protectedType : kProtectedMusicTypes) {
        if (type == protectedType)
            return true;
    }
    return false;
}

// Returns the type numbers as the inside of an SQL list, for types 3 and 7 the text "3, 7". The
// result is empty when the profile supports nothing, or only protected types that are left out.
std::string joinFileTypes(const XProfile& profile, bool includeProtected) {
    std::string list;
    for (XFileType type : profile.fileFormatsSupported) {
        if (!includeProtected && isProtectedMusicType(type))
            continue;
        if (!list.empty())
            list += ", ";
        list += std::to_string(static_cast<int>(type));
    }
    return list;
}

// The XFILES columns a file row is read from (readXFileFromRow).
constexpr const char* kFileRowColumns[] = {"RemoteId", "DisplayName", "DisplayPath", "IsFolder", "Size",
                                           "FileType", "Usage", "DateCreated", "DateModified"};

void appendFormatted(std::string& sql, const SqlFormat& fragment) {
    if (fragment.Text())
        sql += fragment.Text();
}

}  // namespace

CatalogueBrowse::CatalogueBrowse(SqliteDatabase& database, const Processor& owner, std::mutex& mutex,
                                 FileChanges& fileChanges, FriendList& friends)
    : ClientCacheAccess(database, owner, mutex, fileChanges), _friends(friends) {}

// Starts the shared part of a query: callers put their select list before it and their conditions
// after it. The text begins and ends with a space, so both can join on directly.
void CatalogueBrowse::appendSqlFrom(int mediaType, std::string& sql) {
    VEK_DEBUG("%s:", "ClientCache::appendSqlFrom()");
    // Only music and photos have a table here; for another type `sql` stays unchanged.
    const char* table = mediaType == XMEDIA_TYPE_MUSIC   ? "XFILESMUSIC"
                        : mediaType == XMEDIA_TYPE_PHOTO ? "XFILESPHOTO"
                                                         : nullptr;
    if (!table) {
        VEK_ASSERT(false);
        VEK_ERROR("%s: invalid mediaType < %d > for this build", "ClientCache::appendSqlFrom()", mediaType);
        return;
    }
    // The join pairs a file's common row with its media row by Id, so a file with no row in the
    // media table drops out. Both tables have an Id column, which is why the queries write
    // XFILES.Id.
    sql += std::string(" from XFILES join ") + table + " on  XFILES.Id = " + table + ".Id ";
}

// A song passes in one of two ways: its type is supported and its bit rate is not above the
// threshold, or it is marked for transcoding, whatever its type. A null bit rate fails the first
// way, since a comparison with null is not true. isSupportedMusic repeats this rule in C++ and
// must change with it.
std::string CatalogueBrowse::getSqlIsSupportedMusic(const XMusicProfile& profile, bool includeProtected) {
    // An empty type list gives `in ()`, which SQLite accepts and which matches nothing.
    const SqlFormat filter(
        "XFILESMUSIC.MusicName is not null AND ((XFILES.fileType in (%s) and XFILESMUSIC.MusicBitRate <= %d) or "
        "(XFILESMUSIC.transcodingType = %d))",
        joinFileTypes(profile, includeProtected).c_str(), static_cast<int>(profile.bitRateThreshold),
        static_cast<int>(XFILE_TRANSCODING_EXPECTED));
    return filter.Text() ? filter.Text() : "";
}

// The same test as getSqlIsSupportedMusic, for a key of the kept song summary, so that OpenSongs
// counts what its pages select. With a threshold of 192, a supported type at 160 passes, while one
// at 256 passes only if its transcoding is expected.
bool CatalogueBrowse::isSupportedMusic(const XMusicProfile& profile, bool includeProtected, const SongSummaryKey& key) {
    if (!key.song)
        return false;
    bool listed = false;
    for (XFileType type : profile.fileFormatsSupported) {
        if (!includeProtected && isProtectedMusicType(type))
            continue;
        listed |= key.fileType == static_cast<int>(type);
    }
    // The null flags take the place of SQL's null comparison, which matches nothing.
    const bool withinBitRate = !key.bitRateNull && key.bitRate <= static_cast<int>(profile.bitRateThreshold);
    const bool expected =
        !key.transcodingNull && key.transcoding == static_cast<int>(XFILE_TRANSCODING_EXPECTED);
    return (listed && withinBitRate) || expected;
}

std::string CatalogueBrowse::getSqlIsSupportedPhoto(const XPhotoProfile& profile) {
    const std::string types = joinFileTypes(profile, true);
    VEK_DEBUG("%s: profileName=%s ", "getSqlIsSupportedPhoto()", profile.profileName.c_str());
    VEK_DEBUG("%s: nativeFileTypes=%s ", "getSqlIsSupportedPhoto()", types.c_str());
    return "XFILES.fileType in (" + types + ")";
}

std::string CatalogueBrowse::getSqlIsSupportedVideo(const XVideoProfile& profile) {
    const std::string types = joinFileTypes(profile, true);
    VEK_DEBUG("%s: profileName=%s ", "getSqlIsSupportedVideo()", profile.profileName.c_str());
    VEK_DEBUG("%s: nativeFileTypes=%s ", "getSqlIsSupportedVideo()", types.c_str());
    const SqlFormat filter("( XFILES.fileType in (%s) or (XFILESVIDEO.transcodingType = %d) ) ", types.c_str(),
                           static_cast<int>(XFILE_TRANSCODING_EXPECTED));
    return filter.Text() ? filter.Text() : "";
}

// Tells whether a filter was made by testing the string, so `filter` must be empty on entry.
bool CatalogueBrowse::getSqlIsSupported(DatabaseHandle& handle, int mediaType, uint32_t peerId, const XProfile& profile,
                                    std::string& filter) {
    // A profile of another media type than the query's gives no filter.
    if (mediaType == XMEDIA_TYPE_PHOTO) {
        if (const auto* photo = dynamic_cast<const XPhotoProfile*>(&profile))
            filter = getSqlIsSupportedPhoto(*photo);
    } else if (mediaType == XMEDIA_TYPE_VIDEO) {
        if (const auto* video = dynamic_cast<const XVideoProfile*>(&profile))
            filter = getSqlIsSupportedVideo(*video);
    } else if (mediaType == XMEDIA_TYPE_MUSIC) {
        // Protected files play only on the user's own computers.
        if (const auto* music = dynamic_cast<const XMusicProfile*>(&profile))
            filter = getSqlIsSupportedMusic(*music, isMyScreenName(handle, peerId));
    } else {
        VEK_ASSERT(false);
    }
    return !filter.empty();
}

// Opens the where clause; the revision tests and search criteria that follow begin with `and` and
// rely on it. The filter is passed as an argument and not as part of the format, so percent signs
// in it are left alone.
void CatalogueBrowse::appendSqlWhere(DatabaseHandle& handle, int mediaType, uint32_t peerId, std::string& sql,
                                 const XProfile& profile) {
    VEK_DEBUG("%s:", "ClientCache::appendSqlWhere()");
    std::string filter;
    if (!getSqlIsSupported(handle, mediaType, peerId, profile, filter)) {
        VEK_ERROR("%s: Failed to create media query.", "ClientCache::appendSqlWhere()");
        return;
    }
    appendFormatted(sql, SqlFormat(" where PeerId = %d and %s ", stored(peerId), filter.c_str()));
}

// Selects files that were added up to the revision and are still there now. One deleted later is
// missing too: added at 3 and deleted at 9, it is not listed for revision 7.
void CatalogueBrowse::appendSqlWhereAtRevision(DatabaseHandle& handle, int mediaType, uint32_t peerId, int revision,
                                           std::string& sql, const XProfile& profile) {
    appendSqlWhere(handle, mediaType, peerId, sql, profile);
    appendFormatted(sql, SqlFormat(" and RevisionAdded <= %d and RevisionDeleted is null ", revision));
}

// The lower revision is excluded and the upper one included: from 4 to 7 gives the files of 5, 6
// and 7. A step of one, 4 to 5, is written as an equality and selects the same files as the range
// would.
void CatalogueBrowse::appendSqlWhereAddedBetweenRevisions(DatabaseHandle& handle, int mediaType, uint32_t peerId,
                                                      int fromRevision, int toRevision, std::string& sql,
                                                      const XProfile& profile) {
    appendSqlWhere(handle, mediaType, peerId, sql, profile);
    if (toRevision - 1 == fromRevision)
        appendFormatted(sql, SqlFormat(" and RevisionAdded == %d and RevisionDeleted is null ", toRevision));
    else
        appendFormatted(sql, SqlFormat(" and RevisionAdded > %d  and RevisionAdded <= %d and RevisionDeleted is null ",
                                       fromRevision, toRevision));
}

// Turns an entry, which is a column with an operator and a text, into one more `and` condition, so
// entries narrow the result together. SEARCH_CONTAINS on DisplayName with O'Neil gives: and
// DisplayName like '%O''Neil%' collate HALVANE.
void CatalogueBrowse::appendSqlCriteria(std::string& sql, const DatabaseSearchCriteria& criteria) {
    std::string fragments;
    for (const auto& entry : criteria) {
        const char* column = entry.first.c_str();
        const char* text = entry.second.second.c_str();
        if (!isColumnName(entry.first)) {
            VEK_ASSERT(isColumnName(entry.first));
            fragments += " and 0";  // matches nothing rather than everything
            continue;
        }
        switch (entry.second.first) {
        case SEARCH_EQUAL:
            appendFormatted(fragments, SqlFormat(" and %s = '%q'", column, text));
            break;
        case SEARCH_CONTAINS:
            appendFormatted(fragments, SqlFormat(" and %s like '%%%q%%'", column, text));
            break;
        case SEARCH_LESS_THAN:
            appendComparison(fragments, column, "<", entry.second.second);
            break;
        case SEARCH_GREATER_THAN:
            appendComparison(fragments, column, ">", entry.second.second);
            break;
        case SEARCH_NOT_EMPTY:
            appendFormatted(fragments, SqlFormat(" and %s is not null and %s != ''", column, column));
            break;
        case SEARCH_EMPTY:
            // The null test is needed as well: a null column compared with '' yields null, not
            // true. The brackets keep the `or` from undoing the conditions before it.
            appendFormatted(fragments, SqlFormat(" and (%s is null or %s = '')", column, column));
            break;
        }
        // A collate applies to the operand just before it, so it is added per condition and not
        // once at the end.
        fragments += " collate HALVANE ";
    }
    sql += fragments;
}

// `order` goes in as written, so it must be a valid list of order terms; null leaves the listing
// unsorted.
void CatalogueBrowse::appendSqlOrder(std::string& sql, const char* order) {
    if (order)
        sql += std::string(" ORDER BY ") + order;
}

// Max 50 and offset 100 give LIMIT 50 OFFSET 100, and max 50 alone gives LIMIT 50. Offset 100
// alone gives LIMIT 100,2147483647, where SQLite takes the number before the comma as the offset.
// With neither, nothing is added. The limit must come last in the statement.
void CatalogueBrowse::appendSqlLimit(std::string& sql, const XPageRequest* page) {
    if (!page)
        return;
    const int max = page->Max();
    const int offset = page->Offset();
    if (max > 0 && offset > 0)
        sql += " LIMIT " + std::to_string(max) + " OFFSET " + std::to_string(offset);
    else if (max > 0)
        sql += " LIMIT " + std::to_string(max);
    else if (offset > 0)
        sql += " LIMIT " + std::to_string(offset) + "," + std::to_string(kWholeTable);
}

void CatalogueBrowse::readXFileFromRow(DatabaseHandle& handle, XFile& file) {
    // The file is known by the friend's id for it, not by the row's own Id. The cast brings ids
    // above 2147483647 back from their negative stored form.
    file.id = static_cast<uint32_t>(handle.GetInteger64("RemoteId"));
    file.displayName = handle.GetString("DisplayName");
    file.displayPath.clear();
    stringToDisplayPath(handle.GetString("DisplayPath"), file.displayPath);
    file.isFolder = handle.GetInteger64("IsFolder") != 0;
    file.size = static_cast<uint32_t>(handle.GetInteger64("Size"));
    file.fileType = static_cast<XFileType>(handle.GetInteger64("FileType"));
    file.usage = static_cast<XFileUsage>(handle.GetInteger64("Usage"));
    file.dateCreated = static_cast<uint32_t>(handle.GetInteger64("DateCreated"));
    file.dateModified = static_cast<uint32_t>(handle.GetInteger64("DateModified"));
    clientdb::ReadMediaPart(handle, file);
}

// Builds one statement tail in `rows` and reads it in one of two ways. A first unsorted page, or a
// listing without a page, goes straight to the database; a sorted or later page is cut out of a
// kept list of ids. `fromRevision` -1 asks for the whole catalogue at `toRevision`, another value
// for what was added since.
void CatalogueBrowse::GetXFiles(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                            const DatabaseSearchCriteria& criteria, XFileList& files, const XProfile& profile,
                            const XPageRequest* page, const char* order) {
    VEK_DEBUG("%s: mediaType=%d", "ClientCache::GetXFiles()", mediaType);
    files.clear();
    // Held to the end: the mutex guards the kept listings as well as the database, and `listing`
    // below is a reference into them. One thread cannot lock it twice, so keptRowIds and the other
    // helpers called here leave the locking to their caller.
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    std::string rows;
    appendSqlFrom(mediaType, rows);
    if (fromRevision == -1)
        appendSqlWhereAtRevision(handle, mediaType, peerId, toRevision, rows, profile);
    else
        appendSqlWhereAddedBetweenRevisions(handle, mediaType, peerId, fromRevision, toRevision, rows, profile);
    appendSqlCriteria(rows, criteria);
    appendSqlOrder(rows, order);
    // Files of equal sort keys come in one order whatever the window, so
    // that each page is a slice of the whole listing.
    if (order)
        rows += ", XFILES.Id";
    if (page && (page->Offset() > 0 || order)) {
        // A page deep in the listing or of a sorted one would read, or sort,
        // every file before it: the listing's ids are read once and kept,
        // and only the page's own files are read whole.
        const std::string ids = "select XFILES.Id" + rows;
        VEK_DEBUG("%s: %s", "ClientCache::GetXFiles()", ids.c_str());
        const std::vector<int64_t>& listing = keptRowIds(handle, ids);
        // Clamps the page to the listing: with 120 ids, offset 100 and max 50, first is 100 and
        // count is min(50, 20) = 20. An offset past the end gives first 120 and count 0; a max of
        // 0 takes the rest.
        const size_t first = std::min(static_cast<size_t>(std::max(page->Offset(), 0)), listing.size());
        const size_t count = page->Max() > 0 ? std::min(static_cast<size_t>(page->Max()), listing.size() - first)
                                             : listing.size() - first;
        appendXFilesOfRowIds(handle, mediaType,
                             std::vector<int64_t>(listing.begin() + static_cast<std::ptrdiff_t>(first),
                                                  listing.begin() + static_cast<std::ptrdiff_t>(first + count)),
                             files);
    } else {
        appendSqlLimit(rows, page);
        const std::string sql = "select *" + rows;
        VEK_DEBUG("%s: %s", "ClientCache::GetXFiles()", sql.c_str());
        appendXFilesOfQuery(handle, sql, files);
    }
    VEK_DEBUG("%s: result size=%d", "ClientCache::GetXFiles()", static_cast<int>(files.size()));
}

// Gives the ids for this exact SQL text, from the kept listing if one is found, else from the
// database. The reference points into a member, so it must not be used after the next call or
// outside the mutex.
const std::vector<int64_t>& CatalogueBrowse::keptRowIds(DatabaseHandle& handle, const std::string& sql) {
    if (const std::vector<int64_t>* kept = _keptRowIds.Find(sql, fileChanges()))
        return *kept;
    std::vector<int64_t> ids;
    bool complete = false;
    {
        DatabaseQuery query(handle, sql.c_str());
        if (query.IsPrepared()) {
            while (query.NextRow(__LINE__, __FILE__))
                ids.push_back(query.GetInteger64("Id"));
            // SQLITE_DONE tells a listing that came to its end from one stopped by an error; both
            // leave the loop.
            complete = handle.GetLastReturnCode() == SQLITE_DONE;
        }
    }
    // A listing cut short by an error is answered once, not kept.
    _unkeptRowIds = std::move(ids);
    // The incomplete result sits in a member because the function returns a reference, and a local
    // vector would be gone.
    if (!complete)
        return _unkeptRowIds;
    return _keptRowIds.Keep(sql, std::move(_unkeptRowIds));
}

// Reads the files of one page in a single query and puts them back into the order of `ids`, which
// an SQL `in` does not keep.
void CatalogueBrowse::appendXFilesOfRowIds(DatabaseHandle& handle, int mediaType, const std::vector<int64_t>& ids,
                                           XFileList& files) {
    if (ids.empty())
        return;
    // Both joined tables have a column Id, so the file's own is read under a separate name.
    std::string sql = "select XFILES.Id as PageRowId, *";
    appendSqlFrom(mediaType, sql);
    sql += "where XFILES.Id in (";
    for (size_t i = 0; i < ids.size(); ++i)
        sql += (i == 0 ? "" : ",") + std::to_string(ids[i]);
    sql += ')';
    // The rows come in the database's order: each goes to its id's place.
    std::vector<std::pair<int64_t, size_t>> places;
    // Pairs of id and position, sorted by id: ids 30, 10, 20 become (10,1), (20,2), (30,0), so the
    // row with id 20 is put at position 2.
    places.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        places.emplace_back(ids[i], i);
    std::sort(places.begin(), places.end());
    std::vector<std::unique_ptr<XFile>> placed(ids.size());
    if (handle.BeginQuery(sql.c_str())) {
        while (handle.NextRow(__LINE__, __FILE__)) {
            const int64_t id = handle.GetInteger64("PageRowId");
            // Position 0 is the lowest there is, so the search lands on the first pair with this
            // id, or past its place if the id is missing.
            const auto place = std::lower_bound(places.begin(), places.end(), std::make_pair(id, size_t{0}));
            if (place == places.end() || place->first != id)
                continue;
            auto file = std::make_unique<XFile>();
            readXFileFromRow(handle, *file);
            placed[place->second] = std::move(file);
        }
        handle.EndQuery();
    }
    // A file deleted between the two queries is left out.
    for (auto& file : placed) {
        if (file)
            files.push_back(std::move(file));
    }
}

// Fills the caller's table with the columns it names. The names are matched against the known
// ones, and it is the known spelling that enters the SQL; `read` remembers which table column
// takes which value.
void CatalogueBrowse::GetSongs(uint32_t peerId, int fromRevision, int toRevision, SongTable& songs,
                               const XProfile& profile) {
    VEK_DEBUG("%s: columns=%d", "ClientCache::GetSongs()", static_cast<int>(songs.Columns().size()));
    // Only names of the two tables go into the statement; any other column
    // stays at its default.
    std::vector<const char*> known(std::begin(kFileRowColumns), std::end(kFileRowColumns));
    for (const char* name : clientdb::MusicColumnNames())
        known.push_back(name);
    std::vector<std::pair<size_t, const char*>> read;
    // MusicName is read in every case because AddRow is told whether it is null; when it is also a
    // requested column it is not selected twice.
    std::string sql = "select MusicName";
    for (size_t i = 0; i < songs.Columns().size(); ++i) {
        const std::string& name = songs.Columns()[i].name;
        const auto found =
            std::find_if(known.begin(), known.end(), [&name](const char* column) { return name == column; });
        if (found == known.end())
            continue;
        read.emplace_back(i, *found);
        if (name != "MusicName")
            sql += std::string(", ") + *found;
    }
    sql += ' ';
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    appendSqlFrom(XMEDIA_TYPE_MUSIC, sql);
    if (fromRevision == -1)
        appendSqlWhereAtRevision(handle, XMEDIA_TYPE_MUSIC, peerId, toRevision, sql, profile);
    else
        appendSqlWhereAddedBetweenRevisions(handle, XMEDIA_TYPE_MUSIC, peerId, fromRevision, toRevision, sql,
                                            profile);
    VEK_DEBUG("%s: %s", "ClientCache::GetSongs()", sql.c_str());
    if (handle.BeginQuery(sql.c_str())) {
        while (handle.NextRow(__LINE__, __FILE__)) {
            songs.AddRow(!handle.IsNull("MusicName", false));
            for (const auto& column : read) {
                if (songs.Columns()[column.first].text)
                    songs.SetText(column.first, handle.GetString(column.second));
                else
                    songs.SetNumber(column.first, handle.GetInteger64(column.second));
            }
        }
        handle.EndQuery();
    }
    songs.EndFilling();
    VEK_DEBUG("%s: result size=%d", "ClientCache::GetSongs()", static_cast<int>(songs.Rows()));
}

// Prepares a listing that is read page by page instead of at once. It writes two page statements,
// works out totals per group from the kept summary or by a grouped query, and hands both to
// SongPages. Statements and totals must agree on the same files, so a change of the filter or of
// the revision rule has to be made in each of them. The callback given to Start holds `this`, so
// this object must outlive its use.
std::unique_ptr<SongPages> CatalogueBrowse::OpenSongs(uint32_t peerId, int fromRevision, int toRevision,
                                                      std::vector<SongTable::Column> columns,
                                                      const std::vector<std::string>& groupBy,
                                                      const XProfile& profile) {
    VEK_DEBUG("%s: columns=%d", "ClientCache::OpenSongs()", static_cast<int>(columns.size()));
    // Only names of the two tables go into the statements; any other column
    // stays at its default.
    std::vector<const char*> known(std::begin(kFileRowColumns), std::end(kFileRowColumns));
    for (const char* name : clientdb::MusicColumnNames())
        known.push_back(name);
    const auto knownName = [&known](const std::string& name) -> const char* {
        const auto found =
            std::find_if(known.begin(), known.end(), [&name](const char* column) { return name == column; });
        return found == known.end() ? nullptr : *found;
    };
    // Every statement selects the file's id, its revision added and
    // MusicName (whether the row has a song part) first.
    SongPages::Statements statements;
    // The first three result columns are fixed, so requested ones start at 3. Columns DisplayName,
    // an unknown name, MusicName and Size give resultColumns 3, -1, 2, 4.
    std::string select = "select XFILES.Id, RevisionAdded, MusicName";
    int next = 3;
    for (const SongTable::Column& column : columns) {
        const char* name = knownName(column.name);
        if (!name) {
            statements.resultColumns.push_back(-1);
        } else if (column.name == "MusicName") {
            statements.resultColumns.push_back(2);
        } else {
            select += std::string(", ") + name;
            statements.resultColumns.push_back(next++);
        }
    }
    // The summary: rows and songs, the grouping values, then the bytes of
    // each text column over the songs, as a page reads them.
    std::string summary = "select count(*), ifnull(sum(MusicName is not null), 0)";
    std::string grouping;
    for (const std::string& group : groupBy) {
        const char* name = knownName(group);
        // An unknown name is selected as 0 to hold its place, because the values are read back by
        // position; it is left out of the group by.
        summary += std::string(", ") + (name ? name : "0");
        if (name)
            grouping += std::string(grouping.empty() ? " group by " : ", ") + name;
    }
    std::vector<size_t> textColumns;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!columns[i].text || statements.resultColumns[i] < 0)
            continue;
        textColumns.push_back(i);
        // The cast to blob makes length count bytes, not characters: Café is 4 characters but 5
        // bytes in UTF-8. Rows without MusicName yield null, which sum skips.
        summary += std::string(", ifnull(sum(iif(MusicName is null, null, length(cast(") + knownName(columns[i].name) +
                   " as blob)))), 0)";
    }
    // The bound is exclusive, as in the `RevisionAdded > ?1` below. For a whole listing it is the
    // smallest 64-bit value, so that no revision is cut off.
    statements.firstBound = fromRevision == -1 ? std::numeric_limits<int64_t>::min() : fromRevision;

    const size_t columnCount = columns.size();
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    std::string filter;
    // Without a filter the caller gets a listing with no groups and empty statements, not null.
    // The friend's use is stamped right here, because this Start is given no callback.
    if (!getSqlIsSupported(handle, XMEDIA_TYPE_MUSIC, peerId, profile, filter)) {
        VEK_ERROR("%s: Failed to create media query.", "ClientCache::OpenSongs()");
        updateDateLastUseUnderLock(handle, peerId);
        auto none = std::make_unique<SongPages>(_mutex, *GetDatabase(), fileChangeLog(), peerId, std::move(columns),
                                                SongPages::Statements());
        none->Start({});
        return none;
    }
    std::string from;
    appendSqlFrom(XMEDIA_TYPE_MUSIC, from);
    // `where` carries the revision limits for the summary, while `from` gets none below, as the
    // page statements bring their own.
    std::string where = from;
    if (fromRevision == -1)
        appendSqlWhereAtRevision(handle, XMEDIA_TYPE_MUSIC, peerId, toRevision, where, profile);
    else
        appendSqlWhereAddedBetweenRevisions(handle, XMEDIA_TYPE_MUSIC, peerId, fromRevision, toRevision, where,
                                            profile);
    summary += where + grouping;
    appendFormatted(from, SqlFormat(" where PeerId = %d and %s and RevisionDeleted is null ", stored(peerId),
                                    filter.c_str()));
    // This statement goes on inside one revision after a given file id; the other moves on to
    // later revisions, up to `toRevision`. Their parameters differ: the limit is ?3 here and ?2 in
    // the other.
    statements.inRevision = select + from + " and RevisionAdded = ?1 and XFILES.Id > ?2 limit ?3";
    statements.afterRevision = select + from;
    appendFormatted(statements.afterRevision,
                    SqlFormat(" and RevisionAdded > ?1 and RevisionAdded <= %d order by RevisionAdded limit ?2",
                              toRevision));
    std::vector<SongPages::Group> groups;
    bool summarised = false;
    // From the friend's kept song summary when it has what the listing
    // needs (made by one pass when none is kept), else by a grouped pass over
    // the listing's songs.
    const auto* music = dynamic_cast<const XMusicProfile*>(&profile);
    std::vector<int> summaryText(columnCount, -1);
    // The kept summary can serve when the grouping uses just the three columns below and the text
    // columns are ones it has counted; otherwise the grouped query does the work.
    bool summarisable = music != nullptr;
    for (const std::string& group : groupBy)
        summarisable &= group == "FileType" || group == "TranscodingType" || group == "MusicBitRate";
    for (size_t column : textColumns) {
        summaryText[column] = SongSummary::TextColumnOf(columns[column].name);
        summarisable &= summaryText[column] >= 0;
    }
    SongSummary* kept = summarisable ? fileChangeLog().Summary(peerId) : nullptr;
    if (summarisable && !kept) {
        auto made = std::make_unique<SongSummary>();
        // Selects by friend alone, with no profile or revision, so that other listings can use the
        // summary too; those limits are applied below. If this pass fails nothing is kept, and the
        // grouped query takes over.
        if (made->AddRows(handle, "PeerId = " + std::to_string(stored(peerId)))) {
            kept = made.get();
            fileChangeLog().PutSummary(peerId, std::move(made));
        }
    }
    if (kept) {
        const bool includeProtected = isMyScreenName(handle, peerId);
        // Maps the grouping values to an index in `groups`, and not to a pointer, which a growing
        // vector would leave dangling.
        std::map<std::vector<int64_t>, size_t> groupOf;
        for (const auto& entry : kept->Groups()) {
            const SongSummaryKey& key = entry.first;
            if (key.revisionAdded > toRevision || (fromRevision != -1 && key.revisionAdded <= fromRevision) ||
                !isSupportedMusic(*music, includeProtected, key))
                continue;
            // Null values count as 0. The last branch can only be MusicBitRate, since the check
            // above let no other name through.
            std::vector<int64_t> keys;
            for (const std::string& group : groupBy)
                keys.push_back(group == "FileType"          ? key.fileType
                               : group == "TranscodingType" ? (key.transcodingNull ? 0 : key.transcoding)
                                                            : (key.bitRateNull ? 0 : key.bitRate));
            // A summary entry is finer than a group, as its key also holds the revision. Grouped
            // by FileType alone, entries of one type with 10 rows from revision 2 and 5 from
            // revision 3 add up to one group of 15.
            const auto found = groupOf.emplace(keys, groups.size());
            if (found.second) {
                groups.emplace_back();
                groups.back().keys = keys;
                groups.back().textBytes.assign(columnCount, 0);
            }
            SongPages::Group& group = groups[found.first->second];
            group.rows += entry.second.rows;
            if (!key.song)
                continue;
            group.songs += entry.second.rows;
            for (size_t column : textColumns)
                group.textBytes[column] += entry.second.textBytes[static_cast<size_t>(summaryText[column])];
        }
        summarised = true;
    }
    if (!summarised) {
        VEK_DEBUG("%s: %s", "ClientCache::OpenSongs()", summary.c_str());
        groups.clear();
        DatabaseQuery query(handle, summary.c_str());
        while (query.IsPrepared() && query.NextRow(__LINE__, __FILE__)) {
            SongPages::Group group;
            group.rows = static_cast<uint64_t>(query.GetInteger64(0));
            group.songs = static_cast<uint64_t>(query.GetInteger64(1));
            // Reads by position, in the order the summary was written: two counts, the grouping
            // values, the text bytes.
            int at = 2;
            for (size_t i = 0; i < groupBy.size(); ++i)
                group.keys.push_back(query.GetInteger64(at++));
            group.textBytes.assign(columnCount, 0);
            for (size_t column : textColumns)
                group.textBytes[column] = static_cast<uint64_t>(query.GetInteger64(at++));
            // Without a group by, the counting query gives one row even when nothing matches; such
            // a row of 0 is no group.
            if (group.rows > 0)
                groups.push_back(std::move(group));
        }
        // Groups read before an error would give totals that are too small, so they count only
        // when the query ran to its end.
        summarised = query.IsPrepared() && handle.GetLastReturnCode() == SQLITE_DONE;
    }
    if (!summarised) {
        VEK_ERROR("%s: the summary could not be read", "ClientCache::OpenSongs()");
        groups.clear();
    }
    // Registered among the readers in this hold of the mutex: no change can
    // come between the summary and the pages.
    auto pages = std::make_unique<SongPages>(_mutex, *GetDatabase(), fileChangeLog(), peerId, std::move(columns),
                                             std::move(statements));
    // The friend's use is stamped once the first page was given: the stamp
    // is a write to the file, which the listing's first byte need not wait for.
    pages->Start(std::move(groups),
                 [this, peerId](DatabaseHandle& stamping) { updateDateLastUseUnderLock(stamping, peerId); });
    return pages;
}

// Takes no lock itself, since the call below locks the mutex and a second lock by the same thread
// is not allowed.
void CatalogueBrowse::GetXFiles(int mediaType, uint32_t peerId, int fromRevision, int toRevision, XFileList& files,
                            const XProfile& profile, const XPageRequest* page) {
    GetXFiles(mediaType, peerId, fromRevision, toRevision, DatabaseSearchCriteria(), files, profile, page, nullptr);
}

void CatalogueBrowse::appendXFilesOfQuery(DatabaseHandle& handle, const std::string& sql, XFileList& files) {
    if (handle.BeginQuery(sql.c_str())) {
        while (handle.NextRow(__LINE__, __FILE__)) {
            auto file = std::make_unique<XFile>();
            readXFileFromRow(handle, *file);
            files.push_back(std::move(file));
        }
        handle.EndQuery();
    }
}

// Never returns null: a query that fails to start gives an empty list, the same as no match.
std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::queryRemoteIds(DatabaseHandle& handle, const std::string& sql) {
    auto ids = std::make_unique<std::vector<uint32_t>>();
    if (handle.BeginQuery(sql.c_str())) {
        while (handle.NextRow(__LINE__, __FILE__))
            ids->push_back(static_cast<uint32_t>(handle.GetInteger64("RemoteId")));
        handle.EndQuery();
    }
    return ids;
}

std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::GetXFileIds(int mediaType, uint32_t peerId, int revision,
                                                                const XProfile& profile, const XPageRequest* page) {
    VEK_DEBUG("%s: mediaType=%d", "ClientCache::GetXFileIds()", mediaType);
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    std::string sql = "select RemoteId ";
    appendSqlFrom(mediaType, sql);
    appendSqlWhereAtRevision(handle, mediaType, peerId, revision, sql, profile);
    appendSqlLimit(sql, page);
    VEK_DEBUG("%s: %s", "ClientCache::GetXFileIds()", sql.c_str());
    auto ids = queryRemoteIds(handle, sql);
    VEK_DEBUG("%s: result size=%d", "ClientCache::GetXFileIds()", static_cast<int>(ids->size()));
    return ids;
}

// Counts with the same conditions as GetXFiles, so the number fits the listing. Unlike the
// listing, it does not stamp the friend's last use.
int CatalogueBrowse::GetXFilesCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                const DatabaseSearchCriteria& criteria, const XProfile& profile) {
    VEK_DEBUG("%s: mediaType=%d", "ClientCache::GetXFilesCount()", mediaType);
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    std::string sql = "select count(*) ";
    appendSqlFrom(mediaType, sql);
    if (fromRevision == -1)
        appendSqlWhereAtRevision(handle, mediaType, peerId, toRevision, sql, profile);
    else
        appendSqlWhereAddedBetweenRevisions(handle, mediaType, peerId, fromRevision, toRevision, sql, profile);
    appendSqlCriteria(sql, criteria);
    VEK_DEBUG("%s: %s", "ClientCache::GetXFilesCount()", sql.c_str());
    return keptCount(handle, sql);
}

int CatalogueBrowse::keptCount(DatabaseHandle& handle, const std::string& sql) {
    if (const int* kept = _keptCounts.Find(sql, fileChanges()))
        return *kept;
    const int count = handle.GetQueryCount(sql.c_str());
    // A negative count is passed on but not kept, so the next call asks the database again.
    return count < 0 ? count : _keptCounts.Keep(sql, count);
}

int CatalogueBrowse::GetXFilesCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                const XProfile& profile) {
    return GetXFilesCount(mediaType, peerId, fromRevision, toRevision, DatabaseSearchCriteria(), profile);
}

std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::GetXFileAddedIds(int mediaType, uint32_t peerId,
                                                                     int fromRevision, int toRevision,
                                                                     const XProfile& profile) {
    VEK_DEBUG("%s: mediaType=%d fromRevision=%d toRevision=%d", "ClientCache::GetXFileAddedIds()", mediaType,
              fromRevision, toRevision);
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    std::string sql = "select RemoteId ";
    appendSqlFrom(mediaType, sql);
    appendSqlWhereAddedBetweenRevisions(handle, mediaType, peerId, fromRevision, toRevision, sql, profile);
    VEK_DEBUG("%s: %s", "ClientCache::GetXFileAddedIds()", sql.c_str());
    auto ids = queryRemoteIds(handle, sql);
    VEK_DEBUG("%s: result size=%d", "ClientCache::GetXFileAddedIds()", static_cast<int>(ids->size()));
    return ids;
}

int CatalogueBrowse::GetXFileAddedIdsCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                       const XProfile& profile) {
    VEK_DEBUG("%s:", "ClientCache::GetXFileAddedIdsCount()");
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    std::string sql = "select count(*) ";
    appendSqlFrom(mediaType, sql);
    appendSqlWhereAddedBetweenRevisions(handle, mediaType, peerId, fromRevision, toRevision, sql, profile);
    return handle.GetQueryCount(sql.c_str());
}

// Lists what a holder of the state at `fromRevision` has to drop. From 4 to 7, a file added at 3
// and deleted at 6 is listed; one added at 5 and deleted at 6 is not, since it was not yet there
// at 4.
std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::GetXFileRemovedIds(int mediaType, uint32_t peerId,
                                                                       int fromRevision, int toRevision,
                                                                       const XProfile& profile) {
    VEK_DEBUG("%s: mediaType=%d", "ClientCache::GetXFileRemovedIds()", mediaType);
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    std::string filter;
    if (!getSqlIsSupported(handle, mediaType, peerId, profile, filter)) {
        VEK_ERROR("%s: Failed to create media query", "ClientCache::GetXFileRemovedIds()");
        // Null here, unlike the empty list of a query without matches, so callers have to test the
        // pointer.
        return nullptr;
    }
    std::string sql = "select RemoteId ";
    appendSqlFrom(mediaType, sql);
    if (toRevision - 1 == fromRevision)
        appendFormatted(sql, SqlFormat(" where PeerId = %d and RevisionAdded <= %d and RevisionDeleted = %d and %s ",
                                       stored(peerId), fromRevision, toRevision, filter.c_str()));
    else
        appendFormatted(sql, SqlFormat(" where PeerId = %d and RevisionAdded <= %d  and (RevisionDeleted > %d and "
                                       "RevisionDeleted <= %d) and %s ",
                                       stored(peerId), fromRevision, fromRevision, toRevision, filter.c_str()));
    VEK_DEBUG("%s: %s", "ClientCache::GetXFileRemovedIds()", sql.c_str());
    return queryRemoteIds(handle, sql);
}

// Looks a file up as it stood at a revision; 0 asks for one not deleted. For revision 5, a file
// added at 3 and deleted at 6 is found, one deleted at 5 is not. The listings made with
// appendSqlWhereAtRevision are stricter and leave out the first as well.
std::unique_ptr<XFile> CatalogueBrowse::getXFileById(const char* table, const char* caller, uint32_t peerId,
                                                 uint32_t remoteId, int revision) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!IsInitialized()) {
        VEK_ERROR("%s invoked before initialization of ClientCache", caller);
        return nullptr;
    }
    DatabaseHandle handle(*GetDatabase());
    const std::string head = std::string("select * from XFILES JOIN ") + table + " ON XFILES.Id = " + table +
                             ".Id where PeerId = %d and RemoteId = %d and ";
    // With revision 0 the format has two %d, and the two revision arguments at the end go unused.
    const SqlFormat sql(
        (head + (revision == 0 ? "RevisionDeleted is null"
                               : "RevisionAdded <= %d and (RevisionDeleted is null or RevisionDeleted > %d)"))
            .c_str(),
        stored(peerId), stored(remoteId), revision, revision);
    std::unique_ptr<XFile> file;
    if (sql.Text() && handle.BeginQuery(sql.Text())) {
        if (handle.NextRow(__LINE__, __FILE__)) {
            file = std::make_unique<XFile>();
            readXFileFromRow(handle, *file);
        }
        handle.EndQuery();
    }
    return file;
}

std::unique_ptr<XFile> CatalogueBrowse::GetMusicXFileById(uint32_t peerId, uint32_t remoteId, int revision) {
    return getXFileById("XFILESMUSIC", "GetMusicXFileById", peerId, remoteId, revision);
}

std::unique_ptr<XFile> CatalogueBrowse::GetPhotoXFileById(uint32_t peerId, uint32_t remoteId, int revision) {
    return getXFileById("XFILESPHOTO", "GetPhotoXFileById", peerId, remoteId, revision);
}

// The list owns its files through unique_ptr, so clearing it destroys them; pointers to them are
// invalid afterwards.
void CatalogueBrowse::FreeXFileResult(XFileList& files) { files.clear(); }
