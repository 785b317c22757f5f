#pragma once
// The protocol information a UPnP/DLNA answer gives for a media file:
// "http-get:*:" + the MIME type of the file's extension + ":" + a fourth
// field chosen by client. Game consoles and some renderers are told apart by
// their request header fields, so the same file reads differently per client.

#include "HttpHeaders.h"

#include <string>

namespace UPnPProtocolInfo {

// The MIME type of a file name's extension (letter case ignored);
// "application/octet-stream" for one the table does not know.
std::string MimeTypeOfName(const std::string& fileName);

// The fourth field for that MIME type and a client's request header fields.
std::string FourthField(const std::string& mimeType, const HttpHeaders& requestHeaders);

// "http-get:*:<MIME type>:<fourth field>".
std::string Of(const std::string& fileName, const HttpHeaders& requestHeaders);

}  // namespace UPnPProtocolInfo
