#pragma once
// Sends one support request mail off the GUI thread: gathers the kinds of
// files the user chose, compresses each into a private folder (mode 0700),
// attaches the compressed files, sends the mail to the service mailbox and
// tells the outcome with one signal. The receiver removes the compressed
// files and their folder and deletes the thread once it has finished.

#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

class SimpleSmtpClient;
struct SimpleSmtpMessage;

class ReportSendingThread : public QThread {
    Q_OBJECT
public:
    ReportSendingThread(std::unique_ptr<SimpleSmtpMessage> message, bool logs, bool databaseFiles,
                        bool iTunesLibrary, bool winampLibrary);
    ~ReportSendingThread() override;

    // Writes `path` gzip-compressed into `folder` as its file name followed
    // by ".gz" (never over an existing file); false, with nothing left in
    // `folder`, when any read, write or close fails.
    static bool compress(const QString& path, const QString& folder, QString& target);

    // Test seam: every compressed block goes through `writer` (the source
    // path, the block, its size; the count of bytes taken) instead of zlib.
    using BlockWriter = std::function<int(const QString&, void* gzipFile, const char*, unsigned)>;
    static void SetBlockWriterForTest(BlockWriter writer);

    // What the receiver does with `compressedFiles`: removes each file, then
    // their emptied folder.
    static void RemoveCompressedFiles(const QStringList& compressedFiles);

    const SimpleSmtpMessage& Message() const { return *_message; }

signals:
    // `compressedFiles`: every compressed file of this run, in creation
    // order, all in one private folder; `errMsg` empty on success.
    void reportSendingStatus(void* reportSendingThread, QStringList compressedFiles, bool success,
                             QString errMsg = QString());

protected:
    void run() override;

private:
    QStringList filesToSend() const;

    std::unique_ptr<SimpleSmtpMessage> _message;
    bool _logs;
    bool _databaseFiles;
    bool _iTunesLibrary;
    bool _winampLibrary;
    // Made on the creating (GUI) thread, which alone reads the secret store;
    // null with `_clientError` when the support mail is not configured.
    QString _clientError;
    std::unique_ptr<SimpleSmtpClient> _client;
};
