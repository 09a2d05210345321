// A growable array of plain values in blocks from a BlockAllocator, for the
// lists the store gathers before it knows their length. Appending reports
// exhausted memory instead of throwing.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "store/block_allocator.h"

template <typename T>
class BlockList {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit BlockList(BlockAllocator& allocator) : allocator_(allocator) {}
    ~BlockList() { allocator_.Free(items_); }
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;

    // Appends `count` values; false (the list unchanged) when memory is
    // exhausted.
    bool Append(const T* values, size_t count) {
        if (count > kMaxItems - size_) return false;
        if (size_ + count > capacity_) {
            size_t capacity = capacity_ == 0 ? 16 : capacity_;
            while (capacity < size_ + count) capacity = capacity > kMaxItems / 2 ? kMaxItems : capacity * 2;
            T* items = static_cast<T*>(allocator_.Allocate(capacity * sizeof(T)));
            if (items == nullptr) return false;
            if (size_ != 0) std::memcpy(items, items_, size_ * sizeof(T));
            allocator_.Free(items_);
            items_ = items;
            capacity_ = capacity;
        }
        std::memcpy(items_ + size_, values, count * sizeof(T));
        size_ += count;
        return true;
    }

    size_t size() const { return size_; }
    const T* data() const { return items_; }
    const T& operator[](size_t i) const { return items_[i]; }

private:
    static constexpr size_t kMaxItems = static_cast<size_t>(-1) / sizeof(T) / 2;

    BlockAllocator& allocator_;
    T* items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
