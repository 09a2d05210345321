/*
 * Serves task memory from the C heap, counts the blocks alive and, when armed, makes one chosen
 * allocation fail. Both counters are relaxed atomics: updates from several threads are not lost,
 * but they order no other memory.
 */
#include "platform/task_memory.h"

#if !defined(_WIN32)

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> g_live_blocks{0};
// Allocations left before the injected failure; 0 when none is armed.
std::atomic<long> g_fail_countdown{0};

// True when this allocation is the one chosen to fail.
bool InjectedFailure() {
    // A failed exchange reloads `left` and tries again. After arming with 3, the next three calls
    // return false, false, true.
    long left = g_fail_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_fail_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
    }
    return false;
}

}  // namespace

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    if (InjectedFailure()) return nullptr;
    void* block = std::malloc(cb == 0 ? 1 : cb);
    if (block != nullptr) g_live_blocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (pv == nullptr) return CoTaskMemAlloc(cb);
    if (cb == 0) {
        CoTaskMemFree(pv);
        return nullptr;
    }
    if (InjectedFailure()) return nullptr;
    // The number of blocks is unchanged, so the live count stays as it is.
    return std::realloc(pv, cb);
}

void WINAPI CoTaskMemFree(LPVOID pv) {
    if (pv == nullptr) return;
    g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(pv);
}

long KxTaskMemoryLiveBlocks() { return g_live_blocks.load(std::memory_order_relaxed); }

void KxTaskMemoryFailNth(long n) { g_fail_countdown.store(n < 0 ? 0 : n, std::memory_order_relaxed); }

#endif
