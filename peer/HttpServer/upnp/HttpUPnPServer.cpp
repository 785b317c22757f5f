/*
 * Presents one friend's cached catalogue as a UPnP media server, turning HTTP requests and UPnP
 * actions into answers from that catalogue. Device setup starts a background thread, fixes the
 * media base URLs on the first network interface and then lets the device host finish. A browse or
 * search has its object id mapped from a desktop-sharing number to a container name, after which
 * the first container that matches writes the answer. The thread polls the cache for a newer
 * revision and publishes it to subscribers. It shares the update id with the connection threads
 * and calls into the host, so it is stopped before the host.
 */
#include "HttpUPnPServer.h"

#include "ClientCache.h"
#include "ClientContentCache.h"
#include "ConfigManager.h"
#include "HttpOutcome.h"
#include "HttpResults.h"
#include "HttpServerBase.h"
#include "HttpStaticFile.h"
#include "HttpUPnPContainerTable.h"
#include "UpnpNetwork.h"
#include "VekTrace.h"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <strings.h>

namespace {

// publish() finds the service by this type; its state variables carry the friend's revision to
// subscribers.
constexpr const char* kContentDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";
// The constructor gives the device this model name too, so a posed description differs from the
// device's own in the number, the manufacturer and the URLs.
constexpr const char* kPosedModelName = "Windows Media Player Sharing";
constexpr const char* kPosedModelNumber = "12.0";
constexpr const char* kPosedManufacturer = "Microsoft";
constexpr const char* kPosedManufacturerUrl = "http://www.microsoft.com/";
constexpr const char* kDefaultModelNumber = "3.0";

// The flags parameter is spelled as the players of this kind expect it.
constexpr const char* kSourceProtocolInfo =
    "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=1;"
    "DNLA.ORG_FLAGS=21100000000000000000000000000000"
    ",http-get:*:audio/x-ms-wma:DLNA.ORG_PN=WMAFULL;DLNA.ORG_OP=01";

constexpr const char* kSearchCapabilities[] = {"upnp:class",   "dc:title",   "upnp:artist",       "dc:creator",
                                               "upnp:album",   "upnp:genre", "res@protocolInfo", "@refID"};

// Client ids of desktop media sharing and the containers they name.
constexpr struct {
    // Compared as a whole string, so "10" is not taken for "1". Several ids may name one
    // container: "6", "100" and "107" all become "Artists".
    const char* clientId;
    const char* name;
} kMicrosoftIds[] = {
    {"0", "Root"},          {"1", "Music"},           {"2", "Video"},
    {"3", "Pictures"},      {"4", "All Music"},       {"5", "Genres"},
    {"6", "Artists"},       {"7", "Albums"},          {"8", "All Videos"},
    {"13", "All Playlists"}, {"15", "All Video Folders"}, {"16", "All Folders"},
    {"B", "All Pictures"},  {"100", "Artists"},       {"107", "Artists"},
    {"108", "Composers"},
};

// The request an action made by code is served for.
const HttpRequest& requestOf(const UpnpAction& action) {
    // Static because a reference to it is returned and has to outlive the call.
    static const HttpRequest kNone;
    return action.Request() ? *action.Request() : kNone;
}

// A container's failure is the action's "Internal error".
int answered(UpnpAction& action, int rc) {
    // An error code the container set itself is kept; 800 fills in only when none was set. The
    // result code is passed on unchanged either way.
    if (rc != HttpResult::kSuccess && action.ErrorCode() == 0)
        action.SetError(800, "Internal error");
    return rc;
}

// One square icon: the size is handed to the host as both width and height, and the last segment
// of the URL path is also the file name on disk.
struct IconFile {
    const char* mimeType;
    int size;
    const char* urlPath;
};
constexpr IconFile kIcons[] = {
    {"image/jpeg", 120, "/Images/Rire-Rovi_120px.jpg"},
    {"image/jpeg", 48, "/Images/Rire-Rovi_48px.jpg"},
    {"image/png", 120, "/Images/Rire-Rovi_120px.png"},
    {"image/png", 48, "/Images/Rire-Rovi_48px.png"},
};
constexpr int kIconDepth = 24;

// Tries each position in turn. An empty part is found in any text, and a part longer than the text
// is never found.
bool containsIgnoringCase(const std::string& text, const char* part) {
    const size_t length = std::char_traits<char>::length(part);
    // Written as a sum because text.size() - length would wrap around to a huge unsigned value
    // when the part is longer than the text.
    for (size_t at = 0; at + length <= text.size(); ++at)
        if (strncasecmp(text.c_str() + at, part, length) == 0)
            return true;
    return false;
}

// Puts a comma before each row once some text exists, so "a" and "b" give "a,b" and no rows give
// an empty string. The field is turned into a std::string first, since two C strings cannot be
// added.
template <class Rows, class Field>
std::string joined(const Rows& rows, Field field) {
    std::string text;
    for (const auto& row : rows)
        text += (text.empty() ? "" : ",") + std::string(field(row));
    return text;
}

std::string resourceFolder() { return TheConfig ? TheConfig->GetResourceFolder().ToStdString() : std::string(); }

// Read at every call: the user may change it while the device runs.
bool localOnly() { return !TheConfig || TheConfig->GetUPnPLocalOnly(); }

// Guards the registration actions. Without a configuration localOnly() is true, so a client
// elsewhere on the network is refused then as well.
bool clientAllowed(const UpnpAction& action) {
    if (!localOnly() || UpnpNetwork::IsLocalClient(action.LocalAddress(), action.RemoteAddress()))
        return true;
    VEK_INFO("UPnP %s from %s refused: this computer only", action.GetName().c_str(), action.RemoteAddress().c_str());
    return false;
}

// The path has to bring its own leading slash; no slash is added at the end, so callers append "/"
// and the rest.
std::string url(const std::string& address, uint16_t port, const char* path) {
    return "http://" + address + ":" + std::to_string(port) + path;
}

}  // namespace

