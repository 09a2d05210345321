// Event tracing: a provider registers its control GUID and learns through
// its control callback when a session enables it, with which flags and
// level; it then writes messages with TraceMessage.
//
// This build has one session, configured by environment variables read when
// a provider registers:
//   KXVEDRA_TRACE_FLAGS  enable flags, decimal or 0x-hex (e.g. 0xff); unset
//                        or 0 leaves tracing off
//   KXVEDRA_TRACE_LEVEL  enable level 1..5 (default 5, verbose)
// When the flags are non-zero, RegisterTraceGuidsW calls the control
// callback with WMI_ENABLE_EVENTS before it returns; the provider reads the
// logger handle, flags and level as on the platform. Each TraceMessage writes
// one line to standard error:
//   kxtrace <message GUID Data1>#<message number>: <arguments>
// The variable arguments are (const void* pointer, size_t byte count) pairs
// ended by a null pointer. A pair whose bytes are printable 8-bit text (a trailing zero is
// dropped) prints as text; UTF-16 text likewise; 1, 2, 4 or 8 bytes print as
// an unsigned number with its hex form; anything else as hex bytes.
#pragma once

#include <cstdarg>

#include "platform/com_base.h"

#if !defined(_WIN32)

typedef ULONG64 TRACEHANDLE;
typedef TRACEHANDLE* PTRACEHANDLE;

#define INVALID_PROCESSTRACE_HANDLE ((TRACEHANDLE)(LONG_PTR)-1)

typedef enum {
    WMI_GET_ALL_DATA = 0,
    WMI_GET_SINGLE_INSTANCE = 1,
    WMI_SET_SINGLE_INSTANCE = 2,
    WMI_SET_SINGLE_ITEM = 3,
    WMI_ENABLE_EVENTS = 4,
    WMI_DISABLE_EVENTS = 5,
    WMI_ENABLE_COLLECTION = 6,
    WMI_DISABLE_COLLECTION = 7,
    WMI_REGINFO = 8,
    WMI_EXECUTE_METHOD = 9,
    WMI_CAPTURE_STATE = 10
} WMIDPREQUESTCODE;

// The control callback: for WMI_ENABLE_EVENTS `Buffer` is a WNODE_HEADER to
// pass to GetTraceLoggerHandle.
typedef ULONG(WINAPI* WMIDPREQUEST)(WMIDPREQUESTCODE RequestCode, PVOID RequestContext, ULONG* BufferSize,
                                    PVOID Buffer);

typedef struct _TRACE_GUID_REGISTRATION {
    LPCGUID Guid;
    HANDLE RegHandle;
} TRACE_GUID_REGISTRATION, *PTRACE_GUID_REGISTRATION;

// The header a control callback receives; HistoricalContext carries the
// logger handle. 48 bytes, as on the platform.
typedef struct _WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    ULONG64 HistoricalContext;
    LARGE_INTEGER TimeStamp;
    GUID Guid;
    ULONG ClientContext;
    ULONG Flags;
} WNODE_HEADER, *PWNODE_HEADER;

static_assert(sizeof(WNODE_HEADER) == 48 && offsetof(WNODE_HEADER, HistoricalContext) == 8 &&
              offsetof(WNODE_HEADER, Guid) == 24);

#define WNODE_FLAG_TRACED_GUID 0x00020000

#define TRACE_LEVEL_NONE 0
#define TRACE_LEVEL_CRITICAL 1
#define TRACE_LEVEL_FATAL 1
#define TRACE_LEVEL_ERROR 2
#define TRACE_LEVEL_WARNING 3
#define TRACE_LEVEL_INFORMATION 4
#define TRACE_LEVEL_VERBOSE 5

// TraceMessage flags: what the platform adds to each message record.
#define TRACE_MESSAGE_SEQUENCE 1
#define TRACE_MESSAGE_GUID 2
#define TRACE_MESSAGE_COMPONENTID 4
#define TRACE_MESSAGE_TIMESTAMP 8
#define TRACE_MESSAGE_PERFORMANCE_TIMESTAMP 16
#define TRACE_MESSAGE_SYSTEMINFO 32

extern "C" {
// Registers a provider. Returns ERROR_SUCCESS and the registration handle,
// or ERROR_INVALID_PARAMETER for a null callback, GUID or handle pointer.
ULONG WINAPI RegisterTraceGuidsW(WMIDPREQUEST RequestAddress, PVOID RequestContext, LPCGUID ControlGuid,
                                 ULONG GuidCount, PTRACE_GUID_REGISTRATION TraceGuidReg, LPCWSTR MofImagePath,
                                 LPCWSTR MofResourceName, PTRACEHANDLE RegistrationHandle);
// ERROR_INVALID_HANDLE for a handle not registered (or already unregistered).
ULONG WINAPI UnregisterTraceGuids(TRACEHANDLE RegistrationHandle);
// The logger handle in a control callback's buffer; INVALID_PROCESSTRACE_HANDLE
// (and ERROR_INVALID_PARAMETER) for anything else.
TRACEHANDLE WINAPI GetTraceLoggerHandle(PVOID Buffer);
// The session's enable flags and level; 0 (with ERROR_INVALID_HANDLE as the
// last error) for an unknown logger handle.
ULONG WINAPI GetTraceEnableFlags(TRACEHANDLE TraceHandle);
UCHAR WINAPI GetTraceEnableLevel(TRACEHANDLE TraceHandle);
// Writes one message line. ERROR_INVALID_HANDLE for an unknown logger
// handle (nothing is written). The platform declares the message number as
// USHORT right before the "...", which standard C++ cannot read the variable
// arguments after; so TraceMessage here names a function whose number is
// unsigned int, and calls written for the platform compile unchanged.
ULONG KxTraceMessage(TRACEHANDLE LoggerHandle, ULONG MessageFlags, LPCGUID MessageGuid, unsigned int MessageNumber,
                     ...);
#define TraceMessage KxTraceMessage
ULONG TraceMessageVa(TRACEHANDLE LoggerHandle, ULONG MessageFlags, LPCGUID MessageGuid, USHORT MessageNumber,
                     va_list MessageArgList);
}

// Test control: lines go to `sink` instead of standard error while it is set
// (null restores standard error). The line has no newline.
typedef void (*KxTraceSink)(const char* line, void* context);
void KxTraceSetSink(KxTraceSink sink, void* context);

#endif  // !_WIN32
