/*
 * Shows the stored video sharing choice in a form, tells listeners whether the form is complete,
 * and checks and stores a new choice. The constructor sets the controls from TheConfig and
 * connects checkDone last, so later clicks and folder changes are reported through inputDone.
 * verifyInput collects the folders, shows the count note, compares the new type with the stored
 * one and only then writes. It can stop with false at the folder warning or at a cancelled note,
 * and in both cases the stored folders and type stay as they were.
 */
#include "VideoSharingSettingsWidget.h"

#include "AppUtils.h"
#include "QuickFileCounter.h"
#include "SharingFormSupport.h"
#include "VekTrace.h"
#include "XFileEnums.h"

namespace {
using Config = ConfigManager;
}  // namespace

VideoSharingSettingsWidget::VideoSharingSettingsWidget(QWidget* parent, bool useNativeDialog)
    : QWidget(parent) {
    setupUi(this);
    setMinimumSize(sizeHint());
    // A clicked radio button is checked, so both slots receive true: one shows the selector, the
    // other hides it. The connections must exist before the click() calls below, which rely on
    // them.
    connect(ui_shareMyMoviesButton, &QRadioButton::clicked, ui_selectFolders, &QWidget::setVisible);
    connect(ui_shareNothing, &QRadioButton::clicked, ui_selectFolders, &QWidget::setHidden);

    int type = TheConfig->GetVideoFileSharingType();
    if (type == Config::FileSharing_NotConfigured) {
        // Building the form stores None in place of a choice never made, so later comparisons
        // start from a real type.
        TheConfig->SetVideoFileSharingType(Config::FileSharing_None);
        type = Config::FileSharing_None;
    }
    // click() is used because setChecked() would not emit clicked, and the selector's visibility
    // hangs on that signal.
    if (type == Config::FileSharing_None)
        ui_shareNothing->click();
    else
        ui_shareMyMoviesButton->click();

    std::vector<VekFilePath> folders;
    TheConfig->GetVideoServerSharedFolders(folders);
    ui_selectFolders->init(folders, SharingForm::DefaultFolder(&AppUtils::GetMyMoviesFolder),
                           type == Config::FileSharing_DefaultFolder, useNativeDialog);
    if (type == Config::FileSharing_VideoFolders)
        ui_selectFolders->show();

    // Connected after the initial click, so building the form emits no inputDone; checkDone()
    // gives the first answer when called.
    for (QRadioButton* choice : {ui_shareNothing, ui_shareMyMoviesButton})
        connect(choice, &QRadioButton::clicked, this, &VideoSharingSettingsWidget::checkDone);
    connect(ui_selectFolders, &SelectFoldersWidget::changed, this, &VideoSharingSettingsWidget::checkDone);
}

bool VideoSharingSettingsWidget::checkDone() {
    // With neither button checked this stays false and the form counts as incomplete.
    bool done = ui_shareNothing->isChecked();
    if (ui_shareMyMoviesButton->isChecked())
        done = SharingForm::FolderChoiceDone(*ui_selectFolders);
    emit inputDone(done);
    return done;
}

bool VideoSharingSettingsWidget::verifyInput(bool& restartRequired, bool updateConfig) {
    // Set first, so that each early return leaves a defined answer.
    restartRequired = false;
    Config::FileSharingType type = Config::FileSharing_None;
    std::vector<VekFilePath> folders;
    int count = 0;
    if (ui_shareMyMoviesButton->isChecked()) {
        type = SharingForm::FolderType(*ui_selectFolders, Config::FileSharing_VideoFolders);
        if (!SharingForm::CollectFolders(this, *ui_selectFolders, &AppUtils::GetMyMoviesFolder,
                                         tr("Default movie/video folder not found\n"), folders))
            return false;
        if (updateConfig) {
            count = QuickFileCounter().GetFolderTotal(folders, FileTypeUtils::MEDIA_CLASS_VIDEO);
            VEK_INFO("Estimated file count in folders = %d", count);
        }
    }

    // A check-only pass must not replace the estimate the friends list shows.
    if (updateConfig) {
        TheConfig->SetFileCountEstimate(XMEDIA_TYPE_VIDEO, count);
        SharingForm::CountNotes notes;
        notes.few = tr("You are sharing less than 10 files");
        notes.found = SharingForm::FoundNote(tr("Video files found: %1"), count, folders);
        notes.large = tr("You are sharing a large amount of files. It will take a while for all of them to become available");
        notes.nothingShared = tr("You are not sharing any videos");
        notes.noneFound = tr("There are no video files available in the folders you are sharing");
        // A count of -1 then gets the few-files text alone, without the "found" line that would
        // print the -1.
        notes.failedCountIsFew = true;
        if (!SharingForm::ShowCountNote(this, count, type == Config::FileSharing_None, notes))
            return false;
    }

    // This must come before the type is stored below; afterwards both sides would be equal and no
    // change would ever ask for a restart.
    restartRequired = SharingForm::RestartRequired(TheConfig->GetVideoFileSharingType(), type,
                                                   Config::FileSharing_VideoFolders);
    if (updateConfig) {
        TheConfig->SetVideoServerSharedFolders(folders);
        TheConfig->SetVideoFileSharingType(type);
        SharingForm::RescanNote(this, restartRequired, type, Config::FileSharing_VideoFolders);
    }
    // Sent after a check-only pass too, so it means the input was accepted, not that it was
    // stored.
    emit inputVerified();
    return true;
}
