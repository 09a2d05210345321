// Runs fn(0) .. fn(count - 1) on up to `threads` threads with a fixed
// partition (job i on thread i % threads). Jobs write only their own
// results, so the outcome does not depend on the thread count or timing.
// The exception of the lowest failing job is rethrown after all threads end.
#ifndef KXVEDRA_BUILDER_PARALLEL_FOR_H
#define KXVEDRA_BUILDER_PARALLEL_FOR_H

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace kxbuild {

template <typename Fn>
void ParallelFor(size_t count, int threads, const Fn& fn) {
    const size_t workers = threads <= 1 ? 1 : std::min<size_t>(static_cast<size_t>(threads), count);
    if (workers <= 1) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::vector<std::exception_ptr> failures(count);
    auto run = [&](size_t worker) {
        for (size_t i = worker; i < count; i += workers) {
            try {
                fn(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t w = 1; w < workers; ++w) pool.emplace_back(run, w);
    run(0);
    for (std::thread& t : pool) t.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_PARALLEL_FOR_H
