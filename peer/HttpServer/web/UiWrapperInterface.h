#pragma once
// What the web API's remote control asks of the desktop shell. The engine
// does not link the desktop: the shell registers its bridge here once its
// main window can take commands, and withdraws it before the window goes.
//
// Each operation posts one command to the shell's main window and answers at
// once whether it was accepted for delivery (false: no main window, or the
// user session takes no commands now), never whether it then succeeded.

#include <memory>
#include <string>

class UiWrapperInterface {
public:
    virtual ~UiWrapperInterface() = default;

    virtual bool Shutdown() = 0;
    virtual bool Restart() = 0;
    // Invites the user as a friend sharing music, photos and videos.
    virtual bool InviteUser(const std::string& screenName) = 0;
    virtual bool DeleteUser(const std::string& screenName) = 0;
    virtual bool AcceptUserInvitation(const std::string& screenName) = 0;
    virtual bool RejectUserInvitation(const std::string& screenName) = 0;
    virtual bool SetNameAndEmail(const std::string& fullName, const std::string& email) = 0;
    virtual bool SetBuddyACL(const std::string& screenName, bool music, bool photo, bool video) = 0;
};

// The registered bridge (null: none; every command is then refused). A
// caller keeps the bridge alive for as long as it holds the pointer.
void SetUiWrapper(std::shared_ptr<UiWrapperInterface> wrapper);
std::shared_ptr<UiWrapperInterface> GetUiWrapper();
