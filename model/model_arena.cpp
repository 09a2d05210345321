#include "model/model_arena.h"

#include <cstdlib>
#include <cstring>

// Each block carries its link in a header padded to the strictest scalar
// alignment, so the payload that follows is aligned for any element type.
struct alignas(std::max_align_t) ModelArenaBlock {
    ModelArenaBlock* next;
    size_t size;
};

void* ModelArenaAllocate(ModelArena* arena, size_t size) {
    if (arena == nullptr || size > (size_t(1) << 31)) return nullptr;
    void* raw = std::malloc(sizeof(ModelArenaBlock) + size);
    if (raw == nullptr) return nullptr;
    auto* block = static_cast<ModelArenaBlock*>(raw);
    block->next = arena->blocks;
    block->size = size;
    arena->blocks = block;
    arena->block_count += 1;
    arena->byte_count += size;
    void* payload = block + 1;
    std::memset(payload, 0, size);
    return payload;
}

void ModelArenaRelease(ModelArena* arena) {
    if (arena == nullptr) return;
    ModelArenaBlock* block = arena->blocks;
    while (block != nullptr) {
        ModelArenaBlock* next = block->next;
        std::free(block);
        block = next;
    }
    arena->blocks = nullptr;
    arena->block_count = 0;
    arena->byte_count = 0;
}
