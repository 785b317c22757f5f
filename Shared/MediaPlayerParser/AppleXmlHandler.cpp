/*
 * Turns SAX events into one callback per closed element. A start tag pushes a node holding the
 * element's name and the pending key, character data gathers in one text buffer, and an end tag
 * either stores that text as the pending key or hands it to HandleKeyValueLeaf before popping the
 * node. The key and text buffers are shared by the nesting levels, so each start tag empties them.
 * Errors leave as exceptions, which stop the parse.
 */
#include "AppleXmlParser.h"

#include "VekTrace.h"

#include <xercesc/sax/SAXParseException.hpp>

#include <climits>
#include <stdexcept>

namespace {

// Ends a parse whose element text outgrew AppleXmlHandler::kMaxTextBytes.
class TextTooLong : public std::length_error {
public:
    TextTooLong() : std::length_error("element text too long") {}
};

// Clamps a location to INT_MAX, since XMLFileLoc can hold values that the int of the %d
// conversions cannot.
int traceNumber(XMLFileLoc value) {
    return value > static_cast<XMLFileLoc>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

void traceParseException(const char* kind, const xercesc::SAXParseException& exception) {
    const AppleXmlParser::XmlStringDecoder message(exception.getMessage());
    VEK_ERROR("AppleXmlHandler::error(): parse exception: %s at line %d column %d: <%s>", kind,
              traceNumber(exception.getLineNumber()), traceNumber(exception.getColumnNumber()), message.GetText());
}

}  // namespace

AppleXmlHandler::AppleXmlHandler() = default;
AppleXmlHandler::~AppleXmlHandler() = default;

void AppleXmlHandler::startElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const qname,
                                   const xercesc::Attributes&) {
    // Without namespace processing the parser leaves the local name empty
    // and reports the element's whole name as its qualified name.
    const bool hasLocalName = localname != nullptr && localname[0] != 0;
    const AppleXmlParser::XmlStringDecoder name(hasLocalName ? localname : qname);
    // The pending key is copied into the node before it is cleared, so the element keeps its key
    // while its first child starts with none.
    _stack.push_back(ParseNode{name.ToStdString(), _currentKey});
    _currentKey.clear();
    _currentText.clear();
}

void AppleXmlHandler::characters(const XMLCh* const chars, const XMLSize_t length) {
    const AppleXmlParser::XmlStringDecoder text(chars, length);
    // Checked before appending, so the buffer stays within the limit; text of exactly
    // kMaxTextBytes still passes.
    if (_currentText.size() + static_cast<size_t>(text.GetLength()) > kMaxTextBytes) {
        VEK_ERROR("AppleXmlHandler::characters(): text of one element longer than %zu bytes", kMaxTextBytes);
        throw TextTooLong();
    }
    _currentText.append(text.GetText(), static_cast<size_t>(text.GetLength()));
}

void AppleXmlHandler::endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) {
    // The parser reports only well-nested documents, so the innermost open
    // element is the one that ends.
    if (_stack.empty())
        return;
    // The reference points into the stack, so the pop has to come last: the callback still reads
    // the node's key and name through it.
    const ParseNode& node = _stack.back();
    if (node.elementName == APPLE_XML_TYPE_KEY)
        _currentKey = _currentText;
    else
        HandleKeyValueLeaf(node.key, node.elementName, _currentText, _stack);
    _currentText.clear();
    _stack.pop_back();
}

void AppleXmlHandler::warning(const xercesc::SAXParseException& exception) {
    traceParseException("warning", exception);
}

void AppleXmlHandler::error(const xercesc::SAXParseException& exception) {
    traceParseException("error", exception);
    throw xercesc::SAXParseException(exception);
}

void AppleXmlHandler::fatalError(const xercesc::SAXParseException& exception) {
    traceParseException("fatal error", exception);
    throw xercesc::SAXParseException(exception);
}
