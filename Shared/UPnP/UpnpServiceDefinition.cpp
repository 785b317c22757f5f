/*
 * Holds the fixed tables of three services and turns a table into the XML description a client
 * reads. Each table gives type, ID and short name, then the actions with their arguments, then the
 * state variables with data type, evented flag, allowed values and default. The tables also steer
 * the running service: UpnpService takes its variables and defaults from them, its paths from the
 * short name and its events from the evented flags. Each argument names a state variable of the
 * same table, which ties the two lists together.
 */
#include "UpnpServiceDefinition.h"

#include "UpnpXml.h"

// An exact, case-sensitive search; nullptr means not declared. The pointer leads into the table,
// so it is valid only as long as the definition is.
const UpnpActionDefinition* UpnpServiceDefinition::FindAction(const std::string& name) const {
    for (const UpnpActionDefinition& action : actions)
        if (name == action.name)
            return &action;
    return nullptr;
}

// SetStateVariables relies on the nullptr answer to refuse unknown names.
const UpnpStateVariableDefinition* UpnpServiceDefinition::FindVariable(const std::string& name) const {
    for (const UpnpStateVariableDefinition& variable : variables)
        if (name == variable.name)
            return &variable;
    return nullptr;
}

// Actions, arguments and variables appear in table order. Defaults are not written; they serve as
// starting values in UpnpService.
std::string UpnpServiceDefinition::DescriptionXml() const {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                      "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>";
    for (const UpnpActionDefinition& action : actions) {
        xml += "<action>" + UpnpXml::Element("name", action.name) + "<argumentList>";
        // The related state variable is written without a check, so its name must match a row of
        // the variable table.
        for (const UpnpArgumentDefinition& argument : action.arguments)
            xml += "<argument>" + UpnpXml::Element("name", argument.name) +
                   UpnpXml::Element("direction", argument.out ? "out" : "in") +
                   UpnpXml::Element("relatedStateVariable", argument.stateVariable) + "</argument>";
        xml += "</argumentList></action>";
    }
    xml += "</actionList><serviceStateTable>";
    for (const UpnpStateVariableDefinition& variable : variables) {
        xml += std::string("<stateVariable sendEvents=\"") + (variable.evented ? "yes" : "no") + "\">" +
               UpnpXml::Element("name", variable.name) + UpnpXml::Element("dataType", variable.dataType);
        // An empty list in the table means no restriction, and then the list element is left out
        // altogether.
        if (!variable.allowedValues.empty()) {
            xml += "<allowedValueList>";
            for (const char* value : variable.allowedValues)
                xml += UpnpXml::Element("allowedValue", value);
            xml += "</allowedValueList>";
        }
        xml += "</stateVariable>";
    }
    return xml + "</serviceStateTable></scpd>";
}

