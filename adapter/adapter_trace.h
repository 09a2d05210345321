// Trace messages of the adapter (flags 0x04 information, 0x08 errors) on the
// module's trace provider.
#pragma once

#include "store/module_trace.h"

#define AdapterTraceInfo(...) ModuleTrace(kTraceInfo, __VA_ARGS__)
#define AdapterTraceError(...) ModuleTrace(kTraceError, __VA_ARGS__)
