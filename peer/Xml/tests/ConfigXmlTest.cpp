// The configuration file's records: the written file (checked by xmllint and
// by Python's own XML parser), reading it back, and which documents read.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "ConfigXml.h"
#include "XmlTestCommand.h"

namespace {

using xmltest::RunCommand;
using xmltest::TempFolder;

// Prints "path=text" for every element without children, in document order.
const char* const kLeafLines = R"(
import sys, xml.etree.ElementTree as ET
def walk(element, prefix):
    path = prefix + element.tag
    children = list(element)
    if not children:
        sys.stdout.buffer.write((path + "=" + (element.text or "") + "\n").encode())
    for child in children:
        walk(child, path + "/")
walk(ET.parse(sys.argv[1]).getroot(), "")
)";

// Only text ended by a line feed counts as a line: "a\nb" gives just "a". The Python script ends
// each of its lines with one, so nothing of its output is lost.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Each call writes the same file name, so a later call replaces the earlier file, but the returned
// text stays usable for comparison. The check is an EXPECT because a fatal ASSERT cannot be used
// in a function that returns a value.
std::string Saved(const ConfigXml& config, TempFolder& folder) {
    const std::string path = folder.File("saved.xml");
    EXPECT_TRUE(config.Save(VekFilePath(path)));
    return ReadTextFile(path);
}

