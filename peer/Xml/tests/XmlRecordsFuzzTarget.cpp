// Fuzz entry point: the message records that arrive from the network, read
// from outside bytes. The first byte picks the record (connection-server
// commands, lists and report, the probe answer, the session-key message, the
// transfer requests and answers, catalogue deltas, a peer profile text, a
// friend's music event in a chat body); the rest is what the peer received.
// Whatever is read must write a document that reads back and writes the same
// bytes again.
//
// Built into the regression test of the normal test run, and into a libFuzzer
// binary with HALVANE_LIBFUZZER (clang only).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzInvariant.h"
#include "PeerClientEvents.h"
#include "PeerProfile.h"
#include "UdpResponse.h"
#include "XFileSetDelta.h"
#include "XRequests.h"
#include "XmlCommand.h"
#include "XmlCommandList.h"
#include "XmlCommandReport.h"
#include "VekXmlGzip.h"
#include "XmlSerialize.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* record, const char* what) {
    FuzzInvariantBroken(record, what, gData, gSize);
}

template <class T>
std::string writeText(T& record) {
    // A received document may name its root anything; the record is written
    // under its own name, as a peer answering with it would.
    record.xmlMessageName = T::kXmlTypeName;
    VekXmlEncoded encoded{nullptr, 0, false};
    if (!XmlSerialize(record, encoded, 0))
        fail(T::kXmlTypeName, "a record that was read cannot be written");
    std::string bytes(encoded.data, encoded.length);
    delete[] encoded.data;
    return bytes;
}

template <class T>
void checkWrittenAgain(T& record) {
    const std::string first = writeText(record);
    T* again = nullptr;
    if (!XmlAllocateAndDeserialize(first.data(), first.size(), &again, 0))
        fail(T::kXmlTypeName, "a written document does not read back");
    std::unique_ptr<T> second(again);
    if (writeText(*second) != first)
        fail(T::kXmlTypeName, "a document read back writes other bytes");
}

template <class T>
void readMessage(const std::string& bytes) {
    T* read = nullptr;
    if (!XmlAllocateAndDeserialize(bytes.data(), bytes.size(), &read, 0)) {
        if (read != nullptr)
            fail(T::kXmlTypeName, "a failed read handed out a record");
        return;
    }
    if (read == nullptr)
        fail(T::kXmlTypeName, "a successful read gave no record");
    std::unique_ptr<T> record(read);
    checkWrittenAgain(*record);
}

// A profile travels as text inside commands and probe answers.
void readProfile(const std::string& text) {
    PeerProfile profile;
    if (!profile.XmlDeserialize(text))
        return;
    const std::string first = profile.GetXml();
    PeerProfile again;
    if (!again.XmlDeserialize(first))
        fail("PeerProfile", "a written profile does not read back");
    if (again.GetXml() != first)
        fail("PeerProfile", "a profile read back writes other text");
}

// A friend's chat body: Base64 of the event's document.
void readChatBody(const std::string& body) {
    std::unique_ptr<PeerClientMusicEvent> event = PeerClientMusicEvent::FromChatBody(body);
    if (!event)
        return;
    event->xmlMessageName = PeerClientMusicEvent::kXmlTypeName;
    std::unique_ptr<PeerClientMusicEvent> again = PeerClientMusicEvent::FromChatBody(event->ToChatBody());
    if (!again)
        fail("PeerClientMusicEvent", "a written chat body does not read back");
    again->xmlMessageName = PeerClientMusicEvent::kXmlTypeName;
    if (again->ToChatBody() != event->ToChatBody())
        fail("PeerClientMusicEvent", "a chat body read back writes other text");
}

// The readers, picked by the input's first byte (seed files start with it).
using Reader = void (*)(const std::string&);
const Reader kReaders[] = {
    readMessage<XmlCommand>,           // 0
    readMessage<XmlCommandListRequest>,  // 1
    readMessage<XmlCommandListResponse>,  // 2
    readMessage<XmlCommandReport>,     // 3
    readMessage<UdpResponse>,          // 4
    readMessage<SendSessionKey>,       // 5
    readMessage<XRequestDatabase>,     // 6
    readMessage<XRequestFile>,         // 7
    readMessage<XRequestFileWithProfile>,  // 8
    readMessage<XResponseFile>,        // 9
    readMessage<XFileSetDelta>,        // 10
    readProfile,                       // 11
    readChatBody,                      // 12
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A compressed record inflates under the product's own cap (256 MiB):
    // the memory a friend can make a reader take is the one fuzzed. An input
    // reaches it from about 256 KB (-max_len=300000; the inflated bytes and
    // the sanitizer's shadow stay within -rss_limit_mb=4096).
    if (VekXmlMaxInflatedSize() != kVekXmlDefaultMaxInflatedSize)
        FuzzInvariantBroken("records", "the inflation cap is not the product's", data, size);
    if (size == 0)
        return 0;
    gData = data;
    gSize = size;
    const Reader reader = kReaders[data[0] % (sizeof(kReaders) / sizeof(kReaders[0]))];
    reader(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
