// Tracing: off unless the enable flags are set in the environment; then the
// provider is told, and each message is one line.
#include "platform/event_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_test_support.h"

namespace {

KX_DEFINE_GUID(kProvider, 0x5E1A2B3C, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);

// What a provider learns through its control callback.
struct ProviderState {
    TRACEHANDLE logger = 0;
    ULONG flags = 0;
    UCHAR level = 0;
    int enables = 0;
};

ULONG WINAPI Control(WMIDPREQUESTCODE code, PVOID context, ULONG*, PVOID buffer) {
    auto* state = static_cast<ProviderState*>(context);
    if (code == WMI_ENABLE_EVENTS) {
        // The handle has to come from buffer first, because the flags and the level are looked up
        // by it.
        state->logger = GetTraceLoggerHandle(buffer);
        state->flags = GetTraceEnableFlags(state->logger);
        state->level = GetTraceEnableLevel(state->logger);
        ++state->enables;
    }
    return ERROR_SUCCESS;
}

class TraceTest : public ::testing::Test {
protected:
    TraceTest() { KxTraceSetSink(&TraceTest::Collect, &lines_); }
    // Clears the sink while lines_ still exists, since a destructor's body runs before the members
    // are destroyed; otherwise a later trace line could be written to a dead vector.
    ~TraceTest() override { KxTraceSetSink(nullptr, nullptr); }

    static void Collect(const char* line, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(line);
    }

    // When tracing is enabled, Control has run with state as its context by the time this returns,
    // so tests can check state straight away. The check is an EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    TRACEHANDLE Register(ProviderState* state) {
        TRACE_GUID_REGISTRATION registration = {&kProvider, nullptr};
        TRACEHANDLE handle = 0;
        EXPECT_EQ(RegisterTraceGuidsW(Control, state, &kProvider, 1, &registration, nullptr, nullptr, &handle),
                  static_cast<ULONG>(ERROR_SUCCESS));
        return handle;
    }

    std::vector<std::string> lines_;
};

TEST_F(TraceTest, OffWithoutTheEnableFlags) {
    ScopedEnv flags("KXVEDRA_TRACE_FLAGS", std::nullopt);
    ProviderState state;
    TRACEHANDLE handle = Register(&state);
    EXPECT_EQ(state.enables, 0);
    // Arguments go in pairs of address and byte count, ended by a null pointer. The count is
    // written as a size_t because variadic arguments are not converted to the type the callee
    // reads; 6 covers five letters and the terminator. No callback has set logger, so it is still
    // 0.
    EXPECT_EQ(TraceMessage(state.logger, TRACE_MESSAGE_SEQUENCE, &kProvider, 1, "entry", size_t{6}, nullptr),
              static_cast<ULONG>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(UnregisterTraceGuids(handle), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(UnregisterTraceGuids(handle), static_cast<ULONG>(ERROR_INVALID_HANDLE));
}

TEST_F(TraceTest, EnabledFlagsReachTheProvider) {
    ScopedEnv flags("KXVEDRA_TRACE_FLAGS", "0xff");
    ScopedEnv level("KXVEDRA_TRACE_LEVEL", "4");
    ProviderState state;
    TRACEHANDLE handle = Register(&state);
    EXPECT_EQ(state.enables, 1);
    EXPECT_EQ(state.flags, 0xFFu);
    EXPECT_EQ(state.level, 4);
    HRESULT result = E_POINTER;
    const WCHAR method[] = KX_WSTR("GetCapabilities");
    EXPECT_EQ(TraceMessage(state.logger, TRACE_MESSAGE_SEQUENCE, &kProvider, 12, "exit", size_t{5}, method,
                           sizeof(method), &result, sizeof(result), nullptr),
              static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_EQ(lines_.size(), 1u);
    // The prefix is the first field of kProvider and the message number; the four bytes of result
    // appear as unsigned decimal and as hex, 0x80004003 being 2147500035.
    EXPECT_EQ(lines_[0], "kxtrace 5e1a2b3c#12: exit GetCapabilities 2147500035 (0x80004003)");
    UnregisterTraceGuids(handle);
}

TEST_F(TraceTest, AFlagsValueThatIsNotANumberLeavesTracingOff) {
    ScopedEnv flags("KXVEDRA_TRACE_FLAGS", "all");
    ProviderState state;
    TRACEHANDLE handle = Register(&state);
    EXPECT_EQ(state.enables, 0);
    UnregisterTraceGuids(handle);
}

TEST(Trace, RegistrationChecksItsArguments) {
    TRACEHANDLE handle = 0;
    EXPECT_EQ(RegisterTraceGuidsW(nullptr, nullptr, &kProvider, 0, nullptr, nullptr, nullptr, &handle),
              static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetTraceEnableFlags(12345), 0u);
    // The last error is read straight after the failed lookup, before another call can replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    WNODE_HEADER header = {};
    EXPECT_EQ(GetTraceLoggerHandle(&header), INVALID_PROCESSTRACE_HANDLE);
}

}  // namespace
