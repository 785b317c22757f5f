// Login items as XDG autostart entries, in a private HOME and XDG_CONFIG_HOME.

#include "AppUtils.h"
#include "DesktopSession.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <map>
#include <string>

namespace {

// Drives AppUtils::SetUiAutoStart and GetUiAutoStart against a real autostart folder and checks
// the files they leave there. The class owns the session that supplies the configuration folder; a
// test plants entries with Put, sets the program path, makes its calls and reads the folder back
// through Entries or Own. An entry counts as the application's own by the identifier line in its
// text, not by its file name. The program path set for a test outlasts the call, so the destructor
// clears it before the next test.
class AutoStartFolder {
public:
    AutoStartFolder() : _folder(_session.ConfigFolder() + "/autostart") {
        QDir().mkpath(QString::fromStdString(_folder));
    }
    ~AutoStartFolder() { AppUtils::SetExecutablePathForTest(QString()); }

    std::string File(const std::string& name) const { return _folder + "/" + name; }
    bool Put(const std::string& name, const std::string& text) {
        return WriteTextFile(File(name), text, 0644);
    }
    // Every entry of the folder, by file name, with its text.
    std::map<std::string, std::string> Entries() const {
        std::map<std::string, std::string> entries;
        const QDir dir(QString::fromStdString(_folder));
        // QDir::Files without QDir::Hidden skips subfolders and dot files, so a file with a
        // leading dot shows up in neither Entries nor Own.
        for (const QString& name : dir.entryList(QDir::Files))
            entries[name.toStdString()] = ReadTextFile(File(name.toStdString()));
        return entries;
    }
    // The entries that carry this application's identifier.
    std::map<std::string, std::string> Own() const {
        std::map<std::string, std::string> own;
        for (const auto& [name, text] : Entries()) {
            if (text.find(std::string("X-HalvaneMedia-Id=") + AppUtils::kApplicationId) !=
                std::string::npos)
                own[name] = text;
        }
        return own;
    }

private:
    // Must stay declared before _folder: members are built in declaration order, and the
    // initializer of _folder reads the session.
    DesktopSession _session;
    std::string _folder;
};

// An empty id leaves the identifier line out, which makes the entry someone else's. The exec text
// goes in as it stands, so a caller has to quote a path with spaces.
std::string Entry(const std::string& exec, const std::string& id) {
    return "[Desktop Entry]\nType=Application\nName=Other\nExec=" + exec + "\n" +
           (id.empty() ? std::string() : "X-HalvaneMedia-Id=" + id + "\n");
}

const char* const kProgram = "/opt/Halvane Media/Contents/bin/HalvaneMedia";

TEST(AppUtilsAutoStart, EnableLeavesOneQuotedValidEntryAtTheCurrentLocation) {
    AutoStartFolder folder;
    AppUtils::SetExecutablePathForTest(QString::fromUtf8(kProgram));
    const std::string other = Entry("/usr/bin/other-app --start", "");
    ASSERT_TRUE(folder.Put("other.desktop", other));
    ASSERT_TRUE(folder.Put("a-old.desktop", Entry("/old/place/HalvaneMedia", "media.halvane.halvanemedia")));

    // The one entry with the identifier names another path, so the answer is false. This call may
    // already delete that entry, as the last test shows, so the later check on a-old.desktop
    // covers both calls together.
    EXPECT_FALSE(AppUtils::GetUiAutoStart());
    EXPECT_TRUE(AppUtils::SetUiAutoStart(true));

    const auto own = folder.Own();
    ASSERT_EQ(own.size(), 1u);
    const std::string& text = own.begin()->second;
    EXPECT_NE(text.find("Exec=\"/opt/Halvane Media/Contents/bin/HalvaneMedia\"\n"),
              std::string::npos)
        << text;
    // The autostart standard treats an entry with Hidden=true as absent, so an enabled one must
    // not carry the key.
    EXPECT_EQ(text.find("Hidden="), std::string::npos);
    EXPECT_EQ(folder.Entries().at("other.desktop"), other);
    EXPECT_EQ(folder.Entries().count("a-old.desktop"), 0u);
    std::string output;
    EXPECT_EQ(RunProgram({"desktop-file-validate", folder.File(own.begin()->first)}, "", &output),
              0)
        << output;
    EXPECT_TRUE(AppUtils::GetUiAutoStart());

    // Enabling again changes nothing.
    EXPECT_TRUE(AppUtils::SetUiAutoStart(true));
    EXPECT_EQ(folder.Own(), own);

    EXPECT_TRUE(AppUtils::SetUiAutoStart(false));
    EXPECT_TRUE(folder.Own().empty());
    EXPECT_EQ(folder.Entries().at("other.desktop"), other);
    EXPECT_FALSE(AppUtils::GetUiAutoStart());
}

TEST(AppUtilsAutoStart, ExecQuotingRoundTrips) {
    struct Case {
        const char* program;
        const char* exec;  // as written in the file
    };
    const Case cases[] = {
        {"/usr/bin/HalvaneMedia", "/usr/bin/HalvaneMedia"},
        {"/opt/a b/HalvaneMedia", "\"/opt/a b/HalvaneMedia\""},
        {"/opt/$x`y\"z/H", "\"/opt/\\\\$x\\\\`y\\\\\"z/H\""},
        {"/opt/back\\slash/H", "\"/opt/back\\\\\\\\slash/H\""},
        {"/opt/100%/H", "/opt/100%%/H"},
    };
    for (const Case& c : cases) {
        AutoStartFolder folder;
        AppUtils::SetExecutablePathForTest(QString::fromUtf8(c.program));
        EXPECT_TRUE(AppUtils::SetUiAutoStart(true)) << c.program;
        const auto own = folder.Own();
        ASSERT_EQ(own.size(), 1u) << c.program;
        EXPECT_NE(own.begin()->second.find("Exec=" + std::string(c.exec) + "\n"), std::string::npos)
            << c.program << "\n" << own.begin()->second;
        std::string output;
        EXPECT_EQ(RunProgram({"desktop-file-validate", folder.File(own.begin()->first)}, "",
                             &output),
                  0)
            << c.program << ": " << output;
        // Read back, the entry names the same program.
        EXPECT_TRUE(AppUtils::GetUiAutoStart()) << c.program;
    }
}

// Entries are met in name order: 1.desktop is stale and goes, 2.desktop matches and ends the
// search, so the equally stale 3.desktop stays.
TEST(AppUtilsAutoStart, GetRemovesOnlyOldLocationsMetBeforeTheCurrentOne) {
    AutoStartFolder folder;
    AppUtils::SetExecutablePathForTest(QString::fromUtf8(kProgram));
    const std::string id = AppUtils::kApplicationId;
    ASSERT_TRUE(folder.Put("1.desktop", Entry("/old/HalvaneMedia", id)));
    ASSERT_TRUE(folder.Put("2.desktop", Entry("\"/opt/Halvane Media/Contents/bin/HalvaneMedia\"", id)));
    ASSERT_TRUE(folder.Put("3.desktop", Entry("/older/HalvaneMedia", id)));
    // Someone else's file under this application's own file name.
    const std::string foreign = Entry("/usr/bin/impostor", "");
    ASSERT_TRUE(folder.Put(id + ".desktop", foreign));

    EXPECT_TRUE(AppUtils::GetUiAutoStart());
    auto entries = folder.Entries();
    EXPECT_EQ(entries.count("1.desktop"), 0u);
    EXPECT_EQ(entries.count("2.desktop"), 1u);
    EXPECT_EQ(entries.count("3.desktop"), 1u);

    // Unlike the query, disabling removes each entry with the identifier, 3.desktop included.
    EXPECT_TRUE(AppUtils::SetUiAutoStart(false));
    EXPECT_TRUE(folder.Own().empty());
    EXPECT_TRUE(AppUtils::SetUiAutoStart(true));
    ASSERT_EQ(folder.Own().size(), 1u);
    // The usual file name is taken by a foreign entry, so the new one has to land under another
    // name and leave this text alone.
    EXPECT_EQ(folder.Entries().at(id + ".desktop"), foreign);
}

}  // namespace
