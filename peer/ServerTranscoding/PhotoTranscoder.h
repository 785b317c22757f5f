#pragma once
// Streams a photo as the player's profile takes it, from the photo cache.

#include "MediaTranscoder.h"
#include "PhotoImageSource.h"
#include "PhotoUtils.h"
#include "VekFilePath.h"
#include "XFileEnums.h"

class XPhotoProfile;

class PhotoTranscoder : public MediaTranscoder {
public:
    // The photo goes out in sends of this size, the last one shorter.
    static constexpr uint32_t kSendSize = 4284;

    // The profile and the cache are not owned and must outlive the streamer.
    PhotoTranscoder(const VekFilePath& path, XFileType fileType, const XPhotoProfile& profile,
                    PhotoImageSource* db);

    // False without a cache or when the cache has no image for the profile.
    bool Init() override;
    // Its own loop: the image is whole in memory.
    int StreamToZdp(const XRequestFileWithProfile& request, ZdpConnection* connection,
                    int streamId, const VekCrypto::Key& sessionKey) override;
    // Never called for photos.
    const char* GetNextBuffer(int& length) override;

private:
    const VekFilePath _path;
    const XFileType _fileType;
    const XPhotoProfile& _profile;
    PhotoImageSource* const _db;
    PhotoUtils::Bytes _image;
    uint32_t _length = 0;
};
