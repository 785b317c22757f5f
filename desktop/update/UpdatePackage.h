#pragma once
// The update package: a tar file of exactly two members, "payload.tar.gz"
// (a gzip-compressed tar of the new Contents tree, whose
// Contents/Resources/build.txt names its build) and "payload.tar.gz.sig"
// (the detached Ed25519 signature of the payload's bytes). Nothing of the
// payload is extracted before its signature is checked against the public
// key the running application ships, and its entries can only land inside
// the staging folder.

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace UpdatePackage {

inline constexpr char kPayloadName[] = "payload.tar.gz";
inline constexpr char kSignatureName[] = "payload.tar.gz.sig";
// The public key's file in the application's resource folder (PEM).
inline constexpr char kPublicKeyName[] = "update-key.pem";
// The build manifest, relative to the Contents folder.
inline constexpr char kManifestPath[] = "Resources/build.txt";

// The largest members read: the payload is verified in one piece.
inline constexpr qint64 kMaxPayloadBytes = qint64(512) * 1024 * 1024;
inline constexpr qint64 kMaxSignatureBytes = 1024;

// Writes the package's two members into `folder` (an existing private
// folder) under their own names. False, with `error` set, when the package
// is not a tar file, holds anything else, lacks a member, holds one twice or
// holds one above its size limit.
bool Unpack(const QString& package, const QString& folder, QString& error);
// The same for a package already in memory (`size` bytes at `data`).
bool Unpack(const unsigned char* data, size_t size, const QString& folder, QString& error);

// True when `signature` is a valid Ed25519 signature of the `size` bytes at
// `data` by the public key in the PEM file `publicKeyFile`.
bool Verify(const unsigned char* data, size_t size, const QByteArray& signature,
            const QString& publicKeyFile, QString& error);

// Extracts the payload's Contents tree (its entries under "Contents/") into
// `staging`, which must not exist yet (its parent must, without symbolic
// links on the way). Refuses absolute names, ".." components, entries
// outside Contents, links leading outside the staging folder and special
// files; every entry's result and the end of the archive are checked.
bool Extract(const unsigned char* data, size_t size, const QString& staging, QString& error);

// The build named by the manifest of the Contents tree `contents`; 0 when
// the manifest is missing or not a build number.
unsigned ManifestBuild(const QString& contents);

}  // namespace UpdatePackage
