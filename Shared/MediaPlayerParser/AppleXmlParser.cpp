/*
 * Runs one property list through a SAX2 reader and converts the parser's UTF-16 text to UTF-8.
 * Scan creates and configures a reader, gets a handler from CreateHandler, and lets the reader
 * pull bytes through the filtering input source and push events into the handler. An exception or
 * a missing handler makes it return false. A XercesLibraryScope has to be alive meanwhile, because
 * the reader depends on the initialised library.
 */
#include "AppleXmlParser.h"

#include "VekTrace.h"
#include "XercesFilteredInputStream.h"

#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstdint>
#include <memory>

using namespace xercesc;

namespace {

// Keeps the cast of the count to int32_t in range; longer text is treated like text that fails to
// convert.
constexpr XMLSize_t kMaxDecodedUnits = INT32_MAX / 2;

// Null or zero-length input gives an empty string without a trace, whereas a failed conversion
// gives an empty string and is traced.
VekUtf8String decode(const XMLCh* text, XMLSize_t count) {
    if (text == nullptr || count == 0)
        return VekUtf8String();
    if (count <= kMaxDecodedUnits) {
        VekUtf8String utf8(VekUtf16String(reinterpret_cast<const uint16_t*>(text), static_cast<int32_t>(count)));
        if (utf8.IsValid())
            return utf8;
    }
    VEK_ERROR("AppleXmlParser: string conversion failed");
    return VekUtf8String();
}

// Nothing is validated, no namespace is processed and nothing outside the
// document is read: no DTD, no external entity (an entity the document
// declares as external stops the parse instead of being fetched).
void configure(SAX2XMLReader& reader, SecurityManager& security) {
    const XMLCh* const offFeatures[] = {
        XMLUni::fgSAX2CoreValidation,   XMLUni::fgXercesLoadExternalDTD,    XMLUni::fgSAX2CoreNameSpaces,
        XMLUni::fgXercesSchema,         XMLUni::fgXercesSchemaFullChecking, XMLUni::fgSAX2CoreNameSpacePrefixes,
    };
    for (const XMLCh* feature : offFeatures)
        reader.setFeature(feature, false);
    reader.setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    security.setEntityExpansionLimit(AppleXmlParser::kEntityExpansionLimit);
    // The reader keeps only the pointer, so the security manager has to outlive the parse; Scan
    // declares it ahead of the reader.
    reader.setProperty(XMLUni::fgXercesSecurityManager, &security);
}

}  // namespace

AppleXmlParser::XmlStringDecoder::XmlStringDecoder(const XMLCh* text, XMLSize_t count)
    : VekUtf8String(decode(text, count)) {}

AppleXmlParser::XmlStringDecoder::XmlStringDecoder(const XMLCh* text)
    : XmlStringDecoder(text, text == nullptr ? 0 : XMLString::stringLen(text)) {}

AppleXmlParser::~AppleXmlParser() = default;

bool AppleXmlParser::Scan(const VekFilePath& path) {
    // Declared in the reverse order of their deletion: the input source
    // (inside the try), then the handler, then the reader.
    SecurityManager security;
    std::unique_ptr<SAX2XMLReader> reader;
    std::unique_ptr<AppleXmlHandler> handler;
    bool parsed = false;
    try {
        reader.reset(XMLReaderFactory::createXMLReader(XMLPlatformUtils::fgMemoryManager));
        configure(*reader, security);
        handler.reset(CreateHandler());
        if (!handler) {
            VEK_ERROR("AppleXmlParser::Scan(): no handler");
            return false;
        }
        reader->setContentHandler(handler.get());
        reader->setErrorHandler(handler.get());
        const VekUtf16String name(path);
        // The pointer refers to the units inside name, which therefore stays in scope for the
        // whole parse.
        const XMLCh* units = reinterpret_cast<const XMLCh*>(name.GetUnits());
        FilteredLocalFileInputSource source(units);
        reader->parse(source);
        // Reached only when parse() returned normally; an exception leaves parsed at false.
        parsed = reader->getErrorCount() == 0;
    } catch (const XMLException& exception) {
        const XmlStringDecoder message(exception.getMessage());
        VEK_ERROR("AppleXmlParser::Scan(): XML exception %s", message.GetText());
    } catch (...) {
        // TextTooLong and SAXParseException land here, since neither derives from XMLException;
        // the handler has already traced their details.
        VEK_ERROR("AppleXmlParser::Scan(): unknown exception");
    }
    return parsed;
}

XercesLibraryScope::XercesLibraryScope() { XMLPlatformUtils::Initialize(); }
XercesLibraryScope::~XercesLibraryScope() { XMLPlatformUtils::Terminate(); }
