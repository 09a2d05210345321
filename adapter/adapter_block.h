// A block from the adapter's Allocate (task memory) that goes back to Free
// when its owner goes out of scope, unless it was handed on with Release.
// The method bodies hold every buffer they take in one of these, so each
// path out of a body releases what it took.
#pragma once

#include <cstring>

#include "adapter/model_data_store.h"

class AdapterBlock {
public:
    explicit AdapterBlock(ModelDataStore& store) : store_(store) {}
    ~AdapterBlock() { store_.Free(data_); }
    AdapterBlock(const AdapterBlock&) = delete;
    AdapterBlock& operator=(const AdapterBlock&) = delete;

    // Replaces the block by a new zeroed one of `bytes` bytes; false (and no
    // block) when memory is exhausted.
    bool Allocate(SIZE_T bytes) {
        Reset(nullptr, 0);
        data_ = static_cast<BYTE*>(store_.Allocate(bytes == 0 ? 1 : bytes));
        if (data_ == nullptr) return false;
        std::memset(data_, 0, bytes == 0 ? 1 : bytes);
        size_ = static_cast<DWORD>(bytes);
        return true;
    }
    // Takes over a block that came from the store's Allocate.
    void Reset(void* data, DWORD size) {
        if (data != data_) store_.Free(data_);
        data_ = static_cast<BYTE*>(data);
        size_ = size;
    }
    // Hands the block on; the caller now owns it.
    BYTE* Release() {
        BYTE* data = data_;
        data_ = nullptr;
        size_ = 0;
        return data;
    }

    BYTE* get() const { return data_; }
    template <typename T>
    T* as() const {
        return reinterpret_cast<T*>(data_);
    }
    DWORD size() const { return size_; }
    // For size updates after a producer wrote fewer bytes than reserved.
    void set_size(DWORD size) { size_ = size; }

private:
    ModelDataStore& store_;
    BYTE* data_ = nullptr;
    DWORD size_ = 0;
};
