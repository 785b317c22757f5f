#pragma once
// Signals and slots across threads. A slot is a member function of a target
// object, attached to a signal through a connector. A connector bound to an
// event loop receives each emission as a call queued on that loop; one
// without a loop is called on the emitting thread after the signal's lock is
// released. An emission copies its arguments once; every call of that
// emission reads the same copies.
//
// Signal1<int> changed;
// ConnectorGroup<Widget> connectors(widget, guiLoop);
// connectors.Connect(changed, &Widget::OnChanged);  // void OnChanged(const int&)
// changed.Emit(42);                                  // OnChanged runs on guiLoop

#include "SignalSlotDetails.h"

#include <memory>
#include <type_traits>
#include <vector>

namespace signal_slot_detail {
// A slot takes each argument by value or by const reference.
template <class Param, class Arg>
constexpr bool kSlotParameter =
    std::is_same_v<Param, Arg> || std::is_same_v<Param, const Arg&>;
}  // namespace signal_slot_detail

template <class... Args>
class Signal {
public:
    Signal() : _core(ConnectorRefList::newConnectorRefList()) {}
    // The core lives on while connectors or queued calls still refer to it.
    ~Signal() { _core->RemoveSignal(); }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void Emit(const Args&... args) { _core->Emit<Args...>(args...); }

    // Connects `method` of `target`, delivered on `eventLoop` (none: on the
    // emitting thread). The caller owns the connector; deleting it disconnects.
    template <class T, class C, class... Params>
    std::unique_ptr<Connector> NewConnector(T& target, void (C::*method)(Params...),
                                            EventLoopInterface* eventLoop) {
        static_assert(std::is_base_of_v<C, T>, "the slot must be a member of the target");
        static_assert(sizeof...(Params) == sizeof...(Args), "the slot must take the signal's arguments");
        static_assert((signal_slot_detail::kSlotParameter<Params, Args> && ...),
                      "the slot takes each argument by value or by const reference");
        auto connector = std::make_unique<MemberConnector<C, void (C::*)(Params...), Args...>>(
            static_cast<C&>(target), method, eventLoop);
        _core->AddConnector(*connector);
        return connector;
    }

private:
    ConnectorRefList* const _core;
};

using Signal0 = Signal<>;
template <class A>
using Signal1 = Signal<A>;
template <class A, class B>
using Signal2 = Signal<A, B>;

// A signal with one connector of its own, made with it: the way a request is
// handed to the thread of the loop its connector is bound to.
template <class... Args>
class ConnectedSignal : public Signal<Args...> {
public:
    template <class T, class C, class... Params>
    ConnectedSignal(T& target, void (C::*method)(Params...), EventLoopInterface* eventLoop)
        : _connector(this->NewConnector(target, method, eventLoop)) {}
    // The connector is disconnected before the signal goes.
    ~ConnectedSignal() { _connector.reset(); }

private:
    std::unique_ptr<Connector> _connector;
};

template <class A>
using ConnectedSignal1 = ConnectedSignal<A>;
template <class A, class B>
using ConnectedSignal2 = ConnectedSignal<A, B>;

// The connectors of one owner, all bound to the owner's event loop and
// disconnected together.
template <class T>
class ConnectorGroup {
public:
    ConnectorGroup(T& owner, EventLoopInterface* eventLoop)
        : _owner(&owner), _eventLoop(eventLoop) {}
    virtual ~ConnectorGroup() { DisconnectAll(); }
    ConnectorGroup(const ConnectorGroup&) = delete;
    ConnectorGroup& operator=(const ConnectorGroup&) = delete;

    // The group owns the returned connector.
    template <class C, class... Args, class... Params>
    Connector* Connect(Signal<Args...>& signal, void (C::*method)(Params...)) {
        _connectors.push_back(signal.NewConnector(*_owner, method, _eventLoop));
        return _connectors.back().get();
    }

    bool IsEmpty() const { return _connectors.empty(); }

    // Disconnects in connection order; the group can be used again.
    void DisconnectAll() {
        for (auto& connector : _connectors)
            connector.reset();
        _connectors.clear();
    }

private:
    std::vector<std::unique_ptr<Connector>> _connectors;
    T* const _owner;
    EventLoopInterface* const _eventLoop;
};
