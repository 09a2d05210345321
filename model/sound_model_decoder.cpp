// Decoder: validates a sound model blob and points a handle's view into it.
// Besides the format's own rules, every section and every array must lie
// inside the blob's real length and be naturally aligned, every stored name
// must fit a 200-byte buffer with exactly one terminating zero at its end,
// every sum of 16-bit counts must stay 16-bit, and the blob must be at least
// 12 + body_size bytes long; a blob that breaks any of these is a structural
// fault like a wrong magic value.
#include <cstdint>
#include <cstring>

#include "model/model_field.h"
#include "model/sound_model_format.h"
#include "model/sound_model_handle.h"

namespace {

// Bounds- and alignment-checked access to the blob. Positions are 64-bit so
// that no count product or offset sum can wrap.
struct BlobReader {
    // The reader does not own the blob. Pointers handed out by Take point straight into it, so the
    // blob must outlive the view.
    const uint8_t* blob;
    uint64_t size;

    // Testing pos first keeps size - pos from going below zero, and no sum is formed that could
    // wrap. With size 100, pos 96 takes 4 bytes but not 5, and pos 100 still takes 0 bytes.
    bool Fits(uint64_t pos, uint64_t bytes) const { return pos <= size && bytes <= size - pos; }

    // Points `*out` at `count` elements of `elem` bytes at `pos` and moves
    // `pos` past them; false when they leave the blob or are misaligned.
    template <typename T>
    bool Take(uint64_t& pos, uint64_t count, const T** out) const {
        const uint64_t bytes = count * sizeof(T);
        // A count above the blob size can never fit, since an element has at least one byte.
        // Rejecting it here also covers a product that wrapped in the line above and came out
        // small.
        if (count > size || !Fits(pos, bytes)) return false;
        // Alignment is judged on the real memory address, not on the position, so the blob's own
        // start address matters. The test also applies to an array of zero elements.
        const uintptr_t address = reinterpret_cast<uintptr_t>(blob) + uintptr_t(pos);
        if (address % alignof(T) != 0) return false;
        *out = reinterpret_cast<const T*>(blob + pos);
        // The position moves only on success, so consecutive calls read adjacent arrays in the
        // order in which they are written.
        pos += bytes;
        return true;
    }

    // Copies a fixed part of `bytes` bytes at `pos` (no alignment needed).
    bool Copy(uint64_t pos, void* out, uint64_t bytes) const {
        if (!Fits(pos, bytes)) return false;
        std::memcpy(out, blob + pos, size_t(bytes));
        return true;
    }

    // These three read in the machine's own byte order and accept odd positions, which suits
    // header fields that are copied out and not pointed at.
    bool ReadU16(uint64_t pos, uint16_t* out) const { return Copy(pos, out, 2); }
    bool ReadI16(uint64_t pos, int16_t* out) const { return Copy(pos, out, 2); }
    bool ReadU32(uint64_t pos, uint32_t* out) const { return Copy(pos, out, 4); }
};

constexpr ModelStatus kFault = ModelStatus::StructuralFault;

// The 64-bit total cannot wrap for the counts used here, so callers can compare it with a 16-bit
// limit afterwards.
uint64_t SumU16(const uint16_t* values, uint64_t count) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i) sum += values[i];
    return sum;
}

// Entries are 32-bit, so a 32-bit total could wrap: two entries of 0x80000000 would add up to 0
// and match a stored count of 0.
uint64_t SumU32(const uint32_t* values, uint64_t count) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i) sum += values[i];
    return sum;
}

// The low half must be zero or end in hex digit 1, and the high half must be 0 or 1. So 0x00010011
// passes, while 0x00000010 (low half not zero, last digit 0) and 0x00020000 (high half 2) fail.
bool ModeWordValid(uint32_t mode_word) {
    const uint32_t low = mode_word & 0xFFFFu;
    const uint32_t high = mode_word >> 16;
    if (low != 0 && (low & 0xFu) != 1) return false;
    return high <= 1;
}

