#pragma once
// Where the per-user single-instance lock and socket live (Qt Core only, so
// that the relauncher shares it): $XDG_RUNTIME_DIR/HalvaneMedia, or, without
// that variable, HalvaneMedia-<uid> in the temporary folder. The folder is
// made with mode 0700 and accepted only when it is a real folder of this
// user that nobody else can enter.

#include <QString>

#include <sys/types.h>

// The folder, or empty (traced) when it cannot be made private.
QString InstanceRuntimeFolder();
// The lock file of the instance named `id` inside `folder`.
QString InstanceLockPath(const QString& folder, const QString& id);

// Whether process `pid` has ended (a process not yet reaped has ended too).
bool InstanceProcessEnded(pid_t pid);
