// A friend's lists and folders as clients browse them: the list-id space
// with its built-in "All" list, stored lists with their entries at a
// revision and between two, the display-path text, and folders of photos.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"

#include <algorithm>
#include <set>

namespace {

using namespace clientcachetest;

XFile PhotoIn(uint32_t id, std::vector<std::string> folders) {
    XFile file = Photo(id);
    file.displayPath = std::move(folders);
    return file;
}

// bob: songs 1 to 4 and photos 20 and 21 at 5; playlists "zebra" (remote 1,
// entries 103, 101, 102 for files 3, 1, 2), "Alpha" (remote 2), "mango"
// (remote 3) and "Old" (remote 5, deleted at 6); the photo album "Rome"
// (remote 4, entries 201 and 200 for photos 21 and 20). At 7: entry 102
// deleted, entry 104 (song 4) added. Photos in folders from 30 on, at 5;
// photo 38 in Home|Trips deleted at 7.
class Lists : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig();
        Open();
        Merge({Listed("bob", "Den", 3)});
        DeltaParts first = Adding({Song(1), Song(2), Song(3), Song(4), Photo(20), Photo(21),
                                   PhotoIn(30, {"Home", "Trips"}), PhotoIn(31, {"Home", "Trips", "Rome"}),
                                   PhotoIn(32, {"Home", "Pets", "Cats"}), PhotoIn(33, {"Other"}),
                                   PhotoIn(34, {"a_b", "in"}), PhotoIn(35, {"axb", "in"}),
                                   PhotoIn(36, {"50%", "in"}), PhotoIn(37, {"500", "in"}),
                                   PhotoIn(38, {"Home", "Trips"}), PhotoIn(39, {"back\\slash", "in"}),
                                   PhotoIn(40, {"backxslash", "in"})});
        first.lists = {List(1, "zebra"), List(2, "Alpha"), List(3, "mango"),
                       List(4, "Rome", XCOLLECTION_TYPE_PHOTO_ALBUM), List(5, "Old")};
        // The entries of "zebra" and "Rome" are sent out of the order of their ids, so a result in
        // id order cannot come from the order of arrival. Entry 300 of "Old" names song 1, which
        // is never deleted: when "Old" gives no files, it is because the list is gone, not the
        // song.
        first.items = {Item(103, 1, 3), Item(101, 1, 1), Item(102, 1, 2), Item(201, 4, 21), Item(200, 4, 20),
                       Item(300, 5, 1)};
        Send(MakeDelta(bob, 77, 0, 5, first));
        // Each change gets a revision of its own, so that a test can choose a window that holds
        // one and not the other: 5 to 6 has only the deleted list, 6 to 7 only the changed entries
        // and photo 38.
        DeltaParts second;
        second.deletedLists = {5};
        Send(MakeDelta(bob, 77, 5, 6, second));
        DeltaParts third;
        third.deletedItems = {102};
        third.items = {Item(104, 1, 4)};
        third.deletedFiles = {38};
        Send(MakeDelta(bob, 77, 6, 7, third));
        // Revision 7 shows that the last delta was taken. A failed ASSERT here keeps the test body
        // from running on a half-filled cache.
        ASSERT_EQ(Sql("select DatabaseRevision from PEERS"), "7");
    }
    void Send(std::unique_ptr<XFileSetDelta> delta) {
        // The server is copied first because the delta is moved away in the same call, and a
        // reference into it would depend on an object that the callee then owns.
        const Peer server = delta->server;
        _cache->ReceiveXFileSetDelta(server, std::move(delta));
    }
    // The row id + 1 of a stored list.
    std::string ListId(uint32_t remoteId) {
        // Stored lists are known to clients by row id + 1, which leaves the id 1 to the built-in
        // "All" list. Tests ask for the id by the owner's list number, as row ids are the cache's
        // own choice.
        return Sql("select Id + 1 from LISTS where ListRemoteId = " + std::to_string(remoteId));
    }
    // Keeps the order given, so a comparison with it also checks the order; no ids give an empty
    // text.
    static std::string Join(const std::vector<uint32_t>& ids) {
        std::string text;
        for (uint32_t id : ids)
            text += (text.empty() ? "" : ",") + std::to_string(id);
        return text;
    }
    // For results whose order the test does not fix.
    static std::string Sorted(std::vector<uint32_t> ids) {
        std::sort(ids.begin(), ids.end());
        return Join(ids);
    }
    // An item is a pair of entry id and file id; only the file id is taken here.
    static std::string Files(const std::vector<XCollection::Item>& items) {
        std::vector<uint32_t> files;
        for (const XCollection::Item& item : items)
            files.push_back(item.second);
        return Join(files);
    }
    static std::string Files(const XFileList& files) {
        std::vector<uint32_t> ids;
        for (const auto& file : files)
            ids.push_back(file->id);
        return Join(ids);
    }
    // Folders as "name<path>" sorted.
    static std::set<std::string> Folders(const XFileList& folders) {
        std::set<std::string> texts;
        for (const auto& folder : folders) {
            EXPECT_TRUE(folder->isFolder);
            EXPECT_EQ(folder->fileType, FILETYPE_FOLDER);
            std::string path;
            ClientCache::displayPathToString(folder->displayPath, path);
            texts.insert(folder->displayName + "<" + path + ">");
        }
        return texts;
    }
    const Peer bob{"bob", "Den"};
    const uint32_t bobId = Id("bob", "Den");
    const XMusicProfile& music = g_DefaultMusicProfile;
    const XPhotoProfile& photo = g_DefaultPhotoProfile[XPHOTO_LARGE_IMAGE];
    const DatabaseSearchCriteria none;
};

