// Fuzz entry point: what a friend's presence carries that this side reads,
// parsed by the XMPP library's own parser as the client does. The groups
// extension (a presence holding it, or the element alone) must write an
// element that reads back to the same users and groups; the same bytes as a
// roster name must split into a name and a hexadecimal value only where the
// name ends in the value's suffix.

#include "GlooxRoster.h"
#include "FuzzInvariant.h"
#include "GroupExtension.h"

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* what) { FuzzInvariantBroken("presence extensions", what, gData, gSize); }

bool sameUsers(const std::vector<gloox::User>& a, const std::vector<gloox::User>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].groups != b[i].groups)
            return false;
    return true;
}

// Collects the complete elements the parser hands out (clones: the parser
// deletes its own).
class Collector : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override {
        if (tag != nullptr && _tags.size() < 16)
            _tags.push_back(tag->clone());
    }
    std::vector<gloox::Tag*> Take() { return std::move(_tags); }

private:
    std::vector<gloox::Tag*> _tags;
};

std::vector<gloox::Tag*> parse(const std::string& text) {
    Collector collector;
    gloox::Parser parser(&collector);
    std::string copy = text;
    parser.feed(copy);
    return collector.Take();
}

void checkGroups(const gloox::Tag* x) {
    const gloox::GroupExtension read(x);
    std::unique_ptr<gloox::Tag> written(read.tag());
    if (!written)
        fail("the extension wrote no element");
    const std::vector<gloox::Tag*> again = parse(written->xml());
    if (again.size() != 1)
        fail("the written extension does not parse as one element");
    const gloox::GroupExtension reread(again[0]);
    delete again[0];
    if (!sameUsers(read.users(), reread.users()))
        fail("the written extension reads back other users or groups");
}

void checkNickname(const std::string& name) {
    std::string shown;
    int64_t value = 0;
    GlooxRoster::parseNickname(name, shown, value);
    if (name.compare(0, shown.size(), shown) != 0)
        fail("the shown name is not the start of the roster name");
    if (shown.size() == name.size())
        return;
    const std::string rest = name.substr(shown.size());
    static const std::string kSuffix = " _hv_pr:";
    if (rest.compare(0, kSuffix.size(), kSuffix) != 0 || rest.size() == kSuffix.size() ||
        rest.find_first_not_of("0123456789abcdefABCDEF", kSuffix.size()) != std::string::npos)
        fail("a name was cut where no value suffix stands");
    if (value <= 0 && value != std::numeric_limits<int64_t>::max())
        fail("a value that is neither positive nor the largest");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gData = data;
    gSize = size;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (gloox::Tag* tag : parse(text)) {
        if (tag->name() == "x") {
            checkGroups(tag);
        } else {
            for (const gloox::Tag* child : tag->findChildren("x"))
                if (child->xmlns() == gloox::XMLNS_X_HALVANEMEDIA)
                    checkGroups(child);
        }
        delete tag;
    }
    checkNickname(text);
    return 0;
}
