// Fuzz entry point: what the update server sends before anything of it is
// trusted. An odd first byte makes the rest the version file's text; an even
// one makes it the downloaded package, whose outer tar file is unpacked
// before the payload's signature is checked. A version file taken must name
// a build and an address and lead to the decisions its fields say; a package
// taken must have left exactly its two members, each within its limit; a
// refused one must say why.

#include "FuzzInvariant.h"
#include "UpdatePackage.h"
#include "VersionFile.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* what) { FuzzInvariantBroken("update inputs", what, gData, gSize); }

void readVersionFile(const QString& text) {
    VersionFile file;
    if (!VersionFile::Parse(text, file))
        return;
    if (file.latestBuild == 0 || file.downloadUrl.isEmpty())
        fail("a version file without a build or an address was taken");
    if (file.minimumBuild != 0 &&
        DecideUpdate(file, file.minimumBuild - 1, true) != UpdateDecision::Mandatory)
        fail("a build below the minimum is not offered a mandatory update");
    if (DecideUpdate(file, file.latestBuild, false) != UpdateDecision::None &&
        !(file.minimumBuild > file.latestBuild))
        fail("the newest build is offered an update");
}

// One private folder for the whole run (removed at exit) that receives the
// members a package leaves; emptied after every input that left any. The
// package itself is read from memory, as the fuzzer hands it over.
struct Scratch {
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/halvane-update-fuzz-XXXXXX")};
    QString Members() const { return folder.path(); }
};

void readPackage(const uint8_t* data, size_t size) {
    static Scratch scratch;
    if (!scratch.folder.isValid())
        fail("no scratch folder");
    QDir members(scratch.Members());
    QString error;
    const bool unpacked = UpdatePackage::Unpack(data, size, scratch.Members(), error);
    if (!unpacked && error.isEmpty())
        fail("a refused package without a reason");
    if (unpacked) {
        const QFileInfo payload(scratch.Members() + QLatin1Char('/') + QLatin1String(UpdatePackage::kPayloadName));
        const QFileInfo signature(scratch.Members() + QLatin1Char('/') + QLatin1String(UpdatePackage::kSignatureName));
        if (!payload.isFile() || !signature.isFile())
            fail("a package taken without both members");
        if (payload.size() > UpdatePackage::kMaxPayloadBytes || payload.size() > static_cast<qint64>(size) ||
            signature.size() > UpdatePackage::kMaxSignatureBytes)
            fail("a member above its limit or larger than the package");
    }
    const QStringList left = members.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (left.size() > 2)
        fail("unpacking left more than the two members");
    for (const QString& name : left)
        if (!members.remove(name))
            fail("a member cannot be removed from the scratch folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gData = data;
    gSize = size;
    if (size == 0)
        return 0;
    if ((data[0] & 1) != 0)
        readVersionFile(QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1)));
    else
        readPackage(data + 1, size - 1);
    return 0;
}
