#pragma once
// Where the photo streamer takes the image a player's profile asks for. The
// serving side's photo cache is the source in the program; the streamer only
// borrows it, so the streamers need not know the cache's database.

#include "PhotoUtils.h"
#include "VekFilePath.h"
#include "XFileEnums.h"

#include <cstdint>

class XPhotoProfile;

class PhotoImageSource {
public:
    virtual ~PhotoImageSource() = default;

    // The photo at `path` as the profile takes it, with its size in `length`;
    // empty when there is none. Any thread may call it.
    virtual PhotoUtils::Bytes GetCachedImage(const VekFilePath& path, XFileType fileType,
                                             const XPhotoProfile& profile, uint32_t& length) = 0;

protected:
    PhotoImageSource() = default;
    PhotoImageSource(const PhotoImageSource&) = delete;
    PhotoImageSource& operator=(const PhotoImageSource&) = delete;
};
