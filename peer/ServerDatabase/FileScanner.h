#pragma once
// The file system's producer for a full update: walks one shared root, or the
// music player's list of files, asks the database which folders and files are
// not current, builds their records with the media parsers and inserts them.
// It keeps the number of files scanned in the configuration, queues
// thumbnails of new photos, and paces itself so that an unchanged library
// costs little processor time.

#include "FileDatabase.h"
#include "FileTypeUtils.h"
#include "MusicImporter.h"
#include "Pacer.h"

#include <memory>
#include <string>
#include <vector>

class LocalFileDatabase;
class XFile;

class FileScanner {
public:
    // `newDatabase`: the full update began on a new, empty database, so the
    // scan runs unpaced. New photos' thumbnails go to the photo cache of the
    // database's owner (the file server); without one they are traced as
    // broken expectations.
    FileScanner(LocalFileDatabase* database, bool newDatabase);
    ~FileScanner();
    FileScanner(const FileScanner&) = delete;
    FileScanner& operator=(const FileScanner&) = delete;

    // One root. `force` makes every file count as new; `changedDir` only
    // raises the pace. False stops the full update (database failure, bad
    // root type, shutdown).
    bool Scan(unsigned rootId, bool force, const VekFilePath& rootDirectory, RootType rootType,
              const std::string& rootDisplayName, bool changedDir);
    // The music player's list of files (rootless records); `changed` plays the
    // part of changedDir.
    bool Scan(const MusicImporter::Files& files, bool changed);

    unsigned GetFilesScanned() const { return _filesScanned; }

private:
    using DisplayPath = std::vector<std::string>;

    bool scanDirectory(unsigned rootId, bool force, const VekFilePath& rootDirectory,
                       FileTypeUtils::MediaClass mediaClass, const VekFilePath& relativePath,
                       const DisplayPath& displayPath, bool changedDir);
    bool processScannedFolder(unsigned rootId, bool force, const VekFilePath& rootDirectory,
                              FileTypeUtils::MediaClass mediaClass, const VekFilePath& absolutePath,
                              const VekFilePath& relativePath, const DisplayPath& displayPath, const std::string& name,
                              bool changedDir);
    bool processScannedFile(unsigned rootId, bool force, const VekFilePath& absolutePath, const VekFilePath& handlePath,
                            const DisplayPath& displayPath, const std::string& name, long dateCreated,
                            long dateModified, unsigned long size, const std::string& unused);
    // Sets the record's type and media part; false for a file to pass over.
    bool addFileTypeInformation(XFile& record, const VekFilePath& path);

    void pace(bool changed);
    bool mustShutdown() const;

    LocalFileDatabase* const _database;
    const bool _newDatabase;
    const std::unique_ptr<Pacer> _pacer;
    unsigned _filesScanned = 0;
};
