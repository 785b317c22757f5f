/*
 * Answers one encrypted request per call of ReadWriteRequest: the bytes are read, decrypted, tried
 * as each known record in turn and passed to the handler for that record. A catalogue request gets
 * a delta, while a file request gets an encrypted header and then either the stored bytes or a
 * converted stream. Both file handlers go through resolveFile, which applies the same visibility
 * rule that filters the catalogue, and through sendHeader, which has to succeed before file data
 * follows. Nothing is kept between requests beyond the two borrowed databases, so the result code
 * and the boolean carry the whole outcome back to the caller.
 */
#include "StreamProcessing.h"

#include "BuddyList.h"
#include "ConfigManager.h"
#include "LocalFileDatabase.h"
#include "MediaAccess.h"
#include "MediaFileParser.h"
#include "MetricsUtils.h"
#include "MusicTranscoder.h"
#include "MusicTranscoderNull.h"
#include "PeerCounters.h"
#include "PhotoCacheDatabase.h"
#include "PhotoTranscoder.h"
#include "PhotoUtils.h"
#include "VekCrypto.h"
#include "VekFilePath.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XRequests.h"
#include "XmlMessageBytes.h"
#include "ZdpConnection.h"
#include "ZdpUtils.h"

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The widest set a file can be checked against: resolveFile asks for all three bits, so what
// remains after filtering is everything the asker may see.
constexpr uint32_t kAllMediaTypes = XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO | XMEDIA_TYPE_VIDEO;
// Both reductions in ReadAlbumArt use this side and quality. Raising either makes thumbnails
// larger, and an oversized picture's thumbnail must still fit the profile's limit, which is
// asserted there.
constexpr int kThumbnailSide = 240;
constexpr int kThumbnailQuality = 75;

