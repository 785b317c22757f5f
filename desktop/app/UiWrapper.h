#pragma once
// The local command bridge: static entry points that the local web API's
// request threads call. Each one packs its command into a UiWrapperEvent and
// posts it to the main window, whose event handler carries it out on the GUI
// thread. An entry point answers only whether the command was accepted for
// delivery, never whether it then succeeded.
//
// The main window and its session state are read from a snapshot that the
// GUI thread publishes under a lock: the request threads never touch the
// window's members while the GUI thread changes them.

#include <QEvent>

#include <string>

class MainWindow;

class UiWrapperEvent : public QEvent {
public:
    enum Code : int {
        SignOut = 1,
        Shutdown = 2,
        Restart = 3,
        SetNameAndEmail = 4,
        StartPeer = 5,
        StopPeer = 6,
        RestartPeer = 7,
        Invite = 8,
        DeleteUser = 9,
        AcceptInvitation = 10,
        RejectInvitation = 11,
        SetBuddyAcl = 12,
    };

    UiWrapperEvent(int code, std::string first = {}, std::string second = {}, bool music = false,
                   bool photo = false, bool video = false);

    // Carries out the command on the GUI thread (the name is spelled so).
    void hanldeUiWrapperEvent(MainWindow* mainWindow);

    int Code() const { return _code; }
    const std::string& First() const { return _first; }
    const std::string& Second() const { return _second; }

private:
    int _code;
    std::string _first;
    std::string _second;
    bool _music;
    bool _photo;
    bool _video;
};

class UiWrapper {
public:
    UiWrapper() = delete;

    static bool InviteUser(const std::string& screenName);
    static bool SetBuddyACL(const std::string& screenName, bool music, bool photo, bool video);
    static bool RejectUserInvitation(const std::string& screenName);
    static bool AcceptUserInvitation(const std::string& screenName);
    static bool DeleteUser(const std::string& screenName);
    static bool Restart();
    static bool Shutdown();
    static bool SetNameAndEmail(const std::string& fullName, const std::string& email);

    // GUI thread: the main window (null when there is none) and its
    // session's state, as the entry points are to see them.
    static void Publish(MainWindow* mainWindow, int sessionState);
    // Clears the snapshot when it still names `mainWindow`.
    static void Withdraw(MainWindow* mainWindow);

private:
    static bool post(bool needsSignIn, UiWrapperEvent* event);
};
