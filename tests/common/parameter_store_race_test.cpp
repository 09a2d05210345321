#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "common/parameter_defaults.h"
#include "common/parameter_store.h"

namespace {

// Nothing else in this binary touches the store, so the threads below make
// its very first call together.
TEST(ParameterStoreFirstUse, ThreadsRacingToTheFirstCallShareOneStore) {
    constexpr int kThreads = 64;
    std::vector<const kx::ParameterStore*> seen(kThreads, nullptr);
    std::vector<int> sensitivity(kThreads, -1);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();  // all threads are running before any asks
            const kx::ParameterStore& store = kx::GetParameterStore();
            seen[i] = &store;
            sensitivity[i] = kx::GetByteParam(store, kx::param::VoiceWakeupMultiKWParamSensitivity);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const kx::ParameterStore* const first = &kx::GetParameterStore();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], first) << "thread " << i << " got another store";
        EXPECT_EQ(sensitivity[i], 69) << "thread " << i;
    }
}

}  // namespace
