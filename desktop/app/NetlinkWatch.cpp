/*
 * Calls back when the system's network links, IPv4 addresses or IPv4 routes change. Open
 * subscribes a netlink socket to these changes, and a notifier on the Qt event loop calls drain
 * when messages arrive. One callback follows each emptying of the socket, however many messages
 * were waiting.
 */
#include "NetlinkWatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

NetlinkWatch::NetlinkWatch(std::function<void()> onBurst) : _onBurst(std::move(onBurst)) {}

NetlinkWatch::~NetlinkWatch() {
    // The notifier goes before the socket is closed, so it never watches a closed descriptor.
    delete _notifier;
    if (_socket >= 0)
        close(_socket);
}

bool NetlinkWatch::Open() {
    _socket = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (_socket < 0)
        return false;
    sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, so the cause of the failed bind is saved and restored for
        // the caller.
        const int error = errno;
        close(_socket);
        _socket = -1;
        errno = error;
        return false;
    }
    _notifier = new QSocketNotifier(_socket, QSocketNotifier::Read);
    connect(_notifier, &QSocketNotifier::activated, this, &NetlinkWatch::drain);
    return true;
}

void NetlinkWatch::drain() {
    // Only that something changed matters; the messages themselves are not read.
    char buffer[8192];
    // Reads until nothing is left, when recv fails with EAGAIN and the loop ends. Three waiting
    // messages thus give one callback, not three.
    for (;;) {
        const ssize_t length = recv(_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length > 0)
            continue;
        // ENOBUFS: messages were lost, which is a change all the same.
        if (length < 0 && (errno == EINTR || errno == ENOBUFS))
            continue;
        break;
    }
    _onBurst();
}
