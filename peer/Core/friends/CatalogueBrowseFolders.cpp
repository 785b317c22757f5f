// A friend's files by folder: the files directly in one folder (or in all),
// those removed from it between two revisions, the subfolders that hold
// photos, and the one-text form of a display path that XFILES stores.

#include "CatalogueBrowse.h"

#include "SqliteFormat.h"
#include "StringUtils.h"
#include "VekTrace.h"

#include <set>
#include <string>

namespace {

// Peer ids go into this file's SQL through %d, which prints a signed number, so the id 4294967295
// is compared as -1.
int32_t stored(uint32_t value) { return static_cast<int32_t>(value); }

// A std::string must not be built from a null pointer, so a fragment without text becomes an empty
// string.
std::string text(const SqlFormat& sql) { return sql.Text() ? sql.Text() : ""; }

// The path as a LIKE pattern's literal part: folder names may hold the
// pattern characters, which must match only themselves.
std::string likeLiteral(const std::string& path) {
    // A folder named "100%_a" becomes "100\%\_a". The result only works in a LIKE that names the
    // backslash with an escape clause, as GetFoldersContainingMedia does.
    std::string literal;
    for (char c : path) {
        // The backslash is escaped as well, because it is the escape character itself. Going byte
        // by byte is enough for UTF-8 names, whose multi-byte characters contain no ASCII bytes.
        if (c == '\\' || c == '%' || c == '_')
            literal += '\\';
        literal += c;
    }
    return literal;
}

}  // namespace

void CatalogueBrowse::displayPathToString(const std::vector<std::string>& displayPath, std::string& joined) {
    joined.clear();
    for (const std::string& name : displayPath) {
        // The bar depends on the text so far, not on the position: {"2019", "Rome"} gives
        // "2019|Rome", while {"", "a"} gives plain "a". An empty path gives an empty text.
        if (!joined.empty())
            joined += '|';
        joined += name;
    }
}

void CatalogueBrowse::stringToDisplayPath(const std::string& joined, std::vector<std::string>& displayPath) {
    // The vector is not cleared here, so a caller that wants just this path passes a fresh one, as
    // the row loop of GetFoldersContainingMedia does.
    if (!joined.empty())
        StringUtils::TokenizeString(displayPath, joined.c_str(), '|');
}

// Continues a statement that already has its where clause, since the folder condition starts with
// "and".
void CatalogueBrowse::appendSqlConditionForFolders(DatabaseHandle& /*handle*/, const DatabaseSearchCriteria& criteria,
                                               bool allFolders, const std::vector<std::string>& displayPath,
                                               const XPageRequest* page, std::string& sql) {
    // The comparison is for equality, so files in subfolders do not match. An empty path with
    // allFolders false selects the files stored with an empty DisplayPath, not all files. %q
    // doubles single quotes, which keeps a name such as O'Brien inside its literal.
    if (!allFolders) {
        std::string joined;
        displayPathToString(displayPath, joined);
        sql += text(SqlFormat(" and DisplayPath = '%q' ", joined.c_str()));
    }
    // The page window goes last because a limit clause has to follow every condition of the
    // select.
    appendSqlCriteria(sql, criteria);
    appendSqlLimit(sql, page);
}

void CatalogueBrowse::appendSqlWhereForFolders(DatabaseHandle& handle, int mediaType, uint32_t peerId, int fromRevision,
                                           int toRevision, const DatabaseSearchCriteria& criteria, bool allFolders,
                                           const std::vector<std::string>& displayPath, const XProfile& profile,
                                           const XPageRequest* page, std::string& sql) {
    // With from 5 and to 8 the second form covers the revisions 6, 7 and 8; -1 is a marker for "no
    // earlier revision" and not a bound.
    if (fromRevision == -1)
        appendSqlWhereAtRevision(handle, mediaType, peerId, toRevision, sql, profile);
    else
        appendSqlWhereAddedBetweenRevisions(handle, mediaType, peerId, fromRevision, toRevision, sql, profile);
    appendSqlConditionForFolders(handle, criteria, allFolders, displayPath, page, sql);
}

