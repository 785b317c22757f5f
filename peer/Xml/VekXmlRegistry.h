#pragma once
// The registry of every type the binding knows: records, enumerations,
// sequences, strings and the primitive kinds. Each type gets an integer
// identifier on its first use (VekXmlTypeId<T>() in VekXmlBinding.h); the
// identifiers mean nothing outside the process and never reach a document.
// Generic operations keyed by the identifier create, delete, reset, copy,
// write and read a value of any registered type.

#include <deque>
#include <mutex>
#include <string>

#include "VekXml.h"

struct VekXmlTypeInfo {
    std::string name;  // records and enumerations: their type name
    void* (*create)() = nullptr;
    void (*destroy)(void* value) = nullptr;
    void (*reset)(void* value) = nullptr;
    void (*copy)(void* target, const void* source) = nullptr;
    void (*write)(VekXmlContext& context, const char* tag, const void* value) = nullptr;
    bool (*read)(VekXmlContext& context, const VekXmlStartTag& tag, void* value) = nullptr;
    // Records with virtual operations: a new copy of the record's own type.
    VekXmlRecord* (*cloneRecord)(const VekXmlRecord& record) = nullptr;
};

class VekXmlRegistry {
public:
    static VekXmlRegistry& Instance();

    // Adds a type and returns its identifier (from 1). Used by VekXmlTypeId.
    int Register(VekXmlTypeInfo info);

    // The type with that identifier or name, or null.
    const VekXmlTypeInfo* Find(int id) const;
    int FindByName(const std::string& name) const;  // 0 when unknown

    // A new default value of the type (delete it with Delete), or null.
    void* Instantiate(int id) const;
    void Delete(int id, void* value) const;
    // A new copy of a record, of the record's own (most derived) type.
    VekXmlRecord* CloneRecord(const VekXmlRecord& record) const;
    // Writes a value of a registered type as one element.
    bool PutElement(VekXmlContext& context, const void* value, const char* tag, int id) const;
    // Reads the next element as the registered type whose name is the
    // element's local name; the new value (and its type in *id), or null.
    void* GetElement(VekXmlContext& context, int* id) const;

private:
    VekXmlRegistry() = default;

    mutable std::mutex _mutex;
    std::deque<VekXmlTypeInfo> _types;  // a deque keeps the entries in place
};
