// Where the store's blocks come from.
//
// Every block that the base model store hands out is counted by the adapter's
// ModelDataStore (its Allocate and Free over task memory). The store sits below
// the adapter, so it receives the allocator as this small interface instead of
// calling up into the adapter.
#pragma once

#include <cstddef>

class BlockAllocator {
public:
    // A block of `bytes` bytes, or null when memory is exhausted.
    virtual void* Allocate(size_t bytes) = 0;
    // Releases a block from Allocate; null is ignored.
    virtual void Free(void* block) = 0;

protected:
    ~BlockAllocator() = default;
};
