// A BlockAllocator for tests: counts live blocks and calls, and can refuse
// one chosen allocation, so a test sees leaks and every out-of-memory path.
#ifndef KXVEDRA_TESTS_SUPPORT_COUNTING_ALLOCATOR_H
#define KXVEDRA_TESTS_SUPPORT_COUNTING_ALLOCATOR_H

#include <cstdlib>

#include "store/block_allocator.h"

namespace kxtest {

class CountingAllocator final : public BlockAllocator {
public:
    void* Allocate(size_t bytes) override {
        ++calls;
        if (fail_at != 0 && calls == fail_at) return nullptr;
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
        if (block != nullptr) ++live;
        return block;
    }
    void Free(void* block) override {
        if (block == nullptr) return;
        std::free(block);
        --live;
    }

    long live = 0;     // blocks handed out and not freed
    long calls = 0;    // Allocate calls so far
    long fail_at = 0;  // the call (1-based) that returns null; 0 for none
};

}  // namespace kxtest

#endif