TEST(ConfigXml, WrittenFileHoldsEveryFieldInOrderAndNoSecret) {
    TempFolder folder;
    ConfigXml config;
    // The user and the password sit in the same record; the user has to appear in the file, the
    // password must not.
    config.CommonConfig.SQLServer.User = "operator";
    config.CommonConfig.SQLServer.Password = "not-for-files";
    const std::string path = folder.File("config.xml");
    ASSERT_TRUE(config.Save(VekFilePath(path)));
    const std::string bytes = ReadTextFile(path);

    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix without scanning the file.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConfigXml>", 0), 0u);
    // The 14 characters are the 12 of the closing tag and the two line feeds.
    EXPECT_EQ(bytes.substr(bytes.size() - 14), "</ConfigXml>\n\n");
    // The tag name is searched for as well as the value, so even an empty Password element would
    // fail the test.
    EXPECT_EQ(bytes.find("Password"), std::string::npos);
    EXPECT_EQ(bytes.find("not-for-files"), std::string::npos);
    // With --noout xmllint only parses; status 0 means that the file is well formed.
    EXPECT_EQ(RunCommand({"xmllint", "--noout", path}).status, 0);

    // A second, independent parser lists the values. An element without text prints as its path
    // and a bare equals sign, which is how the empty PublicIP shows up below.
    const xmltest::CommandResult leaves = RunCommand({"/usr/bin/python3", "-c", kLeafLines, path});
    ASSERT_EQ(leaves.status, 0);
    const std::string c = "ConfigXml/CommonConfig/";
    const std::string cs = c + "ConnectionServer/";
    const std::string s = "ConfigXml/ServerConfig/";
    const std::string k = "ConfigXml/ClientConfig/";
    const std::string i = "ConfigXml/InternalConfig/";
    const std::string d = "ConfigXml/DesktopConfig/";
    // The order here is the order of the elements in the file. A list repeats its tag once per
    // entry, so the three ChapterGeneration records show as three pairs of lines, and the staff
    // names as one line each.
    const std::vector<std::string> expected = {
        c + "RunClient=true",
        c + "RunServer=true",
        c + "StunServer/Name1=stun1.halvane-media.invalid",
        c + "StunServer/Name2=stun2.halvane-media.invalid",
        c + "StunServer/Port1=9098",
        c + "StunServer/Port2=9099",
        cs + "Name=connect.halvane-media.invalid",
        cs + "UdpPort=9100",
        cs + "TcpPort=443",
        cs + "TurnProcessorThreads=4",
        cs + "TlsAcceptProcessorThreads=4",
        cs + "TcpRendezVousProcessorThreads=4",
        cs + "UdpHolePunchProcessorThreads=4",
        cs + "AgentXSocket=/var/agentx/master",
        cs + "AcceptTimeExtra=10",
        cs + "PublicIP=",
        cs + "MaxDevices=5",
        cs + "SnmpContextName=",
        cs + "AcceptTimeout=30",
        cs + "RendezvousTimeout=300",
        cs + "TurnIdleTimeout=300",
        cs + "AcceptQueueProcessorThreads=2",
        cs + "AcceptQueueMaxSize=1024",
        cs + "MaxListenBacklog=128",
        cs + "EnableSSLSessionCaching=false",
        cs + "SSLSessionTimeout=120",
        c + "XmppServer/Name=xmpp.halvane-media.invalid",
        c + "XmppServer/Port=443",
        c + "XmppServer/Domain=halvane-media.invalid",
        c + "SQLServer/Server=db.halvane-media.invalid",
        c + "SQLServer/Database=HalvaneMedia",
        c + "SQLServer/User=operator",
        c + "SQLServer/Port=3306",
        c + "UpdateServerName=update.halvane-media.invalid",
        c + "NetworkScanInterval=3600",
        s + "MaxScanDelta=256",
        s + "MaxTestClients=0",
        s + "DatabaseResetIntervalInDays=90",
        s + "DatabaseMaintenanceIntervalInDays=14",
        s + "DatabaseMaintenanceDeletionThreshold=1024",
        s + "ProcessingParam=0",
        s + "ChapterGeneration/DurationGreaterThan=300",
        s + "ChapterGeneration/Chapters=12",
        s + "ChapterGeneration/DurationGreaterThan=120",
        s + "ChapterGeneration/Chapters=4",
        s + "ChapterGeneration/DurationGreaterThan=0",
        s + "ChapterGeneration/Chapters=1",
        k + "PeerListUpdateInterval=60",
        k + "MaxContentCacheMBytes=256",
        k + "ZdpReceiveTimeout=15000",
        k + "TlsEnabled=true",
        k + "TlsClientAuthenticationEnabled=false",
        k + "Tls/TrustedCAsFile=HalvaneMediaRootCA.pem",
        k + "DAAPEnabled=true",
        k + "UPnPEnabled=true",
        k + "DAAPShowsLocalPeerServer=true",
        k + "UPnPShowsLocalPeerServer=true",
        k + "ShowRemoteTestPeer=false",
        k + "HttpServerScriptsBase=",
        k + "UseUdpDiscovery=true",
        k + "DLNATesting=false",
        k + "MaxPhotoServerCacheMBytes=256",
        k + "UdpDiscoveryTimeout=5",
        k + "MaxiPhotoAlbums=70",
        k + "MaxVideoServerCacheMBytes=0",
        k + "DemoContentBaseUrl=",
        i + "ClientStreamCount=2",
        i + "ServerRegistrationCount=1",
        i + "UdpPacketsToSend=10",
        d + "WebSite=https://www.halvane-media.invalid",
        d + "FaqPage=https://www.halvane-media.invalid/faq/",
        d + "HomePage=https://www.halvane-media.invalid/",
        d + "WelcomePage=https://www.halvane-media.invalid/welcome/",
        d + "DownloadPage=https://www.halvane-media.invalid/download/",
        d + "OutsideProbeHost=example.com",
        d + "OutsideProbePort=80",
        d + "WebHost=www.halvane-media.invalid",
        d + "WebHostPort=443",
        d + "UpdatePlatform=linux",
        d + "SupportMailbox=support-requests@halvane-media.invalid",
        d + "SupportAddress=support@halvane-media.invalid",
        d + "StaffName=halvaneteam",
        d + "StaffName=halvanesupport",
        d + "StaffName=halvanenews",
        d + "StaffName=halvaneops",
        d + "StaffName=halvanedev",
        d + "StaffName=halvaneqa",
        d + "StaffName=halvanetest",
        d + "StaffName=halvanebuild",
        d + "StaffName=halvaneadmin",
        d + "StaffName=halvanehelp",
        d + "StaffName=halvanenotice",
    };
    // Comparing the whole lists catches a missing, extra, renamed or moved field as well as a
    // changed built-in value, so a field newly written to the file needs a line above.
    EXPECT_EQ(Lines(leaves.output), expected);
}

