// Reads a whole existing file into one block: the base model loader and the
// adapter's LoadFile share it, and each traces the outcome in its own words.
#pragma once

#include "platform/win32_types.h"
#include "store/block_allocator.h"

enum class WholeFileStatus {
    Read,         // *data holds all *size bytes
    OpenFailed,   // `error` is the file system's code
    Empty,        // no bytes, or the size cannot be measured
    TooLarge,     // 4 GiB or more: a 32-bit size cannot hold it, so it is refused, not cut
    OutOfMemory,  // no block of the file's size
    ShortRead,    // the file ended (or a read failed) after `total` of `wanted` bytes
};

struct WholeFileResult {
    WholeFileStatus status;
    DWORD error;   // OpenFailed: the code
    DWORD wanted;  // the file's size, once measured
    DWORD total;   // the bytes read
};

// On Read, *data is a block from `allocator` that the caller owns; on every
// other outcome *data is null and *size 0, and nothing is left allocated.
WholeFileResult ReadWholeFile(BlockAllocator& allocator, LPCWSTR path, BYTE** data, DWORD* size);
