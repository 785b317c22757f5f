#pragma once
// What the streamers' tests share: the friend link's key and request, an
// in-memory connection that records every send, and the unmasking of what
// a streamer sent.

#include "MediaTranscoder.h"
#include "VekCrypto.h"
#include "VekFileMask.h"
#include "XRequests.h"
#include "ZdpLinkPairFixture.h"
#include "ZdpTestConnection.h"
#include "ZdpUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace streamtest {

constexpr char kSessionKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr uint32_t kRequestId = 0x0A0B0C0D;
constexpr uint32_t kFileId = 0x00C0FFEE;

inline const VekCrypto::Key& SessionKey() {
    static const VekCrypto::Key key(kSessionKey);
    return key;
}

inline XRequestFileWithProfile Request(uint32_t offsetInSeconds = 0, uint32_t offsetInBytes = 0) {
    return XRequestFileWithProfile(kRequestId, kFileId, offsetInSeconds, offsetInBytes);
}

inline ZdpTransferMask TransferMask() {
    ZdpTransferMask mask;
    mask.sessionKey = &SessionKey();
    mask.requestId = kRequestId;
    mask.fileId = kFileId;
    return mask;
}

// XORs the transfer's keystream from `position` into `bytes` (masks and
// unmasks alike).
inline std::string Unmask(std::string bytes, uint64_t position = 0) {
    const std::unique_ptr<VekCrypto::FileMask> mask = TransferMask().CreateMask();
    EXPECT_TRUE(mask && mask->Apply(position, reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size()));
    return bytes;
}

inline std::string Pattern(size_t size, unsigned seed = 1) { return PatternBytes(size, seed); }

// A connected in-memory link whose sends are recorded one by one.
class RecordingConnection : public TestZdpConnection {
public:
    RecordingConnection() {
        sockaddr_in nowhere{};
        RendezVousWithPeer(-1, nowhere, CONNECT_TO_TURNSERVER, "home", "friend", 1, 0);
        OpenStream(streamId);
    }

    int Send(int id, const char* data, unsigned long size) override {
        const int result = TestZdpConnection::Send(id, data, size);
        if (result == Zdp::E_OK) {
            sends.push_back(size);
            _sent.append(data, size);
        }
        return result;
    }

    // Everything sent on the stream, as it went out.
    const std::string& Sent() const { return _sent; }

    int streamId = -1;
    std::vector<unsigned long> sends;

private:
    std::string _sent;
};

// Runs the streamer's loop over a recording link; the media as sent,
// unmasked, in `media`.
inline int StreamAll(MediaTranscoder& streamer, RecordingConnection& link, std::string& media,
                     const XRequestFileWithProfile& request = Request()) {
    const int result = streamer.StreamToZdp(request, &link, link.streamId, SessionKey());
    media = Unmask(link.Sent());
    return result;
}

}  // namespace streamtest