// Uses the same where clause as GetXFilesForFolders, so equal arguments select the same files;
// here just their remote ids are read. A condition added for one belongs in the shared helper, or
// the two drift apart.
std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::GetXFileIdsForFolders(
    int mediaType, uint32_t peerId, int fromRevision, int toRevision, const DatabaseSearchCriteria& criteria,
    bool allFolders, const std::vector<std::string>& displayPath, const XProfile& profile, const XPageRequest* page) {
    // The lock is declared before the handle, so the handle is destroyed first and the mutex is
    // still held while that happens.
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    std::string sql = "select RemoteId  ";
    appendSqlFrom(mediaType, sql);
    appendSqlWhereForFolders(handle, mediaType, peerId, fromRevision, toRevision, criteria, allFolders, displayPath,
                             profile, page, sql);
    VEK_DEBUG("%s: sql=\"%s\"", "ClientCache::GetXFileIdsForFolders()", sql.c_str());
    return queryRemoteIds(handle, sql);
}

void CatalogueBrowse::GetXFilesForFolders(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                      const DatabaseSearchCriteria& criteria, bool allFolders,
                                      const std::vector<std::string>& displayPath, XFileList& files,
                                      const XProfile& profile, const XPageRequest* page) {
    // The result replaces what the caller's list held, and the list is emptied even when the query
    // then finds nothing.
    files.clear();
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    // Whole rows are selected because appendXFilesOfQuery builds a complete XFile from each of
    // them.
    std::string sql = "select * ";
    appendSqlFrom(mediaType, sql);
    appendSqlWhereForFolders(handle, mediaType, peerId, fromRevision, toRevision, criteria, allFolders, displayPath,
                             profile, page, sql);
    VEK_DEBUG("%s: sql=\"%s\"", "ClientCache::GetXFilesForFolders()", sql.c_str());
    appendXFilesOfQuery(handle, sql, files);
}

std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::GetRemovedXFileIdsForFolders(
    int mediaType, uint32_t peerId, int fromRevision, int toRevision, const DatabaseSearchCriteria& criteria,
    bool allFolders, const std::vector<std::string>& displayPath, const XProfile& profile, const XPageRequest* page) {
    // Nothing can have been removed since "no revision".
    if (fromRevision == -1)
        return std::make_unique<std::vector<uint32_t>>();
    static const char* const kCaller = "ClientCache::GetRemovedXFileIdsForFolders()";
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    std::string supported;
    // Null tells the caller that the query could not be made, as opposed to the empty list of a
    // query that found no removed file.
    if (!getSqlIsSupported(handle, mediaType, peerId, profile, supported)) {
        VEK_ERROR("%s: Failed to create media query", kCaller);
        return nullptr;
    }
    std::string sql = "select RemoteId ";
    appendSqlFrom(mediaType, sql);
    // When the range spans one revision, a plain equality says the same: from 7 to 8, "above 7 and
    // at most 8" is 8. In both forms RevisionAdded <= from leaves out files that came and went
    // inside the range, which a client at from never had. Live files drop out because a comparison
    // with a NULL RevisionDeleted is not true.
    if (toRevision - 1 == fromRevision)
        sql += text(SqlFormat(" where PeerId = %d and RevisionAdded <= %d and RevisionDeleted = %d and %s ",
                              stored(peerId), fromRevision, toRevision, supported.c_str()));
    else
        sql += text(SqlFormat(" where PeerId = %d and RevisionAdded <= %d  and (RevisionDeleted > %d and "
                              "RevisionDeleted <= %d) and %s ",
                              stored(peerId), fromRevision, fromRevision, toRevision, supported.c_str()));
    appendSqlConditionForFolders(handle, criteria, allFolders, displayPath, page, sql);
    VEK_DEBUG("%s: sql=\"%s\"", kCaller, sql.c_str());
    return queryRemoteIds(handle, sql);
}

