/*
 * Runs one UPnP device: an HTTP server whose requests go through Router to route, and one thread
 * that sends events. Start sets up the services, the server and the device before it registers the
 * router and starts the thread; Stop ends the thread before the server. A control request becomes
 * an UpnpAction for OnAction, subscriptions are kept by the UpnpService, and a service's change
 * wakes eventLoop, which collects what is due and delivers it. Services and icons are read without
 * a lock, so they must be in place before the router is registered; _eventMutex guards the stop
 * and poke flags.
 */
#include "UpnpDeviceHost.h"
#include "UpnpGenaCallbacks.h"

#include "HttpClient.h"
#include "HttpOutcome.h"
#include "HttpResults.h"
#include "SoapEnvelope.h"
#include "UpnpNetwork.h"
#include "UpnpXml.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace {

constexpr const char* kXmlType = "text/xml; charset=\"utf-8\"";
constexpr uint32_t kLongestEventWaitMilliSeconds = 100;

void answerXml(HttpResponse& response, std::string xml) {
    response.SetContentType(kXmlType);
    response.SetBody(std::move(xml));
}

bool isReadMethod(const std::string& method) { return method == "GET" || method == "HEAD"; }

void methodNotAllowed(HttpResponse& response, const std::string& allow) {
    HttpAnswerOutcome(response, HttpOutcome::kMethodNotAllowed);
    response.Headers().Set("Allow", allow);
}

// A value of the declared data type (the numeric ones are checked; text
// passes as it is).
bool fitsType(const std::string& type, const std::string& value) {
    const bool isSigned = type == "i1" || type == "i2" || type == "i4" || type == "int";
    const bool isUnsigned = type == "ui1" || type == "ui2" || type == "ui4";
    if (!isSigned && !isUnsigned)
        return true;
    // The longest 32-bit value, -2147483648, has 11 characters. The limit also keeps strtoll far
    // from overflow.
    if (value.empty() || value.size() > 11)
        return false;
    // A sign is skipped only for the signed types; a sign with no digits after it is refused next.
    size_t at = (isSigned && (value[0] == '-' || value[0] == '+')) ? 1 : 0;
    if (at == value.size())
        return false;
    for (; at < value.size(); ++at)
        if (!std::isdigit(static_cast<unsigned char>(value[at])))
            return false;
    const long long number = std::strtoll(value.c_str(), nullptr, 10);
    // An unsigned value cannot be negative here, since the digit loop has refused its sign, so the
    // upper bound is enough.
    return isUnsigned ? number <= 4294967295LL : (number >= -2147483648LL && number <= 2147483647LL);
}

// The answer body of a SUBSCRIBE; the connection drops it once the answer is
// written, and only then may the initial event go (a subscriber must know
// its SID before its first NOTIFY).
class SubscribeAnswerBody : public HttpBody {
public:
    SubscribeAnswerBody(UpnpService& service, std::string sid) : _service(service), _sid(std::move(sid)) {}
    // Runs however the connection lets go of the body, so the initial event is released without a
    // further call from serveEvent. The service must outlive the answer.
    ~SubscribeAnswerBody() override { _service.InitialEventMayGo(_sid); }
    int64_t Length() const override { return 0; }
    int Read(void*, size_t, size_t& got) override {
        got = 0;
        return HttpResult::kEndOfStream;
    }

private:
    UpnpService& _service;
    std::string _sid;
};

}  // namespace

// Reads a CALLBACK value, one or more URLs each in angle brackets, into urls in the same order.
// One bad entry fails the whole value, and urls may then still hold the entries read before it, so
// a caller must not use them after false.
bool ParseGenaCallbacks(const std::string& text, std::vector<HttpUrl>& urls) {
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        if (text[at] != '<')
            return false;
        const size_t end = text.find('>', at);
        if (end == std::string::npos)
            return false;
        HttpUrl url;
        if (!url.Parse(text.substr(at + 1, end - at - 1)) || url.scheme != "http")
            return false;
        urls.push_back(url);
        // Goes on just behind the closing bracket, so entries may follow each other with or
        // without blanks between them.
        at = end + 1;
    }
    return !urls.empty();
}

