// The music, photo and video sharing forms: choice and "Select individual
// folders" to the type and folders written, the restart rule, the count
// notes and their boxes, the playlist and item selections, and the first
// start. Media folders and photo libraries are made by the tests in the
// session's temporary home.

#include "MusicSharingSettingsWidget.h"
#include "PhotoSharingSettingsWidget.h"
#include "SharingFormSupport.h"
#include "VideoSharingSettingsWidget.h"

#include "AppUtils.h"
#include "DesktopTestSupport.h"
#include "IPhotoLibrarySchema.h"
#include "ServiceProcess.h"
#include "TestConfig.h"
#include "UserPreferencesPList.h"
#include "XFileEnums.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include <string>
#include <vector>

namespace {

using Config = ConfigManager;

// Order and duplicates are kept, so {"Road", "Jazz", "Road"} gives three paths. The playlist tests
// depend on that.
std::vector<VekFilePath> Paths(const std::vector<std::string>& texts) {
    std::vector<VekFilePath> paths;
    for (const std::string& text : texts)
        paths.push_back(VekFilePath(text));
    return paths;
}

// Each string is built from the path's pointer and its length, so the copy does not depend on a
// terminating zero. Going back to std::string lets EXPECT_EQ compare whole lists against plain
// literals.
std::vector<std::string> Texts(const std::vector<VekFilePath>& paths) {
    std::vector<std::string> texts;
    for (const VekFilePath& path : paths)
        texts.emplace_back(path.GetText(), path.GetLength());
    return texts;
}

// The texts come in the order the boxes were asked for. Tests compare the whole list, so a box too
// many or two boxes swapped fail just as a missing one does.
QStringList BoxTexts(const ScriptedMessageBoxes& boxes) {
    QStringList texts;
    for (const MessageBoxRequest& request : boxes.Requests())
        texts.append(request.text);
    return texts;
}

// mkpath() creates missing parents too and also succeeds when the folder is already there, so
// MakeMedia can fill one folder several times with different extensions.
bool MakeFolder(const std::string& path) { return QDir().mkpath(QString::fromStdString(path)); }

// `count` files with the extension in the folder, each just large enough
// for the counter to take it for real media.
void MakeMedia(const std::string& folder, int count, const std::string& extension) {
    // An ASSERT in a helper leaves only the helper: the test that called it runs on with the
    // failure recorded, and later expectations may then fail as a consequence.
    ASSERT_TRUE(MakeFolder(folder));
    const std::string content(128, 'x');
    // A count of 0 leaves an empty folder. The extension is part of the name, so f0.mp3 and f0.jpg
    // can lie side by side in one folder.
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(WriteTextFile(folder + "/f" + std::to_string(i) + "." + extension, content, 0644));
}

// The forms are not handed a configuration; they read the stored one. Tests therefore write the
// stored values through Cfg() first, build the form next, and read Cfg() again after
// verifyInput(). GoogleTest makes a new fixture object for each test, so the members below start
// afresh every time.
class SharingForms : public testing::Test {
protected:
    Config& Cfg() { return _config.Config(); }
    std::string Home() { return _config.Session().Home(); }
    std::string Music() { return Home() + "/Music"; }
    std::string File(const std::string& name) const { return _root.File(name); }

    // The photo library folder where the media-library locations find it,
    // with the album file, the database (`photos` visible pictures) or both.
    void MakePhotoLibrary(bool albumFile, bool database, const std::string& albumContent = "", int photos = 0) {
        // The folder has the same name on every call, so a test gets one library, and the flags
        // decide which of its two forms exist. The kind of library type a form writes depends on
        // that.
        const std::string library = File("photos");
        ASSERT_TRUE(MakeFolder(library));
        ASSERT_TRUE(UsePhotoLibraryFolder(_config.Session(), library));
        if (albumFile) {
            // An empty albumContent stands for a minimal well-formed catalogue. Tests that need a
            // broken one pass their own text.
            ASSERT_TRUE(WriteTextFile(library + "/AlbumData.xml",
                                      albumContent.empty() ? std::string("<plist/>\n") : albumContent));
        }
        if (database) {
            // The count reads a copy of the database made in the database folder.
            Cfg().SetDatabaseFolder(VekFilePath(File("databases")));
            // The folder is made before any form can start counting, as the copy needs a place to
            // go.
            ASSERT_TRUE(MakeFolder(File("databases")));
            std::string sql = photolib::kMainSchema;
            // Each picture takes one row in three tables, tied together by the same id: for photos
            // = 2 the ids 1 and 2 appear as file, picture and image keys. The ids start at 1, so
            // the last one equals the number of pictures the form should count.
            for (int id = 1; id <= photos; ++id) {
                const std::string key = std::to_string(id);
                sql += "insert into SqFileInfo values (" + key + ", 'p" + key + ".jpg');"
                       "insert into sqPhotoInfo (primaryKey, isVisible, showInLibrary, isUserHidden) values (" +
                       key + ", 1, 1, 0);"
                       "insert into SqFileImage (primaryKey, photoKey, imageType, sqFileInfo) values (" +
                       key + ", " + key + ", 6, " + key + ");";
            }
            // The statements go to the sqlite3 command line tool on its standard input, and the
            // tool creates the database file. With photos = 0 only the schema is written, which
            // still gives a database that exists but holds no pictures.
            ASSERT_EQ(RunProgram({"sqlite3", library + "/iPhotoMain.db"}, sql), 0);
        }
    }

