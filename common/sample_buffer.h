/* SampleBuffer: a shared, reference-counted array of 16-bit audio samples.
 *
 * Copying a buffer shares its array; the array and its count are freed when
 * the last sharer goes. The shared array is never written: every operation
 * that changes samples builds a new array, so a copy handed to another
 * component cannot change under it. The count is a plain counter, so the
 * sharers of one array must live on one thread.
 *
 * An exhausted heap ends the process with the condition text (see
 * common/contract.h). */
#ifndef KXVEDRA_COMMON_SAMPLE_BUFFER_H
#define KXVEDRA_COMMON_SAMPLE_BUFFER_H

#include <cstdint>

namespace kx {

enum class TrimStatus : int {
    Trimmed = 0,  // the buffer now holds samples first .. last
    Refused = 1,  // first >= last or last >= Count(): nothing changed
};

class SampleBuffer {
public:
    SampleBuffer() noexcept = default;

    // A buffer of its own holding a copy of count samples; empty when count
    // is 0 (source may then be null).
    SampleBuffer(const int16_t* source, uint32_t count);

    // A new array of count samples that write(int16_t* out) fills before any
    // other buffer can see it; write is not called when count is 0.
    template <typename Writer>
    static SampleBuffer Build(uint32_t count, Writer&& write) {
        SampleBuffer buffer = Allocate(count);
        if (count != 0) {
            write(buffer.samples);
        }
        return buffer;
    }

    SampleBuffer(const SampleBuffer& other) noexcept;
    SampleBuffer(SampleBuffer&& other) noexcept;
    SampleBuffer& operator=(const SampleBuffer& other) noexcept;
    SampleBuffer& operator=(SampleBuffer&& other) noexcept;
    ~SampleBuffer();

    // A new buffer with its own copy of the samples.
    SampleBuffer DeepCopy() const;

    // Keeps samples first .. last inclusive (last - first + 1 of them) in a new
    // array; other sharers keep the old one.
    TrimStatus Trim(uint32_t first, uint32_t last);

    const int16_t* Samples() const noexcept { return samples; }
    uint32_t Count() const noexcept { return count; }
    bool Empty() const noexcept { return count == 0; }
    // Number of buffers sharing this array; 0 for an empty buffer.
    uint64_t ShareCount() const noexcept { return references != nullptr ? *references : 0; }

private:
    static SampleBuffer Allocate(uint32_t count);
    void Release() noexcept;

    int16_t* samples = nullptr;      // null together with references
    uint64_t* references = nullptr;  // separately allocated share count
    uint32_t count = 0;
};

}  // namespace kx

#endif
