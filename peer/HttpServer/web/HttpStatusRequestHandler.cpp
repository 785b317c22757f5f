// "/Status": the client's build, address, account service, whether a user is
// the signed-in account, the media scan's state and the cached friends' files,
// as an XML document or as a script a web page loads.

#include "HttpStatusRequestHandlers.h"

#include "ClientCache.h"
#include "ConfigManager.h"
#include "HttpXmlElement.h"
#include "StatsRecords.h"
#include "VekTrace.h"

#include <json/json.h>

#include <arpa/inet.h>

namespace {

constexpr const char* kXmlContentType = "text/xml; charset=\"utf-8\"";

// The port the client addressed: its Host header's, else the connection's.
uint16_t addressedPort(const HttpRequest& request, const HttpRequestContext& context) {
    // The same acceptance test as HttpRequestHandler::RequestHostPort, keeping only the port. The
    // two should change together, or the status would report another port than the playlists use.
    HttpUrl url;
    const std::string* host = request.headers.Get("Host");
    if (host && !host->empty() && host->find_first_of("/?#") == std::string::npos && url.Parse("http://" + *host))
        return url.port;
    return context.localPort;
}

std::string dotted(uint32_t networkOrderAddress) {
    // INET_ADDRSTRLEN has room for the longest dotted address and its NUL. The buffer starts
    // zeroed, so a failed conversion would give an empty string. The address is already in network
    // order and must not be swapped again.
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = networkOrderAddress;
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// What the answer reports, read once for both forms.
struct Status {
    std::string root;
    std::string serviceName;
    // Kept as text because both forms write the port as a string.
    std::string servicePort;
    std::string user;
    // True when the user named in the request is the account's screen name; both forms add
    // "loggedIn" only then.
    bool enabled = false;
    int scan = 0;
    uint32_t received = 0;
};

std::string xmlStatus(const Status& status) {
    HttpXmlElement root("status");
    HttpXmlElement& client = root.AddChild("client");
    client.SetAttribute("version", std::to_string(ConfigManager::kBuildNumber));
    client.SetAttribute("root", status.root);
    HttpXmlElement& service = root.AddChild("service");
    service.SetAttribute("name", status.serviceName);
    service.SetAttribute("port", status.servicePort);
    HttpXmlElement& user = root.AddChild("user");
    user.SetAttribute("id", status.user);
    user.SetAttribute("enabled", status.enabled ? "true" : "false");
    // The attribute is left out rather than set to "false", so a reader must test for its
    // presence.
    if (status.enabled)
        user.SetAttribute("loggedIn", "true");
    root.AddChild("scan").SetAttribute("status", std::to_string(status.scan));
    root.AddChild("clientdb").SetAttribute("received", std::to_string(status.received));
    return root.Serialize();
}

// Carries the same fields as xmlStatus, so a new one belongs in both. Numbers are written as
// strings here too, while "enabled" and "loggedIn" are real booleans.
std::string jsonStatus(const Status& status) {
    Json::Value document(Json::objectValue);
    // Indexing a missing member creates it, so the nested objects need no setup of their own.
    document["client"]["version"] = std::to_string(ConfigManager::kBuildNumber);
    document["client"]["root"] = status.root;
    document["service"]["name"] = status.serviceName;
    document["service"]["port"] = status.servicePort;
    document["user"]["id"] = status.user;
    document["user"]["enabled"] = status.enabled;
    if (status.enabled)
        document["user"]["loggedIn"] = true;
    document["scan"]["status"] = std::to_string(status.scan);
    document["clientdb"]["received"] = std::to_string(status.received);
    // An object's members come out in ascending order of their names.
    Json::StreamWriterBuilder writer;
    // An empty indentation puts the whole object on one line.
    writer["indentation"] = "";
    // The result is a script statement that assigns a global variable, not bare JSON: a page that
    // loads it reads agentStatus afterwards.
    return "var agentStatus = " + Json::writeString(writer, document) + "\n;";
}

}  // namespace

int HttpStatusRequestHandler::ScanStatus(bool runServer, int32_t musicSharingType, int32_t lastScanStatus) {
    // The order of the tests sets the precedence: a server that is switched off hides the sharing
    // setting, which in turn hides the scan. With runServer false and FileScan_FilesFound the
    // answer is 1, not 6.
    if (!runServer)
        return 1;
    if (musicSharingType == ConfigManager::FileSharing_NotConfigured ||
        musicSharingType == ConfigManager::FileSharing_None)
        return 2;
    switch (lastScanStatus) {
    case ConfigManager::FileScan_serverStarted:
        return 3;
    case ConfigManager::FileScan_NoFileFound:
        return 5;
    case ConfigManager::FileScan_FilesFound:
        return 6;
    // The three stages of a running scan are reported as one state.
    case ConfigManager::FileScan_initialScanStarted:
    case ConfigManager::FileScan_readingLibraryFile:
    case ConfigManager::FileScan_importingLibraryFiles:
        return 4;
    default:
        VEK_ASSERT(false);
        VEK_ERROR("Enumeration not handled in switch");
        // No other path returns 0, so it marks a scan value this switch does not know.
        return 0;
    }
}

int HttpStatusRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext& context,
                                            HttpResponse& response) {
    // Without a configuration there is nothing to report, and the response is left as it came in.
    if (!TheConfig)
        return 0;
    const ConfigManager& config = *TheConfig;
    Status status;
    status.user = GetParameter(request, "user");
    VekUtf8String account;
    config.GetScreenName(account);
    // An exact comparison: a name that differs only in case does not match.
    status.enabled = status.user == account.ToStdString();
    const uint16_t port = addressedPort(request, context);
    // The host comes from the configured local address, and only the port from what the client
    // addressed. Port 8080 adds ":8080" before the final slash; port 0 adds nothing.
    status.root = "http://" + dotted(config.GetLocalIp()) + (port != 0 ? ":" + std::to_string(port) : "") + "/";
    const ConfigXml& settings = config.GetXmlDefaults();
    status.serviceName = settings.CommonConfig.XmppServer.Name;
    status.servicePort = std::to_string(settings.CommonConfig.XmppServer.Port);
    status.scan = ScanStatus(settings.CommonConfig.RunServer, config.GetMusicFileSharingType(),
                             config.GetLastFileScanStatus());
    Stats stats;
    GetClientCache().ComputeStats(stats);
    const MediaStats& local = stats.localTotalStats;
    status.received = local.musicFiles + local.photoFiles + local.videoFiles;

    // Only the exact value "json" selects the script; any other value gets the XML.
    if (GetParameter(request, "format") == "json") {
        response.SetBody(jsonStatus(status));
        response.SetContentType("application/json");
        return 0;
    }
    // A program reads it: no style sheet.
    response.SetBody(xmlStatus(status));
    response.SetContentType(kXmlContentType);
    return 0;
}
