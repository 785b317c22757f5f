/*
 * Expands the header's row lists into tables that end with a null name, and hands the binding the
 * table for each enumeration.
 */
#include "XFileEnums.h"

namespace {

XFILE_TYPE_ROWS(VEK_XML_ENUM_NAME, VEK_XML_ENUM_NAME)
XFILE_USAGE_ROWS(VEK_XML_ENUM_NAME, VEK_XML_ENUM_NAME)
XFILE_TRANSCODING_ROWS(VEK_XML_ENUM_NAME, VEK_XML_ENUM_NAME)

const VekXmlEnumRow kFileTypeRows[] = {
    XFILE_TYPE_ROWS(VEK_XML_ENUM_ROW, VEK_XML_ENUM_NUMBERED_ROW){0, nullptr}};
// Row order matters: the first row holding a value decides its text, so 1 is written as its name
// but 5 as "5".
const VekXmlEnumRow kFileUsageRows[] = {
    XFILE_USAGE_ROWS(VEK_XML_ENUM_ROW, VEK_XML_ENUM_NUMBERED_ROW){0, nullptr}};
const VekXmlEnumRow kFileTranscodingRows[] = {
    XFILE_TRANSCODING_ROWS(VEK_XML_ENUM_ROW, VEK_XML_ENUM_NUMBERED_ROW){0, nullptr}};

}  // namespace

VekXmlEnumTable VekXmlEnumTableOf(XFileType) {
    return {"XFileType", kFileTypeRows};
}

VekXmlEnumTable VekXmlEnumTableOf(XFileUsage) {
    return {"XFileUsage", kFileUsageRows};
}

VekXmlEnumTable VekXmlEnumTableOf(XFileTranscoding) {
    return {"XFileTranscoding", kFileTranscodingRows};
}
