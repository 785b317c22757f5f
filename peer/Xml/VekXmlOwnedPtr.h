#pragma once
// The owner of an optional record member (an optional sequence or an optional
// record): deleted with the record, deep-copied when the record is copied,
// never shared between two records. A record with virtual operations is
// copied as its own most derived type.

#include <type_traits>
#include <utility>

#include "VekXmlRegistry.h"

template <class T>
class VekXmlOwnedPtr {
public:
    VekXmlOwnedPtr() = default;
    explicit VekXmlOwnedPtr(T* value) : _value(value) {}
    VekXmlOwnedPtr(const VekXmlOwnedPtr& other) : _value(clone(other._value)) {}
    VekXmlOwnedPtr(VekXmlOwnedPtr&& other) noexcept : _value(other.release()) {}
    VekXmlOwnedPtr& operator=(const VekXmlOwnedPtr& other) {
        if (this != &other)
            reset(clone(other._value));
        return *this;
    }
    VekXmlOwnedPtr& operator=(VekXmlOwnedPtr&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~VekXmlOwnedPtr() { delete _value; }

    T* get() const { return _value; }
    T& operator*() const { return *_value; }
    T* operator->() const { return _value; }
    explicit operator bool() const { return _value != nullptr; }

    // Deletes the owned value and takes `value` (null: absent).
    void reset(T* value = nullptr) {
        T* old = _value;
        _value = value;
        delete old;
    }
    T* release() {
        T* value = _value;
        _value = nullptr;
        return value;
    }
    // Replaces the value by a new default one and returns it.
    T& emplace() {
        reset(new T());
        return *_value;
    }

private:
    static T* clone(const T* value) {
        if (value == nullptr)
            return nullptr;
        if constexpr (std::is_base_of_v<VekXmlRecord, T>)
            return static_cast<T*>(VekXmlRegistry::Instance().CloneRecord(*value));
        else
            return new T(*value);
    }

    T* _value = nullptr;
};
