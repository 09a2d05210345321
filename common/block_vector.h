/* BlockVector<T>: the growable array of training, verification and end-point
 * detection, held in one contiguous block from the C allocator.
 *
 * Elements 0 .. Size()-1 are constructed; the rest of the block is raw memory.
 * An empty vector that never held elements owns no block. Growth is linear: a
 * full vector grows by 16 elements at a time, Resize and Assign size the block
 * exactly, and the block only shrinks when the vector is destroyed. Elements
 * are copy-constructed (never moved) into a new block. The vectors of this
 * system stay short (recordings, segments, 100-entry tables, feature matrices
 * of a few hundred rows), so the quadratic cost of repeated growth is small.
 *
 * A violated contract (index out of range, exhausted heap) ends the process
 * with the condition text; there is no recoverable error path. Not safe for
 * concurrent use. */
#ifndef KXVEDRA_COMMON_BLOCK_VECTOR_H
#define KXVEDRA_COMMON_BLOCK_VECTOR_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>

#include "common/contract.h"

namespace kx {

template <typename T>
class BlockVector {
    static_assert(alignof(T) <= alignof(std::max_align_t), "the C allocator cannot align this element");

public:
    // How many elements a full vector grows by.
    static constexpr size_t kGrowthStep = 16;

    BlockVector() noexcept = default;

    // count copies of value.
    BlockVector(size_t count, const T& value) {
        SetCapacity(count);
        // The condition is printed as written.
        // clang-format off
        KX_CONTRACT(!count || block!=0);
        // clang-format on
        for (size_t i = 0; i < count; ++i) {
            ::new (static_cast<void*>(block + i)) T(value);
        }
        numItems = count;
    }

    BlockVector(const BlockVector& other) { Assign(other.Data(), other.End()); }

    BlockVector(BlockVector&& other) noexcept : numItems(other.numItems), capacity(other.capacity), block(other.block) {
        other.numItems = 0;
        other.capacity = 0;
        other.block = nullptr;
    }

    // Through a temporary, so that assigning a vector to itself is safe.
    BlockVector& operator=(const BlockVector& other) {
        BlockVector copy(other);
        Assign(copy.Data(), copy.End());
        return *this;
    }

    BlockVector& operator=(BlockVector&& other) noexcept {
        if (this != &other) {
            ReleaseBlock();
            numItems = other.numItems;
            capacity = other.capacity;
            block = other.block;
            other.numItems = 0;
            other.capacity = 0;
            other.block = nullptr;
        }
        return *this;
    }

    ~BlockVector() { ReleaseBlock(); }

    T& At(size_t index) {
        // The condition is printed as written.
        // clang-format off
        KX_CONTRACT(block!=0 && index<numItems);
        // clang-format on
        return block[index];
    }
    const T& At(size_t index) const {
        // The condition is printed as written.
        // clang-format off
        KX_CONTRACT(block!=0 && index<numItems);
        // clang-format on
        return block[index];
    }

    size_t Size() const noexcept { return numItems; }
    size_t Capacity() const noexcept { return capacity; }
    bool Empty() const noexcept { return numItems == 0; }
    T* Data() noexcept { return block; }
    const T* Data() const noexcept { return block; }
    T* End() noexcept { return block + numItems; }
    const T* End() const noexcept { return block + numItems; }

    // Range-for over the constructed elements.
    T* begin() noexcept { return Data(); }
    T* end() noexcept { return End(); }
    const T* begin() const noexcept { return Data(); }
    const T* end() const noexcept { return End(); }

    // Appends a copy of value, growing a full vector by kGrowthStep. value may
    // be an element of this vector.
    void PushBack(const T& value) {
        const T* source = &value;
        if (numItems == capacity) {
            const bool inside = Holds(source);
            const size_t index = inside ? static_cast<size_t>(source - block) : 0;
            SetCapacity(numItems + kGrowthStep);
            if (inside) {
                source = block + index;  // the element was copied into the new block
            }
        }
        // The condition is printed as written.
        // clang-format off
        KX_CONTRACT(block!=0);
        // clang-format on
        ::new (static_cast<void*>(block + numItems)) T(*source);
        ++numItems;
    }

    // Replaces the elements by copies of [first, last). Keeps the block when
    // it is large enough, so an empty range leaves an empty vector that still
    // owns its block. The range may lie inside this vector.
    void Assign(const T* first, const T* last) {
        // The condition is printed as written.
        // clang-format off
        KX_CONTRACT(last-first>=0);
        // clang-format on
        if (first != last && Holds(first)) {
            BlockVector copy;
            copy.Assign(first, last);
            Assign(copy.Data(), copy.End());
            return;
        }
        Resize(0);
        if (first == last) {
            return;
        }
        const size_t n = static_cast<size_t>(last - first);
        SetCapacity(n);
        // The condition is printed as written.
        // clang-format off
        KX_CONTRACT(block!=0);
        // clang-format on
        numItems = n;
        for (size_t i = 0; i < n; ++i) {
            ::new (static_cast<void*>(block + i)) T(first[i]);
        }
    }

    // n elements: later ones destroyed, new ones value-constructed (zero for
    // numbers, empty for vectors and buffers). Shrinking keeps the block.
    void Resize(size_t n) {
        SetCapacity(n);
        for (size_t i = numItems; i < n; ++i) {
            ::new (static_cast<void*>(block + i)) T();
        }
        numItems = n;
    }

    // Makes room for n elements. A smaller n destroys the elements from n on
    // and keeps the block; a larger n than the capacity moves the elements into
    // a block of exactly n.
    void SetCapacity(size_t n) {
        if (n == numItems) {
            return;
        }
        if (capacity >= n) {
            if (n < numItems) {
                Destroy(n, numItems);
                numItems = n;
            }
            return;
        }
        T* newBlock = AllocateBlock(n);
        // The condition is printed as written.
        // clang-format off
        KX_CONTRACT(newBlock!=0);
        // clang-format on
        for (size_t i = 0; i < numItems; ++i) {
            ::new (static_cast<void*>(newBlock + i)) T(block[i]);
        }
        Destroy(0, numItems);
        std::free(block);
        block = newBlock;
        capacity = n;
    }

private:
    // Null when n elements do not fit in a size_t count of bytes or the heap
    // is exhausted.
    static T* AllocateBlock(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) {
            return nullptr;
        }
        return static_cast<T*>(std::malloc(n * sizeof(T)));
    }

    void Destroy(size_t from, size_t to) noexcept {
        for (size_t i = from; i < to; ++i) {
            block[i].~T();
        }
    }

    void ReleaseBlock() noexcept {
        Destroy(0, numItems);
        std::free(block);
        numItems = 0;
        capacity = 0;
        block = nullptr;
    }

    bool Holds(const T* p) const noexcept {
        const std::less<const T*> before;
        return block != nullptr && !before(p, block) && before(p, block + numItems);
    }

    size_t numItems = 0;
    size_t capacity = 0;
    T* block = nullptr;
};

}  // namespace kx

#endif
