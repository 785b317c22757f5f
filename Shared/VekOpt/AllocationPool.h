#pragma once
// A pool of reusable objects of one type: released objects are kept (up to a
// limit) and handed out again, so hot paths such as the packet handling of a
// transport do not allocate per use.
//
// Pooled types derive from AllocationPoolObject, which carries the mark the
// pool sets on the objects it creates and the flag telling whether an object
// sits in the free list. An object without the mark was not made by a pool;
// releasing it, or releasing an object twice, is refused.

#include "PThreadUtils.h"
#include "VekTrace.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class AllocationPoolObject {
public:
    // Set by a pool on every object it creates.
    static constexpr uint32_t kValidMark = 0x2454DABE;

    bool IsValid() const { return _poolMark == kValidMark; }
    bool IsInFreePool() const { return _inFreePool; }

protected:
    AllocationPoolObject() = default;
    // A copy is a new object that no pool made.
    AllocationPoolObject(const AllocationPoolObject&) {}
    AllocationPoolObject& operator=(const AllocationPoolObject&) { return *this; }
    ~AllocationPoolObject() { _poolMark = 0; }

private:
    template <class T>
    friend class AllocationPool;

    uint32_t _poolMark = 0;
    bool _inFreePool = false;
};

template <class T>
class AllocationPool {
public:
    // Keeps at most `poolMax` free objects and lets at most `totalMax` exist.
    AllocationPool(int poolMax, int totalMax) : _poolMax(poolMax), _totalMax(totalMax) {
        VEK_ASSERT(poolMax <= totalMax);
    }

    // Objects still in use are the callers' to delete; only free ones go here.
    ~AllocationPool() {
        PThreadMutexLocker lock(_mutex);
        VEK_ASSERT((size_t) _objectCount == _free.size());
        for (T* object : _free)
            delete object;
        _free.clear();
    }

    AllocationPool(const AllocationPool&) = delete;
    AllocationPool& operator=(const AllocationPool&) = delete;

    // The free object released longest ago, else a new one; null when none
    // is free and `totalMax` objects exist.
    T* Get() {
        PThreadMutexLocker lock(_mutex);
        return getLocked();
    }

    // Keeps the object for reuse or destroys it; `object` becomes null. A null
    // object is ignored; a refused one (not made by a pool, or already free)
    // is left to the caller as it was.
    void Release(T*& object) {
        PThreadMutexLocker lock(_mutex);
        releaseLocked(object);
    }

    // Appends objects to the empty vector until it holds `count` or the pool
    // refuses; the number of objects in it.
    int GetVector(std::vector<T*>& objects, int count) {
        VEK_ASSERT(objects.size() == 0);
        VEK_ASSERT(count > 0);
        PThreadMutexLocker lock(_mutex);
        while (static_cast<int>(objects.size()) < count) {
            T* object = getLocked();
            if (!object)
                break;
            objects.push_back(object);
        }
        return static_cast<int>(objects.size());
    }

    // Releases every object of the vector under one lock and empties it.
    // Null entries are skipped.
    void ReleaseVector(std::vector<T*>& objects) {
        PThreadMutexLocker lock(_mutex);
        for (T*& object : objects)
            releaseLocked(object);
        objects.clear();
    }

    int GetPoolMax() const { return _poolMax; }
    int GetTotalMax() const { return _totalMax; }
    // Objects in existence, free or in use.
    int GetObjectCount() {
        PThreadMutexLocker lock(_mutex);
        return _objectCount;
    }
    int GetFreeCount() {
        PThreadMutexLocker lock(_mutex);
        return static_cast<int>(_free.size());
    }

private:
    typedef AllocationPoolObject Object;

    T* getLocked() {
        T* object = nullptr;
        if (!_free.empty()) {
            object = _free.back();
            _free.pop_back();
        } else {
            // Free objects count among those alive: only a new one can pass the limit.
            if (_objectCount >= _totalMax)
                return nullptr;
            object = new T();
            ((Object*) object)->_poolMark = Object::kValidMark;
            ++_objectCount;
        }
        ((Object*) object)->_inFreePool = false;
        return object;
    }

    void releaseLocked(T*& object) {
        if (!object)
            return;
        if (!((Object *) object)->IsValid() || ((Object *) object)->IsInFreePool()) {
            VEK_ASSERT(((Object *) object)->IsValid());
            VEK_ASSERT(!((Object *) object)->IsInFreePool());
            return;
        }
        if (static_cast<int>(_free.size()) < _poolMax) {
            ((Object*) object)->_inFreePool = true;
            _free.push_front(object);
        } else {
            delete object;
            --_objectCount;
        }
        object = nullptr;
    }

    const int _poolMax;
    const int _totalMax;
    PThreadMutex _mutex;
    int _objectCount = 0;
    std::deque<T*> _free;  // most recently released first
};
