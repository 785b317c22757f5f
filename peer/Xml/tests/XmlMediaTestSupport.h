#pragma once
// Helpers of the media record tests: documents written by hand, a record's
// element as the binding writes it, and the trace pairs of a coding error.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TraceCapture.h"
#include "VekCrypto.h"
#include "XmlMediaSamples.h"
#include "XmlTestSerialize.h"

namespace xmltest {

constexpr const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A message document of `type` whose children after the message name are `children`.
inline std::string Message(const std::string& type, const std::string& children) {
    return std::string(kDeclaration) + "<" + type + " xsi:type=\"" + type +
           "\"><xml-message-name>" + type + "</xml-message-name>" + children + "</" + type + ">";
}

// A nested message record's element written by hand: its name comes first.
inline std::string Part(const std::string& tag, const std::string& type,
                        const std::string& children) {
    return "<" + tag + "><xml-message-name>" + type + "</xml-message-name>" + children + "</" +
           tag + ">";
}

// The record written as one element with `tag`, without the declaration.
template <class R>
std::string Element(const R& record, const char* tag) {
    std::string out;
    VekXmlWriteDocument(record, tag, out, 0);
    const std::string declaration = kDeclaration;
    EXPECT_EQ(out.compare(0, declaration.size(), declaration), 0);
    return out.substr(declaration.size());
}

// "<tag>value</tag>" for each pair, in order.
inline std::string Children(const std::vector<std::pair<std::string, std::string>>& children) {
    std::string out;
    for (const auto& [tag, value] : children)
        out += "<" + tag + ">" + value + "</" + tag + ">";
    return out;
}

// The children of a default music part: all 25, in document order.
inline std::string DefaultMusicChildren() {
    return Children({
        {"xml-message-name", "XMusic"}, {"transcodingtype", "XFILE-NO-TRANSCODING"},
        {"channels", "2"}, {"kind", "2"}, {"name", ""}, {"album", ""}, {"artist", ""},
        {"albumartist", ""}, {"composer", ""}, {"comment", ""}, {"genre", ""}, {"year", "0"},
        {"time", "0"}, {"starttime", "0"}, {"stoptime", "0"}, {"trackcount", "0"},
        {"tracknumber", "0"}, {"disccount", "0"}, {"discnumber", "0"}, {"compilation", "0"},
        {"bitrate", "0"}, {"samplerate", "0"}, {"bpm", "0"}, {"albumartsize", "0"},
        {"albumarttype", "FILETYPE-UNKNOWN"},
    });
}

// The message as a friend sends it (compressed, then encrypted with the
// session key `hexKey`), as the receiver has it after decrypting.
template <class T>
std::string ReceivedPlaintext(T& message, const char* hexKey) {
    VekCrypto::Key key(hexKey);
    VekXmlEncoded encoded{nullptr, 0, true};
    EXPECT_TRUE(XmlEncryptAndSerialize(message, key, encoded));
    unsigned char* plain = nullptr;
    unsigned int length = 0;
    EXPECT_TRUE(VekCrypto::Key(hexKey).PadDecrypt(reinterpret_cast<unsigned char*>(encoded.data),
                                                  encoded.length, &plain, &length));
    delete[] encoded.data;
    std::string bytes(reinterpret_cast<const char*>(plain), length);
    delete[] plain;
    return bytes;
}

// The level-3 messages captured, in order.
inline std::vector<std::string> ErrorMessages(const TraceCapture& capture) {
    std::vector<std::string> messages;
    for (const TraceRecord& record : capture.Records()) {
        if (record.level == 3)
            messages.push_back(record.message);
    }
    return messages;
}

}  // namespace xmltest