// Sets every field of a record to a value that differs from its built-in
// and unset values, walking the record's member table.
template <class R>
void Fill(R& record, unsigned& n);

// The first text is "v1" followed by an accented letter and markup characters, so every text field
// filled this way also exercises UTF-8 output and escaping.
void Set(std::string& value, unsigned& n) {
    value = "v" + std::to_string(++n) + " caf\xC3\xA9 <&>";
}
// The first value is 1001. The sum fits 16 bits while the counter stays at or below 64535.
void Set(uint16_t& value, unsigned& n) {
    value = static_cast<uint16_t>(1000 + ++n);
}
// Starts at 100001, which is beyond 16 bits, so a value narrowed on its way through the file would
// show.
void Set(uint32_t& value, unsigned& n) {
    value = 100000 + ++n;
}
// Negative from -1001 downwards, which tests the sign and stays clear of the -1 that can mark an
// unset number.
void Set(int32_t& value, unsigned& n) {
    value = -1000 - static_cast<int32_t>(++n);
}
// Flipping is the only way to differ from the built-in value; the counter is not needed and does
// not move.
void Set(bool& value, unsigned&) {
    value = !value;
}
// Two entries with different texts show that both repetition and order survive. Whatever the list
// held before is overwritten or dropped.
void Set(std::vector<std::string>& value, unsigned& n) {
    value.resize(2);
    for (std::string& item : value)
        Set(item, n);
}
// Lists of records take this form; a list of strings prefers the plain overload above. The three
// built-in ChapterGeneration entries, for example, shrink to two, and each is then filled field by
// field.
template <class I>
void Set(std::vector<I>& value, unsigned& n) {
    value.resize(2);
    for (I& item : value)
        Fill(item, n);
}
// Limited to record types, so a field of a type that no Set covers stops the build instead of
// being skipped silently.
template <class R, class = std::enable_if_t<VekXmlIsRecord<R>::value>>
void Set(R& value, unsigned& n) {
    Fill(value, n);
}

// Plays the part of the table that a record's XmlMembers fills in: each Member call arrives with a
// pointer to a member, which is applied to the held record to set that field. Fields added to a
// member table are therefore covered without a change here.
template <class R>
class FillTable {
public:
    FillTable(R& record, unsigned& counter) : _record(record), _counter(counter) {}
    template <class F, class C>
    void Member(const char*, F C::*field) {
        Set(_record.*field, _counter);
    }
    // The extra argument some members are listed with has no bearing on filling, so the call is
    // passed on to the plain form.
    template <class F, class C, class V>
    void Member(const char* tag, F C::*field, const V&) {
        Member(tag, field);
    }
    // Must exist for the member tables to compile, but leaves the field as it is.
    template <class F, class C>
    void InputOnly(const char*, F C::*) {}

private:
    R& _record;
    // Held by reference so that nested records continue the same count; numbers and texts in
    // different fields then differ, and two swapped fields would be noticed.
    unsigned& _counter;
};

// A nested record comes back here through Set, so one call on the outermost record walks the whole
// tree.
template <class R>
void Fill(R& record, unsigned& n) {
    FillTable<R> table(record, n);
    R::XmlMembers(table);
}

