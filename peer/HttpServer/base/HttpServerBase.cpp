#include "HttpServerBase.h"

#include "DnssdClientProcessor.h"
#include "FileTypeUtils.h"
#include "VekClock.h"
#include "VekTrace.h"
#include "XFile.h"

#include <cstdio>
#include <ctime>

HttpServerBase::HttpServerBase(ClientCache& clientCache, ClientContentCache& contentCache, uint16_t port,
                               bool localOnly, bool keepAlive, bool waitOnReadTimeout, bool reuseAddress)
    : HttpServerCore(port, localOnly, keepAlive, false, 0, reuseAddress, waitOnReadTimeout),
      _clientCache(clientCache),
      _contentCache(contentCache),
      _playback(clientCache, contentCache) {
    // Players and browsers reach the local servers by address, by this
    // computer's names or by the loopback name the DAAP and DPAP servers are
    // announced under; any other name is a page of another site whose name
    // was rebound to this computer.
    SetOwnHostOnly(true, {DnssdClientProcessor::PROXY_HOST_NAME});
    if (port != 0)
        VEK_INFO("Creating HttpServer object on port %d", port);
    else
        VEK_INFO("Creating HttpServer object on port to be determined by server");
}

HttpServerBase::~HttpServerBase() {
    VEK_INFO("Deleting HttpServer object on port %d", GetPort());
    Stop();
}

bool HttpServerBase::InitializeHttpServer() {
    VEK_INFO("Initializing HttpServer");
    return Start() == 0;
}

bool HttpServerBase::PreCreateClientConnection(const Peer& peer) { return _playback.WarmLink(peer); }

void HttpServerBase::SetCommonResponse(HttpResponse& response, bool keepAlive) {
    HttpHeaders& headers = response.Headers();
    headers.Set("DAAP-Server", kServerName);
    headers.Set("Server", kServerName);
    headers.Set("Accept-Ranges", "bytes");
    const time_t now = TheClock().WallSeconds();
    struct tm utc;
    gmtime_r(&now, &utc);
    // "%a, %d %b %Y %T GMT" with English names whatever the process locale
    // (the desktop program takes the user's), as HTTP dates must be.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[41];
    std::snprintf(date, sizeof(date), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7], utc.tm_mday,
                  kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    headers.Add("Date", date);
    if (keepAlive)
        headers.Add("Keep-Alive", "timeout=5, max=100");
}

void HttpServerBase::SetContentTypeBasedOnExtension(HttpResponse& response, const XFile& file) {
    response.SetContentType(FileTypeUtils::MapFileTypeToContentType(file.fileType));
}
