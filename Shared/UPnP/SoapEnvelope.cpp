/*
 * Turns a SOAP request into a SoapActionRequest and builds the XML of answers and faults.
 * ReadAction runs expat once over the whole body; the C callbacks pass each event to a Reader,
 * which tracks the depth and fills the caller's action as elements open and text arrives. The
 * first rule broken stops the parse, and its reason takes precedence over expat's own message.
 * WriteResponse and WriteFault share no state with the reader and put their text together
 * directly.
 */
#include "SoapEnvelope.h"

#include "UpnpXml.h"

#include <cstring>
#include <expat.h>
#include <memory>

namespace {

constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
// Expat puts this between namespace and local name. XML 1.0 does not allow the character in a
// document, so it cannot be part of either.
constexpr char kSeparator = '\x1f';

// Reads the envelope's elements as a small state machine over their depth.
struct Reader {
    XML_Parser parser = nullptr;
    SoapActionRequest* action = nullptr;
    std::string error;
    int depth = 0;  // elements open, the one being started included
    bool inBody = false;
    bool sawAction = false;
    bool inArgument = false;
    // Counts the Body elements seen so far; unlike inBody it is not reset when one closes, which
    // is how a second one is noticed.
    int bodyDepth = 0;

    // Keeps the first reason only. XML_StopParser does not leave the running handler, and expat
    // may still deliver an event or two, so the handlers have to cope with being called after a
    // failure.
    void fail(const std::string& why) {
        if (error.empty())
            error = why;
        XML_StopParser(parser, XML_FALSE);
    }

    // "urn:x", the separator and "Play" give ns "urn:x" and local "Play". Expat leaves out the
    // separator for an element in no namespace, and ns is then empty.
    static void split(const XML_Char* qualified, std::string& ns, std::string& local) {
        const char* cut = std::strchr(qualified, kSeparator);
        if (!cut) {
            ns.clear();
            local = qualified;
            return;
        }
        ns.assign(qualified, cut);
        local = cut + 1;
    }

    void start(const XML_Char* qualified) {
        ++depth;
        std::string ns, local;
        split(qualified, ns, local);
        if (depth == 1) {
            if (ns != kEnvelopeNamespace || local != "Envelope")
                fail("not a SOAP envelope");
        } else if (depth == 2) {
            if (ns != kEnvelopeNamespace)
                fail("unexpected element in the envelope");
            else if (local == "Body") {
                if (bodyDepth++ > 0)
                    fail("two bodies");
                inBody = true;
            }
        } else if (depth == 3 && inBody) {
            if (sawAction)
                fail("more than one action");
            sawAction = true;
            // The action's namespace is the service type, so the prefix the sender chose does not
            // matter.
            action->serviceType = ns;
            action->name = local;
        } else if (depth == 4 && inBody) {
            if (action->arguments.size() >= SoapEnvelope::kMaxArguments)
                fail("too many arguments");
            else
                action->arguments.emplace_back(local, std::string());
            inArgument = true;
        } else if (inBody) {
            fail("an argument holds elements");
        }
    }

    void end() {
        // depth still counts the element being closed, so these tests come before the decrement.
        if (depth == 2)
            inBody = false;
        if (depth == 4)
            inArgument = false;
        --depth;
    }

    // Expat may deliver one value in several pieces, for instance "a&amp;b" as "a", "&" and "b",
    // so each is appended. White space between elements is dropped because the depth is not 4
    // there.
    void text(const XML_Char* data, int length) {
        if (inArgument && depth == 4 && !action->arguments.empty())
            action->arguments.back().second.append(data, static_cast<size_t>(length));
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) { static_cast<Reader*>(data)->start(name); }
void XMLCALL onEnd(void* data, const XML_Char*) { static_cast<Reader*>(data)->end(); }
void XMLCALL onText(void* data, const XML_Char* text, int length) { static_cast<Reader*>(data)->text(text, length); }
// Refusing the declaration as it starts also means that no document can define entities of its own
// to be expanded.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reader*>(data)->fail("document type declarations are refused");
}

}  // namespace

namespace SoapEnvelope {

// On false, error holds the reason and action may be partly filled, so callers should use it only
// on true.
bool ReadAction(const std::string& body, SoapActionRequest& action, std::string& error) {
    action = SoapActionRequest();
    error.clear();
    // Checked before a parser is made; the cast to int further down relies on kMaxSize fitting in
    // an int.
    if (body.size() > kMaxSize) {
        error = "envelope too large";
        return false;
    }
    std::unique_ptr<std::remove_pointer<XML_Parser>::type, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, kSeparator), &XML_ParserFree);
    if (!parser) {
        error = "no parser";
        return false;
    }
    Reader reader;
    reader.parser = parser.get();
    reader.action = &action;
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
    // External entities and parameter entities are never read.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // XML_TRUE marks this as the final piece, so a body cut off in the middle is an error rather
    // than a wait for more.
    const XML_Status status = XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
    // Comes before the status check because a stopped parse also reports failure, and expat's text
    // would say only that parsing was aborted.
    if (!reader.error.empty()) {
        error = reader.error;
        return false;
    }
    if (status != XML_STATUS_OK) {
        error = XML_ErrorString(XML_GetErrorCode(parser.get()));
        return false;
    }
    // Well-formed XML may still lack an action, for example with an empty Body, and an action in
    // no namespace names no service.
    if (!reader.sawAction || action.name.empty() || action.serviceType.empty()) {
        error = "no action in the body";
        return false;
    }
    return true;
}

std::string WriteResponse(const std::string& serviceType, const std::string& action,
                          const std::vector<std::pair<std::string, std::string>>& arguments) {
    // Written in place: a Browse answer's Result is megabytes, and each
    // element built apart would be one more copy of it. A DIDL listing grows
    // by about a third once escaped; room to spare costs nothing until it is
    // written, whereas outgrowing the room copies the answer into fresh
    // memory that is all faulted in again.
    size_t expected = 320 + 2 * action.size() + serviceType.size();
    for (const auto& argument : arguments)
        expected += 2 * argument.first.size() + 5 + argument.second.size() + argument.second.size() / 2;
    std::string xml;
    xml.reserve(expected);
    xml += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
           "<u:";
    // Written as it stands, unlike the service type, so it has to be a valid XML element name.
    xml += action;
    xml += "Response xmlns:u=\"";
    UpnpXml::AppendEscaped(xml, serviceType);
    xml += "\">";
    for (const auto& argument : arguments)
        UpnpXml::AppendElement(xml, argument.first.c_str(), argument.second);
    xml += "</u:";
    xml += action;
    xml += "Response></s:Body></s:Envelope>";
    return xml;
}

// The fault code and string are the same for every error; only the number and the description
// vary. The default namespace declared on UPnPError also covers unprefixed elements inside it.
std::string WriteFault(int errorCode, const std::string& description) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
           "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">" +
           UpnpXml::Element("errorCode", std::to_string(errorCode)) +
           UpnpXml::Element("errorDescription", description) +
           "</UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

}  // namespace SoapEnvelope
