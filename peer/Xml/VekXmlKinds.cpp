// The primitive member kinds and the reading of a record's children.

#include <limits>

#include "VekTrace.h"
#include "VekXmlBinding.h"

namespace {

// The element's text for a number, truth value or enumeration: its first
// characters only, after checking a type attribute against the kind.
bool readValueText(VekXmlContext& context, const VekXmlStartTag& tag, const char* typeName,
                   const char* otherTypeName, std::string& text) {
    if (!VekXmlReader::XsiTypeMatches(tag, typeName) &&
        (otherTypeName == nullptr || !VekXmlReader::XsiTypeMatches(tag, otherTypeName)))
        return false;
    return context.Reader().ReadText(tag, kVekXmlMaxValueChars, text);
}

}  // namespace

void VekXmlWriteString(VekXmlContext& context, const char* tag, const std::string& value) {
    context.Writer().TextElement(tag, value);
}

// A self-closing element leaves the string as it was; an empty one empties it.
bool VekXmlReadString(VekXmlContext& context, const VekXmlStartTag& tag, std::string& value) {
    if (!VekXmlReader::XsiTypeMatches(tag, "xsd:string"))
        return false;
    std::string text;
    if (!context.Reader().ReadText(tag, std::numeric_limits<size_t>::max(), text))
        return false;
    if (!tag.selfClosing)
        value = std::move(text);
    return true;
}

void VekXmlWriteUnsigned(VekXmlContext& context, const char* tag, uint32_t value) {
    char buffer[kVekXmlNumberBuffer];
    context.Writer().TextElement(tag, VekXmlFormatUnsigned(value, buffer));
}

// Empty or self-closing reads as 0.
bool VekXmlReadUnsigned32(VekXmlContext& context, const VekXmlStartTag& tag, uint32_t& value) {
    std::string text;
    return readValueText(context, tag, "xsd:unsignedInt", "xsd:unsignedLong", text) &&
           VekXmlParseUnsigned32(text, value);
}

bool VekXmlReadUnsigned16(VekXmlContext& context, const VekXmlStartTag& tag, uint16_t& value) {
    std::string text;
    uint32_t number;
    if (!readValueText(context, tag, "xsd:unsignedShort", nullptr, text) ||
        !VekXmlParseSmallUnsigned(text, 0xFFFF, number))
        return false;
    value = static_cast<uint16_t>(number);
    return true;
}

bool VekXmlReadUnsigned8(VekXmlContext& context, const VekXmlStartTag& tag, uint8_t& value) {
    std::string text;
    uint32_t number;
    if (!readValueText(context, tag, "xsd:unsignedByte", nullptr, text) ||
        !VekXmlParseSmallUnsigned(text, 0xFF, number))
        return false;
    value = static_cast<uint8_t>(number);
    return true;
}

void VekXmlWriteSigned(VekXmlContext& context, const char* tag, int32_t value) {
    char buffer[kVekXmlNumberBuffer];
    context.Writer().TextElement(tag, VekXmlFormatSigned(value, buffer));
}

bool VekXmlReadSigned32(VekXmlContext& context, const VekXmlStartTag& tag, int32_t& value) {
    std::string text;
    return readValueText(context, tag, "xsd:int", "xsd:long", text) &&
           VekXmlParseSigned32(text, value);
}

void VekXmlWriteDouble(VekXmlContext& context, const char* tag, double value) {
    char buffer[kVekXmlNumberBuffer];
    context.Writer().TextElement(tag, VekXmlFormatDouble(value, buffer));
}

bool VekXmlReadDouble(VekXmlContext& context, const VekXmlStartTag& tag, double& value) {
    std::string text;
    return readValueText(context, tag, "xsd:double", nullptr, text) &&
           VekXmlParseDouble(text, value);
}

void VekXmlWriteBool(VekXmlContext& context, const char* tag, bool value) {
    context.Writer().TextElement(tag, value ? "true" : "false");
}

// A self-closing element leaves the value as it was; an empty one reads false.
bool VekXmlReadBool(VekXmlContext& context, const VekXmlStartTag& tag, bool& value) {
    std::string text;
    if (!readValueText(context, tag, "xsd:boolean", nullptr, text))
        return false;
    return tag.selfClosing || VekXmlParseBool(text, value);
}

void VekXmlWriteEnum(VekXmlContext& context, const char* tag, const VekXmlEnumTable& table,
                     int32_t value) {
    char buffer[kVekXmlNumberBuffer];
    context.Writer().TextElement(tag, VekXmlFormatEnum(table.rows, value, buffer));
}

// As a truth value: a self-closing element leaves the value as it was.
bool VekXmlReadEnum(VekXmlContext& context, const VekXmlStartTag& tag, const VekXmlEnumTable& table,
                    int32_t& value) {
    std::string text;
    if (!readValueText(context, tag, table.typeName, nullptr, text))
        return false;
    return tag.selfClosing || VekXmlParseEnum(table.rows, text, value);
}

bool VekXmlReadChildren(VekXmlContext& context, const VekXmlStartTag& open,
                        std::string* messageName, VekXmlChildReader& children) {
    if (open.selfClosing)
        return true;
    VekXmlReader& reader = context.Reader();
    bool first = true;
    for (;;) {
        switch (reader.SkipToContent()) {
            case VekXmlReader::Next::End:
                return false;
            case VekXmlReader::Next::EndTag:
                return reader.ReadEndTag(open);
            case VekXmlReader::Next::Text:
                // Text where a child could start ends the members; the rest
                // of the element is skipped and the members keep their values.
                return reader.SkipContent(open);
            case VekXmlReader::Next::StartTag:
                break;
        }
        VekXmlStartTag child;
        if (!reader.ReadStartTag(child))
            return false;
        if (first && messageName != nullptr) {
            // A message record's first child is its name, whatever its tag.
            first = false;
            if (!VekXmlReadString(context, child, *messageName))
                return false;
            // The name becomes the root tag when the record is sent on. Empty
            // is the reset value of a record created during the read.
            const size_t fault = VekXmlNameFault(messageName->data(), messageName->size());
            if (!messageName->empty() && fault != std::string::npos) {
                VEK_WARNING("XML message name refused: not an XML name <length %zu, first bad byte at %zu>",
                            messageName->size(), fault);
                return false;
            }
            continue;
        }
        first = false;
        bool taken = false;
        if (!children.ReadChild(context, child, taken))
            return false;
        if (!taken && !reader.SkipContent(child))
            return false;
    }
}