// Every name must fit a name buffer (1..200 bytes with its zero), lie
// inside the name area, and hold exactly one zero byte: its last.
bool NamesValid(const char* area, uint64_t area_bytes, const uint16_t* lengths, uint64_t count) {
    // Names lie back to back, so each one's start is the sum of the lengths before it. Bytes left
    // over after the last name are accepted.
    uint64_t offset = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t length = lengths[i];
        if (length == 0 || length > kNameBufferSize) return false;
        // This bound has to hold before the name's bytes are looked at below.
        if (offset + length > area_bytes) return false;
        const char* name = area + offset;
        if (name[length - 1] != 0) return false;
        // The last byte is known to be zero, so the search covers the bytes before it. "ab" is
        // stored with length 3: name[2] is zero and the first two bytes hold none. Length 1, an
        // empty name, searches nothing and passes.
        if (std::memchr(name, 0, size_t(length - 1)) != nullptr) return false;
        offset += length;
    }
    return true;
}

// Copies the section out whole, then checks its values. Later sections size their arrays by the
// counts read here, so this has to run before them. pair_count is not tested here; DecodeUsers
// compares it with the presence flags.
ModelStatus DecodeModelInfo(const BlobReader& r, uint64_t pos, ModelInfoSection* info) {
    if (!r.Copy(pos, info, sizeof(*info))) return kFault;
    // At least one keyword is guaranteed from here on; DecodeKeywords relies on it when it reads
    // entry 0 of an array.
    if (info->keyword_count < 1) return kFault;
    if (info->keyword_level_count != kLevelCount || info->user_level_count != kLevelCount) return kFault;
    if (info->score_coef_b < 0 || info->score_coef_a < 0 || info->score_coef_d < 0 || info->score_coef_c < 0)
        return kFault;
    if (info->score_shift < 0) return kFault;
    // Together with the next test this caps both fields at 3: steps 2 with skip 2 passes, steps 2
    // with skip 3 does not.
    if (info->frame_skip > info->steps_per_frame) return kFault;
    if (info->steps_per_frame > 3) return kFault;
    return ModelStatus::Ok;
}

// Reads the fixed 16-byte head field by field, then points at the per-state row counts and the row
// data. The state count kept here is needed later by DecodeKeywords.
ModelStatus DecodeKeywordStates(const BlobReader& r, uint64_t pos, KeywordStateView* s) {
    if (!r.ReadU32(pos, &s->magic) || !r.ReadU16(pos + 4, &s->state_count) || !r.ReadU16(pos + 6, &s->row_count) ||
        !r.ReadU16(pos + 8, &s->row_length) || !r.Copy(pos + 10, s->reserved, sizeof(s->reserved)))
        return kFault;
    if (s->magic != kKeywordStateMagic) return kFault;
    if (s->row_count < s->state_count) return kFault;
    pos += 16;
    if (!r.Take(pos, Pad2(s->state_count), &s->rows_per_state)) return kFault;
    // The array is taken with its padded length, but the sum covers state_count entries only, so a
    // padding entry has no influence on the result.
    if (SumU32(s->rows_per_state, s->state_count) != s->row_count) return kFault;
    // Each row occupies the padded row length. Widening row_count first makes the product 64-bit.
    if (!r.Take(pos, uint64_t(s->row_count) * Pad4(s->row_length), &s->rows)) return kFault;
    return ModelStatus::Ok;
}

