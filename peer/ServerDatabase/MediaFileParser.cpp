// Set-up of the parsers' libraries and the rules shared by the parsers.

#include "MediaFileParser.h"

#include "PhotoXmpReader.h"
#include "VekTrace.h"

#include <FreeImage.h>

namespace {

// The image library's messages go to the trace, named after the format they
// concern.
void vekFreeImageErrorHandler(FREE_IMAGE_FORMAT fif, const char* message) {
    if (message == nullptr)
        message = "";
    if (fif == FIF_UNKNOWN) {
        VEK_ERROR("Processing error for unknown image format: %s", message);
        return;
    }
    const char* format = FreeImage_GetFormatFromFIF(fif);
    VEK_ERROR("Processing error for %s image format: %s", format != nullptr ? format : "?", message);
}

}  // namespace

bool MediaFileParser::InitializePhotoParser() {
    if (!photoxmp::Initialize())
        VEK_ERROR("MediaFileParser: the XMP toolkit could not be initialized");
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(vekFreeImageErrorHandler);
    return true;
}

bool MediaFileParser::CleanupPhotoParser() {
    // The XMP toolkit stays for the process (see photoxmp::Initialize).
    FreeImage_DeInitialise();
    return true;
}

void MediaFileParser::addMissingPhotoInformation(XFile& record, const VekFilePath& /*path*/) {
    XPhoto& photo = *record.Photo();
    if (photo.title.empty())
        photo.title = record.displayName;
    if (photo.dateTaken == 0)
        photo.dateTaken = record.dateCreated;
}
