// Counts heap allocations of this test binary while armed. The binary
// replaces the global operator new (and, outside the sanitizer build, malloc
// and its relatives), so every allocation made by the code under test is
// seen.
#ifndef KXVEDRA_TESTS_ENGINE_ALLOCATION_COUNTER_H
#define KXVEDRA_TESTS_ENGINE_ALLOCATION_COUNTER_H

#include <cstddef>

namespace kxtest {

// Starts counting from zero.
void ArmAllocationCounter();
// Stops counting and returns the allocations seen since arming.
size_t DisarmAllocationCounter();
// Whether malloc itself is counted in this build (not under AddressSanitizer,
// which owns malloc).
bool MallocIsCounted();

}  // namespace kxtest

#endif
