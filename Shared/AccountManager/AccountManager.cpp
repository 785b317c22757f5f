#include "AccountManager.h"

#include "VekTrace.h"

AccountManager* AccountManager::_sInstance = nullptr;

AccountManager* AccountManager::Instance() {
    VEK_ASSERT(_sInstance);
    return _sInstance;
}

void AccountManager::PresenceUpdate(const AccountPresence& presence) { _presenceUpdateSignal.Emit(presence); }