UPnPPeriodicTask::UPnPPeriodicTask(HttpUPnPServer& device, unsigned intervalSeconds)
    : _device(device), _intervalSeconds(intervalSeconds) {}

// Destroying a std::thread that is still joinable ends the process, so the loop is stopped and
// joined first.
UPnPPeriodicTask::~UPnPPeriodicTask() { Stop(); }

// Refuses a second start while a thread is held. After Stop() has joined the thread, the task can
// be started again.
int UPnPPeriodicTask::Start() {
    if (_thread.joinable())
        return HttpResult::kInvalidState;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // An earlier Stop() leaves the flag set; without this reset a restarted loop would end
        // before its first round.
        _aborting = false;
    }
    try {
        _thread = std::thread(&UPnPPeriodicTask::doRun, this);
    } catch (const std::system_error&) {
        // The thread object stays empty here, so a later Stop() has nothing to join.
        return HttpResult::kFailure;
    }
    return HttpResult::kSuccess;
}

// Returns once a round in progress has finished. It must not be called from the task's own thread,
// which cannot join itself.
void UPnPPeriodicTask::Stop() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set under the mutex so that the change cannot fall between the loop's check of the flag
        // and its going to sleep, where the wake-up would be lost and Stop() would wait out the
        // interval.
        _aborting = true;
    }
    _wake.notify_all();
    // Makes a repeated Stop() harmless: a failed setup stops the task, and the device's Stop() and
    // destructor do so again.
    if (_thread.joinable())
        _thread.join();
}

// The first round runs at once, and the interval is counted from the end of one round to the start
// of the next.
void UPnPPeriodicTask::doRun() {
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_aborting) {
        // Housekeeping runs without the lock, so Stop() can set the flag meanwhile instead of
        // blocking on the mutex.
        lock.unlock();
        _device.DoHouseKeeping();
        lock.lock();
        // With an interval of 1 this waits up to 1000 ms. The predicate sends a spurious wake-up
        // back to sleep, and it returns at once when Stop() came during the round.
        _wake.wait_for(lock, std::chrono::milliseconds(_intervalSeconds * 1000u), [this] { return _aborting; });
    }
}

HttpUPnPServer::HttpUPnPServer(ClientCache& cache, ClientContentCache& content, uint32_t peerServerId,
                               const std::string& friendlyName, bool showIp, const std::string& uuid, uint16_t port,
                               bool emulateWindowsMediaConnect)
    : UpnpMediaServerHost(friendlyName, uuid, port, true),
      _cache(cache),
      _content(content),
      _peerServerId(peerServerId),
      _showIp(showIp),
      _emulate(emulateWindowsMediaConnect) {
    Data().modelName = kPosedModelName;
    Data().modelNumber = kDefaultModelNumber;
    Data().dlnaDoc = "DMS-1.50";
    // Has to precede the making of the containers, which are handed this value.
    _updateId = _cache.GetRevisionByPeerId(_peerServerId);
    // The host is told the setting as it stands now, while localOnly() reads it afresh for each
    // registration action and media URL.
    SetLocalOnly(localOnly());
    _containers = MakeUPnPContainers(*this, _cache, _peerServerId, _updateId);
}

