/*
 * Keeps sole ownership of an array: copying is deleted, a move leaves the source null, and what is
 * held is freed with delete[], so memory from plain new or malloc must not go in.
 */
#pragma once
// Owning holder of one array allocated with new[]; giving it a new array
// frees the one it held.

#include <cstddef>

template <typename T>
class VekArrayAutoPtr {
public:
    explicit VekArrayAutoPtr(T* array = nullptr) : _array(array) {}
    ~VekArrayAutoPtr() { delete[] _array; }

    VekArrayAutoPtr(const VekArrayAutoPtr&) = delete;
    VekArrayAutoPtr& operator=(const VekArrayAutoPtr&) = delete;
    VekArrayAutoPtr(VekArrayAutoPtr&& other) noexcept : _array(other.release()) {}
    VekArrayAutoPtr& operator=(VekArrayAutoPtr&& other) noexcept {
        // Moving onto itself keeps the array: release has already set _array to null, so reset
        // frees nothing and stores the pointer back.
        reset(other.release());
        return *this;
    }

    VekArrayAutoPtr& operator=(T* array) {
        reset(array);
        return *this;
    }
    void reset(T* array = nullptr) {
        if (array != _array) {
            delete[] _array;
            _array = array;
        }
    }
    T* release() {
        T* a = _array;
        _array = nullptr;
        return a;
    }
    T* get() const { return _array; }
    T& operator[](std::size_t i) const { return _array[i]; }
    explicit operator bool() const { return _array != nullptr; }

private:
    T* _array;
};
