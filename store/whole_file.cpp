/*
 * Loads a file by opening it, measuring it, allocating a block of that size and reading until the
 * block is full. After the open, a failing step only records its status and falls through, so the
 * block and the handle are released at a single exit. The outputs are cleared first and set again
 * only once every byte has arrived.
 */
#include "store/whole_file.h"

#include "platform/file_system.h"

WholeFileResult ReadWholeFile(BlockAllocator& allocator, LPCWSTR path, BYTE** data, DWORD* size) {
    *data = nullptr;
    *size = 0;
    WholeFileResult result = {WholeFileStatus::OpenFailed, ERROR_SUCCESS, 0, 0};
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.error = GetLastError();
        return result;
    }
    LARGE_INTEGER file_size = {};
    BYTE* block = nullptr;
    if (!GetFileSizeEx(file, &file_size) || file_size.QuadPart <= 0) {
        result.status = WholeFileStatus::Empty;
    } else if (file_size.QuadPart > 0xFFFFFFFFll) {
        result.status = WholeFileStatus::TooLarge;
    } else if ((block = static_cast<BYTE*>(allocator.Allocate(static_cast<size_t>(file_size.QuadPart)))) == nullptr) {
        result.status = WholeFileStatus::OutOfMemory;
    } else {
        result.wanted = static_cast<DWORD>(file_size.QuadPart);
        // ReadFile may deliver less than asked, so each turn continues at the offset reached. A
        // successful read of 0 bytes means the file ended early and must stop the loop, or it
        // would never finish.
        while (result.total < result.wanted) {
            DWORD read = 0;
            if (!ReadFile(file, block + result.total, result.wanted - result.total, &read, nullptr) || read == 0) break;
            result.total += read;
        }
        if (result.total == result.wanted) {
            result.status = WholeFileStatus::Read;
            *data = block;
            *size = result.wanted;
            // The caller owns the block now; without this the shared Free below would release it.
            block = nullptr;
        } else {
            result.status = WholeFileStatus::ShortRead;
        }
    }
    allocator.Free(block);
    CloseHandle(file);
    return result;
}