// Stops here, while this class's members still exist: the task and the host's threads use them,
// and the base destructor would run too late for that. The qualified name states which Stop()
// runs, as a destructor does not dispatch to a derived class.
HttpUPnPServer::~HttpUPnPServer() { HttpUPnPServer::Stop(); }

int HttpUPnPServer::Stop() {
    // There is no task when the device was never set up. It goes first because its rounds look up
    // services in the host.
    if (_periodicTask)
        _periodicTask->Stop();
    return UpnpMediaServerHost::Stop();
}

int HttpUPnPServer::SetupServices() {
    // The host creates the services, so this comes before publish(), which silently does nothing
    // when it finds no content directory.
    const int rc = UpnpMediaServerHost::SetupServices();
    if (rc != HttpResult::kSuccess)
        return rc;
    publish(_updateId);
    return HttpResult::kSuccess;
}

// Each failure after the task's start stops the task again, so no thread keeps polling for a
// device that did not come up.
int HttpUPnPServer::SetupDevice() {
    _streamingBase = std::make_unique<HttpServerBase>(_cache, _content, GetPort(), IsLocalOnly(), false, false, false);
    // On a repeated setup the assignment destroys the previous task, whose destructor joins its
    // thread.
    _periodicTask = std::make_unique<UPnPPeriodicTask>(*this, kHouseKeepingSeconds);
    const int started = _periodicTask->Start();
    if (started != HttpResult::kSuccess)
        return started;
    // The cache may have moved on since the constructor read it. The task is already running and
    // may write the same field, which is why it is atomic.
    _updateId = _cache.GetRevisionByPeerId(_peerServerId);

    const std::vector<UpnpInterface> interfaces = UpnpNetwork::ListInterfaces();
    if (interfaces.empty()) {
        _periodicTask->Stop();
        return kNoAddress;
    }
    const std::string& address = interfaces.front().address;
    {
        // The four URLs change together under the lock that the getters take on other threads.
        std::lock_guard<std::mutex> lock(_urlMutex);
        _urls.file = url(address, GetPort(), _emulate ? kEmulatedPlayPath : kPlayPath);
        _urls.albumArt = url(address, GetPort(), kAlbumArtPath);
        _urls.images = url(address, GetPort(), kImagesPath);
        _urls.view = url(address, GetPort(), kViewPath);
    }
    const int rc = UpnpMediaServerHost::SetupDevice();
    if (rc != HttpResult::kSuccess)
        _periodicTask->Stop();
    return rc;
}

int HttpUPnPServer::SetupIcons() {
    const std::string folder = resourceFolder() + "/Images/";
    for (const IconFile& file : kIcons) {
        const std::string path = file.urlPath;
        UpnpIcon icon{file.mimeType, file.size, file.size, kIconDepth, path};
        // The name after the last slash is looked up in the folder: "/Images/Rire-Rovi_48px.png"
        // has that slash at index 7, so the name starts at 8. The first icon that cannot be added
        // ends the setup.
        const int rc = AddIcon(icon, folder + path.substr(path.rfind('/') + 1));
        if (rc != HttpResult::kSuccess)
            return rc;
    }
    return HttpResult::kSuccess;
}

// Returns a copy made under the lock, as a reference could be read while SetupDevice() rewrites
// the string. Like the three getters below, it gives an empty string before the setup.
std::string HttpUPnPServer::FileBaseUrl() const {
    std::lock_guard<std::mutex> lock(_urlMutex);
    return _urls.file;
}

std::string HttpUPnPServer::AlbumArtBaseUrl() const {
    std::lock_guard<std::mutex> lock(_urlMutex);
    return _urls.albumArt;
}

std::string HttpUPnPServer::ImagesBaseUrl() const {
    std::lock_guard<std::mutex> lock(_urlMutex);
    return _urls.images;
}

std::string HttpUPnPServer::ViewBaseUrl() const {
    std::lock_guard<std::mutex> lock(_urlMutex);
    return _urls.view;
}

bool HttpUPnPServer::PreCreateClientConnection(const Peer& peer) {
    return _content.PreCreateClientProcessor(peer);
}