// Passes the server's requests on to the device's private route, so the device need not be an
// HttpPathHandler itself. The device owns its router, and the router only refers back to it.
class UpnpDeviceHost::Router : public HttpPathHandler {
public:
    explicit Router(UpnpDeviceHost& device) : _device(device) {}
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override {
        return _device.route(request, context, response);
    }

private:
    UpnpDeviceHost& _device;
};

// Makes one empty slot per out argument in definition order. SetArgumentValue only fills slots, so
// the answer keeps that order however OnAction goes about it. Definition, service, context and
// request are held by reference or pointer, so an action must not outlive the request it serves.
UpnpAction::UpnpAction(const UpnpActionDefinition& definition, UpnpService& service,
                       const HttpRequestContext& context, const HttpRequest* request)
    : _definition(definition), _service(service), _context(context), _request(request) {
    for (const UpnpArgumentDefinition& argument : _definition.arguments)
        if (argument.out)
            _out.emplace_back(argument.name, std::string());
}

bool UpnpAction::HasArgument(const std::string& name) const {
    for (const auto& argument : _in)
        if (argument.first == name)
            return true;
    return false;
}

// Replaces the value of a name already present, so repeated calls never leave two entries for one
// name.
void UpnpAction::SetInArgument(const std::string& name, const std::string& value) {
    for (auto& argument : _in)
        if (argument.first == name) {
            argument.second = value;
            return;
        }
    _in.emplace_back(name, value);
}

std::string UpnpAction::GetOutArgumentValue(const std::string& name) const {
    for (const auto& argument : _out)
        if (argument.first == name)
            return argument.second;
    return std::string();
}

// An argument given as empty reads the same as one not given; HasArgument tells the two apart.
std::string UpnpAction::GetArgumentValue(const std::string& name) const {
    for (const auto& argument : _in)
        if (argument.first == name)
            return argument.second;
    return std::string();
}

bool UpnpAction::SetArgumentValue(const std::string& name, std::string value) {
    for (auto& argument : _out)
        if (argument.first == name) {
            argument.second = std::move(value);
            return true;
        }
    return false;
}

bool UpnpAction::SetArgumentValueFromStateVariable(const std::string& name) {
    // The definition names the state variable and the service yields its value; both must work
    // out. The name of an in argument matches nothing here and ends in false.
    for (const UpnpArgumentDefinition& argument : _definition.arguments)
        if (argument.out && name == argument.name) {
            std::string value;
            return _service.GetStateVariable(argument.stateVariable, value) &&
                   SetArgumentValue(name, std::move(value));
        }
    return false;
}

UpnpDeviceHost::UpnpDeviceHost(const std::string& deviceType, const std::string& friendlyName,
                               const std::string& uuid, uint16_t port, bool portRebinding)
    : _uuid(uuid), _askedPort(port), _portRebinding(portRebinding), _router(std::make_unique<Router>(*this)) {
    _data.deviceType = deviceType;
    _data.friendlyName = friendlyName;
}

// Named with its class because a derived Stop is out of reach once this destructor runs.
UpnpDeviceHost::~UpnpDeviceHost() { UpnpDeviceHost::Stop(); }

UpnpDeviceData UpnpDeviceHost::CopyData() const {
    std::lock_guard<std::mutex> lock(_dataMutex);
    return _data;
}

void UpnpDeviceHost::SetData(const UpnpDeviceData& data) {
    std::lock_guard<std::mutex> lock(_dataMutex);
    _data = data;
}

UpnpService* UpnpDeviceHost::AddService(const UpnpServiceDefinition& definition) {
    // Each type can occur once, because FindServiceByType returns the first match. After Start the
    // list is fixed, since connections and the event thread walk it without a lock.
    if (_started || FindServiceByType(definition.type))
        return nullptr;
    _services.push_back(std::make_unique<UpnpService>(definition));
    // A change in the service ends the event thread's sleep early instead of waiting it out.
    _services.back()->SetChangeListener([this] { wakeEvents(); });
    return _services.back().get();
}

UpnpService* UpnpDeviceHost::FindServiceByType(const std::string& type) const {
    for (const auto& service : _services)
        if (type == service->Definition().type)
            return service.get();
    return nullptr;
}

