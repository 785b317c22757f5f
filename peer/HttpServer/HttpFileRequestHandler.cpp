// "/Styles", "/Images" and "/Scripts": the static files of the browser pages
// from the resource folder, only from inside those three folders.

#include "HttpMediaRequestHandlers.h"

#include "ConfigManager.h"
#include "HttpStaticFile.h"

#include <cctype>
#include <cstring>

namespace {

// Unused extension slots are null, which the lookup skips. Entries are lower case and carry no
// dot, because they are compared with a lower-cased suffix that has none.
const struct {
    const char* extensions[5];
    const char* type;
} kContentTypes[] = {
    {{"xml", "htm", "html"}, "text/html"},
    {{"gif"}, "image/gif"},
    {{"thm", "jpg", "jpeg", "jpe"}, "image/jpeg"},
    {{"jp2"}, "image/jp2"},
    {{"png"}, "image/png"},
    {{"bmp"}, "image/bmp"},
    {{"tiff"}, "image/tiff"},
    {{"css"}, "text/css"},
    {{"js"}, "application/javascript"},
    {{"mp3"}, "audio/mpeg"},
    {{"m4a"}, "audio/mp4"},
    {{"wma"}, "audio/x-ms-wma"},
    {{"wav"}, "audio/x-wav"},
    {{"avi", "divx", "xvid"}, "video/avi"},
    {{"mov", "m4v"}, "video/mp4"},
    {{"mpg", "mpeg", "ts"}, "video/mpeg"},
    {{"wmv"}, "video/x-ms-wmv"},
    {{"asf"}, "video/x-ms-asf"},
};

constexpr const char* kDefaultType = "application/octet-stream";

}  // namespace

const char* HttpFileRequestHandler::ContentTypeOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return kDefaultType;
    // Only what follows the last dot counts: "/Scripts/app.min.JS" gives "js". If that dot sits in
    // a folder name, as in "/a.b/c", the result "b/c" matches no row and the default type is used.
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& row : kContentTypes)
        for (const char* known : row.extensions)
            if (known && extension == known)
                return row.type;
    return kDefaultType;
}

int HttpFileRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) {
    // Without a configuration the folder is empty, which Resolve refuses, so the request ends as
    // not found.
    const std::string folder = TheConfig ? TheConfig->GetResourceFolder().ToStdString() : std::string();
    const auto path = HttpStaticFile::Resolve(folder, request.url.path, {"Styles", "Images", "Scripts"});
    std::unique_ptr<HttpFileBody> body = path ? HttpFileBody::Open(*path) : nullptr;
    // A refused path and a file that won't open get the same answer. The return value is 0 here
    // too, as the outcome travels in the response.
    if (!body) {
        AnswerNotFound(response);
        return 0;
    }
    response.SetContentType(ContentTypeOf(request.path));
    response.SetBody(std::move(body));
    return 0;
}
