/*
 * Splits a package into its payload and signature files, checks an Ed25519 signature over bytes in
 * memory, and reads a build number from an unpacked tree. The two Unpack overloads differ only in
 * where the tar comes from: each opens a libarchive reader and passes it to unpackOpened, which
 * walks the entries and has writeMember stream each accepted one to disk. Unpack checks no
 * signature itself; Verify is a separate call on the payload's bytes. The functions share no
 * state, and failure is a false return with its text in `error`, except for ManifestBuild, which
 * answers 0.
 */
#include "UpdatePackage.h"

#include "UpdateArchive.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace UpdatePackage {

namespace {

struct Member {
    const char* name;
    qint64 limit;
    bool seen = false;
};

// Copies the current entry's data into a new file `path` (never replacing
// anything); at most `limit` bytes are accepted whatever the header said.
bool writeMember(archive* reader, const QString& path, qint64 limit, QString& error) {
    // O_EXCL makes an existing file or link at `path` an error, so unpacking twice into the same
    // folder fails here. Mode 0600 keeps the file to this user.
    const int file = open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromUtf8(strerror(errno)));
        return false;
    }
    qint64 total = 0;
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t count = archive_read_data(reader, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            error = ArchiveError(reader);
            ok = false;
            break;
        }
        total += count;
        // Checked before the write, so the file on disk never exceeds the limit: with a limit of
        // 1024, byte 1024 is still accepted and 1025 ends the copy.
        if (total > limit) {
            error = QStringLiteral("member above %1 bytes").arg(limit);
            ok = false;
            break;
        }
        // write may take only part of the buffer: if it takes 40000 of 65536 bytes, the next turn
        // starts at buffer + 40000 with 25536 left. An interrupted call is repeated, and a step of
        // 0 counts as failure, which keeps the loop from spinning.
        for (la_ssize_t written = 0; ok && written < count;) {
            const ssize_t step = write(file, buffer + written, static_cast<size_t>(count - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step <= 0) {
                error = QStringLiteral("write failed: %1").arg(QString::fromUtf8(strerror(errno)));
                ok = false;
            }
            written += step > 0 ? step : 0;
        }
        if (!ok)
            break;
    }
    // close can report a delayed write error, so it decides success too; an earlier error keeps
    // its own message.
    if (close(file) != 0 && ok) {
        error = QStringLiteral("write failed: %1").arg(QString::fromUtf8(strerror(errno)));
        ok = false;
    }
    return ok;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The members of a package the reader has opened (from a file or from
// memory: the same rules whatever the source).
bool unpackOpened(archive* opened, const QString& folder, QString& error) {
    // Takes ownership of `opened`, so the reader is freed on every return path. Files already
    // written stay in `folder` when a later entry is refused.
    ArchiveReader reader(opened);
    Member members[] = {{kPayloadName, kMaxPayloadBytes}, {kSignatureName, kMaxSignatureBytes}};
    archive_entry* entry = nullptr;
    int result;
    // Anything but ARCHIVE_OK ends the loop, warnings included; after it, only ARCHIVE_EOF counts
    // as a proper end.
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        Member* member = nullptr;
        for (Member& candidate : members)
            if (name != nullptr && strcmp(name, candidate.name) == 0)
                member = &candidate;
        if (member == nullptr || member->seen) {
            error = QStringLiteral("unexpected member %1").arg(QString::fromUtf8(name ? name : ""));
            return false;
        }
        // Marked before the remaining checks, so a second entry of the same name is refused as
        // unexpected.
        member->seen = true;
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
            error = QStringLiteral("%1 is not a plain file").arg(QLatin1String(member->name));
            return false;
        }
        if (archive_entry_size(entry) > member->limit) {
            error = QStringLiteral("%1 above %2 bytes").arg(QLatin1String(member->name)).arg(member->limit);
            return false;
        }
        // The path is built from the constant name, not from the archive's text, so an entry
        // cannot choose where it lands.
        if (!writeMember(reader.get(), folder + QLatin1Char('/') + QLatin1String(member->name),
                         member->limit, error))
            return false;
    }
    if (result != ARCHIVE_EOF) {
        error = ArchiveError(reader.get());
        return false;
    }
    // Catches an archive that ends early but cleanly, such as one with the payload and no
    // signature.
    for (const Member& member : members) {
        if (!member.seen) {
            error = QStringLiteral("no member %1").arg(QLatin1String(member.name));
            return false;
        }
    }
    return true;
}

}  // namespace

bool Unpack(const QString& package, const QString& folder, QString& error) {
    ArchiveReader reader(archive_read_new());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(package).constData(), 64 * 1024) !=
        ARCHIVE_OK) {
        error = ArchiveError(reader.get());
        return false;
    }
    // release() hands the reader over, so that it is freed once, by unpackOpened.
    return unpackOpened(reader.release(), folder, error);
}

bool Unpack(const unsigned char* data, size_t size, const QString& folder, QString& error) {
    ArchiveReader reader(archive_read_new());
    archive_read_support_format_tar(reader.get());
    // libarchive reads straight from `data` without copying it, so the buffer must stay valid
    // until unpackOpened returns.
    if (archive_read_open_memory(reader.get(), data, size) != ARCHIVE_OK) {
        error = ArchiveError(reader.get());
        return false;
    }
    return unpackOpened(reader.release(), folder, error);
}

bool Verify(const unsigned char* data, size_t size, const QByteArray& signature,
            const QString& publicKeyFile, QString& error) {
    QFile file(publicKeyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("no public key %1").arg(publicKeyFile);
        return false;
    }
    const QByteArray pem = file.read(64 * 1024);
    // The BIO refers to the bytes of `pem` instead of copying them; `pem` is declared first and
    // therefore outlives it. The read limit of 64 KiB keeps the size within int.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        error = QStringLiteral("%1 holds no Ed25519 public key").arg(publicKeyFile);
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself: no digest is named, and the whole
    // message goes in at once.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()), data, size) != 1) {
        error = QStringLiteral("the signature does not match");
        return false;
    }
    return true;
}

unsigned ManifestBuild(const QString& contents) {
    QFile file(contents + QLatin1Char('/') + QLatin1String(kManifestPath));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.read(64).trimmed();
    // Nine digits at most keeps the value within 32 bits: 999999999 fits, while ten digits could
    // overflow. "1234" with a newline gives 1234; "1.2" and "-5" give 0.
    if (text.isEmpty() || text.size() > 9)
        return 0;
    for (const char c : text)
        if (c < '0' || c > '9')
            return 0;
    return text.toUInt();
}

}  // namespace UpdatePackage
