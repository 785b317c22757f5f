// Fuzz entry point: what a friend's peer sends on a stream of the link, read
// as the serving side reads a request and the asking side an answer. The
// bytes arrive on an in-memory stream; a sized buffer is read, decrypted with
// the link's session key and tried as each request record in the server's
// order, then a size-and-offset header and a sized answer are read from what
// is left. An even first byte gives the stream bytes as they are; an odd one
// gives the plaintext of a request, which is encrypted and framed first, so
// the fuzzer reaches the records behind the cipher as well.
//
// Built into the regression test of the normal test run, and into a libFuzzer
// binary with HALVANE_LIBFUZZER (clang only).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "VekCrypto.h"
#include "XRequests.h"
#include "XmlMessageBytes.h"
#include "XmlSerialize.h"
#include "ZdpTestConnection.h"
#include "ZdpUtils.h"

namespace {

// The largest request the serving side reads.
constexpr uint32_t kMaxRequestSize = 16383;
constexpr int kStreamId = 130;  // a stream the peer opened

const VekCrypto::Key& sessionKey() {
    static const VekCrypto::Key key("00112233445566778899aabbccddeeff");
    return key;
}

struct ConnectedConnection : TestZdpConnection {
    ConnectedConnection() {
        sockaddr_in nowhere{};
        RendezVousWithPeer(-1, nowhere, CONNECT_DIRECT, "", "", 0, 0);
    }
};

std::string framed(const std::string& plaintext) {
    VekXmlEncoded encoded{nullptr, 0, false};
    std::string wire;
    if (VekXmlEncryptIntoHolder(plaintext, sessionKey(), encoded)) {
        const uint32_t size = encoded.length;
        for (int shift = 24; shift >= 0; shift -= 8)
            wire.push_back(static_cast<char>((size >> shift) & 0xFF));
        wire.append(encoded.data, encoded.length);
    }
    delete[] encoded.data;
    return wire;
}

void readRequest(ZdpConnection& connection) {
    std::unique_ptr<char[]> buffer(new char[kMaxRequestSize + 1]);
    uint32_t size = 0;
    if (ZdpUtils::ReadSizedBuffer(&connection, kStreamId, buffer.get(), kMaxRequestSize, size, -1) != 0 ||
        size == 0)
        return;
    buffer[size] = '\0';
    XmlDecryptedBytes plain;
    if (!sessionKey().PadDecrypt(reinterpret_cast<const unsigned char*>(buffer.get()), size, &plain.data,
                                 &plain.length))
        return;
    if (XmlDeserialize<XRequestDatabase>(plain.data, plain.length))
        return;
    if (XmlDeserialize<XRequestFile>(plain.data, plain.length))
        return;
    if (auto request = XmlDeserialize<XRequestFileWithProfile>(plain.data, plain.length)) {
        request->GetProfileType();
        return;
    }
    XmlDeserialize<XResponseFile>(plain.data, plain.length);
}

void readAnswer(ZdpConnection& connection) {
    uint32_t size = 0, offset = 0;
    if (ZdpUtils::ReadSizeAndOffset(&connection, kStreamId, size, offset, -1) != 0)
        return;
    std::unique_ptr<char[]> answer;
    ZdpUtils::AllocAndReadSizedBuffer(&connection, kStreamId, answer, size, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string wire = (data[0] & 1) != 0 ? framed(rest) : rest;
    ConnectedConnection connection;
    if (!connection.PeerOpensStream(kStreamId))
        std::abort();
    if (ZdpStream* stream = connection.GetStreamRef(kStreamId)) {
        static_cast<TestZdpStream*>(stream)->Deliver(wire);
        connection.ReleaseStreamRef(stream, 1);
    }
    readRequest(connection);
    readAnswer(connection);
    return 0;
}
