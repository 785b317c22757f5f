#pragma once
// The update server's version file and what it means for the running build.
//
// The file is plain text, one "KEYWORD value" pair a line; keyword and value
// are joined by "=", white space or both, so a value holds neither. The
// keywords are case-sensitive: "VER" (newest build, required, not 0), "MIN"
// (lowest build still allowed, 0 or absent for none), "URL" and "INT" (the
// package's address, required; the later line wins), "REL" (the release
// notes' address, optional). Every rejection and oddity is traced; of the
// skipped lines, the first eight one by one and the rest as a count.

#include <QString>

struct VersionFile {
    unsigned latestBuild = 0;   // VER
    unsigned minimumBuild = 0;  // MIN
    QString downloadUrl;        // URL or INT
    QString releaseNotesUrl;    // REL

    // Reads `text`; false (traced) when it is too short, has fewer than two
    // lines, or lacks VER or the package's address.
    static bool Parse(const QString& text, VersionFile& file);
};

enum class UpdateDecision { None, Optional, OptionalHidden, Mandatory };

// What an offer of `file` is for the running `build`, with optional offers
// hidden or not: mandatory below a non-zero MIN (whatever VER says), none
// when the build is at VER or newer, else optional (hidden when the user
// asked not to be told). Traces the outcome.
UpdateDecision DecideUpdate(const VersionFile& file, unsigned build, bool hidesOptional);