    // Members are destroyed in reverse order, so the folder object goes before the configuration
    // whose stored paths point into it. Swapping the two declarations would turn that round.
    ScopedTestConfig _config;
    TempFolder _root{"halvane-sharing"};
};

// ---- music ----

struct ChoiceCase {
    // Shown through SCOPED_TRACE, so a failing expectation inside the loop tells which row it
    // belongs to.
    const char* name;
    // Cast to FileSharingType when it is stored. In these tables 0 is individual folders, 4 is
    // nothing, and 3, 5 and 7 are the standard music, picture and movie folders.
    int stored;       // stored type before the form is built
    // The index has meaning only together with the `choices` array of the loop that uses it: 4 is
    // the music folder in the music table, while the photo and video tables stop at 1.
    int choice;       // index into the form's choices
    bool individual;  // "Select individual folders"
    int type;         // written
    // False means that the stored folder list must end up empty, not that it is left alone.
    bool folderWritten;  // the standard folder
    bool restart;
};

// Each row stores a type, builds the form, makes a choice and checks what verifyInput() wrote. For
// "music folder from library" type 1 is stored and choice 4 taken without individual folders: type
// 3 and the Music folder are written, and a restart is asked for. From type 0 the same choice asks
// for none.
TEST_F(SharingForms, MusicChoiceTable) {
    const ChoiceCase cases[] = {
        {"nothing from folders", 3, 0, false, 4, false, true},
        {"library from nothing", 4, 1, false, 1, false, true},
        {"hidden player library", 4, 2, false, 6, false, true},
        {"hidden winamp library", 4, 3, false, 2, false, true},
        {"music folder from individual", 0, 4, false, 3, true, false},
        {"individual from music folder", 3, 4, true, 0, true, false},
        {"music folder unchanged", 3, 4, false, 3, true, false},
        {"nothing unchanged", 4, 0, false, 4, false, false},
        {"music folder from library", 1, 4, false, 3, true, true},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored again for each row, because the verifyInput() of the row before has overwritten
        // both the type and the folders.
        ASSERT_TRUE(Cfg().SetMusicFileSharingType(Config::FileSharingType(c.stored)));
        // A folder is stored even for rows that expect none, so an empty list at the end proves
        // that the form cleared it.
        ASSERT_TRUE(Cfg().SetMusicServerSharedFolders(Paths({Home() + "/Music"})));
        // Built only after the configuration is set, since the form takes its opening state from
        // it.
        MusicSharingSettingsWidget form(nullptr, false);
        // The order must match the `choice` column of the table above.
        QRadioButton* choices[] = {form.ui_shareNothing, form.ui_shareITunesButton, form.ui_shareWmpButton,
                                   form.ui_shareWinampButton, form.ui_shareMyMusicButton};
        // setChecked() rather than click(): click() does nothing on a disabled button, and the
        // library choice is disabled when no library is found.
        choices[c.choice]->setChecked(true);
        form.ui_selectFolders->ui_moreFoldersCheckBox->setChecked(c.individual);
        // Answers every box with Ignore, so a note about few or no files does not stop
        // verifyInput(). It has to be in place before that call, or a real box would wait for a
        // user.
        ScriptedMessageBoxes boxes(QMessageBox::Ignore);
        // Starts as the opposite of the expected value, so a verifyInput() that leaves the flag
        // untouched fails the check.
        bool restart = !c.restart;
        ASSERT_TRUE(form.verifyInput(restart));
        EXPECT_EQ(restart, c.restart);
        EXPECT_EQ(Cfg().GetMusicFileSharingType(), c.type);
        std::vector<VekFilePath> folders;
        Cfg().GetMusicServerSharedFolders(folders);
        std::vector<std::string> expected;
        // canonicalPath() resolves symbolic links and gives an empty string for a folder that does
        // not exist, so this comparison also needs the Music folder to be there by now.
        if (c.folderWritten)
            expected.push_back(QDir(QString::fromStdString(Music())).canonicalPath().toStdString());
        EXPECT_EQ(Texts(folders), expected);
    }
}

// The photo and video forms: 0 nothing, 1 the standard folder choice.
TEST_F(SharingForms, PhotoAndVideoChoiceTables) {
    // The restart column depends on where the choice comes from: individual folders after pictures
    // (5 to 0) need none, but the same choice after nothing (4 to 0) does.
    const ChoiceCase photoCases[] = {
        {"nothing from pictures", 5, 0, false, 4, false, true},
        {"pictures from nothing", 4, 1, false, 5, true, true},
        {"individual from pictures", 5, 1, true, 0, true, false},
        {"pictures from individual", 0, 1, false, 5, true, false},
        {"pictures unchanged", 5, 1, false, 5, true, false},
        {"individual from nothing", 4, 1, true, 0, true, true},
    };
    QString picturesFolder;
    ASSERT_TRUE(AppUtils::GetMyPicturesFolder(picturesFolder));
    const std::string pictures = picturesFolder.toStdString();
    for (const ChoiceCase& c : photoCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Cfg().SetPhotoFileSharingType(Config::FileSharingType(c.stored)));
        ASSERT_TRUE(Cfg().SetPhotoServerSharedFolders(Paths({pictures})));
        PhotoSharingSettingsWidget form(nullptr, false);
        QRadioButton* choices[] = {form.ui_shareNothing, form.ui_shareMyPicturesButton};
        // click() acts as a user's press and emits clicked(), which setChecked() does not. Both
        // choices used here are enabled, so the press takes effect.
        choices[c.choice]->click();
        form.ui_selectFolders->ui_moreFoldersCheckBox->setChecked(c.individual);
        ScriptedMessageBoxes boxes(QMessageBox::Ignore);
        bool restart = !c.restart;
        ASSERT_TRUE(form.verifyInput(restart));
        EXPECT_EQ(restart, c.restart);
        EXPECT_EQ(Cfg().GetPhotoFileSharingType(), c.type);
        std::vector<VekFilePath> folders;
        Cfg().GetPhotoServerSharedFolders(folders);
        EXPECT_EQ(Texts(folders), c.folderWritten ? std::vector<std::string>{pictures}
                                                       : std::vector<std::string>{});
    }
    // The video type always reads as 4: any folder choice is a change.
    QString moviesFolder;
    ASSERT_TRUE(AppUtils::GetMyMoviesFolder(moviesFolder));
    const std::string movies = moviesFolder.toStdString();
    const ChoiceCase videoCases[] = {
        {"nothing", 4, 0, false, 4, false, false},
        {"movies", 4, 1, false, 7, true, true},
        {"individual", 4, 1, true, 0, true, true},
    };
    // The `stored` column is not applied here; each form starts from "nothing" whatever the row
    // before wrote. The rows can therefore run in any order.
    for (const ChoiceCase& c : videoCases) {
        SCOPED_TRACE(c.name);
        VideoSharingSettingsWidget form(nullptr, false);
        QRadioButton* choices[] = {form.ui_shareNothing, form.ui_shareMyMoviesButton};
        choices[c.choice]->click();
        form.ui_selectFolders->ui_moreFoldersCheckBox->setChecked(c.individual);
        // The folder selector belongs to the folder choice alone: it is hidden for "nothing" and
        // visible for the standard folder as well as for individual ones.
        EXPECT_EQ(form.ui_selectFolders->isHidden(), c.choice == 0);
        ScriptedMessageBoxes boxes(QMessageBox::Ignore);
        bool restart = !c.restart;
        ASSERT_TRUE(form.verifyInput(restart));
        EXPECT_EQ(restart, c.restart);
        // Read from the store itself, past the configuration's constant getters.
        UserPreferencesPList store;
        int32_t type = -1;
        std::vector<VekFilePath> folders;
        ASSERT_TRUE(store.GetInt(VekUtf8String("Video Files Sharing"), type));
        store.GetFilepaths(VekUtf8String("New Video Shared Folders"), folders);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(Texts(folders), c.folderWritten ? std::vector<std::string>{movies} : std::vector<std::string>{});
    }
}

