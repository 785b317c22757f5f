// The media file record: its bytes, its enumerations, constructor values
// against reset values, the media part rules and how copies take parts.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "ExpectAssertion.h"
#include "XmlMediaTestSupport.h"

namespace {

using xmltest::Children;
using xmltest::Deserialize;
using xmltest::Document;
using xmltest::Element;
using xmltest::ErrorMessages;
using xmltest::Message;
using xmltest::Part;

// Checks the media file record and its music, photo and video parts by comparing written text,
// reading it back and copying it. Three sets of starting values run through the tests: those of a
// constructor, those of soap_default, and those a read leaves where an element is missing. A
// record should hold at most one part; GetMediaType reports 0 for none and -1 with an assertion
// for several, and copying relies on the same rule. Assertions are expected through scoped
// ExpectAssertion objects, which have to be alive before the call that raises them.
constexpr const char kSetFirst[] = "Potential coding error, SetMediaType() must be called first";
// In the accessor table below, this text belongs to the constant Music accessor; constant Photo
// and Video and the changing accessors trace the other one.
constexpr const char kSerious[] = "SERIOUS ERROR. SetMediaType() must be called first";

// Counts the rows before the closing row, whose name is null. The table carries no length, so a
// table without that row would be read past its end.
size_t RowCount(const VekXmlEnumTable& table) {
    size_t n = 0;
    while (table.rows[n].name != nullptr)
        ++n;
    return n;
}

TEST(XFile, FolderItemGoldenBytes) {
    // A size of 4096 is passed in, but a folder is written with size 0 and the folder file type,
    // as the expected text shows. The empty display path and the absent parts leave no elements.
    XFile folder({}, "Misc", 0, 0, 4096, true);
    folder.id = 1;
    EXPECT_EQ(Element(folder, "addedFiles"),
              "<addedFiles xsi:type=\"XFile\"><xml-message-name>XFile</xml-message-name>"
              "<id>1</id><displayName>Misc</displayName><isFolder>true</isFolder><size>0</size>"
              "<dateCreated>0</dateCreated><dateModified>0</dateModified>"
              "<fileType>FILETYPE-FOLDER</fileType><usage>XFILE-USAGE-NONE</usage></addedFiles>");

    // The same bytes inside a delta, as its only item.
    XFileSetDelta delta;
    delta.addedFiles.emplace().push_back(folder);
    const std::string document = Document(delta);
    // Including the closing tag of the delta in the search proves that nothing follows the item.
    EXPECT_NE(document.find(Element(folder, "addedFiles") + "</XFileSetDelta>"), std::string::npos);
}

TEST(XFile, ScannersConstructor) {
    const XFile file({"Music", "Album"}, "song.mp3", -5, 1700000000, 1234, false);
    EXPECT_EQ(file.displayPath, (std::vector<std::string>{"Music", "Album"}));
    EXPECT_EQ(file.displayName, "song.mp3");
    // Dates are stored as unsigned 32-bit values, so -5 is kept as 4294967291; it is neither
    // refused nor clamped to 0.
    EXPECT_EQ(file.dateCreated, static_cast<uint32_t>(-5));
    EXPECT_EQ(file.dateModified, 1700000000u);
    EXPECT_EQ(file.size, 1234u);
    EXPECT_FALSE(file.isFolder);
    // The scanner's constructor leaves an ordinary file at the unknown type, whereas a
    // default-constructed record starts as invalid.
    EXPECT_EQ(file.fileType, FILETYPE_UNKNOWN);
    EXPECT_EQ(file.id, 0u);
    EXPECT_EQ(file.usage, XFILE_USAGE_NONE);
    EXPECT_EQ(file.GetMediaType(), 0);
    EXPECT_STREQ(file.getName(), "XFile");
}

TEST(XFileEnums, TablesHoldTheirRowsInOrder) {
    // The argument picks the table by its type; its value plays no part in what is checked here.
    const VekXmlEnumTable types = VekXmlEnumTableOf(XFileType());
    ASSERT_EQ(RowCount(types), 53u);
    std::set<int32_t> values;
    for (size_t i = 0; i < 53; ++i) {
        values.insert(types.rows[i].value);
        // rfind with position 0 can match at the start only, which makes this a prefix test.
        EXPECT_EQ(std::string(types.rows[i].name).rfind("FILETYPE-", 0), 0u) << types.rows[i].name;
        if (i > 0) {
            // Strictly rising values rule out duplicates, so a file type has one text, unlike the
            // usage table below.
            EXPECT_LT(types.rows[i - 1].value, types.rows[i].value);
        }
    }
    EXPECT_EQ(values.size(), 53u);
    // 111 is a gap in the numbering. The text tests use it as a value that has no row.
    EXPECT_EQ(values.count(111), 0u);
    EXPECT_STREQ(types.rows[0].name, "FILETYPE-INVALID");
    EXPECT_STREQ(types.rows[10].name, "FILETYPE-OGGVORBIS");
    EXPECT_STREQ(types.rows[52].name, "FILETYPE-MPEGTS");
    EXPECT_EQ(types.rows[52].value, 208);

    const VekXmlEnumTable usage = VekXmlEnumTableOf(XFileUsage());
    // Most usage values have two rows, the bare number before the name. The order matters: writing
    // takes the first row with the value, so 2 is written as "2", while reading finds either text.
    // Values 0 and 1 have a name alone and are written by it.
    const std::vector<std::pair<int32_t, std::string>> usageRows = {
        {0, "XFILE-USAGE-NONE"},
        {1, "XFILE-USAGE-SMALL-ALBUM-ART-FOR-DIRECTORY-CONTENT"},
        {2, "2"},
        {2, "XFILE-USAGE-ID3-ALBUM-ART"},
        {4, "4"},
        {4, "XFILE-USAGE-WMA-ALBUM-ART"},
        {5, "5"},
        {5, "XFILE-USAGE-M4A-ALBUM-ART"},
        {6, "6"},
        {6, "XFILE-USAGE-ITUNES-DOWNLOADED-ALBUM-ART"},
        {7, "7"},
        {7, "XFILE-USAGE-FLAC-ALBUM-ART"},
        {8, "8"},
        {8, "XFILE-USAGE-DOWNLOADED-ALBUM-ART"},
        {9, "9"},
        {9, "XFILE-USAGE-UPDATED-DB-REVISION"},
        {4096, "4096"},
        {4096, "XFILE-USAGE-DOWNLOAD-ALBUM-ART"},
    };
    // Stops the test on a wrong count, since the loop below indexes both tables with the same
    // range.
    ASSERT_EQ(RowCount(usage), usageRows.size());
    for (size_t i = 0; i < usageRows.size(); ++i) {
        EXPECT_EQ(usage.rows[i].value, usageRows[i].first);
        EXPECT_EQ(usage.rows[i].name, usageRows[i].second);
    }

    const VekXmlEnumTable transcoding = VekXmlEnumTableOf(XFileTranscoding());
    ASSERT_EQ(RowCount(transcoding), 3u);
    EXPECT_STREQ(transcoding.rows[1].name, "XFILE-TRANSCODING-EXPECTED");
    EXPECT_EQ(transcoding.rows[2].value, 11);
}

TEST(XFileEnums, WrittenTexts) {
    // Pairs of values with the texts they are written as. 111, 209 and -2 have no file type row
    // and fall back to decimal digits. Usage 5 also gives digits, but from its first row, and
    // usage 3 gives them because it has no row.
    struct Case {
        int32_t fileType;
        int32_t usage;
        const char* fileTypeText;
        const char* usageText;
    } const cases[] = {
        {FILETYPE_MP3, 0, "FILETYPE-MP3", "XFILE-USAGE-NONE"},
        {FILETYPE_JPEG, 1, "FILETYPE-JPEG", "XFILE-USAGE-SMALL-ALBUM-ART-FOR-DIRECTORY-CONTENT"},
        {111, 2, "111", "2"},
        {FILETYPE_MPEGTS, 3, "FILETYPE-MPEGTS", "3"},
        {FILETYPE_UNKNOWN, 5, "FILETYPE-UNKNOWN", "5"},
        {209, 4096, "209", "4096"},
        {-2, -1, "-2", "-1"},
    };
    for (const Case& c : cases) {
        XFile file;
        // The casts let the record hold numbers that have no enumerator, as it may after reading a
        // number from a sender.
        file.fileType = static_cast<XFileType>(c.fileType);
        file.usage = static_cast<XFileUsage>(c.usage);
        const std::string document = Document(file);
        EXPECT_NE(document.find(std::string("<fileType>") + c.fileTypeText + "</fileType>"),
                  std::string::npos)
            << document;
        EXPECT_NE(document.find(std::string("<usage>") + c.usageText + "</usage>"),
                  std::string::npos)
            << document;
        std::unique_ptr<XFile> read = Deserialize<XFile>(document);
        ASSERT_TRUE(read);
        // Whatever text was chosen, it must lead back to the same number, including values that
        // are unknown or negative.
        EXPECT_EQ(read->fileType, c.fileType);
        EXPECT_EQ(read->usage, c.usage);
    }
    XFile fresh;
    // A default-constructed file has a named type, so it is written as text and not as a number.
    EXPECT_NE(Document(fresh).find("<fileType>FILETYPE-INVALID</fileType>"), std::string::npos);
}

TEST(XFileEnums, ReadTexts) {
    // Names must match exactly, including case, while numbers may have spaces around them and need
    // no row: "4097" reads as 4097. Empty text is accepted and gives 0. For rows that do not read,
    // the usage value is unused.
    struct Case {
        const char* usageText;
        bool reads;
        int32_t usage;
    } const cases[] = {
        {"XFILE-USAGE-ID3-ALBUM-ART", true, 2},
        {"2", true, 2},
        {" 2 ", true, 2},
        {"XFILE-USAGE-M4A-ALBUM-ART", true, 5},
        {"XFILE-USAGE-DOWNLOAD-ALBUM-ART", true, 4096},
        {"3", true, 3},
        {"4097", true, 4097},
        {"", true, 0},
        {"xfile-usage-id3-album-art", false, 0},
        {"XFILE-USAGE-BOGUS", false, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<XFile> read = Deserialize<XFile>(
            Message("XFile", std::string("<usage>") + c.usageText + "</usage>"));
        // Compares success with the expectation first; the usage is examined only when there is a
        // record to look at.
        ASSERT_EQ(read != nullptr, c.reads) << c.usageText;
        if (read) {
            EXPECT_EQ(read->usage, c.usage) << c.usageText;
        }
    }
    // One unreadable format text anywhere fails the whole record.
    EXPECT_FALSE(Deserialize<XFile>(Message("XFile", "<fileType>FILETYPE-BOGUS</fileType>")));
    // The failure comes from inside the music part, so an unreadable enumeration in a nested
    // record takes the outer record with it.
    EXPECT_FALSE(Deserialize<XFile>(
        Message("XFile", Part("music", "XMusic", "<albumarttype>JPEG</albumarttype>"))));
}

TEST(XMediaParts, DefaultPartsAreWrittenWholeAndInOrder) {
    XFile song;
    ASSERT_TRUE(song.SetMediaType(XMEDIA_TYPE_MUSIC));
    // Album art is set so that the comparisons below can show it has no effect on the text.
    song.Music()->SetAlbumArt("album art bytes");
    const std::string musicChildren = xmltest::DefaultMusicChildren();
    EXPECT_EQ(Element(*song.Music(), "music"),
              "<music xsi:type=\"XMusic\">" + musicChildren + "</music>");
    const std::string document = Document(song);
    // The part comes after usage and closes the record, so the expected text can run through to
    // the end tag of the file.
    EXPECT_NE(document.find("<usage>XFILE-USAGE-NONE</usage><music xsi:type=\"XMusic\">" +
                            musicChildren + "</music></XFile>"),
              std::string::npos);
    EXPECT_EQ(document.find("album art bytes"), std::string::npos);

    XPhoto photo;
    // A photo made by its constructor writes -1 for both coordinates. A photo part created by a
    // read starts from 0 instead, as a later test shows.
    EXPECT_EQ(Element(photo, "photo"),
              "<photo xsi:type=\"XPhoto\">" +
                  Children({{"xml-message-name", "XPhoto"}, {"colors", "0"}, {"depth", "0"},
                            {"width", "0"}, {"height", "0"}, {"horizontalDPI", "0"},
                            {"verticalDPI", "0"}, {"orientation", "0"}, {"title", ""},
                            {"subject", ""}, {"tags", ""}, {"comments", ""}, {"author", ""},
                            {"dateTaken", "0"}, {"cameraMaker", ""}, {"cameraModel", ""},
                            {"location", ""}, {"latitude", "-1"}, {"longitude", "-1"}}) +
                  "</photo>");

    XVideo video;
    // Kept apart from the closing tag because the chapter offsets are written behind these
    // children, and the second comparison reuses the same text.
    const std::string videoChildren = Children({
        {"xml-message-name", "XVideo"}, {"transcodingtype", "XFILE-NO-TRANSCODING"},
        {"title", ""}, {"dateTaken", "0"}, {"width", "0"}, {"height", "0"},
        {"aspect-ratio", "0"}, {"duration", "0"}, {"bit-rate", "0"}, {"audio-channels", "0"},
        {"audio-sample-rate", "0"}, {"num-chapters", "0"},
    });
    EXPECT_EQ(Element(video, "video"), "<video xsi:type=\"XVideo\">" + videoChildren + "</video>");
    // With no list, the first comparison sees no chapter element. Now each offset gets an element
    // of its own in list order, 90000 before 30, without sorting.
    video.chapter_offsets.emplace() = {90000, 30};
    EXPECT_EQ(Element(video, "video"),
              "<video xsi:type=\"XVideo\">" + videoChildren +
                  "<chapter-offsets>90000</chapter-offsets><chapter-offsets>30</chapter-offsets>"
                  "</video>");
}

TEST(XMediaParts, PartsRoundTrip) {
    XFile picture = xmltest::SamplePhoto(7);
    picture.Photo()->latitude = 48500000;    // 48.5 degrees north
    picture.Photo()->longitude = -2250000;  // 2.25 degrees west
    // Combines a two-byte UTF-8 character with characters that XML must escape, so the title
    // survives only if writing and reading treat both alike.
    picture.Photo()->title = "caf\xC3\xA9 <&>";
    std::unique_ptr<XFile> read = Deserialize<XFile>(xmltest::Serialize(picture, true));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->GetMediaType(), XMEDIA_TYPE_PHOTO);
    EXPECT_EQ(read->Photo()->latitude, 48500000);
    EXPECT_EQ(read->Photo()->longitude, -2250000);
    EXPECT_EQ(read->Photo()->title, picture.Photo()->title);
    EXPECT_EQ(Document(*read), Document(picture));

    XFile song = xmltest::SampleSong(9);
    song.Music()->SetAlbumArt("art");
    read = Deserialize<XFile>(xmltest::Serialize(song, false));
    ASSERT_TRUE(read);
    // The texts agree although the original has album art and the read song has none: the text
    // comparison cannot see the art, so it is checked separately.
    EXPECT_EQ(Document(*read), Document(song));
    EXPECT_EQ(read->Music()->GetAlbumArt(), "") << "album art never travels";

    XFile clip;
    clip.SetMediaType(XMEDIA_TYPE_VIDEO);
    // 16/9 has no exact binary form. The exact comparison below holds only if enough digits are
    // written to rebuild the same double, which can take 17.
    clip.Video()->aspect_ratio = 16.0 / 9.0;
    clip.Video()->chapter_offsets.emplace() = {1, 2, 3};
    read = Deserialize<XFile>(xmltest::Serialize(clip, false));
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->Video()->chapter_offsets);
    EXPECT_EQ(*read->Video()->chapter_offsets, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(read->Video()->aspect_ratio, 16.0 / 9.0);
}

TEST(XMediaParts, NumbersOutOfTheirRangeFailTheRead) {
    // Values at and just past the limits of the fields: 65535 fits channels and 255 fits kind,
    // while one more fails the read instead of wrapping to 0. Likewise a year of 70000 is refused,
    // not cut down to 4464, and 1e400 lies beyond the largest double, about 1.8e308.
    struct Case {
        const char* part;
        const char* children;
        bool reads;
    } const cases[] = {
        {"music", "<channels>65535</channels><kind>255</kind>", true},
        {"music", "<channels>65536</channels>", false},
        {"music", "<year>70000</year>", false},
        {"music", "<kind>256</kind>", false},
        {"music", "<compilation>256</compilation>", false},
        {"photo", "<orientation>256</orientation>", false},
        {"photo", "<latitude>-90000000</latitude>", true},
        {"video", "<aspect-ratio>1e400</aspect-ratio>", false},
    };
    for (const Case& c : cases) {
        // The type given here is the placeholder "X" for every part. The rows that read show that
        // the element's tag is enough to place the part.
        const std::string children = Part(c.part, "X", c.children);
        EXPECT_EQ(Deserialize<XFile>(Message("XFile", children)) != nullptr, c.reads) << children;
    }
}

// What a missing element leaves: the constructor's value in a record read
// as the root, the reset value in a record the read creates.
TEST(XFile, ConstructorValuesAgainstResetValues) {
    std::unique_ptr<XMusic> music = Deserialize<XMusic>(Message("XMusic", "<name>x</name>"));
    ASSERT_TRUE(music);
    // Read as the root, the record keeps the 2 its constructor set, because no element overwrites
    // it.
    EXPECT_EQ(music->channels, 2);
    EXPECT_EQ(music->kind, 2);
    EXPECT_EQ(music->name, "x");

    std::unique_ptr<XPhoto> photo = Deserialize<XPhoto>(Message("XPhoto", ""));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->latitude, -1);
    EXPECT_EQ(photo->longitude, -1);