namespace UpnpServices {

const UpnpServiceDefinition& ContentDirectory() {
    // The four outputs that end both Browse and Search; the host's listAnswer sets them by these
    // names. They must stand before the definition, whose initialisation reads them.
    static const std::vector<UpnpArgumentDefinition> listOut = {
        {"Result", true, "A_ARG_TYPE_Result"},
        {"NumberReturned", true, "A_ARG_TYPE_Count"},
        {"TotalMatches", true, "A_ARG_TYPE_Count"},
        {"UpdateID", true, "A_ARG_TYPE_UpdateID"},
    };
    // Takes the inputs by value and appends the outputs, so inputs come first as a UPnP
    // description requires: Browse gets 6 + 4 = 10 arguments. No capture is needed because listOut
    // is static.
    auto withList = [](std::vector<UpnpArgumentDefinition> in) {
        in.insert(in.end(), listOut.begin(), listOut.end());
        return in;
    };
    // Built once, on the first call, and kept until the program ends, which suits the reference
    // UpnpService holds. SystemUpdateID and ContainerUpdateIDs are the two evented variables here,
    // so an initial event carries "0" and an empty text until they are set.
    static const UpnpServiceDefinition definition{
        "urn:schemas-upnp-org:service:ContentDirectory:1",
        "urn:upnp-org:serviceId:ContentDirectory",
        "ContentDirectory",
        {
            {"GetSearchCapabilities", {{"SearchCaps", true, "SearchCapabilities"}}},
            {"GetSortCapabilities", {{"SortCaps", true, "SortCapabilities"}}},
            {"GetSystemUpdateID", {{"Id", true, "SystemUpdateID"}}},
            {"Browse", withList({{"ObjectID", false, "A_ARG_TYPE_ObjectID"},
                                 {"BrowseFlag", false, "A_ARG_TYPE_BrowseFlag"},
                                 {"Filter", false, "A_ARG_TYPE_Filter"},
                                 {"StartingIndex", false, "A_ARG_TYPE_Index"},
                                 {"RequestedCount", false, "A_ARG_TYPE_Count"},
                                 {"SortCriteria", false, "A_ARG_TYPE_SortCriteria"}})},
            {"Search", withList({{"ContainerID", false, "A_ARG_TYPE_ObjectID"},
                                 {"SearchCriteria", false, "A_ARG_TYPE_SearchCriteria"},
                                 {"Filter", false, "A_ARG_TYPE_Filter"},
                                 {"StartingIndex", false, "A_ARG_TYPE_Index"},
                                 {"RequestedCount", false, "A_ARG_TYPE_Count"},
                                 {"SortCriteria", false, "A_ARG_TYPE_SortCriteria"}})},
        },
        {
            {"SearchCapabilities", "string", false, {}, ""},
            {"SortCapabilities", "string", false, {}, ""},
            {"SystemUpdateID", "ui4", true, {}, "0"},
            {"ContainerUpdateIDs", "string", true, {}, ""},
            {"A_ARG_TYPE_ObjectID", "string", false, {}, ""},
            {"A_ARG_TYPE_Result", "string", false, {}, ""},
            {"A_ARG_TYPE_SearchCriteria", "string", false, {}, ""},
            {"A_ARG_TYPE_BrowseFlag", "string", false, {"BrowseMetadata", "BrowseDirectChildren"}, ""},
            {"A_ARG_TYPE_Filter", "string", false, {}, ""},
            {"A_ARG_TYPE_SortCriteria", "string", false, {}, ""},
            {"A_ARG_TYPE_Index", "ui4", false, {}, "0"},
            {"A_ARG_TYPE_Count", "ui4", false, {}, "0"},
            {"A_ARG_TYPE_UpdateID", "ui4", false, {}, "0"},
        }};
    return definition;
}

const UpnpServiceDefinition& ConnectionManager() {
    // CurrentConnectionIDs defaults to "0", the one ID OnGetCurrentConnectionInfo accepts, so the
    // two must change together. The ID types are the signed i4, which the "-1" that handler
    // answers for three of them needs. Its "Output" and "OK" are among the allowed values listed
    // here.
    static const UpnpServiceDefinition definition{
        "urn:schemas-upnp-org:service:ConnectionManager:1",
        "urn:upnp-org:serviceId:ConnectionManager",
        "ConnectionManager",
        {
            {"GetProtocolInfo", {{"Source", true, "SourceProtocolInfo"}, {"Sink", true, "SinkProtocolInfo"}}},
            {"GetCurrentConnectionIDs", {{"ConnectionIDs", true, "CurrentConnectionIDs"}}},
            {"GetCurrentConnectionInfo",
             {{"ConnectionID", false, "A_ARG_TYPE_ConnectionID"},
              {"RcsID", true, "A_ARG_TYPE_RcsID"},
              {"AVTransportID", true, "A_ARG_TYPE_AVTransportID"},
              {"ProtocolInfo", true, "A_ARG_TYPE_ProtocolInfo"},
              {"PeerConnectionManager", true, "A_ARG_TYPE_ConnectionManager"},
              {"PeerConnectionID", true, "A_ARG_TYPE_ConnectionID"},
              {"Direction", true, "A_ARG_TYPE_Direction"},
              {"Status", true, "A_ARG_TYPE_ConnectionStatus"}}},
        },
        {
            {"SourceProtocolInfo", "string", true, {}, ""},
            {"SinkProtocolInfo", "string", true, {}, ""},
            {"CurrentConnectionIDs", "string", true, {}, "0"},
            {"A_ARG_TYPE_ConnectionStatus", "string", false,
             {"OK", "ContentFormatMismatch", "InsufficientBandwidth", "UnreliableChannel", "Unknown"}, "Unknown"},
            {"A_ARG_TYPE_ConnectionManager", "string", false, {}, ""},
            {"A_ARG_TYPE_Direction", "string", false, {"Input", "Output"}, "Output"},
            {"A_ARG_TYPE_ProtocolInfo", "string", false, {}, ""},
            {"A_ARG_TYPE_ConnectionID", "i4", false, {}, "0"},
            {"A_ARG_TYPE_AVTransportID", "i4", false, {}, "0"},
            {"A_ARG_TYPE_RcsID", "i4", false, {}, "0"},
        }};
    return definition;
}

const UpnpServiceDefinition& MediaReceiverRegistrar() {
    // The short name is what OnAction compares and what the paths are built from, giving
    // /X_MS_MediaReceiverRegistrar/control for instance. A_ARG_TYPE_Result is an int here and a
    // string in ContentDirectory; the two do not clash, as each service keeps its own variables.
    // All four update IDs are evented, so a new subscriber's initial event has four properties.
    static const UpnpServiceDefinition definition{
        "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1",
        "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar",
        "X_MS_MediaReceiverRegistrar",
        {
            {"IsAuthorized", {{"DeviceID", false, "A_ARG_TYPE_DeviceID"}, {"Result", true, "A_ARG_TYPE_Result"}}},
            {"RegisterDevice",
             {{"RegistrationReqMsg", false, "A_ARG_TYPE_RegistrationReqMsg"},
              {"RegistrationRespMsg", true, "A_ARG_TYPE_RegistrationRespMsg"}}},
            {"IsValidated", {{"DeviceID", false, "A_ARG_TYPE_DeviceID"}, {"Result", true, "A_ARG_TYPE_Result"}}},
        },
        {
            {"A_ARG_TYPE_DeviceID", "string", false, {}, ""},
            {"A_ARG_TYPE_Result", "int", false, {}, "0"},
            {"A_ARG_TYPE_RegistrationReqMsg", "bin.base64", false, {}, ""},
            {"A_ARG_TYPE_RegistrationRespMsg", "bin.base64", false, {}, ""},
            {"AuthorizationGrantedUpdateID", "ui4", true, {}, "0"},
            {"AuthorizationDeniedUpdateID", "ui4", true, {}, "0"},
            {"ValidationSucceededUpdateID", "ui4", true, {}, "0"},
            {"ValidationRevokedUpdateID", "ui4", true, {}, "0"},
        }};
    return definition;
}

}  // namespace UpnpServices
