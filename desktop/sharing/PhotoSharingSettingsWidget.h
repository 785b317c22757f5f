#pragma once
// The form that decides which pictures friends can reach: nothing, the photo
// library (whole, or chosen events, albums and faces), the Pictures folder
// alone, or individual folders. Which forms of the library exist is taken
// once when it is built; a library added later is not noticed.

#include "ui_PhotoSharingSettingsWidget.h"

#include "ConfigManager.h"

#include <QWidget>

class PhotoSharingSettingsWidget : public QWidget, public Ui::PhotoSharingSettingsWidget {
    Q_OBJECT
public:
    PhotoSharingSettingsWidget(QWidget* parent, bool useNativeDialog);
    // As a form builds it (the preferences dialog): the system's folder dialog.
    explicit PhotoSharingSettingsWidget(QWidget* parent) : PhotoSharingSettingsWidget(parent, true) {}

    // Fills the item lists and lets the user share chosen items only (does
    // nothing without a library).
    void EnableIPhotoItemsSelection();

signals:
    void inputDone(bool success);
    void inputVerified();

public slots:
    bool checkDone();
    bool verifyInput(bool& restartRequired, bool updateConfig);
    bool verifyInput(bool& restartRequired) { return verifyInput(restartRequired, true); }

private:
    // The library's type from the forms present; no sharing without one.
    ConfigManager::FileSharingType libraryType() const;

    bool m_isIPhotoXmlPresent = false;
    bool m_isIPhotoSqlPresent = false;
    // The user clicked "Share nothing" (not the form's own selection).
    bool m_nothingPicked = false;
};
