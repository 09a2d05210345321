/*
 * Serialises model descriptions into sound model bytes for tests. For version 5, AddKeyword
 * flattens each keyword into the parallel lists of Model, then BuildModelWithLayout resolves
 * mixtures, writes five sections in order and patches sizes and offsets into the header. Blank
 * values are filled from one seeded Random whose draws are consumed in build order, so a spec
 * gives the same bytes each time and reordering draws changes later values. BuildLegacyModel
 * writes versions 1 to 4 with mostly filler content, RandomModelSpec draws varied valid specs, and
 * the poke and peek helpers edit finished bytes.
 */
#include "tests/support/model_builder.h"

#include "model/sound_model_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kxtest {

namespace {

// Rounds x up to a multiple of m: 79 with m = 4 gives 80, while 80 and 0 stay as they are.
uint32_t Pad(uint32_t x, uint32_t m) { return (x + m - 1) / m * m; }

// Deterministic pseudo-random values (splitmix64).
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int32_t Range(int32_t low, int32_t high) {  // inclusive
        // The width is computed in 64 bits so that high - low cannot overflow. Range(0, 99) takes
        // the draw modulo 100. It needs high >= low, and each call consumes exactly one draw.
        return low + int32_t(Next() % uint64_t(int64_t(high) - low + 1));
    }
    bool Chance(int percent) { return Range(0, 99) < percent; }
};

// Little-endian byte emitter.
struct Bytes {
    std::vector<uint8_t> out;
    void U8(uint8_t v) { out.push_back(v); }
    void U16(uint16_t v) {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        U16(uint16_t(v));
        U16(uint16_t(v >> 16));
    }
    void U64(uint64_t v) {
        U32(uint32_t(v));
        U32(uint32_t(v >> 32));
    }
    void I16(int16_t v) { U16(uint16_t(v)); }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void Raw(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        out.insert(out.end(), p, p + size);
    }
    void Zeros(size_t count) { out.insert(out.end(), count, 0); }
    // Pads relative to start rather than to the beginning of the buffer. With start 40, size 53
    // and multiple 8, the 13 bytes written so far grow by 3 to 16.
    void PadTo(uint32_t start, uint32_t multiple) {
        while ((out.size() - start) % multiple != 0) U8(0);
    }
    uint32_t Size() const { return uint32_t(out.size()); }
};

// Any broken rule in a spec surfaces as std::invalid_argument, so a builder returns either a
// complete model or nothing.
void Require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(std::string("model builder: ") + what);
}

void CheckName(const std::string& name) {
    Require(!name.empty(), "empty name");
    // With its terminator such a name takes at most 200 bytes. A zero byte inside is refused
    // because names are stored back to back, each ended by a zero.
    Require(name.size() <= 199, "name longer than 199 bytes");
    Require(name.find('\0') == std::string::npos, "name with a zero byte");
}

// A mixture with every value filled in.
struct ResolvedMixture {
    uint16_t components;
    std::vector<int32_t> consts;
    std::vector<int16_t> means, precisions;  // unpadded
};

// Uses the given lists and draws the empty ones, in the order constants, means, precisions. A list
// that is given must be complete: 2 components of dimension 39 need 78 means. Lists that are given
// consume no draws, so filling one in changes the random values that follow.
ResolvedMixture Resolve(const MixtureSpec& recipe, uint16_t dim, Random& random) {
    Require(recipe.components >= 1, "mixture without components");
    ResolvedMixture m{recipe.components, recipe.consts, recipe.means, recipe.precisions};
    const size_t values = size_t(recipe.components) * dim;
    if (m.consts.empty())
        for (uint16_t c = 0; c < recipe.components; ++c) m.consts.push_back(random.Range(-40000, 40000));
    if (m.means.empty())
        for (size_t i = 0; i < values; ++i) m.means.push_back(int16_t(random.Range(-4096, 4096)));
    if (m.precisions.empty())
        for (size_t i = 0; i < values; ++i) m.precisions.push_back(int16_t(random.Range(16, 512)));
    Require(m.consts.size() == recipe.components, "mixture constants do not match its components");
    Require(m.means.size() == values && m.precisions.size() == values, "mixture values do not match its shape");
    return m;
}

// Collects sections 2 to 4 while keywords are added. The lists are shared by all keywords, and the
// count lists say how many entries belong to each, so every AddKeyword call must append to all of
// them in step.
struct Model {
    // Section 2.
    std::vector<uint32_t> rows_per_state;
    std::vector<int16_t> rows;  // padded
    // Section 3.
    std::vector<ResolvedMixture> mixtures;
    // Section 4, per keyword and global.
    std::vector<uint16_t> range_low, range_high, name_lengths, param_a;
    std::string names;
    std::vector<int16_t> thresholds, param_b, param_c, param_d;
    std::vector<uint16_t> state_counts, link_counts, param_counts, index_counts, ref_counts, extra_counts;
    std::vector<uint8_t> records;  // 8 bytes each
    std::vector<uint16_t> link_lists;
    std::vector<int16_t> state_params;
    std::vector<uint16_t> state_indices;
    std::vector<uint8_t> ref_records;  // 16 bytes each
    std::vector<uint16_t> extra_states;
    std::vector<uint8_t> end_records;  // 8 bytes each
    std::vector<uint8_t> score_stats;  // 32 bytes each
    uint64_t mask = 0;
};

