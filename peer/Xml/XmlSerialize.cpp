/*
 * Turns a finished document into message bytes and back, as the untemplated half of the header's
 * templates. On the way out VekXmlEncodeDocument chooses the text or gzip form, and the result is
 * copied or encrypted into the caller's holder. On the way in VekXmlOpenBytes decides by the first
 * byte whether to inflate.
 */
#include "XmlSerialize.h"

#include <cstring>

#include "VekCrypto.h"

bool VekXmlEncodeDocument(std::string& document, bool compressed, std::string& bytes) {
    if (compressed)
        return VekXmlGzipCompress(document.data(), document.size(), bytes);
    // The NUL becomes part of the string's size, so a document of 10 bytes yields 11.
    document += '\0';
    bytes.swap(document);
    return true;
}

void VekXmlFillHolder(const std::string& bytes, VekXmlEncoded& encoded) {
    encoded.data = new char[bytes.size()];
    std::memcpy(encoded.data, bytes.data(), bytes.size());
    encoded.length = static_cast<uint32_t>(bytes.size());
}

namespace {

// `SessionKey` picks the chaining or the const form of PadEncrypt.
template <class SessionKey>
bool encryptIntoHolder(const std::string& bytes, SessionKey& key, VekXmlEncoded& encoded) {
    unsigned char* data = reinterpret_cast<unsigned char*>(encoded.data);
    unsigned int length = encoded.length;
    const bool ok = key.PadEncrypt(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<unsigned int>(bytes.size()), &data, &length);
    // Pointer and length are copied back even when the cipher fails, so the holder's owner can
    // release whatever array it left.
    encoded.data = reinterpret_cast<char*>(data);
    encoded.length = length;
    return ok;
}

}  // namespace

bool VekXmlEncryptIntoHolder(const std::string& bytes, VekCrypto::Key& key,
                             VekXmlEncoded& encoded) {
    return encryptIntoHolder(bytes, key, encoded);
}

bool VekXmlEncryptIntoHolder(const std::string& bytes, const VekCrypto::Key& key,
                             VekXmlEncoded& encoded) {
    return encryptIntoHolder(bytes, key, encoded);
}

bool VekXmlOpenBytes(const char* bytes, size_t length, std::string& inflated, const char*& document,
                     size_t& documentLength) {
    // Needs at least one byte; XmlAllocateAndDeserialize turns away length 0 before calling.
    if (static_cast<unsigned char>(bytes[0]) == 31) {
        if (VekXmlGzipDecompress(bytes, length, VekXmlMaxInflatedSize(), inflated) !=
            VekXmlInflateResult::Ok)
            return false;
        // The result points into inflated, which must stay alive and unchanged while the document
        // is read.
        document = inflated.data();
        documentLength = inflated.size();
        return true;
    }
    document = bytes;
    documentLength = length;
    return true;
}
