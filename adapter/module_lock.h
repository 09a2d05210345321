// The module lock count: every live adapter object, every outstanding
// reference to the class object and every LockServer(TRUE) holds one lock.
// DllCanUnloadNow allows unloading only at zero. Changed atomically, since
// the platform may create and release objects on several threads.
#pragma once

#include "platform/win32_types.h"

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();
