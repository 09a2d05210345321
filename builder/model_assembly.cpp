/*
 * Flattens a ModelDescription into the bytes of a sound model. One pass over the keywords checks
 * each and appends its states, records, scores and names to arrays shared by the whole model,
 * turning keyword-local indices into model-wide ones. A second pass lays out the mixtures and
 * notes where each landed, so that the pairs and presence flags can refer to them. Only then is a
 * library handle created, filled with the counts and arrays, and written out. A failed check at
 * any stage throws BuildError, so no partial model is returned.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "builder/build_model.h"
#include "builder/model_description.h"
#include "model/model_field.h"
#include "model/sound_model_format.h"
#include "model/sound_model_handle.h"

namespace kxbuild {
namespace {

using F = ModelFieldId;

// Lets a unique_ptr give the handle back through the library, also when a Require throws halfway
// through filling it.
struct HandleDeleter {
    void operator()(SoundModelHandle* h) const { SoundModelHandleDestroy(h); }
};

void Require(bool condition, const std::string& what) {
    if (!condition) throw BuildError("model assembly: " + what);
}

// Sets fields on a handle it does not own, so the handle must outlive it. A status other than Ok
// becomes an exception naming the field's number.
class Assembler {
public:
    explicit Assembler(SoundModelHandle* handle) : h_(handle) {}

    void Scalar(F id, uint64_t value) {
        Require(SoundModelSetScalar(h_, id, value) == ModelStatus::Ok,
                "the library refused scalar field " + std::to_string(static_cast<uint32_t>(id)));
    }
    template <typename T>
    void Array(F id, const std::vector<T>& values) {
        // The count is in elements of the field, not of T, because packed records arrive here as
        // plain bytes. With a field element of 8 bytes, for instance, a vector of 24 bytes counts
        // as 3.
        const uint32_t count = static_cast<uint32_t>(values.size() * sizeof(T) / ModelFieldElementSize(id));
        Require(SoundModelSetArray(h_, id, values.empty() ? nullptr : values.data(), count) == ModelStatus::Ok,
                "the library refused array field " + std::to_string(static_cast<uint32_t>(id)));
    }

private:
    SoundModelHandle* h_;
};

// Copies the object's memory as it stands, so it suits only plain structs whose layout in memory
// is the layout to be stored.
void AppendBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// Mixtures laid end to end. Nothing marks where one stops except components_per_gmm, so all four
// vectors must grow together, in the same order.
struct MixtureBank {
    std::vector<uint32_t> components_per_gmm;
    std::vector<int32_t> consts;
    std::vector<int16_t> means, precisions;  // unpadded
    // Returns the mixture's model-wide index. A mixture of 8 components adds one entry to
    // components_per_gmm but 8 times kFeatureDim means and as many precisions. The narrowing of
    // the index is covered by the size check made before the handle is created.
    uint16_t Add(const StoredMixture& m) {
        Require(m.components() >= 1 && m.means.size() == m.components() * kFeatureDim &&
                    m.precisions.size() == m.means.size(),
                "a mixture whose values do not match its components");
        components_per_gmm.push_back(static_cast<uint32_t>(m.components()));
        consts.insert(consts.end(), m.consts.begin(), m.consts.end());
        means.insert(means.end(), m.means.begin(), m.means.end());
        precisions.insert(precisions.end(), m.precisions.begin(), m.precisions.end());
        return static_cast<uint16_t>(components_per_gmm.size() - 1);
    }
};

}  // namespace

std::vector<uint8_t> AssembleModel(const ModelDescription& d) {
    const uint32_t n = static_cast<uint32_t>(d.keywords.size());
    const uint32_t u = static_cast<uint32_t>(d.users.size());
    Require(n >= 1, "a model needs a keyword");

    // Acoustic states: per keyword its own, then its background.
    std::vector<uint32_t> rows_per_state;
    std::vector<int16_t> rows;
    // Appends one state's rows and returns its model-wide index. Indices follow the order of
    // calls: a first keyword with 9 states gets 0 to 8, its background 9, and the next keyword
    // starts at 10.
    auto add_state = [&](const std::vector<int16_t>& values) {
        Require(!values.empty() && values.size() % kRowLength == 0, "an acoustic state without whole rows");
        rows_per_state.push_back(static_cast<uint32_t>(values.size() / kRowLength));
        rows.insert(rows.end(), values.begin(), values.end());
        return static_cast<uint16_t>(rows_per_state.size() - 1);
    };

    std::vector<uint16_t> range_low, range_high, param_a, state_counts, link_counts, param_counts, index_counts,
        ref_counts, extra_counts, extra_states, state_indices;
    std::vector<int16_t> thresholds, param_b, param_c, param_d, state_params;
    std::vector<uint8_t> records, end_records, score_stats;
    std::vector<char> names;
    for (const KeywordDescription& kw : d.keywords) {
        // Names are stored back to back with a zero byte after each, so a zero inside a name would
        // split it in two and shift every later name.
        Require(!kw.name.empty() && kw.name.size() <= kMaxNameLength && kw.name.find('\0') == std::string::npos,
                "keyword name \"" + kw.name + "\" cannot be stored");
        Require(kw.thresholds.size() == kLevelCount, "keyword thresholds need 100 levels");
        Require(kw.range_low >= 1 && kw.range_high >= kw.range_low, "keyword duration range");
        Require(kw.end.peak_offset < kw.end.window, "keyword end peak offset not below its window");
        range_low.push_back(kw.range_low);
        range_high.push_back(kw.range_high);
        names.insert(names.end(), kw.name.begin(), kw.name.end());
        names.push_back('\0');
        param_a.push_back(kw.language);
        thresholds.insert(thresholds.end(), kw.thresholds.begin(), kw.thresholds.end());
        param_b.push_back(kw.hold_off_ceiling);
        param_c.push_back(kw.hold_off_margin);
        param_d.push_back(kw.hold_off_length);

        // Maps the keyword's own state numbers to the model-wide ones that add_state hands out.
        std::vector<uint16_t> state_of;
        for (const std::vector<int16_t>& s : kw.acoustic_states) state_of.push_back(add_state(s));
        Require(!kw.search_states.empty(), "keyword without search states");
        // Number of records already stored by earlier keywords. Adding it turns a keyword-local
        // search state into a model-wide record index.
        const uint32_t record_base = static_cast<uint32_t>(records.size() / sizeof(StateRecord));
        const uint32_t param_base = static_cast<uint32_t>(state_params.size());
        for (const SearchStateDescription& s : kw.search_states) {
            Require(s.acoustic_state < state_of.size(), "search state names a missing acoustic state");
            // The minimum must fit a signed byte whose sign is used as a flag, and the maximum an
            // unsigned byte. A minimum of zero is refused, since it could not carry the sign.
            Require(s.min_frames >= 1 && s.min_frames <= 127 && s.max_frames >= s.min_frames && s.max_frames <= 255,
                    "search state durations");
            Require(s.predecessor < static_cast<int>(kw.search_states.size()), "predecessor out of range");
            // One score per allowed duration, both ends included: 3 to 7 frames need 5 scores.
            Require(s.duration_scores.size() == static_cast<size_t>(s.max_frames - s.min_frames + 1),
                    "duration scores do not match the durations");
            StateRecord r{};
            // A negative predecessor is lifted to 0 and so links to the keyword's first record.
            // With record_base 9, predecessor -1 gives link 9 and predecessor 2 gives link 11.
            r.link = static_cast<int16_t>(record_base + static_cast<uint32_t>(std::max(0, s.predecessor)));
            // The sign marks an entry state: a minimum of 3 frames is stored as -3 when the state
            // may start from the background, as 3 otherwise.
            r.span_low = static_cast<int8_t>(s.entry ? -s.min_frames : s.min_frames);
            r.span_high = static_cast<uint8_t>(s.max_frames);
            // Must be read before the scores are appended, while the size still equals the index
            // of this state's first score.
            r.param_index = static_cast<uint16_t>(state_params.size());
            r.state_index = state_of[s.acoustic_state];
            state_params.insert(state_params.end(), s.duration_scores.begin(), s.duration_scores.end());
            AppendBytes(records, &r, sizeof r);
        }
        state_counts.push_back(static_cast<uint16_t>(kw.search_states.size()));
        link_counts.push_back(0);
        // state_params runs on across keywords, so the base is subtracted to leave this keyword's
        // share.
        param_counts.push_back(static_cast<uint16_t>(state_params.size() - param_base));
        std::vector<uint16_t> finals = kw.final_states;
        // Without explicit final states the last search state ends the keyword.
        if (finals.empty()) finals = {static_cast<uint16_t>(kw.search_states.size() - 1)};
        for (uint16_t f : finals) {
            Require(f < kw.search_states.size(), "final state out of range");
            state_indices.push_back(static_cast<uint16_t>(record_base + f));
        }
        index_counts.push_back(static_cast<uint16_t>(finals.size()));
        ref_counts.push_back(0);
        // Added after the keyword's own states so that its index follows theirs directly.
        extra_states.push_back(add_state(kw.background_rows));
        extra_counts.push_back(1);

        const KeywordEndRecord end{kw.end.window, kw.end.level_index, kw.end.peak_offset, kw.end.extra_offset,
                                   kw.end.max_wait};
        AppendBytes(end_records, &end, sizeof end);
        UserScoreStats stats{};
        // The statistics are a raw byte block, so the two 32-bit values are copied to their
        // offsets; the other bytes stay zero from the initialiser.
        std::memcpy(stats.bytes + kUserScoreMeanOffset, &kw.user_score_mean_q20, 4);
        std::memcpy(stats.bytes + kUserScoreDeviationOffset, &kw.user_score_deviation_q20, 4);
        AppendBytes(score_stats, &stats, sizeof stats);
    }

    // Pairs in ordinal order (user-major, keyword-minor).
    std::vector<PairDescription> pairs = d.pairs;
    // Checked before the sort and the presence table, which use both numbers as indices. Without
    // users, a single pair is enough to fail here.
    for (const PairDescription& p : pairs) Require(p.user < u && p.keyword < n, "pair names a missing user or keyword");
    // The key is user * n + keyword. With two keywords, user 0 with keyword 1 gives 1 and comes
    // before user 1 with keyword 0, which gives 2.
    std::sort(pairs.begin(), pairs.end(), [n](const PairDescription& a, const PairDescription& b) {
        return uint32_t{a.user} * n + a.keyword < uint32_t{b.user} * n + b.keyword;
    });
    MixtureBank bank;
    // Wider than the stored index so that -1 can mean no background mixture.
    std::vector<int32_t> background_index(n, -1);
    std::vector<uint16_t> first_index(pairs.size()), second_index(pairs.size());
    // The bank is ordered by keyword while the pairs are ordered by user, so the indices are kept
    // per pair. With one user, two keywords and both backgrounds, the bank holds background 0,
    // pair mixtures 1 and 2, background 3, pair mixtures 4 and 5; first_index becomes 1, 4 and
    // second_index 2, 5.
    for (uint32_t k = 0; k < n; ++k) {
        if (d.keywords[k].background_mixture) background_index[k] = bank.Add(*d.keywords[k].background_mixture);
        for (size_t p = 0; p < pairs.size(); ++p) {
            if (pairs[p].keyword != k) continue;
            first_index[p] = bank.Add(pairs[p].user_mixture);
            second_index[p] = bank.Add(pairs[p].second_mixture);
        }
    }
    std::vector<uint16_t> user_presence(size_t{u} * n, 0);
    for (const PairDescription& p : pairs) user_presence[size_t{p.user} * n + p.keyword] = 1;
    // The user-by-keyword flags come first, then one flag per keyword for its background.
    // gmm_index below is filled in the same order and must stay in step with it.
    std::vector<uint16_t> gmm_presence = user_presence;
    for (uint32_t k = 0; k < n; ++k) gmm_presence.push_back(background_index[k] >= 0 ? 1 : 0);
    std::vector<uint16_t> pair_user_gmm, gmm_index, pair_param;
    std::vector<int16_t> pair_thresholds;
    for (size_t p = 0; p < pairs.size(); ++p) {
        Require(pairs[p].thresholds.size() == kLevelCount, "pair thresholds need 100 levels");
        pair_user_gmm.push_back(first_index[p]);
        gmm_index.push_back(second_index[p]);
        pair_param.push_back(pairs[p].param);
        pair_thresholds.insert(pair_thresholds.end(), pairs[p].thresholds.begin(), pairs[p].thresholds.end());
    }
    // Only backgrounds that exist get an entry, matching the flags set above. In the example with
    // one user and two keywords, gmm_index ends up as 2, 5, 0, 3.
    for (uint32_t k = 0; k < n; ++k) {
        if (background_index[k] >= 0) gmm_index.push_back(static_cast<uint16_t>(background_index[k]));
    }
    std::vector<char> user_names;
    for (const std::string& name : d.users) {
        Require(!name.empty() && name.size() <= kMaxNameLength && name.find('\0') == std::string::npos,
                "user name \"" + name + "\" cannot be stored");
        user_names.insert(user_names.end(), name.begin(), name.end());
        user_names.push_back('\0');
    }
    // The indices above were narrowed to 16 bits without a test of their own; this check on the
    // final sizes stops the build before such values reach the handle.
    Require(rows_per_state.size() <= kMaxCountSum && rows.size() / kRowLength <= kMaxCountSum &&
                bank.components_per_gmm.size() <= kMaxCountSum && bank.consts.size() <= kMaxCountSum &&
                records.size() / sizeof(StateRecord) <= kMaxCountSum && state_params.size() <= kMaxCountSum,
            "a count outgrows 16 bits");

    std::unique_ptr<SoundModelHandle, HandleDeleter> handle(SoundModelHandleCreate());
    Require(handle != nullptr, "out of memory");
    Assembler a(handle.get());
    a.Scalar(F::ModeWord, d.mode_word);
    a.Scalar(F::KeywordCount, n);
    a.Scalar(F::UserCount, u);
    a.Scalar(F::KeywordLevelCount, kLevelCount);
    a.Scalar(F::UserLevelCount, kLevelCount);
    // Going through uint32_t keeps a negative value to its 32-bit pattern; widening it directly to
    // 64 bits would fill the upper half with ones.
    a.Scalar(F::ScoreCoefA, static_cast<uint32_t>(d.score_scale));
    a.Scalar(F::ScoreCoefB, static_cast<uint32_t>(d.path_weight));
    a.Scalar(F::ScoreCoefC, 0);
    a.Scalar(F::ScoreCoefD, 0);
    a.Scalar(F::ScoreShift, static_cast<uint16_t>(d.duration_weight));
    a.Scalar(F::FrameSkip, 0);
    a.Scalar(F::StepsPerFrame, 1);
    a.Scalar(F::ScoreRenormInterval, d.score_renorm_interval);
    a.Scalar(F::NormaliserParam, d.normaliser_param);

    // Totals are taken from the flattened vectors, not from the description, so they agree with
    // the arrays set next to them.
    a.Scalar(F::StateCount, rows_per_state.size());
    a.Scalar(F::RowCount, rows.size() / kRowLength);
    a.Scalar(F::RowLength, kRowLength);
    a.Array(F::RowsPerState, rows_per_state);
    a.Array(F::StateRows, rows);

    a.Scalar(F::GmmCount, bank.components_per_gmm.size());
    a.Scalar(F::ComponentCount, bank.consts.size());
    a.Scalar(F::FeatureDim, kFeatureDim);
    a.Array(F::ComponentsPerGmm, bank.components_per_gmm);
    a.Array(F::ComponentConsts, bank.consts);
    a.Array(F::ComponentMeans, bank.means);
    a.Array(F::ComponentPrecisions, bank.precisions);

    a.Scalar(F::KeywordParam, static_cast<uint16_t>(d.keyword_param));
    a.Scalar(F::NoUserTrainingMask, 0);
    a.Array(F::RangeLow, range_low);
    a.Array(F::RangeHigh, range_high);
    a.Array(F::KeywordNames, names);
    a.Array(F::KeywordParamA, param_a);
    a.Array(F::KeywordThresholds, thresholds);
    a.Array(F::KeywordParamB, param_b);
    a.Array(F::StateCounts, state_counts);
    a.Array(F::LinkCounts, link_counts);
    a.Array(F::ParamCounts, param_counts);
    a.Array(F::IndexCounts, index_counts);
    a.Array(F::RefCounts, ref_counts);
    a.Array(F::StateRecords, records);
    a.Array(F::StateParams, state_params);
    a.Array(F::StateIndices, state_indices);
    a.Array(F::KeywordParamC, param_c);
    a.Array(F::ExtraStateCounts, extra_counts);
    a.Array(F::ExtraStates, extra_states);
    a.Array(F::EndRecords, end_records);
    a.Array(F::UserScoreStatsField, score_stats);
    a.Array(F::KeywordParamD, param_d);

    a.Array(F::UserNames, user_names);
    a.Array(F::UserPresence, user_presence);
    a.Array(F::GmmPresence, gmm_presence);
    a.Array(F::PairUserGmm, pair_user_gmm);
    a.Array(F::GmmIndex, gmm_index);
    a.Array(F::PairParam, pair_param);
    a.Array(F::PairThresholds, pair_thresholds);

    uint32_t size = 0;
    // The library works out the size first, and the same size then bounds the write into a buffer
    // of exactly that length.
    Require(SoundModelCheckedWrittenSize(handle.get(), &size) == ModelStatus::Ok,
            "the library cannot write the model (too large or inconsistent)");
    std::vector<uint8_t> bytes(size);
    Require(SoundModelWrite(handle.get(), bytes.data(), size) == ModelStatus::Ok, "the library's writer failed");
    return bytes;
}

}  // namespace kxbuild
