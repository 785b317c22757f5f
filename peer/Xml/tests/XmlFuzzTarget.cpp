// Fuzz entry point: outside bytes (a friend's or the connection server's
// message) read as a message record. Whatever is read must write a document
// that reads back and writes the same bytes again.
//
// Built into the regression test that CI runs, and into a libFuzzer binary
// with the HALVANE_XML_LIBFUZZER option (clang only).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzInvariant.h"
#include "XmlSerialize.h"
#include "XmlTestRecords.h"

namespace {

[[noreturn]] void fail(const char* what, const uint8_t* data, size_t size) {
    FuzzInvariantBroken("XML", what, data, size);
}

std::string writeText(const TestMessage& message) {
    VekXmlEncoded encoded{nullptr, 0, false};
    XmlSerialize(message, encoded, 0);
    std::string bytes(encoded.data, encoded.length);
    delete[] encoded.data;
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep a compressed input's memory small for the fuzzer's memory limit.
    static const bool capped = [] {
        VekXmlSetMaxInflatedSize(size_t{4} << 20);
        return true;
    }();
    (void)capped;

    static TestMessage sentinel;
    TestMessage* read = &sentinel;  // every read must overwrite it
    if (!XmlAllocateAndDeserialize(reinterpret_cast<const char*>(data), size, &read, 0)) {
        if (read != nullptr)
            fail("a failed read handed out a record", data, size);
        return 0;
    }
    if (read == nullptr)
        fail("a successful read gave no record", data, size);
    std::unique_ptr<TestMessage> message(read);
    // The message name is the root tag; only the record's own name makes one.
    message->xmlMessageName = "TestMessage";
    const std::string first = writeText(*message);

    TestMessage* again = nullptr;
    if (!XmlAllocateAndDeserialize(first.data(), first.size(), &again, 0))
        fail("a written document does not read back", data, size);
    std::unique_ptr<TestMessage> second(again);
    second->xmlMessageName = "TestMessage";
    if (writeText(*second) != first)
        fail("a document read back writes other bytes", data, size);
    return 0;
}
