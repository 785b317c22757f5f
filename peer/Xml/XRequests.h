#pragma once
// How one peer asks a friend's peer for its catalogue and its files, and how
// the friend answers a file request. Between peers each travels compressed
// and encrypted with the link's session key. The serving side tells the
// requests apart by their root tag, trying XRequestDatabase, then
// XRequestFile, then XRequestFileWithProfile.

#include <cstdint>

#include "VekXmlBinding.h"
#include "VekXmlEnumRows.h"
#include "XProfile.h"

// Bit 30 of a requested file id asks for the thumbnail or album art instead
// of the file; applying a profile clears it.
constexpr uint32_t XRequestThumbnailImage = 0x40000000;

// The kind of a raw file request. The three TEST-BUDDY values choose the
// 32, 64 or 128 kbit/s encoding of the built-in demo friend's songs.
#define XREQUEST_TYPE_ROWS(ROW, NUMBERED)                                        \
    ROW(XREQUEST_TYPE_RAW, 0) ROW(XREQUEST_TYPE_ITUNES, 16)                      \
    ROW(XREQUEST_TYPE_WINAMP, 32) ROW(XREQUEST_TYPE_EDGE64K, 64)                 \
    ROW(XREQUEST_TYPE_TRANSCODED, 128) ROW(XREQUEST_TYPE_TEST_BUDDY_32K, 256)    \
    ROW(XREQUEST_TYPE_TEST_BUDDY_64K, 512) ROW(XREQUEST_TYPE_TEST_BUDDY_128K, 1024)

enum XRequestType : int32_t { XREQUEST_TYPE_ROWS(VEK_XML_ENUMERATOR, VEK_XML_ENUMERATOR) };
VekXmlEnumTable VekXmlEnumTableOf(XRequestType);

// The outcome of a file request; with XRESPONSE_FILE_ERROR_OK the file's
// bytes follow the response on the same stream.
#define XRESPONSE_FILE_ERROR_ROWS(ROW, NUMBERED)                                     \
    ROW(XRESPONSE_FILE_ERROR_OK, 0) ROW(XRESPONSE_FILE_ERROR_INVALID_FILE_ID, 10)    \
    ROW(XRESPONSE_FILE_ERROR_INVALID_OFFSET, 20) ROW(XRESPONSE_FILE_ERROR_CANNOT_OPEN, 30) \
    ROW(XRESPONSE_FILE_ERROR_UNKNOWN, 1000)

enum XResponseFileError : int32_t {
    XRESPONSE_FILE_ERROR_ROWS(VEK_XML_ENUMERATOR, VEK_XML_ENUMERATOR)
};
VekXmlEnumTable VekXmlEnumTableOf(XResponseFileError);

// The catalogue changes after a revision, for a set of media kinds.
class XRequestDatabase : public VekXmlBound<XRequestDatabase, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XRequestDatabase";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("fromRevision", &XRequestDatabase::fromRevision);
        t.Member("revisionAtFirstDelta", &XRequestDatabase::revisionAtFirstDelta);
        t.Member("mediaTypes", &XRequestDatabase::mediaTypes);
    }

    XRequestDatabase() : VekXmlBound("XRequestDatabase") {}
    XRequestDatabase(uint32_t from, uint32_t atFirstDelta, uint32_t kinds)
        : XRequestDatabase() {
        fromRevision = from;
        revisionAtFirstDelta = atFirstDelta;
        mediaTypes = kinds;
    }

    uint32_t fromRevision = 0;  // the friend's revision the requester holds
    // The friend's revision at which the requester's copy was started: no
    // deletion at or before it is reported.
    uint32_t revisionAtFirstDelta = 0;
    uint32_t mediaTypes = 1;  // bits: 1 music, 2 photo, 4 video
};

// The raw bytes of one file. Accepted by the serving side, never sent.
class XRequestFile : public VekXmlBound<XRequestFile, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XRequestFile";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("requestId", &XRequestFile::requestId);
        t.Member("fileId", &XRequestFile::fileId);
        t.Member("requestType", &XRequestFile::requestType);
        t.Member("offsetInSeconds", &XRequestFile::offsetInSeconds);
        t.Member("offsetInBytes", &XRequestFile::offsetInBytes);
    }

    XRequestFile() : VekXmlBound("XRequestFile") {}
    // A copy names itself "XRequestFile".
    XRequestFile(const XRequestFile& other) : XRequestFile() {
        *this = other;
        xmlMessageName = kXmlTypeName;
    }
    XRequestFile& operator=(const XRequestFile&) = default;

    uint32_t requestId = 0;  // echoed by the response
    uint32_t fileId = 0;
    XRequestType requestType = XREQUEST_TYPE_RAW;
    uint32_t offsetInSeconds = 0;  // 0 for a raw request
    uint32_t offsetInBytes = 0;
};

