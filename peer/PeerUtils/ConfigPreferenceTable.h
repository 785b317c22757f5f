#pragma once
// Every ordinary preference key of the configuration manager, declared once:
// ConfigPreferences.h declares an accessor pair per row, ConfigPreferences.cpp
// defines it and ConfigManager.h passes it on. Keys with rules of their own
// (the HTTP port, the inverted menu-bar switch, per-media figures, the times
// written when absent, the write-only video keys) are written out there by
// hand.
//
// Getters answer the row's default when the key is absent; setters answer
// whether the store took the value.

// Integers, also those holding an enumeration or 32 bits of an address:
// X(setter, getter, value type, key, default)
#define CONFIG_INTEGER_PREFERENCES(X)                                                          \
    X(SetAutoLogon, GetAutoLogon, LoginStyle, "Account Autologon", LoginStyle_NotChosen)       \
    X(SetRosterGroupsSilentlyUpdated, GetRosterGroupsSilentlyUpdated, RosterUpgradeStatus,     \
      "Roster Upgrade Status", RosterUpgrade_NotRun)                                           \
    X(SetMusicFileSharingType, GetMusicFileSharingType, FileSharingType, "Files Sharing",      \
      FileSharing_NotConfigured)                                                               \
    X(SetPhotoFileSharingType, GetPhotoFileSharingType, FileSharingType,                       \
      "Photo Files Sharing", FileSharing_NotConfigured)                                        \
    X(SetServerRescanInterval, GetServerRescanInterval, unsigned,                              \
      "Minimum Media Scan Interval", 30)                                                       \
    X(SetLocalIp, GetLocalIp, uint32_t, "Local Address", 0)                                    \
    X(SetConnectionServerResolvedIp, GetConnectionServerResolvedIp, uint32_t,                  \
      "Server Address", 0)                                                                     \
    X(SetNatCategory, GetNatCategory, uint16_t, "NAT Category", 0)                             \
    X(SetLastNatScanStatus, GetLastNatScanStatus, NatScanStatus, "NAT Scan Status",            \
      NatScan_None)                                                                            \
    X(SetLastFileScanStatus, GetLastFileScanStatus, FileScanStatus, "File Scan Status",        \
      FileScan_None)

// On/off switches stored as the integers 1 and 0 (any number but 0 is on):
// X(setter, getter, key, default)
#define CONFIG_FLAG_PREFERENCES(X)                                                             \
    X(SetFilterByUserPlaylists, GetFilterByUserPlaylists, "Playlist Filtering", false)         \
    X(SetFilterByUserPhotoCollections, GetFilterByUserPhotoCollections,                        \
      "Photo Collection Filtering", false)                                                     \
    X(SetDAAPEnabled, DAAPEnabled, "DAAP Enabled", true)                                       \
    X(SetUPnPEnabled, UPnPEnabled, "UPnP Enabled", true)                                       \
    X(SetUPnPLocalOnly, GetUPnPLocalOnly, "UPnP Local Only", true)                             \
    X(SetEmulateWindowsMediaConnect, EmulateWindowsMediaConnect,                               \
      "Emulate Windows Media Connect", true)                                                   \
    X(SetBonjourBroadcast, GetBonjourBroadcast, "Bonjour Broadcast", false)                    \
    X(SetHidesUpdateNotifications, GetHidesUpdateNotifications, "Hide Optional Updates",       \
      false)                                                                                   \
    X(SetNatHairpin, GetNatHairpin, "NAT Hairpin", false)

// Truth values (false when absent): X(setter, getter, key)
#define CONFIG_BOOLEAN_PREFERENCES(X)                                                          \
    X(SetHalvaneDemoEnabled, GetHalvaneDemoEnabled, "Halvane Demo Enabled")                    \
    X(SetNetworkProxyEnabled, GetNetworkProxyEnabled, "Network Proxy Enabled")

// Texts; an absent key leaves the caller's text as it was: X(setter, getter, key)
#define CONFIG_TEXT_PREFERENCES(X)                                                             \
    X(SetScreenName, GetScreenName, "Account Name")                                            \
    X(SetLocation, GetLocation, "Peer Location")                                               \
    X(SetITunesLibraryPath, GetITunesLibraryPath, "iTunes Library Path")                       \
    X(SetPlayerName, GetPlayerName, "Player Name")                                             \
    X(SetPlayerUserAgent, GetPlayerUserAgent, "Player User Agent")                             \
    X(SetNetworkProxyUsername, GetNetworkProxyUsername, "Network Proxy Username")

// Secure texts, kept in the session's Secret Service; an absent one leaves
// the caller's text as it was: X(setter, getter, key)
#define CONFIG_SECURE_PREFERENCES(X)                                                           \
    X(SetPassword, GetPassword, "Account Settings")                                            \
    X(SetNetworkProxyPassword, GetNetworkProxyPassword, "Network Proxy Password")              \
    X(SetPasswordResetMailPassword, GetPasswordResetMailPassword,                              \
      "Password Reset Mail Password")

// Lists of paths (or names, one per entry); the getter empties the caller's
// list first: X(name, key) declares Set<name> and Get<name>.
#define CONFIG_PATH_LIST_PREFERENCES(X)                                                        \
    X(MusicServerSharedFolders, "New Shared Folders")                                          \
    X(PhotoServerSharedFolders, "New Photo Shared Folders")                                    \
    X(UserSelectedPlaylists, "Selected Playlists")                                             \
    X(AllParsedPlaylists, "Parsed Playlists")                                                  \
    X(UserSelectedPhotoAlbums, "Selected Photo Albums")                                        \
    X(UserSelectedPhotoEvents, "Selected Photo Events")                                        \
    X(UserSelectedPhotoFaces, "Selected Photo Faces")                                          \
    X(AllParsedPhotoAlbums, "Parsed Photo Albums")                                             \
    X(AllParsedPhotoEvents, "Parsed Photo Events")                                             \
    X(AllParsedPhotoFaces, "Parsed Photo Faces")