TEST(ConfigXml, SavedFileLoadsBackToTheSameRecord) {
    TempFolder folder;
    ConfigXml filled;
    unsigned counter = 0;
    Fill(filled, counter);
    // The fields whose values no file changes keep theirs.
    filled.ClientConfig.TlsEnabled = true;
    // Fill changed these too, but a fresh record that loads the file keeps its built-in values, so
    // the saved texts would differ. The 10 below is the built-in packet count, as the list of
    // leaves above shows.
    filled.ClientConfig.MaxVideoServerCacheMBytes = ConfigXml().ClientConfig.MaxVideoServerCacheMBytes;
    filled.InternalConfig.UdpPacketsToSend = 10;

    const ConfigXml builtIn;
    // The filled record shows that values come from the file, the built-in one that an ordinary
    // default file is stable.
    for (const ConfigXml* original : std::vector<const ConfigXml*>{&filled, &builtIn}) {
        const ConfigXml& source = *original;
        const std::string path = folder.File("round.xml");
        ASSERT_TRUE(source.Save(VekFilePath(path)));
        // Starts from the built-in values, so a field that Load failed to take over would be
        // written differently from the filled source.
        ConfigXml loaded;
        ASSERT_EQ(loaded.Load(VekFilePath(path)), 1);
        // Saved writes to saved.xml, so round.xml is still the original here. Comparing the texts
        // covers every field that is written.
        EXPECT_EQ(Saved(loaded, folder), ReadTextFile(path));
        // Checks one field directly in memory, independently of the writer.
        EXPECT_EQ(loaded.CommonConfig.UpdateServerName, source.CommonConfig.UpdateServerName);
    }
    // Text is written as UTF-8, not as character references.
    EXPECT_NE(Saved(filled, folder).find(" caf\xC3\xA9 &lt;&amp;&gt;<"), std::string::npos);
}

// Which documents read: Load's result, and what a refused document leaves.
TEST(ConfigXml, FileReadingTable) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    struct Case {
        const char* what;
        std::string document;
        // 1 means read and merged, -2 means that the file was opened but its document refused.
        int result;
        std::string updateServer;  // UpdateServerName afterwards
    };
    // Differs from both the built-in name and the names in the documents, so the value afterwards
    // tells whether it was kept, replaced by the file's or replaced by the built-in one.
    const std::string kept = "kept.example";
    auto common = [&](const std::string& inner) {
        return declaration + "<ConfigXml><CommonConfig>" + inner + "</CommonConfig></ConfigXml>";
    };
    // The refused numbers sit just outside their range: 65536 is one more than a 16-bit port can
    // hold, and -1 one less than an unsigned allows. The truncated document is cut at 60
    // characters: 39 are the declaration with its line feed and 11 the root tag, so it ends 10
    // characters into the CommonConfig tag.
    const std::vector<Case> cases = {
        {"plain", common("<UpdateServerName>u.example</UpdateServerName>"), 1, "u.example"},
        {"children in any order, unknown ones skipped",
         declaration + "<ConfigXml><Extra><a><b/></a></Extra><ClientConfig><Tls>"
                       "<PrivateKeyFile>key.pem</PrivateKeyFile></Tls></ClientConfig>"
                       "<CommonConfig><UpdateServerName>u.example</UpdateServerName>"
                       "</CommonConfig></ConfigXml>",
         1, "u.example"},
        {"first of two occurrences",
         common("<UpdateServerName>first</UpdateServerName>"
                "<UpdateServerName>second</UpdateServerName>"),
         1, "first"},
        {"character reference read as UTF-8",
         common("<UpdateServerName>caf&#233;</UpdateServerName>"), 1, "caf\xC3\xA9"},
        {"raw UTF-8 kept", common("<UpdateServerName>caf\xC3\xA9</UpdateServerName>"), 1,
         "caf\xC3\xA9"},
        {"type attributes naming their types",
         declaration + "<ConfigXml xsi:type=\"ConfigXml\"><CommonConfig xsi:type=\"CommonConfigClass\">"
                       "<UpdateServerName xsi:type=\"xsd:string\">u</UpdateServerName>"
                       "<StunServer xsi:type=\"StunServerConfig\"><Port1 xsi:type=\"xsd:unsignedShort\">"
                       "7</Port1></StunServer><Localizations xsi:type=\"ConfigLocaleClass\"/>"
                       "</CommonConfig></ConfigXml>",
         1, "u"},
        // A section the file lacks has the built-in values, which are merged.
        {"empty document element", declaration + "<ConfigXml/>", 1, "update.halvane-media.invalid"},
        // A section starts from its unset values, which are not.
        {"empty section", common(""), 1, kept},
        {"a section of another type",
         declaration + "<ConfigXml><CommonConfig xsi:type=\"ServerConfigClass\"/></ConfigXml>", -2,
         kept},
        {"a list entry of another type",
         common("<Localizations xsi:type=\"ChapterGenerationConfig\"/>"), -2, kept},
        {"the root of another type", declaration + "<ConfigXml xsi:type=\"TlsConfig\"/>", -2, kept},
        {"a number with a text type", common("<NetworkScanInterval xsi:type=\"xsd:string\">"
                                             "5</NetworkScanInterval>"),
         -2, kept},
        {"another root", declaration + "<Config><CommonConfig/></Config>", -2, kept},
        {"port beyond 16 bits", common("<StunServer><Port1>65536</Port1></StunServer>"), -2, kept},
        {"negative unsigned", common("<NetworkScanInterval>-1</NetworkScanInterval>"), -2, kept},
        {"empty port", common("<StunServer><Port1></Port1></StunServer>"), -2, kept},
        {"truncated", common("<UpdateServerName>u").substr(0, 60), -2, kept},
        {"not XML", "config", -2, kept},
        {"empty file", "", -2, kept},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        // A new record for each case keeps one document's values from leaking into the next.
        ConfigXml config;
        config.CommonConfig.UpdateServerName = kept;
        const std::string before = Saved(config, folder);
        EXPECT_EQ(config.Load(VekFilePath(folder.Write("case.xml", c.document))), c.result) << c.what;
        EXPECT_EQ(config.CommonConfig.UpdateServerName, c.updateServer) << c.what;
        // A refused document may have been partly read before the error, so the whole record is
        // compared with its earlier text, not just the one field.
        if (c.result != 1) {
            EXPECT_EQ(Saved(config, folder), before) << c.what;
        }
    }
}

