// Confidence levels: the largest index below n whose threshold the score
// reaches, on tables in any order; the vector kernels give the plain loop's
// level for every length, order, score and alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/confidence_level.h"
#include "engine/confidence_level_kernels.h"
#include "engine/voice_wakeup_engine.h"

namespace kxtest {
namespace {

// One instruction set's kernel table, as the test parameter.
struct KernelSetParam {
    const char* name;
    const ::ConfidenceLevelKernels* (*table)();
};

// Named by its instruction set in test listings.
void PrintTo(const KernelSetParam& param, std::ostream* out) { *out << param.name; }

TEST(ConfidenceLevel, LargestReachedIndexOfTheTableAsItStands) {
    struct Row {
        const char* name;
        std::vector<int16_t> table;
        int16_t score;
        uint8_t level;
    };
    std::vector<int16_t> ramp(100);
    for (int i = 0; i < 100; ++i) ramp[i] = static_cast<int16_t>(10 * i);
    std::vector<int16_t> long_table(300, 32767);
    long_table[200] = 0;
    long_table[299] = 0;  // beyond the 256 levels a byte holds: not counted
    const Row rows[] = {
        {"EmptyTable", {}, 32767, 0},
        {"OneReached", {5}, 5, 0},
        {"OneMissed", {5}, 4, 0},
        {"RampEqualReaches", ramp, 570, 57},
        {"RampBetween", ramp, 579, 57},
        {"RampBelowAll", ramp, -1, 0},
        {"RampAboveAll", ramp, 32767, 99},
        {"UnsortedTakesTheLargestIndex", {5, -3, 10, 2, 40}, 3, 3},
        {"UnsortedLowerOnly", {5, -3, 10, 2, 40}, 0, 1},
        {"DescendingTable", {40, 30, 20, 10}, 25, 3},
        {"MostNegativeScoreReachesOnlyItself", {-32768, 0, -32768, 7}, -32768, 2},
        {"OnlyTheFirst256Count", long_table, 0, 200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ConfidenceLevel(r.score, r.table.data(), static_cast<uint32_t>(r.table.size())), r.level);
        EXPECT_EQ(ConfidenceLevelWith(ConfidenceLevelPortableKernels(), r.score, r.table.data(),
                                      static_cast<uint32_t>(r.table.size())),
                  r.level);
    }
}

class ConfidenceLevelKernels : public ::testing::TestWithParam<KernelSetParam> {
protected:
    void SetUp() override {
        kernels_ = GetParam().table();
        if (kernels_ == nullptr)
            GTEST_SKIP() << "the " << GetParam().name << " kernel is not available on this build or processor";
    }

    const ::ConfidenceLevelKernels* kernels_ = nullptr;

    // Every threshold value, its neighbours and the extremes as scores. The
    // table is read where it lies, `n` values and not one more.
    void ExpectSameAsPortable(const int16_t* table, uint32_t n, const std::string& where) {
        std::vector<int16_t> scores = {-32768, -32767, -1, 0, 1, 32766, 32767};
        for (uint32_t i = 0; i < n; ++i) {
            int16_t t;
            std::memcpy(&t, reinterpret_cast<const unsigned char*>(table) + 2 * size_t{i}, 2);
            for (int delta : {-1, 0, 1}) scores.push_back(static_cast<int16_t>(std::clamp(t + delta, -32768, 32767)));
        }
        for (int16_t score : scores)
            ASSERT_EQ(ConfidenceLevelWith(*kernels_, score, table, n),
                      ConfidenceLevelWith(ConfidenceLevelPortableKernels(), score, table, n))
                << where << ", n " << n << ", score " << score;
    }
};

TEST_P(ConfidenceLevelKernels, EveryLengthAndOrder) {
    std::mt19937 random(29);
    std::uniform_int_distribution<int> any16(-32768, 32767);
    std::uniform_int_distribution<int> narrow(-40, 40);
    for (uint32_t n : {0u,  1u,  2u,  7u,  8u,   9u,   15u,  16u,  17u,  31u,  32u,  33u,
                       63u, 64u, 65u, 99u, 100u, 101u, 128u, 129u, 255u, 256u, 257u, 300u}) {
        struct Order {
            const char* name;
            std::vector<int16_t> table;
        };
        std::vector<Order> orders(5);
        orders[0].name = "Random";
        orders[1].name = "FewValues";  // many ties
        orders[2].name = "Ascending";
        orders[3].name = "Descending";
        orders[4].name = "Extremes";
        for (uint32_t i = 0; i < n; ++i) {
            orders[0].table.push_back(static_cast<int16_t>(any16(random)));
            orders[1].table.push_back(static_cast<int16_t>(narrow(random)));
            orders[4].table.push_back(i % 3 == 0 ? int16_t{-32768} : i % 3 == 1 ? int16_t{32767} : int16_t{0});
        }
        orders[2].table = orders[0].table;
        std::sort(orders[2].table.begin(), orders[2].table.end());
        orders[3].table = orders[2].table;
        std::reverse(orders[3].table.begin(), orders[3].table.end());
        for (const Order& o : orders) ExpectSameAsPortable(o.table.data(), n, o.name);
    }
}

TEST_P(ConfidenceLevelKernels, ReachedOnlyAtOneIndex) {
    // One threshold the score reaches, at every position in turn: catches a
    // group of lanes skipped, read twice with the wrong index, or cut short.
    for (uint32_t n : {8u, 16u, 40u, 64u, 100u, 256u}) {
        for (uint32_t at = 0; at < n; ++at) {
            std::vector<int16_t> table(n, 1000);
            table[at] = -5;
            EXPECT_EQ(ConfidenceLevelWith(*kernels_, 0, table.data(), n), static_cast<uint8_t>(at)) << n << " " << at;
            EXPECT_EQ(ConfidenceLevelWith(*kernels_, -6, table.data(), n), 0) << n << " " << at;
        }
    }
}

TEST_P(ConfidenceLevelKernels, TablesAtAnyAlignment) {
    // Model tables lie wherever the model put them, even at odd addresses.
    std::mt19937 random(31);
    std::uniform_int_distribution<int> any16(-32768, 32767);
    for (size_t offset = 0; offset < 8; ++offset) {
        std::vector<unsigned char> bytes(offset + 2 * 100);
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(any16(random));
        const int16_t* table = reinterpret_cast<const int16_t*>(bytes.data() + offset);
        ExpectSameAsPortable(table, 100, "byte offset " + std::to_string(offset));
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ConfidenceLevelKernels,
                         ::testing::Values(KernelSetParam{"SSE2", ConfidenceLevelSse2Kernels},
                                           KernelSetParam{"AVX2", ConfidenceLevelAvx2Kernels},
                                           KernelSetParam{"NEON", ConfidenceLevelNeonKernels}),
                         [](const ::testing::TestParamInfo<KernelSetParam>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kxtest
