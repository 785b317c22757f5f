#pragma once
// The local media database as the user's sharing settings shape it: the
// sharing types the file was built for (a change rebuilds it), the shared
// roots compared with the configured folders, the counts behind the scan
// estimates, and the lookups the serving side streams files with. It also
// runs the file server's scan cycle: library imports with their lists, and
// folder scans timed by the change monitor and the intervals.

#include "ConfigManager.h"
#include "FileDatabase.h"
#include "MusicImporter.h"
#include "PhotoImporter.h"
#include "VekString.h"
#include "XFileEnums.h"
#include "XFileSetDelta.h"
#include "XmlSerialize.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class FileSystemChangeMonitor;

class LocalFileDatabase : public FileDatabase {
public:
    // The sharing types are read from TheConfig here, once, and the
    // library importers they call for are made. The intervals (seconds) pace
    // the scan cycle; the last argument is not used.
    LocalFileDatabase(Processor* owner, const Peer& peer, const VekFilePath& databaseFolder, unsigned scanInterval,
                      unsigned importInterval, unsigned maxChangePerDelta, int unused);
    ~LocalFileDatabase() override;

    bool Initialize() override;

    // One turn of the file server's cycle: the music library's import, the
    // shared folders, the photo library's import, each when due.
    void Scan();

    // By list name: database file ids in list order.
    using Lists = std::map<std::string, std::vector<int>>;

    // Brings the live lists of one collection type in line with `lists`:
    // a change of the set of lists is one revision of its own, the entries'
    // changes come in revisions of at most maxChangePerDelta changes.
    bool updatePlaylists(const Lists& lists, XCollectionType type);

    // The live roots against the configured shared folders of the kinds
    // shared by folders; whether any root was added or removed. The three
    // sets are emptied first.
    bool compareConfigWithDatabaseRootDirectories(SharedRootSet& unchanged, SharedRootSet& added,
                                                  SharedRootSet& removed);
    // The same on the caller's connection, without the lock.
    bool compareConfigWithDatabaseRootDirectories(DatabaseHandle& handle, SharedRootSet& unchanged,
                                                  SharedRootSet& added, SharedRootSet& removed);

    // Live music (XMEDIA_TYPE_MUSIC) or photo (XMEDIA_TYPE_PHOTO) files.
    int GetXFileCount(XMediaType type);
    // Live entries of the live lists of that media type.
    int GetCollectionCount(XMediaType type);

    // The absolute path of a live file record, with its XFileType and media
    // type (XMEDIA_TYPE_MUSIC, _PHOTO, _VIDEO, or 0 for anything else) when
    // asked. A deleted record fails like a missing one, so that nothing
    // unshared can still be fetched.
    bool GetFilePathById(unsigned id, VekFilePath& path, XFileType* type = nullptr,
                         XMediaType* mediaType = nullptr);
    // The id of the live file record of an absolute path: under a live root
    // of that type (the path goes on with "/" after the root's folder, whose
    // letters may differ in ASCII case), or stored whole when rootless; 0
    // when there is none.
    unsigned GetIdByFilePath(const VekUtf8String& path, bool rootless, RootType type);
    // What a music transcoder needs; 2 channels, 44100 Hz, no usage and no
    // album art when the record has none (also without a record).
    bool GetMusicFieldsById(unsigned id, unsigned short& channels, unsigned& sampleRate, XFileUsage& usage,
                            std::string& albumArt);

    // The friend's delta from `fromRevision` (a value above the current
    // revision counts as 0) serialised into `encoded`, which the caller then
    // owns: gzipped and encrypted with the session key when one is given,
    // else XmlSerialize's bytes. Nothing is written before Initialize or
    // when the delta cannot be written.
    void SerializeDelta(VekXmlEncoded& encoded, unsigned fromRevision, unsigned revisionAtFirstDelta,
                        unsigned mediaMask, VekCrypto::Key* key);
    // The same with a delta that carries nothing and takes the friend
    // straight to the current revision.
    void SerializeEmptyDelta(VekXmlEncoded& encoded, unsigned fromRevision, unsigned revisionAtFirstDelta,
                             VekCrypto::Key* key);

protected:
    // Library imports (run by Scan; protected for tests).
    bool importMusicFilesAndPlaylists();
    // A music-only full update from the library's file list (rootless records).
    bool importMusicFilesList(const MusicImporter::Files& files);
    // Turns the playlists' track ids into file ids in place (dropping what
    // is not a live record, and lists left empty), then updatePlaylists.
    bool importPlaylists(MusicImporter::Playlists& playlists, XCollectionType type,
                         const MusicImporter::Files& files, bool rootless);
    bool importPhotoFilesAndAlbums();
    // The folder step of the cycle.
    void scanFiles(bool music, bool photo, bool video);

    // Steps of updatePlaylists.
    bool updatePlaylistList(const std::vector<std::string>& added, const std::vector<std::string>& deleted,
                            XCollectionType type);
    bool deletePlaylistItemsFromDeletedPlaylists(const std::vector<std::string>& deleted, XCollectionType type);
    bool updatePlaylistItems(const Lists& lists, XCollectionType type);
    // Writes the REVISIONS row of the entry changes counted so far and opens
    // the next revision (the caller holds the mutex, in its transaction).
    bool closeIntermediatePlaylistItemRevision(DatabaseHandle& handle, unsigned& pendingRevision,
                                               unsigned& additions, unsigned& deletions);

    bool NeedToResetDatabase(DatabaseHandle& handle, int32_t creationDate) override;
    bool InitializeTables(DatabaseHandle& handle) override;

    const ConfigManager::FileSharingType _musicFileSharingType;
    const ConfigManager::FileSharingType _photoFileSharingType;
    const ConfigManager::FileSharingType _videoFileSharingType;
    const unsigned _scanInterval;
    const unsigned _rootCheckInterval;
    const unsigned _importInterval;

    std::unique_ptr<MusicImporter> _musicImporter;
    std::unique_ptr<PhotoImporter> _photoImporter;
    bool _forceMusicImport = true;
    bool _forcePhotoImport = true;
    int64_t _lastMusicImportTime = 0;
    int64_t _lastPhotoImportTime = 0;
    int64_t _lastScanTime = 0;
    int64_t _lastRootCheckTime = 0;
    const std::unique_ptr<FileSystemChangeMonitor> _fileSystemChangeMonitor;

private:
    bool mustShutdown() const;
    // The live list of that name and type; 0 when there is none (or the
    // query failed: `ok` tells).
    static int64_t liveListId(DatabaseHandle& handle, const std::string& name, XCollectionType type, bool& ok);
    // The same with a missing list traced "fail find id of playlist";
    // false on an SQL error.
    static bool findListOrTrace(DatabaseHandle& handle, const std::string& name, XCollectionType type,
                                const char* operation, int64_t& id);
    // The end of an entry step: the last revision closed, the transaction
    // committed when any revision was closed (the caller holds the mutex).
    bool finishItemRevisions(DatabaseHandle& handle, unsigned& pendingRevision, unsigned& additions,
                             unsigned& deletions, bool closedAny, const char* operation);
    // The file and collection estimates of one media kind and the status
    // they imply; `zero` publishes nothing shared. The file count.
    int publishCounts(XMediaType type, bool zero);
    // A library import step of the cycle (music or photo), when due, and
    // the counts it leaves.
    void runImport(int64_t& lastImportTime, bool (LocalFileDatabase::*import)(), XMediaType type);

    SharedRootSet configuredRoots() const;
    // The revision a delta starts from: 0 for one above the current.
    unsigned deltaStartRevision(unsigned fromRevision);
};
