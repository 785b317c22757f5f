/*
 * Answers the control actions of a UPnP media server whose content directory is nothing but an
 * empty root container. SetupServices adds the three services; OnAction then looks up an incoming
 * action in a fixed table and hands it to a handler, most of which a subclass can override one by
 * one. Handlers either copy state variables of the action's service into the answer or write fixed
 * values, and the list answers also carry the directory's current SystemUpdateID. An action that
 * matches no table row goes to the base class.
 */
#include "UpnpMediaServerHost.h"

#include "UpnpDidl.h"

#include "HttpResults.h"
#include "UpnpXml.h"

#include <strings.h>

namespace {

constexpr uint32_t kModerationMilliSeconds = 2000;

// Tries the part at each offset of the text, so "Xbox" is found in the middle of a longer header
// and in any letter case. An empty part matches every text, even an empty one.
bool containsIgnoringCase(const std::string& text, const std::string& part) {
    if (part.size() > text.size())
        return false;
    for (size_t at = 0; at + part.size() <= text.size(); ++at)
        if (strncasecmp(text.c_str() + at, part.c_str(), part.size()) == 0)
            return true;
    return false;
}

// Fills the four output arguments that Browse and Search share. The action must belong to
// ContentDirectory, since SystemUpdateID is read from the action's own service. NumberReturned
// counts the objects in this answer and TotalMatches those in the whole list: 1 and 1 for the
// root's metadata, 0 and 0 for its children.
int listAnswer(UpnpAction& action, const std::string& result, unsigned returned, unsigned total) {
    std::string updateId;
    action.Service().GetStateVariable("SystemUpdateID", updateId);
    action.SetArgumentValue("Result", result);
    action.SetArgumentValue("NumberReturned", std::to_string(returned));
    action.SetArgumentValue("TotalMatches", std::to_string(total));
    action.SetArgumentValue("UpdateID", updateId);
    return HttpResult::kSuccess;
}

int fail(UpnpAction& action, int code, const char* description) {
    action.SetError(code, description);
    return HttpResult::kFailure;
}

}  // namespace

// Services are not added here: SetupServices is virtual, and a call from a constructor would not
// reach a subclass's override.
UpnpMediaServerHost::UpnpMediaServerHost(const std::string& friendlyName, const std::string& uuid, uint16_t port,
                                         bool portRebinding)
    : UpnpDeviceHost(kDeviceType, friendlyName, uuid, port, portRebinding) {
    Data().modelDescription = "Media Server";
    Data().dlnaDoc = "DMS-1.50";
}

int UpnpMediaServerHost::SetupServices() {
    UpnpService* directory = AddService(UpnpServices::ContentDirectory());
    UpnpService* connections = AddService(UpnpServices::ConnectionManager());
    UpnpService* registrar = AddService(UpnpServices::MediaReceiverRegistrar());
    // Must come before the loop below, which uses the directory pointer. Services added before a
    // failure are not taken back here.
    if (!directory || !connections || !registrar)
        return HttpResult::kInvalidState;
    for (const char* name : {"ContainerUpdateIDs", "SystemUpdateID"})
        directory->SetModerationRate(name, kModerationMilliSeconds);
    return HttpResult::kSuccess;
}

// The two tests are independent, so a request that passes both gets both sets of changes; for
// other clients the data stays as it came in.
void UpnpMediaServerHost::PoseForClient(const HttpRequest& request, UpnpDeviceData& data) {
    if (containsIgnoringCase(request.headers.GetOr("User-Agent"), "Xbox")) {
        data.modelName = "Windows Media Player Sharing";
        data.modelNumber = "3.0";
    }
    if (containsIgnoringCase(request.headers.GetOr("X-AV-Client-Info"), "PLAYSTATION 3")) {
        data.dlnaDoc = "DMS-1.50";
        data.dlnaCap = "av-upload,image-upload,audio-upload";
    }
}

// A row matches only when action and service name both agree, so an equally named action of
// another service falls through to the base class.
int UpnpMediaServerHost::OnAction(UpnpAction& action) {
    using Handler = int (UpnpMediaServerHost::*)(UpnpAction&);
    static const struct {
        const char* service;
        const char* action;
        // A pointer to a virtual method still dispatches virtually, so a subclass's override is
        // called without a change to the table. Browse differs: its row names the non-virtual
        // onBrowse, which picks between two virtual methods.
        Handler handler;
    } kHandlers[] = {
        {"ConnectionManager", "GetProtocolInfo", &UpnpMediaServerHost::OnGetProtocolInfo},
        {"ConnectionManager", "GetCurrentConnectionIDs", &UpnpMediaServerHost::OnGetCurrentConnectionIDs},
        {"ConnectionManager", "GetCurrentConnectionInfo", &UpnpMediaServerHost::OnGetCurrentConnectionInfo},
        {"ContentDirectory", "GetSearchCapabilities", &UpnpMediaServerHost::OnGetSearchCapabilities},
        {"ContentDirectory", "GetSortCapabilities", &UpnpMediaServerHost::OnGetSortCapabilities},
        {"ContentDirectory", "GetSystemUpdateID", &UpnpMediaServerHost::OnGetSystemUpdateID},
        {"ContentDirectory", "Browse", &UpnpMediaServerHost::onBrowse},
        {"ContentDirectory", "Search", &UpnpMediaServerHost::OnSearch},
        {"X_MS_MediaReceiverRegistrar", "IsAuthorized", &UpnpMediaServerHost::OnIsAuthorized},
        {"X_MS_MediaReceiverRegistrar", "RegisterDevice", &UpnpMediaServerHost::OnRegisterDevice},
        {"X_MS_MediaReceiverRegistrar", "IsValidated", &UpnpMediaServerHost::OnIsValidated},
    };
    for (const auto& entry : kHandlers)
        if (action.GetName() == entry.action && std::string(action.Service().Definition().shortName) == entry.service)
            return (this->*entry.handler)(action);
    return UpnpDeviceHost::OnAction(action);
}

