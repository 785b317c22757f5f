#pragma once
// The machinery under SignalSlot.h: the shared signal core, its links to the
// connectors, the reference-counted emissions and the calls that carry one
// emission to one connector.
//
// A signal, its connectors and the calls in flight may be destroyed in any
// order. The core outlives its signal while a link remains; a link outlives
// its connector while calls made for it have not been deleted; a call whose
// connector has gone does nothing.
//
// Locks of a core: the hand-off mutex, taken first, serialises handing calls
// to event loops (so each connector receives emissions in the order they
// reached the core) against disconnecting (so no loop is used after its last
// connector left). The core mutex guards the links and every count; it is
// held only for bookkeeping, never while a loop is called or a call deleted,
// because deleting a call takes it. Lock order: hand-off mutex, then the core
// mutex or an event loop's queue mutex (then that loop's shutdown mutex).
// A callable's destructor must therefore not connect or disconnect a
// connector: a loop may delete a dropped callable while a hand-off runs.

#include "Callable.h"
#include "EventLoopInterface.h"
#include "PThreadUtils.h"

#include <cstdint>
#include <list>
#include <memory>
#include <tuple>
#include <type_traits>

class ConnectorBaseImpl;
class ConnectorRefList;

// The handle that connecting returns; deleting it disconnects.
class Connector {
public:
    virtual ~Connector() = default;
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

protected:
    Connector() = default;
};

// The link between a core and one connector. Guarded by the core's mutex,
// except that a call reads `_connector` on the thread that runs it.
struct ConnectorRef {
    ConnectorRef(ConnectorRefList* core, ConnectorBaseImpl* connector)
        : _core(core), _connector(connector) {}
    ~ConnectorRef();
    ConnectorRef(const ConnectorRef&) = delete;
    ConnectorRef& operator=(const ConnectorRef&) = delete;

    void AddCall();
    // True when the link has become unused (no connector, no call).
    bool RemoveCall();

    ConnectorRefList* const _core;
    ConnectorBaseImpl* _connector;  // emptied when the connector disconnects
    int32_t _queueCount = 0;        // calls made for this link and not yet deleted
};

// One emission: the copies of its arguments, shared by all its calls.
// Counted under the core's mutex; deleted when the last reference goes.
class EmissionBase {
public:
    EmissionBase() = default;
    virtual ~EmissionBase();
    EmissionBase(const EmissionBase&) = delete;
    EmissionBase& operator=(const EmissionBase&) = delete;

    // Calls the connector's slot with the stored copies.
    virtual void Call(ConnectorBaseImpl& connector) = 0;

    void AddReference();
    // Deletes the emission when this was the last reference; true then.
    bool RemoveReference();

private:
    int32_t _refCount = 1;  // the emitter's own reference
};

// A connected slot, on an event loop or (with none) on the emitting thread.
// A connector is disconnected or destroyed on the thread that runs its calls.
class ConnectorBaseImpl : public Connector {
public:
    ~ConnectorBaseImpl() override;

    virtual bool IsConnected() const;
    // Disconnecting twice does nothing the second time.
    virtual void Disconnect();

    EventLoopInterface* GetEventLoop() const { return _eventLoop; }

protected:
    explicit ConnectorBaseImpl(EventLoopInterface* eventLoop) : _eventLoop(eventLoop) {}

private:
    friend class ConnectorRefList;

    void disconnectFromSignal();
    // A connector joins one signal at most, once.
    bool canConnect() const;

    EventLoopInterface* const _eventLoop;
    ConnectorRef* _connectorRef = nullptr;
};

// The connector kind that matches a signal's argument list.
template <class... Args>
class ConnectorBaseOf : public ConnectorBaseImpl {
public:
    virtual void Call(const Args&... args) = 0;

protected:
    using ConnectorBaseImpl::ConnectorBaseImpl;
};

