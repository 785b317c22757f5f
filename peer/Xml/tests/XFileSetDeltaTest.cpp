// Catalogue deltas and their lists: the bytes of an empty delta, a full
// delta through compression and the session key and back, the reading rules
// a receiver relies on, copies, and the page window and whole-catalogue records.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ExpectAssertion.h"
#include "XmlMediaTestSupport.h"

namespace {

using xmltest::Children;
using xmltest::Deserialize;
using xmltest::Document;
using xmltest::Element;
using xmltest::Message;
using xmltest::Part;

// Writes catalogue deltas and their related records to text, reads them back and compares bytes,
// fields and copies. FullDelta is the shared sample with all six lists present, so the round trip,
// copy and reset tests start from the same populated record. Document gives the plain text used as
// the yardstick, Message wraps hand-written children for the reading tests, and Deserialize hands
// back an owned record or null. A list that is absent and a list that is present are different
// states, and many checks turn on that. Results of Deserialize are tested with ASSERT first, so a
// failed read ends the test before a null is dereferenced.
XFileSetDelta FullDelta() {
    XFileSetDelta delta = xmltest::SampleDelta(3, 2);
    delta.toRevision = 14;
    delta.currentRevision = 20;
    delta.hasMoreDelta = true;
    delta.deletedFileIds.emplace() = {17, 18, 40};
    // emplace turns the absent list into a present one and returns a reference into delta, so
    // filling lists here fills the record that is returned.
    std::vector<XPlaylist>& lists = delta.addedPlaylists.emplace();
    lists.resize(2);
    lists[0].id = 3;
    lists[0].name = "Road trip";
    lists[1].id = 4;
    lists[1].name = "Holidays";
    // The first list keeps its constructor's type and this one gets another, so the round trip
    // covers both a default and a chosen collection type.
    lists[1].collectionType = XCOLLECTION_TYPE_PHOTO_ALBUM;
    delta.deletedPlaylistIds.emplace() = {2};
    std::vector<XPlaylistItem>& entries = delta.addedPlaylistItems.emplace();
    entries.resize(2);
    entries[0].id = 30;
    entries[0].playlistId = 3;
    entries[0].fileId = 1000;
    entries[1].id = 31;
    entries[1].playlistId = 4;
    entries[1].fileId = 1003;
    // Descending on purpose of the check that follows in the round trip: 29 before 28 would come
    // back as 28, 29 if a list were sorted on the way.
    delta.deletedPlaylistItemIds.emplace() = {29, 28};
    return delta;
}

// Pins the exact text of a delta without lists. An absent list leaves no element at all, the
// server carries neither a type attribute nor a message name, and hasMoreDelta stands between
// toRevision and currentRevision.
TEST(XFileSetDelta, EmptyDeltaGoldenBytes) {
    XFileSetDelta delta;
    delta.server = Peer("owner", "laptop");
    delta.databaseSignature = -7;
    delta.fromRevision = delta.toRevision = delta.currentRevision = 12;
    const std::string document = Document(delta);
    EXPECT_EQ(document, Message("XFileSetDelta",
                                "<server><screenName>owner</screenName><location>laptop</location>"
                                "</server>" +
                                    Children({{"databaseSignature", "-7"},
                                              {"fromRevision", "12"},
                                              {"toRevision", "12"},
                                              {"hasMoreDelta", "false"},
                                              {"currentRevision", "12"}})));
    std::unique_ptr<XFileSetDelta> read = Deserialize<XFileSetDelta>(document);
    ASSERT_TRUE(read);
    // Absent lists must come back absent, not as present lists of length zero; a receiver can tell
    // the two apart.
    EXPECT_FALSE(read->addedFiles || read->deletedFileIds || read->addedPlaylists ||
                 read->deletedPlaylistIds || read->addedPlaylistItems ||
                 read->deletedPlaylistItemIds);
    EXPECT_EQ(read->server.screenName, "owner");
    EXPECT_EQ(read->currentRevision, 12u);
}

TEST(XFileSetDelta, RoundTripCompressedAndEncrypted) {
    XFileSetDelta delta = FullDelta();
    const std::string document = Document(delta);
    // A list has no wrapping element: each id repeats the tag in list order, and the next list
    // starts directly behind the last id. The playlist items carry a type attribute, the plain ids
    // do not.
    EXPECT_NE(document.find("<deletedFileIds>17</deletedFileIds><deletedFileIds>18</deletedFileIds>"
                            "<deletedFileIds>40</deletedFileIds><addedPlaylists xsi:type=\"XPlaylist\">"),
              std::string::npos);
    // An entry inside the delta has the same bytes as the entry written on its own under that tag.
    EXPECT_NE(document.find(Element((*delta.addedPlaylistItems)[0], "addedPlaylistItems")),
              std::string::npos);

    const std::string plain = xmltest::ReceivedPlaintext(delta, "00112233445566778899aabbccddeeff");
    ASSERT_GT(plain.size(), 2u);
    // Undoing the encryption leaves the compressed form, recognised by the two gzip magic bytes.
    // Deserialize is then given those bytes as they are and does the inflating itself.
    EXPECT_EQ(plain.substr(0, 2), "\x1F\x8B");
    std::unique_ptr<XFileSetDelta> read = Deserialize<XFileSetDelta>(plain);
    ASSERT_TRUE(read);
    // Writing the read record again compares every written field at once. It cannot notice a value
    // that is missing from both texts, which is why single fields are checked against fixed values
    // below.
    EXPECT_EQ(Document(*read), document);
    ASSERT_TRUE(read->deletedFileIds);
    EXPECT_EQ(*read->deletedFileIds, (std::vector<uint32_t>{17, 18, 40}));
    EXPECT_EQ(*read->deletedPlaylistItemIds, (std::vector<uint32_t>{29, 28}));
    // Three songs and two photos from SampleDelta(3, 2); index 0 is a song and index 4 the last
    // photo.
    ASSERT_EQ(read->addedFiles->size(), 5u);
    EXPECT_EQ((*read->addedFiles)[0].GetMediaType(), XMEDIA_TYPE_MUSIC);
    EXPECT_EQ((*read->addedFiles)[4].GetMediaType(), XMEDIA_TYPE_PHOTO);
    ASSERT_EQ(read->addedPlaylists->size(), 2u);
    // Plain numbers instead of the enumerators pin what travels: 257 is the untouched default of
    // the first list, 513 the photo album type set on the second.
    EXPECT_EQ((*read->addedPlaylists)[0].collectionType, 257);
    EXPECT_EQ((*read->addedPlaylists)[0].MediaType(), XMEDIA_TYPE_MUSIC);
    EXPECT_EQ((*read->addedPlaylists)[1].collectionType, 513);
    EXPECT_EQ((*read->addedPlaylists)[1].MediaType(), XMEDIA_TYPE_PHOTO);
    EXPECT_EQ(read->server.location, "laptop");
    // FullDelta sets neither the signature nor the server, so both expected values come from
    // SampleDelta.
    EXPECT_EQ(read->databaseSignature, -123456789);
    EXPECT_TRUE(read->hasMoreDelta);
}

TEST(XFileSetDelta, ReadingRules) {
    // One hand-written delta: `what` labels a failure, `children` is the content placed in the
    // message, and `check` inspects the record that was read.
    struct Case {
        const char* what;
        std::string children;
        std::function<void(const XFileSetDelta&)> check;
    };
    // Message and Part supply the message name themselves. That matters because a record's first
    // child is taken as its name whatever its tag, and without it the id would be swallowed.
    const auto fileWithId = [](int id) {
        return Part("addedFiles", "XFile", "<id>" + std::to_string(id) + "</id>");
    };
    const std::vector<Case> cases = {
        {"split runs of files are one list in document order",
         fileWithId(1) + fileWithId(2) + "<deletedFileIds>9</deletedFileIds>" + fileWithId(3) +
             "<toRevision>4</toRevision>" + fileWithId(4),
         [](const XFileSetDelta& d) {
             // An ASSERT inside a check returns from that lambda alone, so the loop still goes on
             // to the next case. It also requires the lambda to return void.
             ASSERT_TRUE(d.addedFiles);
             ASSERT_EQ(d.addedFiles->size(), 4u);
             // Files 1 and 2, then 3, then 4 are separated by other elements, yet they end in one
             // list: index 0 holds id 1 and index 3 holds id 4. A later run appends and does not
             // replace the earlier one.
             for (uint32_t i = 0; i < 4; ++i)
                 EXPECT_EQ((*d.addedFiles)[i].id, i + 1);
             EXPECT_EQ(d.toRevision, 4u);
             EXPECT_EQ(*d.deletedFileIds, std::vector<uint32_t>{9});
         }},
        {"missing flag and server keep the constructor values", "<fromRevision>3</fromRevision>",
         [](const XFileSetDelta& d) {
             EXPECT_FALSE(d.hasMoreDelta);
             EXPECT_EQ(d.server.screenName, "");
             EXPECT_EQ(d.server.location, "");
             EXPECT_EQ(d.fromRevision, 3u);
         }},
        {"a list without collectionType is a music playlist",
         Part("addedPlaylists", "XPlaylist", "<id>5</id><name>x</name>") +
             Part("addedPlaylists", "XPlaylist", "<collectionType>515</collectionType>"),
         [](const XFileSetDelta& d) {
             ASSERT_EQ(d.addedPlaylists->size(), 2u);
             // List items are created by the read and start from reset values. For a playlist the
             // reset type is also the music playlist, so a missing collectionType never shows up
             // as 0.
             EXPECT_EQ((*d.addedPlaylists)[0].collectionType, XCOLLECTION_TYPE_MUSIC_PLAYLIST);
             EXPECT_EQ((*d.addedPlaylists)[0].id, 5u);
             EXPECT_EQ((*d.addedPlaylists)[1].collectionType, XCOLLECTION_TYPE_PHOTO_EVENT);
             // Type 515 reports the same media type as the album's 513: several collection types
             // share one media type.
             EXPECT_EQ((*d.addedPlaylists)[1].MediaType(), XMEDIA_TYPE_PHOTO);
         }},
        {"an entry without fileId reads 0",
         Part("addedPlaylistItems", "XPlaylistItem", "<id>7</id><playlistId>5</playlistId>"),
         [](const XFileSetDelta& d) {
             ASSERT_EQ(d.addedPlaylistItems->size(), 1u);
             EXPECT_EQ((*d.addedPlaylistItems)[0].id, 7u);
             EXPECT_EQ((*d.addedPlaylistItems)[0].playlistId, 5u);
             EXPECT_EQ((*d.addedPlaylistItems)[0].fileId, 0u);
         }},
        {"a server element is read in place",
         "<server><location>desk</location><screenName>sam</screenName></server>",
         [](const XFileSetDelta& d) {
             // The two children come in the opposite order from the one the writer uses. The
             // location is also the first child and is still read as the location, so the
             // first-child-is-the-name rule does not apply to a server.
             EXPECT_EQ(d.server.screenName, "sam");
             EXPECT_EQ(d.server.location, "desk");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<XFileSetDelta> read =
            Deserialize<XFileSetDelta>(Message("XFileSetDelta", c.children));
        // Ends the whole test, not just this case, since check dereferences the record.
        ASSERT_TRUE(read);
        c.check(*read);
    }

    // One bad value in one item makes the whole delta unreadable.
    EXPECT_FALSE(Deserialize<XFileSetDelta>(
        Message("XFileSetDelta",
                fileWithId(1) + Part("addedFiles", "XFile", "<fileType>MP3</fileType>"))));
    EXPECT_FALSE(Deserialize<XFileSetDelta>(
        Message("XFileSetDelta",
                Part("addedPlaylists", "XPlaylist", "<collectionType>x</collectionType>"))));
    // The ids are unsigned 32-bit numbers. A minus sign fails the read; it does not wrap to
    // 4294967295.
    EXPECT_FALSE(Deserialize<XFileSetDelta>(Message("XFileSetDelta", "<deletedFileIds>-1</deletedFileIds>")));

    // A playlist read as the root keeps its constructor's type too.
    std::unique_ptr<XPlaylist> list = Deserialize<XPlaylist>(Message("XPlaylist", "<id>1</id>"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->collectionType, 257);
}

TEST(XFileSetDelta, ItemWithTwoPartsArrivesWithNone) {
    // Must exist before the read, because the assertion it expects is raised while the record is
    // being read and handed out.
    ExpectAssertion several("<false>");
    std::unique_ptr<XFileSetDelta> read = Deserialize<XFileSetDelta>(
        Message("XFileSetDelta", Part("addedFiles", "XFile", "<id>1</id><music/><photo/>") +
                                     Part("addedFiles", "XFile", "<id>2</id><photo/>")));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->addedFiles->size(), 2u);
    // The item loses both parts but keeps its place in the list and its id, and the delta as a
    // whole stays readable.
    EXPECT_EQ((*read->addedFiles)[0].GetMediaType(), 0);
    EXPECT_EQ((*read->addedFiles)[0].id, 1u);
    EXPECT_EQ((*read->addedFiles)[1].GetMediaType(), XMEDIA_TYPE_PHOTO);
    // The item with a single photo raises nothing, so the count is one for two items.
    EXPECT_EQ(several.Seen(), 1u);
}

TEST(XFileSetDelta, CopiesOwnTheirItems) {
    // Held on the heap so that the source can be destroyed before its copies are examined.
    auto source = std::make_unique<XFileSetDelta>(FullDelta());
    source->xmlMessageName = "Renamed";
    const std::string document = Document(*source);
    const XFileSetDelta copy(*source);
    XFileSetDelta assigned;
    // The target starts with seven files and three ids. Assignment has to replace them, leaving
    // five files and the single id 2, not add to them.
    assigned.addedFiles.emplace().resize(7);
    assigned.deletedPlaylistIds.emplace() = {1, 2, 3};
    assigned = *source;
    // Changing the source and then destroying it exposes shared storage: a shallow copy would show
    // "changed" or read freed memory.
    source->addedFiles->front().music->name = "changed";
    source.reset();

    // Copy construction goes back to the type's own message name, while assignment takes over the
    // source's. XFile behaves differently: assigning to it keeps the target's name.
    EXPECT_STREQ(copy.getName(), "XFileSetDelta");
    EXPECT_STREQ(assigned.getName(), "Renamed");
    for (const XFileSetDelta* delta : std::vector<const XFileSetDelta*>{&copy, &assigned}) {
        ASSERT_EQ(delta->addedFiles->size(), 5u);
        EXPECT_EQ(delta->addedFiles->front().music->name, "Track 1000");
        EXPECT_EQ(*delta->deletedPlaylistIds, std::vector<uint32_t>{2});
        EXPECT_EQ((*delta->addedPlaylistItems)[1].fileId, 1003u);
    }
    XFileSetDelta copyOfCopy(copy);
    // The message name is part of the document, so it has to be put back before the text can equal
    // the one taken from the renamed source.
    copyOfCopy.xmlMessageName = "Renamed";
    EXPECT_EQ(Document(copyOfCopy), document);

    // Assigning a delta without lists must remove the target's lists, not leave the old ones in
    // place.
    assigned = XFileSetDelta();
    EXPECT_FALSE(assigned.addedFiles || assigned.deletedFileIds || assigned.addedPlaylists);
    assigned = copy;
    // Self-assignment would lose the files if the old lists were dropped before the source was
    // read.
    assigned = assigned;
    EXPECT_EQ(assigned.addedFiles->size(), 5u);
}

TEST(XFileSetDelta, ResetValues) {
    XFileSetDelta delta = FullDelta();
    delta.soap_default(nullptr);
    // A reset clears the message name to empty text; it does not restore the type name that the
    // constructor gives.
    EXPECT_STREQ(delta.getName(), "");
    EXPECT_EQ(delta.server.screenName, "");
    EXPECT_EQ(delta.databaseSignature, 0);
    EXPECT_EQ(delta.toRevision, 0u);
    EXPECT_FALSE(delta.hasMoreDelta);
    EXPECT_FALSE(delta.addedFiles || delta.deletedFileIds || delta.addedPlaylists ||
                 delta.deletedPlaylistIds || delta.addedPlaylistItems ||
                 delta.deletedPlaylistItemIds);

    XPlaylist list;
    list.collectionType = 513;
    list.soap_default(nullptr);
    EXPECT_EQ(list.collectionType, 257) << "its declared default";
}

TEST(XFileSet, RoundTripAndAssignment) {
    XFileSet set;
    set.server = Peer("owner", "desk");
    set.revision = 44;
    set.files.emplace().push_back(xmltest::SampleSong(1));
    set.files->push_back(XFile({}, "Misc", 0, 0, 0, true));
    const std::string document = Document(set);
    const std::string head = std::string(xmltest::kDeclaration) +
                             "<XFileSet xsi:type=\"XFileSet\"><xml-message-name>XFileSet</xml-message-name>"
                             "<server><screenName>owner</screenName><location>desk</location></server>"
                             "<revision>44</revision><files xsi:type=\"XFile\">";
    // Only the start of the text is compared, up to the opening tag of the first file; the files'
    // own bytes are pinned by the XFile tests.
    EXPECT_EQ(document.compare(0, head.size(), head), 0) << document;
    std::unique_ptr<XFileSet> read = Deserialize<XFileSet>(xmltest::Serialize(set, true));
    ASSERT_TRUE(read);
    EXPECT_EQ(Document(*read), document);

    XFileSet assigned;
    // Three placeholder files must give way to the two that were read, and those must survive the
    // end of the record they came from.
    assigned.files.emplace().resize(3);
    assigned = *read;
    read.reset();
    ASSERT_EQ(assigned.files->size(), 2u);
    EXPECT_EQ(assigned.files->front().Music()->name, "Track 1");
    EXPECT_EQ(assigned.revision, 44u);
    assigned = XFileSet();
    EXPECT_FALSE(assigned.files);
}

TEST(XPageRequest, EmptyElementAndUnchangedByReading) {
    const XPageRequest all;
    EXPECT_EQ(all.Max(), -1);
    EXPECT_EQ(all.Offset(), 0);
    const XPageRequest window(50, 100);
    EXPECT_EQ(window.Max(), 50);
    EXPECT_EQ(window.Offset(), 100);
    // The window is not written: 50 and 100 are set, yet the element has no children and no
    // attributes.
    EXPECT_EQ(Element(window, "page"), "<page></page>");

    const std::string document = std::string(xmltest::kDeclaration) +
                                 "<XPageRequest><max>5</max><offset>6</offset><a><b/></a></XPageRequest>";
    // Starting values that differ from the constructor's and from those in the document show that
    // reading leaves them alone. The unknown and nested children are skipped without failing the
    // read.
    XPageRequest read(50, 100);
    ASSERT_TRUE(VekXmlReadDocument(document.data(), document.size(), "XPageRequest", read, 0));
    EXPECT_EQ(read.Max(), 50);
    EXPECT_EQ(read.Offset(), 100);

    read.soap_default(nullptr);
    // The reset maximum is 0, unlike the constructor's -1, so a reset request is not the same as a
    // default one.
    EXPECT_EQ(read.Max(), 0);
    EXPECT_EQ(read.Offset(), 0);
}

TEST(MediaRecords, KnownToTheRegistryByName) {
    const VekXmlRegistry& registry = VekXmlRegistry::Instance();
    // FindByName answers 0 for a name it does not know, so 0 cannot serve as a type id.
    for (const char* name :
         {"XFile", "XMusic", "XPhoto", "XVideo", "XFileSetDelta", "XFileSet", "XPlaylist",
          "XPlaylistItem", "XPageRequest", "PeerClientMusicEvent", "PeerClientDpapLimitEvent",
          "XFileType", "XFileUsage", "XFileTranscoding"})
        EXPECT_NE(registry.FindByName(name), 0) << name;

    // The empty first child takes the place of the message name; without it, the id element would
    // be used up as the name.
    const std::string element = "<XPlaylist><n/><id>4</id></XPlaylist>";
    VekXmlContext context(element.data(), element.size(), 0);
    int id = 0;
    // The element's tag decides which record is created. The result is an untyped pointer, and the
    // id returned beside it tells what it may be cast to.
    void* value = registry.GetElement(context, &id);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(id, registry.FindByName("XPlaylist"));
    EXPECT_EQ(static_cast<XPlaylist*>(value)->id, 4u);
    EXPECT_EQ(static_cast<XPlaylist*>(value)->collectionType, 257);
    // The caller owns the record, and only the id still says which type the untyped pointer has,
    // so both go back to the registry.
    registry.Delete(id, value);
}

}  // namespace
