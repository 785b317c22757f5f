#pragma once
// The player profiles shipped with the application, one list per media kind,
// as the profile files "MusicClients.xml" and "PhotoClients.xml" hold them:
// a root element named after the list with one "profiles" element per
// profile, in the order in which players are matched.

#include <string>
#include <vector>

#include "VekFilePath.h"
#include "VekXmlBinding.h"
#include "XProfile.h"

// Results of Load. A profile file is read as a received message is (text or
// gzip-compressed); on failure the list is left as it was. Nothing is
// traced: the caller decides what a missing or malformed file means.
enum : int {
    kXProfileFileRead = 1,        // the list now holds the file's profiles
    kXProfileFileNotOpened = 0,   // the file could not be opened
    kXProfileFileMalformed = -2,  // opened, but not a document with the expected root
};

class MusicClients : public VekXmlBound<MusicClients> {
public:
    static constexpr const char* kXmlTypeName = "MusicClients";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("profiles", &MusicClients::profiles);
    }

    int Load(const VekFilePath& path);
    // The first profile that serves the player (XProfile::Matches), or null
    // for a player that sent no User-Agent or that no profile serves.
    const XMusicProfile* Find(const char* userAgent) const;

    std::vector<XMusicProfile> profiles;
};

class PhotoClients : public VekXmlBound<PhotoClients> {
public:
    static constexpr const char* kXmlTypeName = "PhotoClients";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("profiles", &PhotoClients::profiles);
    }

    int Load(const VekFilePath& path);
    // As MusicClients::Find, among the profiles of that size class.
    const XPhotoProfile* Find(const char* userAgent, XPhotoImageSize size) const;

    std::vector<XPhotoProfile> profiles;
};

// Video profiles have no file.
class VideoClients : public VekXmlBound<VideoClients> {
public:
    static constexpr const char* kXmlTypeName = "VideoClients";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("profiles", &VideoClients::profiles);
    }

    std::vector<XVideoProfile> profiles;
};
