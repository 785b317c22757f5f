#pragma once
// What the friends list needs of the window that holds it: the maps of
// full names and attributes it fills, the tray icon for the notice of a new
// invitation (none without a tray presence), and the window itself, brought
// into view and kept inside the desktop when an invitation arrives without
// a tray, and asked to open the invite dialog. The main window is the one
// host.

#include "FriendsMaps.h"

class QSystemTrayIcon;
class QWidget;

class FriendsListHost {
public:
    virtual FriendsMaps& friendsMaps() = 0;
    virtual QSystemTrayIcon* trayIcon() const = 0;
    // The host's window, shown for an invitation without a tray; the list's
    // calls back into the host end with it.
    virtual QWidget* hostWindow() = 0;
    virtual void positionInsideDesktop() = 0;
    virtual void inviteBuddy() = 0;

protected:
    ~FriendsListHost() = default;
};
