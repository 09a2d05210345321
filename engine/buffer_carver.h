// Places the engine's tables one after another in a caller-owned working
// buffer, every array on an 8-byte boundary.
//
// The same placement code runs twice: once without a buffer, only adding up
// the sizes (that total is what the engine asks the caller to allocate), and
// once with the buffer, handing out the arrays. Sizing and placement therefore
// cannot drift apart; a buffer that is too small is reported, never overrun.
#ifndef KXVEDRA_ENGINE_BUFFER_CARVER_H
#define KXVEDRA_ENGINE_BUFFER_CARVER_H

#include <cstddef>
#include <cstdint>

struct BufferCarver {
    uint8_t* base;    // null while only sizing
    size_t capacity;  // bytes at base; ignored while sizing
    size_t used;      // bytes handed out so far, a multiple of 8
    bool overflow;    // an array did not fit, or a size was absurd
};

// Largest working buffer the engine will ever ask for (the model is at most
// 1,000,000 bytes, so its tables stay far below this).
inline constexpr size_t kMaxWorkingBufferBytes = size_t{1} << 30;

inline size_t RoundUp8(size_t n) { return (n + 7u) & ~size_t{7}; }

inline BufferCarver BufferCarverForSizing() { return BufferCarver{nullptr, 0, 0, false}; }

inline BufferCarver BufferCarverForBuffer(void* base, size_t capacity) {
    return BufferCarver{static_cast<uint8_t*>(base), capacity, 0, false};
}

inline bool BufferCarverIsSizing(const BufferCarver* carver) { return carver->base == nullptr; }

// Reserves count elements of T (rounded up to 8 bytes) and returns them, or
// null while sizing, for count 0, or when they do not fit.
template <typename T>
T* BufferCarverTake(BufferCarver* carver, size_t count) {
    static_assert(alignof(T) <= 8, "the working buffer is 8-byte aligned");
    if (carver->overflow || count > kMaxWorkingBufferBytes / sizeof(T)) {
        carver->overflow = true;
        return nullptr;
    }
    const size_t bytes = RoundUp8(count * sizeof(T));
    if (carver->used + bytes > kMaxWorkingBufferBytes) {
        carver->overflow = true;
        return nullptr;
    }
    T* result = nullptr;
    if (carver->base != nullptr) {
        if (carver->used + bytes > carver->capacity) {
            carver->overflow = true;
            return nullptr;
        }
        if (count != 0) result = reinterpret_cast<T*>(carver->base + carver->used);
    }
    carver->used += bytes;
    return result;
}

// Reserves a block whose size another component computed, as raw bytes.
inline uint8_t* BufferCarverTakeBytes(BufferCarver* carver, size_t bytes) {
    return BufferCarverTake<uint8_t>(carver, bytes);
}

#endif