    std::unique_ptr<XFile> root = Deserialize<XFile>(Message("XFile", "<music/>"));
    ASSERT_TRUE(root);
    // The root file keeps the constructor's invalid type. Compare the delta's items further down,
    // which have no fileType either and come out as unknown.
    EXPECT_EQ(root->fileType, FILETYPE_INVALID);
    ASSERT_EQ(root->GetMediaType(), XMEDIA_TYPE_MUSIC);
    EXPECT_EQ(root->music->channels, 0) << "a part the read creates starts from its reset values";
    EXPECT_EQ(root->music->kind, 0);
    root = Deserialize<XFile>(Message("XFile", "<photo/>"));
    ASSERT_TRUE(root);
    ASSERT_EQ(root->GetMediaType(), XMEDIA_TYPE_PHOTO);
    // 0 is a real coordinate, unlike the constructor's -1, so the two kinds of record differ in
    // what a missing coordinate looks like.
    EXPECT_EQ(root->photo->latitude, 0);
    EXPECT_EQ(root->photo->longitude, 0);

    // Nothing checks the parts while reading; the copy handed out drops both.
    XFile local;
    const std::string twoParts = Message("XFile", "<music/><photo/>");
    // Reads straight into the local record, with no copy made afterwards, which is the way to see
    // both parts still present.
    ASSERT_TRUE(VekXmlReadDocument(twoParts.data(), twoParts.size(), "XFile", local, 0));
    EXPECT_TRUE(local.music && local.photo);
    {
        // The scope ends the expectation before the delta below is read, where another object
        // counts its own assertion.
        ExpectAssertion several("<false>");
        root = Deserialize<XFile>(twoParts);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->GetMediaType(), 0);
        EXPECT_EQ(several.Seen(), 1u);
    }

    // Three items in one delta: a song, a photo and a file with two parts. The first two leave out
    // the fields whose starting values are checked below.
    const std::string items =
        Part("addedFiles", "XFile", "<id>1</id>" + Part("music", "XMusic", "<name>x</name>")) +
        Part("addedFiles", "XFile", "<id>2</id>" + Part("photo", "XPhoto", "<title>t</title>")) +
        Part("addedFiles", "XFile", "<id>3</id><music/><photo/>");
    std::unique_ptr<XFileSetDelta> delta;
    {
        ExpectAssertion twoParts("<false>");
        delta = Deserialize<XFileSetDelta>(Message("XFileSetDelta", items));
        // The count is one for three items, so the assertion comes from the third item and the
        // well-formed ones pass quietly.
        EXPECT_EQ(twoParts.Seen(), 1u);
    }
    ASSERT_TRUE(delta);
    ASSERT_TRUE(delta->addedFiles);
    const std::vector<XFile>& files = *delta->addedFiles;
    ASSERT_EQ(files.size(), 3u);
    // Items are created by the read and start from reset values: unknown type here, and 0 for
    // channels and kind below.
    EXPECT_EQ(files[0].fileType, FILETYPE_UNKNOWN);
    ASSERT_EQ(files[0].GetMediaType(), XMEDIA_TYPE_MUSIC);
    EXPECT_EQ(files[0].music->channels, 0);
    EXPECT_EQ(files[0].music->kind, 0);
    EXPECT_STREQ(files[0].music->getName(), "XMusic");
    ASSERT_EQ(files[1].GetMediaType(), XMEDIA_TYPE_PHOTO);
    EXPECT_EQ(files[1].photo->latitude, 0);
    EXPECT_EQ(files[1].photo->longitude, 0);
    EXPECT_EQ(files[2].id, 3u);
    EXPECT_EQ(files[2].GetMediaType(), 0) << "an item with two parts arrives with none";
}

