/*
 * Lets the user choose which pictures are shared and turns that choice into configuration. The
 * constructor reads the stored choice and plays it back as button clicks, so the connections that
 * serve the user also set up what is visible at first. EnableIPhotoItemsSelection can then add the
 * choice of single albums, events and faces. Later clicks run checkDone, which reports whether the
 * choice is complete, and verifyInput counts the files, asks where needed and stores the result.
 */
#include "PhotoSharingSettingsWidget.h"

#include "AppUtils.h"
#include "IPhotoSqlImporter.h"
#include "IPhotoXmlImporter.h"
#include "QuickFileCounter.h"
#include "SharingFormSupport.h"
#include "VekTrace.h"
#include "XFileEnums.h"

namespace {
using Config = ConfigManager;

bool IsLibraryType(int type) { return type == Config::iPhotoXmlLibrary || type == Config::iPhotoSqlLibrary; }
}  // namespace

PhotoSharingSettingsWidget::PhotoSharingSettingsWidget(QWidget* parent, bool useNativeDialog)
    : QWidget(parent) {
    setupUi(this);
    ui_shareMyPicturesButton->setText(
        SharingForm::FolderChoiceText(ui_shareMyPicturesButton->text(), &AppUtils::GetMyPicturesFolder));
    ui_selectFolders->hide();
    // These clicks come before the connections below, so they run no slot connected here. The last
    // one leaves the whole library chosen for a form that does not call
    // EnableIPhotoItemsSelection.
    ui_shareOnlySelectionButton->click();
    setMinimumSize(sizeHint());
    ui_shareEntireLibraryButton->click();
    ui_shareEntireLibraryButton->hide();
    ui_shareOnlySelectionButton->hide();

    // Connected before the stored choice is clicked further down: click() emits clicked(), which
    // hides or shows the item frame and the folder selector for the initial choice.
    connect(ui_shareNothing, &QRadioButton::clicked, ui_photoIPhotoItemFrame, &QWidget::hide);
    connect(ui_shareNothing, &QRadioButton::clicked, ui_selectFolders, &QWidget::hide);
    connect(ui_shareIPhotoLibrary, &QRadioButton::clicked, ui_selectFolders, &QWidget::hide);
    connect(ui_shareMyPicturesButton, &QRadioButton::clicked, ui_photoIPhotoItemFrame, &QWidget::hide);
    connect(ui_shareMyPicturesButton, &QRadioButton::clicked, ui_selectFolders, &QWidget::show);

    int type = TheConfig->GetPhotoFileSharingType();
    // Merely building the form settles an unconfigured type as sharing nothing, without waiting
    // for verifyInput.
    if (type == Config::FileSharing_NotConfigured) {
        TheConfig->SetPhotoFileSharingType(Config::FileSharing_None);
        type = Config::FileSharing_None;
    }
    m_isIPhotoXmlPresent = IPhotoXmlImporter::IsLibraryPresent();
    m_isIPhotoSqlPresent = IPhotoSqlImporter::IsLibraryPresent();

    bool select = true;
    if (!m_isIPhotoXmlPresent) {
        if (m_isIPhotoSqlPresent) {
            VEK_ASSERT((m_isIPhotoXmlPresent == true) || (m_isIPhotoSqlPresent == false));
        } else {
            // Without any form of the library a stored library type cannot be offered, so the
            // folder choice is clicked instead and `select` keeps the block below from clicking
            // again. The configuration keeps the old type until verifyInput stores a new one.
            ui_shareIPhotoLibrary->setEnabled(false);
            if (IsLibraryType(type)) {
                ui_shareMyPicturesButton->click();
                type = Config::FileSharing_NotConfigured;
                select = false;
            }
        }
    }
    if (select) {
        if (type == Config::FileSharing_None)
            ui_shareNothing->click();
        else if (IsLibraryType(type))
            ui_shareIPhotoLibrary->click();
        else
            ui_shareMyPicturesButton->click();
    }

    std::vector<VekFilePath> folders;
    TheConfig->GetPhotoServerSharedFolders(folders);
    ui_selectFolders->init(folders, SharingForm::DefaultFolder(&AppUtils::GetMyPicturesFolder),
                           type == Config::FileSharing_DefaultFolder, useNativeDialog);
    if (type == Config::FileSharing_PhotoFolders)
        ui_selectFolders->show();

    // Connected last, so that neither the clicks above nor the changed() that init emits sends
    // inputDone while the form is being built.
    for (QRadioButton* choice : {ui_shareNothing, ui_shareIPhotoLibrary, ui_shareMyPicturesButton})
        connect(choice, &QRadioButton::clicked, this, &PhotoSharingSettingsWidget::checkDone);
    connect(ui_selectFolders, &SelectFoldersWidget::changed, this, &PhotoSharingSettingsWidget::checkDone);
    // From here on a click on "Share nothing" is the user's own choice.
    connect(ui_shareNothing, &QRadioButton::clicked, this, [this] { m_nothingPicked = true; });
}

