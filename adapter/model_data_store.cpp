/*
 * Gives the adapter its file loading, user model stream operations and counted task memory. The
 * stream methods forward to free functions of the same name, adding allocator() where the function
 * needs memory. Allocate and Free keep a live block count that serves tracing here.
 */
#include "adapter/model_data_store.h"

#include <cstring>

#include "platform/file_system.h"
#include "platform/task_memory.h"
#include "store/module_trace.h"
#include "store/whole_file.h"

void ModelDataStore::Destroy() {
    // Clearing the pointer makes a second call harmless, since Free ignores null.
    Free(base_model_root);
    base_model_root = nullptr;
}

HRESULT ModelDataStore::LoadFile(LPCWSTR path, BYTE** data, DWORD* size) {
    // Whichever outputs exist are cleared before the argument check, so a failed check leaves no
    // stale pointer or size behind.
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (path == nullptr || data == nullptr || size == nullptr) return E_POINTER;
    const WholeFileResult read = ReadWholeFile(allocator(), path, data, size);
    switch (read.status) {
    case WholeFileStatus::Read: return S_OK;
    case WholeFileStatus::OpenFailed:
        DataStoreTraceError("LoadFile: open failed with %lu", static_cast<unsigned long>(read.error));
        // The plain Win32 code is returned unwrapped: a missing file gives 2, which SUCCEEDED
        // would accept, so callers must compare with S_OK.
        return static_cast<HRESULT>(read.error);
    case WholeFileStatus::Empty:
    case WholeFileStatus::TooLarge:
        DataStoreTraceError("LoadFile: empty, oversized or unmeasurable file");
        return E_FAIL;
    case WholeFileStatus::OutOfMemory: return E_OUTOFMEMORY;
    // Leaves the switch for the short read trace below, which reports the bytes read against those
    // wanted.
    case WholeFileStatus::ShortRead: break;
    }
    DataStoreTraceError("LoadFile: short read, %lu of %lu bytes", static_cast<unsigned long>(read.total),
                        static_cast<unsigned long>(read.wanted));
    return E_FAIL;
}

HRESULT ModelDataStore::ReadUserModelSection(IStream* stream, UserModelSectionHeader* header, BYTE** model,
                                             DWORD* model_size, KeywordThresholdTable** table, DWORD* table_size) {
    return ::ReadUserModelSection(allocator(), stream, header, model, model_size, table, table_size);
}

HRESULT ModelDataStore::WriteStreamHeader(IStream* stream, const UserModelStreamHeader* header) {
    // The leading :: is essential: the arguments are the same as the member's, so without it the
    // method would call itself without end.
    return ::WriteStreamHeader(stream, header);
}

HRESULT ModelDataStore::AppendUserModelSection(IStream* stream, UserModelSectionHeader* header, const BYTE* model,
                                               const KeywordThresholdTable* table, DWORD table_size) {
    return ::AppendUserModelSection(allocator(), stream, header, model, table, table_size);
}

HRESULT ModelDataStore::RemoveUserModelSection(IStream* stream, UserModelSectionHeader* header) {
    return ::RemoveUserModelSection(allocator(), stream, header);
}

HRESULT ModelDataStore::ReplaceUserModelSection(IStream* stream, UserModelSectionHeader* header, const BYTE* model,
                                                const KeywordThresholdTable* table, DWORD table_size) {
    return ::ReplaceUserModelSection(allocator(), stream, header, model, table, table_size);
}

HRESULT ModelDataStore::ListUserModelSections(IStream* stream, BYTE** block, DWORD* byte_count) {
    return ::ListUserModelSections(allocator(), stream, block, byte_count);
}

HRESULT ModelDataStore::TruncateStream(IStream* stream) { return ::TruncateStream(stream); }

HRESULT ModelDataStore::GetStreamSize(IStream* stream, ULONGLONG* size) { return ::GetStreamSize(stream, size); }

HRESULT ModelDataStore::SeekStream(IStream* stream, DWORD origin, LONGLONG offset) {
    return ::SeekStream(stream, origin, offset);
}

void* ModelDataStore::Allocate(SIZE_T bytes) {
    void* block = CoTaskMemAlloc(bytes);
    if (block == nullptr) {
        DataStoreTraceError("Allocate: %zu bytes failed", static_cast<size_t>(bytes));
        return nullptr;
    }
    // Relaxed order is enough because no other data is published through the count; fetch_add
    // returns the old value, hence the + 1.
    const LONG live = live_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    DataStoreTraceInfo("Allocate: %zu bytes, %ld live", static_cast<size_t>(bytes), static_cast<long>(live));
    return block;
}

void ModelDataStore::Free(void* block) {
    // Null returns before the count is touched, so only real blocks lower it. A block from
    // Allocate must come back through here, because a direct CoTaskMemFree would leave it counted
    // as live.
    if (block == nullptr) return;
    CoTaskMemFree(block);
    const LONG live = live_allocations.fetch_sub(1, std::memory_order_relaxed) - 1;
    DataStoreTraceInfo("Free: %ld live", static_cast<long>(live));
}