// Between a standard folder and individual folders the engine keeps going.
TEST(SharingFormsRestart, RuleTable) {
    // A plain TEST without the fixture, as the rule works on three numbers and needs no stored
    // configuration. The rows agree with this reading: no restart if the type stays the same or if
    // it moves between 0 and the form's own standard type; otherwise a restart.
    struct Case {
        // `standard` is the folder type of the form that asks: 3 for music, 5 for photos, 7 for
        // video. It matters: 3 to 0 needs no restart with standard 3 but does with standard 5,
        // where 3 is a foreign type.
        int stored, chosen, standard;
        bool restart;
    };
    const Case cases[] = {
        {3, 0, 3, false}, {0, 3, 3, false}, {5, 0, 5, false}, {0, 5, 5, false}, {7, 0, 7, false},
        {0, 7, 7, false}, {3, 3, 3, false}, {1, 1, 3, false}, {3, 1, 3, true},  {1, 3, 3, true},
        {4, 0, 3, true},  {0, 4, 5, true},  {5, 9, 5, true},  {9, 8, 5, true},  {3, 0, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " -> " << c.chosen);
        EXPECT_EQ(SharingForm::RestartRequired(c.stored, c.chosen, c.standard), c.restart);
    }
}

// Types 2 and 6 belong to choices that are hidden here, so the form must open on something the
// user can see.
TEST_F(SharingForms, MusicStoredHiddenLibraryOpensOnMusicFolderAndWritesThree) {
    for (int stored : {2, 6}) {
        ASSERT_TRUE(Cfg().SetMusicFileSharingType(Config::FileSharingType(stored)));
        MusicSharingSettingsWidget form(nullptr, false);
        EXPECT_TRUE(form.ui_shareMyMusicButton->isChecked());
        EXPECT_FALSE(form.ui_selectFolders->ui_moreFoldersCheckBox->isChecked());
        EXPECT_TRUE(form.ui_shareWmpButton->isHidden());
        EXPECT_TRUE(form.ui_shareWinampButton->isHidden());
        ScriptedMessageBoxes boxes(QMessageBox::Ignore);
        bool restart = false;
        ASSERT_TRUE(form.verifyInput(restart));
        // The user touched nothing, yet accepting the form replaces 2 or 6 by 3, and that is a
        // change from a library to a folder.
        EXPECT_TRUE(restart);
        EXPECT_EQ(Cfg().GetMusicFileSharingType(), Config::FileSharing_MusicFolders);
    }
}

TEST_F(SharingForms, FirstStartWritesNoSharing) {
    // The precondition of the test: a fresh configuration reads as not configured. If the fixture
    // ever stored a type beforehand, the checks below would prove nothing.
    ASSERT_EQ(Cfg().GetMusicFileSharingType(), Config::FileSharing_NotConfigured);
    ASSERT_EQ(Cfg().GetPhotoFileSharingType(), Config::FileSharing_NotConfigured);
    // Building the forms is the whole action of this test. The stored type changes from not
    // configured to none without any verifyInput().
    MusicSharingSettingsWidget music(nullptr, false);
    PhotoSharingSettingsWidget photo(nullptr, false);
    VideoSharingSettingsWidget video(nullptr, false);
    EXPECT_EQ(Cfg().GetMusicFileSharingType(), Config::FileSharing_None);
    EXPECT_EQ(Cfg().GetPhotoFileSharingType(), Config::FileSharing_None);
    EXPECT_TRUE(music.ui_shareNothing->isChecked());
    EXPECT_TRUE(photo.ui_shareNothing->isChecked());
    EXPECT_TRUE(video.ui_shareNothing->isChecked());
    // A braced list in a range-for needs one common element type, hence the casts to QWidget.
    for (QWidget* selector : {static_cast<QWidget*>(music.ui_selectFolders),
                              static_cast<QWidget*>(photo.ui_selectFolders),
                              static_cast<QWidget*>(video.ui_selectFolders)})
        EXPECT_TRUE(selector->isHidden());
    EXPECT_TRUE(photo.ui_photoIPhotoItemFrame->isHidden());
    // Sharing nothing counts as a finished choice. An empty list of individual folders does not;
    // see MissingOrNoFolderWarnsAndWritesNothing.
    EXPECT_TRUE(music.checkDone());
    // The video type is reported as not shared: the Movies folder alone is listed.
    ASSERT_EQ(video.ui_selectFolders->ui_folderList->count(), 1);
    QString movies;
    ASSERT_TRUE(AppUtils::GetMyMoviesFolder(movies));
    EXPECT_EQ(video.ui_selectFolders->ui_folderList->item(0)->text(), movies);
}

