#include "common/sample_buffer.h"

#include <cstdlib>
#include <cstring>

#include "common/contract.h"

namespace kx {

SampleBuffer SampleBuffer::Allocate(uint32_t count) {
    SampleBuffer buffer;
    if (count == 0) {
        return buffer;
    }
    buffer.samples = static_cast<int16_t*>(std::malloc(static_cast<size_t>(count) * sizeof(int16_t)));
    buffer.references = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t)));
    // The condition is printed as written.
    // clang-format off
    KX_CONTRACT(buffer.samples!=0 && buffer.references!=0);
    // clang-format on
    *buffer.references = 1;
    buffer.count = count;
    return buffer;
}

SampleBuffer::SampleBuffer(const int16_t* source, uint32_t count) {
    // The condition is printed as written.
    // clang-format off
    KX_CONTRACT(!count || source!=0);
    // clang-format on
    *this = Allocate(count);
    if (count != 0) {
        std::memcpy(samples, source, static_cast<size_t>(count) * sizeof(int16_t));
    }
}

SampleBuffer::SampleBuffer(const SampleBuffer& other) noexcept
    : samples(other.samples), references(other.references), count(other.count) {
    if (references != nullptr) {
        ++*references;
    }
}

SampleBuffer::SampleBuffer(SampleBuffer&& other) noexcept
    : samples(other.samples), references(other.references), count(other.count) {
    other.samples = nullptr;
    other.references = nullptr;
    other.count = 0;
}

SampleBuffer& SampleBuffer::operator=(const SampleBuffer& other) noexcept {
    // Take the new share before releasing the old one, from copies of the
    // other's fields: assigning a buffer to itself, or to a sharer of its own
    // array, then changes nothing.
    int16_t* const sharedSamples = other.samples;
    uint64_t* const sharedReferences = other.references;
    const uint32_t sharedCount = other.count;
    if (sharedReferences != nullptr) {
        ++*sharedReferences;
    }
    Release();
    samples = sharedSamples;
    references = sharedReferences;
    count = sharedCount;
    return *this;
}

SampleBuffer& SampleBuffer::operator=(SampleBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        samples = other.samples;
        references = other.references;
        count = other.count;
        other.samples = nullptr;
        other.references = nullptr;
        other.count = 0;
    }
    return *this;
}

SampleBuffer::~SampleBuffer() { Release(); }

void SampleBuffer::Release() noexcept {
    if (references != nullptr && --*references == 0) {
        std::free(samples);
        std::free(references);
    }
    samples = nullptr;
    references = nullptr;
    count = 0;
}

SampleBuffer SampleBuffer::DeepCopy() const { return SampleBuffer(samples, count); }

TrimStatus SampleBuffer::Trim(uint32_t first, uint32_t last) {
    if (first >= last || last >= count) {
        return TrimStatus::Refused;
    }
    *this = SampleBuffer(samples + first, last - first + 1);
    return TrimStatus::Trimmed;
}

}  // namespace kx
