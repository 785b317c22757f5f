#pragma once
// The bytes the binding writes for a record, as a string (a record the
// binding refuses to write fails the test), and a record read back from them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "XmlSerialize.h"

namespace xmltest {

template <class T>
std::string Serialize(T& record, bool compressed, int options = 0) {
    VekXmlEncoded encoded{nullptr, 0, compressed};
    EXPECT_TRUE(XmlSerialize(record, encoded, options));
    std::string bytes(encoded.data, encoded.length);
    delete[] encoded.data;
    return bytes;
}

// The text form without its NUL: the document itself.
template <class T>
std::string Document(T& record) {
    std::string bytes = Serialize(record, false);
    if (!bytes.empty())
        bytes.pop_back();
    return bytes;
}

// The record read from the bytes, or null when the reader refuses them.
template <class T>
std::unique_ptr<T> Deserialize(const std::string& bytes) {
    T* out = nullptr;
    const bool ok = XmlAllocateAndDeserialize(bytes.data(), bytes.size(), &out, 0);
    EXPECT_EQ(ok, out != nullptr);
    return std::unique_ptr<T>(out);
}

}  // namespace xmltest
