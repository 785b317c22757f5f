/*
 * Runs ContentDirectory actions in-process and turns the answers into plain structs. A test fills
 * an Action through In and Window, passes *action to a handler of the device, then reads what the
 * handler wrote with Out. ReadDidl turns such a Result text into its containers and items in
 * document order, by regular expressions and not an XML parser.
 */
#pragma once
// ContentDirectory actions made by code, as the device host hands them to
// the device, and the objects of their DIDL-Lite results read back.

#include "HttpUPnPServer.h"
#include "UpnpDeviceHost.h"
#include "UpnpServiceDefinition.h"

#include <regex>
#include <string>
#include <vector>

namespace upnpservertest {

class Action {
public:
    // The name must be one the ContentDirectory definition has, such as Browse or Search, because
    // the result of FindAction is dereferenced at once.
    explicit Action(const char* name) : _action(*_service.Definition().FindAction(name), _service, _context) {}
    Action& In(const std::string& name, const std::string& value) {
        _action.SetInArgument(name, value);
        return *this;
    }
    Action& Window(const std::string& start, const std::string& count, const std::string& filter = "*",
                   const std::string& sort = "") {
        return In("Filter", filter).In("StartingIndex", start).In("RequestedCount", count).In("SortCriteria", sort);
    }
    UpnpAction& operator*() { return _action; }
    const UpnpAction& operator*() const { return _action; }
    std::string Out(const char* name) const { return _action.GetOutArgumentValue(name); }

private:
    // Declared before _action, since members are built in this order and _action takes both
    // _service and _context.
    UpnpService _service{UpnpServices::ContentDirectory()};
    HttpRequestContext _context{"127.0.0.1", 0, "127.0.0.1", 0};
    UpnpAction _action;
};

// One object of a result, as far as the tests look at it.
struct DidlObject {
    bool container = false;
    std::string id, parentId, refId, title, upnpClass;
    int childCount = -1;
    int searchable = -1;
};

inline std::string Unescaped(std::string text) {
    // The ampersand entity comes last: &amp;lt; has to end as &lt; and would end as a bare < if
    // ampersands were decoded first.
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& entity : kEntities)
        for (size_t at = text.find(entity.first); at != std::string::npos; at = text.find(entity.first, at + 1))
            text.replace(at, std::string(entity.first).size(), entity.second);
    return text;
}

inline std::vector<DidlObject> ReadDidl(const std::string& didl) {
    static const std::regex kObject(R"(<(container|item) ([^>]*)>([\s\S]*?)</\1>)");
    // An absent attribute gives \x01, which differs from an empty value. id and parentId keep that
    // mark, while refID, childCount and searchable translate it below. The leading (^| ) keeps a
    // name from matching the tail of a longer one.
    const auto attribute = [](const std::string& attributes, const char* name) {
        std::smatch m;
        const std::regex pattern(std::string("(^| )") + name + "=\"([^\"]*)\"");
        return std::regex_search(attributes, m, pattern) ? Unescaped(m[2].str()) : std::string("\x01");
    };
    const auto element = [](const std::string& body, const char* name) {
        std::smatch m;
        const std::regex pattern(std::string("<") + name + "[^>]*>([^<]*)</" + name + ">");
        return std::regex_search(body, m, pattern) ? Unescaped(m[1].str()) : std::string();
    };
    std::vector<DidlObject> objects;
    for (std::sregex_iterator it(didl.begin(), didl.end(), kObject), end; it != end; ++it) {
        const std::string attributes = (*it)[2].str(), body = (*it)[3].str();
        DidlObject object;
        object.container = (*it)[1].str() == "container";
        object.id = attribute(attributes, "id");
        object.parentId = attribute(attributes, "parentID");
        const std::string ref = attribute(attributes, "refID");
        object.refId = ref == "\x01" ? "" : ref;
        const std::string count = attribute(attributes, "childCount");
        object.childCount = count == "\x01" ? -1 : std::stoi(count);
        const std::string searchable = attribute(attributes, "searchable");
        // As with childCount, -1 means not stated, which keeps a stated 0 distinct; a value that
        // is no number makes stoi throw.
        object.searchable = searchable == "\x01" ? -1 : std::stoi(searchable);
        object.title = element(body, "dc:title");
        object.upnpClass = element(body, "upnp:class");
        objects.push_back(object);
    }
    return objects;
}

}  // namespace upnpservertest
