#pragma once
// The form that decides which music friends can reach: nothing, the music
// player's library (whole or chosen playlists), the Music folder alone, or
// individual folders. Two more library choices are hidden on this platform
// but handled like the visible one. No state besides the controls.

#include "ui_MusicSharingSettingsWidget.h"

#include <QWidget>

class MusicSharingSettingsWidget : public QWidget, public Ui::MusicSharingSettingsWidget {
    Q_OBJECT
public:
    MusicSharingSettingsWidget(QWidget* parent, bool useNativeDialog);
    // As a form builds it (the preferences dialog): the system's folder dialog.
    explicit MusicSharingSettingsWidget(QWidget* parent) : MusicSharingSettingsWidget(parent, true) {}

    // Shows the playlist group for the library choices (the preferences
    // dialog; the setup wizard leaves it hidden).
    void EnablePlayListSelection();

signals:
    void inputDone(bool success);
    void inputVerified();

public slots:
    bool checkDone();
    bool verifyInput(bool& restartRequired, bool updateConfig);
    bool verifyInput(bool& restartRequired) { return verifyInput(restartRequired, true); }

public:
    // Whether the music player's library file the configuration names is there.
    static bool libraryPresent();

private:
    bool libraryChosen() const;

    // The user clicked "Share nothing" (not the form's own selection).
    bool m_nothingPicked = false;
};
