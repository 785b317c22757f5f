#pragma once
// The kernel's routing messages (links, IPv4 addresses and routes) on an
// rtnetlink socket watched by the event loop: after each burst, once the
// socket is drained, the callback runs once.

#include <QObject>

#include <functional>

class QSocketNotifier;

class NetlinkWatch : public QObject {
    Q_OBJECT
public:
    explicit NetlinkWatch(std::function<void()> onBurst);
    ~NetlinkWatch() override;

    // Opens and binds the socket; false with errno set when that fails.
    bool Open();

private:
    void drain();

    std::function<void()> _onBurst;
    int _socket = -1;
    QSocketNotifier* _notifier = nullptr;
};