// The count notes of each form and the estimate stored. A count of -1 comes
// only from a library: see NothingSharedAndFailedCounts. No file type of
// this platform is video, so a video folder never counts anything.
struct NoteCase {
    int count;  // files of each kind made
    // An empty string means that no box is shown, not a box without text.
    const char* musicNote;
    const char* photoNote;
};

// The counts sit on both sides of each limit: 9 still gets the "less than 10" note and 10 none,
// 1000 gets none and 1001 the "large amount" note. Moving a limit by one file breaks a row.
TEST_F(SharingForms, CountNotesTable) {
    const char* less = "You are sharing less than 10 files";
    const char* large = "You are sharing a large amount of files. It will take a while for all of them to become available";
    const QString noVideo = "There are no video files available in the folders you are sharing";
    const NoteCase cases[] = {
        {0, "There are no music files available in the folders you are sharing",
         "There are no picture files available in the folder(s) you are sharing"},
        {9, less, less},
        {10, "", ""},
        {1000, "", ""},
        {1001, large, large},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.count);
        // Each count has a folder of its own, so files of an earlier row are not counted again.
        // The folder of the last row, media1001, is used once more after the loop.
        const std::string folder = File("media" + std::to_string(c.count));
        MakeMedia(folder, c.count, "mp3");
        MakeMedia(folder, c.count, "jpg");
        MakeMedia(folder, c.count, "mp4");
        // Type 0 makes the music and photo forms open on individual folders with the stored list,
        // so neither needs a click here.
        ASSERT_TRUE(Cfg().SetMusicFileSharingType(Config::FileSharing_DefaultFolder));
        ASSERT_TRUE(Cfg().SetMusicServerSharedFolders(Paths({folder})));
        ASSERT_TRUE(Cfg().SetPhotoFileSharingType(Config::FileSharing_DefaultFolder));
        ASSERT_TRUE(Cfg().SetPhotoServerSharedFolders(Paths({folder})));
        MusicSharingSettingsWidget music(nullptr, false);
        PhotoSharingSettingsWidget photo(nullptr, false);
        // The video preferences always read as not shared: the folder is picked here.
        VideoSharingSettingsWidget video(nullptr, false);
        // The order matters: take the folder choice, switch to individual folders, empty the list,
        // which starts with the Movies folder, and only then add the test's folder.
        video.ui_shareMyMoviesButton->click();
        video.ui_selectFolders->ui_moreFoldersCheckBox->setChecked(true);
        video.ui_selectFolders->ui_folderList->clear();
        video.ui_selectFolders->processPathAndAddToList(QString::fromStdString(folder));

        ScriptedMessageBoxes boxes(QMessageBox::Ignore);
        bool restart = false;
        // Music, photo, video: this order is also the order of the boxes, and `expected` is built
        // to match it.
        ASSERT_TRUE(music.verifyInput(restart));
        ASSERT_TRUE(photo.verifyInput(restart));
        ASSERT_TRUE(video.verifyInput(restart));
        EXPECT_EQ(Cfg().GetFileCountEstimate(XMEDIA_TYPE_MUSIC), c.count);
        EXPECT_EQ(Cfg().GetFileCountEstimate(XMEDIA_TYPE_PHOTO), c.count);
        QStringList expected;
        // Rows with empty notes, 10 and 1000, leave `expected` without entries at this point.
        for (const char* note : {c.musicNote, c.photoNote})
            if (*note)
                expected << note;
        // Nothing found names the folder it looked in, on a line of its own;
        // a few files, how many were found there.
        const QString shown = SharingForm::ShownFolder(QString::fromStdString(folder));
        if (c.count == 0) {
            // Only the end is compared, since the start depends on where the temporary folder lies
            // and may be shortened.
            EXPECT_TRUE(shown.endsWith("/media0")) << shown.toStdString();
            for (QString& note : expected)
                note += "\n" + shown;
        }
        // Both entries exist because the row for 9 has two notes. This has to happen before the
        // video note is appended, while index 0 is music and index 1 is photo.
        if (c.count == 9) {
            expected[0] += "\n\nMusic files found: 9\n" + shown;
            expected[1] += "\n\nPicture files found: 9\n" + shown;
        }
        // The video form is checked last and its note stands bare, without the folder line, so it
        // is appended after the additions above. For a count of 1001 the list then holds three
        // texts: large, large and the video note.
        expected << noVideo;
        EXPECT_EQ(BoxTexts(boxes), expected);
        // Nothing found asks whether to go on; the other notes only tell.
        for (const MessageBoxRequest& request : boxes.Requests()) {
            // The video note starts with "There are no" as well, so it must offer Ignore and
            // Cancel in every row. The explicit StandardButtons gives both branches of the
            // conditional the same type.
            const QMessageBox::StandardButtons buttons = request.text.startsWith("There are no")
                                                             ? QMessageBox::Ignore | QMessageBox::Cancel
                                                             : QMessageBox::StandardButtons(QMessageBox::Ok);
            EXPECT_EQ(request.buttons, buttons) << request.text.toStdString();
            EXPECT_EQ(request.kind, MessageKind::Warning);
            EXPECT_EQ(request.title, "Halvane Media");
        }
        // Ignore went on: the folder choice is written.
        EXPECT_EQ(Cfg().GetMusicFileSharingType(), Config::FileSharing_DefaultFolder);
        EXPECT_EQ(Cfg().GetPhotoFileSharingType(), Config::FileSharing_DefaultFolder);
    }
    // A large share under a playlist filter (as stored before) tells that the
    // playlists were saved.
    ASSERT_TRUE(Cfg().SetFilterByUserPlaylists(true));
    // The type is still individual folders from the last row, so only the folder list and the
    // filter are set anew. With 1001 music files the count is over the limit.
    ASSERT_TRUE(Cfg().SetMusicServerSharedFolders(Paths({File("media1001")})));
    MusicSharingSettingsWidget music(nullptr, false);
    ScriptedMessageBoxes boxes(QMessageBox::Ignore);
    bool restart = false;
    ASSERT_TRUE(music.verifyInput(restart));
    // The playlist text takes the place of the "large amount" note; a list with both would fail.
    EXPECT_EQ(BoxTexts(boxes), QStringList({"Your playlist settings have been saved. Because you have a large library "
                                            "of files, it will take a few minutes for the changes to take effect"}));
}

