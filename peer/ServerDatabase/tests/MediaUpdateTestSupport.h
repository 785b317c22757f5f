#pragma once
// What the full-update and delta tests share: a database with a chosen
// maxChangePerDelta and owner, records of each media kind, a producer that
// presents a list of files the way the folder scan does, and the delta a
// friend would read.

#include "MediaDatabaseTestSupport.h"
#include "Processor.h"
#include "XFileSetDelta.h"

#include <algorithm>
#include <string>
#include <vector>

namespace mediadb {

// The database with the row mapping open to the tests.
class UpdateDatabase : public LocalFileDatabase {
public:
    using LocalFileDatabase::LocalFileDatabase;
    using FileDatabase::insertXFile;
    using FileDatabase::readXFileFromRow;
    Database* Pool() { return GetDatabase(); }
};

inline XFile Record(const std::string& name, Kind kind, uint32_t modified = 1000, uint32_t size = 4000) {
    // Folder records carry no dates, as the folder scan makes them.
    const bool folder = kind == Kind::Folder;
    XFile file({"Music", "Blue Note"}, name, folder ? 0 : 900, folder ? 0 : static_cast<int32_t>(modified), size,
               folder);
    switch (kind) {
        case Kind::Music:
            file.fileType = FILETYPE_MP3;
            file.SetMediaType(XMEDIA_TYPE_MUSIC);
            file.Music()->name = name;
            file.Music()->artist = "Artist of " + name;
            break;
        case Kind::Photo:
            file.fileType = FILETYPE_JPEG;
            file.SetMediaType(XMEDIA_TYPE_PHOTO);
            file.Photo()->title = name;
            break;
        case Kind::Video:
            file.fileType = FILETYPE_AVI;
            file.SetMediaType(XMEDIA_TYPE_VIDEO);
            file.Video()->title = name;
            break;
        case Kind::Folder:
        case Kind::None:
            break;
    }
    return file;
}

// A file or folder as a producer finds it on disk.
struct Found {
    std::string handle;
    Kind kind = Kind::Music;
    uint32_t modified = 1000;
    uint32_t size = 4000;
    unsigned rootId = 1;
};

// One producer run: what it parsed and inserted, and how the update ended.
struct ScanResult {
    std::vector<std::string> parsed;
    std::vector<uint64_t> insertedIds;
    bool begun = false;
    bool ended = false;
    bool isNewEmpty = false;
};

inline ScanResult Scan(FileDatabase& database, const std::vector<Found>& files, bool music = true,
                       bool photo = true) {
    ScanResult result;
    result.begun = database.BeginFullUpdate(music, photo, false, result.isNewEmpty);
    if (!result.begun)
        return result;
    for (const Found& found : files) {
        if (!database.IsFileToBeScannedAndInserted(found.rootId, false, VekFilePath(found.handle), found.modified,
                                                   found.size, found.kind == Kind::Folder))
            continue;
        result.parsed.push_back(found.handle);
        result.insertedIds.push_back(database.InsertFile(
            found.rootId, VekFilePath(found.handle), new XFile(Record(found.handle, found.kind, found.modified, found.size))));
    }
    result.ended = database.EndFullUpdate();
    return result;
}

inline std::vector<Found> Songs(int count, const std::string& prefix = "song") {
    std::vector<Found> files;
    for (int i = 0; i < count; ++i)
        files.push_back({prefix + std::to_string(i) + ".mp3"});
    return files;
}

// The ids of a delta list, sorted, as "1 2 3" ("" when the list is absent).
inline std::string Ids(const VekXmlOwnedPtr<std::vector<uint32_t>>& ids) {
    if (!ids)
        return "";
    std::vector<uint32_t> sorted = *ids;
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (uint32_t id : sorted)
        text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

template <class T>
std::string Ids(const VekXmlOwnedPtr<std::vector<T>>& records) {
    VekXmlOwnedPtr<std::vector<uint32_t>> ids;
    if (records) {
        ids.emplace();
        for (const T& record : *records)
            ids->push_back(record.id);
    }
    return Ids(ids);
}

class MediaUpdateTest : public MediaDatabaseTest {
protected:
    std::unique_ptr<UpdateDatabase> OpenWith(unsigned maxChangePerDelta, Processor* owner = nullptr) {
        auto database = std::make_unique<UpdateDatabase>(owner, Peer("alice", "Study"), VekFilePath(_folder.Path()),
                                                         30, 3600, maxChangePerDelta, 0);
        EXPECT_TRUE(database->Initialize());
        return database;
    }
    // REVISIONS as "revision:additions-deletions" joined by " ".
    std::string Revisions() {
        std::string rows = Sql("select group_concat(Revision || ':' || Additions || '-' || Deletions, ' ') from "
                               "(select * from REVISIONS order by Revision)");
        return rows;
    }
};

}  // namespace mediadb