// Renders a record without going through a file, so that two records can be compared over all the
// fields their tables write.
std::string Text(const ConfigXml& config) {
    std::string document;
    VekXmlWriteDocument(config, "ConfigXml", document, kVekXmlUtf8Strings);
    return document;
}

// The reading values are the unset ones: merged, they change nothing.
TEST(ConfigXml, ReadingValuesLeaveEveryValueInForce) {
    ConfigXml unset;
    // Replaces the built-in values by the ones a record holds before a document is read into it.
    unset.soap_default(nullptr);
    // Being unset looks different by type: a list is empty, one number holds kConfigUnsetNumber,
    // and the packet count holds -1. The merge has to recognise each of them.
    EXPECT_TRUE(unset.ServerConfig.ChapterGeneration.empty());
    EXPECT_EQ(unset.ServerConfig.MaxScanDelta, kConfigUnsetNumber);
    EXPECT_EQ(unset.InternalConfig.UdpPacketsToSend, -1);

    ConfigXml config;
    // If the merge took one of these markers for a real value, it would end up in the
    // configuration and the texts below would differ.
    config.UpdateValuesFromFile(unset);
    EXPECT_EQ(Text(config), Text(ConfigXml()));
}

TEST(ConfigXml, SwitchesAFileOnlyTurnsOn) {
    ConfigXml config;
    // Both switches are turned on first, since only a switch that is on can show whether the merge
    // turns it off.
    config.CommonConfig.ConnectionServer.EnableSSLSessionCaching = true;
    config.ClientConfig.TlsClientAuthenticationEnabled = true;
    ConfigXml file;
    file.soap_default(nullptr);
    // The built-in value is true, and the merge has to leave it so although the file says false.
    file.ClientConfig.TlsEnabled = false;
    file.ClientConfig.TlsClientAuthenticationEnabled = true;
    config.UpdateValuesFromFile(file);
    EXPECT_TRUE(config.CommonConfig.ConnectionServer.EnableSSLSessionCaching);
    EXPECT_TRUE(config.ClientConfig.TlsEnabled);
    EXPECT_EQ(config.ClientConfig.Tls.TrustedCAsFile, "HalvaneMediaRootCA.pem");
    // Client authentication ends up off although both records have it on, in a file whose
    // TlsEnabled is false. In the round-trip test, where the file has TlsEnabled on, the same
    // switch comes through as true.
    EXPECT_FALSE(config.ClientConfig.TlsClientAuthenticationEnabled);
}