int UpnpDeviceHost::AddIcon(const UpnpIcon& icon, const std::string& filePath) {
    // route compares the whole request path with this one, so it has to begin with a slash to be
    // found.
    if (icon.urlPath.empty() || icon.urlPath[0] != '/')
        return HttpResult::kInvalidSyntax;
    _icons.push_back({icon, filePath});
    return HttpResult::kSuccess;
}

// Falls back to the asked port while there is no server, as after a Start that failed.
uint16_t UpnpDeviceHost::GetPort() const { return _server ? _server->GetPort() : _askedPort; }

int UpnpDeviceHost::Start() {
    if (_started)
        return HttpResult::kInvalidState;
    // Services come first, while _started is still false and AddService accepts them.
    int rc = SetupServices();
    if (rc != HttpResult::kSuccess)
        return rc;
    _server = std::make_unique<HttpServerCore>(_askedPort, true, true, _portRebinding, 0, false, false);
    // _localOnly is read once here, so a later SetLocalOnly does not change the rule of a running
    // server.
    _server->SetClientRule(_localOnly ? HttpClientRule::kOwnAddress : HttpClientRule::kSameSubnet);
    // Control points reach the device by address; a foreign name is a page
    // of another site rebound to this computer.
    _server->SetOwnHostOnly(true);
    rc = _server->Start();
    // The server has started by now, so SetupDevice can learn the real port from GetPort, while
    // requests do not reach route yet.
    if (rc == HttpResult::kSuccess)
        rc = SetupDevice();
    if (rc != HttpResult::kSuccess) {
        _server.reset();
        return rc;
    }
    // From here on connections can call route, so services and icons must no longer change.
    _server->AddRequestHandler(_router.get(), "/", true);
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        // Cleared before the thread starts, or the flag left by an earlier Stop would end
        // eventLoop in its first round.
        _eventStop = false;
    }
    _eventThread = std::thread(&UpnpDeviceHost::eventLoop, this);
    _started = true;
    VEK_INFO("UPnP device %s (%s) serves on port %d", _uuid.c_str(), _data.friendlyName.c_str(), GetPort());
    return HttpResult::kSuccess;
}

// Can be repeated or called before Start: the thread is joined only if there is one, and the
// server stopped only if it exists. The flag is set under the mutex so that eventLoop cannot miss
// it between testing it and going to sleep.
int UpnpDeviceHost::Stop() {
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        _eventStop = true;
    }
    _eventWake.notify_all();
    // Waits for a NOTIFY in progress to finish; the pauses in deliver are cut short by the flag.
    if (_eventThread.joinable())
        _eventThread.join();
    if (_server)
        _server->Stop();
    _started = false;
    return HttpResult::kSuccess;
}

// Each USN is the UDN, "::" and the NT, except for the bare UDN, where both are the same. With the
// uuid "abc" the first USN is "uuid:abc::upnp:rootdevice", and a device with two services has five
// pairs.
std::vector<std::pair<std::string, std::string>> UpnpDeviceHost::SsdpTargets() const {
    const std::string udn = "uuid:" + _uuid;
    // Taken through CopyData, since SetData may replace the data from another thread.
    const std::string deviceType = CopyData().deviceType;
    std::vector<std::pair<std::string, std::string>> targets = {
        {"upnp:rootdevice", udn + "::upnp:rootdevice"},
        {udn, udn},
        {deviceType, udn + "::" + deviceType},
    };
    for (const auto& service : _services)
        targets.emplace_back(service->Definition().type, udn + "::" + service->Definition().type);
    return targets;
}