// Takes ownership of the handler and does not refuse one.
int HttpUPnPServer::AddMetadataHandler(std::unique_ptr<UPnPMetadataHandler> handler) {
    std::lock_guard<std::mutex> lock(_handlerMutex);
    _metadataHandlers.push_back(std::move(handler));
    return HttpResult::kSuccess;
}

// A client without a User-Agent is not posed to, even when it sends the console's own header.
// Sonos players and the console need the emulation switched on; an agent containing
// "Microsoft-Windows" gets the pose either way.
bool HttpUPnPServer::poses(const HttpRequest& request) const {
    const std::string* agent = request.headers.Get("User-Agent");
    if (!agent)
        return false;
    const bool console = containsIgnoringCase(request.headers.GetOr("X-AV-Client-Info"), "PLAYSTATION 3");
    return ((containsIgnoringCase(*agent, "Sonos") || console) && _emulate) ||
           containsIgnoringCase(*agent, "Microsoft-Windows");
}

// The pose lives in this answer's copy of the device data only: later
// descriptions say the device's own values again.
int HttpUPnPServer::ProcessGetDescription(HttpRequest& request, const HttpRequestContext& context,
                                          HttpResponse& response) {
    UpnpDeviceData data = CopyData();
    if (poses(request)) {
        data.modelName = kPosedModelName;
        data.modelNumber = kPosedModelNumber;
        data.manufacturer = kPosedManufacturer;
        data.manufacturerUrl = kPosedManufacturerUrl;
        data.modelUrl = kPosedManufacturerUrl;
    } else {
        PoseForClient(request, data);
    }
    if (_showIp)
        data.friendlyName += " (" + context.localAddress + ")";
    response.SetContentType("text/xml; charset=\"utf-8\"");
    response.SetBody(MakeDescription(data));
    return HttpResult::kSuccess;
}

// A plain text comparison, not one by path segments: "/Viewer" starts with "/View". A path shorter
// than the prefix compares unequal.
bool HttpUPnPServer::startsWith(const std::string& path, const std::string& prefix) {
    return path.compare(0, prefix.size(), prefix) == 0;
}

// Images are tried first, then the friend's files, and the rest goes to the host. Only one play
// path is taken here: with the emulation "/WMPNSSv4" is served and "/Play" falls through to the
// host.
int HttpUPnPServer::ProcessHttpRequest(HttpRequest& request, const HttpRequestContext& context,
                                       HttpResponse& response) {
    const std::string& path = request.path;
    if (startsWith(path, kImagesPath))
        return serveImage(request, response);
    if (startsWith(path, kViewPath) || startsWith(path, _emulate ? kEmulatedPlayPath : kPlayPath) ||
        startsWith(path, kAlbumArtPath)) {
        // The HTTP core would send its prepared "200 OK" for a failure: a
        // path that names no file of the friend is not found.
        if (ProcessFileRequest(request, context, response) != HttpResult::kSuccess)
            HttpAnswerOutcome(response, HttpOutcome::kNotFound);
        return HttpResult::kSuccess;
    }
    return UpnpMediaServerHost::ProcessHttpRequest(request, context, response);
}

// Only a file inside the resource folder's "Images" reaches the client,
// whatever the request path says (the resolver reads the path as sent).
int HttpUPnPServer::serveImage(const HttpRequest& request, HttpResponse& response) const {
    if (request.method != "GET" && request.method != "HEAD") {
        HttpAnswerOutcome(response, HttpOutcome::kMethodNotAllowed);
        response.Headers().Set("Allow", "GET, HEAD");
        // A refusal is still a complete answer, so it is reported as success, and so is the 404
        // below.
        return HttpResult::kSuccess;
    }
    // A path that does not resolve and a file that does not open end in the same 404.
    const std::optional<std::string> file = HttpStaticFile::Resolve(resourceFolder(), request.url.path, {"Images"});
    std::unique_ptr<HttpFileBody> body = file ? HttpFileBody::Open(*file) : nullptr;
    if (!body) {
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
        return HttpResult::kSuccess;
    }
    // The HTTP core answers a range of the whole file.
    response.Headers().Set("Accept-Ranges", "bytes");
    // The body exists only when the path was resolved, so the optional holds a value here.
    response.SetContentType(HttpStaticFile::ContentTypeOf(*file));
    response.SetBody(std::move(body));
    return HttpResult::kSuccess;
}

