#pragma once
// Which files are shared and how they are named to players: one constant
// table maps file-name extensions to XFileType codes, media classes and MIME
// types. Only a file whose extension has an enabled row is ever shared.
// Lookups take the first matching row, so an extension or a type listed twice
// answers with its first row.

#include "VekFilePath.h"
#include "XFileEnums.h"

class FileTypeUtils {
public:
    enum MediaClass : int32_t {
        MEDIA_CLASS_ANY = 0,  // no filter
        MEDIA_CLASS_MUSIC = 1,
        MEDIA_CLASS_PHOTO = 2,
        MEDIA_CLASS_VIDEO = 3,
    };

    // The type of the path's extension (the text after its last "."),
    // compared without regard to ASCII case, among the rows of `mediaClass`
    // (any class for MEDIA_CLASS_ANY) and, with enabledOnly, the enabled
    // rows; FILETYPE_UNKNOWN when nothing matches. Video is answered only by
    // a configuration that can transcode video.
    static XFileType getFileTypeFromExtension(const VekFilePath& path, MediaClass mediaClass,
                                              bool enabledOnly);
    // The MIME type for an HTTP answer; "application/octet-stream" for a type
    // without one.
    static const char* MapFileTypeToContentType(XFileType type);
    // The extension without the dot; "" for a type without a row.
    static const char* MapFileTypeToFileExtension(XFileType type);
};