using ConnectorBase = ConnectorBaseOf<>;
template <class A>
using ConnectorBase1 = ConnectorBaseOf<A>;
template <class A, class B>
using ConnectorBase2 = ConnectorBaseOf<A, B>;

// Calls `method` on `target`; each parameter takes the signal's argument by
// value (a copy per call) or by const reference (the emission's own copy).
template <class T, class Method, class... Args>
class MemberConnector final : public ConnectorBaseOf<Args...> {
public:
    MemberConnector(T& target, Method method, EventLoopInterface* eventLoop)
        : ConnectorBaseOf<Args...>(eventLoop), _target(&target), _method(method) {}

    void Call(const Args&... args) override { (_target->*_method)(args...); }

private:
    T* const _target;
    const Method _method;
};

template <class T>
using Connector0 = MemberConnector<T, void (T::*)()>;
template <class T, class A>
using Connector1 = MemberConnector<T, void (T::*)(A), A>;
template <class T, class A>
using Connector1ByRef = MemberConnector<T, void (T::*)(const A&), A>;
template <class T, class A, class B>
using Connector2ByRef = MemberConnector<T, void (T::*)(const A&, const B&), A, B>;
template <class T, class A, class B>
using Connector2ValueAndRef = MemberConnector<T, void (T::*)(A, const B&), A, B>;

// An emission holding one copy of each argument, made when it is made.
template <class... Args>
class EmissionOf final : public EmissionBase {
public:
    explicit EmissionOf(const Args&... args) : _args(args...) {}

    void Call(ConnectorBaseImpl& connector) override {
        // The signal's type guarantees the connector's kind.
        auto& typed = static_cast<ConnectorBaseOf<Args...>&>(connector);
        std::apply([&typed](const Args&... args) { typed.Call(args...); }, _args);
    }

private:
    const std::tuple<Args...> _args;
};

using Emission = EmissionOf<>;
template <class A>
using Emission1 = EmissionOf<A>;
template <class A, class B>
using Emission2 = EmissionOf<A, B>;

// One emission for one link, run on the connector's loop or the emitting
// thread. Deleting it, run or not, settles the counts with the core.
class ConnectorCall final : public Callable {
public:
    // Counts itself on the link and the emission: made under the core's mutex.
    ConnectorCall(ConnectorRef& link, EmissionBase& emission);
    ~ConnectorCall() override;

    void Call() override;

    ConnectorRef& GetLink() const { return *_link; }
    EmissionBase& GetEmission() const { return *_emission; }

private:
    ConnectorRef* const _link;
    EmissionBase* const _emission;
};

// The shared signal core. It deletes itself once its signal has gone and its
// last link has been removed.
class ConnectorRefList {
public:
    static ConnectorRefList* newConnectorRefList();
    ConnectorRefList(const ConnectorRefList&) = delete;
    ConnectorRefList& operator=(const ConnectorRefList&) = delete;

    void AddConnector(ConnectorBaseImpl& connector);
    // The connector's side of disconnecting.
    void RemoveConnector(ConnectorBaseImpl& connector);
    // The signal's side of going away.
    void RemoveSignal();

    // Delivers one emission and takes over the emitter's reference: queued
    // calls are handed to their loops, then direct calls run on this thread.
    void emitSignal(EmissionBase& emission);

    template <class... Args>
    void Emit(const Args&... args) {
        emitSignal(*new EmissionOf<Args...>(args...));
    }

    // The deletion side of a call.
    void HandleCallableDeletion(ConnectorCall& call);

private:
    ConnectorRefList() = default;
    virtual ~ConnectorRefList();

    // Deletes an unused link; true when the core is then orphaned.
    bool eraseLink(ConnectorRef* link);

    bool _hasSignal = true;
    std::list<std::unique_ptr<ConnectorRef>> _connectorRefs;  // in connection order
    PThreadMutex _mutex;
    PThreadMutex _handOffMutex;
};