// Compares the cache with the last published id. From 5 to 7 it publishes 7; from 7 to 6 it does
// nothing; and an id of 0 or below stays as it is whatever the cache says.
void HttpUPnPServer::DoHouseKeeping() {
    const int32_t revision = _cache.GetRevisionByPeerId(_peerServerId);
    const int32_t current = _updateId;
    if (current <= 0 || current >= revision)
        return;
    // Stored before publishing, so the next round sees equal numbers and does not publish the same
    // revision again.
    _updateId = revision;
    VEK_INFO("HttpUPnPServer::DoHouseKeeping(%d) Update", revision);
    publish(revision);
}

// ContainerUpdateIDs is a list of container id and update id pairs: revision 7 is sent as "1,7",
// next to a SystemUpdateID of "7".
void HttpUPnPServer::publish(int32_t revision) {
    UpnpService* directory = FindServiceByType(kContentDirectoryType);
    if (!directory)
        return;
    // Together, so that a subscriber gets both in one event.
    directory->SetStateVariables(
        {{"ContainerUpdateIDs", "1," + std::to_string(revision)}, {"SystemUpdateID", std::to_string(revision)}});
}

int HttpUPnPServer::OnGetProtocolInfo(UpnpAction& action) {
    return action.SetArgumentValue("Source", kSourceProtocolInfo) && action.SetArgumentValueFromStateVariable("Sink")
               ? HttpResult::kSuccess
               : HttpResult::kFailure;
}

int HttpUPnPServer::OnGetSearchCapabilities(UpnpAction& action) {
    // Built on the first call and kept, as the table is constant.
    static const std::string kText = joined(kSearchCapabilities, [](const char* name) { return name; });
    return action.SetArgumentValue("SearchCaps", kText) ? HttpResult::kSuccess : HttpResult::kFailure;
}

int HttpUPnPServer::OnGetSortCapabilities(UpnpAction& action) {
    static const std::string kText =
        joined(g_SortCapabilities, [](const UPnPSortCapability& row) { return row.property; });
    return action.SetArgumentValue("SortCaps", kText) ? HttpResult::kSuccess : HttpResult::kFailure;
}

// The answer to an object no container knows: an empty list at the current
// update id.
int HttpUPnPServer::emptyResult(UpnpAction& action) {
    // Which container writes the answer does not matter here, but there has to be at least one:
    // front() on an empty list is undefined.
    return _containers.front()->SetArguments(action, Didl(""), 0, 0);
}

// Picks a host by falling back step by step: the request's own address, then a non-loopback one,
// then loopback, then an empty string that callers have to expect.
std::string HttpUPnPServer::MediaHost(const std::string& localAddress) const {
    // Only this computer's own connections are served then: the address
    // they reached is the one that reaches back, loopback included.
    if (localOnly() && UpnpNetwork::IsDottedAddress(localAddress))
        return localAddress;
    std::vector<std::string> addresses;
    for (const UpnpInterface& entry : UpnpNetwork::ListInterfaces())
        if (!entry.loopback)
            addresses.push_back(entry.address);
    if (addresses.empty())
        for (const UpnpInterface& entry : UpnpNetwork::ListInterfaces())
            addresses.push_back(entry.address);
    if (addresses.empty())
        return std::string();
    // A wildcard or loopback address tells a remote player nothing, so it goes straight to the
    // first address. Another address is used only if it is still in the list.
    if (localAddress != "0.0.0.0" && localAddress != "127.0.0.1")
        for (const std::string& address : addresses)
            if (address == localAddress)
                return address;
    return addresses.front();
}

// The setting is read at each call, so thumbnails follow a change of it at once, whereas the view
// base URL stays as the last setup made it.
std::string HttpUPnPServer::ThumbnailBaseUrl(const std::string& host) const {
    return localOnly() ? url(host, GetPort(), kViewPath) : ViewBaseUrl();
}

// An id that is not in the table, such as "AllMusicSong/7", stays as it is. No name in the table
// is also an id, so mapping twice gives the same result as mapping once.
void HttpUPnPServer::MapMicrosoftId(std::string& id) {
    for (const auto& entry : kMicrosoftIds)
        if (id == entry.clientId) {
            id = entry.name;
            return;
        }
}

