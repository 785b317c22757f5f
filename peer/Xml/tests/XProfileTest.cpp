// Player profiles and their files: constructor against reset values, the
// bytes of a profile, loading a profile file in every state it can be in,
// matching players, and the profile files the application ships.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>

#include "XProfileClients.h"
#include "XmlMediaTestSupport.h"
#include "XmlTestCommand.h"
#include "TestTree.h"

namespace {

using xmltest::Children;
using xmltest::Element;

// Wraps the given child elements in one list entry. Calls can be joined with + to put several
// entries in a file, and an empty argument gives an entry with no children.
std::string Entry(const std::string& children) {
    return "<profiles>" + children + "</profiles>";
}

// Puts the entries between the root tags with no blanks of its own, so a test that wants white
// space or comments passes them inside entries. The root name decides which list the file belongs
// to.
std::string ProfileFile(const std::string& root, const std::string& entries) {
    return std::string(xmltest::kDeclaration) + "<" + root + ">" + entries + "</" + root + ">";
}

// Construction and reset give different values: a new photo profile has the large size and a new
// video profile 44100, while soap_default leaves the small size and 0. The difference matters
// because entries loaded from a file start from the reset values.
TEST(XProfile, ConstructorAndResetValues) {
    XProfile base;
    XMusicProfile music;
    XPhotoProfile photo;
    XVideoProfile video;
    EXPECT_EQ(base.GetProfileType(), XPROFILE_TYPE_BASE);
    EXPECT_EQ(music.GetProfileType(), XPROFILE_TYPE_MUSIC);
    EXPECT_EQ(photo.GetProfileType(), XPROFILE_TYPE_PHOTO);
    EXPECT_EQ(video.GetProfileType(), XPROFILE_TYPE_VIDEO);
    // Instantiate hands profiles out through the base type, so the derived type has to be reported
    // through a base reference too.
    const XProfile& asBase = video;
    EXPECT_EQ(asBase.GetProfileType(), XPROFILE_TYPE_VIDEO);

    EXPECT_EQ(photo.imageSize, XPHOTO_LARGE_IMAGE);
    EXPECT_EQ(video.audioSampleRate, 44100u);
    // Filled in first, so that the empty list and name checked below can only come from the reset.
    photo.fileFormatsSupported = {FILETYPE_JPEG};
    photo.profileName = "x";
    photo.soap_default(nullptr);
    video.soap_default(nullptr);
    EXPECT_EQ(photo.imageSize, XPHOTO_SMALL_IMAGE);
    EXPECT_TRUE(photo.fileFormatsSupported.empty());
    EXPECT_EQ(photo.profileName, "");
    EXPECT_EQ(video.audioSampleRate, 0u);
}

// The whole text is compared, so the order of elements counts: the base members come first, then
// those of the derived profile. The derived type also writes its name in xsi:type, which the base
// profile below does not.
TEST(XProfile, ProfileElementsBaseFirst) {
    XMusicProfile music;
    music.profileName = "VLC/";
    // Known formats are written by name with a hyphen, one element per list item. The value 111
    // has no name and is written as its digits instead.
    music.fileFormatsSupported = {FILETYPE_MP3, FILETYPE_FLAC, static_cast<XFileType>(111)};
    music.transcodeFudgeFactor = -5;
    EXPECT_EQ(Element(music, "profiles"),
              "<profiles xsi:type=\"XMusicProfile\">" +
                  Children({{"isDefault", "false"},
                            {"profileName", "VLC/"},
                            {"playerName", ""},
                            {"fileFormatsSupported", "FILETYPE-MP3"},
                            {"fileFormatsSupported", "FILETYPE-FLAC"},
                            {"fileFormatsSupported", "111"},
                            {"bitRateThreshold", "0"},
                            {"requestedBitRate", "0"},
                            {"vbrSupported", "false"},
                            {"maxAlbumArtSize", "0"},
                            {"albumArtOnly", "false"},
                            {"twoByteHack", "false"},
                            {"transcodeFudgeFactor", "-5"}}) +
                  "</profiles>");
    XProfile base;
    EXPECT_EQ(Element(base, "p"),
              "<p>" + Children({{"isDefault", "false"}, {"profileName", ""}, {"playerName", ""}}) +
                  "</p>")
        << "the base profile is a plain record";
    XPhotoProfile photo;
    // Searching for two neighbouring tags pins that maxWidth directly follows imageSize, without
    // fixing the rest of the element.
    EXPECT_NE(Element(photo, "photo").find("<imageSize>XPHOTO-LARGE-IMAGE</imageSize><maxWidth>"),
              std::string::npos);
    XVideoProfile video;
    // The fragment runs up to the closing tag, so these three must be the last elements, in this
    // order.
    EXPECT_NE(Element(video, "video").find("<audioSampleRate>44100</audioSampleRate>"
                                           "<requestThumbnail>false</requestThumbnail>"
                                           "<segmentDuration>0</segmentDuration></video>"),
              std::string::npos);
}

// Names are compared with case: "xmusicprofile" is not the music profile. An unknown, empty or
// null name yields a base profile rather than a null pointer, and the caller owns the result.
TEST(XProfile, InstantiateByName) {
    const std::vector<std::pair<const char*, XProfileType>> cases = {
        {"XMusicProfile", XPROFILE_TYPE_MUSIC}, {"XPhotoProfile", XPROFILE_TYPE_PHOTO},
        {"XVideoProfile", XPROFILE_TYPE_VIDEO}, {"XProfile", XPROFILE_TYPE_BASE},
        {"xmusicprofile", XPROFILE_TYPE_BASE},  {"", XPROFILE_TYPE_BASE},
        {nullptr, XPROFILE_TYPE_BASE},
    };
    for (const auto& [name, type] : cases) {
        std::unique_ptr<XProfile> profile = XProfile::Instantiate(name);
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->GetProfileType(), type) << (name != nullptr ? name : "(none)");
    }
}

