// The module's trace provider, shared by the adapter and the base model store.
//
// The module registers the provider when it is loaded and unregisters it when
// it is unloaded; a session enables it with flags that select the messages.
#pragma once

#include "platform/com_base.h"

inline constexpr ULONG kTraceDataStoreInfo = 0x01;   // ModelDataStore information
inline constexpr ULONG kTraceDataStoreError = 0x02;  // ModelDataStore errors
inline constexpr ULONG kTraceInfo = 0x04;            // adapter and store: entry, exit, values, sizes, buffers
inline constexpr ULONG kTraceError = 0x08;           // adapter and store errors
inline constexpr ULONG kTraceModuleLoad = 0x40;
inline constexpr ULONG kTraceModule = 0x80;  // other module notifications

// Registers the provider `provider` (once; later calls until the matching
// unregistration do nothing).
void RegisterModuleTrace(const GUID& provider);
void UnregisterModuleTrace();
// True when a session enabled the provider with `flag`.
bool ModuleTraceEnabled(ULONG flag);
// One message of the given flag, formatted like printf.
#if defined(__MINGW32__) && !defined(__clang__)
// The Windows build formats with MinGW's C99 printf (__USE_MINGW_ANSI_STDIO),
// not the system's, so %zu and %lld mean what they mean elsewhere.
#define KX_TRACE_FORMAT __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
#define KX_TRACE_FORMAT __attribute__((format(printf, 2, 3)))
#else
#define KX_TRACE_FORMAT
#endif
void ModuleTrace(ULONG flag, const char* format, ...) KX_TRACE_FORMAT;

#define StoreTraceInfo(...) ModuleTrace(kTraceInfo, __VA_ARGS__)
#define StoreTraceError(...) ModuleTrace(kTraceError, __VA_ARGS__)
#define DataStoreTraceInfo(...) ModuleTrace(kTraceDataStoreInfo, __VA_ARGS__)
#define DataStoreTraceError(...) ModuleTrace(kTraceDataStoreError, __VA_ARGS__)