TEST_F(Lists, TheBuiltInTypesListOnlyAllAndPlaylistsComeByNameWithoutCase) {
    for (XCollectionType type : {XCOLLECTION_TYPE_ALL_MUSIC, XCOLLECTION_TYPE_ALL_PHOTOS, XCOLLECTION_TYPE_ALL_VIDEOS}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Join(*_cache->GetListIds(bobId, 7, type)), "1");
        auto names = _cache->GetListNames(bobId, 7, type);
        ASSERT_EQ(names->size(), 1u);
        EXPECT_EQ(names->front(), (std::pair<uint32_t, std::string>(1, "All")));
        EXPECT_EQ(_cache->GetListCount(bobId, 7, type), 1);
    }
    const std::string alpha = ListId(2), mango = ListId(3), zebra = ListId(1);
    // By name the lists come as remote 2, 3, 1, which is not the order in which they were sent (1,
    // 2, 3).
    EXPECT_EQ(Join(*_cache->GetListIds(bobId, 7, XCOLLECTION_TYPE_MUSIC_PLAYLIST)), alpha + "," + mango + "," + zebra);
    auto names = _cache->GetListNames(bobId, 7, XCOLLECTION_TYPE_MUSIC_PLAYLIST);
    ASSERT_EQ(names->size(), 3u);
    EXPECT_EQ((*names)[0].second, "Alpha");
    EXPECT_EQ(std::to_string((*names)[0].first), alpha);
    EXPECT_EQ((*names)[2].second, "zebra");
    // The count takes in "All" though the ids and names above do not: three live playlists and
    // "All" make 4. At revision 5 "Old" was still there, yet the answer is 4 and not 5.
    EXPECT_EQ(_cache->GetListCount(bobId, 7, XCOLLECTION_TYPE_MUSIC_PLAYLIST), 4);
    // A deleted list counts at no revision; before the lists came only "All" did.
    EXPECT_EQ(_cache->GetListCount(bobId, 5, XCOLLECTION_TYPE_MUSIC_PLAYLIST), 4);
    EXPECT_EQ(_cache->GetListCount(bobId, 4, XCOLLECTION_TYPE_MUSIC_PLAYLIST), 1);
    EXPECT_EQ(Join(*_cache->GetListIds(bobId, 7, XCOLLECTION_TYPE_PHOTO_ALBUM)), ListId(4));
    // The from revision itself is outside the window: "Old" was deleted at 6, so 5 to 7 reports it
    // and 6 to 7 does not.
    EXPECT_EQ(Join(*_cache->GetRemovedListIds(bobId, 5, 7, XCOLLECTION_TYPE_MUSIC_PLAYLIST)), ListId(5));
    EXPECT_TRUE(_cache->GetRemovedListIds(bobId, 6, 7, XCOLLECTION_TYPE_MUSIC_PLAYLIST)->empty());
}