// Follows the same pattern as DecodeKeywordStates: head, per-mixture counts whose sum must equal
// the stored total, then the value arrays, which are sized by that total.
ModelStatus DecodeUserGmms(const BlobReader& r, uint64_t pos, UserGmmView* g) {
    if (!r.ReadU32(pos, &g->magic) || !r.ReadU16(pos + 4, &g->gmm_count) || !r.ReadU16(pos + 6, &g->component_count) ||
        !r.ReadU16(pos + 8, &g->feature_dim) || !r.Copy(pos + 10, g->reserved, sizeof(g->reserved)))
        return kFault;
    if (g->magic != kUserGmmMagic) return kFault;
    if (g->component_count < g->gmm_count) return kFault;
    pos += 16;
    if (!r.Take(pos, Pad2(g->gmm_count), &g->components_per_gmm)) return kFault;
    if (SumU32(g->components_per_gmm, g->gmm_count) != g->component_count) return kFault;
    // Means and precisions have equal size, one padded feature row per component, while the
    // constants are padded once as a single array.
    const uint64_t values = uint64_t(g->component_count) * Pad4(g->feature_dim);
    if (!r.Take(pos, Pad4(g->component_count), &g->component_consts)) return kFault;
    if (!r.Take(pos, values, &g->component_means)) return kFault;
    if (!r.Take(pos, values, &g->component_precisions)) return kFault;
    return ModelStatus::Ok;
}

// Takes one per-keyword count array and its 16-bit sum.
bool TakeCounts(const BlobReader& r, uint64_t& pos, uint64_t n, const uint16_t** out, uint64_t* sum) {
    if (!r.Take(pos, n, out)) return false;
    *sum = SumU16(*out, n);
    // The sum is stored even when it exceeds the limit, so it may be used only after a true
    // result.
    return *sum <= kMaxCountSum;
}