// One file with the profile of the player that will consume it: at most
// one of the three profile parts, by convention.
class XRequestFileWithProfile : public VekXmlBound<XRequestFileWithProfile, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XRequestFileWithProfile";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("requestId", &XRequestFileWithProfile::requestId);
        t.Member("fileId", &XRequestFileWithProfile::fileId);
        t.Member("offsetInSeconds", &XRequestFileWithProfile::offsetInSeconds);
        t.Member("offsetInBytes", &XRequestFileWithProfile::offsetInBytes);
        t.Member("profile", &XRequestFileWithProfile::profile);
        t.Member("photo", &XRequestFileWithProfile::photo);
        t.Member("video", &XRequestFileWithProfile::video);
    }

    XRequestFileWithProfile() : VekXmlBound("XRequestFileWithProfile") {}
    XRequestFileWithProfile(uint32_t request, uint32_t file, uint32_t seconds, uint32_t bytes)
        : XRequestFileWithProfile() {
        requestId = request;
        fileId = file;
        offsetInSeconds = seconds;
        offsetInBytes = bytes;
    }
    // Copies and assignment take the four numbers and only the part that
    // GetProfileType reports (none for several). A copy is named
    // "XRequestFileWithProfile"; an assigned request keeps its name.
    XRequestFileWithProfile(const XRequestFileWithProfile& other);
    XRequestFileWithProfile& operator=(const XRequestFileWithProfile& other);
    ~XRequestFileWithProfile() override = default;

    // The kind of the one part present; 0 with none, and 0 after an
    // assertion trace with several.
    XProfileType GetProfileType() const;
    // False, changing nothing, when any part is present. Otherwise creates a
    // default part for 1, 2 or 3 (a photo part is then XPHOTO_LARGE_IMAGE),
    // nothing for any other value, and returns true.
    bool SetProfileType(XProfileType type);
    void ResetProfileType();

    // The part; a missing one is a coding error, traced, then created.
    XMusicProfile* MusicProfile();
    XPhotoProfile* PhotoProfile();
    XVideoProfile* VideoProfile();
    // The part, or null after a coding-error trace.
    const XMusicProfile* MusicProfile() const;
    const XPhotoProfile* PhotoProfile() const;

    // The content cache numbers its requests from a random non-zero start.
    uint32_t requestId = 0;
    uint32_t fileId = 0;  // bit 30: XRequestThumbnailImage
    uint32_t offsetInSeconds = 0;  // music: where to start playing
    uint32_t offsetInBytes = 0;
    VekXmlOwnedPtr<XMusicProfile> profile;
    VekXmlOwnedPtr<XPhotoProfile> photo;
    VekXmlOwnedPtr<XVideoProfile> video;

private:
    void copyFrom(const XRequestFileWithProfile& other);
};

// The answer to either file request.
class XResponseFile : public VekXmlBound<XResponseFile, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XResponseFile";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("error", &XResponseFile::error);
        t.Member("requestId", &XResponseFile::requestId);
        t.Member("fileId", &XResponseFile::fileId);
        t.Member("transcoded", &XResponseFile::transcoded);
        t.Member("fileSize", &XResponseFile::fileSize);
        t.Member("offsetInSeconds", &XResponseFile::offsetInSeconds);
        t.Member("offsetInBytes", &XResponseFile::offsetInBytes);
        t.Member("length", &XResponseFile::length);
        t.Member("isEof", &XResponseFile::isEof);
    }

    XResponseFile() : VekXmlBound("XResponseFile") {}
    // A copy names itself "XResponseFile".
    XResponseFile(const XResponseFile& other) : XResponseFile() {
        *this = other;
        xmlMessageName = kXmlTypeName;
    }
    XResponseFile& operator=(const XResponseFile&) = default;

    // The serving side starts from XRESPONSE_FILE_ERROR_OK; UNKNOWN is never sent.
    XResponseFileError error = XRESPONSE_FILE_ERROR_UNKNOWN;
    uint32_t requestId = 0;  // the request's; never 0 in an answer
    uint32_t fileId = 0;     // the request's, bit 30 cleared
    bool transcoded = false;  // produced through a profile
    uint32_t fileSize = 0;    // the whole file for a raw answer; 0 when transcoded
    uint32_t offsetInSeconds = 0;
    uint32_t offsetInBytes = 0;
    uint32_t length = 0;  // raw: the bytes that follow (fileSize - offsetInBytes)
    bool isEof = false;   // the bytes that follow end the file
};