// Call this once: the connections are not unique, so after a second call each click would run its
// slots twice.
void PhotoSharingSettingsWidget::EnableIPhotoItemsSelection() {
    if (!m_isIPhotoXmlPresent && !m_isIPhotoSqlPresent)
        return;
    // Pairs a list with the two getters that feed it: what the library holds and what the user
    // ticked before. A new kind of item also needs its place in the loop that connects changed()
    // and in verifyInput.
    struct ItemList {
        CheckBoxListWidget* list;
        void (ConfigManager::*parsed)(std::vector<VekFilePath>&) const;
        void (ConfigManager::*selected)(std::vector<VekFilePath>&) const;
    };
    const ItemList lists[] = {
        {ui_albumList, &Config::GetAllParsedPhotoAlbums, &Config::GetUserSelectedPhotoAlbums},
        {ui_eventList, &Config::GetAllParsedPhotoEvents, &Config::GetUserSelectedPhotoEvents},
        {ui_faceList, &Config::GetAllParsedPhotoFaces, &Config::GetUserSelectedPhotoFaces},
    };
    for (const ItemList& item : lists) {
        std::vector<VekFilePath> all, selected;
        (TheConfig->*item.parsed)(all);
        (TheConfig->*item.selected)(selected);
        initCheckBoxListWidget(item.list, all, selected);
    }

    // The casts give the braced list the single element type that the loop needs.
    for (QWidget* shown : {static_cast<QWidget*>(ui_shareEntireLibraryButton),
                           static_cast<QWidget*>(ui_shareOnlySelectionButton),
                           static_cast<QWidget*>(ui_photoIPhotoItemFrame)})
        connect(ui_shareIPhotoLibrary, &QRadioButton::clicked, shown, &QWidget::show);
    connect(ui_shareEntireLibraryButton, &QRadioButton::clicked, ui_collectionTypeWidget, &QWidget::hide);
    connect(ui_shareOnlySelectionButton, &QRadioButton::clicked, ui_collectionTypeWidget, &QWidget::show);

    // The constructor clicked the library button before these connections existed, so their effect
    // is repeated by hand. The click that follows needs the two connections above to show or hide
    // the collection widget, and precedes those to checkDone, so it sends no inputDone.
    if (ui_shareIPhotoLibrary->isChecked()) {
        ui_photoIPhotoItemFrame->show();
        ui_shareEntireLibraryButton->show();
        ui_shareOnlySelectionButton->show();
        if (TheConfig->GetFilterByUserPhotoCollections())
            ui_shareOnlySelectionButton->click();
        else
            ui_shareEntireLibraryButton->click();
    }

    for (CheckBoxListWidget* list : {ui_eventList, ui_albumList, ui_faceList}) {
        // Ticking an item means sharing chosen items only.
        connect(list, &CheckBoxListWidget::changed, ui_shareOnlySelectionButton, &QRadioButton::click);
        // Qt runs slots in the order of connection, so the selection button is already switched
        // when this check runs.
        connect(list, &CheckBoxListWidget::changed, this, &PhotoSharingSettingsWidget::checkDone);
    }
    for (QRadioButton* choice : {ui_shareEntireLibraryButton, ui_shareOnlySelectionButton})
        connect(choice, &QRadioButton::clicked, this, &PhotoSharingSettingsWidget::checkDone);
}

// The database form wins when both are present: two true flags give iPhotoSqlLibrary, and
// verifyInput then counts with GetIPhotoSqlTotal.
ConfigManager::FileSharingType PhotoSharingSettingsWidget::libraryType() const {
    if (m_isIPhotoSqlPresent)
        return Config::iPhotoSqlLibrary;
    if (m_isIPhotoXmlPresent)
        return Config::iPhotoXmlLibrary;
    VEK_ASSERT(false);
    return Config::FileSharing_None;
}

// Sharing nothing and sharing the library need no further input, while the folder choice depends
// on its selector. The signal goes out on each call, even when the answer is unchanged.
bool PhotoSharingSettingsWidget::checkDone() {
    bool done = ui_shareNothing->isChecked() || ui_shareIPhotoLibrary->isChecked();
    if (ui_shareMyPicturesButton->isChecked())
        done = SharingForm::FolderChoiceDone(*ui_selectFolders);
    emit inputDone(done);
    return done;
}

