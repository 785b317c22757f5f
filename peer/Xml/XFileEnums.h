#pragma once
// The vocabularies of the media file record: media kinds, file formats,
// where a song's album art is stored, and whether a song may be converted.

#include <cstdint>

#include "VekXmlBinding.h"
#include "VekXmlEnumRows.h"

// Media kinds as single bits, combined into masks elsewhere (3: music and
// photos). Never written to a document.
enum XMediaType : int32_t {
    XMEDIA_TYPE_MUSIC = 1,
    XMEDIA_TYPE_PHOTO = 2,
    XMEDIA_TYPE_VIDEO = 4,
};

// -1 to 1 special values, 2 to 13 audio, 101 to 131 images, 201 to 208 video.
#define XFILE_TYPE_ROWS(ROW, NUMBERED)                                                           \
    ROW(FILETYPE_INVALID, -1) ROW(FILETYPE_UNKNOWN, 0) ROW(FILETYPE_FOLDER, 1)                   \
    ROW(FILETYPE_M4P, 2) ROW(FILETYPE_M4B, 3) ROW(FILETYPE_M4A, 4) ROW(FILETYPE_MP3, 5)          \
    ROW(FILETYPE_WMA, 6) ROW(FILETYPE_ALAC, 7) ROW(FILETYPE_FLAC, 8) ROW(FILETYPE_OGGVORBIS, 9)  \
    ROW(FILETYPE_AACPLUS, 10) ROW(FILETYPE_AIFF, 11) ROW(FILETYPE_WAV, 12) ROW(FILETYPE_MP2, 13) \
    ROW(FILETYPE_JP2, 101) ROW(FILETYPE_J2K, 102) ROW(FILETYPE_SGI, 103) ROW(FILETYPE_G3, 104)   \
    ROW(FILETYPE_HDR, 105) ROW(FILETYPE_GIF, 106) ROW(FILETYPE_DDS, 107) ROW(FILETYPE_XPM, 108)  \
    ROW(FILETYPE_XBM, 109) ROW(FILETYPE_CUT, 110) ROW(FILETYPE_WBMP, 112)                        \
    ROW(FILETYPE_TIFF, 113) ROW(FILETYPE_TARGA, 114) ROW(FILETYPE_RAS, 115)                      \
    ROW(FILETYPE_PPMRAW, 116) ROW(FILETYPE_PPM, 117) ROW(FILETYPE_PNG, 118)                      \
    ROW(FILETYPE_PGMRAW, 119) ROW(FILETYPE_PGM, 120) ROW(FILETYPE_PCX, 121)                      \
    ROW(FILETYPE_PCD, 122) ROW(FILETYPE_PBMRAW, 123) ROW(FILETYPE_PBM, 124)                      \
    ROW(FILETYPE_MNG, 125) ROW(FILETYPE_IFF, 126) ROW(FILETYPE_KOALA, 127)                       \
    ROW(FILETYPE_JNG, 128) ROW(FILETYPE_JPEG, 129) ROW(FILETYPE_ICO, 130)                        \
    ROW(FILETYPE_BMP, 131) ROW(FILETYPE_AVI, 201) ROW(FILETYPE_MPEG, 202)                        \
    ROW(FILETYPE_MOV, 203) ROW(FILETYPE_M4V, 204) ROW(FILETYPE_WMV, 205)                         \
    ROW(FILETYPE_SWF, 206) ROW(FILETYPE_FLV, 207) ROW(FILETYPE_MPEGTS, 208)

enum XFileType : int32_t { XFILE_TYPE_ROWS(VEK_XML_ENUMERATOR, VEK_XML_ENUMERATOR) };
VekXmlEnumTable VekXmlEnumTableOf(XFileType);

// Where a song's album-art picture is stored. Every value but 0 and 1 is
// written as its number, because its numbered row comes first; the system
// itself sets only 0, 2 (ID3 picture), 5 (MPEG-4 cover art) and 7 (FLAC
// picture) and carries the others through.
#define XFILE_USAGE_ROWS(ROW, NUMBERED)                                                 \
    ROW(XFILE_USAGE_NONE, 0)                                                            \
    ROW(XFILE_USAGE_SMALL_ALBUM_ART_FOR_DIRECTORY_CONTENT, 1)                           \
    NUMBERED(XFILE_USAGE_ID3_ALBUM_ART, 2) NUMBERED(XFILE_USAGE_WMA_ALBUM_ART, 4)       \
    NUMBERED(XFILE_USAGE_M4A_ALBUM_ART, 5)                                              \
    NUMBERED(XFILE_USAGE_ITUNES_DOWNLOADED_ALBUM_ART, 6)                                \
    NUMBERED(XFILE_USAGE_FLAC_ALBUM_ART, 7) NUMBERED(XFILE_USAGE_DOWNLOADED_ALBUM_ART, 8) \
    NUMBERED(XFILE_USAGE_UPDATED_DB_REVISION, 9)                                        \
    NUMBERED(XFILE_USAGE_DOWNLOAD_ALBUM_ART, 4096)

enum XFileUsage : int32_t { XFILE_USAGE_ROWS(VEK_XML_ENUMERATOR, VEK_XML_ENUMERATOR) };
VekXmlEnumTable VekXmlEnumTableOf(XFileUsage);

// Whether a friend may receive a song converted to another format. A
// friend's cache treats 0 like 10; only 11 keeps the song in its own format.
#define XFILE_TRANSCODING_ROWS(ROW, NUMBERED)                               \
    ROW(XFILE_NO_TRANSCODING, 0) ROW(XFILE_TRANSCODING_EXPECTED, 10) \
    ROW(XFILE_RAW_FORMAT_ONLY, 11)

enum XFileTranscoding : int32_t {
    XFILE_TRANSCODING_ROWS(VEK_XML_ENUMERATOR, VEK_XML_ENUMERATOR)
};
VekXmlEnumTable VekXmlEnumTableOf(XFileTranscoding);
