/*
 * Builds a context around either a writer or a reader, giving a read a byte budget, sized from its
 * document, that Allocate draws down.
 */
#include "VekXml.h"

VekXmlContext::VekXmlContext(std::string& out, unsigned mode)
    : _mode(mode), _writer(std::make_unique<VekXmlWriter>(out, mode)) {}

VekXmlContext::VekXmlContext(const char* data, size_t length, unsigned mode)
    : _mode(mode),
      _budget(VekXmlCreationBudget(length)),
      _reader(std::make_unique<VekXmlReader>(data, length, mode)) {}

VekXmlContext::~VekXmlContext() = default;

bool VekXmlContext::Allocate(size_t bytes) {
    // Tested before subtracting, because the unsigned budget would wrap; a refusal leaves it
    // unchanged.
    if (bytes > _budget)
        return false;
    _budget -= bytes;
    return true;
}

size_t VekXmlCreationBudget(size_t length) {
    // Dividing avoids overflow for huge lengths; the ceiling applies from (128 - 1) / 2 = 63.5
    // MiB.
    if (length >= (kVekXmlCreationCeiling - kVekXmlCreationFloor) / kVekXmlCreationPerDocumentByte)
        return kVekXmlCreationCeiling;
    return kVekXmlCreationFloor + kVekXmlCreationPerDocumentByte * length;
}
