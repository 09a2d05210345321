// Bounds-checked access to a block of bytes that crosses the interface: the
// arming pattern the adapter writes and the detection result it reads. Every
// access names an offset and a length that are checked against the block's
// size before a byte moves, in 64 bits so that no sum of 32-bit fields can
// wrap around. Values are little-endian: the records are copied as they lie
// in memory on the little-endian targets the module is built for.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the interface blocks are little-endian");

// True when [offset, offset + count) lies inside a block of `size` bytes.
constexpr bool BlockHolds(uint64_t size, uint64_t offset, uint64_t count) {
    return offset <= size && count <= size - offset;
}

// Copies `count` bytes at `offset` of the block into `out`; false (nothing
// copied) when they do not lie inside it.
inline bool ReadBlock(const uint8_t* block, uint64_t size, uint64_t offset, void* out, uint64_t count) {
    if (block == nullptr || !BlockHolds(size, offset, count)) return false;
    if (count != 0) std::memcpy(out, block + offset, static_cast<size_t>(count));
    return true;
}

// Copies `count` bytes into the block at `offset`; false (nothing written)
// when they would not lie inside it.
inline bool WriteBlock(uint8_t* block, uint64_t size, uint64_t offset, const void* in, uint64_t count) {
    if (block == nullptr || !BlockHolds(size, offset, count)) return false;
    if (count != 0) std::memcpy(block + offset, in, static_cast<size_t>(count));
    return true;
}
