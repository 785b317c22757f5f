#pragma once
// The enumerations stored in preference integers. Both the configuration
// manager and its preference part derive from this holder, so callers keep
// writing ConfigManager::LoginStyle_Automatic and the preference table can
// name the types without the manager's header.

#include <cstdint>

struct ConfigValueTypes {
    // What one media kind shares (stored as a preference integer).
    enum FileSharingType : int32_t {
        FileSharing_NotConfigured = -1,
        FileSharing_DefaultFolder = 0,
        iTunesLibrary = 1,
        FileSharing_Winamp = 2,
        FileSharing_MusicFolders = 3,
        FileSharing_None = 4,
        FileSharing_PhotoFolders = 5,
        FileSharing_WindowsMediaPlayer = 6,
        FileSharing_VideoFolders = 7,
        iPhotoXmlLibrary = 8,
        iPhotoSqlLibrary = 9,
    };
    // How the user signs in (preference "Account Autologon").
    enum LoginStyle : int32_t {
        LoginStyle_NotChosen = 0,
        LoginStyle_Automatic = 1,
        LoginStyle_Manual = 2,
    };
    // How far the media scan got (preference "File Scan Status").
    enum FileScanStatus : int32_t {
        FileScan_None = 0,
        FileScan_serverStarted = 2,
        FileScan_NoFileFound = 3,
        FileScan_FilesFound = 4,
        FileScan_initialScanStarted = 5,
        FileScan_readingLibraryFile = 6,
        FileScan_importingLibraryFiles = 7,
        FileScan_updatingPlaylists = 8,
        FileScan_scanStartedWithoutMonitoring = 9,
    };
    // The network scan's outcome (preference "NAT Scan Status").
    enum NatScanStatus : int32_t {
        NatScan_None = 0,
        NatScan_Succeeded = 1,
        NatScan_NoInterfaceReachedServer = 2,
        NatScan_NatTestsFailed = 3,
    };
    // The one-time upgrade of the roster's share groups: 2 asks the user to
    // review the sharing settings, 1 after the review.
    enum RosterUpgradeStatus : int32_t {
        RosterUpgrade_NotRun = 0,
        RosterUpgrade_Reviewed = 1,
        RosterUpgrade_ReviewNeeded = 2,
    };
};