TEST_F(SharingForms, FolderChoicesNameTheirFolderAndAMissingLibraryIsGreyedOut) {
    MusicSharingSettingsWidget music(nullptr, false);
    PhotoSharingSettingsWidget photo(nullptr, false);
    QString folder;
    ASSERT_TRUE(AppUtils::GetMyMusicFolder(folder));
    EXPECT_EQ(music.ui_shareMyMusicButton->text(), "My Music folder (" + SharingForm::ShownFolder(folder) + ")");
    ASSERT_TRUE(AppUtils::GetMyPicturesFolder(folder));
    EXPECT_EQ(photo.ui_shareMyPicturesButton->text(),
              "My Pictures folder (" + SharingForm::ShownFolder(folder) + ")");
    // The home folder reads as "~".
    EXPECT_EQ(SharingForm::ShownFolder(QDir::homePath() + "/Music"), "~/Music");
    EXPECT_EQ(SharingForm::ShownFolder("/srv/music"), "/srv/music");

    // No music player library: its choice cannot be taken, as the photo
    // library's cannot.
    EXPECT_FALSE(music.ui_shareITunesButton->isEnabled());
    EXPECT_FALSE(photo.ui_shareIPhotoLibrary->isEnabled());
    ASSERT_TRUE(WriteTextFile(File("library.xml"), "<plist><dict></dict></plist>", 0644));
    // The library is found through its stored path, so a new form is built to see it. A catalogue
    // with no entries is enough to enable the choice.
    ASSERT_TRUE(Cfg().SetITunesLibraryPath(VekUtf8String(File("library.xml"))));
    MusicSharingSettingsWidget withLibrary(nullptr, false);
    EXPECT_TRUE(withLibrary.ui_shareITunesButton->isEnabled());
}

// The counterpart of NothingSharedAndFailedCounts: there "nothing" is already stored, the forms
// stay untouched and each shows a note. Here folder types are stored and the user clicks
// "nothing", and no box may appear.
TEST_F(SharingForms, SharingNothingPickedByTheUserIsNotWarnedAbout) {
    ASSERT_TRUE(Cfg().SetMusicFileSharingType(Config::FileSharing_MusicFolders));
    ASSERT_TRUE(Cfg().SetPhotoFileSharingType(Config::FileSharing_PhotoFolders));
    MusicSharingSettingsWidget music(nullptr, false);
    PhotoSharingSettingsWidget photo(nullptr, false);
    music.ui_shareNothing->click();
    photo.ui_shareNothing->click();
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    bool restart = false;
    ASSERT_TRUE(music.verifyInput(restart));
    ASSERT_TRUE(photo.verifyInput(restart));
    EXPECT_TRUE(BoxTexts(boxes).isEmpty()) << BoxTexts(boxes).join(" | ").toStdString();
    EXPECT_EQ(Cfg().GetMusicFileSharingType(), Config::FileSharing_None);
    EXPECT_EQ(Cfg().GetPhotoFileSharingType(), Config::FileSharing_None);
    // Sharing nothing stores an estimate of 0, which differs from the -1 of a failed count.
    EXPECT_EQ(Cfg().GetFileCountEstimate(XMEDIA_TYPE_MUSIC), 0);
}