// When this returns false, restartRequired is false, inputVerified is not sent, and the stored
// type, folders and item choices are untouched; only the count estimate may already be new.
// Without updateConfig nothing is counted or stored.
bool PhotoSharingSettingsWidget::verifyInput(bool& restartRequired, bool updateConfig) {
    restartRequired = false;
    Config::FileSharingType type = Config::FileSharing_None;
    std::vector<VekFilePath> folders;
    int count = 0;
    if (ui_shareIPhotoLibrary->isChecked()) {
        type = libraryType();
        if (updateConfig && IsLibraryType(type)) {
            QuickFileCounter counter;
            count = type == Config::iPhotoXmlLibrary ? counter.GetIPhotoXmlTotal() : counter.GetIPhotoSqlTotal();
            VEK_INFO("Estimated photo count in iPhoto = %d", count);
        }
    } else if (ui_shareMyPicturesButton->isChecked()) {
        type = SharingForm::FolderType(*ui_selectFolders, Config::FileSharing_PhotoFolders);
        if (!SharingForm::CollectFolders(this, *ui_selectFolders, &AppUtils::GetMyPicturesFolder,
                                         tr("Default picture folder not found\n"), folders))
            return false;
        if (updateConfig) {
            // GetFolderTotal stores the estimate itself, so a check-only pass must not even call
            // it.
            count = QuickFileCounter().GetFolderTotal(folders, FileTypeUtils::MEDIA_CLASS_PHOTO);
            VEK_INFO("Estimated photo count in folders = %d", count);
        }
    }

    // A check-only pass must not replace the estimate the friends list shows.
    if (updateConfig) {
        TheConfig->SetFileCountEstimate(XMEDIA_TYPE_PHOTO, count);
        SharingForm::CountNotes notes;
        notes.few = tr("You are sharing less than 10 files");
        notes.found = SharingForm::FoundNote(tr("Picture files found: %1"), count, folders);
        notes.large = tr("You are sharing a large amount of files. It will take a while for all of them to become available");
        notes.nothingShared = tr("You are not sharing any pictures");
        notes.failedCountIsFew = true;
        // An empty library is only told; empty folders ask.
        notes.noneFoundAsks = !IsLibraryType(type);
        // Where it looked, so that the user can tell a wrong folder.
        notes.noneFound = notes.noneFoundAsks
                              ? SharingForm::WithFolders(
                                    tr("There are no picture files available in the folder(s) you are sharing"),
                                    folders)
                              : tr("There are no picture files available to share in iPhoto");
        // Sharing nothing is worth a word only when the user did not pick it.
        const bool nothingPicked = type == Config::FileSharing_None && m_nothingPicked;
        // m_nothingPicked is not reset, so it matters only together with the type: after "Share
        // nothing" and then the folder choice, the note is still shown.
        if (!nothingPicked &&
            !SharingForm::ShowCountNote(this, count, type == Config::FileSharing_None, notes))
            return false;
    }

    // Compares with the type still stored, so it must run before SetPhotoFileSharingType below.
    restartRequired = SharingForm::RestartRequired(TheConfig->GetPhotoFileSharingType(), type,
                                                   Config::FileSharing_PhotoFolders);
    if (updateConfig) {
        // For the library or for nothing this list is empty and replaces the folders stored
        // earlier.
        TheConfig->SetPhotoServerSharedFolders(folders);
        TheConfig->SetPhotoFileSharingType(type);
        std::vector<VekFilePath> albums, events, faces;
        // In the other cases the three lists stay empty, and storing them wipes the items chosen
        // earlier.
        const bool onlySelected = IsLibraryType(type) && ui_shareOnlySelectionButton->isChecked();
        if (onlySelected) {
            getCheckBoxListWidget(ui_albumList, albums);
            getCheckBoxListWidget(ui_eventList, events);
            getCheckBoxListWidget(ui_faceList, faces);
        }
        TheConfig->SetFilterByUserPhotoCollections(onlySelected);
        TheConfig->SetUserSelectedPhotoAlbums(albums);
        TheConfig->SetUserSelectedPhotoEvents(events);
        TheConfig->SetUserSelectedPhotoFaces(faces);
        SharingForm::RescanNote(this, restartRequired, type, Config::FileSharing_PhotoFolders);
    }
    emit inputVerified();
    return true;
}