// Works on the data passed in and never reads _data, so it needs no lock and a caller can describe
// a changed copy. Optional fields are left out when empty instead of being written as empty
// elements.
std::string UpnpDeviceHost::MakeDescription(const UpnpDeviceData& data) const {
    using UpnpXml::Element;
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">"
                      "<specVersion><major>1</major><minor>0</minor></specVersion><device>";
    xml += Element("deviceType", data.deviceType) + Element("friendlyName", data.friendlyName) +
           Element("manufacturer", data.manufacturer);
    if (!data.manufacturerUrl.empty())
        xml += Element("manufacturerURL", data.manufacturerUrl);
    if (!data.modelDescription.empty())
        xml += Element("modelDescription", data.modelDescription);
    xml += Element("modelName", data.modelName);
    if (!data.modelNumber.empty())
        xml += Element("modelNumber", data.modelNumber);
    if (!data.modelUrl.empty())
        xml += Element("modelURL", data.modelUrl);
    xml += Element("UDN", "uuid:" + _uuid);
    if (!data.dlnaDoc.empty())
        xml += Element("dlna:X_DLNADOC", data.dlnaDoc);
    if (!data.dlnaCap.empty())
        xml += Element("dlna:X_DLNACAP", data.dlnaCap);
    if (!_icons.empty()) {
        xml += "<iconList>";
        for (const IconEntry& entry : _icons)
            xml += "<icon>" + Element("mimetype", entry.icon.mimeType) +
                   Element("width", std::to_string(entry.icon.width)) +
                   Element("height", std::to_string(entry.icon.height)) +
                   Element("depth", std::to_string(entry.icon.depth)) + Element("url", entry.icon.urlPath) +
                   "</icon>";
        xml += "</iconList>";
    }
    xml += "<serviceList>";
    // The paths carry no host and no URLBase is given, so a control point resolves them against
    // the address it fetched the description from.
    for (const auto& service : _services)
        xml += "<service>" + Element("serviceType", service->Definition().type) +
               Element("serviceId", service->Definition().id) + Element("SCPDURL", service->ScpdPath()) +
               Element("controlURL", service->ControlPath()) + Element("eventSubURL", service->EventPath()) +
               "</service>";
    return xml + "</serviceList></device></root>";
}

void UpnpDeviceHost::PoseForClient(const HttpRequest&, UpnpDeviceData&) {}

int UpnpDeviceHost::ProcessGetDescription(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) {
    UpnpDeviceData data = CopyData();
    // Changes for this client go into the copy, so the next client starts from the shared data
    // again.
    PoseForClient(request, data);
    answerXml(response, MakeDescription(data));
    return HttpResult::kSuccess;
}

int UpnpDeviceHost::ProcessHttpRequest(HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
    HttpAnswerOutcome(response, HttpOutcome::kNotFound);
    // Success means that the answer is filled in; the response itself carries the 404. The
    // refusals in the other handlers return the same way.
    return HttpResult::kSuccess;
}

// Unless a device overrides this, a well-formed call of a declared action ends in a 401 fault.
int UpnpDeviceHost::OnAction(UpnpAction& action) {
    action.SetError(UpnpError::kInvalidAction, "Invalid Action");
    return HttpResult::kFailure;
}

// Dispatches by exact path: the description, the three paths of each service, the icons, and last
// the derived device. The first match wins, so ProcessHttpRequest never sees a path the host uses
// itself, and an icon placed on a service's path would not be served.
int UpnpDeviceHost::route(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) {
    response.Headers().Set("Server", UpnpNetwork::ServerText());
    if (request.path == kDescriptionPath) {
        if (!isReadMethod(request.method)) {
            methodNotAllowed(response, "GET, HEAD");
            return HttpResult::kSuccess;
        }
        return ProcessGetDescription(request, context, response);
    }
    for (const auto& service : _services) {
        if (request.path == service->ScpdPath()) {
            if (isReadMethod(request.method))
                answerXml(response, service->Definition().DescriptionXml());
            else
                methodNotAllowed(response, "GET, HEAD");
            return HttpResult::kSuccess;
        }
        if (request.path == service->ControlPath())
            return serveControl(*service, request, context, response);
        if (request.path == service->EventPath())
            return serveEvent(*service, request, context, response);
    }
    for (const IconEntry& entry : _icons) {
        if (request.path != entry.icon.urlPath)
            continue;
        if (!isReadMethod(request.method)) {
            methodNotAllowed(response, "GET, HEAD");
            return HttpResult::kSuccess;
        }
        // Opened anew for each request, so a missing file shows as a 404 here and not as a failure
        // of AddIcon or Start.
        std::unique_ptr<HttpFileBody> body = HttpFileBody::Open(entry.filePath);
        if (!body) {
            HttpAnswerOutcome(response, HttpOutcome::kNotFound);
            return HttpResult::kSuccess;
        }
        response.SetContentType(entry.icon.mimeType);
        response.SetBody(std::move(body));
        return HttpResult::kSuccess;
    }
    return ProcessHttpRequest(request, context, response);
}