TEST_F(SharingForms, NothingSharedAndFailedCounts) {
    ASSERT_TRUE(Cfg().SetMusicFileSharingType(Config::FileSharing_None));
    ASSERT_TRUE(Cfg().SetPhotoFileSharingType(Config::FileSharing_None));
    // Not well formed (a cut-short catalogue would count what it holds).
    MakePhotoLibrary(true, false, "<plist><dict><key>Master Image List</key></plist>");
    {
        // The block ends the first forms and their scripted boxes before the second set is made,
        // so each part sees only its own requests.
        MusicSharingSettingsWidget music(nullptr, false);
        PhotoSharingSettingsWidget photo(nullptr, false);
        VideoSharingSettingsWidget video(nullptr, false);
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        // Starts as true so that the check after the music form shows that the flag was really set
        // to false: 4 to 4 is no change.
        bool restart = true;
        ASSERT_TRUE(music.verifyInput(restart));
        EXPECT_FALSE(restart);
        ASSERT_TRUE(photo.verifyInput(restart));
        ASSERT_TRUE(video.verifyInput(restart));
        EXPECT_EQ(BoxTexts(boxes), QStringList({"You are not sharing any music files", "You are not sharing any pictures",
                                                "You are not sharing any videos"}));
    }
    // A music library file that cannot be read as one and the catalogue
    // above: both counts fail.
    ASSERT_TRUE(WriteTextFile(File("library.xml"), "<plist><dict></plist>\n", 0644));
    ASSERT_TRUE(Cfg().SetITunesLibraryPath(VekUtf8String(File("library.xml"))));
    MusicSharingSettingsWidget music(nullptr, false);
    PhotoSharingSettingsWidget photo(nullptr, false);
    // click() works here only because both libraries were found when the forms were built; on a
    // disabled choice nothing would be selected.
    music.ui_shareITunesButton->click();
    photo.ui_shareIPhotoLibrary->click();
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    bool restart = false;
    ASSERT_TRUE(music.verifyInput(restart));
    EXPECT_TRUE(restart);
    ASSERT_TRUE(photo.verifyInput(restart));
    // Two failed counts give a single note, and it carries no "files found" line as the one for
    // nine files does.
    EXPECT_EQ(BoxTexts(boxes), QStringList({"You are sharing less than 10 files"}));
    EXPECT_EQ(Cfg().GetFileCountEstimate(XMEDIA_TYPE_MUSIC), -1);
    EXPECT_EQ(Cfg().GetFileCountEstimate(XMEDIA_TYPE_PHOTO), -1);
    // With only the album file present the catalogue type is written. PhotoLibraryItemsInTwoTabs
    // covers the case where the database is there too.
    EXPECT_EQ(Cfg().GetPhotoFileSharingType(), Config::iPhotoXmlLibrary);
}

TEST_F(SharingForms, CancelAndCheckOnlyWriteNothing) {
    const std::string empty = File("empty");
    ASSERT_TRUE(MakeFolder(empty));
    ASSERT_TRUE(Cfg().SetMusicFileSharingType(Config::FileSharing_None));
    ASSERT_TRUE(Cfg().SetPhotoFileSharingType(Config::FileSharing_None));
    // 77 and 88 are marks that no count in this test can produce: the shared folder is empty.
    // Finding them again later proves that no estimate was written.
    ASSERT_TRUE(Cfg().SetFileCountEstimate(XMEDIA_TYPE_MUSIC, 77));
    ASSERT_TRUE(Cfg().SetFileCountEstimate(XMEDIA_TYPE_PHOTO, 88));
    MusicSharingSettingsWidget music(nullptr, false);
    PhotoSharingSettingsWidget photo(nullptr, false);
    // Both forms point at an empty folder, so a full check has to ask whether to go on. That
    // question is what Cancel answers below.
    for (auto* selector : {music.ui_selectFolders, photo.ui_selectFolders}) {
        selector->ui_moreFoldersCheckBox->setChecked(true);
        selector->ui_folderList->clear();
        selector->processPathAndAddToList(QString::fromStdString(empty));
    }
    music.ui_shareMyMusicButton->click();
    photo.ui_shareMyPicturesButton->click();

    ScriptedMessageBoxes boxes(QMessageBox::Cancel);
    bool restart = false;
    // With false as second argument verifyInput() only checks: it returns true and reports the
    // restart for 4 to 0, but it shows no box for the empty folder and leaves the stored estimates
    // alone.
    EXPECT_TRUE(music.verifyInput(restart, false));
    EXPECT_TRUE(restart);
    EXPECT_TRUE(photo.verifyInput(restart, false));
    EXPECT_EQ(Cfg().GetFileCountEstimate(XMEDIA_TYPE_MUSIC), 77);
    EXPECT_EQ(Cfg().GetFileCountEstimate(XMEDIA_TYPE_PHOTO), 88);
    EXPECT_TRUE(boxes.Requests().isEmpty());

    // The full check asks its question first and writes afterwards. Cancel makes it return false,
    // and type and folders keep their old values.
    EXPECT_FALSE(music.verifyInput(restart));
    EXPECT_FALSE(photo.verifyInput(restart));
    // One question for each form; the check-only calls above added none.
    EXPECT_EQ(boxes.Requests().size(), 2);
    EXPECT_EQ(Cfg().GetMusicFileSharingType(), Config::FileSharing_None);
    EXPECT_EQ(Cfg().GetPhotoFileSharingType(), Config::FileSharing_None);
    std::vector<VekFilePath> folders;
    Cfg().GetMusicServerSharedFolders(folders);
    EXPECT_TRUE(folders.empty());
}

TEST_F(SharingForms, MissingOrNoFolderWarnsAndWritesNothing) {
    // Both folders must exist while they are stored and while the form is built; `gone` is removed
    // only afterwards. This is how a folder vanishes under an open form.
    const std::string kept = File("kept"), gone = File("gone");
    ASSERT_TRUE(MakeFolder(kept));
    ASSERT_TRUE(MakeFolder(gone));
    ASSERT_TRUE(Cfg().SetMusicFileSharingType(Config::FileSharing_DefaultFolder));
    ASSERT_TRUE(Cfg().SetMusicServerSharedFolders(Paths({kept, gone})));
    MusicSharingSettingsWidget music(nullptr, false);
    VideoSharingSettingsWidget video(nullptr, false);
    ASSERT_TRUE(QDir(QString::fromStdString(gone)).removeRecursively());
    video.ui_shareMyMoviesButton->click();
    // click() toggles the box, so this relies on it being unticked when the form opens.
    video.ui_selectFolders->ui_moreFoldersCheckBox->click();
    video.ui_selectFolders->ui_folderList->clear();
    // Individual folders are chosen but none is listed, so the form is not complete.
    EXPECT_FALSE(video.checkDone());

    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    // A refused check also resets the flag to false, so a caller does not restart for a choice
    // that was not written.
    bool restart = true;
    EXPECT_FALSE(music.verifyInput(restart));
    EXPECT_FALSE(restart);
    EXPECT_FALSE(video.verifyInput(restart));
    // The music form lists a folder that is gone and says so before asking for a choice. The video
    // form has an empty list and gets only the second sentence.
    EXPECT_EQ(BoxTexts(boxes), QStringList({"Selected folder(s) not found\nPlease choose at least one folder to share",
                                            "Please choose at least one folder to share"}));
    std::vector<VekFilePath> folders;
    Cfg().GetMusicServerSharedFolders(folders);
    // One missing folder refuses the whole list: `kept` still exists, but the stored list is not
    // cut down to it.
    EXPECT_EQ(folders.size(), 2u);
}

