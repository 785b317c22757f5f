#include "SessionKey.h"

#include "VekTrace.h"

namespace {

// Both forms: how many hexadecimal characters make the key, and the IV's.
struct KeyForm {
    unsigned decodedBytes;
    size_t keyDigits;
    size_t ivDigits;
};

constexpr KeyForm kForms[] = {
    {32, 32, 32},  // AES-128 key, IV
    {64, 64, 32},  // AES-256 key, IV, 32 unused characters
};

}  // namespace

bool DecodeSessionKey(const std::string& hexText, bool serverRole, VekCrypto::Key& key) {
    // The decoded length selects the form; an undecodable text counts 0.
    const VekCrypto::Key whole(hexText.c_str());
    const unsigned length = whole.GetSizeInBytes();
    for (const KeyForm& form : kForms) {
        if (length != form.decodedBytes)
            continue;
        VEK_DEBUG(serverRole ? "Server Connection Key %s" : "Client Connection Key %s",
                  ("<" + std::to_string(hexText.size()) + " characters>").c_str());
        const std::string keyText = hexText.substr(0, form.keyDigits);
        const std::string ivText = hexText.substr(form.keyDigits, form.ivDigits);
        VekCrypto::Key decoded(keyText.c_str(), ivText.c_str());
        if (decoded.GetIVSizeInBytes() == 0)
            break;
        key = decoded;
        return true;
    }
    VEK_ERROR("ClientProcessor::ProcessRendezVousResponse(): FAILED TO DECODE SESSION KEY (len=%d)",
              static_cast<int>(length));
    return false;
}