// Walks the section's arrays in stored order, with pos carried from one Take to the next; leaving
// out or swapping a step would shift everything after it. The sums of the count arrays give the
// lengths of the record arrays that follow, so the counts are read first.
ModelStatus DecodeKeywords(const BlobReader& r, uint64_t pos, const ModelInfoSection& info,
                           const KeywordStateView& states, KeywordSectionView* k) {
    if (!r.ReadU32(pos, &k->magic) || !r.ReadI16(pos + 4, &k->name_bytes) || !r.ReadI16(pos + 6, &k->keyword_param) ||
        !r.Copy(pos + 8, &k->no_user_training_mask, 8))
        return kFault;
    if (k->magic != kKeywordSectionMagic) return kFault;
    const uint64_t n = info.keyword_count;
    // Each name needs at least its zero byte, so n names need n bytes. As n is at least 1, this
    // also rejects a negative name_bytes, which makes the unsigned casts below keep the value.
    if (int32_t(k->name_bytes) < int32_t(n)) return kFault;
    pos += 16;

    if (!r.Take(pos, n, &k->range_low) || !r.Take(pos, n, &k->range_high)) return kFault;
    // Equal bounds are accepted; only a high end below the low end is a fault.
    for (uint64_t i = 0; i < n; ++i)
        if (k->range_high[i] < k->range_low[i]) return kFault;
    if (!r.Take(pos, n, &k->name_lengths)) return kFault;
    if (!r.Take(pos, uint64_t(uint16_t(k->name_bytes)), &k->keyword_names)) return kFault;
    if (!NamesValid(k->keyword_names, uint16_t(k->name_bytes), k->name_lengths, n)) return kFault;
    if (!r.Take(pos, n, &k->keyword_param_a)) return kFault;
    if (!r.Take(pos, n * info.keyword_level_count, &k->keyword_thresholds)) return kFault;
    if (!r.Take(pos, n, &k->keyword_param_b)) return kFault;

    uint64_t records = 0, links = 0, params = 0, indices = 0, refs = 0, extras = 0;
    // From here each sum becomes the element count of a later array: records for state_records,
    // links for link_lists, params for state_params, indices for state_indices and refs for
    // ref_records.
    if (!TakeCounts(r, pos, n, &k->state_counts, &records)) return kFault;
    if (!TakeCounts(r, pos, n, &k->link_counts, &links)) return kFault;
    if (!TakeCounts(r, pos, n, &k->param_counts, &params)) return kFault;
    if (!TakeCounts(r, pos, n, &k->index_counts, &indices)) return kFault;
    for (uint64_t i = 0; i < n; ++i)
        if (k->index_counts[i] == 0) return kFault;
    if (!TakeCounts(r, pos, n, &k->ref_counts, &refs)) return kFault;

    if (!r.Take(pos, records, &k->state_records)) return kFault;
    for (uint64_t i = 0; i < records; ++i)
        if (k->state_records[i].state_index > states.state_count) return kFault;

    // The predecessor-list check: a list of one entry is invalid (a single
    // predecessor is stored in the link itself). The records tested are, for
    // each keyword, the first state_counts[k] records of the whole array.
    if (!r.Take(pos, links, &k->link_lists)) return kFault;
    for (uint64_t kw = 0; kw < n; ++kw) {
        // The index stays inside state_records because one keyword's count cannot exceed the sum
        // of the counts.
        for (uint64_t i = 0; i < k->state_counts[kw]; ++i) {
            const int32_t link = k->state_records[i].link;
            if (link >= 0) continue;
            // A negative link is the negated position of a list head: -5 means link_lists[5]. With
            // 5 links that position lies outside and is refused before the read; with 6 links it
            // is read, and a value of 1 there is a fault.
            const uint64_t list = uint64_t(-link);
            if (list >= links) return kFault;  // the list head lies outside link_lists
            if (k->link_lists[list] == 1) return kFault;
        }
    }

    if (!r.Take(pos, params, &k->state_params)) return kFault;
    if (!r.Take(pos, indices, &k->state_indices)) return kFault;
    for (uint64_t i = 0; i < indices; ++i)
        if (k->state_indices[i] > records) return kFault;
    if (!r.Take(pos, refs, &k->ref_records)) return kFault;
    for (uint64_t i = 0; i < refs; ++i)
        if (k->ref_records[i].state_record > records) return kFault;
    if (!r.Take(pos, n, &k->keyword_param_c)) return kFault;
    if (!TakeCounts(r, pos, n, &k->extra_state_counts, &extras)) return kFault;
    for (uint64_t i = 0; i < n; ++i)
        if (k->extra_state_counts[i] != 1) return kFault;
    // With each count equal to 1, extras equals the keyword count and is therefore at least 1, so
    // entry 0 read below exists.
    if (!r.Take(pos, extras, &k->extra_states)) return kFault;
    if (k->extra_states[0] > states.state_count) return kFault;
    if (!r.Take(pos, n, &k->end_records)) return kFault;
    // The peak must lie inside its window: for a window of 10, offset 9 passes and 10 is refused.
    for (uint64_t i = 0; i < n; ++i)
        if (k->end_records[i].peak_offset >= k->end_records[i].window) return kFault;
    if (!r.Take(pos, n, &k->keyword_param_d)) return kFault;
    if (!r.Take(pos, n, &k->user_score_stats)) return kFault;
    return ModelStatus::Ok;
}

