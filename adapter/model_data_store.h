// ModelDataStore: the adapter object's component for task memory and for the
// sections of the user model data stream.
//
// Its table of virtual operations has a fixed slot order: 0 the destructor
// operation, 1 LoadFile, 2 to 9 the stream operations, 10 Allocate, 11 Free.
// Slot 0 is an explicit operation rather than a C++ virtual destructor, which
// takes two slots under some ABIs and would shift every slot after it.
//
// Every buffer the adapter creates comes from Allocate (task memory), so each
// block handed out through the interface is one the caller frees with
// CoTaskMemFree. `live_allocations` counts the blocks not yet freed.
#pragma once

#include <atomic>

#include "platform/com_base.h"
#include "platform/stream.h"
#include "store/block_allocator.h"
#include "store/model_config.h"
#include "store/user_model_stream.h"

// Capacity of the base model root buffer in bytes (UTF-16 units * 2).
inline constexpr SIZE_T kBaseModelRootBytes = 260;

class ModelDataStore {
public:
    // Slot 0: releases `base_model_root`.
    virtual void Destroy();
    // Slot 1: reads a whole existing file into a block from Allocate. An empty
    // file, one of 4 GiB or more, or a short read gives E_FAIL; a file that
    // cannot be opened gives the system's error code as a plain value.
    virtual HRESULT LoadFile(LPCWSTR path, BYTE** data, DWORD* size);
    // Slots 2 to 9: the user model data stream (store/user_model_stream.h).
    virtual HRESULT ReadUserModelSection(IStream* stream, UserModelSectionHeader* header, BYTE** model,
                                         DWORD* model_size, KeywordThresholdTable** table, DWORD* table_size);
    virtual HRESULT WriteStreamHeader(IStream* stream, const UserModelStreamHeader* header);
    virtual HRESULT AppendUserModelSection(IStream* stream, UserModelSectionHeader* header, const BYTE* model,
                                           const KeywordThresholdTable* table, DWORD table_size);
    virtual HRESULT RemoveUserModelSection(IStream* stream, UserModelSectionHeader* header);
    virtual HRESULT ListUserModelSections(IStream* stream, BYTE** block, DWORD* byte_count);
    virtual HRESULT TruncateStream(IStream* stream);
    virtual HRESULT GetStreamSize(IStream* stream, ULONGLONG* size);
    virtual HRESULT SeekStream(IStream* stream, DWORD origin, LONGLONG offset);
    // Slot 10: a task memory block of `bytes` bytes, or null.
    virtual void* Allocate(SIZE_T bytes);
    // Slot 11: releases a block from Allocate; null is ignored.
    virtual void Free(void* block);

    // Not a slot: the enrollment's update of a language's section, the new
    // section appended before the earlier one is removed, every failure
    // undone (store/user_model_stream.h).
    HRESULT ReplaceUserModelSection(IStream* stream, UserModelSectionHeader* header, const BYTE* model,
                                    const KeywordThresholdTable* table, DWORD table_size);

    // The store as the allocator of the base model store's functions.
    BlockAllocator& allocator() { return allocator_; }

    // The base model root folder (kBaseModelRootBytes, from Allocate); null
    // until a GetCapabilities call has read it. Replaced and read only under
    // the module's critical section (adapter/configuration.h).
    WCHAR* base_model_root = nullptr;
    // Blocks handed out by Allocate and not yet given to Free; calls on
    // several threads allocate at once.
    std::atomic<LONG> live_allocations{0};

protected:
    ModelDataStore() : allocator_(*this) {}
    ~ModelDataStore() = default;
    ModelDataStore(const ModelDataStore&) = delete;
    ModelDataStore& operator=(const ModelDataStore&) = delete;

private:
    // Routes the store functions' allocations through slots 10 and 11.
    class Allocator final : public BlockAllocator {
    public:
        explicit Allocator(ModelDataStore& store) : store_(store) {}
        void* Allocate(size_t bytes) override { return store_.Allocate(bytes); }
        void Free(void* block) override { store_.Free(block); }

    private:
        ModelDataStore& store_;
    };
    Allocator allocator_;
};
