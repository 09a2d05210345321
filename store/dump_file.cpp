// The debug dump writer shared by the methods that produce or receive a
// model while DumpSoundModelData is set.
#include "platform/file_system.h"
#include "store/base_model_store.h"
#include "store/module_trace.h"

// Replaces the file at the given path with the given bytes and reports the outcome to the trace
// alone, so a caller cannot tell whether the dump was written. Null or empty input returns before
// the file is opened, which leaves an existing dump untouched.
void WriteDumpFile(LPCWSTR path, const BYTE* bytes, DWORD size) {
    if (path == nullptr || bytes == nullptr || size == 0) return;
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        StoreTraceError("WriteDumpFile: cannot create the file (%lu)", static_cast<unsigned long>(GetLastError()));
        return;
    }
    DWORD written = 0;
    // A short write counts as a failure too.
    if (!WriteFile(file, bytes, size, &written, nullptr) || written != size) {
        StoreTraceError("WriteDumpFile: wrote %lu of %lu bytes", static_cast<unsigned long>(written),
                        static_cast<unsigned long>(size));
    } else {
        StoreTraceInfo("WriteDumpFile: %lu bytes", static_cast<unsigned long>(size));
    }
    CloseHandle(file);
}