// Checks a call in stages, the envelope, the SOAPACTION header, each argument and then their
// number, so OnAction sees only calls that passed them all. Failures leave as a SOAP fault with
// status 500, while a wrong method is answered as method not allowed without an envelope.
int UpnpDeviceHost::serveControl(UpnpService& service, HttpRequest& request, const HttpRequestContext& context,
                                 HttpResponse& response) {
    if (request.method != "POST") {
        methodNotAllowed(response, "POST");
        return HttpResult::kSuccess;
    }
    auto fault = [&response](int code, const std::string& description) {
        response.SetStatus(500, "Internal Server Error");
        response.Headers().Set("EXT", "");
        answerXml(response, SoapEnvelope::WriteFault(code, description));
        return HttpResult::kSuccess;
    };
    SoapActionRequest call;
    std::string error;
    if (!SoapEnvelope::ReadAction(request.body, call, error)) {
        VEK_INFO("UPnP control from %s refused: %s", context.remoteAddress.c_str(), error.c_str());
        return fault(UpnpError::kInvalidAction, "Invalid Action");
    }
    std::string soapAction = request.headers.GetOr("SOAPACTION");
    // Quotes are taken off only as a pair, so "urn:x#Play" with or without them compares the same.
    if (soapAction.size() >= 2 && soapAction.front() == '"' && soapAction.back() == '"')
        soapAction = soapAction.substr(1, soapAction.size() - 2);
    const UpnpActionDefinition* definition = service.Definition().FindAction(call.name);
    // The header, the body's namespace and the service behind this control path must all agree on
    // the service type, and header and body on the action.
    if (!definition || call.serviceType != service.Definition().type ||
        soapAction != call.serviceType + "#" + call.name)
        return fault(UpnpError::kInvalidAction, "Invalid Action");

    UpnpAction action(*definition, service, context, &request);
    size_t inCount = 0;
    for (const UpnpArgumentDefinition& argument : definition->arguments) {
        if (argument.out)
            continue;
        ++inCount;
        const std::pair<std::string, std::string>* given = nullptr;
        // A repeated name leaves its last value here; the count after the loop then refuses the
        // call.
        for (const auto& candidate : call.arguments)
            if (candidate.first == argument.name)
                given = &candidate;
        if (!given)
            return fault(UpnpError::kInvalidArgs, "Invalid Args");
        const UpnpStateVariableDefinition* variable = service.Definition().FindVariable(argument.stateVariable);
        // Without a variable or a list of allowed values everything passes this test; with a list,
        // one exact match is enough.
        bool allowed = !variable || variable->allowedValues.empty();
        if (variable)
            for (const char* value : variable->allowedValues)
                allowed = allowed || given->second == value;
        if (!allowed || (variable && !fitsType(variable->dataType, given->second)))
            return fault(UpnpError::kArgumentValueInvalid, "Argument Value Invalid");
        // Stored in definition order, whatever order the request used.
        action._in.push_back(*given);
    }
    // Each declared in argument was found, so a different count means an unknown or repeated one.
    // With A and B declared and A, B, B sent, 3 differs from 2 and the fault is 402.
    if (call.arguments.size() != inCount)
        return fault(UpnpError::kInvalidArgs, "Invalid Args");

    // The return value alone decides: an error that was set while OnAction returns success is not
    // sent.
    if (OnAction(action) != HttpResult::kSuccess) {
        if (action.ErrorCode() == 0)
            return fault(UpnpError::kActionFailed, "Action Failed");
        return fault(action.ErrorCode(), action.ErrorDescription());
    }
    response.Headers().Set("EXT", "");
    answerXml(response, SoapEnvelope::WriteResponse(service.Definition().type, definition->name, action._out));
    return HttpResult::kSuccess;
}