// Reads names first, then two arrays of 0/1 flags. The number of ones in each gives the length of
// the arrays that follow it, so a flag array has to be checked before its dependents are taken.
// With no users the per-user arrays are simply empty.
ModelStatus DecodeUsers(const BlobReader& r, uint64_t pos, const ModelInfoSection& info, UserSectionView* s) {
    if (!r.ReadU32(pos, &s->magic) || !r.ReadU16(pos + 4, &s->name_bytes)) return kFault;
    if (s->magic != kUserSectionMagic) return kFault;
    const uint64_t n = info.keyword_count;
    const uint64_t u = info.user_count;
    if (s->name_bytes < u) return kFault;
    // This head is 6 bytes long, not 16 as in the three sections before it.
    pos += 6;
    if (!r.Take(pos, u, &s->name_lengths)) return kFault;
    if (!r.Take(pos, s->name_bytes, &s->user_names)) return kFault;
    if (!NamesValid(s->user_names, s->name_bytes, s->name_lengths, u)) return kFault;

    if (!r.Take(pos, u * n, &s->user_presence)) return kFault;
    uint64_t pairs = 0;
    for (uint64_t i = 0; i < u * n; ++i) {
        // Values are limited to 0 and 1 because they are added up as a count; a 2 would stand for
        // two pairs in one cell.
        if (s->user_presence[i] > 1) return kFault;
        pairs += s->user_presence[i];
    }
    // The stored pair_count must agree with the flags, since the arrays sized by pairs are
    // addressed through both.
    if (pairs != info.pair_count) return kFault;
    if (!r.Take(pos, pairs, &s->pair_user_gmm)) return kFault;

    // This array has n more flags than user_presence: with 2 keywords and 3 users there are 6
    // flags above and 8 here.
    if (!r.Take(pos, (u + 1) * n, &s->gmm_presence)) return kFault;
    uint64_t mixtures = 0;
    for (uint64_t i = 0; i < (u + 1) * n; ++i) {
        if (s->gmm_presence[i] > 1) return kFault;
        mixtures += s->gmm_presence[i];
    }
    if (mixtures > kMaxCountSum) return kFault;
    if (!r.Take(pos, mixtures, &s->gmm_index)) return kFault;
    if (!r.Take(pos, pairs, &s->pair_param)) return kFault;
    // One run of user_level_count thresholds is stored for each trained pair, so 4 pairs need 4
    // times that many values.
    if (!r.Take(pos, pairs * info.user_level_count, &s->pair_thresholds)) return kFault;
    return ModelStatus::Ok;
}

// Reads the directory and then decodes the sections in stored order, stopping at the first fault.
// The order is also needed for the data: keywords use the counts of info and states, and users use
// those of info.
ModelStatus DecodeVersion5(const BlobReader& r, SoundModelView* v) {
    const uint64_t body = kSoundModelHeaderSize;
    SectionDirectory& d = v->directory;
    if (!r.Copy(body, &d, sizeof(d))) return kFault;
    if (!ModeWordValid(d.mode_word)) return kFault;
    // Offsets must not decrease from one section to the next. Equal offsets pass here; the
    // sections' own checks decide whether the contents make sense.
    if (d.keyword_state_offset < d.model_info_offset || d.user_gmm_offset < d.keyword_state_offset ||
        d.keyword_offset < d.user_gmm_offset || d.user_offset < d.keyword_offset)
        return kFault;

    ModelStatus status = DecodeModelInfo(r, body + d.model_info_offset, &v->info);
    if (status != ModelStatus::Ok) return status;
    status = DecodeKeywordStates(r, body + d.keyword_state_offset, &v->states);
    if (status != ModelStatus::Ok) return status;
    status = DecodeUserGmms(r, body + d.user_gmm_offset, &v->gmms);
    if (status != ModelStatus::Ok) return status;
    status = DecodeKeywords(r, body + d.keyword_offset, v->info, v->states, &v->keywords);
    if (status != ModelStatus::Ok) return status;
    return DecodeUsers(r, body + d.user_offset, v->info, &v->users);
}

// ---- Versions 1-4 ----------------------------------------------------------

// Points `*out` at `bytes` bytes at `pos` and moves past them.
bool TakeBytes(const BlobReader& r, uint64_t& pos, int64_t bytes, const uint8_t** out) {
    // Sizes are computed as signed values, so a negative one is stopped before the conversion to
    // unsigned.
    if (bytes < 0) return false;
    return r.Take(pos, uint64_t(bytes), out);
}

