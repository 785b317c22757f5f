#pragma once
// The web API's answers for programs rather than pages: the client's state
// ("/Status"), the remote control of the desktop application ("/Shutdown",
// "/Restart", "/Options") and the re-published DAAP servers ("/daapservers").

#include "HttpRequestHandler.h"

class HttpControlToken;

class HttpStatusRequestHandler : public HttpRequestHandler {
public:
    using HttpRequestHandler::HttpRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;

    // The "scan" status the answer reports for these settings.
    static int ScanStatus(bool runServer, int32_t musicSharingType, int32_t lastScanStatus);
};

// Carried out only for this computer's own programs: see
// HttpCommandRequestHandler::Admit.
class HttpCommandRequestHandler : public HttpRequestHandler {
public:
    // Without a token every command is refused.
    HttpCommandRequestHandler(HttpServerBase& server, const HttpControlToken* token)
        : HttpRequestHandler(server), _token(token) {}
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;

    // 0 when the request may command the application: a POST over a loopback
    // connection from 127.0.0.1, with the token, no query, a "Host" of
    // 127.0.0.1 or localhost with this server's port and an "Origin", when
    // there is one, of that same origin. Otherwise the status to answer: 405
    // for another method of an admitted client, else 403.
    static int Admit(const HttpRequest& request, const HttpRequestContext& context, const HttpControlToken* token);

private:
    bool runOption(const HttpRequest& request, HttpResponse& response);

    const HttpControlToken* const _token;
};

class HttpDaapServersRequestHandler : public HttpRequestHandler {
public:
    using HttpRequestHandler::HttpRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};
