/* ParameterStore: the process-wide store of named tuning values.
 *
 * Every tuning value of training, verification and end-point detection is
 * looked up here by name, with its type and the default that applies when the
 * store has no matching entry. The process-wide store (GetParameterStore) is
 * created empty on first use and nothing adds to it, so every lookup yields
 * its default: the defaults of common/parameter_defaults.h are the system's
 * effective tuning. A lookup falls back to the default when the name is
 * absent, when the entry has another type tag, or when a scalar entry is
 * asked for as an array (or the reverse). A lookup never inserts.
 *
 * A store with entries can be built explicitly (tests, or a detector that is
 * handed tuning of its own); the process-wide store stays empty. */
#ifndef KXVEDRA_COMMON_PARAMETER_STORE_H
#define KXVEDRA_COMMON_PARAMETER_STORE_H

#include <cstdint>
#include <initializer_list>
#include <map>

namespace kx {

// Element type of an entry; the values are the stored one-byte tags.
enum class ParameterType : char {
    Byte = 'b',    // unsigned 8-bit scalar
    Int = 'i',     // signed 32-bit scalar or array
    UInt = 'I',    // unsigned 32-bit scalar
    Float = 'f',   // 32-bit float scalar or array
    Short = 'h',   // signed 16-bit array
    String = 's',  // array of 128-byte NUL-terminated strings
};

// One element of a string array: a NUL-terminated string in 128 bytes.
struct ParameterString {
    char text[128];
};

// The stored value: a scalar in the low bytes, or an array's first element.
union ParameterValue {
    uint64_t bits;
    uint8_t byteValue;
    int32_t intValue;
    uint32_t uintValue;
    float floatValue;
    const void* array;
};

struct ParameterEntry {
    ParameterValue value;
    ParameterType type;
    bool isArray;
    int32_t count;  // number of array elements; 0 for a scalar

    static ParameterEntry Byte(uint8_t v);
    static ParameterEntry Int(int32_t v);
    static ParameterEntry UInt(uint32_t v);
    static ParameterEntry Float(float v);
    // Arrays: the elements are not copied and must outlive the store.
    static ParameterEntry ShortArray(const int16_t* elements, int32_t count);
    static ParameterEntry IntArray(const int32_t* elements, int32_t count);
    static ParameterEntry FloatArray(const float* elements, int32_t count);
    static ParameterEntry StringArray(const ParameterString* elements, int32_t count);
};

// Result of an array lookup. The elements belong to the store (or to the
// caller's default); the caller copies what it keeps.
template <typename T>
struct ParameterArray {
    int32_t count;
    const T* data;
};

struct NamedParameterEntry {
    const char* name;
    ParameterEntry entry;
};

class ParameterStore {
public:
    ParameterStore() = default;  // empty: every lookup yields its default
    // A store holding the given entries; a later name with the same hash
    // replaces an earlier one, as it would share its key.
    ParameterStore(std::initializer_list<NamedParameterEntry> entries);

    ParameterStore(const ParameterStore&) = delete;
    ParameterStore& operator=(const ParameterStore&) = delete;

    // The entry under name's hash with the given type and form, or null.
    const ParameterEntry* Find(const char* name, ParameterType type, bool isArray) const;

private:
    std::map<uint64_t, ParameterEntry> entries_;  // ordered by ParameterNameHash
};

// The process-wide store: created (empty) by the first call, destroyed with
// the module or program that holds it.
// Safe when several threads make the first call at once; one instance results.
const ParameterStore& GetParameterStore();

uint8_t GetByteParam(const ParameterStore& store, const char* name, uint8_t defaultValue);
int32_t GetIntParam(const ParameterStore& store, const char* name, int32_t defaultValue);
uint32_t GetUIntParam(const ParameterStore& store, const char* name, uint32_t defaultValue);
float GetFloatParam(const ParameterStore& store, const char* name, float defaultValue);

ParameterArray<int16_t> GetShortArrayParam(const ParameterStore& store, const char* name, const int16_t* defaultData,
                                           int32_t defaultCount);
ParameterArray<int32_t> GetIntArrayParam(const ParameterStore& store, const char* name, const int32_t* defaultData,
                                         int32_t defaultCount);
ParameterArray<float> GetFloatArrayParam(const ParameterStore& store, const char* name, const float* defaultData,
                                         int32_t defaultCount);
ParameterArray<ParameterString> GetStringArrayParam(const ParameterStore& store, const char* name,
                                                    const ParameterString* defaultData, int32_t defaultCount);

}  // namespace kx

#endif