bool DecodeLegacyTail(const BlobReader& r, uint64_t pos, LegacyModelView::Tail* t) {
    if (!r.Copy(pos, t->h, sizeof(t->h))) return false;
    pos += 16;  // five i16 and six bytes
    const int64_t h0 = t->h[0], h1 = t->h[1], h3 = t->h[3];
    // These three fields enter the sizes below, so they are checked for sign before any padding or
    // multiplication.
    if (h0 < 0 || h1 < 0 || h3 < 0) return false;
    if (!TakeBytes(r, pos, 80, &t->block80)) return false;
    if (!TakeBytes(r, pos, 2 * int64_t(Pad4(uint32_t(h3))), &t->first_values)) return false;
    if (!TakeBytes(r, pos, 2 * int64_t(Pad4(uint32_t(h3))), &t->second_values)) return false;
    // The table holds h1 rows of padded h3 plus 8 bytes, followed by 8 bytes for each h0. With h0
    // = 2, h1 = 3 and h3 = 8 that is 3 * 16 + 16 = 64 bytes.
    if (!TakeBytes(r, pos, h1 * (int64_t(Pad8(uint32_t(h3))) + 8) + 8 * h0, &t->table)) return false;
    // The region is kept as a start address without a length; code that reads it must find its own
    // bound.
    t->region = r.blob + pos;
    return r.Fits(pos, 0);
}

// Handles versions 1 to 4, which share one layout here. Section offsets count from the end of the
// directory, whereas those of version 5 count from the start of the body. No order among the
// offsets is required, as each section is located and checked by itself.
ModelStatus DecodeLegacy(const BlobReader& r, LegacyModelView* v) {
    if (!r.ReadU32(kSoundModelHeaderSize, &v->directory_word)) return kFault;
    if (!r.Copy(kSoundModelHeaderSize + 4, v->section_offsets, sizeof(v->section_offsets))) return kFault;
    const uint64_t base = kSoundModelHeaderSize + kSectionDirectorySize;  // offsets count from here

    // Section A.
    uint64_t pos = base + v->section_offsets[0];
    auto& a = v->section_a;
    if (!r.ReadU16(pos, &a.a) || !r.ReadI16(pos + 2, &a.field2) || !r.ReadI16(pos + 4, &a.field4) ||
        !r.ReadU16(pos + 6, &a.b) || !r.ReadI16(pos + 8, &a.field8) || !r.ReadI16(pos + 10, &a.field10) ||
        !r.ReadU32(pos + 12, &a.field12))
        return kFault;
    pos += 16;
    if (!TakeBytes(r, pos, int64_t(Pad8(2u * a.a * a.b)), &a.values)) return kFault;
    if (!TakeBytes(r, pos, 24, &a.trailer)) return kFault;
    a.region = r.blob + pos;

    // Section B.
    pos = base + v->section_offsets[1];
    auto& b = v->section_b;
    if (!r.ReadU16(pos, &b.a) || !r.ReadI16(pos + 2, &b.field2) || !r.ReadU16(pos + 4, &b.b) ||
        !r.ReadI16(pos + 6, &b.field6))
        return kFault;
    pos += 8;
    if (!TakeBytes(r, pos, int64_t(Pad8(2u * b.a * b.b)), &b.values)) return kFault;
    if (!TakeBytes(r, pos, 8, &b.trailer)) return kFault;

    // Section C.
    pos = base + v->section_offsets[2];
    auto& c = v->section_c;
    if (!r.ReadU32(pos, &c.magic) || !r.ReadU32(pos + 4, &c.field4) || !r.Copy(pos + 8, c.c, sizeof(c.c)) ||
        !r.ReadU16(pos + 24, &c.c5))
        return kFault;
    if (c.magic != kLegacySectionCMagic) return kFault;
    // The head takes 32 bytes, although the fields read from it end at byte 26.
    pos += 32;
    // Sizes in bytes of the nine consecutive arrays. The first depends on a count from section A,
    // so that section must be decoded before this one; the rest use this section's own head.
    const int64_t sizes[9] = {
        2 * int64_t(Pad4(a.a)),    int64_t(Pad8(c.c5)),       8 * int64_t(c.c[0]),
        4 * int64_t(Pad2(c.c[2])), 2 * int64_t(Pad4(c.c[3])), 8 * int64_t(c.c[0]),
        2 * int64_t(Pad4(c.c[0])), 2 * int64_t(Pad4(c.c[4])), 2 * int64_t(Pad4(c.c[4])),
    };
    for (int i = 0; i < 9; ++i)
        if (!TakeBytes(r, pos, sizes[i], &c.arrays[i])) return kFault;
    // The tail begins where the ninth array ended, so it relies on pos having moved past all nine.
    if (!DecodeLegacyTail(r, pos, &c.tail)) return kFault;

    // Section D: a tail.
    if (!DecodeLegacyTail(r, base + v->section_offsets[3], &v->section_d)) return kFault;

    // Sections E and F.
    auto decode_ef = [&](uint32_t offset, uint32_t magic, auto& section) {
        // Sections E and F share a 16-byte head and differ only in the expected magic. What
        // follows the head is kept as a bare start address.
        const uint64_t at = base + offset;
        if (!r.ReadU32(at, &section.magic) || !r.Copy(at + 4, section.fields, sizeof(section.fields))) return false;
        if (section.magic != magic) return false;
        section.region = r.blob + at + 16;
        return true;
    };
    if (!decode_ef(v->section_offsets[4], kLegacySectionEMagic, v->section_e)) return kFault;
    if (!decode_ef(v->section_offsets[5], kLegacySectionFMagic, v->section_f)) return kFault;
    return ModelStatus::Ok;
}

}  // namespace

