#pragma once
// The web API's search ("/Search"), the plays of a friend's songs, album art
// and photos ("/Play", "/WMPNSSv4", "/View") and the static files of the
// browser pages ("/Styles", "/Images", "/Scripts").

#include "HttpRequestHandler.h"

class HttpSearchRequestHandler : public HttpRequestHandler {
public:
    using HttpRequestHandler::HttpRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

class HttpPlayRequestHandler : public HttpRequestHandler {
public:

    using HttpRequestHandler::HttpRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

class HttpFileRequestHandler : public HttpRequestHandler {
public:
    using HttpRequestHandler::HttpRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;

    // The content type of a file name by its extension (any case).
    static const char* ContentTypeOf(const std::string& path);
};
