/*
 * Sends connects and look-ups to the installed table or, without one, to the system, unless the
 * proxy is on. The proxy is checked only when no table is installed; a table decides for itself.
 */
#include "SocketCalls.h"

#include "SharedConfiguration.h"
#include "VekTrace.h"

#include <atomic>
#include <cerrno>

namespace SocketCalls {

namespace {

std::atomic<const Table*> g_table{nullptr};

// With the proxy on, the system's calls would go around it.
bool refusedWithoutProxyCalls(const char* call) {
    if (!SharedConfiguration::NetworkProxyOn())
        return false;
    VEK_ERROR("SocketCalls::%s: the network proxy is on but no proxy-aware socket calls are "
              "installed; refusing to go around the proxy", call);
    return true;
}

}  // namespace

void Install(const Table* table) { g_table.store(table); }

int Connect(int socket, const struct sockaddr* address, socklen_t length) {
    if (const Table* table = g_table.load())
        return table->connect(socket, address, length);
    if (refusedWithoutProxyCalls("Connect")) {
        // Reported as the system's connect would, for callers that read errno.
        errno = ECONNREFUSED;
        return -1;
    }
    return ::connect(socket, address, length);
}

int GetAddrInfo(const char* host, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
    if (const Table* table = g_table.load())
        return table->getaddrinfo(host, service, hints, result);
    if (refusedWithoutProxyCalls("GetAddrInfo")) {
        // Cleared so that FreeAddrInfo, which ignores null without a table, can still be called on
        // it.
        if (result != nullptr)
            *result = nullptr;
        return EAI_FAIL;
    }
    return ::getaddrinfo(host, service, hints, result);
}

// Uses the table installed now, so it must not change between a look-up and this release.
void FreeAddrInfo(struct addrinfo* result) {
    if (const Table* table = g_table.load())
        table->freeaddrinfo(result);
    else if (result != nullptr)
        ::freeaddrinfo(result);
}

}  // namespace SocketCalls