// Size words are matched exactly, so "LargeImage" counts as unknown. Unknown words and null both
// give the medium size, which is neither the constructor's nor the reset value.
TEST(XProfile, SizeWordsAndPlayerMatching) {
    const std::vector<std::pair<const char*, XPhotoImageSize>> words = {
        {"smallImage", XPHOTO_SMALL_IMAGE}, {"mediumImage", XPHOTO_MEDIUM_IMAGE},
        {"largeImage", XPHOTO_LARGE_IMAGE}, {"LargeImage", XPHOTO_MEDIUM_IMAGE},
        {"huge", XPHOTO_MEDIUM_IMAGE},      {nullptr, XPHOTO_MEDIUM_IMAGE},
    };
    for (const auto& [word, size] : words)
        EXPECT_EQ(XPhotoImageSizeFromWord(word), size) << (word != nullptr ? word : "(none)");

    // A profile matches when its name is a prefix of the user agent, ignoring the case of ASCII
    // letters. "iTunes" is shorter than "iTunes/" and fails, and a name further along the agent
    // does not count. Bytes outside ASCII must be equal: A9 against 89 fails although the two
    // spell the same letter in lower and upper case.
    struct Case {
        const char* profileName;
        const char* userAgent;
        bool matches;
    } const cases[] = {
        {"iTunes/", "iTunes/12.8 (Macintosh; OS X 10.14)", true},
        {"iTunes/", "ITUNES/4.6", true},
        {"iTunes/", "iTunes", false},
        {"iTunes/", "Mozilla/5.0 iTunes/12", false},
        {"PLAYSTATION 3", "PLAYSTATION 3", true},
        {"", "anything", true},
        {"", "", true},
        {"caf\xC3\xA9", "CAF\xC3\xA9 1.0", true},
        {"caf\xC3\xA9", "caf\xC3\x89", false},
    };
    for (const Case& c : cases) {
        XProfile profile;
        profile.profileName = c.profileName;
        EXPECT_EQ(profile.Matches(c.userAgent), c.matches) << c.profileName << " / " << c.userAgent;
    }
}

// The test framework builds a new fixture for each test, so each one writes into its own temporary
// folder.
class ProfileFiles : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        return _folder.Write(name, bytes);
    }
    xmltest::TempFolder _folder;
};

