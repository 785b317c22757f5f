#pragma once
// A file-system path: UTF-8 text in Unicode NFC, so that the same path from
// any source compares equal byte for byte. Also the VekFilePath forms of the
// portability calls.

#include "VekPortC.h"
#include "VekString.h"

class VekFilePath : public VekUtf8String {
public:
    // Empty, error 0.
    VekFilePath() = default;
    // Copies and normalises to NFC; empty text gives an empty path in error (-1).
    explicit VekFilePath(const VekUtf8String& text);
    explicit VekFilePath(const char* text) : VekFilePath(VekUtf8String(text)) {}
    explicit VekFilePath(const std::string& text) : VekFilePath(VekUtf8String(text)) {}
    VekFilePath(const VekFilePath& other) = default;  // no second normalisation
    VekFilePath& operator=(const VekFilePath& other) = default;
    ~VekFilePath() override;

    // Bytes of both, no separator, not normalised again.
    VekFilePath operator+(const VekFilePath& other) const;
    bool operator==(const VekFilePath& other) const;
    bool operator!=(const VekFilePath& other) const { return !(*this == other); }
    // Bytes over the shorter length; at a tie the shorter path first.
    bool operator<(const VekFilePath& other) const;
};

class VekPathUtils {
public:
    // Appends one component with a single "/" between them.
    static void AppendToPath(VekFilePath& path, const VekFilePath& component);
    // Replaces the path by its home-expanded, resolved absolute form. False,
    // with the path unchanged, when that fails or is not valid UTF-8.
    static bool ExpandTildeInPath(VekFilePath& path);
    // Either output may be null; true when at least one was filled.
    static bool SplitPath(const VekFilePath& path, VekFilePath* directory, VekFilePath* fileName);
};

int _Port_FileStat(const VekFilePath& path, struct stat* st);
FILE* _Port_fopen(const VekFilePath& path, int mode, int fileType);
int _Port_open(const VekFilePath& path, _Port_open_flags flags, int fileType);
int _Port_Mkdir(const VekFilePath& path, bool recursive);
