// "/Styles", "/Images" and "/Scripts": the static files of the browser pages
// from the resource folder, only from inside those three folders.

#include "HttpMediaRequestHandlers.h"

#include "ConfigManager.h"
#include "HttpStaticFile.h"

const char* HttpFileRequestHandler::ContentTypeOf(const std::string& path) {
    return HttpStaticFile::ContentTypeOf(path);
}

int HttpFileRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) {
    const std::string folder = TheConfig ? TheConfig->GetResourceFolder().ToStdString() : std::string();
    const auto path = HttpStaticFile::Resolve(folder, request.url.path, {"Styles", "Images", "Scripts"});
    std::unique_ptr<HttpFileBody> body = path ? HttpFileBody::Open(*path) : nullptr;
    if (!body) {
        AnswerNotFound(response);
        return 0;
    }
    response.SetContentType(ContentTypeOf(request.path));
    response.SetBody(std::move(body));
    return 0;
}
