/*
 * Turns a version 5 model blob into something tests can judge: a text naming the first thing
 * wrong, or plain content that can be compared by value. CheckModel tests the decoded arrays
 * against one another and then has the library write the model back to the same bytes.
 * CheckNoStrayParts looks at how mixtures and acoustic states are shared. DescribeModel copies the
 * settings, keywords, users and pairs out of the blob, replacing global positions by keyword-local
 * ones or by the values they point to, and ContentDifference compares two such copies. The
 * functions that return a text give an empty one for success, and nothing is kept between calls.
 */
#include "tests/support/model_checks.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "model/sound_model_format.h"
#include "model/sound_model_handle.h"
#include "model/sound_model_references.h"
#include "model/sound_model_view.h"
#include "tests/support/owned_model_handle.h"

namespace kxtest {

namespace {

using HandlePtr = kxtest::OwnedModelHandle;

// Decodes `blob` (which must stay alive while the handle is used).
HandlePtr Decode(const std::vector<uint8_t>& blob, std::string* error) {
    // Returns null with `error` set on failure, otherwise a handle whose view is known to be
    // version 5. Callers read `view.v5` without looking at the version again, so the version test
    // below must stay ahead of the final return.
    HandlePtr h(SoundModelHandleCreate());
    if (!h) {
        *error = "no handle";
        return nullptr;
    }
    const ModelStatus s = SoundModelDecode(h.get(), blob.data(), uint32_t(blob.size()));
    if (s != ModelStatus::Ok) {
        *error = "does not decode (internal status " + std::to_string(int(s)) + ")";
        return nullptr;
    }
    if (h->format_version != kSoundModelCurrentVersion) {
        *error = "not version 5";
        return nullptr;
    }
    return h;
}

// Streams the parts one after another into a string. A value of a one-byte integer type would come
// out as a character, so widen it to int before passing it.
template <typename... Parts>
std::string Say(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// Counts the nonzero entries among the first `count`. Applied to a presence array up to some
// entry, this gives that entry's position in the packed list, which has a slot only for entries
// that are present.
uint32_t Ones(const uint16_t* values, uint64_t count) {
    uint32_t ones = 0;
    for (uint64_t i = 0; i < count; ++i) ones += values[i] != 0;
    return ones;
}

// Names stored in an area: each ends exactly at its terminator, the area
// is pad4 of their lengths and zero-filled behind them.
std::string CheckNames(const char* what, const char* area, const uint16_t* lengths, uint32_t count,
                       uint32_t name_bytes) {
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = lengths[i];
        // The stored length counts the terminator, so even a one-character name has length 2 and a
        // zero is never valid.
        if (length == 0 || length > kNameBufferSize) return Say(what, " name ", i, ": length ", length);
        if (offset + length > name_bytes) return Say(what, " name ", i, " runs past the name area");
        // memchr finds the first zero byte, so this rejects both a missing terminator and a zero
        // inside the name. For "hello" with length 6, the first zero must be at index 5.
        if (std::memchr(area + offset, 0, length) != area + offset + length - 1)
            return Say(what, " name ", i, " does not end at its terminator");
        offset += length;
    }
    // Names are packed without gaps and only the whole area is padded: lengths 6 and 9 add up to
    // 15, so the area must hold 16 bytes, the last one zero.
    if (name_bytes != Pad4(offset)) return Say(what, " name area holds ", name_bytes, " bytes for ", offset);
    for (uint32_t i = offset; i < name_bytes; ++i)
        if (area[i] != 0) return Say(what, " name area fill is not zero");
    return "";
}

// Drops the terminator that the stored length includes. The length must therefore be at least 1,
// which CheckNames tests.
std::string Name(const char* area, const uint16_t* lengths, uint32_t index) {
    const uint32_t offset = SoundModelNameOffset(lengths, index);
    return std::string(area + offset, lengths[index] - 1);
}

// Copies the values of mixture `g` without the padding behind each component, so two mixtures
// compare equal whatever their position in the blob.
MixtureContent Mixture(const SoundModelView& v, uint32_t g) {
    MixtureContent m;
    const uint32_t base = SoundModelMixtureComponentBase(&v, g);
    const uint32_t components = v.gmms.components_per_gmm[g];
    // Components are stored padded to a multiple of four values. With a dimension of 39 the stride
    // is 40, so component 2 starts at value 80 and the value at 119 is left out.
    const uint32_t dim = v.gmms.feature_dim, stride = Pad4(dim);
    m.consts.assign(v.gmms.component_consts + base, v.gmms.component_consts + base + components);
    for (uint32_t c = 0; c < components; ++c) {
        const int16_t* mean = v.gmms.component_means + uint64_t(base + c) * stride;
        const int16_t* precision = v.gmms.component_precisions + uint64_t(base + c) * stride;
        m.means.insert(m.means.end(), mean, mean + dim);
        m.precisions.insert(m.precisions.end(), precision, precision + dim);
    }
    return m;
}

// Joins the rows of acoustic state `s` into one vector without their padding; a row of 79 values
// takes up 80 in the blob.
std::vector<int16_t> StateRows(const SoundModelView& v, uint32_t s) {
    std::vector<int16_t> rows;
    const uint32_t base = SoundModelStateRowBase(&v, s);
    const uint32_t length = v.states.row_length, stride = Pad4(length);
    for (uint32_t r = 0; r < v.states.rows_per_state[s]; ++r) {
        const int16_t* row = v.states.rows + uint64_t(base + r) * stride;
        rows.insert(rows.end(), row, row + length);
    }
    return rows;
}

}  // namespace

// The checks run from counts to indices to networks, because the later loops use the earlier
// results as array bounds and positions. The first failure ends the run.
std::string CheckModel(const std::vector<uint8_t>& blob) {
    std::string error;
    HandlePtr h = Decode(blob, &error);
    if (!h) return error;
    const SoundModelView& v = h->view.v5;
    const uint32_t n = v.info.keyword_count, u = v.info.user_count;
    const ModelTotals t = SoundModelTotals(&v);

    // Counts against the arrays they count.
    if (v.info.pair_count != t.trained_pairs)
        return Say("pair_count ", v.info.pair_count, " but user_presence holds ", t.trained_pairs, " ones");
    // The first u * n entries of gmm_presence stand for the user and keyword pairs and must agree
    // with user_presence. The background entries, one per keyword, follow them and are not
    // compared here. DescribeModel relies on this agreement when it uses one ordinal for both
    // lists.
    for (uint64_t i = 0; i < uint64_t(u) * n; ++i)
        if ((v.users.user_presence[i] != 0) != (v.users.gmm_presence[i] != 0))
            return Say("gmm_presence entry ", i, " differs from user_presence");
    // Summed in 64 bits so that large counts cannot wrap around and match the stored total by
    // accident.
    uint64_t rows = 0, components = 0;
    for (uint32_t s = 0; s < v.states.state_count; ++s) rows += v.states.rows_per_state[s];
    if (rows != v.states.row_count) return Say("rows_per_state adds up to ", rows, ", row_count ", v.states.row_count);
    for (uint32_t g = 0; g < v.gmms.gmm_count; ++g) components += v.gmms.components_per_gmm[g];
    if (components != v.gmms.component_count)
        return Say("components_per_gmm adds up to ", components, ", component_count ", v.gmms.component_count);
    error =
        CheckNames("keyword", v.keywords.keyword_names, v.keywords.name_lengths, n, uint32_t(v.keywords.name_bytes));
    if (!error.empty()) return error;
    error = CheckNames("user", v.users.user_names, v.users.name_lengths, u, v.users.name_bytes);
    if (!error.empty()) return error;

    // Every index inside its array.
    const ModelStatus references = SoundModelCheckReferences(h.get());
    // Must come before the loops below, which use stored links as positions in link_lists and read
    // a list's length from there.
    if (references != ModelStatus::Ok) return Say("an index points outside its array (", int(references), ")");

    // Each keyword's network is its own, its blocks in record order.
    uint32_t running = 0;
    // `running` is not reset between keywords, since the parameter blocks of all keywords form one
    // gapless sequence. If keyword 0 has records with spans 1, 3 and 2, their blocks start at 0, 1
    // and 4, and keyword 1 must begin at 6.
    for (uint32_t k = 0; k < n; ++k) {
        const KeywordBases b = SoundModelKeywordBases(&v, k);
        const uint32_t records = v.keywords.state_counts[k], links = v.keywords.link_counts[k];
        // Stored record indices are global, so belonging to a keyword means lying in the half-open
        // range from its base to its base plus its record count.
        auto own_record = [&](uint32_t index) { return index >= b.record && index < b.record + records; };
        uint32_t param_sum = 0;
        for (uint32_t i = 0; i < records; ++i) {
            const StateRecord& r = v.keywords.state_records[b.record + i];
            if (r.param_index != running)
                return Say("keyword ", k, " record ", i, ": block at ", r.param_index, ", expected ", running);
            running += uint32_t(StateRecordParamSpan(r));
            param_sum += uint32_t(StateRecordParamSpan(r));
            // A link of zero or more is the global index of a single record. A negative one is the
            // negated position of a list in link_lists, whose first value is the number of records
            // that follow. Zero counts as a record, so no list can be named at position 0.
            if (r.link >= 0) {
                if (!own_record(uint32_t(r.link)))
                    return Say("keyword ", k, " record ", i, " links outside its keyword");
            } else {
                const uint32_t at = uint32_t(-int32_t(r.link));
                const uint32_t count = v.keywords.link_lists[at];
                // A list takes 1 + count values. If the keyword's part starts at 10 and holds 7
                // values, a list at 14 with 2 records ends exactly at 17 and passes, while one
                // with 3 records does not.
                if (at < b.link || at + 1 + count > b.link + links)
                    return Say("keyword ", k, " record ", i, " names a list outside its keyword");
                for (uint32_t j = 1; j <= count; ++j)
                    if (!own_record(v.keywords.link_lists[at + j]))
                        return Say("keyword ", k, " record ", i, " has a predecessor outside its keyword");
            }
        }
        // The running position only proves that blocks are adjacent; this also ties the keyword's
        // own stored count to the blocks of its records.
        if (param_sum != v.keywords.param_counts[k])
            return Say("keyword ", k, ": param_counts ", v.keywords.param_counts[k], ", blocks ", param_sum);
        for (uint32_t f = 0; f < v.keywords.index_counts[k]; ++f)
            if (!own_record(v.keywords.state_indices[b.index + f]))
                return Say("keyword ", k, " final state outside it");
        for (uint32_t r = 0; r < v.keywords.ref_counts[k]; ++r)
            if (!own_record(v.keywords.ref_records[b.ref + r].state_record))
                return Say("keyword ", k, " segment check outside it");
    }

    // The writer gives the same bytes back.
    const uint32_t size = SoundModelWrittenSize(h.get());
    // Compared before writing so that a size mismatch is reported with both numbers; the buffer
    // below then has exactly the blob's size.
    if (size != blob.size()) return Say("written size ", size, ", blob ", blob.size());
    std::vector<uint8_t> again(size);
    if (SoundModelWrite(h.get(), again.data(), size) != ModelStatus::Ok) return "cannot be written again";
    // Catches whatever the writer would store differently, including bytes that none of the checks
    // above look at, such as row padding.
    if (again != blob) return "writing the decoded model gives other bytes";
    return "";
}

// Does not run the checks of CheckModel. An index past the end makes at() throw std::out_of_range
// instead of giving a text, so run CheckModel first on a doubtful blob.
std::string CheckNoStrayParts(const std::vector<uint8_t>& blob) {
    std::string error;
    HandlePtr h = Decode(blob, &error);
    if (!h) return error;
    const SoundModelView& v = h->view.v5;
    const ModelTotals t = SoundModelTotals(&v);
    // Counts uses over both lists: pair_user_gmm holds the pairs' first mixtures, gmm_index their
    // second ones and the keyword backgrounds. One keyword with a background and one trained pair
    // has three mixtures, each to be counted once; 0 means unused and 2 means shared.
    std::vector<int> mixture_uses(v.gmms.gmm_count, 0);
    for (uint32_t i = 0; i < t.trained_pairs; ++i) ++mixture_uses.at(v.users.pair_user_gmm[i]);
    for (uint32_t i = 0; i < t.gmm_entries; ++i) ++mixture_uses.at(v.users.gmm_index[i]);
    for (uint32_t g = 0; g < v.gmms.gmm_count; ++g)
        if (mixture_uses[g] != 1) return Say("mixture ", g, " is used ", mixture_uses[g], " times");
    // Holds the keyword that uses each acoustic state, -1 until one is found. Several records of
    // one keyword may share a state, and its background may reuse it too; only a second keyword is
    // an error.
    std::vector<int> state_owner(v.states.state_count, -1);
    for (uint32_t k = 0; k < v.info.keyword_count; ++k) {
        const KeywordBases b = SoundModelKeywordBases(&v, k);
        auto own = [&](uint32_t s) -> std::string {
            if (state_owner.at(s) >= 0 && state_owner[s] != int(k))
                return Say("acoustic state ", s, " is used by keywords ", state_owner[s], " and ", k);
            state_owner[s] = int(k);
            return "";
        };
        for (uint32_t i = 0; i < v.keywords.state_counts[k]; ++i)
            if (auto e = own(v.keywords.state_records[b.record + i].state_index); !e.empty()) return e;
        for (uint32_t e = 0; e < v.keywords.extra_state_counts[k]; ++e)
            if (auto m = own(v.keywords.extra_states[b.extra + e]); !m.empty()) return m;
    }
    return "";
}

// A blob that does not decode gives a default ModelContent and the reason is dropped, so use
// CheckModel where a test must tell the two apart.
ModelContent DescribeModel(const std::vector<uint8_t>& blob) {
    std::string error;
    HandlePtr h = Decode(blob, &error);
    ModelContent m;
    if (!h) return m;
    const SoundModelView& v = h->view.v5;
    const KeywordSectionView& ks = v.keywords;
    const uint32_t n = v.info.keyword_count, u = v.info.user_count;

    // The keyword, user and pair counts are not copied here; they show up as the sizes of the
    // vectors. Settings can thus stay equal between models that hold different keywords.
    ModelSettings& s = m.settings;
    s.mode_word = v.directory.mode_word;
    s.directory_reserved = v.directory.reserved;
    s.keyword_level_count = v.info.keyword_level_count;
    s.user_level_count = v.info.user_level_count;
    s.score_coef_a = v.info.score_coef_a;
    s.score_coef_b = v.info.score_coef_b;
    s.score_coef_c = v.info.score_coef_c;
    s.score_coef_d = v.info.score_coef_d;
    s.score_shift = v.info.score_shift;
    s.frame_skip = v.info.frame_skip;
    s.steps_per_frame = v.info.steps_per_frame;
    s.score_renorm_interval = v.info.score_renorm_interval;
    s.normaliser_param = v.info.normaliser_param;
    s.info_reserved = v.info.reserved;
    s.keyword_param = ks.keyword_param;
    s.row_length = v.states.row_length;
    s.feature_dim = v.gmms.feature_dim;

    const uint32_t levels = v.info.keyword_level_count;
    for (uint32_t k = 0; k < n; ++k) {
        const KeywordBases b = SoundModelKeywordBases(&v, k);
        // Makes a global record index keyword-local: with the base at 5, record 7 becomes 2. The
        // same keyword then compares equal wherever it is stored. The subtraction is signed, so an
        // index before the base turns negative instead of wrapping.
        auto relative = [&](uint32_t index) { return int64_t(index) - int64_t(b.record); };
        KeywordContent kw;
        kw.name = Name(ks.keyword_names, ks.name_lengths, k);
        kw.bound = ((ks.no_user_training_mask >> (k % 64)) & 1u) != 0;
        kw.range_low = ks.range_low[k];
        kw.range_high = ks.range_high[k];
        kw.param_a = ks.keyword_param_a[k];
        kw.param_b = ks.keyword_param_b[k];
        kw.param_c = ks.keyword_param_c[k];
        kw.param_d = ks.keyword_param_d[k];
        // Thresholds are stored as one row per keyword: with 100 levels, keyword 2 owns values 200
        // to 299.
        kw.thresholds.assign(ks.keyword_thresholds + uint64_t(k) * levels,
                             ks.keyword_thresholds + uint64_t(k + 1) * levels);
        for (uint32_t i = 0; i < ks.state_counts[k]; ++i) {
            const StateRecord& r = ks.state_records[b.record + i];
            SearchStateContent st;
            // Takes the row values instead of the state's index, so renumbered acoustic states do
            // not count as a difference.
            st.acoustic_rows = StateRows(v, r.state_index);
            st.span_low = r.span_low;
            st.span_high = r.span_high;
            st.duration_scores.assign(ks.state_params + r.param_index,
                                      ks.state_params + r.param_index + StateRecordParamSpan(r));
            if (r.link >= 0) {
                st.link.records = {relative(uint32_t(r.link))};
            } else {
                const uint32_t at = uint32_t(-int32_t(r.link));
                // Keeps a list with one record distinct from a direct link to the same record, as
                // the two are stored differently.
                st.link.list = true;
                for (uint32_t j = 1; j <= ks.link_lists[at]; ++j)
                    st.link.records.push_back(relative(ks.link_lists[at + j]));
            }
            kw.search_states.push_back(st);
        }
        for (uint32_t f = 0; f < ks.index_counts[k]; ++f)
            kw.final_states.push_back(relative(ks.state_indices[b.index + f]));
        for (uint32_t r = 0; r < ks.ref_counts[k]; ++r) {
            const StateRefRecord& ref = ks.ref_records[b.ref + r];
            SegmentCheckContent check;
            check.record = relative(ref.state_record);
            // Copies the 14 bytes behind the two-byte state_record. That index is left out because
            // it is global; `record` holds its local form.
            std::memcpy(check.fields.data(), reinterpret_cast<const uint8_t*>(&ref) + 2, 14);
            kw.segment_checks.push_back(check);
        }
        for (uint32_t e = 0; e < ks.extra_state_counts[k]; ++e)
            kw.background_states.push_back(StateRows(v, ks.extra_states[b.extra + e]));
        // The end record and the score statistics are compared as raw bytes, which also covers the
        // bytes the format merely carries along.
        std::memcpy(kw.end_record.data(), &ks.end_records[k], 8);
        std::memcpy(kw.score_stats.data(), &ks.user_score_stats[k], 32);
        // Background entries follow the u * n pair entries. With 2 users and 3 keywords, keyword 1
        // has entry 7; if three of the entries before it are set, its mixture is gmm_index[3].
        // When the entry is zero, `background` stays empty.
        const uint32_t background_entry = u * n + k;
        if (v.users.gmm_presence[background_entry] != 0)
            kw.background = Mixture(v, v.users.gmm_index[Ones(v.users.gmm_presence, background_entry)]);
        m.keywords.push_back(std::move(kw));
    }
    for (uint32_t j = 0; j < u; ++j) m.users.push_back(Name(v.users.user_names, v.users.name_lengths, j));
    const uint32_t pair_levels = v.info.user_level_count;
    // Pair data is packed in user order, then keyword order, with slots only for pairs that exist,
    // so `ordinal` moves on only after one is found. With 3 keywords and presence 0 1 0 for user 0
    // and 1 0 1 for user 1, the ordinals 0, 1 and 2 go to user 0 with keyword 1, then user 1 with
    // keywords 0 and 2.
    uint32_t ordinal = 0;
    for (uint32_t j = 0; j < u; ++j) {
        for (uint32_t k = 0; k < n; ++k) {
            if (v.users.user_presence[j * n + k] == 0) continue;
            PairContent p;
            // Pairs refer to names, not positions, so a pair still matches after other users or
            // keywords have gone. The keyword and user vectors must be filled before this loop.
            p.user = m.users[j];
            p.keyword = m.keywords[k].name;
            p.first = Mixture(v, v.users.pair_user_gmm[ordinal]);
            p.second = Mixture(v, v.users.gmm_index[ordinal]);
            p.param = v.users.pair_param[ordinal];
            p.thresholds.assign(v.users.pair_thresholds + uint64_t(ordinal) * pair_levels,
                                v.users.pair_thresholds + uint64_t(ordinal + 1) * pair_levels);
            m.pairs.push_back(std::move(p));
            ++ordinal;
        }
    }
    return m;
}

// Compares everything except the background mixture, which is cleared in copies so that neither
// operand changes. It suits comparing a keyword with its form after the background was stripped.
bool KeywordContent::SameKeyword(const KeywordContent& other) const {
    KeywordContent a = *this, b = other;
    a.background.reset();
    b.background.reset();
    return a == b;
}

// Gives the position of the first match, or -1; with duplicate names the later ones are not found.
int ModelContent::FindKeyword(const std::string& name) const {
    for (size_t i = 0; i < keywords.size(); ++i)
        if (keywords[i].name == name) return int(i);
    return -1;
}

int ModelContent::FindUser(const std::string& name) const {
    for (size_t i = 0; i < users.size(); ++i)
        if (users[i] == name) return int(i);
    return -1;
}

// Takes the keyword before the user, the reverse of how pairs are ordered. Both are strings, so
// swapped arguments compile and usually just give -1.
int ModelContent::FindPair(const std::string& keyword, const std::string& user) const {
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].keyword == keyword && pairs[i].user == user) return int(i);
    return -1;
}

