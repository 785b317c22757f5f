#include "VekFilePath.h"

#include "VekTrace.h"

#include <algorithm>
#include <cstring>
#include <string>

// ---- VekFilePath ----

VekFilePath::VekFilePath(const VekUtf8String& text) : VekUtf8String(text) {
    // One form per path, so the same name from any source compares equal.
    NormalizeUtf8();
}

VekFilePath::~VekFilePath() = default;

VekFilePath VekFilePath::operator+(const VekFilePath& other) const {
    VekFilePath sum(*this);
    sum.Append(other);
    return sum;
}

bool VekFilePath::operator==(const VekFilePath& other) const {
    return GetLength() == other.GetLength() &&
           memcmp(GetText(), other.GetText(), static_cast<size_t>(GetLength())) == 0;
}

bool VekFilePath::operator<(const VekFilePath& other) const {
    const int32_t common = std::min(GetLength(), other.GetLength());
    const int order = memcmp(GetText(), other.GetText(), static_cast<size_t>(common));
    if (order != 0)
        return order < 0;
    return GetLength() < other.GetLength();
}

// ---- VekPathUtils ----

void VekPathUtils::AppendToPath(VekFilePath& path, const VekFilePath& component) {
    if (component.IsEmpty() || !component.IsValid() || !path.IsValid())
        return;
    if (path.IsEmpty()) {
        path = component;
        return;
    }
    // Separators already there are left alone: "/a/" + "b" is "/a//b".
    std::string joined = path.ToStdString();
    joined += '/';
    joined.append(component.GetText(), static_cast<size_t>(component.GetLength()));
    path.SetOctetString(joined.data(), static_cast<int32_t>(joined.size()));
}

bool VekPathUtils::ExpandTildeInPath(VekFilePath& path) {
    std::string resolved;
    bool expanded = createPathByExpandingTildePath(path.GetText(), resolved);
    // A link or a home folder may resolve to a name that is not UTF-8, which
    // no VekFilePath can hold.
    VekFilePath result;
    if (expanded) {
        result = VekFilePath(resolved);
        expanded = result.IsValid();
    }
    if (!expanded) {
        VEK_ERROR("Failed to expand tilde in path <%s>", path.GetText());
        return false;
    }
    path = result;
    return true;
}

bool VekPathUtils::SplitPath(const VekFilePath& path, VekFilePath* directory,
                             VekFilePath* fileName) {
    if (path.IsEmpty() || !path.IsValid() || (!directory && !fileName))
        return false;
    const std::string text = path.ToStdString();
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        if (directory)
            *directory = VekFilePath(".");
        if (fileName)
            *fileName = VekFilePath(text);
        return true;
    }
    // Built as new paths: an empty part ("/x" or "dir/") is empty and in error.
    if (directory)
        *directory = VekFilePath(text.substr(0, slash));
    if (fileName)
        *fileName = VekFilePath(text.substr(slash + 1));
    return true;
}

// ---- Portability calls on paths ----

int _Port_FileStat(const VekFilePath& path, struct stat* st) {
    return _Port_FileStat(path.GetText(), st);
}

FILE* _Port_fopen(const VekFilePath& path, int mode, int fileType) {
    return _Port_fopen(path.GetText(), mode, fileType);
}

int _Port_open(const VekFilePath& path, _Port_open_flags flags, int fileType) {
    return _Port_open(path.GetText(), flags, fileType);
}

int _Port_Mkdir(const VekFilePath& path, bool recursive) {
    return _Port_Mkdir(path.GetText(), recursive);
}
