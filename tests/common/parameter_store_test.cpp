/*
 * Checks the name hash, the typed lookups and the table of default values that stand in when a
 * store has no usable entry. The hash tests come first because a store finds its entries by hashed
 * name. The lookup tests then run every typed getter against an empty store, the process-wide
 * store and a small filled one, and tell a hit from a fallback by the value or array pointer that
 * comes back. The last tests read the defaults table through the process-wide store, so they rely
 * on nothing in this binary having put entries there.
 */
#include "common/parameter_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/parameter_defaults.h"
#include "common/parameter_name_hash.h"

namespace {

using kx::GetByteParam;
using kx::GetFloatArrayParam;
using kx::GetFloatParam;
using kx::GetIntArrayParam;
using kx::GetIntParam;
using kx::GetShortArrayParam;
using kx::GetStringArrayParam;
using kx::GetUIntParam;
using kx::ParameterEntry;
using kx::ParameterNameHash;
using kx::ParameterStore;
using kx::ParameterString;

// ---------------------------------------------------------------------------
// The name hash.

static_assert(ParameterNameHash("") == 0);
// The hash starts at 0, so a single letter hashes to its own character code. As a static_assert
// this also requires the hash to stay usable in constant expressions.
static_assert(ParameterNameHash("a") == 97);

// The same hash by its other form, h = h * 65599 + c.
uint64_t MultiplicativeSdbm(const std::string& name) {
    // Unsigned 64-bit arithmetic wraps modulo 2^64 with defined behaviour, which the long names
    // below depend on.
    uint64_t h = 0;
    for (char c : name) {
        // The cast to signed char fixes the sign of bytes from 0x80 up, whatever the platform's
        // plain char is. Widening through int64_t then extends that sign: 0xFF becomes -1 and is
        // added as 2^64 - 1, which amounts to subtracting one. The factor 65599 is 2^16 + 2^6 - 1,
        // so the same step can be written with two shifts and a subtraction.
        h = h * 65599u + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
    }
    return h;
}

// The expected values are worked out by hand, independently of MultiplicativeSdbm. For "ab" the
// steps are 97, then 97 * 65599 + 98 = 6363201; for "a" followed by 0xFF the last step subtracts
// one instead and gives 6363102.
TEST(ParameterNameHash, KnownValues) {
    struct Row {
        const char* what;
        std::string name;
        uint64_t hash;
    };
    // The rows with high bytes would fail if the hash read characters as unsigned: 0xFF would then
    // give 255 instead of all ones.
    const Row rows[] = {
        {"empty name", "", 0},
        {"one letter", "a", 97},
        {"two letters", "ab", 97ull * 65599 + 98},
        {"byte 0xFF counts as -1", "\xFF", ~0ull},
        {"0xFF after a letter", "a\xFF", 97ull * 65599 - 1},
        {"byte 0x80 counts as -128", "\x80", static_cast<uint64_t>(-128)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ParameterNameHash(row.name.c_str()), row.hash) << row.what;
    }
}

// Four letters still fit into 64 bits, but from the fifth on the product overflows, so these names
// compare the two forms after many wraps. The 300 bytes of 0xC3 add sign extension at each step,
// since each counts as -61.
TEST(ParameterNameHash, WrapsLikeTheMultiplicativeFormOnLongNames) {
    const std::string names[] = {
        kx::param::end_point_detection_param_for_batch_numMaxFrameInSpeechGap.name,
        "VoiceWakeupMultiKWParamSensitivity",
        std::string(300, '\xC3'),
        "mixed \x01\x7F\x80\xFE bytes",
    };
    for (const std::string& name : names) {
        EXPECT_EQ(ParameterNameHash(name.c_str()), MultiplicativeSdbm(name)) << name;
    }
}

// The literal decays to a plain pointer, so its full length is lost and the hash can only go by
// the first NUL. The escape ends after the 0 because d is not an octal digit.
TEST(ParameterNameHash, StopsAtTheTerminatingNul) {
    EXPECT_EQ(ParameterNameHash("abc\0def"), ParameterNameHash("abc"));
}

// ---------------------------------------------------------------------------
// Lookups.

constexpr int16_t kShortDefault[] = {1, -2, 3};
// The default arrays differ in length from the stored arrays of the same type further down (ints 2
// against 3, floats 4 against 1), so a count alone also shows which of the two a lookup returned.
constexpr int32_t kIntDefault[] = {10, -20};
constexpr float kFloatDefault[] = {0.5f, -1.25f, 2.0f, 4.0f};
const ParameterString kStringDefault[] = {{"first"}, {"second"}};

// Every lookup form against a store: all of them must yield the defaults.
void ExpectEveryLookupYieldsItsDefault(const ParameterStore& store, const char* name) {
    SCOPED_TRACE(name);
    // The scalar defaults are chosen to expose a wrong conversion: 201 would turn negative as a
    // signed byte, -123456 does not fit into 16 bits, and 4000000000 is above the largest int32_t.
    // The float -0.75 is exact in binary, so plain equality holds.
    EXPECT_EQ(GetByteParam(store, name, 201), 201);
    EXPECT_EQ(GetIntParam(store, name, -123456), -123456);
    EXPECT_EQ(GetUIntParam(store, name, 4000000000u), 4000000000u);
    EXPECT_EQ(GetFloatParam(store, name, -0.75f), -0.75f);

    // For arrays the pointer is compared, not the contents: the fallback must hand back the
    // caller's own array together with the count passed in.
    const auto shorts = GetShortArrayParam(store, name, kShortDefault, 3);
    EXPECT_EQ(shorts.count, 3);
    EXPECT_EQ(shorts.data, kShortDefault);
    const auto ints = GetIntArrayParam(store, name, kIntDefault, 2);
    EXPECT_EQ(ints.count, 2);
    EXPECT_EQ(ints.data, kIntDefault);
    const auto floats = GetFloatArrayParam(store, name, kFloatDefault, 4);
    EXPECT_EQ(floats.count, 4);
    EXPECT_EQ(floats.data, kFloatDefault);
    const auto strings = GetStringArrayParam(store, name, kStringDefault, 2);
    EXPECT_EQ(strings.count, 2);
    EXPECT_EQ(strings.data, kStringDefault);
}

TEST(ParameterStore, FreshStoresYieldTheDefaultForEveryLookupForm) {
    const ParameterStore empty;
    // Two of these names belong to real parameters. Their table defaults must not leak into this
    // form of lookup, where the default given by the caller decides: sml_tau_for_pdk yields -0.75
    // here, not the 0.0 of the table.
    for (const char* name : {"", "anything", "sml_tau_for_pdk", "end_point_detection_fir"}) {
        ExpectEveryLookupYieldsItsDefault(empty, name);
        ExpectEveryLookupYieldsItsDefault(kx::GetParameterStore(), name);
    }
}

TEST(ParameterStore, ProcessWideStoreIsOneInstance) { EXPECT_EQ(&kx::GetParameterStore(), &kx::GetParameterStore()); }

// A store with one entry of every type and form under distinct names.
constexpr int16_t kShortStored[] = {7, 8};
constexpr int32_t kIntStored[] = {-1, -2, -3};
constexpr float kFloatStored[] = {9.5f};
const ParameterString kStringStored[] = {{"kept"}};

// The store is built on the first call and shared by the tests after it, so it is handed out as
// const. Its array entries refer to the kStored arrays above, which have static storage and
// therefore stay valid as long as the store does.
const ParameterStore& FilledStore() {
    static const ParameterStore store{
        {"byte", ParameterEntry::Byte(17)},
        {"int", ParameterEntry::Int(-5)},
        {"uint", ParameterEntry::UInt(3000000000u)},
        {"float", ParameterEntry::Float(1.5f)},
        {"shorts", ParameterEntry::ShortArray(kShortStored, 2)},
        {"ints", ParameterEntry::IntArray(kIntStored, 3)},
        {"floats", ParameterEntry::FloatArray(kFloatStored, 1)},
        {"strings", ParameterEntry::StringArray(kStringStored, 1)},
    };
    return store;
}

TEST(ParameterStore, EntryOfTheLookupsTypeAndFormIsReturned) {
    const ParameterStore& store = FilledStore();
    // Each default passed here differs from the stored value, so a lookup that fell back would
    // fail the comparison.
    EXPECT_EQ(GetByteParam(store, "byte", 0), 17);
    EXPECT_EQ(GetIntParam(store, "int", 0), -5);
    EXPECT_EQ(GetUIntParam(store, "uint", 0), 3000000000u);
    EXPECT_EQ(GetFloatParam(store, "float", 0.0f), 1.5f);

    const auto shorts = GetShortArrayParam(store, "shorts", kShortDefault, 3);
    EXPECT_EQ(shorts.count, 2);
    EXPECT_EQ(shorts.data, kShortStored);
    const auto ints = GetIntArrayParam(store, "ints", kIntDefault, 2);
    EXPECT_EQ(ints.count, 3);
    EXPECT_EQ(ints.data, kIntStored);
    const auto floats = GetFloatArrayParam(store, "floats", kFloatDefault, 4);
    EXPECT_EQ(floats.count, 1);
    EXPECT_EQ(floats.data, kFloatStored);
    const auto strings = GetStringArrayParam(store, "strings", kStringDefault, 2);
    EXPECT_EQ(strings.count, 1);
    // The string entry is checked by its text, where the numeric arrays above are checked by
    // address.
    EXPECT_STREQ(strings.data[0].text, "kept");
}

enum class Lookup { Byte, Int, UInt, Float, Shorts, Ints, Floats, Strings };
// The mismatch test loops over this list, so a new enumerator has to be added here as well as to
// the switch in YieldsDefault; otherwise it goes untested.
constexpr Lookup kAllLookups[] = {Lookup::Byte,   Lookup::Int,  Lookup::UInt,   Lookup::Float,
                                  Lookup::Shorts, Lookup::Ints, Lookup::Floats, Lookup::Strings};

// Whether the lookup of the given form returns the default it was handed.
bool YieldsDefault(const ParameterStore& store, const char* name, Lookup lookup) {
    // A fallback is recognised by its value, so the scalar defaults must differ from what
    // FilledStore holds: 201 against 17, -123456 against -5, 4000000000 against 3000000000 and
    // -0.75 against 1.5. If a pair were equal, a successful lookup would be taken for a fallback.
    switch (lookup) {
    case Lookup::Byte: return GetByteParam(store, name, 201) == 201;
    case Lookup::Int: return GetIntParam(store, name, -123456) == -123456;
    case Lookup::UInt: return GetUIntParam(store, name, 4000000000u) == 4000000000u;
    case Lookup::Float: return GetFloatParam(store, name, -0.75f) == -0.75f;
    case Lookup::Shorts: return GetShortArrayParam(store, name, kShortDefault, 3).data == kShortDefault;
    case Lookup::Ints: return GetIntArrayParam(store, name, kIntDefault, 2).data == kIntDefault;
    case Lookup::Floats: return GetFloatArrayParam(store, name, kFloatDefault, 4).data == kFloatDefault;
    case Lookup::Strings: return GetStringArrayParam(store, name, kStringDefault, 2).data == kStringDefault;
    }
    // Reached only with a value that is none of the enumerators.
    return false;
}

// An entry of another type tag, or of the other form (scalar against array),
// is no match: every lookup but the entry's own yields its default.
TEST(ParameterStore, MistypedOrMisformedEntryYieldsTheDefault) {
    const ParameterStore& store = FilledStore();
    struct Row {
        const char* name;
        Lookup own;
    };
    const Row rows[] = {
        {"byte", Lookup::Byte},     {"int", Lookup::Int},   {"uint", Lookup::UInt},     {"float", Lookup::Float},
        {"shorts", Lookup::Shorts}, {"ints", Lookup::Ints}, {"floats", Lookup::Floats}, {"strings", Lookup::Strings},
    };
    for (const Row& row : rows) {
        for (Lookup lookup : kAllLookups) {
            // Both sides are booleans, so one check covers hits and misses. For the entry "int",
            // the UInt lookup must fall back (true on both sides) and the Int lookup must not
            // (false on both sides). The eight entries and eight lookups make 64 checks, of which
            // eight expect a hit.
            EXPECT_EQ(YieldsDefault(store, row.name, lookup), lookup != row.own)
                << "entry " << row.name << ", lookup form " << static_cast<int>(lookup);
        }
    }
}

TEST(ParameterStore, NullNameYieldsTheDefaultEvenWhenTheEmptyNameIsStored) {
    // The empty name hashes to 0 and is a valid key. A null name treated as empty would find this
    // entry and return 42 instead of 7.
    const ParameterStore store{{"", ParameterEntry::Int(42)}};
    EXPECT_EQ(GetIntParam(store, "", 0), 42);
    EXPECT_EQ(GetIntParam(store, nullptr, 7), 7);
}

// A key holds one entry whatever its type. The Float takes the place of the Int, so the Int lookup
// meets a mistyped entry and returns its default -1, not the earlier 1.
TEST(ParameterStore, LaterEntryUnderTheSameKeyReplacesTheEarlier) {
    const ParameterStore store{{"gain", ParameterEntry::Int(1)}, {"gain", ParameterEntry::Float(2.0f)}};
    EXPECT_EQ(GetIntParam(store, "gain", -1), -1);
    EXPECT_EQ(GetFloatParam(store, "gain", -1.0f), 2.0f);
}

// ---------------------------------------------------------------------------
// The defaults table: the system's effective tuning.

TEST(ParameterDefaults, EmptyStoreReproducesTheTuningTable) {
    const ParameterStore& store = kx::GetParameterStore();
    namespace p = kx::param;

    // These overloads take a parameter object that carries both name and default. With no entry in
    // the store, the result is the default from the table.
    EXPECT_EQ(GetByteParam(store, p::VoiceWakeupMultiKWParamSensitivity), 69);
    EXPECT_EQ(GetUIntParam(store, p::bEnableKeywordEndDetection), 1u);

    // The name is spelled out a second time because the store key is derived from it: a misspelt
    // name in the table would still yield the right default here, yet miss its entry in a filled
    // store.
    struct IntRow {
        kx::IntParameter parameter;
        const char* name;
        int32_t value;
    };
    const IntRow ints[] = {
        {p::num_guard_frames_for_keyword_end_detection, "num_guard_frames_for_keyword_end_detection", 20},
        {p::end_point_detection_param_for_batch_numFrameTransientFrame,
         "end_point_detection_param_for_batch_numFrameTransientFrame", 10},
        {p::end_point_detection_param_for_batch_numMinFramesInPhrase,
         "end_point_detection_param_for_batch_numMinFramesInPhrase", 15},
        {p::end_point_detection_param_for_batch_numMaxFrameInSpeechGap,
         "end_point_detection_param_for_batch_numMaxFrameInSpeechGap", 50},
        {p::end_point_detection_param_for_batch_numFramesInHead, "end_point_detection_param_for_batch_numFramesInHead",
         0},
        {p::end_point_detection_param_for_batch_numFramesInTail, "end_point_detection_param_for_batch_numFramesInTail",
         0},
        {p::end_point_detection_param_for_batch_numMaxFrames, "end_point_detection_param_for_batch_numMaxFrames",
         10000},
        {p::end_point_detection_fir_num_fir_filter_tab, "end_point_detection_fir_num_fir_filter_tab", 20},
        {p::num_clean_repeat_pdk, "num_clean_repeat_pdk", 8},
        {p::consistency_percentile_recording_check_begin, "consistency_percentile_recording_check_begin", 0},
        {p::consistency_percentile_recording_check_end, "consistency_percentile_recording_check_end", 90},
        {p::consistency_num_seed_recording, "consistency_num_seed_recording", 2},
        {p::sml_first_user_score_point, "sml_first_user_score_point", 60},
        {p::sml_second_user_score_point, "sml_second_user_score_point", 99},
    };
    for (const IntRow& row : ints) {
        EXPECT_STREQ(row.parameter.name, row.name);
        EXPECT_EQ(GetIntParam(store, row.parameter), row.value) << row.name;
    }

    struct FloatRow {
        kx::FloatParameter parameter;
        const char* name;
        float value;
    };
    const FloatRow floats[] = {
        {p::end_point_detection_pre_emphasis, "end_point_detection_pre_emphasis", 0.97f},
        {p::end_point_detection_param_for_batch_minSnrOnset, "end_point_detection_param_for_batch_minSnrOnset", 6.0f},
        {p::end_point_detection_param_for_batch_minSnrLeave, "end_point_detection_param_for_batch_minSnrLeave", 3.0f},
        {p::end_point_detection_param_for_batch_snrFloor, "end_point_detection_param_for_batch_snrFloor", -30.0f},
        {p::end_point_detection_param_for_batch_snrThresholds, "end_point_detection_param_for_batch_snrThresholds",
         12.0f},
        {p::end_point_detection_param_for_batch_forgettingFactorNoise,
         "end_point_detection_param_for_batch_forgettingFactorNoise", 0.03f},
        {p::end_point_detection_param_for_batch_minEnergyFrameRatio,
         "end_point_detection_param_for_batch_minEnergyFrameRatio", 0.05f},
        {p::end_point_detection_param_for_batch_minNoiseEnergy, "end_point_detection_param_for_batch_minNoiseEnergy",
         10.0f},
        {p::consistency_threshold_recording_check, "consistency_threshold_recording_check", 0.18f},
        {p::sml_tau_for_pdk, "sml_tau_for_pdk", 0.0f},
        {p::sml_user_score_coef_of_sigma, "sml_user_score_coef_of_sigma", 2.0f},
    };
    for (const FloatRow& row : floats) {
        EXPECT_STREQ(row.parameter.name, row.name);
        // Exact comparison is sound because the expected literals carry the f suffix and are
        // themselves floats; 0.97 as a double would not equal the stored float.
        EXPECT_EQ(GetFloatParam(store, row.parameter), row.value) << row.name;
    }

    EXPECT_STREQ(p::end_point_detection_fir.name, "end_point_detection_fir");
    const auto fir = GetFloatArrayParam(store, p::end_point_detection_fir);
    // The count matches the 20 expected above for end_point_detection_fir_num_fir_filter_tab, and
    // the pointer shows that the built-in taps are returned in place.
    EXPECT_EQ(fir.count, 20);
    EXPECT_EQ(fir.data, kx::kEndPointFirTaps);
}

// Two parameters whose names hashed alike would share one entry of a filled
// store; the names in use must all have keys of their own.
TEST(ParameterDefaults, EveryParameterNameHasAKeyOfItsOwn) {
    namespace p = kx::param;
    // The list is kept by hand, so a new parameter is covered only once its name is added here.
    const char* names[] = {
        p::VoiceWakeupMultiKWParamSensitivity.name,
        p::bEnableKeywordEndDetection.name,
        p::num_guard_frames_for_keyword_end_detection.name,
        p::end_point_detection_pre_emphasis.name,
        p::end_point_detection_param_for_batch_minSnrOnset.name,
        p::end_point_detection_param_for_batch_minSnrLeave.name,
        p::end_point_detection_param_for_batch_snrFloor.name,
        p::end_point_detection_param_for_batch_snrThresholds.name,
        p::end_point_detection_param_for_batch_forgettingFactorNoise.name,
        p::end_point_detection_param_for_batch_numFrameTransientFrame.name,
        p::end_point_detection_param_for_batch_minEnergyFrameRatio.name,
        p::end_point_detection_param_for_batch_minNoiseEnergy.name,
        p::end_point_detection_param_for_batch_numMinFramesInPhrase.name,
        p::end_point_detection_param_for_batch_numMaxFrameInSpeechGap.name,
        p::end_point_detection_param_for_batch_numFramesInHead.name,
        p::end_point_detection_param_for_batch_numFramesInTail.name,
        p::end_point_detection_param_for_batch_numMaxFrames.name,
        p::end_point_detection_fir_num_fir_filter_tab.name,
        p::end_point_detection_fir.name,
        p::num_clean_repeat_pdk.name,
        p::consistency_percentile_recording_check_begin.name,
        p::consistency_percentile_recording_check_end.name,
        p::consistency_threshold_recording_check.name,
        p::consistency_num_seed_recording.name,
        p::sml_tau_for_pdk.name,
        p::sml_first_user_score_point.name,
        p::sml_second_user_score_point.name,
        p::sml_user_score_coef_of_sigma.name,
    };
    std::set<uint64_t> keys;
    for (const char* name : names) {
        // insert reports false in second when the key is already present, so the failure message
        // names the later of two clashing parameters. Listing one name twice fails in the same
        // way.
        EXPECT_TRUE(keys.insert(ParameterNameHash(name)).second) << name << " shares its key";
    }
    EXPECT_EQ(keys.size(), std::size(names));
}

TEST(ParameterDefaults, BuiltInFirTapsAreTheListedFloatsAndSymmetric) {
    const char* listed[10] = {"0.118395261",   "-0.0625802875", "-0.074701637", "-0.0833208933", "-0.0720604658",
                              "-0.0316779688", "0.0346887372",  "0.113853335",  "0.184020415",   "0.226441696"};
    // Ten values describe all twenty taps: index l is paired with 19 - l, from 0 and 19 at the
    // ends to 9 and 10 in the middle.
    for (int l = 0; l < 10; ++l) {
        SCOPED_TRACE(l);
        const float value = std::strtof(listed[l], nullptr);
        EXPECT_EQ(kx::kEndPointFirTaps[l], value);
        EXPECT_EQ(kx::kEndPointFirTaps[19 - l], value);
        // The listed digits are the float to nine significant digits.
        char printed[32];
        // Nine significant digits are enough to tell any two floats apart. The g format drops
        // trailing zeros, which is why a listed value such as -0.074701637 shows only eight.
        std::snprintf(printed, sizeof printed, "%.9g", static_cast<double>(kx::kEndPointFirTaps[l]));
        EXPECT_STREQ(printed, listed[l]);
    }
}

}  // namespace
