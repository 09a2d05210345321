// ModelArena: the blocks that hold arrays which replaced arrays of a decoded
// blob. A block lives until its handle is destroyed; replacing an array
// again leaves the older block in place (views may still point at it).
#ifndef KXVEDRA_MODEL_MODEL_ARENA_H
#define KXVEDRA_MODEL_MODEL_ARENA_H

#include <cstddef>

struct ModelArenaBlock;

struct ModelArena {
    ModelArenaBlock* blocks = nullptr;  // most recent first
    size_t block_count = 0;
    size_t byte_count = 0;  // payload bytes held
};

// A zero-filled block of `size` bytes, aligned for any scalar; null when
// memory is exhausted. A size of 0 still yields a distinct block.
void* ModelArenaAllocate(ModelArena* arena, size_t size);

// Frees every block; the arena is empty afterwards.
void ModelArenaRelease(ModelArena* arena);

#endif
