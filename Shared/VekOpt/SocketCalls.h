#pragma once
// The connect and name-resolution calls through which the socket utilities
// reach other hosts. The network proxy's library, which itself uses the
// socket utilities, installs its proxy-aware calls here at start-up (the
// configuration manager does it when it installs the configuration), so that
// this library does not call into it.
//
// Until calls are installed the system's are used, which is what the proxy-
// aware calls do with the proxy off. With the proxy on and no calls
// installed, a connection or a look-up fails with a traced error rather than
// going around the proxy the user configured.

#include <netdb.h>
#include <sys/socket.h>

namespace SocketCalls {

struct Table {
    int (*connect)(int socket, const struct sockaddr* address, socklen_t length);
    int (*getaddrinfo)(const char* host, const char* service, const struct addrinfo* hints,
                       struct addrinfo** result);
    void (*freeaddrinfo)(struct addrinfo* result);
};

// `table` must outlive every call (a static table); null puts the system's
// calls back. Meant for start-up, before any connection is made.
void Install(const Table* table);

// The installed calls, with the shapes of the system's.
int Connect(int socket, const struct sockaddr* address, socklen_t length);
int GetAddrInfo(const char* host, const char* service, const struct addrinfo* hints,
                struct addrinfo** result);
// Releases a list that GetAddrInfo answered.
void FreeAddrInfo(struct addrinfo* result);

}  // namespace SocketCalls
