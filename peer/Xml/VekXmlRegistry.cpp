/*
 * Gives each registered type an identifier, one more than its place in the list, and runs create,
 * destroy, clone, write and read through the function pointers stored for it. Lookups by
 * identifier go through Find, which gives null for 0 or a number out of range; the operations then
 * give null or false, or do nothing. The mutex covers only the list: Find releases it before a
 * stored function runs, so that function may itself register or look up types without a deadlock.
 */
#include "VekXmlRegistry.h"

#include "VekTrace.h"

VekXmlRegistry& VekXmlRegistry::Instance() {
    static VekXmlRegistry registry;
    return registry;
}

int VekXmlRegistry::Register(VekXmlTypeInfo info) {
    std::lock_guard<std::mutex> lock(_mutex);
    _types.push_back(std::move(info));
    return static_cast<int>(_types.size());
}

const VekXmlTypeInfo* VekXmlRegistry::Find(int id) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (id < 1 || static_cast<size_t>(id) > _types.size())
        return nullptr;
    // The entry is used after the lock is gone, which works because entries are only appended;
    // removing one would leave callers with a dangling pointer.
    return &_types[static_cast<size_t>(id) - 1];
}

int VekXmlRegistry::FindByName(const std::string& name) const {
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = 0; i < _types.size(); ++i) {
        if (_types[i].name == name)
            return static_cast<int>(i + 1);
    }
    return 0;
}

void* VekXmlRegistry::Instantiate(int id) const {
    const VekXmlTypeInfo* info = Find(id);
    return info != nullptr ? info->create() : nullptr;
}

void VekXmlRegistry::Delete(int id, void* value) const {
    const VekXmlTypeInfo* info = Find(id);
    VEK_ASSERT(info != nullptr || value == nullptr);
    if (info != nullptr && value != nullptr)
        info->destroy(value);
}

VekXmlRecord* VekXmlRegistry::CloneRecord(const VekXmlRecord& record) const {
    const VekXmlTypeInfo* info = Find(record.soap_type());
    VEK_ASSERT(info != nullptr && info->cloneRecord != nullptr);
    if (info == nullptr || info->cloneRecord == nullptr)
        return nullptr;
    return info->cloneRecord(record);
}

bool VekXmlRegistry::PutElement(VekXmlContext& context, const void* value, const char* tag,
                                int id) const {
    const VekXmlTypeInfo* info = Find(id);
    if (info == nullptr || value == nullptr || !context.IsWriting())
        return false;
    info->write(context, tag, value);
    return true;
}

void* VekXmlRegistry::GetElement(VekXmlContext& context, int* id) const {
    if (context.IsWriting())
        return nullptr;
    VekXmlReader& reader = context.Reader();
    const size_t start = reader.Position();
    VekXmlStartTag tag;
    if (reader.SkipToContent() != VekXmlReader::Next::StartTag || !reader.ReadStartTag(tag)) {
        // The position goes back so that the caller can try the same element another way. Once
        // read has begun, a failure destroys the value but rewinds nothing here.
        reader.Restore(start);
        return nullptr;
    }
    const int found = FindByName(tag.LocalName());
    const VekXmlTypeInfo* info = Find(found);
    if (info == nullptr) {
        reader.Restore(start);
        return nullptr;
    }
    void* value = info->create();
    info->reset(value);
    if (!info->read(context, tag, value)) {
        info->destroy(value);
        return nullptr;
    }
    if (id != nullptr)
        *id = found;
    return value;
}
