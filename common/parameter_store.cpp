/*
 * Builds tagged parameter entries and answers typed lookups from a map keyed by name hash. The
 * entry factories fill one member of the value union and let Scalar or Array add the tag and form.
 * Each getter passes its own tag and form to Find and reads the union only when both match, so the
 * tag is what makes that read valid. The map is filled during construction and only read
 * afterwards.
 */
#include "common/parameter_store.h"

#include "common/parameter_name_hash.h"

namespace kx {

namespace {

ParameterEntry Scalar(ParameterType type, ParameterValue value) {
    ParameterEntry entry{};
    entry.value = value;
    entry.type = type;
    entry.isArray = false;
    entry.count = 0;
    return entry;
}

// Keeps the pointer alone, so type must name the real element type: LookUpArray later casts the
// void pointer back on the strength of that tag.
ParameterEntry Array(ParameterType type, const void* elements, int32_t count) {
    ParameterEntry entry{};
    entry.value.array = elements;
    entry.type = type;
    entry.isArray = true;
    entry.count = count;
    return entry;
}

// T and type must describe the same element, since the cast below relies on Find having matched
// the tag.
template <typename T>
ParameterArray<T> LookUpArray(const ParameterStore& store, const char* name, ParameterType type, const T* defaultData,
                              int32_t defaultCount) {
    const ParameterEntry* entry = store.Find(name, type, true);
    if (entry == nullptr) {
        // Count and pointer come from the same source: with a stored array of 8 and a default of
        // 20, the caller gets 8 and the stored elements.
        return {defaultCount, defaultData};
    }
    return {entry->count, static_cast<const T*>(entry->value.array)};
}

}  // namespace

ParameterEntry ParameterEntry::Byte(uint8_t v) {
    ParameterValue value{};
    value.byteValue = v;
    return Scalar(ParameterType::Byte, value);
}

ParameterEntry ParameterEntry::Int(int32_t v) {
    ParameterValue value{};
    value.intValue = v;
    return Scalar(ParameterType::Int, value);
}

ParameterEntry ParameterEntry::UInt(uint32_t v) {
    ParameterValue value{};
    value.uintValue = v;
    return Scalar(ParameterType::UInt, value);
}

ParameterEntry ParameterEntry::Float(float v) {
    ParameterValue value{};
    value.floatValue = v;
    return Scalar(ParameterType::Float, value);
}

ParameterEntry ParameterEntry::ShortArray(const int16_t* elements, int32_t count) {
    return Array(ParameterType::Short, elements, count);
}

ParameterEntry ParameterEntry::IntArray(const int32_t* elements, int32_t count) {
    return Array(ParameterType::Int, elements, count);
}

ParameterEntry ParameterEntry::FloatArray(const float* elements, int32_t count) {
    return Array(ParameterType::Float, elements, count);
}

ParameterEntry ParameterEntry::StringArray(const ParameterString* elements, int32_t count) {
    return Array(ParameterType::String, elements, count);
}

ParameterStore::ParameterStore(std::initializer_list<NamedParameterEntry> entries) {
    for (const NamedParameterEntry& named : entries) {
        // The type is not part of the key: Int(1) followed by Float(2.0f) under one name leaves
        // only the float, and GetIntParam then returns its default.
        entries_.insert_or_assign(ParameterNameHash(named.name), named.entry);
    }
}

const ParameterEntry* ParameterStore::Find(const char* name, ParameterType type, bool isArray) const {
    // Hashing reads through the pointer, so null must be turned away first; an empty name is an
    // ordinary key, 0.
    if (name == nullptr) {
        return nullptr;
    }
    const auto found = entries_.find(ParameterNameHash(name));
    // The end test must come first, because an end iterator has no entry to inspect. No conversion
    // is tried: Int(1) stays invisible to a UInt lookup.
    if (found == entries_.end() || found->second.type != type || found->second.isArray != isArray) {
        return nullptr;
    }
    // Points into the map node, so it is valid only while the store lives.
    return &found->second;
}

const ParameterStore& GetParameterStore() {
    // Initialisation of a function-local static runs exactly once even when
    // threads race to the first call. A static object rather than a heap one,
    // so that unloading the module that holds it leaves nothing behind.
    static const ParameterStore store{};
    return store;
}

uint8_t GetByteParam(const ParameterStore& store, const char* name, uint8_t defaultValue) {
    const ParameterEntry* entry = store.Find(name, ParameterType::Byte, false);
    // A null entry, not a zero value, selects the default, so a stored 0 is returned as 0.
    return entry != nullptr ? entry->value.byteValue : defaultValue;
}

int32_t GetIntParam(const ParameterStore& store, const char* name, int32_t defaultValue) {
    const ParameterEntry* entry = store.Find(name, ParameterType::Int, false);
    return entry != nullptr ? entry->value.intValue : defaultValue;
}

uint32_t GetUIntParam(const ParameterStore& store, const char* name, uint32_t defaultValue) {
    const ParameterEntry* entry = store.Find(name, ParameterType::UInt, false);
    return entry != nullptr ? entry->value.uintValue : defaultValue;
}

float GetFloatParam(const ParameterStore& store, const char* name, float defaultValue) {
    const ParameterEntry* entry = store.Find(name, ParameterType::Float, false);
    return entry != nullptr ? entry->value.floatValue : defaultValue;
}

ParameterArray<int16_t> GetShortArrayParam(const ParameterStore& store, const char* name, const int16_t* defaultData,
                                           int32_t defaultCount) {
    return LookUpArray(store, name, ParameterType::Short, defaultData, defaultCount);
}

ParameterArray<int32_t> GetIntArrayParam(const ParameterStore& store, const char* name, const int32_t* defaultData,
                                         int32_t defaultCount) {
    return LookUpArray(store, name, ParameterType::Int, defaultData, defaultCount);
}

ParameterArray<float> GetFloatArrayParam(const ParameterStore& store, const char* name, const float* defaultData,
                                         int32_t defaultCount) {
    return LookUpArray(store, name, ParameterType::Float, defaultData, defaultCount);
}

// The count is in whole 128-byte elements, not bytes or characters.
ParameterArray<ParameterString> GetStringArrayParam(const ParameterStore& store, const char* name,
                                                    const ParameterString* defaultData, int32_t defaultCount) {
    return LookUpArray(store, name, ParameterType::String, defaultData, defaultCount);
}

}  // namespace kx