TEST_F(SharingForms, RescanNoteOnlyBetweenFolderChoices) {
    ASSERT_TRUE(Cfg().SetServerRescanInterval(60));
    ASSERT_TRUE(Cfg().SetMusicFileSharingType(Config::FileSharing_MusicFolders));
    // Ten files are the smallest count without a note, so the rescan note is the only box the
    // music form shows.
    MakeMedia(Music(), 10, "mp3");
    MusicSharingSettingsWidget music(nullptr, false);
    VideoSharingSettingsWidget video(nullptr, false);
    // From the music folder to individual folders is 3 to 0, the move without a restart. The note
    // tells the user that folder changes then take time to show.
    music.ui_selectFolders->ui_moreFoldersCheckBox->setChecked(true);
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    bool restart = true;
    ASSERT_TRUE(music.verifyInput(restart));
    EXPECT_FALSE(restart);
    // The video form stays on "nothing", so it gets its own note but not the one about rescanning.
    ASSERT_TRUE(video.verifyInput(restart));
    EXPECT_FALSE(restart);
    EXPECT_EQ(BoxTexts(boxes), QStringList({"Note: Automatic rescan disabled. Folder changes will not be immediate.",
                                            "You are not sharing any videos"}));
    EXPECT_EQ(Cfg().GetMusicFileSharingType(), Config::FileSharing_DefaultFolder);
}

// ---- playlists ----

class SharingFormsPlaylists : public SharingForms {
protected:
    // Every playlist test starts from a shared music library with the filter on and only "Jazz"
    // selected. "Road" is stored twice on purpose. A failed ASSERT in SetUp() keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(Cfg().SetMusicFileSharingType(Config::iTunesLibrary));
        ASSERT_TRUE(Cfg().SetAllParsedPlaylists(Paths({"Road", "Jazz", "Road"})));
        ASSERT_TRUE(Cfg().SetUserSelectedPlaylists(Paths({"Jazz"})));
        ASSERT_TRUE(Cfg().SetFilterByUserPlaylists(true));
    }
};

TEST_F(SharingFormsPlaylists, FilledListAndSelection) {
    MusicSharingSettingsWidget form(nullptr, false);
    form.EnablePlayListSelection();
    EXPECT_FALSE(form.ui_librarySharingGroupbox->isHidden());
    EXPECT_TRUE(form.ui_shareSelectedPlaylistsButton->isChecked());
    QMap<QString, bool> values;
    form.ui_userSelectedPlaylistsScrollArea->getValues(values);
    // The ticks come from the stored selection: "Jazz" is in it, "Road" is not. The map holds one
    // entry for each name, so the doubled "Road" shows up once.
    EXPECT_EQ(values, (QMap<QString, bool>{{"Jazz", true}, {"Road", false}}));
    // Replaces the values of the list, in place of a user ticking "Road".
    form.ui_userSelectedPlaylistsScrollArea->init({{"Jazz", true}, {"Road", true}});
    ScriptedMessageBoxes boxes(QMessageBox::Ignore);
    bool restart = true;
    ASSERT_TRUE(form.verifyInput(restart));
    // Only the selection changes while the type stays the library, so the engine need not restart.
    EXPECT_FALSE(restart);
    std::vector<VekFilePath> selected;
    Cfg().GetUserSelectedPlaylists(selected);
    EXPECT_EQ(Texts(selected), (std::vector<std::string>{"Jazz", "Road"}));
    EXPECT_TRUE(Cfg().GetFilterByUserPlaylists());
}

TEST_F(SharingFormsPlaylists, NoneTickedWritesNothingEvenOnCheck) {
    ASSERT_TRUE(Cfg().SetFileCountEstimate(XMEDIA_TYPE_MUSIC, 5));
    MusicSharingSettingsWidget form(nullptr, false);
    form.EnablePlayListSelection();
    form.ui_userSelectedPlaylistsScrollArea->init({{"Jazz", false}, {"Road", false}});
    ScriptedMessageBoxes boxes(QMessageBox::Ignore);
    bool restart = true;
    // An empty selection is refused even when only checking, and with a box, unlike the file
    // counts, which are skipped in that mode.
    EXPECT_FALSE(form.verifyInput(restart, false));
    EXPECT_FALSE(form.verifyInput(restart));
    // filter() picks the texts that contain the phrase, so other notes do not disturb the count.
    // Two means one box for each of the two calls.
    EXPECT_EQ(BoxTexts(boxes).filter("You must select at least one playlist").size(), 2);
    std::vector<VekFilePath> selected, parsed;
    Cfg().GetUserSelectedPlaylists(selected);
    Cfg().GetAllParsedPlaylists(parsed);
    // The old selection survives and the parsed list still has its three entries, the double one
    // included.
    EXPECT_EQ(Texts(selected), (std::vector<std::string>{"Jazz"}));
    EXPECT_EQ(parsed.size(), 3u);
    EXPECT_EQ(Cfg().GetMusicFileSharingType(), Config::iTunesLibrary);
}

