#pragma once
// What the media database tests share: a configuration of their own in a
// private home (TheConfig, with the sharing settings the tests choose), a
// temporary database folder, the database opened as the file server opens
// it, and the sqlite3 command-line tool to read and change the file between
// runs, so that what a test checks on disk does not go through the code
// under test.

#include "ExpectAssertion.h"
#include "LocalFileDatabase.h"
#include "TestConfig.h"
#include "../../../Shared/VekOpt/tests/SqliteUtilsTestTools.h"
#include "VekClock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace mediadb {

constexpr int32_t kDay = 86400;

inline std::vector<VekFilePath> Paths(std::initializer_list<const char*> texts) {
    std::vector<VekFilePath> paths;
    for (const char* text : texts)
        paths.emplace_back(text);
    return paths;
}

// The media kind of a seeded XFILES row: which of the title columns it sets
// (a file of no kind sets none).
enum class Kind { Music, Photo, Video, Folder, None };

// One XFILES row as the full update would write it, reduced to the columns
// the rules look at.
struct FileRow {
    int64_t id;
    int64_t rootId;
    std::string handle;
    int added;
    int deleted = 0;  // 0: live
    Kind kind = Kind::Music;
    int fileType = 5;
};

inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

inline std::string InsertSql(const FileRow& row) {
    const bool folder = row.kind == Kind::Folder;
    const std::string title = Quoted(row.handle.empty() ? "root" : row.handle);
    return "insert into XFILES (Id, RootId, FileHandle, RevisionAdded, RevisionDeleted, DisplayName, DisplayPath, "
           "IsFolder, Size, FileType, Usage, DateCreated, DateModified, MusicName, PhotoTitle, VideoTitle, "
           "MusicChannels, MusicSampleRate, MusicAlbumArt) values (" +
           std::to_string(row.id) + ", " + std::to_string(row.rootId) + ", " + Quoted(row.handle) + ", " +
           std::to_string(row.added) + ", " + (row.deleted ? std::to_string(row.deleted) : "null") + ", " + title +
           ", '', " + (folder ? "1" : "0") + ", " + (folder ? "0" : "1000") + ", " +
           std::to_string(folder ? 1 : row.fileType) + ", 0, 1, 2, " +
           (row.kind == Kind::Music ? title : "null") + ", " + (row.kind == Kind::Photo ? title : "null") + ", " +
           (row.kind == Kind::Video ? title : "null") + ", " + (row.kind == Kind::Music ? "1, 22050, 'art'" : "null, null, null") +
           ");";
}

// The database with the scan cycle's steps open to the tests.
class CycleDatabase : public LocalFileDatabase {
public:
    using LocalFileDatabase::LocalFileDatabase;
    using LocalFileDatabase::importMusicFilesAndPlaylists;
    using LocalFileDatabase::importPhotoFilesAndAlbums;
    using LocalFileDatabase::scanFiles;
    bool MusicImportForced() const { return _forceMusicImport; }
    bool PhotoImportForced() const { return _forcePhotoImport; }
    void ForcePhotoImport() { _forcePhotoImport = true; }
};

class MediaDatabaseTest : public ::testing::Test {
public:
    ConfigManager& Config() { return _config.Config(); }
    // A query's output through the sqlite3 tool ("" for a statement).
    std::string Sql(const std::string& sql) { return sqltest::QueryWithTool(File(), sql); }

protected:
    MediaDatabaseTest() {
        // The date rules compare with this moment, whatever the clock does
        // while the test runs; files are created a little later, so their
        // maintenance is never due by itself.
        _now = static_cast<int32_t>(std::time(nullptr));
        TheTestClock().PinWall(_now);
    }
    ~MediaDatabaseTest() override { TheTestClock().ReleaseWall(); }

    // Music and photos shared by folders, with these folders.
    void ShareFolders(std::initializer_list<const char*> music, std::initializer_list<const char*> photos) {
        EXPECT_TRUE(Config().SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
        EXPECT_TRUE(Config().SetPhotoFileSharingType(ConfigManager::FileSharing_PhotoFolders));
        EXPECT_TRUE(Config().SetMusicServerSharedFolders(Paths(music)));
        EXPECT_TRUE(Config().SetPhotoServerSharedFolders(Paths(photos)));
    }

    // The database as the file server makes it (sharing types read now).
    std::unique_ptr<LocalFileDatabase> Make() {
        return std::make_unique<LocalFileDatabase>(nullptr, Peer("alice", "Study"), VekFilePath(_folder.Path()), 30,
                                                   3600, 256, 0);
    }
    std::unique_ptr<LocalFileDatabase> Open() {
        auto database = Make();
        EXPECT_TRUE(database->Initialize());
        return database;
    }

    std::string File() const { return _folder.File(FileDatabase::kFileName); }
    int64_t SqlNumber(const std::string& sql) { return std::stoll(Sql(sql)); }
    // The live lists, one line each: collection type, media type, name and
    // the file ids of the live entries in entry order.
    std::string LiveLists() {
        return Sql("select CollectionType, MediaType, Name, (select group_concat(XFileId) from (select XFileId from "
                   "LISTITEMS where ListId = LISTS.Id and RevisionDeleted is null order by Id)) from LISTS where "
                   "RevisionDeleted is null order by CollectionType, Name");
    }
    // The REVISIONS rows without their dates.
    std::string Revisions() {
        return Sql("select Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
                   "PlaylistItemAdditions, PlaylistItemDeletions from REVISIONS order by Revision");
    }
    int64_t Signature() { return SqlNumber("select Signature from SCHEMA"); }

    void AddRoot(LocalFileDatabase& database, RootType type, const char* folder) {
        bool undeleted = true;
        EXPECT_TRUE(database.AddRootDirectory(SharedRoot(type, VekFilePath(folder)), undeleted)) << folder;
        EXPECT_FALSE(undeleted) << folder;
    }

    int32_t _now = 0;
    ScopedTestConfig _config;
    sqltest::TempFolder _folder;
};

}  // namespace mediadb
