/*
 * Lets the user share nothing, a player's library or chosen folders, and stores the choice. The
 * constructor sets the buttons from TheConfig before it connects checkDone;
 * EnablePlayListSelection then adds the choice of playlists for library types. checkDone reports
 * through inputDone whether the choice is complete, while verifyInput decides the sharing type,
 * estimates the number of files, shows notes that may stop it and finally writes. With
 * updateConfig false it neither counts nor writes.
 */
#include "MusicSharingSettingsWidget.h"

#include "AppUtils.h"
#include "QuickFileCounter.h"
#include "SharingFormSupport.h"
#include "VekTrace.h"
#include "XFileEnums.h"

#include <QFileInfo>

namespace {
using Config = ConfigManager;

// Types whose files come from a player's library; only these keep a playlist filter.
bool IsLibraryType(int type) {
    return type == Config::iTunesLibrary || type == Config::FileSharing_WindowsMediaPlayer ||
           type == Config::FileSharing_Winamp;
}
}  // namespace

MusicSharingSettingsWidget::MusicSharingSettingsWidget(QWidget* parent, bool useNativeDialog)
    : QWidget(parent) {
    setupUi(this);
    ui_shareMyMusicButton->setText(
        SharingForm::FolderChoiceText(ui_shareMyMusicButton->text(), &AppUtils::GetMyMusicFolder));
    // No slot is connected yet, so this only sets the default that verifyInput reads if
    // EnablePlayListSelection never changes it.
    ui_shareEntireLibraryButton->click();
    // Taken before the group box is hidden, so the hint can still count its space.
    setMinimumSize(sizeHint());
    ui_librarySharingGroupbox->hide();

    // clicked(bool) carries the checked state, which is true for a clicked radio button, so
    // setHidden hides and setVisible shows. Connected before the clicks below, so that the stored
    // choice sets the visibility too.
    for (QRadioButton* choice : {ui_shareITunesButton, ui_shareWmpButton, ui_shareWinampButton, ui_shareNothing})
        connect(choice, &QRadioButton::clicked, ui_selectFolders, &QWidget::setHidden);
    connect(ui_shareMyMusicButton, &QRadioButton::clicked, ui_selectFolders, &QWidget::setVisible);

    int type = TheConfig->GetMusicFileSharingType();
    // Merely opening the form thus replaces the unconfigured state by None in the configuration.
    if (type == Config::FileSharing_NotConfigured) {
        TheConfig->SetMusicFileSharingType(Config::FileSharing_None);
        type = Config::FileSharing_None;
    }
    // Types other than None and iTunesLibrary end at the folder choice, among them the two players
    // whose buttons are hidden below.
    if (type == Config::FileSharing_None)
        ui_shareNothing->click();
    else if (type == Config::iTunesLibrary)
        ui_shareITunesButton->click();
    else
        ui_shareMyMusicButton->click();
    ui_shareWmpButton->hide();
    ui_shareWinampButton->hide();
    // The library choice is offered only where the music player's library
    // file is found (as the photo form does with its library); a stored
    // choice of it stays as it is.
    if (type != Config::iTunesLibrary && !libraryPresent())
        ui_shareITunesButton->setEnabled(false);

    std::vector<VekFilePath> folders;
    TheConfig->GetMusicServerSharedFolders(folders);
    ui_selectFolders->init(folders, SharingForm::DefaultFolder(&AppUtils::GetMyMusicFolder),
                           type == Config::FileSharing_DefaultFolder, useNativeDialog);
    if (type == Config::FileSharing_MusicFolders)
        ui_selectFolders->show();

    // Connected only now, so that the clicks above emit no inputDone.
    for (QRadioButton* choice : {ui_shareNothing, ui_shareITunesButton, ui_shareWmpButton, ui_shareWinampButton,
                                 ui_shareMyMusicButton})
        connect(choice, &QRadioButton::clicked, this, &MusicSharingSettingsWidget::checkDone);
    connect(ui_selectFolders, &SelectFoldersWidget::changed, this, &MusicSharingSettingsWidget::checkDone);
    // From here on a click on "Share nothing" is the user's own choice.
    connect(ui_shareNothing, &QRadioButton::clicked, this, [this] { m_nothingPicked = true; });
}

