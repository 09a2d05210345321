// The adapter called from several threads at once, as the platform may hand
// calls to different service threads: eight threads run all five methods on
// one shared object and on one object of their own, create and release
// objects, take and drop references, and ask whether the module can unload.
// Every result must equal the one a single thread gets. Under the
// ThreadSanitizer build (make test-tsan) any data race fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/media_foundation.h"
#include "tests/arming/adapter_session.h"
#include "tests/enrollment/synthetic_languages.h"

namespace {

using kxarming::ResultForm;
using kxenroll::English;

constexpr uint32_t kBaseVersion = 2;
constexpr int kThreads = 8;
constexpr int kRounds = 2;
// Calls that replace and read the configuration, back to back on one object.
constexpr int kConfigurationCalls = 25;
// References taken and dropped by each thread.
constexpr int kReferences = 20000;

KEYWORDSELECTOR EnglishSelector() { return {static_cast<KEYWORDID>(English().keyword_id), English().language}; }

// What one pass over the five methods answered, in a form to compare.
struct Answers {
    HRESULT capabilities = E_UNEXPECTED;
    std::vector<uint32_t> keyword_ids;
    std::vector<uint16_t> languages;
    HRESULT verified = E_UNEXPECTED;
    HRESULT enrolled = E_UNEXPECTED;
    std::vector<uint8_t> enrolled_stream;
    HRESULT armed = E_UNEXPECTED;
    std::vector<uint8_t> pattern;
    HRESULT parsed = E_UNEXPECTED;
    uint32_t keyword = 0;
    uint16_t language = 0;
    BOOL user_match = FALSE;

    bool operator==(const Answers&) const = default;
};

class ConcurrentCalls : public kxarming::AdapterSession {
protected:
    static void SetUpTestSuite() { English(); }

    void SetUp() override {
        AdapterSession::SetUp();
        store_.Add(kxenroll::FolderOf(English(), kBaseVersion));
        Start();
        recordings_ = kxenroll::Recordings(English(), 10);
        // The stream a first enrollment leaves, and the detection result of
        // the pattern armed from it with every level at its highest.
        IStream* stream = kxarming::NewStream();
        ASSERT_EQ(Enroll(adapter_, stream), S_OK);
        enrolled_ = kxarming::ReadStream(stream);
        stream->Release();
        IStream* armed = kxarming::NewStream(enrolled_);
        const kxarming::Pattern pattern = ArmedPattern(armed, {EnglishSelector()});
        armed->Release();
        const std::vector<uint8_t> levels(pattern.view.layout.keyword_count + pattern.view.layout.pair_count, 99);
        detection_ = kxarming::ResultFromPattern(pattern, ResultForm::kRaw, levels);
    }

    HRESULT Enroll(IKeywordDetectorOemAdapter* adapter, IStream* stream) const {
        std::vector<IMFMediaBuffer*> buffers;
        for (const auto& samples : recordings_) {
            IMFMediaBuffer* buffer = nullptr;
            EXPECT_EQ(KxCreateSampleBuffer(samples.data(), samples.size(), &buffer), S_OK);
            buffers.push_back(buffer);
        }
        const HRESULT hr = adapter->ComputeAndAddUserModelData(stream, EnglishSelector(), nullptr, buffers.data(),
                                                               static_cast<ULONG>(buffers.size()));
        for (IMFMediaBuffer* buffer : buffers) buffer->Release();
        return hr;
    }

    // GetCapabilities (which replaces the object's root folder) and the
    // keyword-only arming of an empty stream (which reads it to load the
    // base model): the answers in a form to compare.
    struct ConfigurationAnswers {
        HRESULT capabilities = E_UNEXPECTED;
        HRESULT armed = E_UNEXPECTED;
        std::vector<uint8_t> pattern;
        bool operator==(const ConfigurationAnswers&) const = default;
    };
    ConfigurationAnswers ConfigurationPass(IKeywordDetectorOemAdapter* adapter) const {
        ConfigurationAnswers answer;
        BOOL supports = FALSE;
        KEYWORDID* ids = nullptr;
        LANGID* languages = nullptr;
        ULONG id_count = 0, language_count = 0;
        IMFMediaType* type = nullptr;
        answer.capabilities = adapter->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type);
        CoTaskMemFree(ids);
        CoTaskMemFree(languages);
        if (type != nullptr) type->Release();
        IStream* empty = kxarming::NewStream();
        KEYWORDSELECTOR selector = EnglishSelector();
        SOUNDDETECTOR_PATTERNHEADER* pattern = nullptr;
        answer.armed = adapter->BuildArmingPatternData(empty, &selector, 1, &pattern);
        empty->Release();
        if (pattern != nullptr) {
            const auto* raw = reinterpret_cast<const uint8_t*>(pattern);
            answer.pattern.assign(raw, raw + pattern->Size);
            CoTaskMemFree(pattern);
        }
        return answer;
    }

    // The five methods once each, on `adapter`.
    Answers RunAll(IKeywordDetectorOemAdapter* adapter) const {
        Answers a;
        BOOL supports = FALSE;
        KEYWORDID* ids = nullptr;
        LANGID* languages = nullptr;
        ULONG id_count = 0, language_count = 0;
        IMFMediaType* type = nullptr;
        a.capabilities = adapter->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type);
        for (ULONG i = 0; i < id_count; ++i) a.keyword_ids.push_back(static_cast<uint32_t>(ids[i]));
        for (ULONG i = 0; i < language_count; ++i) a.languages.push_back(languages[i]);
        CoTaskMemFree(ids);
        CoTaskMemFree(languages);
        if (type != nullptr) type->Release();

