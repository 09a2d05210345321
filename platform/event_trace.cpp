// Event tracing with one session configured from the environment; messages
// become lines on standard error.
#include "platform/event_trace.h"

#if !defined(_WIN32)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/wide_string.h"

namespace {

// The one logger session's handle; registration handles count up from 1.
constexpr TRACEHANDLE kLoggerHandle = 0x4B58545200000001ull;

// Holds what a provider passed to RegisterTraceGuidsW, filed under its registration handle. The
// GUID is kept by value, so the caller's own copy need not outlive the call.
struct Provider {
    WMIDPREQUEST callback;
    PVOID context;
    GUID control_guid;
};

// The mutex guards every other field. It is not recursive, so code running under it must not enter
// another function that takes it.
struct TraceState {
    std::mutex mutex;
    // Starts at 1 and only counts up, so 0 is not handed out and an unregistered handle does not
    // come back for a later provider.
    TRACEHANDLE next_registration = 1;
    std::unordered_map<TRACEHANDLE, Provider> providers;
    ULONG flags = 0;
    UCHAR level = TRACE_LEVEL_VERBOSE;
    KxTraceSink sink = nullptr;
    void* sink_context = nullptr;
};

// A static object, not a heap one, so that unloading the module frees it.
// The module registers its provider from its own static set-up object, which
// builds this state first; so this state is destroyed after that object's
// tear-down has unregistered the provider.
TraceState& State() {
    // Built on the first call; the language guarantees a single construction even when several
    // threads arrive together.
    static TraceState state;
    return state;
}

// Reads a decimal or 0x-hex number; false for anything else.
bool ParseNumber(const char* text, unsigned long* value) {
    if (text == nullptr || text[0] == 0) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long number = std::strtoul(text, &end, 0);
    // strtoul signals trouble in three ways: errno for a value out of range, an end pointer still
    // at the start when there are no digits, and one short of the terminator when something
    // follows them, as in "12ab". The minus needs its own test, because strtoul accepts "-1" and
    // wraps it to a huge unsigned value.
    if (errno != 0 || end == text || *end != 0 || text[0] == '-') return false;
    *value = number;
    return true;
}

// The session's settings, read when a provider registers.
void ReadSettings(TraceState& state) {
    // RegisterTraceGuidsW calls this with the mutex held. Each registration reads the environment
    // afresh and replaces the flags and level of the whole session, not just those of the new
    // provider.
    unsigned long value = 0;
    state.flags = ParseNumber(std::getenv("KXVEDRA_TRACE_FLAGS"), &value) ? static_cast<ULONG>(value) : 0;
    state.level = TRACE_LEVEL_VERBOSE;
    // The level has to fit a UCHAR, so a setting of 300 leaves the default in place instead of
    // being cut down to 44.
    if (ParseNumber(std::getenv("KXVEDRA_TRACE_LEVEL"), &value) && value <= 255) {
        state.level = static_cast<UCHAR>(value);
    }
}

// Bytes from 0x80 up pass, so UTF-8 text counts as printable. A newline does not, which keeps a
// text argument from splitting the line.
bool IsPrintableText(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] < 0x20 && bytes[i] != '\t') return false;
        if (bytes[i] == 0x7F) return false;
    }
    return true;
}

// One (pointer, size) argument as text for the line.
void AppendArgument(std::string* line, const void* pointer, size_t size) {
    // The forms are tried in order, and the first that fits wins. A size of 0 fits none of them
    // and leaves a bare "0x".
    const auto* bytes = static_cast<const uint8_t*>(pointer);
    char number[64];
    // Text: printable bytes, a trailing zero dropped.
    size_t text_size = size > 0 && bytes[size - 1] == 0 ? size - 1 : size;
    bool zero_terminated = text_size < size;
    // Eight or fewer printable bytes without a trailing zero are left to the number form: the
    // bytes 61 62 63 64 print as 1684234849 (0x64636261), while 61 62 63 00 print as abc.
    if (text_size > 0 && (zero_terminated || size > 8) && IsPrintableText(bytes, text_size)) {
        line->append(reinterpret_cast<const char*>(bytes), text_size);
        return;
    }
    // UTF-16 text: even size ending in a zero unit, printable units.
    if (size >= 4 && size % 2 == 0 && bytes[size - 1] == 0 && bytes[size - 2] == 0) {
        KxWideString wide;
        bool printable = true;
        // The bound leaves out the closing zero unit. Units are built from single bytes, low byte
        // first, so the argument may lie at any alignment.
        for (size_t i = 0; i + 2 < size && printable; i += 2) {
            char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
            printable = unit >= 0x20 && unit != 0x7F;
            wide.push_back(unit);
        }
        std::string text;
        if (printable && KxUtf16ToUtf8(wide, &text)) {
            line->append(text);
            return;
        }
    }
    // Zeroed first, because a copy of 1, 2 or 4 bytes fills only the low end.
    uint64_t value = 0;
    switch (size) {
    case 1:
    case 2:
    case 4:
    case 8:
        std::memcpy(&value, bytes, size);  // little-endian host
        std::snprintf(number, sizeof(number), "%llu (0x%llx)", static_cast<unsigned long long>(value),
                      static_cast<unsigned long long>(value));
        line->append(number);
        return;
    default: break;
    }
    line->append("0x");
    for (size_t i = 0; i < size && i < 256; ++i) {
        std::snprintf(number, sizeof(number), "%02x", bytes[i]);
        line->append(number);
    }
    if (size > 256) line->append("...");
}

}  // namespace

