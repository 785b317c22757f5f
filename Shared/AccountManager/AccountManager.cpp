/*
 * Carries the requests listed in ACCOUNT_MANAGER_REQUESTS to the provider on the account thread,
 * and the provider's results back to the callers. A request method emits a private signal whose
 * one connector is the provider's operation of the same name, queued through _processor. A result
 * method, called by the provider, emits the public signal that callers listen to. Between
 * requests, the timer drives the provider.
 */
#include "AccountManager.h"

#include "VekTrace.h"

AccountManager* AccountManager::_sInstance = nullptr;

void AccountManager::Initialize() {
    if (_sInstance) {
        VEK_ASSERT(!_sInstance);
        return;
    }
    _sInstance = new AccountManager();
}

AccountManager* AccountManager::Instance() {
    VEK_ASSERT(_sInstance);
    return _sInstance;
}

// The leading comma continues the initializer list after _timer. The macro uses _provider and
// _processor, which are built by then because the class declares them first.
#define ACCOUNT_MANAGER_CONNECT_REQUEST(NAME, TYPE, PARAMS, ARGS) \
    , _request##NAME(*_provider, &AccountManagerInterface::NAME, &_processor)

AccountManager::AccountManager(const ProviderFactory& factory, int queueLimit)
    : _processor("AccountManager", queueLimit),
      _provider(factory(*this)),
      _timer(true, kPollIntervalMilliSeconds, &_processor, this, &AccountManager::timer)
      ACCOUNT_MANAGER_REQUESTS(ACCOUNT_MANAGER_CONNECT_REQUEST) {
    // Before the thread starts, which is when a timer may be registered from
    // outside its loop.
    _timer.Register();
    _processor.Startup(false);
}

#undef ACCOUNT_MANAGER_CONNECT_REQUEST

AccountManager::~AccountManager() {
    _processor.Shutdown();
    _processor.WaitShutdownCompletion();
    _timer.Unregister();
    // Reset by hand: the signals are declared after _provider and would be destroyed before it,
    // yet its destructor still reports a disconnect through them.
    _provider.reset();
}

void AccountManager::timer(VekTimerBase&) { _provider->DoSomeProcessing(); }

void AccountManager::LoginWithConfiguredAccount() {}

void AccountManager::DeleteAccount() { VEK_ASSERT(false); }

void AccountManager::DeleteAccountComplete(bool) { VEK_ASSERT(false); }

#define ACCOUNT_MANAGER_DEFINE_REQUEST(NAME, TYPE, PARAMS, ARGS) \
    void AccountManager::NAME PARAMS { _request##NAME.Emit ARGS; }
ACCOUNT_MANAGER_REQUESTS(ACCOUNT_MANAGER_DEFINE_REQUEST)
#undef ACCOUNT_MANAGER_DEFINE_REQUEST

#define ACCOUNT_MANAGER_DEFINE_RESULT(NAME, SIGNAL, TYPE, PARAMS, ARGS) \
    void AccountManager::NAME PARAMS { SIGNAL.Emit ARGS; }
ACCOUNT_MANAGER_RESULTS(ACCOUNT_MANAGER_DEFINE_RESULT)
#undef ACCOUNT_MANAGER_DEFINE_RESULT
