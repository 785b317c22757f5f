#pragma once
// The bytes the binding writes for a record, as a string; a record the
// binding refuses to write fails the test.

#include <gtest/gtest.h>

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

}  // namespace xmltest
