#pragma once
// Reads an Apple property list (the music player's library file, the photo
// library's album file) as SAX events and reduces it to one callback per
// closed element: the key that named it, its element name, its text and the
// stack of open elements. Importers derive their handler from AppleXmlHandler
// and their importer from AppleXmlParser.
//
// The files are written by other programs and read whole, so the reader
// validates nothing, fetches nothing (no DTD, no external entity: neither a
// local file nor a network address is ever opened on the document's word),
// bounds entity expansion and the text of one element, and reads the file
// through FilteredBinFileInputStream, which replaces the UTF-8 forms of the
// non-characters the XML parser refuses.
//
// The XML library must have been initialised for the process first
// (XercesLibraryScope, made once at start-up).

#include "VekFilePath.h"
#include "VekString.h"

#include <xercesc/sax2/DefaultHandler.hpp>

#include <cstddef>
#include <string>
#include <vector>

class AppleXmlHandler : public xercesc::DefaultHandler {
public:
    // One open element.
    struct ParseNode {
        std::string elementName;
        // The text of the "key" element just before this element's start
        // tag; empty when there was none.
        std::string key;
    };

    static constexpr const char* APPLE_XML_TYPE_PLIST = "plist";
    static constexpr const char* APPLE_XML_TYPE_DICT = "dict";
    static constexpr const char* APPLE_XML_TYPE_KEY = "key";
    static constexpr const char* APPLE_XML_TYPE_ARRAY = "array";
    static constexpr const char* APPLE_XML_TYPE_INTEGER = "integer";
    static constexpr const char* APPLE_XML_TYPE_STRING = "string";

    // The text gathered for one element is bounded, so that character data
    // made of many entity references cannot grow without end: a longer text
    // ends the parse.
    static constexpr size_t kMaxTextBytes = size_t{4} << 20;

    AppleXmlHandler();
    ~AppleXmlHandler() override;

    void characters(const XMLCh* const chars, const XMLSize_t length) override;
    void endDocument() override {}
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override;
    void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
    void processingInstruction(const XMLCh* const, const XMLCh* const) override {}
    void startDocument() override {}
    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const xercesc::Attributes& attrs) override;
    // A warning is traced; an error or a fatal error is traced and ends the
    // parse.
    void error(const xercesc::SAXParseException& exception) override;
    void fatalError(const xercesc::SAXParseException& exception) override;
    void warning(const xercesc::SAXParseException& exception) override;

    // Called at the end of every element but "key", with the element still
    // on `stack` (document element first). `key` is empty inside an array
    // and for the document element and the top dictionary; `value` is the
    // character data since the element's last child ended. May throw: the
    // exception ends the parse.
    virtual void HandleKeyValueLeaf(const std::string& key, const std::string& type, const std::string& value,
                                    const std::vector<ParseNode>& stack) = 0;

private:
    std::vector<ParseNode> _stack;
    std::string _currentKey;
    std::string _currentText;
};

class AppleXmlParser {
public:
    // UTF-8 text of the XML library's UTF-16 text (a count of code units, or
    // up to the NUL). Text that does not convert is traced and reads as "".
    class XmlStringDecoder : public VekUtf8String {
    public:
        XmlStringDecoder(const XMLCh* text, XMLSize_t count);
        explicit XmlStringDecoder(const XMLCh* text);
    };

    // Bounds the entity references the parser expands in one document; a
    // property list declares no entity of its own.
    static constexpr size_t kEntityExpansionLimit = 1000;

    virtual ~AppleXmlParser();

    // A new handler for one Scan, which takes it over.
    virtual AppleXmlHandler* CreateHandler() = 0;

    // Parses the file with a new handler; true when the parse ran to its end
    // without an error. The handler is deleted before Scan returns, on every
    // path; what it delivered before a failure stays with its owner.
    bool Scan(const VekFilePath& path);
};

// Initialises the XML library for the process while it lives; made once, at
// start-up, before the first Scan (and by the test programs' set-up).
class XercesLibraryScope {
public:
    XercesLibraryScope();
    ~XercesLibraryScope();
    XercesLibraryScope(const XercesLibraryScope&) = delete;
    XercesLibraryScope& operator=(const XercesLibraryScope&) = delete;
};
