#pragma once
// The local media database as the user's sharing settings shape it: the
// sharing types the file was built for (a change rebuilds it), the shared
// roots compared with the configured folders, the counts behind the scan
// estimates, and the lookups the serving side streams files with.

#include "ConfigManager.h"
#include "FileDatabase.h"
#include "VekString.h"
#include "XFileEnums.h"
#include "XmlSerialize.h"

#include <string>

class LocalFileDatabase : public FileDatabase {
public:
    // The sharing types are read from TheConfig here, once. The intervals
    // (seconds) pace the scan cycle; the last argument is not used.
    LocalFileDatabase(Processor* owner, const Peer& peer, const VekFilePath& databaseFolder, unsigned scanInterval,
                      unsigned importInterval, unsigned maxChangePerDelta, int unused);
    ~LocalFileDatabase() override;

    bool Initialize() override;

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
    bool NeedToResetDatabase(DatabaseHandle& handle, int32_t creationDate) override;
    bool InitializeTables(DatabaseHandle& handle) override;

    const ConfigManager::FileSharingType _musicFileSharingType;
    const ConfigManager::FileSharingType _photoFileSharingType;
    const ConfigManager::FileSharingType _videoFileSharingType;
    const unsigned _scanInterval;
    const unsigned _importInterval;

private:
    SharedRootSet configuredRoots() const;
    // The revision a delta starts from: 0 for one above the current.
    unsigned deltaStartRevision(unsigned fromRevision);
};
