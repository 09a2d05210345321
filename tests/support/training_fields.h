// The member walks (byte_fields.h) of the builder's training structures:
// the trained model, for the cache's payload, and the training's inputs,
// for its key. Each binds every member of its structure, so a member added
// to one fails to compile here until it is walked too.
#ifndef KXVEDRA_TESTS_SUPPORT_TRAINING_FIELDS_H
#define KXVEDRA_TESTS_SUPPORT_TRAINING_FIELDS_H

#include "builder/keyword_training.h"
#include "tests/support/byte_fields.h"

namespace kxtest {

// ---- the trained model ----------------------------------------------------------

template <class Io, Is<kxbuild::DiagonalGaussian> S>
void Members(Io& io, S& s) {
    // The names bind by position, not by spelling, so there must be exactly as many as the
    // structure has members, in the order it declares them. Binding by reference lets a walk that
    // fills the structure write into s itself, while a const S stays const.
    auto& [mean, variance, weight] = s;
    // Fields takes the members in the order written here. The walk is one template for every kind
    // of Io, so writing and reading follow the same list and cannot drift apart.
    Fields(io, mean, variance, weight);
}

template <class Io, Is<kxbuild::GaussianMixture> S>
void Members(Io& io, S& s) {
    // A single member is bound by name too: with a second one added to the mixture, the count no
    // longer matches and the build stops here.
    auto& [components] = s;
    Fields(io, components);
}

template <class Io, Is<kxbuild::StoredMixture> S>
void Members(Io& io, S& s) {
    auto& [consts, means, precisions] = s;
    Fields(io, consts, means, precisions);
}

template <class Io, Is<kxbuild::FrameSpan> S>
void Members(Io& io, S& s) {
    // The count catches an added member, but not two members of one type that change places: that
    // would still compile, with the names crossed.
    auto& [first, end] = s;
    Fields(io, first, end);
}

template <class Io, Is<kxbuild::ReferenceState> S>
void Members(Io& io, S& s) {
    // Here predecessor stands before entry and duration_scores is fourth; SearchStateDescription
    // below declares similar names in another order. Take the order from the structure itself, not
    // from the other walk.
    auto& [rows, min_frames, max_frames, duration_scores, predecessor, entry] = s;
    Fields(io, rows, min_frames, max_frames, duration_scores, predecessor, entry);
}

template <class Io, Is<kxbuild::ReferenceNetwork> S>
void Members(Io& io, S& s) {
    auto& [states, background_rows, range_low, window, score_scale, path_weight, duration_weight] = s;
    Fields(io, states, background_rows, range_low, window, score_scale, path_weight, duration_weight);
}

template <class Io, Is<kxbuild::SearchStateDescription> S>
void Members(Io& io, S& s) {
    // Entry comes before predecessor here and duration_scores is last, unlike in ReferenceState.
    auto& [acoustic_state, min_frames, max_frames, entry, predecessor, duration_scores] = s;
    Fields(io, acoustic_state, min_frames, max_frames, entry, predecessor, duration_scores);
}

template <class Io, Is<kxbuild::KeywordEndSettings> S>
void Members(Io& io, S& s) {
    auto& [window, level_index, peak_offset, extra_offset, max_wait] = s;
    Fields(io, window, level_index, peak_offset, extra_offset, max_wait);
}

template <class Io, Is<kxbuild::KeywordDescription> S>
void Members(Io& io, S& s) {
    auto& [name, acoustic_states, search_states, final_states, background_rows, background_mixture, range_low,
           range_high, thresholds, language, hold_off_ceiling, hold_off_margin, hold_off_length, end,
           user_score_mean_q20, user_score_deviation_q20] = s;
    // A new member has to be added twice, to the binding and to this list. The compiler insists on
    // the binding; a name left out here would be bound but not walked.
    Fields(io, name, acoustic_states, search_states, final_states, background_rows, background_mixture, range_low,
           range_high, thresholds, language, hold_off_ceiling, hold_off_margin, hold_off_length, end,
           user_score_mean_q20, user_score_deviation_q20);
}

template <class Io, Is<kxbuild::PairDescription> S>
void Members(Io& io, S& s) {
    auto& [user, keyword, user_mixture, second_mixture, param, thresholds] = s;
    Fields(io, user, keyword, user_mixture, second_mixture, param, thresholds);
}

template <class Io, Is<kxbuild::ModelDescription> S>
void Members(Io& io, S& s) {
    auto& [keywords, users, pairs, mode_word, score_scale, path_weight, duration_weight, score_renorm_interval,
           normaliser_param, keyword_param] = s;
    Fields(io, keywords, users, pairs, mode_word, score_scale, path_weight, duration_weight, score_renorm_interval,
           normaliser_param, keyword_param);
}

template <class Io, Is<kxbuild::TrainedState> S>
void Members(Io& io, S& s) {
    auto& [gaussian, mixture, rows, min_frames, max_frames, mean_frames] = s;
    Fields(io, gaussian, mixture, rows, min_frames, max_frames, mean_frames);
}

template <class Io, Is<kxbuild::TrainedPair> S>
void Members(Io& io, S& s) {
    auto& [user, user_mixture, stored_user, stored_reference, own_scores, impostor_scores, thresholds_q6] = s;
    Fields(io, user, user_mixture, stored_user, stored_reference, own_scores, impostor_scores, thresholds_q6);
}

template <class Io, Is<kxbuild::TrainedModel> S>
void Members(Io& io, S& s) {
    // The top of the payload: 18 members, several of them structures with walks of their own in
    // this header.
    auto& [name, search_kind, user_kind, description, blob, states, background, user_background, stored_user_background,
           network, units_per_nat, thresholds, positive_scores, negative_scores, keyword_frames, pairs, range_low,
           range_high] = s;
    Fields(io, name, search_kind, user_kind, description, blob, states, background, user_background,
           stored_user_background, network, units_per_nat, thresholds, positive_scores, negative_scores, keyword_frames,
           pairs, range_low, range_high);
}

// ---- the training's inputs -------------------------------------------------------

// The training's inputs: every member of the settings but the progress
// callback (callers with one are not cached), every sample and label of
// the recordings.
template <class Io, Is<kxbuild::TrainerSettings> S>
void Members(Io& io, S& s) {
    // The callback is bound because a binding must name every member, and it is then left out of
    // the walk: a function has no bytes that could tell two trainings apart.
    auto& [states, state_components, alignment_iterations, align_edges, search_kind, user_kind, background_components,
           background_includes_keyword, user_components, variance_floor, relevance, max_units_per_nat, floor_score,
           scale_quantile, max_fit_frames, duration_quantile, language, threads, progress, end, seed] = s;
    (void)progress;
    // What is listed here decides which trainings share a key. A setting bound above but missing
    // here would let two trainings that differ in it alone get one key, and so one cached model.
    // The thread count and the seed are in the list, so changing either gives another key.
    Fields(io, states, state_components, alignment_iterations, align_edges, search_kind, user_kind,
           background_components, background_includes_keyword, user_components, variance_floor, relevance,
           max_units_per_nat, floor_score, scale_quantile, max_fit_frames, duration_quantile, language, threads, end,
           seed);
}

template <class Io, Is<kxbuild::LabelledRecording> S>
void Members(Io& io, S& s) {
    // The keyword's bounds are walked with the samples: the same audio with a moved label is
    // another training.
    auto& [samples, keyword_begin, keyword_end] = s;
    Fields(io, samples, keyword_begin, keyword_end);
}

template <class Io, Is<kxbuild::UserRecordings> S>
void Members(Io& io, S& s) {
    auto& [user, recordings] = s;
    Fields(io, user, recordings);
}

template <class Io, Is<kxbuild::KeywordTrainingSet> S>
void Members(Io& io, S& s) {
    // The phrase's name is walked along with the recordings, so the same recordings under another
    // name are keyed apart.
    auto& [name, positives, negatives, users, copies_from] = s;
    Fields(io, name, positives, negatives, users, copies_from);
}

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_TRAINING_FIELDS_H
