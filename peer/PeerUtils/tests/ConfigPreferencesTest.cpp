// The configuration manager's preference accessors over the real preference
// store, in a private desktop session: defaults of a fresh installation, the
// keys' own rules, every key under its name, the proxy settings.

#include "ConfigManager.h"
#include "DesktopSession.h"
#include "TestConfig.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <sys/stat.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lies outside the range of int32_t and of bool, so a value really stored, even 0 or a negative
// number, can't be mistaken for a missing key.
constexpr int64_t kAbsent = INT64_MIN;

VekUtf8String Text(const char* text) { return VekUtf8String(text); }

// Takes C strings so that a row can spell its list inline, as in Paths({"/first", "/second"}). The
// order is kept, and the comparisons of whole lists below depend on it.
std::vector<VekFilePath> Paths(std::initializer_list<const char*> texts) {
    std::vector<VekFilePath> paths;
    for (const char* text : texts)
        paths.emplace_back(text);
    return paths;
}

// A configuration started like the application's, with its preference store,
// and a second store that reads the domain as another process would.
class ConfigPreferencesTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can use _config without
    // checking for a session first.
    void SetUp() override {
        ASSERT_TRUE(_session.Valid());
        _config = StartedTestConfig();
    }

    // Reads past the configuration manager. The manager writes through its own store object, so
    // _raw drops its cached copy first; otherwise it could answer with what it read earlier. A
    // stored value is widened from 32 bits with its sign, which is why addresses are cast back to
    // uint32_t by the callers.
    int64_t StoredInt(const char* key) {
        _raw.ForceCacheRefresh();
        int32_t value = 0;
        return _raw.GetInt(Text(key), value) ? value : kAbsent;
    }
    // Answers 1 or 0 for a stored truth value and kAbsent when the key can't be read as one, so a
    // comparison with 1 also proves that the key exists.
    int64_t StoredBool(const char* key) {
        _raw.ForceCacheRefresh();
        bool value = false;
        return _raw.GetBool(Text(key), value) ? value : kAbsent;
    }
    // The result of GetString is ignored on purpose: when the read leaves the preset text alone,
    // "<absent>" comes back and can be told from a stored empty text.
    std::string StoredText(const char* key) {
        _raw.ForceCacheRefresh();
        VekUtf8String value("<absent>");
        _raw.GetString(Text(key), value);
        return value.ToStdString();
    }

    // The order of these members matters. The session is built first and destroyed last, so both
    // the raw store and the configuration live entirely inside it.
    DesktopSession _session;
    UserPreferencesPList _raw;
    std::unique_ptr<ConfigManager> _config;
};