// Reports only the first difference, going from settings to keywords, users and pairs. Elements
// are matched by position, so the same keywords in another order count as different.
std::string ContentDifference(const ModelContent& expected, const ModelContent& actual) {
    if (!(expected.settings == actual.settings)) return "model settings differ";
    if (expected.keywords.size() != actual.keywords.size())
        return Say("keywords: ", expected.keywords.size(), " expected, ", actual.keywords.size(), " found");
    for (size_t k = 0; k < expected.keywords.size(); ++k) {
        const KeywordContent& e = expected.keywords[k];
        const KeywordContent& a = actual.keywords[k];
        // Names are cut to 20 characters in messages only; the comparisons use them whole.
        const std::string which = Say("keyword ", k, " (", e.name.substr(0, 20), "): ");
        if (e.name != a.name) return which + "found " + a.name.substr(0, 20);
        if (e.bound != a.bound) return which + "binding differs";
        if (e.search_states.size() != a.search_states.size()) return which + "search state count differs";
        for (size_t i = 0; i < e.search_states.size(); ++i)
            if (!(e.search_states[i] == a.search_states[i])) return Say(which, "search state ", i, " differs");
        if (e.background != a.background) return which + "background mixture differs";
        // Catches the fields that have no message of their own, such as thresholds, final states
        // and segment checks. The narrower tests come first so that their more exact texts win.
        if (!(e == a)) return which + "differs";
    }
    if (expected.users != actual.users) return "users differ";
    if (expected.pairs.size() != actual.pairs.size())
        return Say("pairs: ", expected.pairs.size(), " expected, ", actual.pairs.size(), " found");
    for (size_t p = 0; p < expected.pairs.size(); ++p)
        if (!(expected.pairs[p] == actual.pairs[p]))
            return Say("pair ", p, " (", expected.pairs[p].user.substr(0, 20), ", ",
                       expected.pairs[p].keyword.substr(0, 20), ") differs");
    return "";
}

}  // namespace kxtest