// The generic operations reach every record type by its name; a created
// record has the built-in values, and the registry's reset gives the reading
// values.
TEST(ConfigXml, EveryRecordTypeIsKnownToTheRegistry) {
    // Id 0 stands for an unknown name, so each lookup has to give another number.
    const VekXmlRegistry& registry = VekXmlRegistry::Instance();
    for (const char* name :
         {"ConfigXml", "CommonConfigClass", "ServerConfigClass", "ClientConfigClass",
          "InternalConfigClass", "StunServerConfig", "ConnectionServerConfig", "XmppServerConfig",
          "SQLServerConfig", "TlsConfig", "ConfigLocaleClass", "ChapterGenerationConfig"})
        EXPECT_NE(registry.FindByName(name), 0) << name;

    const int id = registry.FindByName("ConfigXml");
    void* value = registry.Instantiate(id);
    ASSERT_NE(value, nullptr);
    // The registry hands out an untyped pointer; the cast is right only because the id was looked
    // up under this type's name.
    ConfigXml& created = *static_cast<ConfigXml*>(value);
    EXPECT_EQ(Text(created), Text(ConfigXml()));
    // The clone belongs to the caller, hence the unique_ptr. The dynamic_cast proves that the copy
    // is a full ConfigXml and not just its base part, which the static_cast below relies on.
    std::unique_ptr<VekXmlRecord> copy(registry.CloneRecord(created));
    ASSERT_NE(dynamic_cast<ConfigXml*>(copy.get()), nullptr);
    EXPECT_EQ(Text(*static_cast<ConfigXml*>(copy.get())), Text(created));
    registry.Find(id)->reset(value);
    EXPECT_EQ(created.ClientConfig.PeerListUpdateInterval, kConfigUnsetNumber);
    // The unset port is 0, whereas RunClient stays true: a switch has no third value that could
    // mean unset.
    EXPECT_EQ(created.CommonConfig.StunServer.Port1, 0);
    EXPECT_TRUE(created.CommonConfig.RunClient);
    // An untyped pointer cannot be deleted directly, so the registry needs the id to find the
    // right type. The reference created is invalid from here on.
    registry.Delete(id, value);
}

TEST(ConfigXml, FilesThatCannotBeOpened) {
    TempFolder folder;
    ConfigXml config;
    // A missing file, a folder and an empty path all give 0, which a caller can tell from the -2
    // of a file that opens but does not read.
    EXPECT_EQ(config.Load(VekFilePath(folder.File("missing.xml"))), 0);
    EXPECT_EQ(config.Load(VekFilePath(folder.Path())), 0);
    EXPECT_EQ(config.Load(VekFilePath()), 0);
    // Save does not create missing parent folders.
    EXPECT_FALSE(config.Save(VekFilePath(folder.File("no/such/folder.xml"))));
    EXPECT_FALSE(config.Save(VekFilePath(folder.Path())));
    // On Linux, writes to this device fail as if the disk were full, and Save has to report that.
    EXPECT_FALSE(config.Save(VekFilePath("/dev/full")));
}

// The file is replaced whole: a save leaves the previous file's inode alone
// (the new text arrives by rename) and no temporary file beside it.
TEST(ConfigXml, SaveReplacesTheFileWholeAndLeavesNothingBeside) {
    TempFolder folder;
    const std::string path = folder.File("config.xml");
    ConfigXml config;
    ASSERT_TRUE(config.Save(VekFilePath(path)));
    struct stat first;
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    config.CommonConfig.UpdateServerName = "other.invalid";
    ASSERT_TRUE(config.Save(VekFilePath(path)));
    struct stat second;
    ASSERT_EQ(stat(path.c_str(), &second), 0);
    // Writing in place would have kept the inode. With a rename the new file exists beside the old
    // one for a moment, so the two numbers cannot be the same.
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_NE(ReadTextFile(path).find("other.invalid"), std::string::npos);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        (void)entry;
        ++entries;
    }
    // The one entry is config.xml itself; a leftover temporary file would make it two.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
