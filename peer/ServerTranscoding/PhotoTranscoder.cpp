/*
 * Sends one photo from the cache over a connection stream, masked on the way. Init has to succeed
 * first, since it fetches the image and its length that StreamToZdp then walks through in pieces.
 * The stream is closed here only after the last piece has gone out, so a failed mask or send
 * returns with it still open.
 */
#include "PhotoTranscoder.h"

#include "VekCrypto.h"
#include "VekFileMask.h"
#include "VekTrace.h"
#include "XRequests.h"
#include "ZdpConnection.h"

#include <algorithm>
#include <cstring>

PhotoTranscoder::PhotoTranscoder(const VekFilePath& path, XFileType fileType,
                                 const XPhotoProfile& profile, PhotoImageSource* db)
    : _path(path), _fileType(fileType), _profile(profile), _db(db) {
    VEK_ASSERT(db != NULL);
}

bool PhotoTranscoder::Init() {
    if (!_db)
        return false;
    _image = _db->GetCachedImage(_path, _fileType, _profile, _length);
    if (!_image)
        _length = 0;
    return _image != nullptr;
}

int PhotoTranscoder::StreamToZdp(const XRequestFileWithProfile& request,
                                 ZdpConnection* connection, int streamId,
                                 const VekCrypto::Key& sessionKey) {
    const std::unique_ptr<VekCrypto::FileMask> mask = CreateTransferMask(request, sessionKey);
    if (!mask)
        return Zdp::E_SOCKET_ERROR;

    unsigned char chunk[kSendSize];
    for (uint32_t position = 0; position < _length;) {
        // The last piece is whatever remains: 10000 bytes go out as 4284, 4284 and 1432.
        const uint32_t count = std::min(kSendSize, _length - position);
        // The mask changes bytes in place, so it works on a copy and _image stays as the cache
        // gave it.
        std::memcpy(chunk, _image.get() + position, count);
        if (!mask->Apply(position, chunk, count))
            return Zdp::E_SOCKET_ERROR;
        const int result = connection->Send(streamId, reinterpret_cast<const char*>(chunk), count);
        if (result != Zdp::E_OK) {
            VEK_ERROR("StreamProcessing::processXRequestFileWithProfile: ZDP::send( buffer ) "
                      "failed with error %d",
                      result);
            return -1;
        }
        position += count;
    }
    connection->CloseStream(streamId, false);
    return Zdp::E_OK;
}

const char* PhotoTranscoder::GetNextBuffer(int& length) {
    VEK_ASSERT(false);
    length = -1;
    return nullptr;
}
