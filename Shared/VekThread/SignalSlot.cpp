#include "SignalSlotDetails.h"

#include "VekTrace.h"

#include <algorithm>
#include <utility>
#include <vector>

ConnectorRef::~ConnectorRef() { VEK_ASSERT(!_connector && _queueCount == 0); }

void ConnectorRef::AddCall() {
    VEK_ASSERT(_queueCount >= 0);
    ++_queueCount;
}

bool ConnectorRef::RemoveCall() {
    VEK_ASSERT(_queueCount > 0);
    --_queueCount;
    return !_connector && _queueCount == 0;
}

EmissionBase::~EmissionBase() { VEK_ASSERT(_refCount == 0); }

void EmissionBase::AddReference() {
    VEK_ASSERT(_refCount >= 0);
    ++_refCount;
}

bool EmissionBase::RemoveReference() {
    VEK_ASSERT(_refCount > 0);
    if (--_refCount != 0)
        return false;
    delete this;
    return true;
}

ConnectorBaseImpl::~ConnectorBaseImpl() { disconnectFromSignal(); }

bool ConnectorBaseImpl::IsConnected() const { return _connectorRef != nullptr; }

void ConnectorBaseImpl::Disconnect() { disconnectFromSignal(); }

void ConnectorBaseImpl::disconnectFromSignal() {
    if (!_connectorRef)
        return;
    // The link stays while this connector is in it, so its core is alive here.
    _connectorRef->_core->RemoveConnector(*this);
    _connectorRef = nullptr;
}

bool ConnectorBaseImpl::canConnect() const {
    VEK_ASSERT(!_connectorRef);
    return !_connectorRef;
}

ConnectorCall::ConnectorCall(ConnectorRef& link, EmissionBase& emission)
    : _link(&link), _emission(&emission) {
    link.AddCall();
    emission.AddReference();
}

ConnectorCall::~ConnectorCall() { _link->_core->HandleCallableDeletion(*this); }

void ConnectorCall::Call() {
    // Unlocked: a connector is only disconnected on the thread that runs its
    // calls, so it cannot go while this call runs.
    if (ConnectorBaseImpl* connector = _link->_connector)
        _emission->Call(*connector);
}

ConnectorRefList* ConnectorRefList::newConnectorRefList() { return new ConnectorRefList(); }

ConnectorRefList::~ConnectorRefList() { VEK_ASSERT(_connectorRefs.size() == 0); }

void ConnectorRefList::AddConnector(ConnectorBaseImpl& connector) {
    PThreadMutexLocker lock(_mutex);
    // A connector already linked elsewhere keeps that link: taking it over
    // would leave the other core pointing at a connector that never leaves it.
    if (!connector.canConnect())
        return;
    _connectorRefs.push_back(std::make_unique<ConnectorRef>(this, &connector));
    connector._connectorRef = _connectorRefs.back().get();
}

bool ConnectorRefList::eraseLink(ConnectorRef* link) {
    auto it = std::find_if(_connectorRefs.begin(), _connectorRefs.end(),
                           [link](const std::unique_ptr<ConnectorRef>& ref) { return ref.get() == link; });
    if (it != _connectorRefs.end())
        _connectorRefs.erase(it);
    return !_hasSignal && _connectorRefs.empty();
}

void ConnectorRefList::RemoveConnector(ConnectorBaseImpl& connector) {
    bool orphaned = false;
    // Waits for a hand-off in progress, so that once this returns no call of
    // this connector reaches its loop any more.
    _handOffMutex.Lock();
    {
        PThreadMutexLocker lock(_mutex);
        if (ConnectorRef* link = connector._connectorRef) {
            link->_connector = nullptr;
            if (link->_queueCount == 0)
                orphaned = eraseLink(link);
        }
        // Released while the core mutex is still held: once that goes, the
        // deletion of a last queued call may delete the core.
        _handOffMutex.Unlock();
    }
    if (orphaned)
        delete this;
}

void ConnectorRefList::RemoveSignal() {
    bool orphaned = false;
    {
        PThreadMutexLocker lock(_mutex);
        VEK_ASSERT(_hasSignal);
        _hasSignal = false;
        orphaned = _connectorRefs.empty();
    }
    if (orphaned)
        delete this;
}

void ConnectorRefList::emitSignal(EmissionBase& emission) {
    std::vector<std::pair<EventLoopInterface*, ConnectorCall*>> queued;
    std::vector<std::unique_ptr<ConnectorCall>> direct;
    {
        PThreadMutexLocker handOff(_handOffMutex);
        {
            PThreadMutexLocker lock(_mutex);
            VEK_ASSERT(_hasSignal);
            for (const auto& link : _connectorRefs) {
                if (!link->_connector)
                    continue;
                auto call = std::make_unique<ConnectorCall>(*link, emission);
                if (EventLoopInterface* loop = link->_connector->GetEventLoop())
                    queued.emplace_back(loop, call.release());
                else
                    direct.push_back(std::move(call));
            }
            emission.RemoveReference();
        }
        // A loop may delete a call right here (stopped, or dropping its oldest
        // callable), which takes the core mutex: it must not be held now.
        for (const auto& [loop, call] : queued)
            loop->QueueCallable(call);
    }
    for (auto& call : direct) {
        call->Call();
        call.reset();
    }
}

void ConnectorRefList::HandleCallableDeletion(ConnectorCall& call) {
    bool orphaned = false;
    {
        PThreadMutexLocker lock(_mutex);
        ConnectorRef& link = call.GetLink();
        if (link.RemoveCall())
            orphaned = eraseLink(&link);
        call.GetEmission().RemoveReference();
    }
    if (orphaned)
        delete this;
}
