#pragma once
// The base of the binding: the per-call context in which one document is
// written or read, the interface of every record type with virtual
// operations, and `VekXml`, the base class of every message record.

#include <memory>
#include <string>

#include "VekXmlReader.h"
#include "VekXmlWriter.h"

// The status of soap_put for a tag that cannot be a root tag (0 is success).
constexpr int kVekXmlTagRefused = 1;

// What the records that one read creates (sequence items, optional records
// and sequences) may take, in bytes, for a document of `length` bytes: a
// floor, two bytes per byte of document, and never more than the ceiling.
// The inflate cap bounds a document, not what it asks for: a message of tiny
// empty items would otherwise build whole records by the million. Documents
// the system writes need well under one byte per byte of document, and the
// ceiling holds a catalogue delta of some 200 000 songs or photos.
constexpr size_t kVekXmlCreationFloor = size_t{1} << 20;
constexpr size_t kVekXmlCreationPerDocumentByte = 2;
constexpr size_t kVekXmlCreationCeiling = size_t{128} << 20;
size_t VekXmlCreationBudget(size_t length);

// Everything one write or one read needs; made for one call and dropped after
// it, so calls on different threads never share anything.
class VekXmlContext {
public:
    // Writes one document, appending it to `out`.
    VekXmlContext(std::string& out, unsigned mode);
    // Reads the `length` bytes at `data`.
    VekXmlContext(const char* data, size_t length, unsigned mode);
    VekXmlContext(const VekXmlContext&) = delete;
    VekXmlContext& operator=(const VekXmlContext&) = delete;
    ~VekXmlContext();

    bool IsWriting() const { return _writer != nullptr; }
    VekXmlWriter& Writer() { return *_writer; }
    VekXmlReader& Reader() { return *_reader; }
    unsigned Mode() const { return _mode; }

    // Reading: takes `bytes` of new records from the read's budget. False
    // once the budget would be exceeded; the read must then fail.
    bool Allocate(size_t bytes);

private:
    unsigned _mode;
    size_t _budget = 0;
    std::unique_ptr<VekXmlWriter> _writer;
    std::unique_ptr<VekXmlReader> _reader;
};

// The virtual operations of a record type (message, derived and plain
// records). VekXmlBound (VekXmlBinding.h) implements them from the type's
// member table; the entry records without virtual operations do without.
class VekXmlRecord {
public:
    virtual ~VekXmlRecord() = default;

    // The registry identifier of the record's own type.
    virtual int soap_type() const = 0;
    // Sets every member to its declared reset value; owned parts are deleted.
    virtual void soap_default(VekXmlContext* context) = 0;
    // Writes the record as the top-level element (the declaration first);
    // kVekXmlTagRefused, with nothing written, when `tag` is not a name.
    virtual int soap_put(VekXmlContext* context, const char* tag, const char* type) const = 0;
    // Writes the record as one element with `tag`; returns 0.
    virtual int soap_out(VekXmlContext* context, const char* tag, int id,
                         const char* type) const = 0;
    // Reads the document's root element (`tag`) into the record and ignores
    // whatever follows it; the record, or null on failure.
    virtual void* soap_get(VekXmlContext* context, const char* tag, const char* type) = 0;
    // Reads the next element, which must have `tag`, into the record.
    virtual void* soap_in(VekXmlContext* context, const char* tag, const char* type) = 0;

protected:
    VekXmlRecord() = default;
    VekXmlRecord(const VekXmlRecord&) = default;
    VekXmlRecord& operator=(const VekXmlRecord&) = default;
};

// Base class of every message record. The message name is the root tag of the
// record's documents and the text of its first child, "xml-message-name".
class VekXml : public VekXmlRecord {
public:
    explicit VekXml(const char* messageName)
        : xmlMessageName(messageName != nullptr ? messageName : "") {}
    VekXml(const VekXml&) = default;
    VekXml& operator=(const VekXml&) = default;
    ~VekXml() override = default;

    // The message name, valid while the record lives and its name is unchanged.
    const char* getName() const { return xmlMessageName.c_str(); }

    std::string xmlMessageName;
};
