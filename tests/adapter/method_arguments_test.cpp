// The five interface methods check their arguments before anything else:
// E_POINTER for a missing pointer, E_INVALIDARG for a zero identifier or
// count. What the bodies do with arguments that pass is tested with each method.
#include <cstdint>
#include <functional>
#include <vector>

#include "module_fixture.h"
#include "platform/media_foundation.h"
#include "platform/stream.h"

namespace {

// Supplies one valid adapter, stream and recording, so that each row of a test can spoil a single
// argument while the rest stay acceptable. Otherwise a row could pass because of some other
// argument's check.
class MethodArguments : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        adapter_ = NewAdapter();
        ASSERT_NE(adapter_, nullptr);
        // TRUE ties the memory behind the stream to the stream itself, so the final Release in
        // TearDown frees both. The stream stays empty, which is enough as long as the calls stop
        // at their argument checks.
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream_), S_OK);
        // The content does not matter to the checks; the recording only has to be a real, non-null
        // buffer.
        const std::vector<int16_t> samples(1600, 100);
        ASSERT_EQ(KxCreateSampleBuffer(samples.data(), samples.size(), &recording_), S_OK);
    }
    void TearDown() override {
        recording_->Release();
        stream_->Release();
        // Comes after the stream and the recording are released and expects 0, so a rejected call
        // must not have kept a reference to the adapter.
        EXPECT_EQ(adapter_->Release(), 0u);
        ModuleTest::TearDown();
    }

    IKeywordDetectorOemAdapter* adapter_ = nullptr;
    IStream* stream_ = nullptr;
    IMFMediaBuffer* recording_ = nullptr;
};

// One row of a test's table: the argument being spoiled, the call, and the code it must return.
struct Call {
    const char* name;
    // Deferred so that RunAll can make the call under its trace label. The lambdas capture the
    // test's locals by reference, which holds because RunAll runs them before those locals go out
    // of scope.
    std::function<HRESULT()> run;
    HRESULT expected;
};

void RunAll(const std::vector<Call>& calls) {
    for (const Call& call : calls) {
        // Adds the row's name to a failure message, as all rows share the one EXPECT_EQ below.
        // That check does not abort, so the remaining rows still run after a mismatch.
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.run(), call.expected);
    }
}

TEST_F(MethodArguments, GetCapabilitiesNeedsAllSixOutputs) {
    // Neither TRUE nor FALSE, so a write of either value by a failing call would be noticed at the
    // end.
    BOOL supports = 7;
    KEYWORDID* ids = nullptr;
    LANGID* langs = nullptr;
    ULONG id_count = 0, lang_count = 0;
    IMFMediaType* type = nullptr;
    auto* a = adapter_;
    RunAll({
        {"SupportsUserModels", [&] { return a->GetCapabilities(nullptr, &ids, &id_count, &langs, &lang_count, &type); },
         E_POINTER},
        {"KeywordIds", [&] { return a->GetCapabilities(&supports, nullptr, &id_count, &langs, &lang_count, &type); },
         E_POINTER},
        {"NumKeywords", [&] { return a->GetCapabilities(&supports, &ids, nullptr, &langs, &lang_count, &type); },
         E_POINTER},
        {"LangIds", [&] { return a->GetCapabilities(&supports, &ids, &id_count, nullptr, &lang_count, &type); },
         E_POINTER},
        {"NumLanguages", [&] { return a->GetCapabilities(&supports, &ids, &id_count, &langs, nullptr, &type); },
         E_POINTER},
        {"ppMediaType", [&] { return a->GetCapabilities(&supports, &ids, &id_count, &langs, &lang_count, nullptr); },
         E_POINTER},
    });
    EXPECT_EQ(supports, 7) << "SupportsUserModels is written only on success";
}

TEST_F(MethodArguments, VerifyUserKeywordNeedsARecordingAndIdentifiers) {
    auto* a = adapter_;
    // Any value other than KwInvalid will do; it keeps the identifier check from firing in the
    // rows that test something else.
    const KEYWORDID id = static_cast<KEYWORDID>(3);
    RunAll({
        {"UserRecording", [&] { return a->VerifyUserKeyword(stream_, id, 0x0409, 0, nullptr); }, E_POINTER},
        {"KeywordId 0", [&] { return a->VerifyUserKeyword(stream_, KwInvalid, 0x0409, 0, recording_); }, E_INVALIDARG},
        {"LangId 0", [&] { return a->VerifyUserKeyword(stream_, id, 0, 0, recording_); }, E_INVALIDARG},
    });
}