TEST(XFile, SetMediaTypeSequence) {
    XFile file;
    EXPECT_EQ(file.GetMediaType(), 0);
    // 3 is not a media type and 0 is not a way to clear one. Both are refused and leave the record
    // without a part.
    EXPECT_FALSE(file.SetMediaType(3));
    EXPECT_FALSE(file.SetMediaType(0));
    EXPECT_EQ(file.GetMediaType(), 0);
    EXPECT_TRUE(file.SetMediaType(XMEDIA_TYPE_MUSIC));
    EXPECT_EQ(file.GetMediaType(), XMEDIA_TYPE_MUSIC);
    const XMusic* part = file.music.get();
    // Once a part is present, even asking for the same type is refused. The pointer comparison
    // below proves that the part was not replaced by a fresh one.
    EXPECT_FALSE(file.SetMediaType(XMEDIA_TYPE_MUSIC));
    EXPECT_FALSE(file.SetMediaType(XMEDIA_TYPE_PHOTO));
    EXPECT_EQ(file.music.get(), part) << "the present part stays";
    EXPECT_FALSE(file.photo);
    // Dropping the part is what makes a different type possible; SetMediaType never switches by
    // itself.
    file.ResetMediaType();
    EXPECT_EQ(file.GetMediaType(), 0);
    EXPECT_TRUE(file.SetMediaType(XMEDIA_TYPE_PHOTO));
    EXPECT_EQ(file.GetMediaType(), XMEDIA_TYPE_PHOTO);
    EXPECT_EQ(file.photo->latitude, -1) << "a new part has its constructor values";
    file.ResetMediaType();
    EXPECT_TRUE(file.SetMediaType(XMEDIA_TYPE_VIDEO));
    EXPECT_EQ(file.GetMediaType(), XMEDIA_TYPE_VIDEO);
}