ULONG WINAPI RegisterTraceGuidsW(WMIDPREQUEST RequestAddress, PVOID RequestContext, LPCGUID ControlGuid,
                                 ULONG GuidCount, PTRACE_GUID_REGISTRATION TraceGuidReg, LPCWSTR MofImagePath,
                                 LPCWSTR MofResourceName, PTRACEHANDLE RegistrationHandle) {
    (void)MofImagePath;
    (void)MofResourceName;
    if (RequestAddress == nullptr || ControlGuid == nullptr || RegistrationHandle == nullptr ||
        (GuidCount > 0 && TraceGuidReg == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    TraceState& state = State();
    TRACEHANDLE handle;
    ULONG flags;
    UCHAR level;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        ReadSettings(state);
        // The provider is on record before its callback runs further down.
        handle = state.next_registration++;
        state.providers[handle] = Provider{RequestAddress, RequestContext, *ControlGuid};
        flags = state.flags;
        level = state.level;
    }
    for (ULONG i = 0; i < GuidCount; ++i) TraceGuidReg[i].RegHandle = reinterpret_cast<HANDLE>(handle);
    *RegistrationHandle = handle;
    if (flags != 0) {
        // The session is already enabled: tell the provider, as the
        // platform does when it enables a registered provider.
        WNODE_HEADER header;
        std::memset(&header, 0, sizeof(header));
        header.BufferSize = sizeof(header);
        // GetTraceLoggerHandle accepts a buffer by this value alone, so the callback can get its
        // logger handle from the header.
        header.HistoricalContext = kLoggerHandle;
        header.Guid = *ControlGuid;
        header.Flags = WNODE_FLAG_TRACED_GUID;
        (void)level;
        ULONG size = sizeof(header);
        // Must run with the mutex released: a callback that asks for the flags or level enters
        // functions that lock the same mutex, and would deadlock.
        RequestAddress(WMI_ENABLE_EVENTS, RequestContext, &size, &header);
    }
    return ERROR_SUCCESS;
}

// Only removes the record. The callback is not called with WMI_DISABLE_EVENTS, and the session's
// flags and level stay as they are.
ULONG WINAPI UnregisterTraceGuids(TRACEHANDLE RegistrationHandle) {
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.providers.erase(RegistrationHandle) > 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

TRACEHANDLE WINAPI GetTraceLoggerHandle(PVOID Buffer) {
    if (Buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_PROCESSTRACE_HANDLE;
    }
    const auto* header = static_cast<const WNODE_HEADER*>(Buffer);
    if (header->HistoricalContext != kLoggerHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_PROCESSTRACE_HANDLE;
    }
    return header->HistoricalContext;
}

ULONG WINAPI GetTraceEnableFlags(TRACEHANDLE TraceHandle) {
    if (TraceHandle != kLoggerHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Clears the last error so that a result of 0 with tracing off can be told from the 0 returned
    // for a wrong handle.
    SetLastError(ERROR_SUCCESS);
    return state.flags;
}

UCHAR WINAPI GetTraceEnableLevel(TRACEHANDLE TraceHandle) {
    if (TraceHandle != kLoggerHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    SetLastError(ERROR_SUCCESS);
    return state.level;
}

// Does not look at the session's flags or level; a message with the right logger handle is
// written, so filtering is up to the provider.
ULONG TraceMessageVa(TRACEHANDLE LoggerHandle, ULONG MessageFlags, LPCGUID MessageGuid, USHORT MessageNumber,
                     va_list MessageArgList) {
    (void)MessageFlags;
    if (LoggerHandle != kLoggerHandle) return ERROR_INVALID_HANDLE;
    std::string line = "kxtrace ";
    char prefix[48];
    std::snprintf(prefix, sizeof(prefix), "%08x#%u:", MessageGuid != nullptr ? MessageGuid->Data1 : 0u,
                  static_cast<unsigned>(MessageNumber));
    line.append(prefix);
    va_list args;
    // Works on a copy, so the caller's list is not advanced.
    va_copy(args, MessageArgList);
    // A null pointer ends the list and has no size after it. The cap of 64 pairs bounds the walk
    // when no null turns up.
    for (int count = 0; count < 64; ++count) {
        const void* pointer = va_arg(args, const void*);
        if (pointer == nullptr) break;
        size_t size = va_arg(args, size_t);
        line.push_back(' ');
        AppendArgument(&line, pointer, size);
    }
    va_end(args);
    TraceState& state = State();
    // The line is already complete here, so the lock covers just the output and keeps lines from
    // different threads apart. A sink runs under this lock and must not call tracing functions
    // itself.
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.sink != nullptr) {
        state.sink(line.c_str(), state.sink_context);
    } else {
        line.push_back('\n');
        std::fputs(line.c_str(), stderr);
    }
    return ERROR_SUCCESS;
}

ULONG KxTraceMessage(TRACEHANDLE LoggerHandle, ULONG MessageFlags, LPCGUID MessageGuid, unsigned int MessageNumber,
                     ...) {
    va_list args;
    va_start(args, MessageNumber);
    // The cast keeps the low 16 bits of the number, so 65537 would be written as 1.
    ULONG status = TraceMessageVa(LoggerHandle, MessageFlags, MessageGuid, static_cast<USHORT>(MessageNumber), args);
    va_end(args);
    return status;
}

void KxTraceSetSink(KxTraceSink sink, void* context) {
    TraceState& state = State();
    // Sink and context change together under the lock, so a message in progress cannot pair one
    // sink with another's context.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sink = sink;
    state.sink_context = context;
}

#endif