// Without a configuration the path stays empty and the answer is false; a folder at that path does
// not count either.
bool MusicSharingSettingsWidget::libraryPresent() {
    VekUtf8String path;
    if (TheConfig != nullptr)
        TheConfig->GetITunesLibraryPath(path);
    return !path.IsEmpty() && QFileInfo(QString::fromUtf8(path.GetText())).isFile();
}

// Call it once: a second call would make the connections twice.
void MusicSharingSettingsWidget::EnablePlayListSelection() {
    QWidget* group = ui_librarySharingGroupbox;
    connect(ui_shareNothing, &QRadioButton::clicked, group, &QWidget::setHidden);
    for (QRadioButton* choice : {ui_shareITunesButton, ui_shareWmpButton, ui_shareWinampButton})
        connect(choice, &QRadioButton::clicked, group, &QWidget::setVisible);
    connect(ui_shareMyMusicButton, &QRadioButton::clicked, group, &QWidget::hide);
    connect(ui_shareEntireLibraryButton, &QRadioButton::clicked, ui_userSelectedPlaylistsScrollArea,
            &QWidget::setDisabled);
    connect(ui_shareSelectedPlaylistsButton, &QRadioButton::clicked, ui_userSelectedPlaylistsScrollArea,
            &QWidget::setEnabled);

    // The constructor's click came before these connections, so a stored library type has to show
    // the group here.
    if (IsLibraryType(TheConfig->GetMusicFileSharingType()))
        group->show();

    std::vector<VekFilePath> parsed;
    TheConfig->GetAllParsedPlaylists(parsed);
    // The entire-library button stays checked from the constructor, so verifyInput asks for no
    // playlist in this case.
    if (parsed.empty()) {
        ui_playlistsNotReadyLabel->show();
        ui_shareEntireLibraryButton->hide();
        ui_shareSelectedPlaylistsButton->hide();
        ui_userSelectedPlaylistsScrollArea->hide();
        return;
    }
    // The note about a library not yet scanned no longer applies.
    ui_playlistsNotReadyLabel->hide();
    // These clicks also enable or disable the list through the connections above; checkDone is
    // connected later and so does not run.
    if (TheConfig->GetFilterByUserPlaylists())
        ui_shareSelectedPlaylistsButton->click();
    else
        ui_shareEntireLibraryButton->click();
    std::vector<VekFilePath> selected;
    TheConfig->GetUserSelectedPlaylists(selected);
    initCheckBoxListWidget(ui_userSelectedPlaylistsScrollArea, parsed, selected);
    for (QRadioButton* choice : {ui_shareEntireLibraryButton, ui_shareSelectedPlaylistsButton})
        connect(choice, &QRadioButton::clicked, this, &MusicSharingSettingsWidget::checkDone);
    connect(ui_userSelectedPlaylistsScrollArea, &CheckBoxListWidget::changed, this,
            &MusicSharingSettingsWidget::checkDone);
}

bool MusicSharingSettingsWidget::libraryChosen() const {
    return ui_shareITunesButton->isChecked() || ui_shareWmpButton->isChecked() || ui_shareWinampButton->isChecked();
}

// An empty playlist selection still counts as done here; verifyInput refuses it with a note.
bool MusicSharingSettingsWidget::checkDone() {
    bool done = ui_shareNothing->isChecked() || libraryChosen();
    if (ui_shareMyMusicButton->isChecked())
        done = SharingForm::FolderChoiceDone(*ui_selectFolders);
    emit inputDone(done);
    return done;
}

