#pragma once
// The peer transport's names for two values that the connection server
// chooses and sends in its commands ("transportType", "traversalBehavior").
// The commands carry them as plain unsigned numbers; these names belong to
// the transport, which takes this header over when it is built.

#include <cstdint>

namespace Zdp {

// The transport of a connection.
enum TransportType : int32_t {
    UNDEFINED_TRANSPORT = 0,
    UDP = 1,
    TCP = 2,
};

}  // namespace Zdp

class ZdpConnection {
public:
    // How the rendezvous reaches the other peer.
    enum TraversalBehavior : int32_t {
        TRAVERSAL_NOT_SUPPORTED = -1,
        CONNECT_DIRECT = 1,
        CONNECT_PORT_SWEEP = 2,
        CONNECT_TO_TURNSERVER = 3,  // TCP through the relay server
    };
};
