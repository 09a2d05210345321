/*
 * Turns audio into a trained model plus the model builder's description of it. Synthetic training
 * expands TrainOptions into labelled recordings with SyntheticTrainingSet, while
 * SyntheticTrainingAlias hashes the same options into a key, so a known training can be found
 * without making the audio. The three Train functions share one pattern: they fill the kxbuild
 * base part of the result first, then derive recipe from its description with ToModelSpec. The
 * Members overloads feed the options to the hash, so their field order is part of the key.
 */
#include "tests/support/keyword_trainer.h"

#include <algorithm>
#include <numeric>

#include "tests/support/byte_fields.h"
#include "tests/support/trained_model_cache.h"
#include "tests/support/trainer_code_key.h"
#include "tests/support/training_fields.h"

namespace kxtest {
namespace {

MixtureSpec ToMixtureSpec(const StoredMixture& stored) {
    return MixtureSpec{.components = static_cast<uint16_t>(stored.components()),
                       .consts = stored.consts,
                       .means = stored.means,
                       .precisions = stored.precisions};
}

// Packs seed, role and index into 30 bits and sets bit 30, so results lie in 0x40000000 to
// 0x7FFFFFFF, apart from the small seeds tests use for held-out audio. Seed 1, role 1, index 0
// gives 4099 + 65536 = 0x11003, hence 0x40011003. Roles are 65536 apart, so for one seed an index
// below that stays clear of the next role.
uint32_t TrainingSeed(uint32_t seed, uint32_t role, uint32_t index) {
    return 0x40000000u | ((seed * 4099u + role * 0x10000u + index) & 0x3FFFFFFFu);
}

}  // namespace

// The member walks of the synthetic training's options, for its alias key
// (written only). Each binds every member, so a member added to one fails
// to compile here until it is keyed too.
template <class Io, Is<Formant> S>
void Members(Io& io, S& s) {
    auto& [hz, bandwidth_hz] = s;
    Fields(io, hz, bandwidth_hz);
}

template <class Io, Is<SoundSegment> S>
void Members(Io& io, S& s) {
    auto& [kind, pitch_hz, pitch_glide, formants, duration_ms, vowel] = s;
    // The enum is written through a one-byte copy. That works for writing only: a value read into
    // the copy would not reach the segment.
    uint8_t kind_value = static_cast<uint8_t>(kind);
    Fields(io, kind_value, pitch_hz, pitch_glide, formants, duration_ms, vowel);
}

template <class Io, Is<SyntheticKeyword> S>
void Members(Io& io, S& s) {
    auto& [seed, segments] = s;
    Fields(io, seed, segments);
}

template <class Io, Is<Voice> S>
void Members(Io& io, S& s) {
    auto& [pitch_scale, formant_scale, tilt_db_per_octave, breathiness] = s;
    Fields(io, pitch_scale, formant_scale, tilt_db_per_octave, breathiness);
}

template <class Io, Is<SyntheticUser> S>
void Members(Io& io, S& s) {
    auto& [name, voice] = s;
    Fields(io, name, voice);
}

template <class Io, Is<TrainOptions> S>
void Members(Io& io, S& s) {
    auto& [keyword, examples, name, seed, snr_db, voices, users, user_examples, negatives, confusables, settings] = s;
    Fields(io, keyword, examples, name, seed, snr_db, voices, users, user_examples, negatives, confusables, settings);
}

// A synthetic training is fixed by its options and the code (the synthesis
// included, which the code key covers); nothing with a progress callback.
std::optional<Sha256Digest> SyntheticTrainingAlias(const TrainOptions& options) {
    if (options.settings.progress) return std::nullopt;
    ByteWriter writer;
    // A fixed label at the front of the hashed bytes keeps this key apart from hashes of other
    // kinds of content.
    const std::string kind = "synthetic keyword training";
    const std::string code = TrainerCodeKey();
    Fields(writer, kind, code, options);
    return Sha256Of(writer.bytes().data(), writer.bytes().size());
}

// Copies the builder's description field by field into the spec that BuildModel takes. Fields not
// assigned here, such as score_coef_c, row_length and the level counts, keep their ModelSpec
// defaults, so the thresholds must fit those default counts when the model is built.
ModelSpec ToModelSpec(const kxbuild::ModelDescription& d) {
    ModelSpec recipe;
    // Clearing drops whatever keywords a default ModelSpec holds, so the result has just those of
    // the description.
    recipe.keywords.clear();
    for (const kxbuild::KeywordDescription& kw : d.keywords) {
        KeywordSpec keyword;
        keyword.name = kw.name;
        keyword.acoustic_states.clear();
        for (const std::vector<int16_t>& rows : kw.acoustic_states) {
            // The flat values are cut into rows of kRowLength, so their size should be a multiple
            // of it; BuildModel rejects values that do not match rows times row length.
            keyword.acoustic_states.push_back(
                AcousticStateSpec{.rows = static_cast<uint16_t>(rows.size() / kRowLength), .values = rows});
        }
        for (const kxbuild::SearchStateDescription& s : kw.search_states) {
            SearchStateSpec record;
            record.acoustic_state = s.acoustic_state;
            record.span_low = static_cast<int8_t>(s.min_frames);
            record.span_high = static_cast<uint8_t>(s.max_frames);
            record.entry = s.entry;
            // A negative predecessor means none, and the list then stays as the default
            // SearchStateSpec has it.
            if (s.predecessor >= 0) record.predecessors = {static_cast<uint16_t>(s.predecessor)};
            record.duration_scores = s.duration_scores;
            keyword.search_states.push_back(record);
        }
        keyword.final_states = kw.final_states;
        keyword.background_state = AcousticStateSpec{
            .rows = static_cast<uint16_t>(kw.background_rows.size() / kRowLength), .values = kw.background_rows};
        if (kw.background_mixture) {
            keyword.background_mixture = ToMixtureSpec(*kw.background_mixture);
        } else {
            // An explicit reset matters because BuildModel invents values for a mixture that is
            // present but blank, while an absent one is left out of the model.
            keyword.background_mixture.reset();
        }
        keyword.range_low = kw.range_low;
        keyword.range_high = kw.range_high;
        keyword.thresholds = kw.thresholds;
        keyword.param_a = kw.language;
        keyword.param_b = kw.hold_off_ceiling;
        keyword.param_c = kw.hold_off_margin;
        keyword.param_d = kw.hold_off_length;
        keyword.end = KeywordEndSpec{.window = kw.end.window,
                                     .level_index = kw.end.level_index,
                                     .peak_offset = kw.end.peak_offset,
                                     .extra_offset = kw.end.extra_offset,
                                     .max_wait = kw.end.max_wait};
        keyword.score_stats.mean_q20 = kw.user_score_mean_q20;
        keyword.score_stats.deviation_q20 = kw.user_score_deviation_q20;
        recipe.keywords.push_back(keyword);
    }
    recipe.users = d.users;
    for (const kxbuild::PairDescription& p : d.pairs) {
        recipe.pairs.push_back(PairSpec{.user = p.user,
                                        .keyword = p.keyword,
                                        .user_mixture = ToMixtureSpec(p.user_mixture),
                                        .second_mixture = ToMixtureSpec(p.second_mixture),
                                        .param = p.param,
                                        .thresholds = p.thresholds});
    }
    recipe.mode_word = d.mode_word;
    recipe.score_coef_a = d.score_scale;
    recipe.score_coef_b = d.path_weight;
    recipe.score_shift = d.duration_weight;
    recipe.frame_skip = 0;
    recipe.steps_per_frame = 1;
    recipe.score_renorm_interval = d.score_renorm_interval;
    recipe.normaliser_param = d.normaliser_param;
    recipe.keyword_param = d.keyword_param;
    return recipe;
}

TrainedModel TrainKeywordModelFromRecordings(const KeywordTrainingSet& set, const TrainerSettings& settings) {
    TrainedModel model;
    // Assigns just the base part of the result. The recipe is not touched by this, so it has to be
    // converted afterwards from the description that has now been filled in.
    static_cast<kxbuild::TrainedModel&>(model) = TrainThroughCache(set, settings);
    model.recipe = ToModelSpec(model.description);
    return model;
}

TrainedModel TrainKeywordModelUncached(const KeywordTrainingSet& set, const TrainerSettings& settings) {
    TrainedModel model;
    static_cast<kxbuild::TrainedModel&>(model) = kxbuild::TrainKeyword(set, settings);
    model.recipe = ToModelSpec(model.description);
    return model;
}

KeywordTrainingSet SyntheticTrainingSet(const TrainOptions& options) {
    KeywordTrainingSet set;
    set.name = options.name;
    std::vector<Voice> voices = options.voices;
    // An empty voice list falls back to the default voice; without it the modulo below would
    // divide by zero.
    if (voices.empty()) voices.push_back(DefaultVoice());
    // Makes one recording of the keyword and keeps the sample range where it is said, which serves
    // as the label for positives and user recordings alike.
    auto labelled = [&](const Voice& voice, uint32_t seed) {
        StreamOptions stream{.seed = seed, .utterance = {.voice = voice}, .snr_db = options.snr_db};
        SyntheticStream s = MakeKeywordStream(options.keyword, stream);
        return LabelledRecording{std::move(s.samples), s.keyword_begin, s.keyword_end};
    };
    for (int i = 0; i < options.examples; ++i) {
        // Voices take turns: with 8 examples and 3 voices, voice 0 says examples 0, 3 and 6.
        const Voice& voice = voices[static_cast<size_t>(i) % voices.size()];
        set.positives.push_back(labelled(voice, TrainingSeed(options.seed, 1, static_cast<uint32_t>(i))));
    }
    for (size_t u = 0; u < options.users.size(); ++u) {
        UserRecordings user{.user = options.users[u].name, .recordings = {}};
        for (int i = 0; i < options.user_examples; ++i) {
            user.recordings.push_back(
                labelled(options.users[u].voice,
                         TrainingSeed(options.seed, 2 + static_cast<uint32_t>(u), static_cast<uint32_t>(i))));
        }
        set.users.push_back(std::move(user));
    }
    for (int i = 0; i < options.negatives; ++i) {
        StreamOptions stream{.seed = TrainingSeed(options.seed, 0x3FFF, static_cast<uint32_t>(i)),
                             .snr_db = options.snr_db,
                             .other_sounds = (i % 3) != 0,
                             .unlike = &options.keyword};
        set.negatives.push_back(MakeNoiseStream(4000.0, stream).samples);
    }
    // Confusable words: the keyword's segments in every other order but the
    // reversed one, said by each voice.
    if (options.confusables) {
        std::vector<size_t> order(options.keyword.segments.size());
        std::iota(order.begin(), order.end(), size_t{0});
        uint32_t index = 0;
        // Starting from the sorted order, next_permutation skips the original itself and stops
        // after the last order. Three segments give 5 further orders, 4 without the reversal; two
        // segments give none. The number grows factorially with the segments.
        while (std::next_permutation(order.begin(), order.end())) {
            if (std::is_sorted(order.rbegin(), order.rend())) continue;  // the reversal stays unseen
            SyntheticKeyword shuffled = options.keyword;
            for (size_t j = 0; j < order.size(); ++j) shuffled.segments[j] = options.keyword.segments[order[j]];
            std::vector<Voice> speakers = voices;
            for (const SyntheticUser& user : options.users) speakers.push_back(user.voice);
            for (const Voice& voice : speakers) {
                // The index runs on across orders and speakers, so every confusable recording has
                // its own index and none repeats another's noise seed by position.
                StreamOptions stream{.seed = TrainingSeed(options.seed, 0x3FFE, index++),
                                     .utterance = {.voice = voice},
                                     .snr_db = options.snr_db};
                set.negatives.push_back(MakeKeywordStream(shuffled, stream).samples);
            }
        }
    }
    return set;
}

int LastKeywordFrame(const SyntheticStream& stream) {
    // The span's end is exclusive, so the last frame inside is one before it.
    return FramesCentredIn(stream.keyword_begin, stream.keyword_end).end - 1;
}

TrainedModel TrainKeywordModel(const TrainOptions& options) {
    TrainedModel model;
    // The recordings are passed as a function, so they are made only when the training is not
    // already known by its alias. The lambda refers to options, which outlives this call.
    static_cast<kxbuild::TrainedModel&>(model) = TrainThroughAlias(
        SyntheticTrainingAlias(options), [&] { return SyntheticTrainingSet(options); }, options.settings);
    model.recipe = ToModelSpec(model.description);
    return model;
}

}  // namespace kxtest
