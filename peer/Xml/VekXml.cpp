#include "VekXml.h"

VekXmlContext::VekXmlContext(std::string& out, unsigned mode)
    : _mode(mode), _writer(std::make_unique<VekXmlWriter>(out, mode)) {}

VekXmlContext::VekXmlContext(const char* data, size_t length, unsigned mode)
    : _mode(mode), _reader(std::make_unique<VekXmlReader>(data, length, mode)) {}

VekXmlContext::~VekXmlContext() = default;
