// A file record and its XFILES row: each media kind's columns written and
// read back, texts only ever as texts.

#include "MediaUpdateTestSupport.h"
#include "TraceCapture.h"
#include "XmlSerialize.h"

namespace {

using namespace mediadb;

// Turns a whole record into its XML text, so that one string comparison covers every field the
// serialiser writes. XmlSerialize hands over a buffer that is released here with delete[].
std::string Document(XFile& record) {
    VekXmlEncoded encoded{nullptr, 0, false};
    if (!XmlSerialize(record, encoded, 0))
        return "(not serialised)";
    // The text is copied by its given length before the buffer goes; after delete[] nothing may
    // read encoded.data.
    std::string text(encoded.data, encoded.length);
    delete[] encoded.data;
    return text;
}

XFile Music() {
    // The size is above the signed 32-bit range on purpose: the row shows 3000000000 - 4294967296
    // = -1294967296, yet the record read back must give the same document as the one written.
    XFile file({"Music", "Rock 'n' Roll"}, "It's \"Blue\".mp3", 1200000000, 1300000000, 3000000000u, false);
    file.fileType = FILETYPE_M4A;
    file.usage = XFILE_USAGE_M4A_ALBUM_ART;
    file.SetMediaType(XMEDIA_TYPE_MUSIC);
    XMusic& m = *file.Music();
    m.transcodingtype = XFILE_RAW_FORMAT_ONLY;
    m.channels = 1;
    m.name = "It's \"Blue\"";
    m.album = "Kind of ' Blue";
    m.artist = "Miles";
    m.albumartist = "Miles D.";
    m.composer = "Evans'); drop table XFILES; --";
    m.comment = "a|b,c";
    m.genre = "Jazz";
    m.year = 1959;
    m.stoptime = 334000;
    m.time = m.stoptime;
    m.trackcount = 5;
    m.tracknumber = 2;
    m.disccount = 2;
    m.discnumber = 1;
    m.compilation = 1;
    m.bitrate = 320;
    m.samplerate = 48000;
    m.bpm = 120;
    m.albumartsize = 2048;
    m.albumarttype = FILETYPE_JPEG;
    // The album art is compared through GetAlbumArt() in the test, apart from the document
    // comparison.
    m.SetAlbumArt("art ' kept with the song");
    return file;
}

XFile Photo() {
    XFile file({"Trips"}, "Cape Town.jpg", 1, 2, 123456, false);
    file.fileType = FILETYPE_JPEG;
    file.SetMediaType(XMEDIA_TYPE_PHOTO);
    XPhoto& p = *file.Photo();
    p.colors = 256;
    p.depth = 24;
    p.width = 4000;
    p.height = 3000;
    p.horizontalDPI = 72;
    p.verticalDPI = 300;
    p.title = "Table 'Mountain'";
    p.subject = "view";
    p.tags = "sea;rock";
    p.comments = "windy";
    p.author = "Ann";
    p.dateTaken = 1500000000;
    p.cameraMaker = "Maker";
    p.cameraModel = "Model 7";
    p.location = "Cape Town";
    // A negative number, so the sign has to survive the round trip as well.
    p.latitude = -33962800;
    p.longitude = 18409800;
    return file;
}

// An empty list leaves chapter_offsets unset, which the row shows as an empty ChapterOffsets
// column beside a chapter count of 0.
XFile Video(std::vector<uint32_t> chapters) {
    XFile file({}, "clip.avi", 1, 2, 777, false);
    file.fileType = FILETYPE_AVI;
    file.SetMediaType(XMEDIA_TYPE_VIDEO);
    XVideo& v = *file.Video();
    v.transcodingtype = XFILE_TRANSCODING_EXPECTED;
    v.title = "Clip's title";
    v.dateTaken = 99;
    v.width = 1920;
    v.height = 1080;
    v.aspect_ratio = 1.75;
    v.duration = 60000;
    v.bit_rate = 8000;
    v.audio_channels = 6;
    v.audio_sample_rate = 48000;
    // The count has to be taken before the vector is moved into chapter_offsets below; afterwards
    // its size could no longer be relied on.
    v.num_chapters = static_cast<uint32_t>(chapters.size());
    if (!chapters.empty())
        v.chapter_offsets.reset(new std::vector<uint32_t>(std::move(chapters)));
    return file;
}

XFile Folder() { return XFile({"Music"}, "Live | Loud", 0, 0, 0, true); }

// No media type is set, so the row has none of the three titles and the media type rule gives 0,
// as it does for a folder.
XFile Unknown() {
    XFile file({"Music"}, "notes.txt", 5, 6, 10, false);
    file.usage = XFILE_USAGE_DOWNLOAD_ALBUM_ART;
    return file;
}

using LocalFileDatabaseRecords = MediaUpdateTest;

// Each record is inserted through insertXFile(), read back through readXFileFromRow() and compared
// as a document; then the raw columns are checked with SQL, so that a mistake made alike in
// writing and reading still shows.
TEST_F(LocalFileDatabaseRecords, EachKindReadsBackAsWritten) {
    ShareFolders({}, {});
    auto database = OpenWith(256);
    struct Case {
        const char* what;
        XFile record;
        const char* handle;
        std::string mediaType;  // the row's media type by the database's rule
    };
    // The order matters: rows get the ids 1 to 6, and the queries at the end pick them by number.
    // Both videos carry the path clip.avi in their record, so the second needs a handle of its own
    // to keep the unique index satisfied.
    const Case cases[] = {
        {"music", Music(), "Rock 'n' Roll/It's \"Blue\".mp3", "1"},
        {"photo", Photo(), "Trips/Cape Town.jpg", "2"},
        {"video with chapters", Video({0, 61000, 122000}), "clip.avi", "4"},
        {"video without chapters", Video({}), "clip2.avi", "4"},
        {"folder", Folder(), "Live | Loud", "0"},
        {"file of no kind", Unknown(), "notes.txt", "0"},
    };
    DatabaseHandle handle(*database->Pool());
    uint64_t expectedId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XFile written = c.record;
        const uint64_t id = UpdateDatabase::insertXFile(handle, written, 7, VekFilePath(c.handle), 3);
        EXPECT_EQ(id, ++expectedId);
        // The written record takes the id of its row, so that both documents describe the same
        // row.
        written.id = static_cast<uint32_t>(id);

        const std::string select = "select * from XFILES where Id = " + std::to_string(id);
        ASSERT_TRUE(handle.BeginQuery(select.c_str()));
        ASSERT_TRUE(handle.NextRow());
        XFile read;
        UpdateDatabase::readXFileFromRow(handle, read);
        handle.EndQuery();
        EXPECT_EQ(Document(read), Document(written));
        EXPECT_EQ(read.GetMediaType(), written.GetMediaType());
        if (read.GetMediaType() == XMEDIA_TYPE_MUSIC) {
            EXPECT_EQ(read.Music()->GetAlbumArt(), "art ' kept with the song");
        }
        // The first title that is not null decides the media type: music 1, photo 2, video 4,
        // otherwise 0. For the photo the whole line reads 7|Trips/Cape Town.jpg|3|1|2: root,
        // handle, revision added, live, media type.
        EXPECT_EQ(Sql("select RootId || '|' || FileHandle || '|' || RevisionAdded || '|' || (RevisionDeleted is null) "
                      "|| '|' || " +
                      std::string("(case when MusicName is not null then 1 else (case when PhotoTitle is not null "
                                  "then 2 else (case when VideoTitle is not null then 4 else 0 end) end) end)") +
                      " from XFILES where Id = " + std::to_string(id)),
                  "7|" + std::string(c.handle) + "|3|1|" + c.mediaType);
    }
    // The columns as the other readers of the file see them.
    EXPECT_EQ(Sql("select DisplayPath, Size, MusicDuration, MusicComposer from XFILES where Id = 1"),
              "Music|Rock 'n' Roll|-1294967296|334000|Evans'); drop table XFILES; --");
    // Chapter offsets are kept as one text joined by commas. The ratio 1.75 has an exact binary
    // form, so it prints without rounding noise.
    EXPECT_EQ(Sql("select Chapters, ChapterOffsets, VideoAspectRatio from XFILES where Id in (3, 4) order by Id"),
              "3|0,61000,122000|1.75\n0||1.75");
    EXPECT_EQ(Sql("select DisplayPath, IsFolder, FileType from XFILES where Id = 5"), "Music|1|1");
}

// Ids start at 1, so 0 is free to mean that no row was written.
TEST_F(LocalFileDatabaseRecords, AFailedInsertAnswersZero) {
    ShareFolders({}, {});
    auto database = OpenWith(256);
    DatabaseHandle handle(*database->Pool());
    XFile song = Music();
    EXPECT_EQ(UpdateDatabase::insertXFile(handle, song, 1, VekFilePath("a.mp3"), 2), 1u);
    TraceCapture traces;
    // The same path twice breaks the unique index.
    EXPECT_EQ(UpdateDatabase::insertXFile(handle, song, 1, VekFilePath("a.mp3"), 2), 0u);
    EXPECT_TRUE(traces.Contains("insertXFile(): SQL error", 3)) << traces.Dump();
}

}  // namespace