TEST_F(ProfileFiles, LoadResults) {
    // The lambda runs at once, so the compressed bytes can be const. It checks with EXPECT because
    // ASSERT returns without a value and would not compile in a lambda that returns a string. With
    // -n, gzip stores no name or time.
    const std::string gzipped = [] {
        const xmltest::CommandResult gzip = xmltest::RunCommand(
            {"gzip", "-c", "-n"},
            ProfileFile("MusicClients", Entry("<profileName>gz/</profileName>")));
        EXPECT_EQ(gzip.status, 0);
        return gzip.output;
    }();
    // A folder in place of a file is expected to count as malformed, not as a file that could not
    // be opened.
    const std::string folder = _folder.File("folder.xml");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // In the "not closed" case the text after the declaration is 14 + 21 + 15 = 50 characters, so
    // cutting at 60 loses the end only while the declaration is longer than 10 characters. Check
    // the cut if the root name or declaration changes.
    struct Case {
        const char* what;
        std::string path;
        int result;
        size_t profiles;  // the list's length afterwards (one profile before)
    } const cases[] = {
        {"no such file", _folder.File("missing.xml"), kXProfileFileNotOpened, 1},
        {"the other list's root",
         Write("photo.xml", ProfileFile("PhotoClients", Entry("<profileName>p</profileName>"))),
         kXProfileFileMalformed, 1},
        {"a root without entries", Write("empty.xml", ProfileFile("MusicClients", "")),
         kXProfileFileRead, 0},
        {"gzip-compressed", Write("gz.xml", gzipped), kXProfileFileRead, 1},
        {"three entries with comments and blanks",
         Write("three.xml",
               ProfileFile("MusicClients", "\n  <!-- first -->\n  " + Entry("") + "\n  " +
                                               Entry("") + Entry("") + "\n")),
         kXProfileFileRead, 3},
        {"letters in a number",
         Write("bad.xml", ProfileFile("MusicClients", Entry("<bitRateThreshold>lots</bitRateThreshold>"))),
         kXProfileFileMalformed, 1},
        {"an unknown format name",
         Write("format.xml",
               ProfileFile("MusicClients", Entry("<fileFormatsSupported>MP3</fileFormatsSupported>"))),
         kXProfileFileMalformed, 1},
        {"not closed", Write("open.xml", ProfileFile("MusicClients", Entry("")).substr(0, 60)),
         kXProfileFileMalformed, 1},
        {"an empty file", Write("zero.xml", ""), kXProfileFileMalformed, 1},
        {"a folder", folder, kXProfileFileMalformed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MusicClients clients;
        // Starting with one profile shows that a successful load replaces the list: three entries
        // give 3, not 4, and a root without entries gives 0. A failed load must leave the one
        // profile in place.
        clients.profiles.resize(1);
        clients.profiles[0].profileName = "kept";
        EXPECT_EQ(clients.Load(VekFilePath(c.path)), c.result);
        EXPECT_EQ(clients.profiles.size(), c.profiles);
        // Element 0 is looked at only after a failure, since a successful load may leave the list
        // empty.
        if (c.result != kXProfileFileRead) {
            EXPECT_EQ(clients.profiles[0].profileName, "kept") << "the list is left as it was";
        }
    }
    rmdir(folder.c_str());
}

TEST_F(ProfileFiles, EntriesReadFromResetValues) {
    // The entry repeats a single-valued element, spreads the formats between other elements and
    // holds an unknown element with a child. None of these may make the load fail.
    const std::string path = Write(
        "PhotoClients.xml",
        ProfileFile("PhotoClients",
                    Entry("<profileName>first</profileName><profileName>second</profileName>"
                          "<fileFormatsSupported>FILETYPE-PNG</fileFormatsSupported>"
                          "<maxWidth>640</maxWidth>"
                          "<fileFormatsSupported>FILETYPE-JPEG</fileFormatsSupported>"
                          "<unknown><deep/></unknown>"
                          "<fileFormatsSupported>129</fileFormatsSupported>") +
                        Entry("<imageSize>2</imageSize><chunkingSupported>1</chunkingSupported>")));
    PhotoClients clients;
    ASSERT_EQ(clients.Load(VekFilePath(path)), kXProfileFileRead);
    ASSERT_EQ(clients.profiles.size(), 2u);
    const XPhotoProfile& first = clients.profiles[0];
    EXPECT_EQ(first.profileName, "first") << "the first of a repeated element wins";
    EXPECT_EQ(first.imageSize, XPHOTO_SMALL_IMAGE) << "no imageSize: the reset value, not LARGE";
    // The formats are collected in file order although maxWidth and the unknown element stand
    // between them. The number 129 reads as FILETYPE_JPEG, so a format may be given by name or by
    // number.
    EXPECT_EQ(first.fileFormatsSupported,
              (std::vector<XFileType>{FILETYPE_PNG, FILETYPE_JPEG, FILETYPE_JPEG}));
    EXPECT_EQ(first.maxWidth, 640u);
    // An imageSize of 2 reads as the large size, and 1 reads as true for a flag.
    EXPECT_EQ(clients.profiles[1].imageSize, XPHOTO_LARGE_IMAGE);
    EXPECT_TRUE(clients.profiles[1].chunkingSupported);
    // The second entry has no name and must not take over "first" from the entry before it.
    EXPECT_EQ(clients.profiles[1].profileName, "");
}

TEST(ProfileLists, FirstServingProfileWins) {
    MusicClients music;
    for (const char* name : {"", "iTunes/", "VLC/"}) {
        XMusicProfile profile;
        profile.profileName = name;
        profile.playerName = std::string("player ") + name;
        music.profiles.push_back(profile);
    }
    // An empty profileName serves every player: first in the list, it shadows the rest.
    ASSERT_NE(music.Find("iTunes/12.8"), nullptr);
    // Comparing addresses shows that Find returns a pointer into the list itself, not a copy.
    // Changing the list can therefore invalidate an earlier result.
    EXPECT_EQ(music.Find("iTunes/12.8"), &music.profiles[0]);
    EXPECT_EQ(music.Find("VLC/3.0.18 LibVLC/3.0.18"), &music.profiles[0]);
    EXPECT_EQ(music.Find(nullptr), nullptr) << "no User-Agent: the caller's default";
    // Matches accepts an empty agent for an empty name, yet Find returns null here although such a
    // profile is first in the list.
    EXPECT_EQ(music.Find(""), nullptr);
    // With the catch-all gone, "iTunes/" moves to index 0 and "VLC/" to index 1, and an agent that
    // fits neither gets null.
    music.profiles.erase(music.profiles.begin());
    EXPECT_EQ(music.Find("vlc/3.0"), &music.profiles[1]);
    EXPECT_EQ(music.Find("Winamp"), nullptr);

    PhotoClients photos;
    // Two entries share one name and differ only in size, so the size has to pick between them. A
    // size without an entry gives null rather than the nearest one.
    for (XPhotoImageSize size : {XPHOTO_SMALL_IMAGE, XPHOTO_LARGE_IMAGE}) {
        XPhotoProfile profile;
        profile.profileName = "iPhoto/";
        profile.imageSize = size;
        photos.profiles.push_back(profile);
    }
    EXPECT_EQ(photos.Find("iPhoto/9.0", XPHOTO_LARGE_IMAGE), &photos.profiles[1]);
    EXPECT_EQ(photos.Find("iPhoto/9.0", XPHOTO_SMALL_IMAGE), &photos.profiles[0]);
    EXPECT_EQ(photos.Find("iPhoto/9.0", XPHOTO_MEDIUM_IMAGE), nullptr);
}

// The profile files the application ships, from the source tree, and the
// copies the build places in the program's resource folder.
TEST(ShippedProfiles, LoadAndServeTheirPlayers) {
    // File names are appended directly, so this path has to end in a separator, as does the
    // program folder's path below.
    const std::string source = SourceTreePath(HALVANE_SHIPPED_PROFILES);
    const xmltest::CommandResult expat = xmltest::RunCommand(
        {"/usr/bin/python3", "-c", xmltest::kExpatCheck, source + "MusicClients.xml",
         source + "PhotoClients.xml"});
    EXPECT_EQ(expat.status, 0) << "well-formed for any XML tool: " << expat.output;
    for (const char* name : {"MusicClients.xml", "PhotoClients.xml"}) {
        // Two empty texts would compare equal, so the source is first shown to have content. The
        // comparison sits inside EXPECT_TRUE so that a failure does not print both files in full.
        EXPECT_FALSE(ReadTextFile(source + name).empty()) << name;
        EXPECT_TRUE(ReadTextFile(BuildTreePath(HALVANE_PROGRAM_FOLDER) + name) ==
                    ReadTextFile(source + name))
            << name << " ships in the resource folder";
    }

    MusicClients music;
    ASSERT_EQ(music.Load(VekFilePath(source + "MusicClients.xml")), kXProfileFileRead);
    // The loop below would pass without checking anything if the list were empty.
    ASSERT_FALSE(music.profiles.empty());
    for (const XMusicProfile& profile : music.profiles) {
        SCOPED_TRACE(profile.profileName);
        EXPECT_FALSE(profile.profileName.empty()) << "an empty name would shadow what follows";
        EXPECT_FALSE(profile.playerName.empty());
        EXPECT_FALSE(profile.isDefault);
        ASSERT_FALSE(profile.fileFormatsSupported.empty());
        EXPECT_EQ(profile.fileFormatsSupported[0], FILETYPE_MP3)
            << "one converted copy per song serves every player";
        // The threshold may equal the requested rate but not lie below it. As the requested rate
        // must be above 0, the threshold is too.
        EXPECT_GE(profile.bitRateThreshold, profile.requestedBitRate);
        EXPECT_GT(profile.requestedBitRate, 0u);
        // The range check relies on the numeric order of the enumerators, with both ends included.
        for (XFileType type : profile.fileFormatsSupported)
            EXPECT_TRUE(type >= FILETYPE_M4P && type <= FILETYPE_MP2) << type;
    }
    // Names match only from the start of the agent, so the browser's line needs an entry that
    // begins like "Mozilla/"; one named "Firefox/" would not serve it.
    for (const char* agent : {"iTunes/12.8.2 (Macintosh; OS X 10.14.6)", "VLC/3.0.18 LibVLC/3.0.18",
                              "Windows-Media-Player/12.0.7601.17514", "PLAYSTATION 3",
                              "Xbox/2.0.4548.0 UPnP/1.0 Xbox/2.0.4548.0",
                              "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0"}) {
        EXPECT_NE(music.Find(agent), nullptr) << agent;
    }

    PhotoClients photos;
    ASSERT_EQ(photos.Load(VekFilePath(source + "PhotoClients.xml")), kXProfileFileRead);
    ASSERT_FALSE(photos.profiles.empty());
    for (const XPhotoProfile& profile : photos.profiles) {
        SCOPED_TRACE(profile.profileName);
        EXPECT_FALSE(profile.profileName.empty());
        EXPECT_GT(profile.maxWidth, 0u);
        EXPECT_GT(profile.maxHeight, 0u);
        ASSERT_FALSE(profile.fileFormatsSupported.empty());
        EXPECT_EQ(profile.fileFormatsSupported[0], FILETYPE_JPEG);
        // Every player has one entry per size class, each larger than the one before.
        for (XPhotoImageSize size : {XPHOTO_SMALL_IMAGE, XPHOTO_MEDIUM_IMAGE, XPHOTO_LARGE_IMAGE})
            EXPECT_NE(photos.Find(profile.profileName.c_str(), size), nullptr) << size;
        if (profile.imageSize != XPHOTO_SMALL_IMAGE) {
            // A profile's own name works as the agent because a name is a prefix of itself, though
            // an earlier entry of the same size with a shorter matching name would be found
            // instead. Subtracting 1 steps down one size class, which relies on consecutive
            // enumerators and is why the small size is left out.
            const XPhotoProfile* smaller = photos.Find(
                profile.profileName.c_str(), static_cast<XPhotoImageSize>(profile.imageSize - 1));
            ASSERT_NE(smaller, nullptr);
            EXPECT_GT(profile.maxWidth, smaller->maxWidth);
        }
    }
    EXPECT_NE(photos.Find("iPhoto/9.6.1", XPHOTO_SMALL_IMAGE), nullptr);
}

}  // namespace