// The rows form one script over a single configuration, not independent cases. Each answer may
// store something that a later row reads, so rows can't be moved or dropped without looking at
// those that follow.
TEST_F(ConfigPreferencesTest, FreshInstallationDefaultsAndTheKeysOwnRules) {
    ConfigManager& c = *_config;
    // The HTTP port stored by an earlier run does not count for the first answer.
    ASSERT_TRUE(_raw.SetInt(Text("HTTP Port"), 9000));
    // Starts with one entry and is captured by reference in the row on video folders. That getter
    // is expected to leave the caller's list alone, so the size is still 1, although "/v" was
    // written just before. The music and photo getters empty the list instead.
    std::vector<VekFilePath> untouched = Paths({"/kept"});
    struct Row {
        const char* name;
        // The common type int64_t lets flags, enumerations, counts and kAbsent share one table. A
        // setter's success reads as 1 and a refusal as 0.
        std::function<int64_t()> answer;
        int64_t expected;
    };
    // Nothing is called while the table is built; the lambdas run in the loop below. The port
    // shows why: 9000 is already stored, the first GetHttpPort answers 8087 and replaces it,
    // SetHttpPort(9000) then stores 9000, and the next GetHttpPort answers that. In the last rows
    // the raw store writes 5 behind the manager's back, so the manager refreshes its cache before
    // it reads.
    const Row rows[] = {
        {"music sharing not configured", [&] { return c.GetMusicFileSharingType(); }, -1},
        {"photo sharing not configured", [&] { return c.GetPhotoFileSharingType(); }, -1},
        {"video sharing always off", [&] { return c.GetVideoFileSharingType(); }, 4},
        {"in the dock", [&] { return c.IsAppInDock(); }, 1},
        {"DAAP on", [&] { return c.DAAPEnabled(); }, 1},
        {"UPnP on", [&] { return c.UPnPEnabled(); }, 1},
        {"UPnP local only", [&] { return c.GetUPnPLocalOnly(); }, 1},
        {"media-connect emulation on", [&] { return c.EmulateWindowsMediaConnect(); }, 1},
        {"WebDAV automount on", [&] { return c.GetAutomountWebDAV(); }, 1},
        {"no Bonjour broadcast", [&] { return c.GetBonjourBroadcast(); }, 0},
        {"no playlist filter", [&] { return c.GetFilterByUserPlaylists(); }, 0},
        {"no photo filter", [&] { return c.GetFilterByUserPhotoCollections(); }, 0},
        {"update notes shown", [&] { return c.GetHidesUpdateNotifications(); }, 0},
        {"no demo friend", [&] { return c.GetHalvaneDemoEnabled(); }, 0},
        {"no hairpin", [&] { return c.GetNatHairpin(); }, 0},
        {"no proxy", [&] { return c.GetNetworkProxyEnabled(); }, 0},
        {"rescan every 30 s", [&] { return c.GetServerRescanInterval(); }, 30},
        {"sign-in style not chosen", [&] { return c.GetAutoLogon(); }, 0},
        {"roster upgrade not run", [&] { return c.GetRosterGroupsSilentlyUpdated(); }, 0},
        {"no local address", [&] { return c.GetLocalIp(); }, 0},
        {"no server address", [&] { return c.GetConnectionServerResolvedIp(); }, 0},
        {"no NAT category", [&] { return c.GetNatCategory(); }, 0},
        {"no NAT scan", [&] { return c.GetLastNatScanStatus(); }, 0},
        {"no file scan", [&] { return c.GetLastFileScanStatus(); }, 0},
        {"no music files", [&] { return c.GetFileCountEstimate(XMEDIA_TYPE_MUSIC); }, 0},
        {"no photo collections", [&] { return c.GetCollectionCountEstimate(XMEDIA_TYPE_PHOTO); }, 0},
        {"no gateway address", [&] { std::string a; return c.GetArpAddr(a); }, 0},
        {"no proxy record", [&] { return c.GetProxyConfig().type; }, 0},
        // The HTTP port: 8087 on the first call of a process, stored; then the stored port.
        {"first HTTP port", [&] { return c.GetHttpPort(); }, 8087},
        {"first HTTP port stored", [&] { return StoredInt("HTTP Port"); }, 8087},
        {"port the engine obtained", [&] { return c.SetHttpPort(9000); }, 1},
        {"later HTTP port", [&] { return c.GetHttpPort(); }, 9000},
        {"port 0 stored", [&] { return c.SetHttpPort(0); }, 1},
        {"later HTTP port 0", [&] { return c.GetHttpPort(); }, 0},
        // The last played time is written when read absent.
        {"last played time", [&] { return c.GetLastPlayedTime(); }, 0},
        {"last played time stored", [&] { return StoredInt("Last Played Time"); }, 0},
        {"last served time not read yet", [&] { return StoredInt("Last Served Time"); }, kAbsent},
        // The menu-bar switch is stored inverted.
        {"out of the dock", [&] { return c.SetAppInDock(false); }, 1},
        {"stored as in the menu bar", [&] { return StoredBool("Run in Menu Bar"); }, 1},
        {"not in the dock", [&] { return c.IsAppInDock(); }, 0},
        // Estimates exist for music and photos only.
        {"video file estimate refused", [&] { return c.SetFileCountEstimate(XMEDIA_TYPE_VIDEO, 5); }, 0},
        {"video file estimate", [&] { return c.GetFileCountEstimate(XMEDIA_TYPE_VIDEO); }, 0},
        {"music file estimate", [&] { return c.SetFileCountEstimate(XMEDIA_TYPE_MUSIC, 12); }, 1},
        {"music file estimate stored", [&] { return StoredInt("Estimation Status"); }, 12},
        {"photo files untouched", [&] { return StoredInt("Photo Estimation Status"); }, kAbsent},
        {"photo collections", [&] { return c.SetCollectionCountEstimate(XMEDIA_TYPE_PHOTO, 3); }, 1},
        {"photo collections stored", [&] { return StoredInt("Photo Collection Status"); }, 3},
        {"video collections", [&] { return c.GetCollectionCountEstimate(XMEDIA_TYPE_VIDEO); }, 0},
        // Video sharing is written, never read back.
        {"video sharing written", [&] { return c.SetVideoFileSharingType(ConfigManager::FileSharing_VideoFolders); }, 1},
        {"video sharing stored", [&] { return StoredInt("Video Files Sharing"); }, 7},
        {"video sharing read", [&] { return c.GetVideoFileSharingType(); }, 4},
        {"video folders written", [&] { return c.SetVideoServerSharedFolders(Paths({"/v"})); }, 1},
        {"video folders leave the list",
         [&] { c.GetVideoServerSharedFolders(untouched); return untouched.size(); }, 1},
        // Switches stored as integers: any number but 0 is on.
        {"DAAP off", [&] { return c.SetDAAPEnabled(false); }, 1},
        {"DAAP stored as 0", [&] { return StoredInt("DAAP Enabled"); }, 0},
        {"DAAP stored as 5", [&] { return _raw.SetInt(Text("DAAP Enabled"), 5); }, 1},
        {"DAAP on again", [&] { c.ForceCacheRefresh(); return c.DAAPEnabled(); }, 1},
    };
    // EXPECT lets the script go on after a mismatch, so one wrong row can cause failures in later
    // rows that build on it. Look at the first reported name.
    for (const Row& row : rows)
        EXPECT_EQ(row.answer(), row.expected) << row.name;
}

