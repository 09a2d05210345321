// The module's tracing: the enable flags select the messages, and every
// interface method traces its entry, its exit and a failure with its code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "adapter/keyword_detector_adapter.h"
#include "adapter/module_ids.h"
#include "platform/event_trace.h"
#include "store/module_trace.h"

namespace {

// The lines of the current TraceSession, null between sessions. Collect dereferences it unchecked,
// so it must be set whenever Collect is installed as the sink; this also limits the tests to one
// session at a time.
std::vector<std::string>* g_lines = nullptr;

void Collect(const char* line, void*) { g_lines->push_back(line); }

// The provider registered under the given enable flags, its lines collected.
class TraceSession {
public:
    // Flags and sink are put in place before the provider is registered, so that both already
    // apply when registration begins.
    explicit TraceSession(const char* flags) {
        setenv("KXVEDRA_TRACE_FLAGS", flags, 1);
        g_lines = &lines;
        KxTraceSetSink(Collect, nullptr);
        RegisterModuleTrace(TRACE_KxVedraSoundModel);
    }
    // Undoes the constructor: the provider goes first while the sink still works, and the sink
    // goes before the pointer it writes through.
    ~TraceSession() {
        UnregisterModuleTrace();
        KxTraceSetSink(nullptr, nullptr);
        g_lines = nullptr;
        unsetenv("KXVEDRA_TRACE_FLAGS");
    }
    // Counts the lines containing the text, not its occurrences: a line that holds it twice adds
    // 1.
    size_t Count(const std::string& text) const {
        size_t count = 0;
        for (const std::string& line : lines) count += line.find(text) != std::string::npos;
        return count;
    }
    std::vector<std::string> lines;
};

IKeywordDetectorOemAdapter* NewAdapter() {
    void* object = nullptr;
    EXPECT_EQ(KeywordDetectorAdapter::Create(IID_IKeywordDetectorOemAdapter, &object), S_OK);
    return static_cast<IKeywordDetectorOemAdapter*>(object);
}

TEST(MethodTrace, EntryExitAndFailureWithTheCode) {
    // 0x0c is 0x08 plus 0x04. The next test shows 0x08 alone giving the failure line without the
    // entry line, so the entry line needs 0x04.
    TraceSession session("0x0c");
    IKeywordDetectorOemAdapter* adapter = NewAdapter();
    // Both the recording and the keyword identifier are bad; E_POINTER shows that the pointer
    // check comes first. Its value is the 0x80004003 expected in the lines below.
    EXPECT_EQ(adapter->VerifyUserKeyword(nullptr, KwInvalid, 0x0409, 0, nullptr), E_POINTER);
    adapter->Release();
    EXPECT_EQ(session.Count("VerifyUserKeyword: entry"), 1u);
    EXPECT_EQ(session.Count("VerifyUserKeyword: failed with 0x80004003"), 1u);
    EXPECT_EQ(session.Count("VerifyUserKeyword: exit 0x80004003"), 1u);
}

TEST(MethodTrace, FlagsSelectTheMessages) {
    {
        // Each session has its own scope, so its destructor resets the global trace state before
        // the next one registers with other flags.
        TraceSession errors_only("0x08");
        IKeywordDetectorOemAdapter* adapter = NewAdapter();
        adapter->VerifyUserKeyword(nullptr, KwInvalid, 0x0409, 0, nullptr);
        adapter->Release();
        EXPECT_EQ(errors_only.Count("VerifyUserKeyword: failed with"), 1u);
        EXPECT_EQ(errors_only.Count(": entry"), 0u);
    }
    {
        // 0x03 leaves out both 0x04 and 0x08, so the failing method call stays silent while the
        // store's allocation is still traced.
        TraceSession store_only("0x03");
        IKeywordDetectorOemAdapter* adapter = NewAdapter();
        auto* store = static_cast<KeywordDetectorAdapter*>(adapter);
        store->Free(store->Allocate(8));
        adapter->VerifyUserKeyword(nullptr, KwInvalid, 0x0409, 0, nullptr);
        adapter->Release();
        EXPECT_EQ(store_only.Count("Allocate: 8 bytes"), 1u);
        EXPECT_EQ(store_only.Count("VerifyUserKeyword"), 0u);
    }
    {
        TraceSession off("0");
        IKeywordDetectorOemAdapter* adapter = NewAdapter();
        adapter->VerifyUserKeyword(nullptr, KwInvalid, 0x0409, 0, nullptr);
        adapter->Release();
        EXPECT_TRUE(off.lines.empty());
    }
}

}  // namespace
