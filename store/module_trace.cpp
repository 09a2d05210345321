/*
 * Connects the module to Windows event tracing. Registration hands the system a callback, which
 * records the session's logger handle and flags, and each message tests those flags before any
 * formatting. The mutex covers registration only; handle and flags are atomics because the
 * callback and tracing threads share them without it.
 */
#include "store/module_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/event_trace.h"

namespace {

struct TraceState {
    std::mutex registration;
    // Kept here rather than on the caller's side, since each message passes its address.
    GUID provider = {};
    TRACEHANDLE registration_handle = 0;
    bool registered = false;
    std::atomic<TRACEHANDLE> logger{0};
    std::atomic<ULONG> flags{0};
};

TraceState& State() {
    static TraceState state;
    return state;
}

ULONG WINAPI TraceControl(WMIDPREQUESTCODE request, PVOID, ULONG*, PVOID buffer) {
    TraceState& state = State();
    if (request == WMI_ENABLE_EVENTS) {
        const TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
        // The handle goes in before the flags that let messages through; disabling clears them in
        // reverse.
        state.logger.store(logger);
        state.flags.store(GetTraceEnableFlags(logger));
    } else if (request == WMI_DISABLE_EVENTS) {
        state.flags.store(0);
        state.logger.store(0);
    }
    return ERROR_SUCCESS;
}

}  // namespace

void RegisterModuleTrace(const GUID& provider) {
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.registration);
    // A second call is ignored even with another GUID; after a failed registration a new call
    // tries again.
    if (state.registered) return;
    state.provider = provider;
    TRACE_GUID_REGISTRATION registration = {&state.provider, nullptr};
    if (RegisterTraceGuidsW(TraceControl, nullptr, &state.provider, 1, &registration, nullptr, nullptr,
                            &state.registration_handle) == ERROR_SUCCESS) {
        state.registered = true;
    }
}

void UnregisterModuleTrace() {
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.registration);
    if (!state.registered) return;
    state.flags.store(0);
    state.logger.store(0);
    UnregisterTraceGuids(state.registration_handle);
    state.registered = false;
}

// One shared bit is enough: flags 0x0C pass 0x08 but not 0x01.
bool ModuleTraceEnabled(ULONG flag) { return (State().flags.load(std::memory_order_relaxed) & flag) != 0; }

void ModuleTrace(ULONG flag, const char* format, ...) {
    if (!ModuleTraceEnabled(flag)) return;
    TraceState& state = State();
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (length < 0) return;
    // vsnprintf returns the untruncated length without the terminator: 100 sends 101 bytes, 600
    // sends the 512 that fit.
    const size_t bytes = static_cast<size_t>(length) < sizeof(text) ? static_cast<size_t>(length) + 1 : sizeof(text);
    // The flag doubles as the message number; the null ends the pointer and size pairs.
    TraceMessage(state.logger.load(), TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID, &state.provider,
                 static_cast<USHORT>(flag), text, bytes, nullptr);
}
