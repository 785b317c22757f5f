// Player profiles and the transcoding decision, with the test program's own
// profile files beside it and the built-in profiles with and without the
// DLNA test switch.

#include "ClientCacheTestSupport.h"

namespace {

using namespace clientcachetest;

// Builds a music file with just the fields the transcoding decision is tested on: format, bitrate
// in kbit/s and the file's own transcoding rule. The media type is set to music before the music
// record is filled in.
XFile musicFile(XFileType type, uint16_t bitrate, XFileTranscoding transcoding = XFILE_NO_TRANSCODING) {
    XFile file;
    file.id = 3;
    file.fileType = type;
    file.SetMediaType(XMEDIA_TYPE_MUSIC);
    file.Music()->bitrate = bitrate;
    file.Music()->transcodingtype = transcoding;
    return file;
}

class Profiles : public ClientCacheTest {
protected:
    // Opens the cache and lists two peers: bob, a friend, and alice's Laptop, another computer of
    // the local account. StartConfig has to come first, and Id finds the two by name and location
    // afterwards.
    void OpenWithFriends() {
        Open();
        Merge({Listed("bob", "Den", 1), Listed("alice", "Laptop", 1)});
    }
};

TEST_F(Profiles, PlayersGetTheFirstProfileTheirNameBeginsWith) {
    StartConfig();
    TestableCache& cache = Make();
    struct Case {
        const char* client;
        const char* player;
    };
    // The profile's name must be a prefix of the client's, whatever the case: "TUNEPLAYER/" fits,
    // "TunePlayer" without the slash does not. The first fit wins, and "Any Player" takes the
    // names that fit no other. A null or empty name goes straight to the built-in profile.
    const Case cases[] = {
        {nullptr, "Default"},
        {"TunePlayer/2.1 (X11)", "Tune Player"},
        {"tuneplayer/2.1", "Tune Player"},
        {"TUNEPLAYER/", "Tune Player"},
        {"TunePlayer", "Any Player"},  // shorter than the profile's name
        {"NoFormats/1", "No Formats"},
        {"Other/1.0", "Any Player"},
        {"", "Default"},  // an empty name is no name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client ? c.client : "(none)");
        EXPECT_EQ(cache.GetXMusicProfile(c.client).playerName, c.player);
    }
}

TEST_F(Profiles, PhotoProfilesBySizeWithTheBuiltInOnesBehind) {
    StartConfig();
    TestableCache& cache = Make();
    struct Case {
        const char* client;
        const char* size;
        const char* player;
        uint32_t side;
    };
    // Client name and size must both fit a profile from the file; otherwise the built-in profile
    // of that size is used. Photo Viewer has no medium entry, so mediumImage gives 600. An unknown
    // or missing size counts as medium, which is also 600.
    const Case cases[] = {
        {"photoviewer/1", "smallImage", "Photo Viewer", 240},
        {"PhotoViewer/1", "largeImage", "Photo Viewer", 2048},
        {"PhotoViewer/1", "mediumImage", "Default", 600},
        {"PhotoViewer/1", "hugeImage", "Default", 600},
        {"PhotoViewer/1", nullptr, "Default", 600},
        {"Other/1", "smallImage", "Default", 120},
        {"Other/1", "largeImage", "Default", 1024},
        {nullptr, "smallImage", "Default", 120},
        {nullptr, "SmallImage", "Default", 600},  // size words are exact
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client ? c.client : "(none)") + " " + (c.size ? c.size : "(none)"));
        const XPhotoProfile& profile = cache.GetXPhotoProfile(c.client, c.size);
        EXPECT_EQ(profile.playerName, c.player);
        EXPECT_EQ(profile.maxWidth, c.side);
        EXPECT_EQ(profile.maxHeight, c.side);
    }
    // The built-in table is indexed by image size, so each entry's imageSize must equal its
    // position; reordering the entries would hand out the wrong dimensions.
    for (int size = 0; size < XPHOTO_MAX_IMAGE_SIZE; ++size) {
        const XPhotoProfile& builtIn = g_DefaultPhotoProfile[size];
        EXPECT_TRUE(builtIn.isDefault);
        EXPECT_EQ(builtIn.imageSize, size);
        EXPECT_EQ(builtIn.fileFormatsSupported, (std::vector<XFileType>{FILETYPE_PNG, FILETYPE_JPEG}));
        EXPECT_FALSE(builtIn.chunkingSupported);
    }
}

TEST_F(Profiles, TheBuiltInMusicProfileFollowsTheDlnaTestSwitch) {
    struct Case {
        const char* client;
        const char* player;
        std::vector<XFileType> formats;
        uint32_t bitRate;
    };
    const Case cases[] = {
        {"", "Default", {FILETYPE_MP3}, 160},
        {"<DLNATesting>true</DLNATesting>", "DLNA Tester", {FILETYPE_MP3, FILETYPE_WMA}, 880},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player);
        StartConfig(c.client);
        // The returned cache is not used. What is checked is the global g_DefaultMusicProfile,
        // which has to follow the configuration started just before, also when an earlier case
        // left other values in it.
        Make();
        const XMusicProfile& profile = g_DefaultMusicProfile;
        EXPECT_TRUE(profile.isDefault);
        EXPECT_EQ(profile.profileName, "Default");
        EXPECT_EQ(profile.playerName, c.player);
        EXPECT_EQ(profile.fileFormatsSupported, c.formats);
        EXPECT_EQ(profile.bitRateThreshold, c.bitRate);
        EXPECT_EQ(profile.requestedBitRate, c.bitRate);
        // One check for three switches: it fails as soon as any of them is on.
        EXPECT_FALSE(profile.vbrSupported || profile.twoByteHack || profile.albumArtOnly);
        EXPECT_EQ(profile.maxAlbumArtSize, 0u);
        EXPECT_EQ(profile.transcodeFudgeFactor, 0);
        Close();
    }
}

