#pragma once
// The one way a request path becomes a file of the resource folder: the web
// API's style sheets, images and scripts and the media-server device's icons
// are all served through it, so no request can reach a file outside those
// public folders (by "..", an encoded "..", a NUL byte or a symbolic link).

#include <initializer_list>
#include <optional>
#include <string>

namespace HttpStaticFile {

// `requestPath` is the URL path as sent ("/Images/logo.png", still
// percent-coded). Its first piece must name one of `publicFolders` (compared
// exactly); the decoded path must hold no NUL byte and no "." or ".." piece;
// the joined path, with every symbolic link resolved, must be a regular file
// inside that folder of `resourceFolder`. Gives the resolved path, or nothing.
std::optional<std::string> Resolve(const std::string& resourceFolder, const std::string& requestPath,
                                   std::initializer_list<const char*> publicFolders);

// The content type of a file name by its extension (any case), for every
// kind of file the public folders hold and the media a player asks for;
// "application/octet-stream" for one this program has no name for.
const char* ContentTypeOf(const std::string& path);

}  // namespace HttpStaticFile