// Owns one read-only descriptor and closes it when it goes out of scope, so the early returns in
// the handlers need no cleanup of their own. A failed open leaves a negative descriptor, which
// IsOpen reports and Close ignores.
class OpenFile {
public:
    explicit OpenFile(const VekFilePath& path) : _fd(::open(path.GetText(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() { Close(); }
    // A copy would hold the same descriptor number and close it a second time, by when the number
    // may belong to another file or socket.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int Get() const { return _fd; }
    bool IsOpen() const { return _fd >= 0; }
    void Close() {
        if (_fd >= 0)
            ::close(_fd);
        // Marks the descriptor as gone, so that the destructor does nothing after an explicit
        // Close.
        _fd = -1;
    }

private:
    int _fd;
};

// Counts a file request as being served for as long as it lives.
class ServedRequest {
public:
    // The time is noted when serving starts, not when it ends. The count goes up here and comes
    // down in the destructor, so it balances on every way out of the enclosing block.
    ServedRequest() {
        MetricsUtils::SetLastServedTime();
        PeerCounters::_gInstance.UpdateCounter(PeerCounters::kServedFileRequests, 1);
    }
    ~ServedRequest() { PeerCounters::_gInstance.UpdateCounter(PeerCounters::kServedFileRequests, -1); }
};

// True for the four usages that mean a picture sits inside the song file itself. Any other value,
// including XFILE_USAGE_NONE, makes ReadAlbumArt return without opening the song.
bool HasEmbeddedArt(XFileUsage usage) {
    switch (usage) {
    case XFILE_USAGE_ID3_ALBUM_ART:
    case XFILE_USAGE_WMA_ALBUM_ART:
    case XFILE_USAGE_M4A_ALBUM_ART:
    case XFILE_USAGE_FLAC_ALBUM_ART:
        return true;
    default:
        return false;
    }
}

// The album art to send with a converted song, or none.
void ReadAlbumArt(const VekFilePath& path, XFileUsage usage, const XRequestFileWithProfile& request,
                  const XMusicProfile& profile, std::unique_ptr<uint8_t[]>& art, uint32_t& artSize) {
    // Cleared first, so that each early return below means "no art" to the caller, whatever the
    // arguments held before.
    art.reset();
    artSize = 0;
    // Art goes out only with a song requested from its beginning; a request with a non-zero offset
    // in seconds gets none.
    if (profile.maxAlbumArtSize == 0 || request.offsetInSeconds != 0 || !HasEmbeddedArt(usage))
        return;
    std::unique_ptr<char[]> read;
    uint32_t readSize = 0;
    // An empty picture, or a byte offset beyond the picture's end, also counts as no art. An
    // offset equal to the size still passes.
    if (!MediaFileParser::ReadAlbumArt(path, usage, read, readSize) || readSize == 0 ||
        request.offsetInBytes > readSize)
        return;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(read.get());
    // The profile gives the limit in units of 1024 bytes. With maxAlbumArtSize 100 the limit is
    // 102400: a picture of 90000 bytes may go unchanged, one of 150000 must be reduced. Widening
    // before the multiplication keeps a large value from wrapping in 32 bits.
    const uint64_t limit = uint64_t(profile.maxAlbumArtSize) * 1024;
    bool reduced = false;
    if (readSize > limit) {
        PhotoUtils::Bytes thumbnail;
        uint32_t thumbnailSize = 0;
        // If an oversized picture cannot be reduced, nothing is sent, because the original would
        // break the limit.
        if (!PhotoUtils::CreateThumbnail(bytes, readSize, kThumbnailSide, thumbnail, thumbnailSize,
                                         kThumbnailQuality))
            return;
        VEK_ASSERT(thumbnailSize <= limit);
        art = std::move(thumbnail);
        artSize = thumbnailSize;
        reduced = true;
    }
    // An art-only request gets a thumbnail even when the original fits the limit. Here a failed
    // reduction is harmless: the code falls through and sends the original, which is known to fit.
    // `reduced` prevents shrinking the same picture twice.
    if (profile.albumArtOnly && !reduced) {
        PhotoUtils::Bytes thumbnail;
        uint32_t thumbnailSize = 0;
        if (PhotoUtils::CreateThumbnail(bytes, readSize, kThumbnailSide, thumbnail, thumbnailSize,
                                        kThumbnailQuality)) {
            art = std::move(thumbnail);
            artSize = thumbnailSize;
            return;
        }
    }
    // Reached with no art when the original fits and either needed no thumbnail or could not be
    // turned into one. The bytes are copied because `read` frees its buffer on return, while the
    // caller keeps `art` for the transcoder.
    if (!art) {
        art.reset(new uint8_t[readSize]);
        std::copy(bytes, bytes + readSize, art.get());
        artSize = readSize;
    }
}

// Both kinds of file request end the same way: the stream goes on only after
// a whole answer.
bool reportServed(const char* step, int streamId, int resultCode) {
    // The return value becomes that of ReadWriteRequest, so a non-zero code ends the stream for
    // this side. A refusal that was delivered in a response header arrives here as 0 and counts as
    // answered.
    if (resultCode != 0) {
        VEK_ERROR("StreamProcessing::ReadWriteRequest(sid=%d): %s() returned error %d", streamId,
                  step, resultCode);
        return false;
    }
    VEK_INFO("StreamProcessing::ReadWriteRequest(sid=%d): %s() returned successfully", streamId,
             step);
    return true;
}

}  // namespace

StreamProcessing::StreamProcessing(LocalFileDatabase& database, PhotoCacheDatabase* photoCache)
    : _database(database), _photoCache(photoCache) {}

// Works out visibility anew on each call, so a change in the buddy list applies to the next
// request. Without a configuration the list stays empty, and an empty asker is never taken for one
// of the user's own screen names.
uint32_t StreamProcessing::AllowedMediaTypes(const std::string& asker, uint32_t requested) const {
    BuddyList buddies;
    if (TheConfig != nullptr)
        TheConfig->GetBuddyList(buddies);
    // The leading :: is needed: without it the name would find this member function, not the free
    // function that holds the rule.
    return ::AllowedMediaTypes(asker, requested, !asker.empty() && _database.IsMyScreenName(asker),
                               buddies);
}

// The record type is found by trial: catalogue, stored file, then file with profile, and the first
// that deserialises decides. A new request type needs its own attempt before the final error.
bool StreamProcessing::ReadWriteRequest(ZdpConnection* connection, int streamId,
                                        VekCrypto::Key& key, const std::string& asker,
                                        int& resultCode) {
    resultCode = 0;
    VEK_INFO("StreamProcessing::ReadWriteRequest(sid=%d): Waiting on receive request on stream... ",
             streamId);
    // One byte more than the largest request, 16384 in all, so that the terminator written at
    // buffer[size] still fits when size is 16383.
    std::unique_ptr<char[]> buffer(new char[kMaxRequestSize + 1]);
    uint32_t size = 0;
    resultCode = ZdpUtils::ReadSizedBuffer(connection, streamId, buffer.get(), kMaxRequestSize,
                                           size, -1);
    if (resultCode != 0) {
        VEK_TRACE(ZdpUtils::FailureLevel(resultCode),
                  "StreamProcessing::ReadWriteRequest(sid=%d): FAILED to read sized buffer with "
                  "error %d",
                  streamId, resultCode);
        return false;
    }
    if (size == 0) {
        VEK_ERROR("StreamProcessing::ReadWriteRequest(sid=%d): Invalid or empty buffer", streamId);
        // Returns false with resultCode still 0, as does the failed decryption below: the
        // transport worked, but there is no request to answer. A caller must therefore look at the
        // boolean and not at the code alone.
        return false;
    }
    buffer[size] = '\0';
    XmlDecryptedBytes plain;
    if (!key.PadDecrypt(reinterpret_cast<const unsigned char*>(buffer.get()), size, &plain.data,
                        &plain.length)) {
        VEK_ERROR("StreamProcessing::ReadWriteRequest(sid=%d): Unexpected message . CHECK "
                  "NETWORK KEY!!!",
                  streamId);
        return false;
    }
    if (auto request = XmlDeserialize<XRequestDatabase>(plain.data, plain.length))
        return answerCatalogue(*request, connection, streamId, key, asker, resultCode);
    if (auto request = XmlDeserialize<XRequestFile>(plain.data, plain.length)) {
        VEK_INFO("StreamProcessing::ReadWriteRequest(sid=%d): Receive RequestFile", streamId);
        switch (request->requestType) {
        case XREQUEST_TYPE_ITUNES:
        case XREQUEST_TYPE_WINAMP:
        case XREQUEST_TYPE_EDGE64K:
            // The type is the friend's choice, so it is a bad request, not a
            // broken expectation of ours: nothing is served and the stream
            // ends, where answering nothing and going on would leave the
            // friend waiting for an answer that never comes.
            VEK_ERROR("StreamProcessing::ReadWriteRequest(sid=%d): refused request type %d",
                      streamId, static_cast<int>(request->requestType));
            resultCode = kRefusedRequestType;
            return false;
        default:
            break;
        }
        {
            // The inner block ends the count as soon as the handler returns, before the outcome is
            // reported. Request types refused above never reach it and are not counted.
            ServedRequest served;
            resultCode = processXRequestRawFile(*request, connection, streamId, key, asker);
        }
        return reportServed("processXRequestFile", streamId, resultCode);
    }
    if (auto request = XmlDeserialize<XRequestFileWithProfile>(plain.data, plain.length)) {
        {
            ServedRequest served;
            const XProfileType type = request->GetProfileType();
            // Only these profile types go to the converting handler; any other is answered with
            // the stored file.
            if (type >= 1 && type <= 3) {
                resultCode =
                    processXRequestFileWithProfile(*request, connection, streamId, key, asker);
            } else {
                // Rewrites the request as a plain one so that the raw handler can serve it. The
                // friend can tell from the header, where `transcoded` is then false. The file id
                // is copied with its thumbnail bit, since the raw handler clears it where needed.
                XRequestFile stored;
                stored.requestId = request->requestId;
                stored.fileId = request->fileId;
                stored.offsetInSeconds = request->offsetInSeconds;
                stored.offsetInBytes = request->offsetInBytes;
                resultCode = processXRequestRawFile(stored, connection, streamId, key, asker);
            }
        }
        return reportServed("processXRequestFileWithProfile", streamId, resultCode);
    }
    VEK_ERROR("StreamProcessing::ReadWriteRequest(sid=%d): Unexpected message . CHECK NETWORK "
              "KEY!!!",
              streamId);
    // Unlike a failed decryption, which leaves 0, this means that the bytes decrypted but matched
    // none of the three records.
    resultCode = kUnexpectedMessage;
    return false;
}

bool StreamProcessing::answerCatalogue(const XRequestDatabase& request, ZdpConnection* connection,
                                       int streamId, VekCrypto::Key& key, const std::string& asker,
                                       int& resultCode) {
    VEK_INFO("StreamProcessing::ReadWriteRequest(sid=%d): Receive RequestDatabase from Peer %s "
             "revision %d mediaTypes %d",
             streamId, asker.c_str(), request.fromRevision, request.mediaTypes);
    // The asker's wish is narrowed before the database is touched, so the delta is built only from
    // types this friend may see.
    const uint32_t types = AllowedMediaTypes(asker, request.mediaTypes);
    VEK_INFO("StreamProcessing::ReadWriteRequest(sid=%d): Receive RequestDatabase from Peer %s "
             "Revision %d Media Types Allowed %d",
             streamId, asker.c_str(), request.fromRevision, types);
    XmlEncodedBytes delta;
    // With no type allowed the friend still gets a well-formed, empty delta, so its read completes
    // and the stream stays usable for the next request.
    if (types != 0)
        _database.SerializeDelta(delta.encoded, request.fromRevision,
                                 request.revisionAtFirstDelta, types, &key);
    else
        _database.SerializeEmptyDelta(delta.encoded, request.fromRevision,
                                      request.revisionAtFirstDelta, &key);
    resultCode = ZdpUtils::WriteSizedBuffer(connection, streamId, delta.encoded.data,
                                            delta.encoded.length);
    if (resultCode != 0) {
        VEK_ERROR("StreamProcessing::ReadWriteRequest(sid=%d): FAILED to write sized buffer of "
                  "xfilesetdelta with error %d",
                  streamId, resultCode);
        return false;
    }
    return true;
}

// The gate for both file handlers. The thumbnail bit is no part of the database key, so it is
// removed for the lookup: with bit 30 set, id 0x40000007 looks up file 7. The outputs are
// meaningful only when this returns true, though `path` may already be filled when the type check
// refuses.
bool StreamProcessing::resolveFile(uint32_t fileId, const std::string& asker, VekFilePath& path,
                                   int& fileType) const {
    XFileType type = FILETYPE_UNKNOWN;
    // Zero shares no bit with any allowed set, so a file whose media type is left unset is
    // refused.
    XMediaType mediaType = static_cast<XMediaType>(0);
    if (!_database.GetFilePathById(fileId & ~XRequestThumbnailImage, path, &type, &mediaType))
        return false;
    // A file outside what the asker's catalogue shows is answered like an
    // unknown id: ids are small consecutive numbers anyone can try.
    if ((AllowedMediaTypes(asker, kAllMediaTypes) & static_cast<uint32_t>(mediaType)) == 0)
        return false;
    fileType = type;
    return true;
}

// Both file handlers send the header first, with `error` already set, because it is the only place
// where they tell the friend why a file is refused. On failure the stream is not closed here; the
// code travels up and ReadWriteRequest returns false.
int StreamProcessing::sendHeader(XResponseFile& header, ZdpConnection* connection, int streamId,
                                 VekCrypto::Key& key, const char* operation) {
    XmlEncodedBytes bytes;
    if (!XmlEncryptAndSerialize(header, key, bytes.encoded)) {
        VEK_ERROR("StreamProcessing::%s(sid=%d): FileRequest serialization error", operation,
                  streamId);
        return 10;
    }
    const int result =
        ZdpUtils::WriteSizedBuffer(connection, streamId, bytes.encoded.data, bytes.encoded.length);
    if (result != 0) {
        VEK_ERROR("StreamProcessing::%s(sid=%d): FAILED to write initial file chunk (header-like) "
                  "with error %d",
                  operation, streamId, result);
        return result;
    }
    VEK_INFO("StreamProcessing::%s(sid=%d): Sending ResponseFile of size %d", operation, streamId,
             bytes.encoded.length);
    return 0;
}

// Decides everything about the file before writing: lookup, open, size and offset only fill in the
// header, which is then sent once, for success and refusal alike. A refusal that reached the
// friend returns 0; other codes are transport or serialisation failures.
int StreamProcessing::processXRequestRawFile(const XRequestFile& request,
                                             ZdpConnection* connection, int streamId,
                                             VekCrypto::Key& key, const std::string& asker) {
    XResponseFile header;
    header.error = XRESPONSE_FILE_ERROR_OK;
    header.requestId = request.requestId;
    header.fileId = request.fileId & ~XRequestThumbnailImage;
    header.transcoded = false;
    VekFilePath path;
    int fileType = 0;
    std::unique_ptr<OpenFile> file;
    struct stat st {};
    if (!resolveFile(request.fileId, asker, path, fileType)) {
        VEK_ERROR("StreamProcessing::processXRequestFile(sid=%d): Fail to open request file with "
                  "id %d",
                  streamId, request.fileId);
        header.error = XRESPONSE_FILE_ERROR_INVALID_FILE_ID;
    } else {
        VEK_INFO("StreamProcessing::processXRequestFile(sid=%d): Receive request for <%s>",
                 streamId, path.GetText());
        file = std::make_unique<OpenFile>(path);
        // The size is taken from the open descriptor that is later sent, so header and data
        // describe the same file even if the path is replaced meanwhile.
        if (!file->IsOpen() || ::fstat(file->Get(), &st) != 0) {
            VEK_ERROR("StreamProcessing::processXRequestFile(sid=%d): Fail to open request file "
                      "at <%s>",
                      streamId, path.GetText());
            header.error = XRESPONSE_FILE_ERROR_CANNOT_OPEN;
            // Closes the descriptor before the header is written, so it is not held during network
            // output that has no use for it.
            file.reset();
        } else if (static_cast<uint64_t>(st.st_size) < request.offsetInBytes) {
            header.error = XRESPONSE_FILE_ERROR_INVALID_OFFSET;
            file.reset();
        } else {
            VEK_ASSERT(request.offsetInSeconds == 0);
            header.fileSize = static_cast<uint32_t>(st.st_size);
            header.offsetInBytes = request.offsetInBytes;
            header.offsetInSeconds = 0;
            // What remains after the offset: a file of 1000 bytes requested from 400 gives a
            // length of 600. An offset equal to the size is accepted and gives 0.
            header.length = header.fileSize - request.offsetInBytes;
            header.isEof = true;
        }
    }
    const int sent = sendHeader(header, connection, streamId, key, "processXRequestFile");
    if (sent != 0)
        return sent;
    // `file` is null in each error case, so this return must come before the descriptor is used
    // below.
    if (header.error != XRESPONSE_FILE_ERROR_OK) {
        connection->CloseStream(streamId, false);
        return 0;
    }
    ZdpTransferMask mask;
    mask.sessionKey = &key;
    mask.requestId = request.requestId;
    // Taken from the request with its thumbnail bit, unlike header.fileId, where the bit is
    // cleared. The friend unmasks with the id it sent, so using the header's id would garble the
    // data whenever the bit was set.
    mask.fileId = request.fileId;
    uint32_t sentSize = 0;
    const int result = ZdpUtils::WriteSizedBufferFromFileDescriptor(
        connection, streamId, file->Get(), mask, header.offsetInBytes, header.length, &sentSize);
    file.reset();
    if (result != 0) {
        VEK_ERROR("StreamProcessing::processXRequestFile(sid=%d): FAILED to copy file segment with "
                  "error %d",
                  streamId, result);
        return result;
    }
    VEK_INFO("StreamProcessing::processXRequestFile(sid=%d): finish sending file data at byte "
             "offset %d with length of %d",
             streamId, header.offsetInBytes, sentSize);
    connection->CloseStream(streamId, false);
    return 0;
}

// Sends the header, then a block size, then whatever the transcoder produces. Once the header has
// gone out as OK, a later failure can no longer be reported in it and shows only in the return
// code and the state of the stream.
int StreamProcessing::processXRequestFileWithProfile(const XRequestFileWithProfile& request,
                                                     ZdpConnection* connection, int streamId,
                                                     VekCrypto::Key& key,
                                                     const std::string& asker) {
    static const char kOperation[] = "processXRequestFileWithProfile";
    XResponseFile header;
    header.error = XRESPONSE_FILE_ERROR_OK;
    header.requestId = request.requestId;
    header.fileId = request.fileId & ~XRequestThumbnailImage;
    header.transcoded = true;
    VekFilePath path;
    int fileType = 0;
    if (!resolveFile(request.fileId, asker, path, fileType)) {
        VEK_ERROR("StreamProcessing::processXRequestFileWithProfile(sid=%d): Fail to open request "
                  "file with id %d",
                  streamId, request.fileId);
        header.error = XRESPONSE_FILE_ERROR_INVALID_FILE_ID;
    } else {
        VEK_INFO("StreamProcessing::processXRequestFileWithProfile(sid=%d): Receive request for "
                 "<%s>",
                 streamId, path.GetText());
        // The temporary only tests that the file can be opened and closes it at once; the
        // transcoders are given the path, not a descriptor. The test must come before the header,
        // which carries the error.
        if (!OpenFile(path).IsOpen()) {
            VEK_ERROR("StreamProcessing::processXRequestFileWithProfile(sid=%d): Fail to open "
                      "request file at <%s>",
                      streamId, path.GetText());
            header.error = XRESPONSE_FILE_ERROR_CANNOT_OPEN;
        } else {
            header.offsetInSeconds = request.offsetInSeconds;
            header.offsetInBytes = request.offsetInBytes;
        }
    }
    int result = sendHeader(header, connection, streamId, key, kOperation);
    if (result != 0)
        return result;
    if (header.error != XRESPONSE_FILE_ERROR_OK)
        return 0;  // the stream stays open for the next request
    // The converted length is unknown at this point, so the header leaves fileSize and length
    // unset and a fixed bound of 104857600 bytes (100 * 1024 * 1024) is announced instead.
    result = ZdpUtils::WriteSizeAndOffset(connection, streamId, kConvertedBlockSize, 0);
    if (result != 0) {
        VEK_ERROR("StreamProcessing::processXRequestFileWithProfile(sid=%d): FAILED to write block "
                  "size with error %d",
                  streamId, result);
        return result;
    }
    const XFileType type = static_cast<XFileType>(fileType);
    std::unique_ptr<MediaTranscoder> transcoder;
    // Held by this function because the transcoder receives only a raw pointer; the buffer stays
    // valid until StreamToZdp has returned.
    std::unique_ptr<uint8_t[]> art;
    uint32_t artSize = 0;
    switch (request.GetProfileType()) {
    case 1: {
        const XMusicProfile& profile = *request.MusicProfile();
        unsigned short channels = 2;
        unsigned sampleRate = 44100;
        XFileUsage usage = XFILE_USAGE_NONE;
        std::string embedded;
        const bool ok = _database.GetMusicFieldsById(request.fileId & ~XRequestThumbnailImage,
                                                     channels, sampleRate, usage, embedded);
        VEK_ASSERT(ok);
        if (!ok) {
            // Sets the defaults again, so that a failed lookup cannot leave half-filled values for
            // the transcoder.
            channels = 2;
            sampleRate = 44100;
        }
        ReadAlbumArt(path, usage, request, profile, art, artSize);
        // With albumArtOnly the art was already reduced or copied above, and the null transcoder
        // takes the place of the converting one with the same arguments.
        if (profile.albumArtOnly)
            transcoder = std::make_unique<MusicTranscoderNull>(
                path, type, profile, request.offsetInSeconds, request.offsetInBytes, channels,
                sampleRate, art.get(), artSize);
        else
            transcoder = MusicTranscoder::CreateNewTranscoder(
                path, type, profile, request.offsetInSeconds, request.offsetInBytes, channels,
                sampleRate, art.get(), artSize);
        break;
    }
    case 2:
        transcoder = std::make_unique<PhotoTranscoder>(path, type, *request.PhotoProfile(),
                                                       _photoCache);
        break;
    default:
        VEK_ASSERT(false);
        return 0;
    }
    // The factory may yield no transcoder, hence the null test before Init. The friend has already
    // been told OK and promised a block, so closing the stream is what ends its wait.
    if (!transcoder || !transcoder->Init()) {
        VEK_ERROR("StreamProcessing::processXRequestFileWithProfile(): Could not initialize Stream "
                  "Encoder");
        connection->CloseStream(streamId, false);
        return 30;
    }
    VEK_TRACE(VekTrace::kDebug,
              "StreamProcessing::processXRequestFileWithProfile(): Begin stream transcoding to Zdp");
    result = transcoder->StreamToZdp(request, connection, streamId, key);
    // Code 10 gets an extra trace because the file's path is known only here; reportServed traces
    // every non-zero code, but without the path.
    if (result == 10)
        VEK_ERROR("StreamProcessing::processXRequestFileWithProfile: Stream conversion failed for "
                  "file %s",
                  path.GetText());
    return result;
}
