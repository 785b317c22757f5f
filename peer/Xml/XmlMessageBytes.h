#pragma once
// The buffers a friend link's two ends hold while a message record crosses
// a stream: the serialiser's and the cipher's new[] arrays, released on
// every path, and the record read back from decrypted bytes.

#include "XmlSerialize.h"

#include <memory>

// What XmlSerialize or XmlEncryptAndSerialize wrote into `encoded`.
struct XmlEncodedBytes {
    VekXmlEncoded encoded{nullptr, 0, true};
    XmlEncodedBytes() = default;
    XmlEncodedBytes(const XmlEncodedBytes&) = delete;
    XmlEncodedBytes& operator=(const XmlEncodedBytes&) = delete;
    ~XmlEncodedBytes() { delete[] encoded.data; }
};

// What the key's PadDecrypt wrote into `data`.
struct XmlDecryptedBytes {
    unsigned char* data = nullptr;
    unsigned int length = 0;
    XmlDecryptedBytes() = default;
    XmlDecryptedBytes(const XmlDecryptedBytes&) = delete;
    XmlDecryptedBytes& operator=(const XmlDecryptedBytes&) = delete;
    ~XmlDecryptedBytes() { delete[] data; }
};

// The record of type Record in the plain bytes; null when they hold another
// message or none.
template <class Record>
std::unique_ptr<Record> XmlDeserialize(const unsigned char* bytes, unsigned int length) {
    Record* record = nullptr;
    XmlAllocateAndDeserialize(reinterpret_cast<const char*>(bytes), length, &record, 0);
    return std::unique_ptr<Record>(record);
}