// Appends one acoustic state and returns its model-wide index, which search records and background
// entries refer to.
uint16_t AddState(Model& m, const AcousticStateSpec& recipe, uint16_t row_length, Random& random) {
    Require(recipe.rows >= 1, "acoustic state without rows");
    const size_t values = size_t(recipe.rows) * row_length;
    std::vector<int16_t> v = recipe.values;
    if (v.empty())
        for (size_t i = 0; i < values; ++i) v.push_back(int16_t(random.Range(-3000, 3000)));
    Require(v.size() == values, "acoustic state values do not match rows x row_length");
    const uint32_t stride = Pad(row_length, 4);
    for (uint16_t r = 0; r < recipe.rows; ++r) {
        // Each row is extended with zeros to a multiple of 4 values, so a row of 79 takes 80 and a
        // row of 1 takes 4. The check above counts the unpadded values.
        for (uint32_t i = 0; i < stride; ++i) m.rows.push_back(i < row_length ? v[size_t(r) * row_length + i] : 0);
    }
    m.rows_per_state.push_back(recipe.rows);
    return uint16_t(m.rows_per_state.size() - 1);
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void AddKeyword(Model& m, const ModelSpec& recipe, const KeywordSpec& kw, size_t index, Random& random) {
    CheckName(kw.name);
    Require(kw.range_high >= kw.range_low, "range_high below range_low");
    // Being strictly below the window also rules out a window of 0.
    Require(kw.end.peak_offset < kw.end.window, "keyword end peak offset not below its window");
    m.range_low.push_back(kw.range_low);
    m.range_high.push_back(kw.range_high);
    m.names += kw.name;
    m.names.push_back('\0');
    // The stored length includes the terminating zero, so "kw0" counts as 4.
    m.name_lengths.push_back(uint16_t(kw.name.size() + 1));
    m.param_a.push_back(kw.param_a);
    std::vector<int16_t> thresholds = kw.thresholds;
    if (thresholds.empty())
        for (uint16_t i = 0; i < recipe.keyword_level_count; ++i) thresholds.push_back(int16_t(-1000 + 20 * i));
    Require(thresholds.size() == recipe.keyword_level_count, "keyword thresholds do not match the level count");
    m.thresholds.insert(m.thresholds.end(), thresholds.begin(), thresholds.end());
    m.param_b.push_back(kw.param_b);
    m.param_c.push_back(kw.param_c);
    m.param_d.push_back(kw.param_d);
    // The modulo keeps the shift below the width of the 64-bit mask; keywords 0 and 64 therefore
    // share bit 0.
    if (kw.bound_to_user) m.mask |= uint64_t(1) << (index % 64);

    // Acoustic states of this keyword.
    Require(!kw.acoustic_states.empty(), "keyword without acoustic states");
    // Maps the keyword's own state numbers to model-wide ones. If earlier keywords added 5 states,
    // local state 0 becomes 5.
    std::vector<uint16_t> state_of;
    for (const AcousticStateSpec& s : kw.acoustic_states) state_of.push_back(AddState(m, s, recipe.row_length, random));

    // Search network.
    std::vector<SearchStateSpec> search = kw.search_states;
    // Without search states, a left-to-right chain is made: one search state per acoustic state,
    // the first an entry and each later one following the one before.
    if (search.empty()) {
        for (uint16_t i = 0; i < kw.acoustic_states.size(); ++i) {
            SearchStateSpec s;
            s.acoustic_state = i;
            s.entry = i == 0;
            if (i > 0) s.predecessors = {uint16_t(i - 1)};
            search.push_back(s);
        }
    }
    // The bases are taken before anything is appended. They turn keyword-local numbers into
    // model-wide ones and later give this keyword's share of each list.
    const uint32_t record_base = uint32_t(m.records.size() / 8);
    const uint32_t link_base = uint32_t(m.link_lists.size());
    const uint32_t param_base = uint32_t(m.state_params.size());
    for (const SearchStateSpec& s : search) {
        Require(s.acoustic_state < state_of.size(), "search state names a missing acoustic state");
        Require(s.span_low >= 0, "span_low is given as a magnitude (use entry for entry states)");
        Require(s.span_high >= s.span_low, "span_high below span_low");
        for (uint16_t p : s.predecessors) Require(p < search.size(), "predecessor out of range");
        // Without predecessors the link points to the keyword's first record, the same value as a
        // single predecessor 0 gives.
        int32_t link = int32_t(record_base);
        if (s.predecessors.size() == 1) {
            link = int32_t(record_base + s.predecessors[0]);
        } else if (s.predecessors.size() > 1) {
            // A list can never start at position 0: -0 is not a list link.
            if (m.link_lists.empty()) m.link_lists.push_back(0);
            // Several predecessors are stored as a negated list position; the list holds its
            // length and then the record numbers. With record_base 4, predecessors 0 and 1 and no
            // lists yet, link_lists becomes 0, 2, 4, 5 and the link is -1. The filler 0 counts
            // towards this keyword's link_counts, as link_base was taken earlier.
            link = -int32_t(m.link_lists.size());
            m.link_lists.push_back(uint16_t(s.predecessors.size()));
            for (uint16_t p : s.predecessors) m.link_lists.push_back(uint16_t(record_base + p));
        }
        // Record numbers and list positions share one signed 16-bit field, so either can exhaust
        // it.
        Require(link >= -32768 && link <= 32767, "link out of 16-bit range");
        // Both ends are included: a span from 2 to 5 needs 4 duration scores.
        const int32_t span = int32_t(s.span_high) - int32_t(s.span_low) + 1;
        std::vector<int16_t> scores = s.duration_scores;
        if (scores.empty()) scores.assign(size_t(span), 0);
        Require(int32_t(scores.size()) == span, "duration scores do not match the span");
        const uint32_t param_index = uint32_t(m.state_params.size());
        m.state_params.insert(m.state_params.end(), scores.begin(), scores.end());
        // The pushes from here make up one 8-byte record: link, low span, high span, index of the
        // first duration score and acoustic state. Dividing the size of records by 8 relies on
        // that length.
        PutU16(m.records, uint16_t(int16_t(link)));
        // An entry state is marked by the sign of its low span: 3 is stored as 3 normally and as
        // -3, byte 0xFD, for an entry. That is why the spec must give span_low as a magnitude.
        m.records.push_back(uint8_t(s.entry ? -int32_t(s.span_low) : int32_t(s.span_low)));
        m.records.push_back(s.span_high);
        PutU16(m.records, uint16_t(param_index));
        PutU16(m.records, state_of[s.acoustic_state]);
    }
    m.state_counts.push_back(uint16_t(search.size()));
    m.link_counts.push_back(uint16_t(m.link_lists.size() - link_base));
    m.param_counts.push_back(uint16_t(m.state_params.size() - param_base));

    std::vector<uint16_t> finals = kw.final_states;
    // The last search state is final by default. The list cannot be empty here, since a keyword
    // has at least one acoustic state and the chain above gives each a search state.
    if (finals.empty()) finals = {uint16_t(search.size() - 1)};
    for (uint16_t f : finals) {
        Require(f < search.size(), "final state out of range");
        m.state_indices.push_back(uint16_t(record_base + f));
    }
    m.index_counts.push_back(uint16_t(finals.size()));

    for (const SegmentCheckSpec& c : kw.segment_checks) {
        Require(c.search_state < search.size(), "segment check names a missing search state");
        // The record number and five ratios take 12 bytes, and the carried bytes complete the 16
        // of a record.
        PutU16(m.ref_records, uint16_t(record_base + c.search_state));
        for (int16_t v : {c.position_ratio, c.max_start_deviation, c.low_ratio, c.high_ratio, c.step_ratio})
            PutU16(m.ref_records, uint16_t(v));
        m.ref_records.insert(m.ref_records.end(), c.carried.begin(), c.carried.end());
    }
    m.ref_counts.push_back(uint16_t(kw.segment_checks.size()));

    // The background either shares one of the keyword's acoustic states or gets its own, appended
    // after them. Both ways add exactly one extra state, which is why the count below is 1.
    if (kw.background_uses_state >= 0) {
        Require(size_t(kw.background_uses_state) < state_of.size(), "background names a missing acoustic state");
        m.extra_states.push_back(state_of[size_t(kw.background_uses_state)]);
    } else {
        m.extra_states.push_back(AddState(m, kw.background_state, recipe.row_length, random));
    }
    m.extra_counts.push_back(1);

    // One 8-byte end record: two bytes, one, one, two and two.
    PutU16(m.end_records, kw.end.window);
    m.end_records.push_back(kw.end.level_index);
    m.end_records.push_back(kw.end.peak_offset);
    PutU16(m.end_records, uint16_t(kw.end.extra_offset));
    PutU16(m.end_records, kw.end.max_wait);

    uint8_t stats[32];
    // The 32 bytes are 8 carried bytes, the mean, the deviation and the other 16 carried bytes.
    // The two numbers are copied in the host's byte order, which matches the rest of the model on
    // a little-endian machine.
    std::memcpy(stats, kw.score_stats.carried.data(), 8);
    std::memcpy(stats + 8, &kw.score_stats.mean_q20, 4);
    std::memcpy(stats + 12, &kw.score_stats.deviation_q20, 4);
    std::memcpy(stats + 16, kw.score_stats.carried.data() + 8, 16);
    m.score_stats.insert(m.score_stats.end(), stats, stats + 32);
}

template <typename T>
void Put(Bytes& b, const std::vector<T>& values) {
    for (T v : values) {
        // The element size picks the width written. Casting to unsigned keeps the bits of negative
        // values, so signed and unsigned lists share this code.
        if constexpr (sizeof(T) == 2)
            b.U16(uint16_t(v));
        else if constexpr (sizeof(T) == 4)
            b.U32(uint32_t(v));
        else
            b.U8(uint8_t(v));
    }
}

}  // namespace