TEST_F(Lists, PlaylistNamesAreFoundInAnyCaseEvenAfterDeletion) {
    struct Case {
        const char* name;
        XCollectionType type;
        std::string id;
    };
    // "old" is found although the list was deleted at 6. "Rome" is asked for as a playlist and
    // missed, because the type must fit as well as the name, and "it's" checks that a quote mark
    // in a name ends in a plain miss.
    for (const Case& c : {Case{"ALPHA", XCOLLECTION_TYPE_MUSIC_PLAYLIST, ListId(2)},
                          Case{"old", XCOLLECTION_TYPE_MUSIC_PLAYLIST, ListId(5)},
                          Case{"rome", XCOLLECTION_TYPE_PHOTO_ALBUM, ListId(4)},
                          Case{"Rome", XCOLLECTION_TYPE_MUSIC_PLAYLIST, ""},
                          Case{"it's", XCOLLECTION_TYPE_MUSIC_PLAYLIST, ""}}) {
        SCOPED_TRACE(c.name);
        // Starts at -1 to show that a miss writes 0: were it left alone, the text compared below
        // would be "-1" and not empty.
        int listId = -1;
        EXPECT_EQ(_cache->GetPlaylistId(bobId, c.name, listId, c.type), !c.id.empty());
        EXPECT_EQ(listId == 0 ? std::string() : std::to_string(listId), c.id);
    }
}

TEST_F(Lists, TheAllListHoldsEveryFileOfTheMediaTypeAsItemsAbove100000) {
    // In the window 6 to 7 no photo was added and photo 38 was deleted, so the list has items, no
    // added items and one removed item.
    auto all = _cache->GetListById(XMEDIA_TYPE_PHOTO, bobId, 6, 7, 1, photo, nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->id, 1u);
    EXPECT_EQ(all->name, "All");
    EXPECT_EQ(all->collectionType, XCOLLECTION_TYPE_ALL_PHOTOS);
    std::vector<uint32_t> files;
    for (const XCollection::Item& item : all->items) {
        // "All" has no stored entries, so its item ids are made from the file ids: photo 20 is
        // item 100020, and the removed photo 38 is still item 100038.
        EXPECT_EQ(item.first, item.second + 100000);
        files.push_back(item.second);
    }
    EXPECT_EQ(Sorted(files), "20,21,30,31,32,33,34,35,36,37,39,40");
    EXPECT_TRUE(all->addedItems.empty());
    EXPECT_EQ(Files(all->removedItems), "38");
    EXPECT_EQ(all->removedItems.front().first, 100038u);

    // The songs came at 5, so in the window 4 to 5 each of them counts as added.
    auto songs = _cache->GetListById(XMEDIA_TYPE_MUSIC, bobId, 4, 5, 1, music, nullptr);
    ASSERT_NE(songs, nullptr);
    EXPECT_EQ(songs->collectionType, XCOLLECTION_TYPE_ALL_MUSIC);
    EXPECT_EQ(Sorted([&] {
                  std::vector<uint32_t> ids;
                  for (const auto& item : songs->addedItems)
                      ids.push_back(item.second);
                  return ids;
              }()),
              "1,2,3,4");
    XFileList list;
    EXPECT_TRUE(_cache->GetXFilesInPlaylist(XMEDIA_TYPE_MUSIC, bobId, list, 1, 7, music, nullptr));
    EXPECT_EQ(list.size(), 4u);
}