// Lets events go only to the subscriber's own machine. The callback's host must be a dotted
// address, compared as text with the connection's remote address, so no name is looked up.
bool UpnpDeviceHost::callbackAllowed(const HttpUrl& url, const HttpRequestContext& context) const {
    if (!UpnpNetwork::IsDottedAddress(url.host) || url.port == 0)
        return false;
    if (url.host == context.remoteAddress)
        return true;
    // A subscriber on this computer may connect from one of its addresses and name another in its
    // callback, so any own address will do for it.
    return UpnpNetwork::IsLocalClient(context.localAddress, context.remoteAddress) &&
           UpnpNetwork::IsOwnAddress(url.host);
}

// Tells the requests apart by their headers: SUBSCRIBE with a SID renews, UNSUBSCRIBE with a SID
// ends, and SUBSCRIBE with NT and CALLBACK is new. A SID together with NT or CALLBACK is a bad
// request; a SID the service turns down, or missing or unusable headers, fail as a precondition.
int UpnpDeviceHost::serveEvent(UpnpService& service, HttpRequest& request, const HttpRequestContext& context,
                               HttpResponse& response) {
    const bool subscribe = request.method == "SUBSCRIBE";
    if (!subscribe && request.method != "UNSUBSCRIBE") {
        methodNotAllowed(response, "SUBSCRIBE, UNSUBSCRIBE");
        return HttpResult::kSuccess;
    }
    const std::string* sid = request.headers.Get("SID");
    const bool hasNt = request.headers.Has("NT");
    const bool hasCallback = request.headers.Has("CALLBACK");
    const std::string timeout = "Second-" + std::to_string(UpnpService::kSubscriptionSeconds);
    const uint32_t now = _Port_GetMilliSeconds();
    if (sid) {
        if (hasNt || hasCallback) {
            HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        } else if (subscribe ? !service.Renew(*sid, now) : !service.Unsubscribe(*sid)) {
            HttpAnswerOutcome(response, HttpOutcome::kPreconditionFailed);
        } else {
            response.SetBody(std::string());
            if (subscribe) {
                response.Headers().Set("SID", *sid);
                response.Headers().Set("TIMEOUT", timeout);
            }
        }
        return HttpResult::kSuccess;
    }
    std::vector<HttpUrl> callbacks;
    // An UNSUBSCRIBE without a SID ends here too.
    if (!subscribe || request.headers.GetOr("NT") != "upnp:event" ||
        !ParseGenaCallbacks(request.headers.GetOr("CALLBACK"), callbacks)) {
        HttpAnswerOutcome(response, HttpOutcome::kPreconditionFailed);
        return HttpResult::kSuccess;
    }
    // One callback that is not allowed refuses the whole subscription, before the service has
    // stored anything.
    for (const HttpUrl& url : callbacks) {
        if (!callbackAllowed(url, context)) {
            VEK_WARNING("UPnP subscription from %s refused: its callback %s is not on the subscriber's own address",
                        context.remoteAddress.c_str(), url.ToString().c_str());
            HttpAnswerOutcome(response, HttpOutcome::kPreconditionFailed);
            return HttpResult::kSuccess;
        }
    }
    const std::string newSid = service.Subscribe(callbacks, now);
    if (newSid.empty()) {
        // The eventing rule for a publisher out of resources: a 5xx error.
        VEK_WARNING("UPnP subscription from %s refused: %zu subscriptions kept already",
                    context.remoteAddress.c_str(), UpnpService::kMaxSubscriptions);
        HttpAnswerOutcome(response, HttpOutcome::kServiceUnavailable);
        return HttpResult::kSuccess;
    }
    response.Headers().Set("SID", newSid);
    response.Headers().Set("TIMEOUT", timeout);
    // The body is empty, but its destructor is what releases the initial event; a plain empty body
    // would not call InitialEventMayGo.
    response.SetBody(std::make_unique<SubscribeAnswerBody>(service, newSid));
    return HttpResult::kSuccess;
}

// Sets a flag as well as notifying, so a change that comes while eventLoop is busy delivering is
// remembered and its next wait returns at once.
void UpnpDeviceHost::wakeEvents() {
    {
        std::lock_guard<std::mutex> lock(_eventMutex);
        _eventPoke = true;
    }
    _eventWake.notify_all();
}

bool UpnpDeviceHost::pauseUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(_eventMutex);
    // Only the stop flag ends the wait early: a poke wakes the thread, the predicate stays false
    // and it sleeps on. A time already past returns without waiting.
    return !_eventWake.wait_until(lock, until, [this] { return _eventStop; });
}

