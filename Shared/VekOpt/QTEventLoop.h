#pragma once
// The GUI thread's event loop. It owns no thread and no queue: it rides on
// the Qt event loop of the application's main thread. A queued callable
// travels as a posted event of its own type; a timer becomes a Qt timer of
// the loop object. Connectors and timers bound to it run on the GUI thread.

#include "EventLoopInterface.h"

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>

class Callable;
class QTimerEvent;
class VekTimerBase;

// A posted event that owns one callable; deleting the event, delivered or
// discarded, deletes the callable.
class CallableQEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(11001);

    explicit CallableQEvent(Callable* callable);
    ~CallableQEvent() override;

    Callable* GetCallable() const { return _callable.get(); }

private:
    std::unique_ptr<Callable> _callable;
};

class QTMainEventLoop : public QObject, public EventLoopInterface {
    Q_OBJECT

public:
    // The GUI loop, made by the first call, which is made on the GUI thread
    // while the application object exists; it lives as that object's child.
    static EventLoopInterface* Loop();

    // Qt stops the object's timers with it; the cookies belong to the timers.
    ~QTMainEventLoop() override;

    bool event(QEvent* e) override;

    // Any thread; returns at once.
    void QueueCallable(Callable* callable) override;
    // On the GUI thread: Qt timers belong to their object's thread.
    void* AddTimer(VekTimerBase* timer) override;
    void RemoveTimer(VekTimerBase* timer, void* cookie) override;

    // The longest interval Qt's timers take, in milliseconds.
    static constexpr uint32_t kMaxInterval = 2147483647;

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    explicit QTMainEventLoop(QObject* parent);

    static QTMainEventLoop* _gAppEventLoop;

    // A timer whose Execute is running; nested when Execute runs an event
    // loop of its own.
    struct Firing {
        int timerId;
        bool removed;
        Firing* outer;
    };

    std::map<int, VekTimerBase*> _timers;  // by Qt timer id
    Firing* _firing = nullptr;
};