TEST_F(Lists, AStoredListHoldsItsEntriesInTheOwnersOrder) {
    const uint32_t zebra = static_cast<uint32_t>(std::stoul(ListId(1)));
    auto list = _cache->GetListById(XMEDIA_TYPE_MUSIC, bobId, 6, 7, zebra, music, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->id, zebra);
    EXPECT_EQ(list->name, "zebra");
    EXPECT_EQ(list->collectionType, XCOLLECTION_TYPE_MUSIC_PLAYLIST);
    // The order is that of the owner's entry ids: 101, 103 and 104 stand for songs 1, 3 and 4.
    // Entry 102 was deleted at 7, so song 2 appears only among the removed items.
    EXPECT_EQ(Files(list->items), "1,3,4");
    EXPECT_EQ(Files(list->addedItems), "4");
    EXPECT_EQ(Files(list->removedItems), "2");
    // Item ids are the cached entries' own.
    EXPECT_EQ(std::to_string(list->items.front().first), Sql("select Id from LISTITEMS where RemoteId = 101"));
    // The page window cuts the entries only.
    const XPageRequest page(1, 1);
    auto paged = _cache->GetListById(XMEDIA_TYPE_MUSIC, bobId, 6, 7, zebra, music, &page);
    EXPECT_EQ(Files(paged->items), "3");
    EXPECT_EQ(Files(paged->addedItems), "4");

    XFileList files;
    EXPECT_TRUE(_cache->GetXFilesInPlaylist(XMEDIA_TYPE_MUSIC, bobId, files, zebra, 7, music, nullptr));
    EXPECT_EQ(Files(files), "1,3,4");
    EXPECT_EQ(files.front()->displayName, "song1.mp3");
    // A deleted entry counts at no revision.
    EXPECT_EQ(_cache->GetXFileCountInPlaylist(bobId, zebra, 6, music), 2);
    EXPECT_EQ(_cache->GetXFileCountInPlaylist(bobId, zebra, 7, music), 3);
    // This count covers stored entries only, so list 1 gives 0 even though GetXFilesInPlaylist
    // returns its four songs.
    EXPECT_EQ(_cache->GetXFileCountInPlaylist(bobId, 1, 7, music), 0);

    // The album's photos, for a photo player; a song player sees none of them.
    const uint32_t rome = static_cast<uint32_t>(std::stoul(ListId(4)));
    // Entry 200 (photo 20) comes before 201 (photo 21), although 201 was sent first.
    EXPECT_EQ(Files(_cache->GetListById(XMEDIA_TYPE_PHOTO, bobId, 4, 7, rome, photo, nullptr)->items), "20,21");
    // The list itself is still returned, not null; only its items are left out for the other media
    // type.
    EXPECT_TRUE(_cache->GetListById(XMEDIA_TYPE_MUSIC, bobId, 4, 7, rome, music, nullptr)->items.empty());
}

TEST_F(Lists, ADeletedOrUnknownListGivesNothingAtAnyRevision) {
    const uint32_t old = static_cast<uint32_t>(std::stoul(ListId(5)));
    // "Old" existed at 5 and was deleted at 6. Asking at 5 still gives nothing, so a client cannot
    // read a deleted list by naming an earlier revision.
    for (int revision : {5, 6, 7}) {
        SCOPED_TRACE(revision);
        EXPECT_EQ(_cache->GetListById(XMEDIA_TYPE_MUSIC, bobId, 4, revision, old, music, nullptr), nullptr);
        XFileList files;
        EXPECT_FALSE(_cache->GetXFilesInPlaylist(XMEDIA_TYPE_MUSIC, bobId, files, old, revision, music, nullptr));
        EXPECT_TRUE(files.empty());
        EXPECT_EQ(_cache->GetXFileCountInPlaylist(bobId, old, revision, music), 0);
    }
    EXPECT_EQ(_cache->GetListById(XMEDIA_TYPE_MUSIC, bobId, 4, 7, 99, music, nullptr), nullptr);
    // "zebra" came at 5, so at revision 4 it is as unknown as the id 99 above.
    EXPECT_EQ(_cache->GetListById(XMEDIA_TYPE_MUSIC, bobId, 0, 4, std::stoul(ListId(1)), music, nullptr), nullptr);
}