void CatalogueBrowse::GetFoldersContainingMedia(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                            const std::vector<std::string>& parentPath, XFileList& folders,
                                            const XProfile& profile, bool allLevels) {
    static const char* const kCaller = "ClientCache::GetFoldersContainingMedia()";
    folders.clear();
    // Photos alone have a folder listing here; for other media types the caller gets the emptied
    // list, before the mutex is taken.
    if (mediaType != XMEDIA_TYPE_PHOTO) {
        if (mediaType == XMEDIA_TYPE_MUSIC)
            VEK_DEBUG("%s: MUSIC media type not supported", kCaller);
        else
            VEK_ASSERT(false);
        VEK_DEBUG("%s: invalid mediaType < %d > for this build", kCaller, mediaType);
        return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    // One row comes back per distinct path that directly holds a matching photo. A folder that
    // merely contains other folders shows up just as the front part of their paths.
    std::string sql = "select distinct(DisplayPath) as path from XFILES join XFILESPHOTO on XFILES.Id = "
                      "XFILESPHOTO.Id ";
    if (fromRevision == -1)
        appendSqlWhereAtRevision(handle, mediaType, peerId, toRevision, sql, profile);
    else
        appendSqlWhereAddedBetweenRevisions(handle, mediaType, peerId, fromRevision, toRevision, sql, profile);
    std::string parent;
    displayPathToString(parentPath, parent);
    // The bar before the wildcard ties the match to whole names: parent "a" matches "a|b" but
    // neither "a" itself nor "ab|c". The doubled percent sign is the format's way to write one. At
    // the root there is no prefix to test.
    if (!parent.empty())
        sql += text(SqlFormat(" and DisplayPath like '%q|%%' escape '\\' ", likeLiteral(parent).c_str()));
    // Photos stored without a folder would otherwise add a row with no name to list.
    sql += " and DisplayPath != '' ";
    VEK_DEBUG("%s: sql=\"%s\"", kCaller, sql.c_str());

    const size_t depth = parentPath.size();
    std::set<std::string> listed;
    if (handle.BeginQuery(sql.c_str())) {
        while (handle.NextRow(__LINE__, __FILE__)) {
            std::vector<std::string> names;
            stringToDisplayPath(handle.GetString("path"), names);
            // Without allLevels a path must be longer than the parent's, or names[depth] below
            // would read past the end.
            if (names.empty() || (!allLevels && names.size() <= depth))
                continue;
            auto folder = std::make_unique<XFile>();
            folder->isFolder = true;
            folder->fileType = FILETYPE_FOLDER;
            // In this branch displayPath holds the parent's names alone: "a|b|c" gives the name
            // "c" with the path {"a", "b"}. The query's distinct already keeps such folders from
            // repeating.
            if (allLevels) {
                // The folder itself, under its parent.
                folder->displayName = names.back();
                names.pop_back();
                folder->displayPath = std::move(names);
            } else {
                // The parent's immediate subfolder that leads to it, once.
                folder->displayName = names[depth];
                // For parent {"a"}, depth is 1 and "a|b|c" is cut to {"a", "b"}, with the name
                // "b". Unlike the branch above, displayPath includes the folder's own name.
                names.resize(depth + 1);
                std::string joined;
                displayPathToString(names, joined);
                // The rows "a|b|c" and "a|b|d" both lead to "a|b"; the second insert fails and the
                // folder just made is dropped.
                if (!listed.insert(joined).second)
                    continue;
                folder->displayPath = std::move(names);
            }
            folders.push_back(std::move(folder));
        }
        handle.EndQuery();
    }
    VEK_DEBUG("%s: result size=%d", kCaller, static_cast<int>(folders.size()));
}
