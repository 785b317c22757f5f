#pragma once
// Lets one owner replace a shared object (a friend link's current transport
// connection) while other threads still use the old one.
//
// The holder owns the current object and keeps one reference to it itself;
// users take references with AddReference and give each back with
// RemoveReference. A replaced object that is still referenced is retired and
// deleted when its last reference comes back. All references must be given
// back before the holder is destroyed. Every operation holds the holder's
// mutex throughout, including the deletion of an object.

#include "VekTrace.h"

#include <cstdint>
#include <cstddef>
#include <list>
#include <mutex>
#include <utility>

template <typename T>
class ReferenceCountedPointer {
public:
    ReferenceCountedPointer() = default;
    ~ReferenceCountedPointer() {
        std::lock_guard<std::mutex> lock(_mutex);
        adopt(nullptr);
        // A retired object still referenced is left alone: its user still
        // holds it.
        VEK_ASSERT(_referencedOldObjects.empty());
    }
    ReferenceCountedPointer(const ReferenceCountedPointer&) = delete;
    ReferenceCountedPointer& operator=(const ReferenceCountedPointer&) = delete;

    // Makes `object` (owned from now on, or none) current; the previous one is
    // deleted or, while referenced, retired.
    void AdoptObjectAndAddReference(T* object) {
        std::lock_guard<std::mutex> lock(_mutex);
        adopt(object);
    }

    // The current object with one more reference, or none.
    T* AddReference() {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_currentObject.first == NULL)
            return NULL;
        VEK_ASSERT(_currentObject.second > 0);
        ++_currentObject.second;
        return _currentObject.first;
    }

    // Gives back a reference obtained from AddReference; none is ignored.
    void RemoveReference(T* object) {
        if (object == NULL)
            return;
        std::lock_guard<std::mutex> lock(_mutex);
        // The holder's own reference to the current object is never given
        // back here, so the count stays at least 1.
        if (object == _currentObject.first && _currentObject.second > 1) {
            --_currentObject.second;
            return;
        }
        for (auto i = _referencedOldObjects.begin(); i != _referencedOldObjects.end(); ++i) {
            if (i->first != object)
                continue;
            VEK_ASSERT(i->first != NULL);
            VEK_ASSERT(i->second > 0);
            if (--i->second <= 0) {
                delete i->first;
                _referencedOldObjects.erase(i);
            }
            return;
        }
        VEK_ASSERT(false);
    }

private:
    // Drops the holder's own reference to the current object, then makes
    // `object` current. Called with the mutex held.
    void adopt(T* object) {
        VEK_ASSERT(_currentObject.first == NULL || _currentObject.second > 0);
        if (_currentObject.first != NULL) {
            if (--_currentObject.second <= 0)
                delete _currentObject.first;
            else
                _referencedOldObjects.push_back(_currentObject);
        }
        _currentObject = std::make_pair(object, object != NULL ? 1 : 0);
    }

    std::mutex _mutex;
    std::pair<T*, int32_t> _currentObject{NULL, 0};
    std::list<std::pair<T*, int32_t>> _referencedOldObjects;
};
