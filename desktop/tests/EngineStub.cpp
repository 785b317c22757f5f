#include "EngineStub.h"

#include "ConfigManager.h"
#include "PeerGlobals.h"
#include "PeerConfigManager.h"
#include "UserPreferencesPList.h"
#include "VekTrace.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

// The engine's process-wide objects the rest of the program may name.
PeerSignals PeerSignals::_gSignals;

// The rest of the engine's process-wide state. The engine's supervisor names
// it, and no program with this stand-in runs the supervisor; but a program
// that loads the engine as a shared library must define every name the
// library refers to.
PThreadMutex g_ClientCacheMutex;
PThreadMutex g_networkChangesCallbackMutex;
AppProcessor* TheAppProcessor = nullptr;
ClientCache* TheClientCache = nullptr;
void (*g_networkChangesCallback)(bool) = nullptr;
void NotifyPeerCallback(bool) {}

namespace {

PThreadMutex g_cacheMutex;

struct StubState {
    std::mutex mutex;
    std::condition_variable changed;
    int startResult = 0;
    bool holdStart = false;
    bool holdShutdown = false;
    bool startWaiting = false;
    bool shutdownWaiting = false;
    bool running = false;
    ClientCache* cache = nullptr;
    PeerCallbackInterface* callback = nullptr;
    std::vector<enginestub::Call> calls;
};

StubState& State() {
    static StubState state;
    return state;
}

void Record(std::unique_lock<std::mutex>&, const char* name) {
    State().calls.push_back({name, static_cast<unsigned long>(pthread_self())});
}

// Blocks while `hold` is set, telling waiters that a call sits at the gate.
void PassGate(std::unique_lock<std::mutex>& lock, bool StubState::*hold, bool StubState::*waiting) {
    StubState& s = State();
    s.*waiting = true;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return !(s.*hold); });
    s.*waiting = false;
}

bool WaitForGate(bool StubState::*waiting) {
    StubState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Bounded so that a broken test fails instead of hanging the run.
    return s.changed.wait_for(lock, std::chrono::seconds(60), [&] { return s.*waiting; });
}

}  // namespace

// As the engine's: the user's preference store and the usual log file,
// unless the caller gives its own.
bool PeerInit(int argc, const char* const* argv, const ConfigManager::StartupHooks* hooks) {
    auto config = new PeerConfigManager();
    ConfigManager::StartupHooks programHooks;
    programHooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    programHooks.initLogging = [](ConfigManager& c) { return c.initLogging(); };
    config->SetStartupHooks(hooks ? *hooks : programHooks);
    TheConfig = config;
    std::unique_lock<std::mutex> lock(State().mutex);
    Record(lock, "PeerInit");
    lock.unlock();
    return TheConfig->Init(argc, argv, true);
}

void PeerCleanup() {
    std::unique_lock<std::mutex> lock(State().mutex);
    Record(lock, "PeerCleanup");
    lock.unlock();
    delete TheConfig;
    TheConfig = nullptr;
}

int PeerStart() {
    StubState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    Record(lock, "PeerStart");
    PassGate(lock, &StubState::holdStart, &StubState::startWaiting);
    if (s.startResult != 0)
        return s.startResult;
    s.running = true;
    if (s.callback)
        s.callback->Started();
    return 0;
}

bool PeerRun() {
    return true;
}

void PeerShutdown() {
    StubState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    Record(lock, "PeerShutdown");
    if (!s.running) {
        VEK_WARNING("The App processor is not created but shutdown was called.");
        return;
    }
    PassGate(lock, &StubState::holdShutdown, &StubState::shutdownWaiting);
    s.running = false;
    if (s.callback)
        s.callback->Stopped();
}

bool PeerScanAndRefreshNetwork() {
    StubState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    Record(lock, "PeerScanAndRefreshNetwork");
    if (!s.running)
        VEK_WARNING("PeerScanAndRefreshNetwork() called while no engine runs");
    return s.running;
}

bool PeerSetCallback(PeerCallbackInterface* callback) {
    std::unique_lock<std::mutex> lock(State().mutex);
    Record(lock, "PeerSetCallback");
    State().callback = callback;
    return true;
}

bool PeerSetNetworkChangesCallback(void (*)(bool)) {
    return true;
}

void DummyNetworkChangesCallback(bool) {}

void PeerSetEngineMemberFactory(EngineMemberFactory*) {}

PeerClientCacheHolder::PeerClientCacheHolder() : _mutex(g_cacheMutex) {
    _mutex.Lock();
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        _clientCache = State().running ? State().cache : nullptr;
    }
    _locked = _clientCache != nullptr;
    if (!_locked)
        _mutex.Unlock();
}

PeerClientCacheHolder::~PeerClientCacheHolder() {
    if (_locked)
        _mutex.Unlock();
}

namespace enginestub {

void Reset() {
    StubState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.startResult = 0;
    s.holdStart = s.holdShutdown = false;
    s.running = false;
    s.cache = nullptr;
    s.calls.clear();
    s.changed.notify_all();
}

void SetStartResult(int error) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().startResult = error;
}

void HoldStart(bool hold) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().holdStart = hold;
    State().changed.notify_all();
}

void HoldShutdown(bool hold) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().holdShutdown = hold;
    State().changed.notify_all();
}

bool WaitUntilStartHeld() {
    return WaitForGate(&StubState::startWaiting);
}

bool WaitUntilShutdownHeld() {
    return WaitForGate(&StubState::shutdownWaiting);
}

void PublishClientCache(ClientCache* cache) {
    PThreadMutexLocker cacheLock(g_cacheMutex);
    std::lock_guard<std::mutex> lock(State().mutex);
    State().cache = cache;
}

bool Running() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().running;
}

std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().calls;
}

void EmitCriticalError(int code) {
    struct PeerSignals::CriticalError error;
    error.code = code;
    PeerSignals::_gSignals.CriticalError.Emit(error);
}

void EmitAlbumLimit(const PeerClientDpapLimitEvent& event) {
    PeerSignals::_gSignals.PeerClientDpapLimitEvent.Emit(event);
}

}  // namespace enginestub
