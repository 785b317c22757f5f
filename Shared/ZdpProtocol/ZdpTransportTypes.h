#pragma once
// The peer transport's shared names: the result codes of its operations, the
// transport types and the connection's enumerations. The connection-server
// commands carry a transport type and a traversal behaviour as plain numbers
// ("transportType", "traversalBehavior"), so the records include this header
// without linking the transport.

#include <cstdint>

namespace Zdp {

// What every transport operation returning an int answers.
enum ResultCode : int {
    E_OK = 0,
    E_SOCKET_ERROR = 10,          // socket or file failure; a sized buffer too large
    E_NOT_CONNECTED = 20,         // not connected, or stale (DEAD or CLOSED)
    E_TIMEOUT = 21,
    E_NO_SUCH_STREAM = 30,        // no such stream, or the stream is closed
    E_NO_BUFFER = 31,             // receive called without a buffer
    E_RESET_BY_PEER = 33,
    E_NO_FREE_STREAM_ID = 40,     // all 256 stream ids are in use
    E_NO_PACKET = 41,             // no packet could be allocated
    E_END_OF_STREAM = 50,
    E_END_OF_SEGMENT = 51,
    E_ALREADY_CONNECTED = 60,     // the connection's threads were already started
    E_BAD_FRAME = 70,
    E_INVALID_DATAGRAM = 1010,
    E_THREAD_CREATION = 1020,     // a transport thread cannot be created
    E_TRAVERSAL_IMPOSSIBLE = 1030,  // the traversal behaviour cannot reach the peer
};

// The transport of a connection.
enum TransportType : int32_t {
    UNDEFINED_TRANSPORT = 0,  // refused wherever a transport is chosen
    UDP = 1,
    TCP = 2,
};

// A wait time-out with every bit set waits without limit.
constexpr unsigned long kNoTimeLimit = ~0UL;

// Highest protocol version each transport speaks; peers advertise them.
constexpr unsigned kHighestUdpProtocolVersion = 2;
constexpr unsigned kHighestTcpProtocolVersion = 2;

}  // namespace Zdp

// One connection carries the streams 0 to ZDP_MAX_STREAM_ID.
constexpr int ZDP_MAX_STREAM_ID = 255;

// The enumerations of ZdpConnection, which inherits them, so that they read
// ZdpConnection::CONNECTED, ZdpConnection::TraversalBehavior and so on.
class ZdpConnectionTypes {
public:
    enum State : int32_t {
        NOT_CONNECTED = 0,
        CONNECTED = 1,
        DEAD = 2,
        CLOSED = 3,  // final
    };

    // How the rendezvous reaches the other peer.
    enum TraversalBehavior : int32_t {
        TRAVERSAL_NOT_SUPPORTED = -1,
        CONNECT_DIRECT = 1,
        CONNECT_PORT_SWEEP = 2,
        CONNECT_TO_TURNSERVER = 3,  // TCP through the relay server
    };

    // What a stream reports to a read/write listener.
    enum ReadyType : int32_t {
        READY_TO_READ = 0,
        READY_TO_WRITE = 1,
        READY_ERROR = 2,  // the stream is closed
    };

protected:
    ZdpConnectionTypes() = default;
    ~ZdpConnectionTypes() = default;
};