TEST_F(MethodArguments, ComputeAndAddUserModelDataNeedsRecordingsAndASelector) {
    auto* a = adapter_;
    // The same buffer twice makes the array agree with the count of 2 passed in the rows; no extra
    // reference is needed, since the fixture holds the recording throughout.
    IMFMediaBuffer* recordings[] = {recording_, recording_};
    const KEYWORDSELECTOR good = {static_cast<KEYWORDID>(3), 0x0409};
    LONG end = 0;
    RunAll({
        {"UserRecordings", [&] { return a->ComputeAndAddUserModelData(stream_, good, &end, nullptr, 2); }, E_POINTER},
        {"NumUserRecordings 0", [&] { return a->ComputeAndAddUserModelData(stream_, good, &end, recordings, 0); },
         E_INVALIDARG},
        {"KeywordId 0",
         [&] {
             // Spoils one half of the selector and keeps the other valid, so the two identifier
             // checks are exercised separately.
             return a->ComputeAndAddUserModelData(stream_, {KwInvalid, 0x0409}, &end, recordings, 2);
         },
         E_INVALIDARG},
        {"LangId 0",
         [&] {
             return a->ComputeAndAddUserModelData(stream_, {good.KeywordId, 0}, &end, recordings, 2);
         },
         E_INVALIDARG},
    });
}

TEST_F(MethodArguments, BuildArmingPatternDataNeedsStreamSelectorsAndOutput) {
    auto* a = adapter_;
    KEYWORDSELECTOR selectors[] = {{static_cast<KEYWORDID>(3), 0x0409}};
    // A recognisable non-null value that is only compared and never dereferenced. Starting from
    // null would hide a method that clears the output before checking its arguments.
    auto* const untouched = reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(&selectors);
    SOUNDDETECTOR_PATTERNHEADER* pattern = untouched;
    RunAll({
        {"UserModelData", [&] { return a->BuildArmingPatternData(nullptr, selectors, 1, &pattern); }, E_POINTER},
        {"KeywordSelectors", [&] { return a->BuildArmingPatternData(stream_, nullptr, 1, &pattern); }, E_POINTER},
        {"ppPatternData", [&] { return a->BuildArmingPatternData(stream_, selectors, 1, nullptr); }, E_POINTER},
        {"NumKeywordSelectors 0", [&] { return a->BuildArmingPatternData(stream_, selectors, 0, &pattern); },
         E_INVALIDARG},
    });
    EXPECT_EQ(pattern, untouched) << "the argument checks leave the output alone";
}

TEST_F(MethodArguments, ParseDetectionResultDataNeedsAllSevenPointersAndClearsTheCounters) {
    auto* a = adapter_;
    // Only the size and the type are given and the remaining members are zero: enough for a
    // non-null result, which is all the pointer checks look at.
    SOUNDDETECTOR_PATTERNHEADER result = {sizeof(result), CLSID_KxVedraSoundModel};
    KEYWORDID id = KwInvalid;
    LANGID lang = 0;
    BOOL match = FALSE;
    // Non-zero and different from each other, so both a premature clearing and a mix-up of the two
    // outputs would show.
    ULONGLONG start = 5, end = 6;
    RunAll({
        {"UserModelData",
         [&] { return a->ParseDetectionResultData(nullptr, &result, &id, &lang, &match, &start, &end); }, E_POINTER},
        {"Result", [&] { return a->ParseDetectionResultData(stream_, nullptr, &id, &lang, &match, &start, &end); },
         E_POINTER},
        {"KeywordId",
         [&] { return a->ParseDetectionResultData(stream_, &result, nullptr, &lang, &match, &start, &end); },
         E_POINTER},
        {"LangId", [&] { return a->ParseDetectionResultData(stream_, &result, &id, nullptr, &match, &start, &end); },
         E_POINTER},
        {"pIsUserMatch",
         [&] { return a->ParseDetectionResultData(stream_, &result, &id, &lang, nullptr, &start, &end); }, E_POINTER},
        {"start counter",
         [&] { return a->ParseDetectionResultData(stream_, &result, &id, &lang, &match, nullptr, &end); }, E_POINTER},
        {"end counter",
         [&] { return a->ParseDetectionResultData(stream_, &result, &id, &lang, &match, &start, nullptr); }, E_POINTER},
    });
    EXPECT_EQ(start, 5u) << "a failed pointer check writes nothing";
    EXPECT_EQ(end, 6u);
    // All pointers present: the counters are cleared before the result is read.
    a->ParseDetectionResultData(stream_, &result, &id, &lang, &match, &start, &end);
    // The return code of the last call is ignored on purpose: the stream is empty and the result
    // is a bare header, so only the clearing of the counters is of interest here.
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
}

}  // namespace
