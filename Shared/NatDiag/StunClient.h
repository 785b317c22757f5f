#pragma once
// One UDP socket that asks a STUN server how it sees this client: Binding
// Requests with or without the change flags, retried until the answer with
// the request's id arrives. Used by one thread at a time.

#include "StunCodec.h"

class AbortCallback;

class StunClient {
public:
    // The kind of request: plain, with the change-port flag, or with the
    // change-IP and change-port flags.
    enum MSG_Reply { MSG_Ping = 0, MSG_ChangePort = 1, MSG_ChangePortChangeIP = 2 };

    // Buffer an encoded request is written into.
    static constexpr unsigned int kRequestBufferSize = 2048;
    // Wait used by SendMsg when it is given a wait of 0.
    static constexpr unsigned long kDefaultWaitMilliSeconds = 50;
    // First byte of the transaction id of the hairpin test's requests.
    static constexpr unsigned char kHairPinId = 60;

    // The callback (may be null) is asked before every wait of SendMsg.
    explicit StunClient(AbortCallback* abortCallback);
    virtual ~StunClient();
    StunClient(const StunClient&) = delete;
    StunClient& operator=(const StunClient&) = delete;

    // Opens the UDP socket on the local address (host order, 0 = any) and an
    // ephemeral port, reported in host order.
    bool Bind(unsigned long localAddressH, unsigned short& portH);

    // Set the server address and send one request of kind 0, 1 or 2.
    bool Ping(unsigned long addrH, unsigned short portH, unsigned char id);
    bool ChangePort(unsigned long addrH, unsigned short portH, unsigned char id);
    bool ChangePortChangeIP(unsigned long addrH, unsigned short portH, unsigned char id);

    bool SendRequest(StunAddress4& stunAddr, bool changePort, bool changeIp, unsigned char id);
    // Waits at most `waitMilliSeconds` for one datagram and parses it; on
    // success the server address becomes the datagram's source.
    bool Response(StunMessage& message, unsigned long waitMilliSeconds);

    // One request, sent again after each empty wait, until an answer whose
    // transaction id starts with `id` arrives (true) or `total` has passed or
    // the abort callback asks to stop (false). `requestsSent` counts the sends.
    bool SendMsg(MSG_Reply kind, unsigned long addrH, unsigned short portH, unsigned char id,
                 StunMessage& answer, unsigned long waitMilliSeconds,
                 unsigned long totalMilliSeconds, unsigned long& requestsSent);

    // Whether the NAT delivers a packet sent to one of its own public
    // mappings back inside: each client sends to the other's public address
    // until the second one reads the first one's request.
    static bool TestHairPin(StunClient& first, unsigned long firstAddrH, unsigned short firstPortH,
                            StunClient& second, unsigned long secondAddrH,
                            unsigned short secondPortH, unsigned long waitMilliSeconds,
                            unsigned long totalMilliSeconds, AbortCallback* abortCallback);

    // Where the next request goes; after a valid answer, where it came from.
    const StunAddress4& GetServerAddress() const { return _serverAddress; }

private:
    bool mustAbort() const;
    // Sets the server address and sends one request of the kind.
    bool sendKind(MSG_Reply kind, unsigned long addrH, unsigned short portH, unsigned char id);

    int _socket = -1;
    StunAddress4 _serverAddress{};
    AbortCallback* _abortCallback;
};
