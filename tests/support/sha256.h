// SHA-256 (FIPS 180-4) of byte strings, for the keys and checksums of the
// trained-model cache: a key names everything a training depends on, so two
// different trainings must not share one.
#ifndef KXVEDRA_TESTS_SUPPORT_SHA256_H
#define KXVEDRA_TESTS_SUPPORT_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kxtest {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void Add(const void* data, size_t size);
    Sha256Digest Finish();  // the digest of everything added; the object is spent

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_{};
    std::array<uint8_t, 64> pending_{};
    size_t pending_size_ = 0;
    uint64_t total_bytes_ = 0;
};

Sha256Digest Sha256Of(const void* data, size_t size);

// Lower-case hexadecimal, 64 characters.
std::string HexOf(const Sha256Digest& digest);

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_SHA256_H