TEST_F(Lists, DisplayPathsTravelAsOneTextAndBack) {
    struct Case {
        std::vector<std::string> names;
        std::string text;
        std::vector<std::string> readBack;
    };
    // An empty name at the front is lost, since "Rome" alone is all that is written, while one in
    // the middle stays as two bars in a row. The third case therefore does not read back as it was
    // given.
    const Case cases[] = {
        {{"Photos", "2009", "Rome"}, "Photos|2009|Rome", {"Photos", "2009", "Rome"}},
        {{}, "", {}},
        {{"", "Rome"}, "Rome", {"Rome"}},
        {{"Photos", "", "Rome"}, "Photos||Rome", {"Photos", "", "Rome"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The old content shows that the text is replaced, not added to.
        std::string text = "left over";
        ClientCache::displayPathToString(c.names, text);
        EXPECT_EQ(text, c.text);
        std::vector<std::string> names;
        ClientCache::stringToDisplayPath(text, names);
        EXPECT_EQ(names, c.readBack);
    }
    // An empty text leaves the vector as it was, so a caller that uses one again must empty it
    // first.
    std::vector<std::string> kept = {"kept"};
    ClientCache::stringToDisplayPath("", kept);
    EXPECT_EQ(kept, std::vector<std::string>{"kept"});
}

TEST_F(Lists, SubfoldersWithPhotosOneLevelDownOrAtEveryLevel) {
    XFileList folders;
    // One level down, a folder counts when photos lie anywhere below it: "Pets" is listed though
    // its only photo is in "Cats". The path here ends with the folder's own name.
    _cache->GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, bobId, -1, 7, {"Home"}, folders, photo, false);
    EXPECT_EQ(Folders(folders), (std::set<std::string>{"Trips<Home|Trips>", "Pets<Home|Pets>"}));
    // At every level only folders that hold photos directly are listed, so "Pets" is missing and
    // "Cats" appears. The path is now that of the parent: "Cats" has Home|Pets, where the search
    // above would have ended it with the name.
    _cache->GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, bobId, -1, 7, {"Home"}, folders, photo, true);
    EXPECT_EQ(Folders(folders), (std::set<std::string>{"Trips<Home>", "Rome<Home|Trips>", "Cats<Home|Pets>"}));
    _cache->GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, bobId, -1, 7, {"Home", "Trips"}, folders, photo, false);
    EXPECT_EQ(Folders(folders), (std::set<std::string>{"Rome<Home|Trips|Rome>"}));
    // From the top.
    _cache->GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, bobId, -1, 7, {}, folders, photo, false);
    // None of the folders given in SetUp is called Pictures, which leaves photos 20 and 21 as its
    // source.
    EXPECT_EQ(Folders(folders).size(), 9u);  // Pictures, Home, Other, a_b, axb, 50%, 500 and the two back...slash
    // Added between revisions: only what was added, none in 6 to 7.
    _cache->GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, bobId, 6, 7, {"Home"}, folders, photo, true);
    EXPECT_TRUE(folders.empty());
}

TEST_F(Lists, FolderNamesWithPatternCharactersMatchOnlyThemselves) {
    struct Case {
        const char* parent;
        const char* expected;
    };
    // Read as an SQL LIKE pattern, "a_b" would also match "axb", and "50%" would match "500"; each
    // must find only its own "in". "a%", "_" and "%" name no folder, so they must find nothing
    // instead of acting as wildcards.
    for (const Case& c : {Case{"a_b", "in<a_b>"}, Case{"axb", "in<axb>"}, Case{"50%", "in<50%>"},
                          Case{"500", "in<500>"}, Case{"back\\slash", "in<back\\slash>"},
                          Case{"a%", nullptr}, Case{"_", nullptr}, Case{"%", nullptr}}) {
        SCOPED_TRACE(c.parent);
        XFileList folders;
        _cache->GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, bobId, -1, 7, {c.parent}, folders, photo, true);
        EXPECT_EQ(Folders(folders), c.expected ? std::set<std::string>{c.expected} : std::set<std::string>{});
    }
}