TEST(XFile, PartAccessors) {
    // A row puts the record in a state, calls one accessor and lists what it must return and
    // trace. A typeAfter of -1 means that the call left the record with two parts.
    struct Case {
        const char* what;
        int present;  // the record's part before the call (0: none)
        std::function<bool(XFile&)> call;  // true when a part came back
        bool returnsPart;
        std::vector<std::string> traces;  // the error records, in order
        int typeAfter;
    };
    // The return type is written out because a lambda would otherwise deduce a value and return a
    // copy, and the constant accessor would then be tested on a different record.
    const auto constFile = [](XFile& f) -> const XFile& { return f; };
    // Constant accessors return null when their part is missing and change nothing. Changing
    // accessors trace an error too, but create the part and return it: Photo on an empty record
    // ends as a photo, while Music on a photo leaves both parts and the type becomes -1.
    const std::vector<Case> cases = {
        {"constant Music on a photo", XMEDIA_TYPE_PHOTO,
         [&](XFile& f) { return constFile(f).Music() != nullptr; }, false,
         {"Assertion failure <music>", kSerious}, XMEDIA_TYPE_PHOTO},
        {"constant Photo on a song", XMEDIA_TYPE_MUSIC,
         [&](XFile& f) { return constFile(f).Photo() != nullptr; }, false,
         {"Assertion failure <photo>", kSetFirst}, XMEDIA_TYPE_MUSIC},
        {"constant Video without a part", 0,
         [&](XFile& f) { return constFile(f).Video() != nullptr; }, false,
         {"Assertion failure <video>", kSetFirst}, 0},
        {"constant Music on a song", XMEDIA_TYPE_MUSIC,
         [&](XFile& f) { return constFile(f).Music() == f.music.get(); }, true, {},
         XMEDIA_TYPE_MUSIC},
        {"changing Photo without a part", 0,
         [](XFile& f) { return f.Photo() == f.photo.get(); }, true,
         {"Assertion failure <photo>", kSetFirst}, XMEDIA_TYPE_PHOTO},
        {"changing Music on a photo", XMEDIA_TYPE_PHOTO,
         [](XFile& f) { return f.Music() == f.music.get(); }, true,
         {"Assertion failure <music>", kSetFirst}, -1},
        {"changing Video on a song", XMEDIA_TYPE_MUSIC,
         [](XFile& f) { return f.Video() == f.video.get(); }, true,
         {"Assertion failure <video>", kSetFirst}, -1},
        {"changing Video on a video", XMEDIA_TYPE_VIDEO,
         [](XFile& f) { return f.Video() == f.video.get(); }, true, {}, XMEDIA_TYPE_VIDEO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XFile file;
        // SetMediaType refuses 0, so a row without a part has to skip the call.
        if (c.present != 0) {
            ASSERT_TRUE(file.SetMediaType(c.present));
        }
        {
            // The prefix covers the assertions of all three accessors; which one was raised is
            // settled by the exact traces compared below.
            ExpectAssertion missing("Assertion failure <");
            TraceCapture capture;
            EXPECT_EQ(c.call(file), c.returnsPart);
            EXPECT_EQ(ErrorMessages(capture), c.traces) << capture.Dump();
        }
        // GetMediaType itself raises the assertion on a record with two parts, so this has to be
        // in place before the call.
        ExpectAssertion twoParts("<false>");
        EXPECT_EQ(file.GetMediaType(), c.typeAfter);
        // One assertion for the rows that end with two parts and none for the others.
        EXPECT_EQ(twoParts.Seen(), c.typeAfter == -1 ? 1u : 0u);
    }
}

TEST(XFile, CopiesTakeOnlyTheReportedPart) {
    XFile song = xmltest::SampleSong(5);
    song.Music()->SetAlbumArt("art");
    XFile copy(song);
    ASSERT_EQ(copy.GetMediaType(), XMEDIA_TYPE_MUSIC);
    // The copy has a part of its own, so changing or destroying one file does not reach the other.
    EXPECT_NE(copy.music.get(), song.music.get());
    EXPECT_EQ(Document(copy), Document(song));
    // Copies in memory carry the album art even though it is never written; the equal documents
    // above would not reveal its loss.
    EXPECT_EQ(copy.Music()->GetAlbumArt(), "art");

    // The target begins as a photo so that the assignment has a part of another kind to remove.
    XFile target = xmltest::SamplePhoto(6);
    target = song;
    EXPECT_EQ(target.GetMediaType(), XMEDIA_TYPE_MUSIC) << "the target's own part is gone";
    EXPECT_EQ(Document(target), Document(song));
    // Assigning a file to itself must not drop the part before it has been copied.
    target = target;
    EXPECT_EQ(target.GetMediaType(), XMEDIA_TYPE_MUSIC);

    XFile twoParts = xmltest::SamplePhoto(8);
    {
        ExpectAssertion coding("Assertion failure <");
        // Calling the changing accessor on a photo adds a music part beside it, which is how a
        // record with two parts is made here.
        twoParts.Music();
    }
    ExpectAssertion several("<false>");
    const XFile copied(twoParts);
    EXPECT_EQ(copied.GetMediaType(), 0);
    XFile assigned = xmltest::SampleSong(9);
    // The target's own song is removed although the source offers no single part to replace it;
    // plain fields such as the id are still copied.
    assigned = twoParts;
    EXPECT_EQ(assigned.GetMediaType(), 0);
    EXPECT_EQ(assigned.id, twoParts.id);
    // One assertion for the copy construction and one for the assignment. Asking the results for
    // their type adds none, since they hold no part.
    EXPECT_EQ(several.Seen(), 2u);
}

TEST(XFile, MessageNameOfCopies) {
    // There is no message name element, so the first child, here tagged name, supplies it.
    const std::string document =
        xmltest::kDeclaration + std::string("<XFile><name>Other</name><id>4</id></XFile>");
    XFile read;
    // Reading into a local record keeps the name that was read. Deserialize hands out a copy,
    // which would hide it.
    ASSERT_TRUE(VekXmlReadDocument(document.data(), document.size(), "XFile", read, 0));
    EXPECT_STREQ(read.getName(), "Other") << "the first child is the name, whatever its tag";
    EXPECT_EQ(read.id, 4u);
    const XFile copy(read);
    // Copy construction gives the type's own name again and does not carry over the one that was
    // read.
    EXPECT_STREQ(copy.getName(), "XFile");
    std::unique_ptr<XFile> handedOut = Deserialize<XFile>(document);
    ASSERT_TRUE(handedOut);
    EXPECT_STREQ(handedOut->getName(), "XFile") << "the entry point hands out a copy";
    XFile assigned;
    assigned.xmlMessageName = "Mine";
    assigned = read;
    // Assignment copies the fields but leaves the target's message name alone; a delta or a video
    // takes the source's name instead.
    EXPECT_STREQ(assigned.getName(), "Mine");
    EXPECT_EQ(assigned.id, 4u);

    XVideo video;
    video.xmlMessageName = "Renamed";
    video.chapter_offsets.emplace() = {5};
    const XVideo videoCopy(video);
    // A video follows the delta's rule: a copy is named after its type, and an assignment takes
    // the source's name.
    EXPECT_STREQ(videoCopy.getName(), "XVideo");
    ASSERT_TRUE(videoCopy.chapter_offsets);
    // Separate storage for the offsets, so neither video depends on the lifetime of the other.
    EXPECT_NE(videoCopy.chapter_offsets.get(), video.chapter_offsets.get());
    XVideo videoAssigned;
    videoAssigned.chapter_offsets.emplace() = {1, 2};
    // The two old offsets must be replaced by the single 5, and assigning an empty video
    // afterwards must remove the list altogether.
    videoAssigned = video;
    EXPECT_STREQ(videoAssigned.getName(), "Renamed");
    EXPECT_EQ(*videoAssigned.chapter_offsets, std::vector<uint32_t>{5});
    videoAssigned = XVideo();
    EXPECT_FALSE(videoAssigned.chapter_offsets);

    XMusic music;
    music.xmlMessageName = "Tune";
    music.SetAlbumArt("art");
    const XMusic musicCopy(music);
    // Copying a music part keeps a changed name, unlike copying a file or a video, so the rule
    // cannot be assumed to be shared by the record types.
    EXPECT_STREQ(musicCopy.getName(), "Tune");
    EXPECT_EQ(musicCopy.GetAlbumArt(), "art");
}

TEST(XFile, ResetValues) {
    XFile file = xmltest::SampleSong(3);
    // A reset differs from a fresh construction: the name becomes empty and the type unknown,
    // where the default constructor gives "XFile" and the invalid type. It also drops the song
    // part.
    file.soap_default(nullptr);
    EXPECT_STREQ(file.getName(), "");
    EXPECT_EQ(file.fileType, FILETYPE_UNKNOWN);
    EXPECT_EQ(file.GetMediaType(), 0);
    EXPECT_TRUE(file.displayPath.empty());
    EXPECT_EQ(file.size, 0u);

    XMusic music;
    music.SetAlbumArt("art");
    music.soap_default(nullptr);
    // The constructor sets channels and kind to 2, but a reset leaves 0. These are the values seen
    // in parts that a read creates.
    EXPECT_EQ(music.channels, 0);
    EXPECT_EQ(music.kind, 0);
    // The art has to be cleared explicitly with the rest, although it is not among the written
    // fields.
    EXPECT_EQ(music.GetAlbumArt(), "");

    XVideo video;
    video.chapter_offsets.emplace() = {1};
    video.soap_default(nullptr);
    // The list becomes absent, not empty, so no offsets remain from before the reset.
    EXPECT_FALSE(video.chapter_offsets);
}

}  // namespace