// Fills the handle from the blob in three stages: header fields, checks on the header, then the
// decoder for the version. The view borrows the blob's memory, so the caller keeps the blob alive
// and unchanged while the handle is in use. After a fault the view may be partly filled and must
// not be used.
ModelStatus SoundModelDecode(SoundModelHandle* handle, const uint8_t* blob, uint32_t size) {
    if (handle == nullptr) return ModelStatus::MissingArgument;
    // A null blob counts as empty whatever size was passed, and so ends as a structural fault at
    // the size check.
    if (blob == nullptr) size = 0;

    // The header first, before any check, so that the handle shows the
    // blob's format_version even when the blob is rejected.
    uint8_t header[kSoundModelHeaderSize] = {};
    // A short blob fills only part of the zeroed buffer. With 5 bytes, the magic and one byte of
    // body_size are set and format_version reads 0.
    if (blob != nullptr) std::memcpy(header, blob, size < sizeof(header) ? size : sizeof(header));
    std::memcpy(&handle->magic, header, 4);
    std::memcpy(&handle->body_size, header + 4, 4);
    std::memcpy(&handle->format_version, header + 8, 4);
    // Clearing both here removes the results of an earlier decode, so that no old pointer or
    // length survives a rejected blob.
    std::memset(&handle->view, 0, sizeof(handle->view));
    std::memset(handle->held_lengths, 0, sizeof(handle->held_lengths));

    if (size < kSoundModelHeaderSize) return kFault;
    // Testing the magic first means a foreign blob is refused before its version number selects a
    // decoder.
    if (handle->magic != kSoundModelMagic || handle->body_size > kSoundModelMaxBodySize) return kFault;
    // The blob must hold the body its header declares; the arrays alone do
    // not show a cut into the padding that ends the last section. Bytes
    // after the body are allowed.
    if (uint64_t(size) < uint64_t(kSoundModelHeaderSize) + handle->body_size) return kFault;

    const BlobReader reader{blob, size};
    ModelStatus status;
    switch (handle->format_version) {
    case 1:
    case 2:
    case 3:
    case 4: status = DecodeLegacy(reader, &handle->view.legacy); break;
    case 5: status = DecodeVersion5(reader, &handle->view.v5); break;
    // An unknown version gives Failure, which keeps it distinct from the structural fault of a
    // damaged blob.
    default: return ModelStatus::Failure;
    }
    // The held lengths are recorded only after a full decode; on a fault they keep the zeros set
    // above.
    if (status == ModelStatus::Ok) SoundModelHoldDecodedLengths(handle);
    return status;
}
