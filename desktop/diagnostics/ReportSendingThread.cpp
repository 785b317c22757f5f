/*
 * Takes one support mail from the chosen kinds of files to the sent message. The constructor
 * fetches the mail client; run() then lists the files, compresses them one by one into a private
 * folder, attaches those that succeeded and sends. A file that fails is traced and left out, while
 * the mail still goes. The compressed files stay on disk after the closing signal, until its
 * receiver passes them to RemoveCompressedFiles.
 */
#include "ReportSendingThread.h"

#include "ConfigManager.h"
#include "HalvaneAppUtils.h"
#include "SimpleSmtpClient.h"
#include "VekFilePath.h"
#include "VekTrace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <zlib.h>

namespace {

// While this holds no function, compress() uses gzwrite. No lock guards it, so it has to be set
// before a thread starts.
ReportSendingThread::BlockWriter& blockWriter() {
    static ReportSendingThread::BlockWriter writer;
    return writer;
}

// The readable files of `folder` whose names match one of `patterns`, in
// directory order.
void appendMatching(const QString& folder, const QStringList& patterns, QStringList& files) {
    // QDir reads an empty path as the current directory, whose files must not end up in a report.
    if (folder.isEmpty())
        return;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(patterns, QDir::Files | QDir::Readable | QDir::Hidden,
                                   QDir::Unsorted);
    for (const QFileInfo& entry : entries)
        files.append(QDir::toNativeSeparators(entry.absoluteFilePath()));
}

// A new folder only the user can enter, for the compressed copies.
QString makePrivateFolder() {
    // mkdtemp() replaces the six X in place, so it needs this writable buffer, which afterwards
    // holds the folder's real name.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/halvane-report-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        VEK_ERROR("Could not create a folder for the report's files (errno %d)", errno);
        return QString();
    }
    return QString::fromLocal8Bit(pattern);
}

// Covers the early returns of compress(); its normal end releases the file and checks fclose()
// itself.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

// _clientError is declared before _client and is thus already constructed when the client's
// creation writes to it; swapping the two members would break that.
ReportSendingThread::ReportSendingThread(std::unique_ptr<SimpleSmtpMessage> message, bool logs,
                                         bool databaseFiles, bool iTunesLibrary,
                                         bool winampLibrary)
    : _message(std::move(message)),
      _logs(logs),
      _databaseFiles(databaseFiles),
      _iTunesLibrary(iTunesLibrary),
      _winampLibrary(winampLibrary),
      _client(HalvaneAppUtils::CreateSmtpClientForSupportRequest(_clientError)) {}

// Defined here because unique_ptr needs the complete client and message types to delete them, and
// the header only declares those.
ReportSendingThread::~ReportSendingThread() = default;

void ReportSendingThread::SetBlockWriterForTest(BlockWriter writer) {
    blockWriter() = std::move(writer);
}

void ReportSendingThread::RemoveCompressedFiles(const QStringList& compressedFiles) {
    QStringList folders;
    for (const QString& file : compressedFiles) {
        if (QFile::remove(file))
            VEK_INFO("Successfully removed temporary file %s", file.toUtf8().constData());
        else
            VEK_ERROR("Unable to remove temporary file %s", file.toUtf8().constData());
        // rmdir() removes only an empty folder, so folders are collected here and tried after the
        // loop over the files.
        const QString folder = QFileInfo(file).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    }
    for (const QString& folder : folders)
        if (!QDir().rmdir(folder))
            VEK_ERROR("Unable to remove temporary folder %s", folder.toUtf8().constData());
}

QStringList ReportSendingThread::filesToSend() const {
    QStringList files;
    // No crash-report folder exists here: the trace folder holds every log.
    if (_logs)
        appendMatching(QString::fromUtf8(TheConfig->GetLogFolder().GetText()), {QStringLiteral("Halvane*.log")},
                       files);
    if (_databaseFiles)
        appendMatching(QString::fromUtf8(TheConfig->GetDatabaseFolder().GetText()),
                       {QStringLiteral("ClientDatabase.db"), QStringLiteral("ServerDatabase.db"),
                        QStringLiteral("ServerAlbumArtDatabase.db")},
                       files);
    if (_iTunesLibrary) {
        VekUtf8String library;
        TheConfig->GetITunesLibraryPath(library);
        files.append(QString::fromUtf8(library.GetText()));
    }
    // The player's library export exists on another platform only: its
    // folder is never configured here, so the choice adds nothing.
    if (_winampLibrary)
        VEK_INFO("No media player library export on this platform");
    return files;
}

bool ReportSendingThread::compress(const QString& path, const QString& folder, QString& target) {
    std::unique_ptr<FILE, FileCloser> source(
        _Port_fopen(VekFilePath(path.toStdString()), _Port_fopen_read, _Port_file_type_regular));
    if (!source)
        return false;
    target = folder + QLatin1Char('/') + QFileInfo(path).fileName() + QStringLiteral(".gz");
    const QByteArray targetName = QFile::encodeName(target);
    // "x": never over a file that is there already.
    gzFile gzip = gzopen(targetName.constData(), "wbx");
    if (gzip == nullptr)
        return false;
    bool ok = true;
    char block[4096];
    for (;;) {
        // A short count means end of file or a read error, and ferror() tells them apart. A file
        // of 10000 bytes comes as 4096, 4096 and 1808; one of 8192 needs a third read, which
        // returns 0 and writes nothing.
        const size_t count = fread(block, 1, sizeof block, source.get());
        if (count > 0) {
            const unsigned size = static_cast<unsigned>(count);
            const int written = blockWriter() ? blockWriter()(path, gzip, block, size)
                                              : gzwrite(gzip, block, size);
            if (written != static_cast<int>(size)) {
                ok = false;
                break;
            }
        }
        if (count < sizeof block) {
            ok = ok && ferror(source.get()) == 0;
            break;
        }
    }
    // gzclose() stands before `ok` so that it runs even after a failure. It also writes out what
    // zlib still buffers, so a full disk may show only here.
    ok = gzclose(gzip) == Z_OK && ok;
    ok = fclose(source.release()) == 0 && ok;
    if (!ok)
        QFile::remove(target);
    return ok;
}

void ReportSendingThread::run() {
    const QStringList files = filesToSend();
    QStringList compressedFiles;
    const QString folder = files.isEmpty() ? QString() : makePrivateFolder();
    for (const QString& path : files) {
        QString target;
        if (!folder.isEmpty() && compress(path, folder, target)) {
            compressedFiles.append(target);
            _message->attachments.emplace_back(target.toStdString());
        } else {
            VEK_ERROR("Could not compress file %s", path.toUtf8().constData());
        }
    }
    // The receiver finds the folder through its files.
    if (compressedFiles.isEmpty() && !folder.isEmpty())
        QDir().rmdir(folder);

    // Without a client the test stops before SendMessage(), and the error kept from the
    // constructor is reported instead.
    if (_client && _client->SendMessage(*_message) == 0) {
        // Emitted on the worker thread while run() is still active: a receiver living on the GUI
        // thread gets it queued, and must let the thread finish before deleting it.
        emit reportSendingStatus(this, compressedFiles, true, QString());
        return;
    }
    const QString error =
        _client ? QString::fromUtf8(_client->GetLastError().GetText()) : _clientError;
    const QString errMsg =
        tr("The following error occured while sending the report: ") + error;
    VEK_ERROR("%s", errMsg.toUtf8().constData());
    emit reportSendingStatus(this, compressedFiles, false, errMsg);
}
