#pragma once
// Where the process's folders are on this system, and which operating-system
// version it reports. The configuration manager's start-up asks these in
// place of the desktop platform's own services:
//
//   the program's bundle    the "<name>.app" folder when the executable lies
//                           in "<name>.app/Contents/MacOS", the "<root>"
//                           folder when it lies in "<root>/Contents/bin" (the
//                           install tree, also laid out by the build), else
//                           the folder holding the executable (its real path);
//                           a bundle's resources are in its Contents/Resources
//   per-user data           $XDG_DATA_HOME, else ~/.local/share
//   per-user logs           $XDG_STATE_HOME, else ~/.local/state
//   per-user settings       $XDG_CONFIG_HOME, else ~/.config
//   per-user cache          $XDG_CACHE_HOME, else ~/.cache
//   system version          VERSION_ID of os-release: "12" is 12.0.0,
//                           "22.04" is 22.4.0 (major, minor, maintenance)

#include "UserFolders.h"

#include <string>

namespace ConfigPlatform {

// The name of an installed program's resource folder under "<prefix>/share".
constexpr const char* kInstalledResourceName = "halvane-media";

// The bundle folder of the running program, from /proc/self/exe; false with
// errno in `error` when that cannot be read or is longer than 1024 bytes.
// `inBundle`, when given, tells whether the folder is a bundle (resources in
// its Contents/Resources) rather than the executable's plain folder.
bool MainBundleFolder(std::string& folder, int& error, bool* inBundle = nullptr);
// The bundle folder of an executable's absolute path (the rule above).
std::string BundleFolderOfExecutable(const std::string& executablePath, bool* inBundle = nullptr);

// The resource folder of a program whose bundle folder is a plain folder:
// "<prefix>/share/halvane-media" when the folder is "<prefix>/bin" and that
// folder exists (an installed program), else the program's own folder.
std::string ResourceFolderOfPlainFolder(const std::string& folder);

// The per-user folders (UserFolders.h), under the names the start-up uses.
using UserFolders::UserDataFolder;
using UserFolders::UserStateFolder;
using UserFolders::UserConfigFolder;
using UserFolders::UserCacheFolder;
using UserFolders::CreatePrivateFolder;

struct SystemVersion {
    int major = 0;
    int minor = 0;
    int maintenance = 0;
};
// Which number could not be determined.
enum class VersionPart { None, Major, Minor, Maintenance };

// Reads VERSION_ID from the text of an os-release file. A version with fewer
// numbers has 0 for the missing ones; a number part that is not a number
// fails (EINVAL in `error`), as does a missing VERSION_ID (ENOENT).
VersionPart ParseOsRelease(const std::string& text, SystemVersion& version, int& error);
// The running system's version, from /etc/os-release or /usr/lib/os-release.
VersionPart ReadSystemVersion(SystemVersion& version, int& error);

}  // namespace ConfigPlatform
