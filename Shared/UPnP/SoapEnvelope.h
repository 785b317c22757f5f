#pragma once
// The SOAP envelopes of UPnP control: the reader of an action request (expat,
// no document type, bounded in size, depth and argument count) and the
// writers of the action's answer and of a UPnP error.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct SoapActionRequest {
    std::string serviceType;  // the action element's namespace
    std::string name;         // the action element's local name
    std::vector<std::pair<std::string, std::string>> arguments;  // in their order
};

namespace SoapEnvelope {
constexpr size_t kMaxSize = 65536;
constexpr size_t kMaxArguments = 64;

// False, with the reason, for anything but one well-formed envelope holding
// one action with plain-text arguments; a document type (and so any entity
// declaration) is refused.
bool ReadAction(const std::string& body, SoapActionRequest& action, std::string& error);

// The answer to an action: its out arguments in their order.
std::string WriteResponse(const std::string& serviceType, const std::string& action,
                          const std::vector<std::pair<std::string, std::string>>& arguments);
// A UPnP error as a SOAP fault.
std::string WriteFault(int errorCode, const std::string& description);
}  // namespace SoapEnvelope