// On a false return restartRequired is false too: the earlier exits come before it is computed,
// and the playlist refusal happens only when no restart is needed.
bool MusicSharingSettingsWidget::verifyInput(bool& restartRequired, bool updateConfig) {
    restartRequired = false;
    Config::FileSharingType type = Config::FileSharing_None;
    std::vector<VekFilePath> folders;
    // Stays 0 when nothing is shared, which resets the estimate, and in a check-only pass, which
    // does not store it.
    int count = 0;
    QString noneFound;
    if (ui_shareITunesButton->isChecked()) {
        type = Config::iTunesLibrary;
        noneFound = tr("There are no music files available with your iTunes library");
        if (updateConfig) {
            count = QuickFileCounter().GetITunesTotal();
            VEK_INFO("Estimated file count in iTunes library = %d", count);
        }
    } else if (ui_shareWmpButton->isChecked()) {
        type = Config::FileSharing_WindowsMediaPlayer;
        noneFound = tr("There are no music files available with your Windows Media Player 11 library");
        if (updateConfig) {
            count = QuickFileCounter().GetWmpTotal();
            VEK_INFO("Estimated file count in WMP library = %d", count);
        }
    } else if (ui_shareWinampButton->isChecked()) {
        type = Config::FileSharing_Winamp;
        noneFound = tr("There are no music files available with your Winamp library");
        if (updateConfig) {
            count = QuickFileCounter().GetWinampTotal();
            VEK_INFO("Estimated file count in Winamp library = %d", count);
        }
    } else if (ui_shareMyMusicButton->isChecked()) {
        type = SharingForm::FolderType(*ui_selectFolders, Config::FileSharing_MusicFolders);
        if (!SharingForm::CollectFolders(this, *ui_selectFolders, &AppUtils::GetMyMusicFolder,
                                         tr("Default music folder not found\n"), folders))
            return false;
        // Where it looked, so that the user can tell a wrong folder.
        noneFound = SharingForm::WithFolders(
            tr("There are no music files available in the folders you are sharing"), folders);
        if (updateConfig) {
            count = QuickFileCounter().GetFolderTotal(folders, FileTypeUtils::MEDIA_CLASS_MUSIC);
            VEK_INFO("Estimated file count in folders = %d", count);
        }
    }

    // A check-only pass must not replace the estimate the friends list shows.
    if (updateConfig) {
        TheConfig->SetFileCountEstimate(XMEDIA_TYPE_MUSIC, count);
        SharingForm::CountNotes notes;
        notes.few = tr("You are sharing less than 10 files");
        notes.found = SharingForm::FoundNote(tr("Music files found: %1"), count, folders);
        notes.large = TheConfig->GetFilterByUserPlaylists()
                          ? tr("Your playlist settings have been saved. Because you have a large library of files, it will take a few minutes for the changes to take effect")
                          : tr("You are sharing a large amount of files. It will take a while for all of them to become available");
        notes.nothingShared = tr("You are not sharing any music files");
        notes.noneFound = noneFound;
        // Sharing nothing is worth a word only when the user did not pick it.
        const bool nothingPicked = type == Config::FileSharing_None && m_nothingPicked;
        // The note is skipped for a picked "Share nothing"; otherwise a false result ends the call
        // before type and folders are stored.
        if (!nothingPicked &&
            !SharingForm::ShowCountNote(this, count, type == Config::FileSharing_None, notes))
            return false;
    }

    // Must precede SetMusicFileSharingType below, since it needs the type that was stored before
    // this call.
    restartRequired = SharingForm::RestartRequired(TheConfig->GetMusicFileSharingType(), type,
                                                   Config::FileSharing_MusicFolders);
    // The playlist filter of the same library keeps its selection; check it
    // before anything is written, so that a check-only pass refuses too.
    const bool keepPlaylists = !restartRequired && IsLibraryType(type);
    const bool onlySelected = ui_shareSelectedPlaylistsButton->isChecked();
    std::vector<VekFilePath> playlists;
    if (keepPlaylists && onlySelected) {
        getCheckBoxListWidget(ui_userSelectedPlaylistsScrollArea, playlists);
        if (playlists.empty()) {
            SharingForm::Note(this, tr("You must select at least one playlist, or choose a different sharing type"));
            return false;
        }
    }
    if (updateConfig) {
        // Only the folder choice fills folders, so any other type stores an empty list here.
        TheConfig->SetMusicServerSharedFolders(folders);
        TheConfig->SetMusicFileSharingType(type);
        if (keepPlaylists) {
            TheConfig->SetFilterByUserPlaylists(onlySelected);
            // With the entire library chosen, playlists was not filled, so the former selection is
            // dropped.
            TheConfig->SetUserSelectedPlaylists(playlists);
        } else {
            TheConfig->SetFilterByUserPlaylists(false);
            TheConfig->SetAllParsedPlaylists({});
            TheConfig->SetUserSelectedPlaylists({});
        }
        SharingForm::RescanNote(this, restartRequired, type, Config::FileSharing_MusicFolders);
    }
    // Emitted after a successful check-only pass as well.
    emit inputVerified();
    return true;
}
