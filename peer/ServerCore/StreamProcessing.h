#pragma once
// One request of a friend on one stream of its connection, serving side:
// read (at most kMaxRequestSize bytes, encrypted with the link's session
// key), checked against what the friend may see, and answered with a
// catalogue delta, the stored file, or the file converted for the friend's
// player. File bytes travel masked with the transfer's mask (request id and
// file id as the request carries them).

#include <cstdint>
#include <string>

class LocalFileDatabase;
class PhotoCacheDatabase;
class XRequestFile;
class XRequestFileWithProfile;
class XResponseFile;
class ZdpConnection;

namespace VekCrypto {
class Key;
}

class StreamProcessing {
public:
    static constexpr uint32_t kMaxRequestSize = 16383;
    // The code of a request that decrypted to no known record.
    static constexpr int kUnexpectedMessage = 70;
    // The code of a file request of a type this side does not serve.
    static constexpr int kRefusedRequestType = 71;
    // The block of a converted answer: an upper bound of the unknown length.
    static constexpr uint32_t kConvertedBlockSize = 104857600;

    // Both are borrowed; the photo cache may be none (photos then cannot be
    // converted).
    StreamProcessing(LocalFileDatabase& database, PhotoCacheDatabase* photoCache);

    // Reads and answers one request. True: answered, and the stream may
    // carry the next one (`resultCode` 0). False: the stream is done for this
    // side; `resultCode` says why (0 when nothing more can be done with it).
    // `key` is the stream's copy of the session key; `asker` the friend's
    // screen name.
    bool ReadWriteRequest(ZdpConnection* connection, int streamId, VekCrypto::Key& key,
                          const std::string& asker, int& resultCode);

    // The media-type bits the asker may see of `requested`.
    uint32_t AllowedMediaTypes(const std::string& asker, uint32_t requested) const;

    // The answers with file bytes; a transport result code.
    int processXRequestRawFile(const XRequestFile& request, ZdpConnection* connection, int streamId,
                               VekCrypto::Key& key, const std::string& asker);
    int processXRequestFileWithProfile(const XRequestFileWithProfile& request,
                                       ZdpConnection* connection, int streamId,
                                       VekCrypto::Key& key, const std::string& asker);

private:
    bool answerCatalogue(const class XRequestDatabase& request, ZdpConnection* connection,
                         int streamId, VekCrypto::Key& key, const std::string& asker,
                         int& resultCode);
    // The path and type of a live file the asker may receive (bit 30 of the
    // id cleared); false for anything else.
    bool resolveFile(uint32_t fileId, const std::string& asker, class VekFilePath& path,
                     int& fileType) const;
    // Serialises, encrypts and sends the header: 0, or the failure's code
    // (10 when it cannot be serialised), traced under `operation`.
    int sendHeader(XResponseFile& header, ZdpConnection* connection, int streamId,
                   VekCrypto::Key& key, const char* operation);

    LocalFileDatabase& _database;
    PhotoCacheDatabase* const _photoCache;
};
