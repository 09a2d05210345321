#include "common/contract.h"

#include <gtest/gtest.h>

namespace {

int Checked(int value) {
    // The condition is printed as written.
    // clang-format off
    KX_CONTRACT(value>=0 && value<10);
    // clang-format on
    return value;
}

TEST(ContractDeathTest, ViolationEndsTheProcessWithTheConditionTextAndPlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Checked(10), "contract violated: value>=0 && value<10 \\(.*contract_test\\.cpp:[0-9]+\\)");
}

TEST(ContractDeathTest, KeptContractReturnsNormally) { EXPECT_EQ(Checked(9), 9); }

}  // namespace
