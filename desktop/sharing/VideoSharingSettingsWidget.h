#pragma once
// The form that decides which videos friends can reach: nothing, the Movies
// folder alone, or individual folders. It keeps no state besides its
// controls: the stored choice is read when it is built and written by
// verifyInput when asked to.

#include "ui_VideoSharingSettingsWidget.h"

#include <QWidget>

class VideoSharingSettingsWidget : public QWidget, public Ui::VideoSharingSettingsWidget {
    Q_OBJECT
public:
    VideoSharingSettingsWidget(QWidget* parent, bool useNativeDialog);
    // As a form builds it (the preferences dialog): the system's folder dialog.
    explicit VideoSharingSettingsWidget(QWidget* parent) : VideoSharingSettingsWidget(parent, true) {}

signals:
    void inputDone(bool success);
    void inputVerified();

public slots:
    bool checkDone();
    // Writes only when `updateConfig`; `restartRequired` tells whether the
    // engine's connections must restart for the new choice.
    bool verifyInput(bool& restartRequired, bool updateConfig);
    bool verifyInput(bool& restartRequired) { return verifyInput(restartRequired, true); }
};