// Sends one event, trying the callbacks in order until one answers with a 2xx status. It runs on
// the event thread, so events leave one after another in the order they were collected. An event
// other than the initial one gets a single round, after which a failure is logged and the event
// dropped.
void UpnpDeviceHost::deliver(const UpnpEventDelivery& delivery) {
    HttpHeaders headers;
    headers.Set("Content-Type", kXmlType);
    headers.Set("NT", "upnp:event");
    headers.Set("NTS", "upnp:propchange");
    headers.Set("SID", delivery.sid);
    headers.Set("SEQ", std::to_string(delivery.seq));
    if (delivery.initial &&
        !pauseUntil(delivery.answeredAt + std::chrono::milliseconds(kInitialEventPauseMilliSeconds)))
        return;
    std::chrono::milliseconds pause(kInitialEventRetryMilliSeconds);
    int lastStatus = 0;
    for (int attempt = 1;; ++attempt) {
        bool refused = false;
        for (const HttpUrl& url : delivery.callbacks) {
            HttpClient client;
            client.SetTimeouts(kNotifyTimeoutMilliSeconds, kNotifyTimeoutMilliSeconds);
            HttpClientResponse answer;
            // A failed exchange moves on to the next URL and does not count as a refusal, so by
            // itself it brings no second round.
            if (client.Send("NOTIFY", url, headers, delivery.body, answer, nullptr) != HttpResult::kSuccess)
                continue;
            if (answer.status / 100 == 2)
                return;
            lastStatus = answer.status;
            refused = refused || answer.status == 412;
        }
        // With four tries the pauses after refused rounds are 500, 1000 and 2000 ms, and the
        // fourth refusal leaves the loop. The headers are not rebuilt, so SID and SEQ stay the
        // same.
        if (!delivery.initial || !refused || attempt >= kInitialEventTries)
            break;
        VEK_INFO("UPnP initial event %s refused with 412 (its SID not known there yet?), sending it again",
                 delivery.sid.c_str());
        if (!pauseUntil(std::chrono::steady_clock::now() + pause))
            return;
        pause *= 2;
    }
    VEK_INFO("UPnP event %s SEQ %u reached none of its callbacks (last answer %d)", delivery.sid.c_str(), delivery.seq,
             lastStatus);
}

// Collects and delivers without holding _eventMutex, so a slow subscriber does not block
// wakeEvents or the setting of the stop flag. The mutex is taken only to test the flags and to
// sleep.
void UpnpDeviceHost::eventLoop() {
    for (;;) {
        uint32_t nextDue = 0;
        bool hasNext = false;
        std::vector<UpnpEventDelivery> deliveries;
        const uint32_t now = _Port_GetMilliSeconds();
        // The services share nextDue and hasNext, so a single wait covers them all.
        for (const auto& service : _services)
            service->CollectDue(now, deliveries, nextDue, hasNext);
        for (const UpnpEventDelivery& delivery : deliveries)
            deliver(delivery);
        std::unique_lock<std::mutex> lock(_eventMutex);
        if (_eventStop)
            return;
        // The clock may be stepped by tests, so a wait never lasts long.
        uint32_t wait = kLongestEventWaitMilliSeconds;
        // The millisecond counter has 32 bits and wraps, so the difference is unsigned: due at 10
        // with the clock at 4294967290 leaves 16. A due time already passed would come out huge,
        // so it is tested separately and gives 0.
        if (hasNext) {
            const uint32_t left = nextDue - _Port_GetMilliSeconds();
            wait = _Port_DeadlineReached(nextDue, _Port_GetMilliSeconds()) ? 0 : std::min(wait, left);
        }
        // Sending took time and more may have come due meanwhile, so collect again before
        // sleeping.
        if (!deliveries.empty())
            continue;
        _eventWake.wait_for(lock, std::chrono::milliseconds(wait), [this] { return _eventStop || _eventPoke; });
        // Cleared under the lock and before the next collection, so a poke that comes later sets
        // it again and is not lost.
        _eventPoke = false;
        if (_eventStop)
            return;
    }
}
