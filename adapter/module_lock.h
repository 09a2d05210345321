// The module lock count: every live adapter object, every outstanding
// reference to the class object and every LockServer(TRUE) holds one lock.
// DllCanUnloadNow allows unloading only at zero. Changed atomically, since
// the platform may create and release objects on several threads.
//
// The module's one critical section serialises the creation of the class
// object and guards each adapter object's configuration fields, which a
// GetCapabilities call may replace while another thread's call reads them.
#pragma once

#include <mutex>

#include "platform/win32_types.h"

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

std::mutex& ModuleCriticalSection();