        IMFMediaBuffer* recording = nullptr;
        EXPECT_EQ(KxCreateSampleBuffer(recordings_[0].data(), recordings_[0].size(), &recording), S_OK);
        a.verified = adapter->VerifyUserKeyword(nullptr, EnglishSelector().KeywordId, English().language, 0, recording);
        recording->Release();

        IStream* stream = kxarming::NewStream();
        a.enrolled = Enroll(adapter, stream);
        a.enrolled_stream = kxarming::ReadStream(stream);
        stream->Release();

        IStream* armed = kxarming::NewStream(enrolled_);
        KEYWORDSELECTOR selector = EnglishSelector();
        SOUNDDETECTOR_PATTERNHEADER* pattern = nullptr;
        a.armed = adapter->BuildArmingPatternData(armed, &selector, 1, &pattern);
        if (pattern != nullptr) {
            const auto* raw = reinterpret_cast<const uint8_t*>(pattern);
            a.pattern.assign(raw, raw + pattern->Size);
            CoTaskMemFree(pattern);
        }

        std::vector<uint8_t> result = detection_;
        KEYWORDID keyword = static_cast<KEYWORDID>(0);
        ULONGLONG start = 1, end = 1;
        a.parsed =
            adapter->ParseDetectionResultData(armed, reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(result.data()),
                                              &keyword, &a.language, &a.user_match, &start, &end);
        a.keyword = static_cast<uint32_t>(keyword);
        armed->Release();
        return a;
    }

    std::vector<std::vector<int16_t>> recordings_;
    std::vector<uint8_t> enrolled_;
    std::vector<uint8_t> detection_;
};

// References taken and dropped on one object by eight threads at once, while
// each thread also makes and releases objects of its own through the class
// object and asks whether the module can unload: the count ends where it
// began, and no object goes early.
TEST_F(ConcurrentCalls, ReferencesFromEightThreadsBalance) {
    IKeywordDetectorOemAdapter* shared = adapter_;
    std::atomic<int> failures{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kReferences; ++i) {
                shared->AddRef();
                IUnknown* unknown = nullptr;
                if (i % 16 == 0 && shared->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)) == S_OK) {
                    unknown->Release();
                }
                shared->Release();
                if (i % 1000 == 0) {
                    IKeywordDetectorOemAdapter* own = nullptr;
                    if (host_.CreateAdapter(&own) != S_OK || own == nullptr) {
                        ++failures;
                        continue;
                    }
                    if (host_.CanUnloadNow() != S_FALSE) ++failures;
                    if (own->Release() != 0) ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared->AddRef(), 2u) << "the count is where it began";
    EXPECT_EQ(shared->Release(), 1u);
    EXPECT_EQ(shared->Release(), 0u);
    adapter_ = nullptr;
    EXPECT_EQ(host_.CanUnloadNow(), S_OK) << "every object is gone";
}

// GetCapabilities replaces the object's configuration (the root folder among
// it) while other calls on the same object read it.
TEST_F(ConcurrentCalls, ConfigurationReadWhileAnotherThreadReplacesIt) {
    const ConfigurationAnswers expected = ConfigurationPass(adapter_);
    ASSERT_EQ(expected.capabilities, S_OK);
    ASSERT_EQ(expected.armed, S_OK);
    std::atomic<int> mismatches{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kConfigurationCalls; ++i) mismatches += ConfigurationPass(adapter_) != expected;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0) << "of " << kThreads * kConfigurationCalls << " passes";
}

TEST_F(ConcurrentCalls, EightThreadsGetWhatOneThreadGets) {
    const Answers expected = RunAll(adapter_);
    ASSERT_EQ(expected.capabilities, S_OK);
    ASSERT_EQ(expected.verified, S_OK);
    ASSERT_EQ(expected.enrolled, S_OK);
    ASSERT_EQ(expected.armed, S_OK);
    ASSERT_EQ(expected.parsed, S_OK);
    EXPECT_EQ(expected.enrolled_stream, enrolled_) << "enrollment is deterministic";
    EXPECT_EQ(expected.user_match, TRUE);

    IKeywordDetectorOemAdapter* shared = adapter_;
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // An object of the thread's own, made through the class object
            // while the other threads make theirs.
            IKeywordDetectorOemAdapter* own = nullptr;
            if (host_.CreateAdapter(&own) != S_OK || own == nullptr) {
                ++failures;
                return;
            }
            // Its configuration comes from its own GetCapabilities, in RunAll.
            for (int round = 0; round < kRounds; ++round) {
                IKeywordDetectorOemAdapter* first = (t + round) % 2 == 0 ? shared : own;
                IKeywordDetectorOemAdapter* second = first == shared ? own : shared;
                mismatches += !(RunAll(first) == expected);
                mismatches += !(RunAll(second) == expected);
                // Objects live throughout, so the module must stay.
                if (host_.CanUnloadNow() != S_FALSE) ++failures;
                IKeywordDetectorOemAdapter* passing = nullptr;
                if (host_.CreateAdapter(&passing) != S_OK || passing == nullptr) {
                    ++failures;
                } else if (passing->Release() != 0) {
                    ++failures;
                }
            }
            if (own->Release() != 0) ++failures;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0) << "answers that differ from the single-threaded ones";
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared->Release(), 0u) << "the references taken by the threads were all returned";
    adapter_ = nullptr;
    EXPECT_EQ(host_.CanUnloadNow(), S_OK) << "every object is gone";
}

}  // namespace
