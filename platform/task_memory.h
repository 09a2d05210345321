// Task memory: the allocator whose blocks cross COM interfaces. A block that
// one side allocates with CoTaskMemAlloc the other side frees with
// CoTaskMemFree.
#pragma once

#include "platform/win32_types.h"

#if !defined(_WIN32)
extern "C" {
// A block of `cb` bytes (a zero request gives a valid, distinct block), or
// null when memory is exhausted.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
// Grows or shrinks a block (null `pv` allocates); null on failure, the old
// block then stays valid.
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
// Releases a block; null is ignored.
void WINAPI CoTaskMemFree(LPVOID pv);
}
#endif

#if !defined(_WIN32)
// Test controls of the stand-in.
//
// The number of task memory blocks alive in this process.
long KxTaskMemoryLiveBlocks();
// Makes the `n`-th allocation from now fail (1 = the next one), once; 0 turns
// the injection off. Applies to every thread.
void KxTaskMemoryFailNth(long n);
#endif
