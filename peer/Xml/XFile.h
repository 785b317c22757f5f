#pragma once
// The description of one shared file or folder that the whole system passes
// around: its number in the owner's library, its place in the shared tree,
// name, size, dates, format and album-art kind, and at most one media part.
//
// The display path and name come from a friend's catalogue: they are names
// to show, never paths on this machine, and nothing here turns them into one.

#include <cstdint>
#include <string>
#include <vector>

#include "VekXmlBinding.h"
#include "XFileEnums.h"
#include "XMediaParts.h"

class XFile : public VekXmlBound<XFile, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XFile";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("id", &XFile::id);
        t.Member("displayPath", &XFile::displayPath);
        t.Member("displayName", &XFile::displayName);
        t.Member("isFolder", &XFile::isFolder);
        t.Member("size", &XFile::size);
        t.Member("dateCreated", &XFile::dateCreated);
        t.Member("dateModified", &XFile::dateModified);
        t.Member("fileType", &XFile::fileType);
        t.Member("usage", &XFile::usage);
        t.Member("music", &XFile::music);
        t.Member("photo", &XFile::photo);
        t.Member("video", &XFile::video);
    }

    XFile() : VekXmlBound("XFile") {}
    // The scanners' record: a folder gets FILETYPE_FOLDER and size 0, a file
    // FILETYPE_UNKNOWN until its real type is known; no media part.
    XFile(const std::vector<std::string>& path, const std::string& name, int32_t created,
          int32_t modified, uint32_t fileSize, bool folder);

    // A copy is named "XFile" whatever the source's name; an assigned record
    // keeps its own name. Both take only the part that GetMediaType reports,
    // so a source with several parts gives none. There is deliberately no
    // move constructor: the readers move list items, and a moved item must
    // go through the same rule.
    XFile(const XFile& other);
    XFile& operator=(const XFile& other);
    ~XFile() override = default;

    // XMEDIA_TYPE_MUSIC, _PHOTO or _VIDEO for the one part present, 0 with
    // none, -1 (after an assertion trace) with several.
    int GetMediaType() const;
    // Attaches a new default part of that kind. False when any part is
    // present already, or for a value that is not one kind.
    bool SetMediaType(int mediaType);
    // Deletes every part present.
    void ResetMediaType();

    // The part. A missing one is a coding error: it is traced, then created
    // and attached (whatever other part is present).
    XMusic* Music();
    XPhoto* Photo();
    XVideo* Video();
    // The part, or null after a coding-error trace when it is missing.
    const XMusic* Music() const;
    const XPhoto* Photo() const;
    const XVideo* Video() const;

    uint32_t id = 0;  // the item's number in its owner's library
    // The enclosing folders' names, outermost first; empty at the top.
    std::vector<std::string> displayPath;
    std::string displayName;
    bool isFolder = false;
    uint32_t size = 0;          // bytes; 0 for a folder
    uint32_t dateCreated = 0;   // seconds since 1970 UTC
    uint32_t dateModified = 0;  // seconds since 1970 UTC
    XFileType fileType = FILETYPE_INVALID;
    XFileUsage usage = XFILE_USAGE_NONE;
    VekXmlOwnedPtr<XMusic> music;
    VekXmlOwnedPtr<XPhoto> photo;
    VekXmlOwnedPtr<XVideo> video;

private:
    void copyFrom(const XFile& other);
};
