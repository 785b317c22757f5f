#pragma once
// The declarations of a UPnP service: its actions with their arguments and
// its state variables. The service description, argument checks and eventing
// are all derived from these tables.

#include <string>
#include <vector>

struct UpnpArgumentDefinition {
    const char* name;
    bool out;
    const char* stateVariable;  // the related state variable
};

struct UpnpActionDefinition {
    const char* name;
    std::vector<UpnpArgumentDefinition> arguments;
};

struct UpnpStateVariableDefinition {
    const char* name;
    const char* dataType;  // "string", "ui4", "i4", "bin.base64", ...
    bool evented;
    std::vector<const char*> allowedValues;
    const char* defaultValue;
};

struct UpnpServiceDefinition {
    const char* type;       // "urn:schemas-upnp-org:service:ContentDirectory:1"
    const char* id;         // "urn:upnp-org:serviceId:ContentDirectory"
    const char* shortName;  // the first segment of its URL paths
    std::vector<UpnpActionDefinition> actions;
    std::vector<UpnpStateVariableDefinition> variables;

    const UpnpActionDefinition* FindAction(const std::string& name) const;
    const UpnpStateVariableDefinition* FindVariable(const std::string& name) const;
    // The service description (SCPD).
    std::string DescriptionXml() const;
};

namespace UpnpServices {
const UpnpServiceDefinition& ContentDirectory();
const UpnpServiceDefinition& ConnectionManager();
const UpnpServiceDefinition& MediaReceiverRegistrar();
}  // namespace UpnpServices
