// Fuzz entry point: any datagram that reaches a STUN client's socket. The
// parser must never read past it, and whatever it accepts must encode and
// read back to the same attributes.
//
// Built into the regression test that CI runs, and into a libFuzzer binary
// with the HALVANE_STUN_LIBFUZZER option (clang only).

#include "FuzzInvariant.h"
#include "StunCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What the encoder does not carry over: the integrity (computed from a
// password), the flag without a value, pad bytes and the length field.
void normalise(StunMessage& message) {
    message.msgHdr.msgLength = 0;
    message.hasMessageIntegrity = false;
    std::memset(&message.messageIntegrity, 0, sizeof(message.messageIntegrity));
    message.xorOnly = false;
    for (StunAtrAddress4* address :
         {&message.mappedAddress, &message.responseAddress, &message.sourceAddress,
          &message.changedAddress, &message.reflectedFrom, &message.xorMappedAddress,
          &message.secondaryAddress})
        address->pad = 0;
}

}  // namespace

// The broken invariant, or empty when the input keeps them all.
std::string CheckStunParserInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu)
        return "";
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<char> bytes(data, data + size);
    StunMessage first;
    if (!stunParseMessage(bytes.data(), static_cast<unsigned int>(size), first, false))
        return "";

    char encoded[2048];
    const StunAtrString noPassword{};
    const unsigned int length = stunEncodeMessage(first, encoded, sizeof(encoded), noPassword, false);
    if (length == 0)
        return "an accepted message does not encode";
    StunMessage second;
    if (!stunParseMessage(encoded, length, second, false))
        return "an encoded message does not read back";
    normalise(first);
    normalise(second);
    if (std::memcmp(&first, &second, sizeof(StunMessage)) != 0)
        return "an encoded message reads back different";
    return "";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = CheckStunParserInput(data, size);
    if (problem.empty())
        return 0;
    FuzzInvariantBroken("STUN", problem.c_str(), data, size);
}
