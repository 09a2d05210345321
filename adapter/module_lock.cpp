/*
 * Keeps the lock count in an atomic, so locking and unlocking never take the mutex.
 */
#include "adapter/module_lock.h"

#include <atomic>

namespace {
std::atomic<LONG> g_module_locks{0};
}

std::mutex& ModuleCriticalSection() {
    // Built on the first call, which C++ makes thread-safe.
    static std::mutex section;
    return section;
}

void ModuleLock() { g_module_locks.fetch_add(1, std::memory_order_relaxed); }

void ModuleUnlock() { g_module_locks.fetch_sub(1, std::memory_order_acq_rel); }

LONG ModuleLockCount() { return g_module_locks.load(std::memory_order_acquire); }