// Parts are read from left to right up to the first "upnp:class". A part before it that cannot be
// split makes the search fail; parts after it are not looked at. On failure `cls` keeps its old
// value.
bool HttpUPnPServer::FindClass(const std::string& criteria, std::string& cls, bool& contains) {
    contains = false;
    std::vector<std::string> parts;
    HttpUPnPExtension::TokenizeStringByWord(criteria, parts, "and");
    for (const std::string& part : parts) {
        std::string property, value;
        bool byContains = false;
        if (!HttpUPnPExtension::SplitCriteriaPart(part, property, value, byContains))
            return false;
        if (property == "upnp:class") {
            cls = value;
            contains = byContains;
            return true;
        }
    }
    return false;
}

// Matching by prefix lets a container named "Artists" take "Artists/12" as well. Since the first
// match wins, a container whose name begins another's has to come after it. The pointer stays
// owned by the list.
HttpUPnPExtension* HttpUPnPServer::BrowseHandler(const std::string& id) const {
    for (const auto& container : _containers)
        if (startsWith(id, container->Name()))
            return container.get();
    return nullptr;
}

HttpUPnPExtension* HttpUPnPServer::SearchHandler(const std::string& criteria) const {
    std::string cls;
    bool contains = false;
    // FindClass() may have changed nothing or stopped midway, so both values are set again before
    // the containers are asked.
    if (criteria.empty() || !FindClass(criteria, cls, contains)) {
        cls = criteria;
        contains = false;
    }
    for (const auto& container : _containers)
        if (container->HandlesClass(cls, contains))
            return container.get();
    return nullptr;
}

int HttpUPnPServer::OnBrowseMetadata(UpnpAction& action) {
    std::string id = action.GetArgumentValue("ObjectID");
    MapMicrosoftId(id);
    // An unknown object is answered here with an empty list, while browsing its children fails
    // with the internal error.
    HttpUPnPExtension* container = BrowseHandler(id);
    if (!container)
        return answered(action, emptyResult(action));
    return answered(action, container->BrowseMetaData({action, requestOf(action), id, action.Context()}));
}

int HttpUPnPServer::OnBrowseDirectChildren(UpnpAction& action) {
    return answered(action, browseChildren(action, action.GetArgumentValue("ObjectID")));
}

// Reached from a browse and, for the composers, from a search. The id is mapped on a copy, as the
// caller's string is constant.
int HttpUPnPServer::browseChildren(UpnpAction& action, const std::string& objectId) {
    std::string id = objectId;
    MapMicrosoftId(id);
    if (HttpUPnPExtension* container = BrowseHandler(id))
        return container->Browse({action, requestOf(action), id, action.Context()});
    // Only a search routed here carries criteria.
    if (action.HasArgument("SearchCriteria"))
        return search(action, "0", action.GetArgumentValue("SearchCriteria"));
    return HttpResult::kFailure;
}

int HttpUPnPServer::OnSearch(UpnpAction& action) {
    return answered(action,
                    search(action, action.GetArgumentValue("ContainerID"), action.GetArgumentValue("SearchCriteria")));
}

// The container id plays no part in choosing the container, except that the
// composers are listed as a browse.
int HttpUPnPServer::search(UpnpAction& action, const std::string& containerId, const std::string& criteria) {
    // Tested before the mapping, so this applies to the number "108"; a search that names
    // "Composers" takes the normal way.
    if (containerId == "108")
        return browseChildren(action, containerId);
    std::string id = containerId;
    MapMicrosoftId(id);
    if (HttpUPnPExtension* container = SearchHandler(criteria))
        return container->Search({action, requestOf(action), id, action.Context(), criteria});
    return emptyResult(action);
}

// The client is checked before anything is written to the action. The other two registration
// actions below follow the same order.
int HttpUPnPServer::OnIsAuthorized(UpnpAction& action) {
    if (!clientAllowed(action))
        return HttpResult::kFailure;
    return action.SetArgumentValue("Result", "1") ? HttpResult::kSuccess : HttpResult::kFailure;
}

int HttpUPnPServer::OnIsValidated(UpnpAction& action) {
    if (!clientAllowed(action))
        return HttpResult::kFailure;
    return action.SetArgumentValue("Result", "1") ? HttpResult::kSuccess : HttpResult::kFailure;
}

int HttpUPnPServer::OnRegisterDevice(UpnpAction& action) {
    if (!clientAllowed(action))
        return HttpResult::kFailure;
    return action.SetArgumentValue("RegistrationRespMsg", "") ? HttpResult::kSuccess : HttpResult::kFailure;
}
