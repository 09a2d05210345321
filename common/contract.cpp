/*
 * Writes the failed condition and its position, flushing stderr explicitly because abort need not
 * flush streams.
 */
#include "common/contract.h"

#include <cstdio>
#include <cstdlib>

namespace kx {

void ContractFailure(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "contract violated: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kx
