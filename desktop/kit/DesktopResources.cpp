#include "DesktopResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE names a function at global scope.
static void initDesktopQrc() {
    Q_INIT_RESOURCE(desktop);
    Q_INIT_RESOURCE(HalvaneMedia);
}

void InitDesktopResources() {
    static std::once_flag once;
    std::call_once(once, initDesktopQrc);
}
