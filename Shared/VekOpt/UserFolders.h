#pragma once
// The per-user folders of the XDG base directory rules, and the private
// folders made under them. Plain facts of the system, not settings: the
// preference store needs them before any configuration exists.
//
//   per-user data           $XDG_DATA_HOME, else ~/.local/share
//   per-user logs           $XDG_STATE_HOME, else ~/.local/state
//   per-user settings       $XDG_CONFIG_HOME, else ~/.config
//   per-user cache          $XDG_CACHE_HOME, else ~/.cache

#include <string>

namespace UserFolders {

// The per-user data, state, settings and cache folders, created when missing; false with
// errno in `error` when there is no usable home folder or they cannot be made.
bool UserDataFolder(std::string& folder, int& error);
bool UserStateFolder(std::string& folder, int& error);
bool UserConfigFolder(std::string& folder, int& error);
bool UserCacheFolder(std::string& folder, int& error);

// Creates `path` and its missing parents, the levels it creates private to
// the user (0700); 0 when the folder exists afterwards, else an errno value.
int CreatePrivateFolder(const std::string& path);

}  // namespace UserFolders