TEST_F(SharingFormsPlaylists, MusicFolderClearsPlaylists) {
    MusicSharingSettingsWidget form(nullptr, false);
    form.EnablePlayListSelection();
    // Leaving the library choice hides the playlist group at once, before anything is written.
    form.ui_shareMyMusicButton->click();
    EXPECT_TRUE(form.ui_librarySharingGroupbox->isHidden());
    ScriptedMessageBoxes boxes(QMessageBox::Ignore);
    bool restart = false;
    ASSERT_TRUE(form.verifyInput(restart));
    // From the library to the music folder is 1 to 3, which needs a restart.
    EXPECT_TRUE(restart);
    std::vector<VekFilePath> selected, parsed;
    Cfg().GetUserSelectedPlaylists(selected);
    Cfg().GetAllParsedPlaylists(parsed);
    // Playlists belong to the library, so accepting a folder drops the selection, the parsed names
    // and the filter together. A filter left on would go on applying to a share that has no
    // playlists.
    EXPECT_TRUE(selected.empty());
    EXPECT_TRUE(parsed.empty());
    EXPECT_FALSE(Cfg().GetFilterByUserPlaylists());
}

// ---- photo library ----

TEST_F(SharingForms, PhotoWithoutLibraryFallsBackToPictures) {
    // Both are stored types of a photo library. None is made in this test, so the form falls back
    // to the standard pictures folder, and accepting it writes that type with a restart.
    for (int stored : {8, 9}) {
        ASSERT_TRUE(Cfg().SetPhotoFileSharingType(Config::FileSharingType(stored)));
        PhotoSharingSettingsWidget form(nullptr, false);
        EXPECT_FALSE(form.ui_shareIPhotoLibrary->isEnabled());
        EXPECT_TRUE(form.ui_shareMyPicturesButton->isChecked());
        EXPECT_FALSE(form.ui_selectFolders->ui_moreFoldersCheckBox->isChecked());
        ScriptedMessageBoxes boxes(QMessageBox::Ignore);
        bool restart = false;
        ASSERT_TRUE(form.verifyInput(restart));
        EXPECT_TRUE(restart);
        EXPECT_EQ(Cfg().GetPhotoFileSharingType(), Config::FileSharing_PhotoFolders);
    }
}

TEST_F(SharingForms, PhotoLibraryItemsInTwoTabs) {
    // Both forms of the library exist, with twelve visible pictures. Twelve lies between the
    // limits of the count notes, so no box is expected.
    MakePhotoLibrary(true, true, "", 12);
    ASSERT_TRUE(Cfg().SetPhotoFileSharingType(Config::FileSharing_None));
    ASSERT_TRUE(Cfg().SetAllParsedPhotoAlbums(Paths({"Trip", "Home"})));
    ASSERT_TRUE(Cfg().SetAllParsedPhotoEvents(Paths({"Party"})));
    // A face is known but none is selected in the form, so the list of selected faces read below
    // must be empty.
    ASSERT_TRUE(Cfg().SetAllParsedPhotoFaces(Paths({"Ann"})));
    PhotoSharingSettingsWidget form(nullptr, false);
    form.EnableIPhotoItemsSelection();
    form.ui_shareIPhotoLibrary->click();
    EXPECT_FALSE(form.ui_shareOnlySelectionButton->isHidden());
    // Starts from the entire library so that the switch to "only selected items" further down can
    // be seen.
    form.ui_shareEntireLibraryButton->click();
    form.ui_albumList->init({{"Home", false}, {"Trip", true}});
    form.ui_eventList->init({{"Party", true}});
    // Ticking an item picks "Share only selected items" by itself.
    emit form.ui_eventList->changed();
    EXPECT_TRUE(form.ui_shareOnlySelectionButton->isChecked());

    ScriptedMessageBoxes boxes(QMessageBox::Ignore);
    bool restart = false;
    ASSERT_TRUE(form.verifyInput(restart));
    EXPECT_TRUE(restart);
    // With album file and database both present, the database type is written.
    EXPECT_EQ(Cfg().GetPhotoFileSharingType(), Config::iPhotoSqlLibrary);
    // The database form is the one counted.
    EXPECT_EQ(Cfg().GetFileCountEstimate(XMEDIA_TYPE_PHOTO), 12);
    EXPECT_TRUE(boxes.Requests().isEmpty());
    EXPECT_TRUE(Cfg().GetFilterByUserPhotoCollections());
    std::vector<VekFilePath> albums, events, faces;
    Cfg().GetUserSelectedPhotoAlbums(albums);
    Cfg().GetUserSelectedPhotoEvents(events);
    Cfg().GetUserSelectedPhotoFaces(faces);
    // "Home" was in the list but not ticked, so it is left out.
    EXPECT_EQ(Texts(albums), (std::vector<std::string>{"Trip"}));
    EXPECT_EQ(Texts(events), (std::vector<std::string>{"Party"}));
    EXPECT_TRUE(faces.empty());

    // The same form is used a second time. The stored type is now the database library, so going
    // back to the entire library changes only the selection and needs no restart.
    form.ui_shareEntireLibraryButton->click();
    ASSERT_TRUE(form.verifyInput(restart));
    EXPECT_FALSE(restart);
    EXPECT_FALSE(Cfg().GetFilterByUserPhotoCollections());
    // `albums` still holds "Trip" from the read above, so an empty result shows both that the
    // stored selection was cleared and that the getter replaces what the vector held.
    Cfg().GetUserSelectedPhotoAlbums(albums);
    EXPECT_TRUE(albums.empty());
}

}  // namespace
