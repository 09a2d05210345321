// The engine allocates nothing once it is initialised: Process (feeding and
// draining), Finish and every getter run with the allocation counter armed.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "engine/voice_wakeup_detector.h"
#include "tests/engine/allocations/allocation_counter.h"
#include "tests/support/keyword_trainer.h"
#include "tests/support/model_builder.h"

namespace kxtest {
namespace {

struct Workload {
    const char* name;
    uint8_t flags;
    int16_t steps_per_frame;  // 0: the model's
};

// GoogleTest finds this by argument-dependent lookup and prints the workload's name instead of its
// raw bytes.
void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

// Trains the model and synthesises the stream once for the suite; the workloads share both, and
// each test builds its own detector.
class EngineAllocationTest : public ::testing::TestWithParam<Workload> {
protected:
    static void SetUpTestSuite() {
        TrainOptions options;
        options.users = {{"low", LowVoice()}, {"high", HighVoice()}};
        model_ = new TrainedModel(TrainKeywordModel(options));
        StreamOptions stream;
        stream.seed = 4242;
        stream.other_sounds = true;
        stream.keyword_at_ms = 2000;
        stream.total_ms = 4500;
        stream.utterance.voice = LowVoice();
        stream_ = new SyntheticStream(MakeKeywordStream(options.keyword, stream));
    }
    static void TearDownTestSuite() {
        delete model_;
        delete stream_;
    }
    static TrainedModel* model_;
    static SyntheticStream* stream_;
};

TrainedModel* EngineAllocationTest::model_ = nullptr;
SyntheticStream* EngineAllocationTest::stream_ = nullptr;

TEST_P(EngineAllocationTest, ProcessFinishAndGettersAllocateNothing) {
    const Workload& w = GetParam();
    VoiceWakeupDetector detector;
    VoiceWakeupInitParams params;
    params.model = model_->blob.data();
    params.model_size = static_cast<uint32_t>(model_->blob.size());
    params.flags = w.flags;
    // Initialised before the counter is armed, so what setup allocates is not counted.
    ASSERT_EQ(detector.Initialize(params), 0);
    if (w.steps_per_frame > 0) detector.SetStepsPerFrame(w.steps_per_frame);

    const std::vector<int16_t>& samples = stream_->samples;
    int completed = 0;
    float keyword_score = 0.0f;
    float user_score = 0.0f;
    ArmAllocationCounter();
    // Feeds whole blocks of 160 samples; a shorter tail is dropped.
    for (size_t i = 0; i + 160 <= samples.size(); i += 160) {
        if (detector.Process(samples.data() + i, 160) == 0) ++completed;
        // Summing the scores lets the checks below confirm that the getters did not just return
        // zero throughout.
        keyword_score += detector.GetKeywordScore();
        user_score += detector.GetUserScore();
        (void)detector.GetResult();
    }
    while (detector.Process(nullptr, 0) == 0) ++completed;
    // Held by reference, so the armed stretch includes no copy of the result.
    const VoiceWakeupResult& result = detector.Finish();
    keyword_score += detector.GetKeywordScore();
    user_score += detector.GetUserScore();
    // Disarmed before the expectations, whose messages may allocate themselves.
    const size_t allocations = DisarmAllocationCounter();

    EXPECT_EQ(allocations, 0u) << (MallocIsCounted() ? "operator new and malloc" : "operator new") << " counted";
    // The stream held the keyword: the detection paths (selection, end
    // detection, user decision, levels) ran under the counter too.
    EXPECT_NE(detector.engine()->state, kDetectionSearching);
    EXPECT_GE(detector.engine()->selected_keyword, 0);
    EXPECT_GT(completed, 400);
    // One level for the keyword and one for each of the two trained users, expected even with
    // flags 13.
    EXPECT_EQ(result.level_count, 3u);
    EXPECT_NE(keyword_score, 0.0f);
    EXPECT_NE(user_score, 0.0f);
}

// Flags 13 and 15 differ only in the bit of value 2; the last workload keeps 15 and calls
// SetStepsPerFrame(3), a call that 0 skips.
INSTANTIATE_TEST_SUITE_P(Workloads, EngineAllocationTest,
                         ::testing::Values(Workload{"KeywordSearchOnly", 13, 0},
                                           Workload{"WithUserVerification", 15, 0},
                                           Workload{"ThreeStepsPerBlock", 15, 3}),
                         [](const ::testing::TestParamInfo<Workload>& info) { return std::string(info.param.name); });

// The counter itself sees allocations, so a zero above means something.
TEST(AllocationCounter, SeesOperatorNewAndMalloc) {
    ArmAllocationCounter();
    std::vector<int>* v = new std::vector<int>(10);
    delete v;
    // The vector object and its ten-int buffer take two operator new calls; where malloc is
    // counted too they add up to four, hence the lower bound.
    EXPECT_GE(DisarmAllocationCounter(), 2u);
    if (MallocIsCounted()) {
        ArmAllocationCounter();
        // The volatile pointer keeps the compiler from removing the otherwise unused malloc and
        // free pair.
        void* volatile p = std::malloc(32);
        std::free(p);
        EXPECT_EQ(DisarmAllocationCounter(), 1u);
    }
}

}  // namespace
}  // namespace kxtest
