/* ParameterNameHash: the key under which the parameter store keeps a name.
 * The sdbm string hash over the name's bytes, each byte taken as a signed
 * character, in wrapping 64-bit arithmetic: h = h * 65599 + c. Two names with
 * the same hash share one entry; the store makes no other check of the name. */
#ifndef KXVEDRA_COMMON_PARAMETER_NAME_HASH_H
#define KXVEDRA_COMMON_PARAMETER_NAME_HASH_H

#include <cstdint>

namespace kx {

// Hash of the NUL-terminated name; 0 for the empty name.
constexpr uint64_t ParameterNameHash(const char* name) noexcept {
    uint64_t h = 0;
    for (; *name != '\0'; ++name) {
        // A byte of 0x80 or above counts as a negative character (0xFF is -1);
        // converting it to unsigned wraps, which is the arithmetic intended.
        const uint64_t c = static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*name)));
        h = c + (h << 6) + (h << 16) - h;
    }
    return h;
}

}  // namespace kx

#endif