TEST_F(Profiles, TheTranscodingDecision) {
    StartConfig();
    OpenWithFriends();
    const XMusicProfile& noFormats = _cache->GetXMusicProfile("NoFormats/1");
    const XMusicProfile& tunePlayer = _cache->GetXMusicProfile("TunePlayer/1");
    struct Case {
        const char* name;
        XFile file;
        const char* owner;  // its location, of bob or of alice's other computer
        // A reference, not a copy: the rows point at the cache's own profiles and at the global
        // one, so the cache has to stay open while they are used.
        const XMusicProfile& profile;
        XFileType sentAs;
        bool transcode;
        bool ownComputer;
    };
    // A raw-only file, or a profile without formats, means sent as stored. A format missing from
    // the profile becomes MP3, even for the own computer. A listed format is transcoded only above
    // the profile's rate, 160 for the built-in one, and not for the own computer: MP3 at 320 is
    // transcoded for bob but not for alice's Laptop. The limit itself still passes: M4A at 192
    // stays, at 193 it becomes MP3.
    const Case cases[] = {
        {"320 kbit/s MP3", musicFile(FILETYPE_MP3, 320), "Den", g_DefaultMusicProfile, FILETYPE_MP3, true, false},
        {"160 kbit/s MP3", musicFile(FILETYPE_MP3, 160), "Den", g_DefaultMusicProfile, FILETYPE_MP3, false, false},
        {"320 kbit/s MP3 of the own computer", musicFile(FILETYPE_MP3, 320), "Laptop", g_DefaultMusicProfile,
         FILETYPE_MP3, false, true},
        {"FLAC", musicFile(FILETYPE_FLAC, 900), "Den", g_DefaultMusicProfile, FILETYPE_MP3, true, false},
        {"FLAC of the own computer", musicFile(FILETYPE_FLAC, 900), "Laptop", g_DefaultMusicProfile, FILETYPE_MP3,
         true, true},
        {"raw format only", musicFile(FILETYPE_FLAC, 900, XFILE_RAW_FORMAT_ONLY), "Den", g_DefaultMusicProfile,
         FILETYPE_FLAC, false, false},
        {"raw format only, any profile", musicFile(FILETYPE_M4A, 320, XFILE_RAW_FORMAT_ONLY), "Den", tunePlayer,
         FILETYPE_M4A, false, false},
        {"M4A under the player's rate", musicFile(FILETYPE_M4A, 192), "Den", tunePlayer, FILETYPE_M4A, false, false},
        {"M4A over the player's rate", musicFile(FILETYPE_M4A, 193), "Den", tunePlayer, FILETYPE_MP3, true, false},
        {"a profile without formats", musicFile(FILETYPE_FLAC, 900), "Den", noFormats, FILETYPE_FLAC, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so a call that leaves the flag unset
        // fails the check.
        bool transcode = !c.transcode;
        bool ownComputer = false;
        // Each location belongs to one peer, so the location alone picks the owner: Laptop is
        // alice's, Den is bob's.
        const uint32_t owner = Id(std::string(c.owner) == "Laptop" ? "alice" : "bob", c.owner);
        EXPECT_EQ(_cache->Transcode(c.file, owner, c.profile, transcode, ownComputer), c.sentAs);
        EXPECT_EQ(transcode, c.transcode);
        EXPECT_EQ(ownComputer, c.ownComputer);
    }
}

TEST_F(Profiles, WithTheDlnaTestSwitchAFastWmaIsSentAsStored) {
    StartConfig("<DLNATesting>true</DLNATesting>");
    OpenWithFriends();
    // Both flags start true, so the call has to clear them. With the switch on, WMA is a listed
    // format and 256 is below the rate of 880, so nothing calls for transcoding.
    bool transcode = true;
    bool ownComputer = true;
    EXPECT_EQ(_cache->Transcode(musicFile(FILETYPE_WMA, 256), Id("bob", "Den"), g_DefaultMusicProfile, transcode,
                                ownComputer),
              FILETYPE_WMA);
    EXPECT_FALSE(transcode);
    EXPECT_FALSE(ownComputer);
}

TEST_F(Profiles, AnUnknownFriendIsNeverTheOwnComputer) {
    StartConfig("", "<RunServer>false</RunServer>");  // the local peer has no name
    OpenWithFriends();
    ExpectAssertion unknown("known");
    bool transcode = false;
    bool ownComputer = true;
    // No peer with the id 12345 was listed, so the lookup raises the assertion once and the file
    // is treated as a stranger's: 320 is above 160 and it is transcoded.
    EXPECT_EQ(_cache->Transcode(musicFile(FILETYPE_MP3, 320), 12345, g_DefaultMusicProfile, transcode, ownComputer),
              FILETYPE_MP3);
    EXPECT_TRUE(transcode);
    EXPECT_FALSE(ownComputer);
    EXPECT_EQ(unknown.Seen(), 1u);
}

}  // namespace
