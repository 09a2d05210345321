// A small deterministic random source (splitmix64) for the fits: the same
// seed gives the same draws on every platform.
#ifndef KXVEDRA_BUILDER_SEEDED_RANDOM_H
#define KXVEDRA_BUILDER_SEEDED_RANDOM_H

#include <cstdint>

namespace kxbuild {

class FitRandom {
public:
    explicit FitRandom(uint64_t seed) : state_(Mix(seed ^ 0x632BE59BD9B4E019ull)) {}
    uint64_t NextBits() {
        state_ += 0x9E3779B97F4A7C15ull;
        return Mix(state_);
    }
    double Uniform() { return static_cast<double>(NextBits() >> 11) * 0x1.0p-53; }  // [0, 1)

private:
    static uint64_t Mix(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
};

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_SEEDED_RANDOM_H