// Converts real-valued parameters to the stored fixed-point ones, each kind with its own scale.
// The number of components comes from the constants, and means and precisions must each hold
// feature_dim values per component.
MixtureSpec MixtureSpec::FromReal(const std::vector<float>& consts, const std::vector<float>& means,
                                  const std::vector<float>& precisions, uint16_t feature_dim) {
    MixtureSpec recipe;
    recipe.components = uint16_t(consts.size());
    for (float c : consts) recipe.consts.push_back(FixedFromRealI32(c, kComponentConstScale));
    for (float m : means) recipe.means.push_back(FixedFromRealI16(m, kComponentMeanScale));
    for (float p : precisions) recipe.precisions.push_back(FixedFromRealI16(p, kComponentPrecisionScale));
    Require(means.size() == consts.size() * feature_dim && precisions.size() == means.size(),
            "real mixture values do not match its shape");
    return recipe;
}

BuiltModel BuildModelWithLayout(const ModelSpec& recipe) {
    Require(!recipe.keywords.empty(), "a model needs a keyword");
    Random random(recipe.seed);
    Model m;
    // Keywords come first and consume their draws before any mixture is resolved. Swapping the two
    // steps would change the bytes built from blank specs.
    for (size_t k = 0; k < recipe.keywords.size(); ++k) AddKeyword(m, recipe, recipe.keywords[k], k, random);
    const uint32_t n = uint32_t(recipe.keywords.size());
    const uint32_t u = uint32_t(recipe.users.size());
    for (const std::string& name : recipe.users) CheckName(name);

    // Pairs in ordinal order (user-major, keyword-minor).
    std::vector<PairSpec> pairs = recipe.pairs;
    for (const PairSpec& p : pairs) Require(p.user < u && p.keyword < n, "pair names a missing user or keyword");
    // Sorts by user times n plus keyword: with 3 keywords, user 1 and keyword 2 have ordinal 5.
    // The lists written per pair follow this order, the same one as the presence table's rows.
    std::sort(pairs.begin(), pairs.end(), [n](const PairSpec& a, const PairSpec& b) {
        return uint32_t(a.user) * n + a.keyword < uint32_t(b.user) * n + b.keyword;
    });
    // Sorting has put equal pairs side by side, so comparing neighbours finds every duplicate.
    for (size_t i = 1; i < pairs.size(); ++i)
        Require(pairs[i].user != pairs[i - 1].user || pairs[i].keyword != pairs[i - 1].keyword, "pair given twice");

    // Mixtures: per keyword, its background mixture, then its pairs' two.
    std::vector<int32_t> background_index(n, -1);
    std::vector<uint16_t> first_index(pairs.size()), second_index(pairs.size());
    for (uint32_t k = 0; k < n; ++k) {
        if (recipe.keywords[k].background_mixture) {
            background_index[k] = int32_t(m.mixtures.size());
            m.mixtures.push_back(Resolve(*recipe.keywords[k].background_mixture, recipe.feature_dim, random));
        }
        // Mixtures are grouped by keyword although pairs are sorted by user, so their positions
        // are remembered per pair. If keyword 0 has a background and pairs with users 0 and 1, the
        // background is mixture 0, the pairs take 1 and 2, then 3 and 4, and keyword 1 starts at
        // 5.
        for (size_t p = 0; p < pairs.size(); ++p) {
            if (pairs[p].keyword != k) continue;
            first_index[p] = uint16_t(m.mixtures.size());
            m.mixtures.push_back(Resolve(pairs[p].user_mixture, recipe.feature_dim, random));
            second_index[p] = uint16_t(m.mixtures.size());
            m.mixtures.push_back(Resolve(pairs[p].second_mixture, recipe.feature_dim, random));
        }
    }

    std::vector<uint16_t> user_presence(size_t(u) * n, 0);
    for (const PairSpec& p : pairs) user_presence[size_t(p.user) * n + p.keyword] = 1;
    // The second table repeats the user rows and adds one row of n flags for the backgrounds.
    // gmm_index must follow the same order, second mixtures by pair and then existing backgrounds,
    // so that its entries line up with the flags set.
    std::vector<uint16_t> gmm_presence = user_presence;
    for (uint32_t k = 0; k < n; ++k) gmm_presence.push_back(background_index[k] >= 0 ? 1 : 0);
    std::vector<uint16_t> pair_user_gmm, gmm_index, pair_param;
    std::vector<int16_t> pair_thresholds;
    for (size_t p = 0; p < pairs.size(); ++p) {
        pair_user_gmm.push_back(first_index[p]);
        gmm_index.push_back(second_index[p]);
        pair_param.push_back(pairs[p].param);
        std::vector<int16_t> t = pairs[p].thresholds;
        if (t.empty())
            for (uint16_t i = 0; i < recipe.user_level_count; ++i) t.push_back(int16_t(64 * i - 3200));
        Require(t.size() == recipe.user_level_count, "pair thresholds do not match the level count");
        pair_thresholds.insert(pair_thresholds.end(), t.begin(), t.end());
    }
    for (uint32_t k = 0; k < n; ++k)
        if (background_index[k] >= 0) gmm_index.push_back(uint16_t(background_index[k]));

    std::string user_names;
    std::vector<uint16_t> user_name_lengths;
    for (const std::string& name : recipe.users) {
        user_names += name;
        user_names.push_back('\0');
        user_name_lengths.push_back(uint16_t(name.size() + 1));
    }

    uint32_t components = 0;
    for (const ResolvedMixture& x : m.mixtures) components += x.components;
    // Indices were already narrowed to 16 bits while the lists were built; refusing larger counts
    // here keeps a wrapped index from reaching the output.
    Require(m.rows_per_state.size() <= 0xFFFF && m.rows.size() / Pad(recipe.row_length, 4) <= 0xFFFF &&
                m.mixtures.size() <= 0xFFFF && components <= 0xFFFF && m.records.size() / 8 <= 0xFFFF,
            "a count outgrows 16 bits");

    BuiltModel built;
    Bytes b;
    b.U32(0x54783601u);
    b.U32(0);  // body_size, patched below
    b.U32(5);
    const uint32_t directory = b.Size();
    // Room for the seven directory words, whose values are known only once the sections have been
    // written.
    b.Zeros(28);

    // Section 1.
    const uint32_t s1 = b.Size();
    b.U16(uint16_t(n));
    b.U16(uint16_t(u));
    b.U16(recipe.keyword_level_count);
    b.U16(recipe.user_level_count);
    b.I32(recipe.score_coef_a);
    b.I32(recipe.score_coef_b);
    b.I32(recipe.score_coef_c);
    b.I32(recipe.score_coef_d);
    b.I16(recipe.score_shift);
    b.U16(recipe.frame_skip);
    b.U16(recipe.steps_per_frame);
    b.U16(recipe.score_renorm_interval);
    b.U32(recipe.normaliser_param);
    b.U16(uint16_t(pairs.size()));
    b.U16(recipe.info_reserved);

    // Section 2.
    const uint32_t s2 = b.Size();
    const uint32_t row_count = uint32_t(m.rows.size() / Pad(recipe.row_length, 4));
    b.U32(0x64159386u);
    b.U16(uint16_t(m.rows_per_state.size()));
    b.U16(uint16_t(row_count));
    b.U16(recipe.row_length);
    b.Zeros(6);
    Put(b, m.rows_per_state);
    // The 4-byte row counts are filled up to an even number, so the rows start on a multiple of 8
    // bytes within the section.
    if (m.rows_per_state.size() % 2) b.U32(0);
    Put(b, m.rows);

    // Section 3.
    const uint32_t s3 = b.Size();
    const uint32_t dim_stride = Pad(recipe.feature_dim, 4);
    b.U32(0x64159387u);
    b.U16(uint16_t(m.mixtures.size()));
    b.U16(uint16_t(components));
    b.U16(recipe.feature_dim);
    b.Zeros(6);
    for (const ResolvedMixture& x : m.mixtures) b.U32(x.components);
    if (m.mixtures.size() % 2) b.U32(0);
    for (const ResolvedMixture& x : m.mixtures) Put(b, x.consts);
    // The constants of all mixtures are padded together, not one by one: 5 components in total get
    // 3 zero constants, 12 bytes.
    b.Zeros(4 * (Pad(components, 4) - components));
    // Two passes write the means of all mixtures before any precisions. Each component's vector is
    // extended with zeros to a multiple of 4 values, 39 to 40 for example.
    for (int which = 0; which < 2; ++which) {
        for (const ResolvedMixture& x : m.mixtures) {
            const std::vector<int16_t>& values = which == 0 ? x.means : x.precisions;
            for (uint16_t c = 0; c < x.components; ++c) {
                for (uint32_t d = 0; d < dim_stride; ++d)
                    b.I16(d < recipe.feature_dim ? values[size_t(c) * recipe.feature_dim + d] : 0);
            }
        }
    }

    // Section 4.
    const uint32_t s4 = b.Size();
    const uint32_t keyword_name_bytes = Pad(uint32_t(m.names.size()), 4);
    // Checked before the byte count is narrowed to the 16-bit field below.
    Require(keyword_name_bytes <= 0x7FFF, "keyword names outgrow their area");
    b.U32(0x64159388u);
    b.U16(uint16_t(keyword_name_bytes));
    b.I16(recipe.keyword_param);
    b.U64(m.mask);
    // The section stores counts but no inner offsets, so a list is located from the sizes of those
    // before it. The order of these writes is therefore part of the format, including param_c and
    // param_d standing apart from param_b.
    Put(b, m.range_low);
    Put(b, m.range_high);
    Put(b, m.name_lengths);
    b.Raw(m.names.data(), m.names.size());
    b.Zeros(keyword_name_bytes - m.names.size());
    Put(b, m.param_a);
    Put(b, m.thresholds);
    Put(b, m.param_b);
    Put(b, m.state_counts);
    Put(b, m.link_counts);
    Put(b, m.param_counts);
    Put(b, m.index_counts);
    Put(b, m.ref_counts);
    b.Raw(m.records.data(), m.records.size());
    Put(b, m.link_lists);
    Put(b, m.state_params);
    Put(b, m.state_indices);
    b.Raw(m.ref_records.data(), m.ref_records.size());
    Put(b, m.param_c);
    Put(b, m.extra_counts);
    Put(b, m.extra_states);
    b.Raw(m.end_records.data(), m.end_records.size());
    Put(b, m.param_d);
    b.Raw(m.score_stats.data(), m.score_stats.size());
    // Names and 2-byte lists can end anywhere, so the section is filled up to a multiple of 8 for
    // the next one to start aligned.
    b.PadTo(s4, 8);

    // Section 5.
    const uint32_t s5 = b.Size();
    const uint32_t user_name_bytes = Pad(uint32_t(user_names.size()), 4);
    Require(user_name_bytes <= 0xFFFF, "user names outgrow their area");
    b.U32(0x64159389u);
    b.U16(uint16_t(user_name_bytes));
    // Without users the name and pair lists are empty, but gmm_presence still holds one flag per
    // keyword and gmm_index the backgrounds that exist.
    Put(b, user_name_lengths);
    b.Raw(user_names.data(), user_names.size());
    b.Zeros(user_name_bytes - user_names.size());
    Put(b, user_presence);
    Put(b, pair_user_gmm);
    Put(b, gmm_presence);
    Put(b, gmm_index);
    Put(b, pair_param);
    Put(b, pair_thresholds);
    b.PadTo(s5, 8);

    // The first three words, 12 bytes, do not count towards the body.
    const uint32_t body_size = b.Size() - 12;
    std::vector<uint8_t>& out = b.out;
    auto poke32 = [&out](uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    poke32(4, body_size);
    poke32(directory + 0, recipe.mode_word);
    // Directory offsets count from byte 12, where the directory begins, so section 1 at byte 40 is
    // stored as 28.
    poke32(directory + 4, s1 - 12);
    poke32(directory + 8, s2 - 12);
    poke32(directory + 12, s3 - 12);
    poke32(directory + 16, s4 - 12);
    poke32(directory + 20, s5 - 12);
    poke32(directory + 24, recipe.directory_reserved);

    // Unlike the directory, the layout holds positions from the start of the bytes, ready for the
    // poke and peek helpers.
    built.layout.model_info = s1;
    built.layout.keyword_states = s2;
    built.layout.user_gmms = s3;
    built.layout.keywords = s4;
    built.layout.users = s5;
    built.layout.section_sizes[0] = s2 - s1;
    built.layout.section_sizes[1] = s3 - s2;
    built.layout.section_sizes[2] = s4 - s3;
    built.layout.section_sizes[3] = s5 - s4;
    built.layout.section_sizes[4] = b.Size() - s5;
    // out is a reference to the emitter's own buffer, so this must follow the last use of
    // b.Size(); after the move the size no longer tells anything.
    built.bytes = std::move(out);
    return built;
}

std::vector<uint8_t> BuildModel(const ModelSpec& recipe) { return BuildModelWithLayout(recipe).bytes; }

// ---- Versions 1-4 ------------------------------------------------------------

namespace {

// Writes the block that ends section C and makes up section D. The counts h[0], h[1] and h[3] set
// its length, while h[2] and h[4] are merely stored. With h[3] = 5, rounded up to 8, it holds 16
// random values.
void LegacyTail(Bytes& b, const LegacyModelSpec& recipe, Random& random) {
    const int16_t* h = recipe.tail_h;
    for (int i = 0; i < 5; ++i) b.I16(h[i]);
    b.Zeros(6);
    for (int i = 0; i < 80; ++i) b.U8(uint8_t(random.Next()));
    const uint32_t h3 = Pad(uint32_t(h[3]), 4);
    for (uint32_t i = 0; i < 2 * h3; ++i) b.I16(int16_t(random.Range(-100, 100)));
    b.Zeros(size_t(h[1]) * (Pad(uint32_t(h[3]), 8) + 8) + 8u * uint32_t(h[0]));
    b.Zeros(recipe.region_bytes);
}

}  // namespace

std::vector<uint8_t> BuildLegacyModel(const LegacyModelSpec& recipe) {
    Require(recipe.version >= 1 && recipe.version <= 4, "legacy versions are 1 to 4");
    for (int16_t h : recipe.tail_h) Require(h >= 0, "negative tail count");
    Random random(recipe.seed);
    Bytes b;
    b.U32(0x54783601u);
    b.U32(0);
    b.U32(recipe.version);
    const uint32_t directory = b.Size();
    b.Zeros(28);
    // Here offsets are relative to byte 40, whereas version 5 counts from byte 12, so section A
    // always has offset 0.
    const uint32_t base = b.Size();  // offsets count from the end of the directory
    uint32_t offsets[6];

    offsets[0] = b.Size() - base;  // A
    b.U16(recipe.a_rows);
    b.I16(1);
    b.I16(2);
    b.U16(recipe.a_cols);
    b.I16(3);
    b.I16(4);
    b.U32(5);
    // The matrix is filled with its running index, so a value shows its position: with 4 columns,
    // row 1 column 2 holds 6. Indices above 32767 wrap in the 16-bit value.
    for (uint32_t i = 0; i < uint32_t(recipe.a_rows) * recipe.a_cols; ++i) b.I16(int16_t(i));
    // Padding counts from the end of the 16-byte section header, where the matrix starts.
    b.PadTo(base + offsets[0] + 16, 8);
    b.Zeros(24);
    b.Zeros(recipe.region_bytes);
    // region_bytes can be any length, so this brings section B back to a multiple of 8.
    b.PadTo(base, 8);

    offsets[1] = b.Size() - base;  // B
    b.U16(recipe.b_rows);
    b.I16(6);
    b.U16(recipe.b_cols);
    b.I16(7);
    for (uint32_t i = 0; i < uint32_t(recipe.b_rows) * recipe.b_cols; ++i) b.I16(int16_t(i));
    b.PadTo(base + offsets[1] + 8, 8);
    b.Zeros(8);

    offsets[2] = b.Size() - base;  // C
    const uint16_t* c = recipe.c_counts;
    b.U32(0x05399673u);
    b.U32(0);
    for (int i = 0; i < 5; ++i) b.U16(c[i]);
    b.Zeros(6);
    b.U16(recipe.c5);
    b.Zeros(6);
    // The body of C is zeros, with lengths set by its counts and, in this line, by the row count
    // of section A, so a change to a_rows resizes C too.
    b.Zeros(2 * Pad(recipe.a_rows, 4));
    b.Zeros(Pad(recipe.c5, 8));
    b.Zeros(8u * c[0]);
    b.Zeros(4 * Pad(c[2], 2));
    b.Zeros(2 * Pad(c[3], 4));
    b.Zeros(8u * c[0]);
    b.Zeros(2 * Pad(c[0], 4));
    b.Zeros(2 * Pad(c[4], 4));
    b.Zeros(2 * Pad(c[4], 4));
    LegacyTail(b, recipe, random);

    offsets[3] = b.Size() - base;  // D
    // Same shape as the tail of C but with other random content, since the draws continue from
    // where C stopped.
    LegacyTail(b, recipe, random);

    offsets[4] = b.Size() - base;  // E
    b.U32(34615u);
    b.Zeros(12);
    b.Zeros(recipe.region_bytes);

    offsets[5] = b.Size() - base;  // F
    b.U32(34616u);
    b.Zeros(12);
    b.Zeros(recipe.region_bytes);

    std::vector<uint8_t>& out = b.out;
    auto poke32 = [&out](uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    poke32(4, b.Size() - 12);
    // The first directory word is 0 and the six section offsets follow it, filling the 28 bytes
    // reserved.
    poke32(directory, 0);
    for (int i = 0; i < 6; ++i) poke32(directory + 4 + 4 * i, offsets[i]);
    // out is a reference to a member of b, so a plain return would copy the buffer; the explicit
    // move hands it over.
    return std::move(out);
}

// ---- Pokes ---------------------------------------------------------------------

void PokeU16(std::vector<uint8_t>& blob, uint32_t offset, uint16_t value) {
    // at() throws std::out_of_range past the end. For an offset on the last byte the low byte is
    // already written when the second access throws.
    blob.at(offset) = uint8_t(value);
    blob.at(offset + 1) = uint8_t(value >> 8);
}

void PokeU32(std::vector<uint8_t>& blob, uint32_t offset, uint32_t value) {
    PokeU16(blob, offset, uint16_t(value));
    PokeU16(blob, offset + 2, uint16_t(value >> 16));
}

uint16_t PeekU16(const std::vector<uint8_t>& blob, uint32_t offset) {
    return uint16_t(blob.at(offset) | (blob.at(offset + 1) << 8));
}

uint32_t PeekU32(const std::vector<uint8_t>& blob, uint32_t offset) {
    // The high half is widened before the shift, because a 16-bit value promoted to int could
    // overflow when shifted by 16.
    return uint32_t(PeekU16(blob, offset)) | (uint32_t(PeekU16(blob, offset + 2)) << 16);
}

// ---- Random shapes ---------------------------------------------------------------

ModelSpec RandomModelSpec(uint32_t seed) {
    Random r(uint64_t(seed) * 7919u + 17u);
    ModelSpec recipe;
    recipe.seed = seed;
    // 80 and 40 need no padding to a multiple of 4, while the other lengths and dimensions do, so
    // both cases occur.
    static constexpr uint16_t kRowLengths[] = {79, 80, 1, 6, 13};
    static constexpr uint16_t kDims[] = {39, 40, 1, 2, 7};
    recipe.row_length = kRowLengths[r.Range(0, 4)];
    recipe.feature_dim = kDims[r.Range(0, 4)];
    // The second chance is taken only when the first fails, so 0x11 comes up in about 14 of 100
    // specs and 0 in about 56.
    recipe.mode_word = r.Chance(30) ? 0x00010001u : (r.Chance(20) ? 0x11u : 0u);
    recipe.directory_reserved = uint32_t(r.Next());
    recipe.score_coef_c = r.Range(0, 1000000);
    recipe.score_coef_d = r.Range(0, 1000000);
    recipe.score_shift = int16_t(r.Range(0, 50));
    recipe.steps_per_frame = uint16_t(r.Range(0, 3));
    // The skip is bounded by the steps just drawn, so it is never larger; the two lines cannot
    // change places.
    recipe.frame_skip = uint16_t(r.Range(0, recipe.steps_per_frame));
    recipe.score_renorm_interval = uint16_t(r.Range(0, 500));
    recipe.normaliser_param = uint32_t(r.Next());
    recipe.info_reserved = uint16_t(r.Next());
    recipe.keyword_param = int16_t(r.Range(-100, 100));

    auto name = [&r](const char* prefix, int index) {
        const int kind = r.Range(0, 9);
        if (kind == 0) return std::string(1, char('a' + index % 26));                   // 1 byte
        // 196 letters and a three-digit number reach exactly the longest length CheckName accepts.
        if (kind == 1) return std::string(199 - 3, 'x') + std::to_string(100 + index);  // 199 bytes
        std::string s = std::string(prefix) + std::to_string(index);
        s.append(size_t(r.Range(0, 12)), char('a' + r.Range(0, 25)));
        return s;
    };

    const int keywords = r.Range(1, 4);
    recipe.keywords.clear();
    for (int k = 0; k < keywords; ++k) {
        KeywordSpec kw;
        kw.name = name("kw", k);
        kw.acoustic_states.clear();
        const int states = r.Range(1, 3);
        for (int s = 0; s < states; ++s) kw.acoustic_states.push_back({.rows = uint16_t(r.Range(1, 3)), .values = {}});
        kw.background_state = {.rows = uint16_t(r.Range(1, 2)), .values = {}};
        if (r.Chance(25))
            kw.background_mixture.reset();
        else
            kw.background_mixture = MixtureSpec{.components = uint16_t(r.Range(1, 3))};
        // Every acoustic state is used by some record, as in a trained model.
        const int records = std::max(states, r.Range(1, 4));
        for (int i = 0; i < records; ++i) {
            SearchStateSpec s;
            s.acoustic_state = uint16_t(i < states ? i : r.Range(0, states - 1));
            s.span_low = int8_t(r.Range(1, 4));
            s.span_high = uint8_t(s.span_low + r.Range(0, 5));
            s.entry = i == 0 || r.Chance(20);
            if (i > 0) {
                // Predecessors are the records directly before this one, at most three: record 3
                // may follow 2, then 1, then 0. Links only point backwards, so the network has no
                // loops between records, and none is listed twice.
                const int preds = r.Range(1, std::min(i, 3));
                for (int p = 0; p < preds; ++p) s.predecessors.push_back(uint16_t(i - 1 - p));
            }
            // One score for each length in the span, both ends included, which is the count
            // AddKeyword demands.
            for (int d = 0; d <= s.span_high - s.span_low; ++d)
                s.duration_scores.push_back(int16_t(r.Range(-500, 500)));
            kw.search_states.push_back(s);
        }
        kw.final_states = {uint16_t(records - 1)};
        // The extra final state is drawn from the records before the last, so it cannot repeat the
        // one already listed.
        if (records > 1 && r.Chance(40)) kw.final_states.push_back(uint16_t(r.Range(0, records - 2)));
        const int checks = r.Range(0, 2);
        for (int c = 0; c < checks; ++c) {
            // The low and high ratios come from ranges that do not overlap, so the low one is
            // always smaller.
            kw.segment_checks.push_back({.search_state = uint16_t(r.Range(0, records - 1)),
                                         .position_ratio = int16_t(r.Range(0, 8192)),
                                         .max_start_deviation = int16_t(r.Range(-32768, 100)),
                                         .low_ratio = int16_t(r.Range(0, 4096)),
                                         .high_ratio = int16_t(r.Range(8192, 32767)),
                                         .step_ratio = int16_t(r.Range(-32768, 32767)),
                                         .carried = {uint8_t(r.Next()), uint8_t(r.Next()), 0, 7}});
        }
        kw.range_low = uint16_t(r.Range(1, 50));
        kw.range_high = uint16_t(kw.range_low + r.Range(0, 150));
        kw.param_a = uint16_t(r.Next());
        kw.param_b = int16_t(r.Chance(30) ? -32768 : r.Range(-3000, 3000));
        kw.param_c = int16_t(r.Range(-100, 100));
        kw.param_d = int16_t(r.Range(0, 100));
        kw.end = {.window = uint16_t(r.Range(2, 30)),
                  .level_index = uint8_t(r.Next()),
                  .peak_offset = 0,
                  .extra_offset = int16_t(r.Range(-5, 5)),
                  .max_wait = uint16_t(r.Range(30, 80))};
        // Drawn after the window because it must stay below it: a window of 2 allows 0 or 1.
        kw.end.peak_offset = uint8_t(r.Range(0, kw.end.window - 1));
        kw.score_stats.mean_q20 = int32_t(r.Next());
        kw.score_stats.deviation_q20 = r.Range(0, 1 << 24);
        for (uint8_t& byte : kw.score_stats.carried) byte = uint8_t(r.Next());
        kw.bound_to_user = r.Chance(15);
        recipe.keywords.push_back(kw);
    }
    const int users = r.Range(0, 3);
    for (int j = 0; j < users; ++j) recipe.users.push_back(name("user", j));
    for (int j = 0; j < users; ++j) {
        for (int k = 0; k < keywords; ++k) {
            // Each combination of user and keyword is visited once and kept with a 45 percent
            // chance, so no pair is given twice and every pair names an existing user and keyword.
            if (!r.Chance(45)) continue;
            PairSpec p;
            p.user = uint16_t(j);
            p.keyword = uint16_t(k);
            p.user_mixture.components = uint16_t(r.Range(1, 3));
            // Both mixtures of a pair get the same number of components; their values stay blank
            // and are drawn by Resolve during the build.
            p.second_mixture.components = p.user_mixture.components;
            p.param = uint16_t(r.Next());
            recipe.pairs.push_back(p);
        }
    }
    return recipe;
}

}  // namespace kxtest
