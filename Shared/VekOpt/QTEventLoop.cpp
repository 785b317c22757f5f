#include "QTEventLoop.h"

#include "Callable.h"
#include "ThreadHandOff.h"
#include "VekTimer.h"
#include "VekTrace.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimerEvent>

namespace {
// The cookie of a timer on this loop: its Qt timer id.
class QTTimerId {
public:
    explicit QTTimerId(int id) : _id(id) {}
    int id() const { return _id; }

private:
    const int _id;
};
}  // namespace

CallableQEvent::CallableQEvent(Callable* callable) : QEvent(kType), _callable(callable) {}

CallableQEvent::~CallableQEvent() = default;

QTMainEventLoop* QTMainEventLoop::_gAppEventLoop = nullptr;

QTMainEventLoop::QTMainEventLoop(QObject* parent) : QObject(parent) {}

QTMainEventLoop::~QTMainEventLoop() {
    _timers.clear();
    if (_gAppEventLoop == this)
        _gAppEventLoop = nullptr;
}

EventLoopInterface* QTMainEventLoop::Loop() {
    if (!_gAppEventLoop)
        _gAppEventLoop = new QTMainEventLoop(QCoreApplication::instance());
    return _gAppEventLoop;
}

void QTMainEventLoop::QueueCallable(Callable* callable) {
    VEK_ASSERT(thread());
    auto* event = new CallableQEvent(callable);
    // The call is made on the loop's thread from what this thread built.
    HandOffRelease(event);
    QCoreApplication::postEvent(this, event);
}

bool QTMainEventLoop::event(QEvent* e) {
    if (e->type() != CallableQEvent::kType)
        return QObject::event(e);
    VEK_ASSERT(QThread::currentThread() == thread());
    auto* callableEvent = static_cast<CallableQEvent*>(e);
    HandOffAcquire(callableEvent);
    VEK_ASSERT(callableEvent->GetCallable());
    if (Callable* callable = callableEvent->GetCallable())
        callable->Call();
    return true;
}

void* QTMainEventLoop::AddTimer(VekTimerBase* timer) {
    uint32_t interval = timer->GetInterval();
    if (interval > kMaxInterval) {
        VEK_WARNING("This timer interval cannot be handled by QT timers. %u", interval);
        interval = kMaxInterval;
    }
    int timerId = startTimer(static_cast<int>(interval));
    if (timerId == 0) {
        VEK_ASSERT(timerId);
        VEK_ERROR("Failed to start QT timer");
        return nullptr;
    }
    _timers.emplace(timerId, timer);
    return new QTTimerId(timerId);
}

void QTMainEventLoop::RemoveTimer(VekTimerBase* timer, void* cookie) {
    VEK_ASSERT(timer);
    if (!cookie) {
        // A registered periodic timer always holds a cookie; a one-shot one
        // loses it when it fires.
        if (timer)
            VEK_ASSERT(!timer->IsPeriodic());
        return;
    }
    std::unique_ptr<QTTimerId> idObj(static_cast<QTTimerId*>(cookie));
    auto it = _timers.find(idObj->id());
    if (it == _timers.end())
        return;
    killTimer(it->first);
    _timers.erase(it);
    for (Firing* firing = _firing; firing; firing = firing->outer) {
        if (firing->timerId == idObj->id())
            firing->removed = true;
    }
}

void QTMainEventLoop::timerEvent(QTimerEvent* e) {
    const int timerId = e->timerId();
    auto it = _timers.find(timerId);
    if (it == _timers.end()) {
        VEK_ASSERT(false);
        return;
    }
    VekTimerBase* timer = it->second;
    Firing firing{timerId, false, _firing};
    _firing = &firing;
    timer->Execute();
    _firing = firing.outer;
    // A timer that removed or destroyed itself is not touched again, even
    // when Qt has handed its id to a new timer meanwhile.
    if (firing.removed || timer->IsPeriodic())
        return;
    killTimer(timerId);
    _timers.erase(timerId);
    std::unique_ptr<QTTimerId> idObj(static_cast<QTTimerId*>(timer->TakeAdditionalData()));
    if (idObj)
        VEK_ASSERT(idObj->id() == timerId);
}
