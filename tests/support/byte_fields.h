// Plain structures as bytes, field by field, for the trained-model cache:
// one walk over a structure's members serves writing, reading and hashing.
//
//   template <class Io, Is<Point> S> void Members(Io& io, S& p) {
//       auto& [x, y] = p;  // every member: a new one fails to compile here
//       Fields(io, x, y);
//   }
//   ByteWriter w; Field(w, point);  ...  ByteReader r(bytes); Field(r, point);
//
// Numbers are little-endian two's complement, floating point by its bits
// (so a value reads back bit for bit); sizes are 64-bit counts. The reader
// never reads past its input: on a short or implausible input it stops,
// fails, and leaves zeros.
#ifndef KXVEDRA_TESTS_SUPPORT_BYTE_FIELDS_H
#define KXVEDRA_TESTS_SUPPORT_BYTE_FIELDS_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kxtest {

// S is T or const T: a Members walk serves the writer (const) and the reader.
template <class S, class T>
concept Is = std::is_same_v<std::remove_const_t<S>, T>;

class ByteWriter {
public:
    static constexpr bool kReading = false;

    template <class T>
    void Scalar(const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            bytes_.push_back(value ? 1 : 0);
        } else if constexpr (std::is_floating_point_v<T>) {
            static_assert(sizeof(T) == 8 || sizeof(T) == 4);
            using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
            Bits bits;
            std::memcpy(&bits, &value, sizeof bits);
            Scalar(bits);
        } else {
            using Unsigned = std::make_unsigned_t<T>;
            const Unsigned u = static_cast<Unsigned>(value);
            for (size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
        }
    }
    size_t Count(size_t n) {
        Scalar(static_cast<uint64_t>(n));
        return n;
    }
    // Integers in a row, as Scalar writes each: one copy on a little-endian
    // machine (the recordings of a training key are megabytes of samples).
    template <class T>
    void Integers(const T* values, size_t n) {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
        if constexpr (std::endian::native == std::endian::little) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values);
            bytes_.insert(bytes_.end(), bytes, bytes + n * sizeof(T));
        } else {
            for (size_t i = 0; i < n; ++i) Scalar(values[i]);
        }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class ByteReader {
public:
    static constexpr bool kReading = true;

    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <class T>
    void Scalar(T& value) {
        value = T{};
        if constexpr (std::is_same_v<T, bool>) {
            uint8_t byte = 0;
            Scalar(byte);
            if (byte > 1) failed_ = true;
            value = byte == 1;
        } else if constexpr (std::is_floating_point_v<T>) {
            using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
            Bits bits = 0;
            Scalar(bits);
            std::memcpy(&value, &bits, sizeof bits);
        } else {
            if (failed_ || size_ - offset_ < sizeof(T)) {
                failed_ = true;
                return;
            }
            using Unsigned = std::make_unsigned_t<T>;
            Unsigned u = 0;
            for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<Unsigned>(Unsigned{data_[offset_ + i]} << (8 * i));
            offset_ += sizeof(T);
            value = static_cast<T>(u);
        }
    }
    // A count no larger than the bytes left (every element takes at least one).
    size_t Count(size_t) {
        uint64_t n = 0;
        Scalar(n);
        if (n > size_ - offset_) {
            failed_ = true;
            return 0;
        }
        return static_cast<size_t>(n);
    }
    // Every byte read and nothing refused.
    bool Complete() const { return !failed_ && offset_ == size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    bool failed_ = false;
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One value of any supported kind; structures go to their Members walk
// (found through the Io's namespace).
template <class Io, class T>
void Field(Io& io, T& value) {
    using Plain = std::remove_const_t<T>;
    if constexpr (std::is_arithmetic_v<Plain>) {
        io.Scalar(value);
    } else if constexpr (std::is_same_v<Plain, std::string> || IsVector<Plain>::value) {
        using Element = typename Plain::value_type;
        const size_t n = io.Count(value.size());
        if constexpr (Io::kReading) {
            value.resize(n);
            for (auto& element : value) Field(io, element);
        } else if constexpr (std::is_integral_v<Element> && !std::is_same_v<Element, bool>) {
            io.Integers(value.data(), n);
        } else {
            for (auto& element : value) Field(io, element);
        }
    } else if constexpr (IsArray<Plain>::value) {
        for (auto& element : value) Field(io, element);
    } else if constexpr (IsOptional<Plain>::value) {
        bool present = value.has_value();
        Field(io, present);
        if constexpr (Io::kReading) {
            if (present) value.emplace();
        }
        if (present && value) Field(io, *value);
    } else {
        Members(io, value);
    }
}

template <class Io, class... T>
void Fields(Io& io, T&... values) {
    (Field(io, values), ...);
}

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_BYTE_FIELDS_H
