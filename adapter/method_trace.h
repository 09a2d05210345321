// Entry and exit tracing shared by the five interface methods: entry and exit
// under the information flag, any result other than S_OK under the error flag
// (plain Win32 codes such as 2 or 1169 are positive yet still failures).
#pragma once

#include <cstdint>

#include "adapter/adapter_trace.h"
#include "platform/com_base.h"

class MethodTrace {
public:
    explicit MethodTrace(const char* method) : method_(method) { AdapterTraceInfo("%s: entry", method_); }

    // Traces the result and returns it: `return trace.Exit(hr);`.
    HRESULT Exit(HRESULT result) const {
        if (result != S_OK) {
            AdapterTraceError("%s: failed with 0x%08X", method_, static_cast<uint32_t>(result));
        }
        AdapterTraceInfo("%s: exit 0x%08X", method_, static_cast<uint32_t>(result));
        return result;
    }

private:
    const char* method_;
};