TEST_F(Lists, OnlyPhotosHaveFolders) {
    XFileList folders;
    // An entry put in beforehand shows that the list is emptied even when the media type has no
    // folders.
    folders.push_back(std::make_unique<XFile>());
    _cache->GetFoldersContainingMedia(XMEDIA_TYPE_MUSIC, bobId, -1, 7, {}, folders, music, true);
    EXPECT_TRUE(folders.empty());
    // Made after the music call, so that the one assertion it counts belongs to the video call.
    // Music gives an empty list as a normal answer, while video is treated as a caller's mistake.
    ExpectAssertion expected("");
    _cache->GetFoldersContainingMedia(XMEDIA_TYPE_VIDEO, bobId, -1, 7, {}, folders, photo, true);
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ(expected.Seen(), 1u);
}

TEST_F(Lists, TheFilesOfAFolderOrOfAllAndThoseRemovedFromIt) {
    struct Case {
        const char* what;
        int from, to;
        bool allFolders;
        std::vector<std::string> path;
        const char* ids;
    };
    // A from of -1 sets no lower bound, so all files present up to the to revision count;
    // otherwise only files added after from do. With allFolders the path has no effect: "Home" is
    // given, yet photos 20 and 33 from other folders are returned.
    const Case cases[] = {
        {"directly in Home|Trips", -1, 7, false, {"Home", "Trips"}, "30"},
        {"a file deleted later is gone at every revision", -1, 6, false, {"Home", "Trips"}, "30"},
        {"nothing directly in Home", -1, 7, false, {"Home"}, ""},
        {"every folder", -1, 7, true, {"Home"}, "20,21,30,31,32,33,34,35,36,37,39,40"},
        {"added in 5", 4, 5, false, {"Home", "Trips"}, "30"},
        {"none added in 7", 6, 7, true, {}, ""},
        {"the quote is only text", -1, 7, false, {"Home' or '1'='1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The ids and the files come from separate calls that must agree for the same arguments.
        // The entry put into files beforehand must be gone afterwards.
        EXPECT_EQ(Sorted(*_cache->GetXFileIdsForFolders(XMEDIA_TYPE_PHOTO, bobId, c.from, c.to, none, c.allFolders,
                                                        c.path, photo, nullptr)),
                  c.ids);
        XFileList files;
        files.push_back(std::make_unique<XFile>());
        _cache->GetXFilesForFolders(XMEDIA_TYPE_PHOTO, bobId, c.from, c.to, none, c.allFolders, c.path, files, photo,
                                    nullptr);
        std::vector<uint32_t> ids;
        for (const auto& file : files)
            ids.push_back(file->id);
        EXPECT_EQ(Sorted(ids), c.ids);
    }
    const std::vector<std::string> trips = {"Home", "Trips"};
    // Without a from revision the client has seen nothing yet, so there is nothing to report as
    // removed.
    EXPECT_TRUE(_cache->GetRemovedXFileIdsForFolders(XMEDIA_TYPE_PHOTO, bobId, -1, 7, none, true, {}, photo, nullptr)
                    ->empty());
    // Photo 38 was added at 5 and deleted at 7. A client that stood at 5 or 6 had seen it and must
    // be told, either for its own folder or for all folders.
    EXPECT_EQ(Join(*_cache->GetRemovedXFileIdsForFolders(XMEDIA_TYPE_PHOTO, bobId, 6, 7, none, false, trips, photo,
                                                          nullptr)),
              "38");
    EXPECT_EQ(Join(*_cache->GetRemovedXFileIdsForFolders(XMEDIA_TYPE_PHOTO, bobId, 5, 7, none, true, {}, photo,
                                                          nullptr)),
              "38");
    // The deletion lies in the window, but photo 38 was in Home|Trips, so "Other" lost nothing.
    EXPECT_TRUE(_cache->GetRemovedXFileIdsForFolders(XMEDIA_TYPE_PHOTO, bobId, 6, 7, none, false, {"Other"}, photo,
                                                     nullptr)
                    ->empty());
    // Files added after the from revision were never seen there.
    EXPECT_TRUE(_cache->GetRemovedXFileIdsForFolders(XMEDIA_TYPE_PHOTO, bobId, 4, 7, none, true, {}, photo, nullptr)
                    ->empty());
}

}  // namespace
