/*
 * Turns a music event into a Base64 chat body and back, with the XML document as the step between,
 * and registers both event types at program start. Failure shows only in the result: an empty
 * string one way, a null pointer the other.
 */
#include "PeerClientEvents.h"

#include "Base64.h"
#include "VekTrace.h"
#include "XmlSerialize.h"

namespace {

const bool kRegistered = [] {
    VekXmlRegisterType<PeerClientMusicEvent>();
    VekXmlRegisterType<PeerClientDpapLimitEvent>();
    return true;
}();

}  // namespace

std::string PeerClientMusicEvent::ToChatBody() const {
    VekXmlEncoded encoded{nullptr, 0, false};
    std::string body;
    // The length counts the closing NUL, which is left out; testing for zero first keeps the
    // subtraction from wrapping.
    if (XmlSerialize<const PeerClientMusicEvent>(*this, encoded, 0) && encoded.length > 0)
        Base64::Encode(reinterpret_cast<const unsigned char*>(encoded.data), encoded.length - 1,
                       body, false);
    delete[] encoded.data;
    return body;
}

std::unique_ptr<PeerClientMusicEvent> PeerClientMusicEvent::FromChatBody(const std::string& body) {
    std::string text;
    PeerClientMusicEvent* event = nullptr;
    if (Base64::Decode(body.data(), body.size(), text)) {
        // The document ends at the first zero byte or with the decoded
        // bytes, whichever comes first: the body is a friend's.
        const std::string::size_type start = text.find("<?xml");
        if (start != std::string::npos) {
            // Searching from the document's start ignores zero bytes ahead of it.
            const std::string::size_type zero = text.find('\0', start);
            const std::string::size_type end = zero == std::string::npos ? text.size() : zero;
            XmlAllocateAndDeserialize(text.data() + start, end - start, &event, 0);
        }
    }
    // Bad Base64 and a missing "<?xml" both leave the pointer null and end here.
    if (event == nullptr)
        VEK_ERROR("Received an invalid PeerClientMusicEvent");
    return std::unique_ptr<PeerClientMusicEvent>(event);
}