TEST_F(ConfigPreferencesTest, EveryKeyIsWrittenAndReadUnderItsName) {
    ConfigManager& c = *_config;
    struct IntegerRow {
        const char* key;
        // If this equalled the default, a getter that ignored the store would still pass. UPnP
        // Enabled defaults to on, so its row writes 0; Playlist Filtering defaults to off, so its
        // row writes 1.
        int32_t value;  // not the default
        // Takes a plain integer so that one table serves enumerations, numbers and flags. The
        // lambdas cast to the enumeration where the setter wants one.
        std::function<bool(int32_t)> set;
        std::function<int64_t()> get;
    };
    using C = ConfigManager;
    // Here the rows don't depend on each other, as each has its own key. A new integer preference
    // needs one row with its exact key text, since that text is what installed preferences are
    // stored under.
    const IntegerRow integers[] = {
        {"Account Autologon", 2, [&](int32_t v) { return c.SetAutoLogon(C::LoginStyle(v)); },
         [&] { return c.GetAutoLogon(); }},
        {"Roster Upgrade Status", 2,
         [&](int32_t v) { return c.SetRosterGroupsSilentlyUpdated(C::RosterUpgradeStatus(v)); },
         [&] { return c.GetRosterGroupsSilentlyUpdated(); }},
        {"Files Sharing", 1, [&](int32_t v) { return c.SetMusicFileSharingType(C::FileSharingType(v)); },
         [&] { return c.GetMusicFileSharingType(); }},
        {"Photo Files Sharing", 9,
         [&](int32_t v) { return c.SetPhotoFileSharingType(C::FileSharingType(v)); },
         [&] { return c.GetPhotoFileSharingType(); }},
        {"Minimum Media Scan Interval", 600, [&](int32_t v) { return c.SetServerRescanInterval(v); },
         [&] { return c.GetServerRescanInterval(); }},
        {"NAT Category", 0x1234, [&](int32_t v) { return c.SetNatCategory(v); },
         [&] { return c.GetNatCategory(); }},
        {"NAT Scan Status", 3, [&](int32_t v) { return c.SetLastNatScanStatus(C::NatScanStatus(v)); },
         [&] { return c.GetLastNatScanStatus(); }},
        {"File Scan Status", 9, [&](int32_t v) { return c.SetLastFileScanStatus(C::FileScanStatus(v)); },
         [&] { return c.GetLastFileScanStatus(); }},
        {"Last Played Time", 1700000000, [&](int32_t v) { return c.SetLastPlayedTime(v); },
         [&] { return c.GetLastPlayedTime(); }},
        {"Last Served Time", 1700000001, [&](int32_t v) { return c.SetLastServedTime(v); },
         [&] { return c.GetLastServedTime(); }},
        {"Collection Status", 41, [&](int32_t v) { return c.SetCollectionCountEstimate(XMEDIA_TYPE_MUSIC, v); },
         [&] { return c.GetCollectionCountEstimate(XMEDIA_TYPE_MUSIC); }},
        {"Photo Estimation Status", 4321,
         [&](int32_t v) { return c.SetFileCountEstimate(XMEDIA_TYPE_PHOTO, v); },
         [&] { return c.GetFileCountEstimate(XMEDIA_TYPE_PHOTO); }},
        // Flags: 1 and 0.
        {"Playlist Filtering", 1, [&](int32_t v) { return c.SetFilterByUserPlaylists(v); },
         [&] { return c.GetFilterByUserPlaylists(); }},
        {"Photo Collection Filtering", 1, [&](int32_t v) { return c.SetFilterByUserPhotoCollections(v); },
         [&] { return c.GetFilterByUserPhotoCollections(); }},
        {"UPnP Enabled", 0, [&](int32_t v) { return c.SetUPnPEnabled(v); }, [&] { return c.UPnPEnabled(); }},
        {"UPnP Local Only", 0, [&](int32_t v) { return c.SetUPnPLocalOnly(v); },
         [&] { return c.GetUPnPLocalOnly(); }},
        {"Emulate Windows Media Connect", 0,
         [&](int32_t v) { return c.SetEmulateWindowsMediaConnect(v); },
         [&] { return c.EmulateWindowsMediaConnect(); }},
        {"Bonjour Broadcast", 1, [&](int32_t v) { return c.SetBonjourBroadcast(v); },
         [&] { return c.GetBonjourBroadcast(); }},
        {"Hide Optional Updates", 1, [&](int32_t v) { return c.SetHidesUpdateNotifications(v); },
         [&] { return c.GetHidesUpdateNotifications(); }},
        {"NAT Hairpin", 1, [&](int32_t v) { return c.SetNatHairpin(v); }, [&] { return c.GetNatHairpin(); }},
    };
    for (const IntegerRow& row : integers) {
        EXPECT_TRUE(row.set(row.value)) << row.key;
        // Reading through the raw store pins the key's name. A setter and getter that shared the
        // same wrong key would still agree with each other and pass the check that follows.
        EXPECT_EQ(StoredInt(row.key), row.value) << row.key;
        EXPECT_EQ(row.get(), row.value) << row.key;
    }
    // Addresses keep their 32 bits.
    const uint32_t address = inet_addr("192.0.2.200");
    ASSERT_TRUE(c.SetLocalIp(address));
    ASSERT_TRUE(c.SetConnectionServerResolvedIp(~address));
    // The cast drops the sign extension that StoredInt adds: -939392832 becomes 0xC80200C0 again.
    // Without it the comparison would fail for whichever address has its top bit set.
    EXPECT_EQ(static_cast<uint32_t>(StoredInt("Local Address")), address);
    EXPECT_EQ(static_cast<uint32_t>(StoredInt("Server Address")), ~address);
    EXPECT_EQ(c.GetLocalIp(), address);
    EXPECT_EQ(c.GetConnectionServerResolvedIp(), ~address);

    // Truth values.
    ASSERT_TRUE(c.SetHalvaneDemoEnabled(true));
    ASSERT_TRUE(c.SetNetworkProxyEnabled(true));
    // These two keys hold real truth values, so they are read with StoredBool. Other switches,
    // such as "DAAP Enabled", are stored as integers and belong in the table above.
    EXPECT_EQ(StoredBool("Halvane Demo Enabled"), 1);
    EXPECT_EQ(StoredBool("Network Proxy Enabled"), 1);
    EXPECT_TRUE(c.GetHalvaneDemoEnabled());
    EXPECT_TRUE(c.GetNetworkProxyEnabled());

    // Texts: an absent one leaves the caller's text.
    struct TextRow {
        const char* key;
        std::function<bool(const VekUtf8String&)> set;
        // Getters fill the caller's text instead of returning one, so the caller supplies the
        // default by presetting it.
        std::function<void(VekUtf8String&)> get;
    };
    const TextRow texts[] = {
        {"Account Name", [&](const VekUtf8String& v) { return c.SetScreenName(v); },
         [&](VekUtf8String& v) { c.GetScreenName(v); }},
        {"Peer Location", [&](const VekUtf8String& v) { return c.SetLocation(v); },
         [&](VekUtf8String& v) { c.GetLocation(v); }},
        {"iTunes Library Path", [&](const VekUtf8String& v) { return c.SetITunesLibraryPath(v); },
         [&](VekUtf8String& v) { c.GetITunesLibraryPath(v); }},
        {"Player Name", [&](const VekUtf8String& v) { return c.SetPlayerName(v); },
         [&](VekUtf8String& v) { c.GetPlayerName(v); }},
        {"Player User Agent", [&](const VekUtf8String& v) { return c.SetPlayerUserAgent(v); },
         [&](VekUtf8String& v) { c.GetPlayerUserAgent(v); }},
        {"Network Proxy Username", [&](const VekUtf8String& v) { return c.SetNetworkProxyUsername(v); },
         [&](VekUtf8String& v) { c.GetNetworkProxyUsername(v); }},
    };
    for (const TextRow& row : texts) {
        // The preset shows whether the getter touched the text. For an absent key it must survive;
        // the library path is already stored as an empty text, so there the getter replaces
        // "preset" with "".
        VekUtf8String value("preset");
        row.get(value);
        // The start-up stores the catalogue file it found: none here.
        const bool storedAtStart = std::string(row.key) == "iTunes Library Path";
        EXPECT_EQ(value.ToStdString(), storedAtStart ? "" : "preset") << row.key;
        // Each text is built from its key, for example "Player Name value", so a setter that wrote
        // under another row's key would be caught by the text as well as by the name.
        EXPECT_TRUE(row.set(VekUtf8String(std::string(row.key) + " value"))) << row.key;
        EXPECT_EQ(StoredText(row.key), std::string(row.key) + " value");
        row.get(value);
        EXPECT_EQ(value.ToStdString(), std::string(row.key) + " value");
    }
    // Unlike the texts above, this getter reports whether an address is stored. It answers false
    // on a fresh installation, as the first test checks, and true from here on.
    ASSERT_TRUE(c.SetArpAddr("00:1B:63:84:45:E6"));
    std::string arp;
    EXPECT_TRUE(c.GetArpAddr(arp));
    EXPECT_EQ(arp, "00:1B:63:84:45:E6");
    EXPECT_EQ(StoredText("ARP Address"), "00:1B:63:84:45:E6");

    // Path lists: the getter empties the caller's list first.
    struct ListRow {
        const char* key;
        std::function<bool(const std::vector<VekFilePath>&)> set;
        std::function<void(std::vector<VekFilePath>&)> get;
    };
// Pastes NAME after Set and Get, so MusicServerSharedFolders yields a row calling
// SetMusicServerSharedFolders and GetMusicServerSharedFolders. The lambdas refer to c, so the
// macro works only where a ConfigManager of that name is in scope, and it is undefined right after
// the table.
#define LIST_ROW(KEY, NAME)                                                                    \
    ListRow {                                                                                  \
        KEY, [&](const std::vector<VekFilePath>& v) { return c.Set##NAME(v); },               \
            [&](std::vector<VekFilePath>& v) { c.Get##NAME(v); }                               \
    }
    const ListRow lists[] = {
        LIST_ROW("New Shared Folders", MusicServerSharedFolders),
        LIST_ROW("New Photo Shared Folders", PhotoServerSharedFolders),
        LIST_ROW("Selected Playlists", UserSelectedPlaylists),
        LIST_ROW("Parsed Playlists", AllParsedPlaylists),
        LIST_ROW("Selected Photo Albums", UserSelectedPhotoAlbums),
        LIST_ROW("Selected Photo Events", UserSelectedPhotoEvents),
        LIST_ROW("Selected Photo Faces", UserSelectedPhotoFaces),
        LIST_ROW("Parsed Photo Albums", AllParsedPhotoAlbums),
        LIST_ROW("Parsed Photo Events", AllParsedPhotoEvents),
        LIST_ROW("Parsed Photo Faces", AllParsedPhotoFaces),
    };
#undef LIST_ROW
    for (const ListRow& row : lists) {
        // Begins with a stale entry, because an empty list would not show whether the getter
        // cleared it or simply did nothing for an absent key.
        std::vector<VekFilePath> value = Paths({"/left over"});
        row.get(value);
        EXPECT_TRUE(value.empty()) << row.key;
        // Two entries check that order and length survive, and the second is the key itself, so no
        // two rows write the same list.
        const std::vector<VekFilePath> written = Paths({"/first", row.key});
        EXPECT_TRUE(row.set(written)) << row.key;
        // The list was written through the manager's store, so the raw store has to drop its cache
        // before it can see it.
        _raw.ForceCacheRefresh();
        std::vector<VekFilePath> stored;
        EXPECT_TRUE(_raw.GetFilepaths(Text(row.key), stored));
        EXPECT_EQ(stored, written) << row.key;
        row.get(value);
        EXPECT_EQ(value, written) << row.key;
    }
}

TEST_F(ConfigPreferencesTest, WithoutAStoreGettersAnswerDefaultsAndSettersFail) {
    // Built directly and not through StartedTestConfig, so it has no preference store, although
    // the fixture's own configuration beside it does.
    ConfigManager bare;
    VekUtf8String name("preset");
    bare.GetScreenName(name);
    EXPECT_EQ(name.ToStdString(), "preset");
    EXPECT_EQ(bare.GetServerRescanInterval(), 30u);
    EXPECT_TRUE(bare.DAAPEnabled());
    // A setter must report that the value went nowhere. Returning true here would let a caller
    // believe that the name had been saved.
    EXPECT_FALSE(bare.SetScreenName(Text("someone")));
    EXPECT_FALSE(bare.SetDAAPEnabled(false));
    // The first call of GetHttpPort normally stores its answer. With nowhere to store it, the port
    // must still be 8087 and not an error or 0.
    EXPECT_EQ(bare.GetHttpPort(), 8087);
}

TEST_F(ConfigPreferencesTest, PasswordsGoToTheSecretServiceOnly) {
    // Random parts make the two passwords differ from each other and from those of other runs, so
    // a match can't come from a leftover or from a mix-up of the two keys.
    const std::string password = "account-" + RandomToken(16);
    const std::string proxyPassword = "proxy-" + RandomToken(16);
    // No Secret Service: nothing is stored, and the caller's text stays.
    EXPECT_FALSE(_config->SetPassword(VekUtf8String(password)));
    VekUtf8String value("preset");
    _config->GetPassword(value);
    EXPECT_EQ(value.ToStdString(), "preset");

    std::string error;
    // The service is started only now, after the configuration, so the calls below also show that
    // a running configuration can use a service that appears later, without being started again.
    ASSERT_TRUE(_session.StartSecretService(error)) << error;
    ASSERT_TRUE(_config->SetPassword(VekUtf8String(password)));
    ASSERT_TRUE(_config->SetNetworkProxyPassword(VekUtf8String(proxyPassword)));
    _config->GetPassword(value);
    EXPECT_EQ(value.ToStdString(), password);
    _config->GetNetworkProxyPassword(value);
    EXPECT_EQ(value.ToStdString(), proxyPassword);
    VekUtf8String stored;
    // The account password is kept under "Account Settings", a key that doesn't say what it holds.
    // Changing it would cut users off from passwords they have already saved.
    EXPECT_TRUE(_raw.GetSecureString(Text("Account Settings"), stored));
    EXPECT_EQ(stored.ToStdString(), password);
    EXPECT_TRUE(_raw.GetSecureString(Text("Network Proxy Password"), stored));
    EXPECT_EQ(stored.ToStdString(), proxyPassword);
}

// ---- network proxy settings ----

std::string Describe(const ProxyConfig& c) {
    // Joins the type and both halves of the settings into one text, so a single comparison covers
    // every field listed and a failure prints them readably. Ports appear in network byte order:
    // on a little-endian machine Socks("socks.example", 0, 1080) begins "3 socks.example 0:14340".
    return std::to_string(c.type) + " " + c.host.ToStdString() + " " + std::to_string(c.address) +
           ":" + std::to_string(c.port) + " / " + c.httpsHost.ToStdString() + " " +
           std::to_string(c.httpsAddress) + ":" + std::to_string(c.httpsPort);
}

// Takes the port in host order and converts it, while the address must already be in network
// order, as inet_addr returns it. Passing htons(1080) here would swap the bytes twice.
ProxyConfig Socks(const char* host, uint32_t address, uint16_t port) {
    ProxyConfig config;
    config.SetSocks5(Text(host), address, htons(port));
    return config;
}

// The first host, address and port are for HTTP, the second three for HTTPS. Byte order is as in
// Socks. An empty name or a 0 address stands for a part that isn't given.
ProxyConfig Web(const char* host, uint32_t address, uint16_t port, const char* secureHost,
                uint32_t secureAddress, uint16_t securePort) {
    ProxyConfig config;
    config.SetWebProxy(Text(host), address, htons(port), Text(secureHost), secureAddress,
                       htons(securePort));
    return config;
}

TEST_F(ConfigPreferencesTest, OnlyCompleteProxySettingsAreStoredAndTheyReadBack) {
    const std::string domainFile = UserPreferencesPList::DomainFilePath();
    const uint32_t address = inet_addr("192.0.2.10");
    const uint32_t secureAddress = inet_addr("192.0.2.11");
    struct Row {
        const char* name;
        ProxyConfig config;
        bool accepted;
    };
    const Row rows[] = {
        {"SOCKS with a name and port 0", Socks("socks.example", 0, 0), false},
        {"SOCKS by address only, port 1080", Socks("", address, 1080), true},
        {"web proxy without its HTTPS part", Web("web.example", 0, 3128, "", 0, 0), false},
        {"no proxy", ProxyConfig(), false},
        {"web proxy", Web("web.example", address, 3128, "secure.example", secureAddress, 3129), true},
        {"SOCKS after the web proxy", Socks("socks.example", 0, 1081), true},
    };
    // What the configuration should hold at each point. It stays at no proxy through the first
    // row, becomes the SOCKS address in the second, and is kept through the two refusals that
    // follow.
    ProxyConfig current;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken anew for each row, since every accepted row changes the file.
        const std::string before = ReadTextFile(domainFile);
        EXPECT_EQ(_config->SetProxyConfig(row.config), row.accepted);
        if (!row.accepted) {
            // The whole file must be unchanged, so a refusal has to be decided before the first
            // key is written. Checking while writing could leave a new type beside old details.
            EXPECT_EQ(ReadTextFile(domainFile), before);
            EXPECT_EQ(Describe(_config->GetProxyConfig()), Describe(current));
            continue;
        }
        current = row.config;
        EXPECT_EQ(Describe(_config->GetProxyConfig()), Describe(current));
        EXPECT_EQ(StoredInt("Network Proxy Type"), row.config.type);
        // The next start reads the same settings.
        EXPECT_EQ(Describe(StartedTestConfig()->GetProxyConfig()), Describe(current));
    }
    EXPECT_EQ(StoredText("Network SOCKS Proxy Hostname"), "socks.example");
    EXPECT_EQ(StoredInt("Network SOCKS Proxy Address"), 0);
    // Ports are stored in network byte order, so the number in the file isn't 1081: on a
    // little-endian machine it is 14596.
    EXPECT_EQ(StoredInt("Network SOCKS Proxy Port"), htons(1081));
    // The web proxy's keys stay, unread while the type is SOCKS.
    EXPECT_EQ(StoredText("Network HTTP Proxy Hostname"), "web.example");
    EXPECT_EQ(static_cast<uint32_t>(StoredInt("Network HTTP Proxy Address")), address);
    EXPECT_EQ(StoredInt("Network HTTP Proxy Port"), htons(3128));
    EXPECT_EQ(StoredText("Network HTTPS Proxy Hostname"), "secure.example");
    EXPECT_EQ(static_cast<uint32_t>(StoredInt("Network HTTPS Proxy Address")), secureAddress);
    EXPECT_EQ(StoredInt("Network HTTPS Proxy Port"), htons(3129));

    // Switching the proxy off keeps its details.
    ASSERT_TRUE(_config->SetNetworkProxyEnabled(false));
    // The switch and the details are separate keys, so GetProxyConfig answers the details even
    // while the proxy is off. Callers must ask GetNetworkProxyEnabled as well.
    EXPECT_EQ(Describe(StartedTestConfig()->GetProxyConfig()), Describe(current));
}

TEST_F(ConfigPreferencesTest, StoredProxySettingsAreReadWholeOrNotAtAll) {
    const uint32_t address = inet_addr("192.0.2.20");
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, int32_t>> integers;
        std::vector<std::pair<const char*, const char*>> texts;
        // What readProxyConfig returns. True means that the record could be read, including an
        // absent one, which reads as no proxy; false means that it names a type but lacks a detail
        // the type needs.
        bool readResult;
        ProxyConfig expected;
    };
    // Signed and 32 bits wide because SetInt stores int32_t; in network byte order, as the
    // settings themselves are kept.
    const int32_t port = htons(1080);
    // Either a name or an address is enough, but the port is required. Web needs this for both
    // halves: the fourth row passes with an HTTP name and an HTTPS address, and the last fails for
    // want of the HTTPS port although both names are there. A failed read must give plain no
    // proxy, without the parts it did find.
    const Row rows[] = {
        {"nothing stored", {}, {}, true, ProxyConfig()},
        {"SOCKS by name", {{"Network Proxy Type", 3}, {"Network SOCKS Proxy Port", port}},
         {{"Network SOCKS Proxy Hostname", "socks.example"}}, true, Socks("socks.example", 0, 1080)},
        {"SOCKS without port", {{"Network Proxy Type", 3}, {"Network SOCKS Proxy Address", int32_t(address)}},
         {}, false, ProxyConfig()},
        {"web proxy",
         {{"Network Proxy Type", 4}, {"Network HTTP Proxy Port", port},
          {"Network HTTPS Proxy Address", int32_t(address)}, {"Network HTTPS Proxy Port", port}},
         {{"Network HTTP Proxy Hostname", "web.example"}}, true,
         Web("web.example", 0, 1080, "", address, 1080)},
        {"web proxy without HTTPS port",
         {{"Network Proxy Type", 4}, {"Network HTTP Proxy Port", port}},
         {{"Network HTTP Proxy Hostname", "web.example"}, {"Network HTTPS Proxy Hostname", "s.example"}},
         false, ProxyConfig()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared ahead of the raw store and the configuration, so that both open inside this
        // session and are gone before it ends.
        DesktopSession session;  // a fresh domain for each row
        UserPreferencesPList raw;
        for (const auto& [key, value] : row.integers)
            ASSERT_TRUE(raw.SetInt(Text(key), value));
        for (const auto& [key, value] : row.texts)
            ASSERT_TRUE(raw.SetString(Text(key), Text(value)));
        // Started after the keys are written, so its start-up reads them. An incomplete record
        // must not keep the configuration from starting.
        auto config = StartedTestConfig();
        EXPECT_EQ(Describe(config->GetProxyConfig()), Describe(row.expected));
        // Reads the record a second time to get the result that the start-up doesn't pass on. The
        // settings are compared before and after it, so reading again must neither change nor add
        // anything.
        EXPECT_EQ(config->readProxyConfig(), row.readResult);
        EXPECT_EQ(Describe(config->GetProxyConfig()), Describe(row.expected));
    }
    // A type this application does not know reads as no proxy, whatever else is stored.
    for (int32_t type : {0, 1, 2, 5}) {
        // The rows above show 3 as SOCKS and 4 as the web proxy; these are numbers on either side.
        // A full SOCKS address and port are stored with each, so a reader that looked at the
        // details before the type would return them.
        SCOPED_TRACE(type);
        ASSERT_TRUE(_raw.SetInt(Text("Network Proxy Type"), type));
        ASSERT_TRUE(_raw.SetInt(Text("Network SOCKS Proxy Address"), int32_t(address)));
        ASSERT_TRUE(_raw.SetInt(Text("Network SOCKS Proxy Port"), port));
        // The raw store wrote these keys after _config had started, so its cached copy has to go
        // before the read.
        _config->ForceCacheRefresh();
        EXPECT_TRUE(_config->readProxyConfig());
        EXPECT_EQ(Describe(_config->GetProxyConfig()), Describe(ProxyConfig()));
    }
}

TEST_F(ConfigPreferencesTest, ProxySettingsThatCannotBeWrittenAreReportedAsSuch) {
    // The configuration folder is taken by a file: nothing can be written.
    const std::string folder = _session.ConfigFolder();
    // An existing folder is fine, hence EEXIST; any other failure stops the test, since the
    // obstacle below couldn't be put in place.
    ASSERT_EQ(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST, true);
    std::filesystem::remove_all(folder + "/HalvaneMedia");  // the start-up's own writes
    // A plain file under the name the folder needs blocks writing by its kind, not by its
    // permissions, so the test also holds for a user whom permission bits don't stop.
    ASSERT_TRUE(WriteTextFile(folder + "/HalvaneMedia", "not a folder"));
    // These settings are complete, the same kind that is accepted elsewhere, so the refusal can
    // come only from the failed write and not from the check for missing parts.
    EXPECT_FALSE(_config->SetProxyConfig(Socks("socks.example", 0, 1080)));
    EXPECT_FALSE(_config->SetNetworkProxyEnabled(true));
    // After the failed write the getter must still answer the default. If the manager kept the new
    // value in memory, the proxy would look switched on until the next start.
    EXPECT_FALSE(_config->GetNetworkProxyEnabled());
}

}  // namespace