int UpnpMediaServerHost::OnGetProtocolInfo(UpnpAction& action) {
    return action.SetArgumentValueFromStateVariable("Source") && action.SetArgumentValueFromStateVariable("Sink")
               ? HttpResult::kSuccess
               : HttpResult::kFailure;
}

int UpnpMediaServerHost::OnGetCurrentConnectionIDs(UpnpAction& action) {
    return action.SetArgumentValueFromStateVariable("ConnectionIDs") ? HttpResult::kSuccess : HttpResult::kFailure;
}

int UpnpMediaServerHost::OnGetCurrentConnectionInfo(UpnpAction& action) {
    // Only the one connection "0" of a server without connection set-up exists.
    if (action.GetArgumentValue("ConnectionID") != "0")
        return fail(action, 706, "Invalid connection reference");
    for (const char* name : {"RcsID", "AVTransportID", "PeerConnectionID"})
        action.SetArgumentValue(name, "-1");
    action.SetArgumentValue("Direction", "Output");
    action.SetArgumentValue("Status", "OK");
    return HttpResult::kSuccess;
}

int UpnpMediaServerHost::OnGetSearchCapabilities(UpnpAction& action) {
    return action.SetArgumentValueFromStateVariable("SearchCaps") ? HttpResult::kSuccess : HttpResult::kFailure;
}

int UpnpMediaServerHost::OnGetSortCapabilities(UpnpAction& action) {
    return action.SetArgumentValueFromStateVariable("SortCaps") ? HttpResult::kSuccess : HttpResult::kFailure;
}

int UpnpMediaServerHost::OnGetSystemUpdateID(UpnpAction& action) {
    return action.SetArgumentValueFromStateVariable("Id") ? HttpResult::kSuccess : HttpResult::kFailure;
}

// The objects go in unchanged, so they must already be well-formed XML; an empty string gives a
// document that lists nothing.
std::string UpnpMediaServerHost::Didl(const std::string& objects) {
    return UpnpDidl::Header() + objects + UpnpDidl::Footer();
}

int UpnpMediaServerHost::onBrowse(UpnpAction& action) {
    // The flag's allowed values were checked against the service's table.
    return action.GetArgumentValue("BrowseFlag") == "BrowseMetadata" ? OnBrowseMetadata(action)
                                                                     : OnBrowseDirectChildren(action);
}

int UpnpMediaServerHost::OnBrowseMetadata(UpnpAction& action) {
    if (action.GetArgumentValue("ObjectID") != "0")
        return fail(action, 701, "No such object");
    // The childCount of 0 has to agree with OnBrowseDirectChildren: a subclass that lists children
    // there needs to override this method too.
    const std::string root = "<container id=\"0\" parentID=\"-1\" restricted=\"1\" childCount=\"0\">" +
                             UpnpXml::Element("dc:title", CopyData().friendlyName) +
                             "<upnp:class>object.container.storageFolder</upnp:class></container>";
    return listAnswer(action, Didl(root), 1, 1);
}

// StartingIndex and RequestedCount are not read, as every range of an empty list is empty.
int UpnpMediaServerHost::OnBrowseDirectChildren(UpnpAction& action) {
    if (action.GetArgumentValue("ObjectID") != "0")
        return fail(action, 701, "No such object");
    return listAnswer(action, Didl(""), 0, 0);
}

// The criteria are not read because there are no objects to match. An unknown container has its
// own code, 710, where browsing answers 701.
int UpnpMediaServerHost::OnSearch(UpnpAction& action) {
    if (action.GetArgumentValue("ContainerID") != "0")
        return fail(action, 710, "No such container");
    return listAnswer(action, Didl(""), 0, 0);
}

// DeviceID is not read, so each device gets the same "1".
int UpnpMediaServerHost::OnIsAuthorized(UpnpAction& action) {
    return action.SetArgumentValue("Result", "1") ? HttpResult::kSuccess : HttpResult::kFailure;
}

int UpnpMediaServerHost::OnRegisterDevice(UpnpAction& action) {
    return action.SetArgumentValue("RegistrationRespMsg", "") ? HttpResult::kSuccess : HttpResult::kFailure;
}

int UpnpMediaServerHost::OnIsValidated(UpnpAction& action) {
    return action.SetArgumentValue("Result", "1") ? HttpResult::kSuccess : HttpResult::kFailure;
}
