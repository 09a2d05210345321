/*
 * Turns blocks of audio into a detection decision and confidence levels. A full block goes through
 * gain, feature extraction, the speech-edge detector and the normaliser; each normalised frame
 * that is ready then drives one step of the keyword search and user verifier. The steps leave
 * hypotheses in the engine record, and one transition per call turns them into the state from
 * which the levels are computed. All working memory lies in one caller-supplied buffer, so sizing
 * and initialisation must see the same model and flags, and both must precede processing.
 */
#include "engine/voice_wakeup_engine.h"

#include <cstdint>
#include <cstring>

#include "engine/fixed_point.h"

namespace {

// Drops 15 fraction bits, rounding down, and holds the result to 16 bits: 2^30 >> 15 is 32768, one
// too many, and becomes 32767.
int16_t EdgeThreshold(int32_t value) { return fx::saturate(value >> 15); }

/* What the engine follows in a model with these settings: every stored
 * index, and the table layouts of the parts that are switched on. The
 * keyword-end windows are held to the history only once the engine is set
 * up; sizing the buffer does not look at them. */
ModelChecks EngineChecks(const VoiceWakeupConfig* config, bool with_end_windows) {
    uint32_t groups = kCheckReferenceRules;
    if (config->flags & kEngineFlagKeywordSearch) groups |= kEngineSearchChecks;
    if (config->flags & kEngineFlagUserVerification) groups |= kEngineVerifierChecks;
    if (with_end_windows) groups |= kCheckEndWindows;
    return ModelChecks{groups, config->end_detection_mask};
}

/* Decodes the configuration's model into the engine's handle and record,
 * and checks it once: kEngineBadModel when it does not decode, kEngineFailed
 * when it breaks a rule of the checks. */
int DecodeModel(const VoiceWakeupConfig* config, ModelChecks checks, SoundModelHandle* handle, EngineModel* model) {
    *handle = SoundModelHandle{};
    // The version is set before the decode and compared after it, so a decode that leaves another
    // version in the handle is refused before view.v5 is read.
    handle->format_version = kSoundModelCurrentVersion;
    // The model bytes must start on a 4-byte boundary; a null, empty or misaligned model is turned
    // away before the decoder touches it.
    if (config->model == nullptr || config->model_size == 0 || reinterpret_cast<uintptr_t>(config->model) % 4 != 0)
        return kEngineBadModel;
    if (SoundModelDecode(handle, config->model, config->model_size) != ModelStatus::Ok ||
        handle->format_version != kSoundModelCurrentVersion)
        return kEngineBadModel;
    // The record is filled before the checks run, so after kEngineFailed it holds values that
    // broke a rule. Both callers return at once on any status but kEngineOk.
    EngineModelFromView(model, handle->view.v5);
    if (SoundModelValidate(handle->view.v5, checks) != ModelStatus::Ok) return kEngineFailed;
    return kEngineOk;
}

// A stored 0 becomes 1, since with no steps the audio path would stop at its steps == 0 return on
// every block.
int16_t StepsFromModel(uint16_t steps) { return steps < 1 ? int16_t{1} : static_cast<int16_t>(steps); }

// The thresholds are one row per keyword: with 3 levels, keyword 2 starts at value 6.
const int16_t* KeywordThresholds(const VoiceWakeupEngine* e, uint32_t k) {
    return e->model.keyword_thresholds + size_t{k} * e->model.keyword_level_count;
}

/* ---- Search step: the engine's part of one delayed frame -------------------- */

void ResetStepOutputs(VoiceWakeupEngine* e) {
    for (uint32_t k = 0; k < e->keyword_count; ++k) e->live[k].score = fx::MIN_16;
    e->summary_detected = 0;
    if (e->end_found_in_call) return; /* keep the found end and its user scores until the transition */
    for (uint32_t j = 0; j < e->entry_count; ++j) e->users[j] = UserHypothesis{fx::MIN_16, 0};
    e->any_accepted = 0;
    e->end = KeywordEndOutputs{0, 0, 0, 0};
}

// Picks the detected keyword with the highest confidence level. Levels are compared, not scores,
// because each keyword has its own thresholds. The strict comparison gives a tie to the lower
// index: levels 3, 5, 5 select keyword 1. Starting from -1 lets a detected keyword at level 0 win,
// and leaves -1 when none is detected.
void SelectKeyword(VoiceWakeupEngine* e) {
    int32_t best = -1;
    int32_t best_level = -1;
    for (uint32_t k = 0; k < e->keyword_count; ++k) {
        if (!e->live[k].detected) continue;
        const int32_t level = ConfidenceLevel(e->live[k].score, KeywordThresholds(e, k), e->model.keyword_level_count);
        if (level > best_level) {
            best_level = level;
            best = static_cast<int32_t>(k);
        }
    }
    e->selected_keyword = static_cast<int16_t>(best);
}

// How many frames before the newest the keyword's span ends, for the user
// decision once its end is known. A found end says so itself (an offset of
// 0 or more). When the wait ran out (offset -1) the span that the end gives
// (the first length stored) is the one that ended at the first stored frame,
// frames waited - 1 frames ago: the frames just before the give-up are what
// came after the keyword (mostly silence), and users' mixtures are not
// trained to tell speakers apart on them.
int32_t VerifiedSpanOffset(const VoiceWakeupEngine* e) {
    // For example, a wait of 12 frames that ran out gives 11; with no frame waited the offset is
    // held at 0 instead of going negative.
    if (e->end.offset >= 0) return e->end.offset;
    return e->end_detector.frames_waited > 0 ? e->end_detector.frames_waited - 1 : 0;
}

// Runs both parts on the normaliser's current frame without consuming it; the caller advances
// afterwards. The state is only read here: it changes in Transition, after all steps of the call,
// so a keyword selected now starts its wait for the end in the next call.
int SearchStep(VoiceWakeupEngine* e, int reuse) {
    ResetStepOutputs(e);

    const int16_t* frames[2] = {nullptr, nullptr};
    for (uint16_t kind = 0; kind < 2; ++kind) {
        // A frame kind that both parts use is read once. A kind above 1 matches neither pass and
        // leaves no frame, which the checks below catch.
        const bool needed = (e->search_kind == kind) || (e->verify_on && e->user_kind == kind);
        if (!needed) continue;
        if (const int status = FeatureNormalizerRead(&e->normaliser, kind, &frames[kind]); status != 0) return status;
    }

    if (e->search_on) {
        // Must come before the indexing, since frames has two places only.
        if (e->search_kind > 1) return kEngineFailed;
        if (const int status = KeywordSearchStep(&e->search, frames[e->search_kind], reuse); status != kEngineOk)
            return status;
        e->summary_detected = e->search.detected;
        for (uint32_t k = 0; k < e->keyword_count; ++k) e->live[k] = e->search.hypotheses[k];
    }
    if (e->verify_on) {
        if (e->user_kind > 1) return kEngineFailed;
        UserVerifierStep(&e->verifier, frames[e->user_kind]);
    }

    // The snapshot follows the live hypotheses until a keyword is selected, then stays frozen for
    // the levels. The copy must come before SelectKeyword: the other way round, the step that
    // found the keyword would be missing from it.
    if (e->selected_keyword < 0)
        for (uint32_t k = 0; k < e->keyword_count; ++k) e->snapshot[k] = e->live[k];
    if (e->selected_keyword < 0 && e->summary_detected) SelectKeyword(e);
    // Once the end is found, later steps of the same call stop here, so they cannot decide again
    // over the stored end and user scores.
    if (e->selected_keyword < 0 || e->end_found_in_call) return kEngineOk;

    const int32_t k = e->selected_keyword;
    if (e->state == kDetectionWaitingForEnd) {
        KeywordEndDetectorStep(&e->end_detector, k, e->live[k].score, e->live[k].duration);
        e->end = e->end_detector.outputs;
    }
    // A keyword without end detection is judged at once, over the search's own duration and ending
    // at the newest frame (offset 0).
    if (e->state == kDetectionSearching && e->summary_detected && e->verify_on &&
        !KeywordEndDetectorEnabled(&e->end_detector, k))
        UserVerifierDecide(&e->verifier, k, e->live[k].duration, 0, e->users, &e->any_accepted);
    // The end also counts as found when the wait ran out, so a keyword whose end was missed still
    // gets its user decision.
    if (e->state == kDetectionWaitingForEnd && e->end.found) {
        if (e->verify_on)
            UserVerifierDecide(&e->verifier, k, e->end.length, VerifiedSpanOffset(e), e->users, &e->any_accepted);
        e->end_found_in_call = 1;
    }
    return kEngineOk;
}

/* ---- Transition and levels --------------------------------------------------- */

/* Accepted with a user: state 2 and the best entry; otherwise rejected. */
int16_t DecideWithUsers(VoiceWakeupEngine* e, int32_t k) {
    // Reads the user hypotheses that UserVerifierDecide filled, so that call must come first. On
    // rejection selected_entry keeps the -1 that Transition gave it.
    if (UserVerifierAnyAccepted(&e->verifier, e->users, k)) {
        e->selected_entry = static_cast<int16_t>(UserVerifierBestEntry(&e->verifier, e->users));
        return kDetectionDetected;
    }
    return kDetectionRejected;
}

// Moves the state at most once per call. Searching can lead to waiting, detected or rejected, and
// waiting to detected or rejected. The last two have no way out here; only VoiceWakeupReinit
// returns to searching. selected_entry is cleared on every call, so it names an entry only after a
// call that accepted one.
void Transition(VoiceWakeupEngine* e, int all_on_hold, int16_t edge_state) {
    e->selected_entry = -1;
    const int32_t k = e->selected_keyword;
    if (e->state == kDetectionSearching) {
        if (e->search_on && e->summary_detected && k >= 0) {
            // End detection is tested first, so such a keyword is not accepted or checked against
            // users before its end is known.
            if (KeywordEndDetectorEnabled(&e->end_detector, k))
                e->state = kDetectionWaitingForEnd;
            else if (!e->live[k].detected)
                e->state = kDetectionSearching;
            else if (!e->verify_on || !UserVerifierHasEntries(&e->verifier, k))
                e->state = kDetectionDetected;
            else
                e->state = DecideWithUsers(e, k);
        } else if (all_on_hold) {
            // Without a detected keyword, the search goes on until all keywords are on hold or the
            // speech has ended.
            e->state = kDetectionRejected;
        } else if (edge_state == kSpeechEnded) {
            e->state = kDetectionRejected;
            SpeechEdgeDetectorReset(&e->edge_detector);
        }
    } else if (e->state == kDetectionWaitingForEnd) {
        // Until the end is found the state stays as it is; neither silence nor held keywords
        // reject a keyword that is waiting.
        if (!e->end.found) return;
        if (e->verify_on && UserVerifierHasEntries(&e->verifier, k))
            e->state = DecideWithUsers(e, k);
        else
            e->state = kDetectionDetected;
    }
}

uint8_t EntryLevel(const VoiceWakeupEngine* e, uint32_t j) {
    const int16_t* table = e->model.pair_thresholds + size_t{j} * e->model.user_level_count;
    return ConfidenceLevel(e->users[j].score, table, e->model.user_level_count);
}

/* Once detected, only the selected keyword's and user entry's levels are
 * published; the others are 0 and not worth computing. */
bool LevelIsPublished(const VoiceWakeupEngine* e, uint32_t i) {
    if (i >= e->level_count) return true;
    // User entries follow the keywords in the level array: with 2 keywords, entry 1 is level 3.
    const uint32_t K = e->keyword_count;
    const bool keep_keyword = e->search_on && e->selected_keyword >= 0 && i == uint32_t(e->selected_keyword);
    const bool keep_entry = e->verify_on && e->selected_entry >= 0 && i == K + uint32_t(e->selected_entry);
    return keep_keyword || keep_entry;
}

// Keyword levels come from the snapshot, not the live scores, so they keep showing the step at
// which the keyword was selected.
void ComputeLevels(VoiceWakeupEngine* e) {
    const uint32_t K = e->keyword_count;
    const uint32_t L = e->model.keyword_level_count;
    if (e->state != kDetectionDetected) {
        /* Locals, since every store through the byte pointer could alias them. */
        uint8_t* levels = e->levels;
        const KeywordHypothesis* snapshot = e->snapshot;
        // The table pointer moves one row per keyword, which gives the same rows as
        // KeywordThresholds without a multiplication.
        const int16_t* keyword_table = e->model.keyword_thresholds;
        for (uint32_t k = 0; k < K; ++k, keyword_table += L)
            levels[k] = ConfidenceLevel(snapshot[k].score, keyword_table, L);
        const UserHypothesis* users = e->users;
        const uint32_t P = e->entry_count;
        const uint32_t Lu = e->model.user_level_count;
        const int16_t* entry_table = e->model.pair_thresholds;
        for (uint32_t j = 0; j < P; ++j, entry_table += Lu)
            levels[K + j] = ConfidenceLevel(users[j].score, entry_table, Lu);
    } else {
        for (uint32_t k = 0; k < K; ++k)
            e->levels[k] =
                LevelIsPublished(e, k) ? ConfidenceLevel(e->snapshot[k].score, KeywordThresholds(e, k), L) : uint8_t{0};
        for (uint32_t j = 0; j < e->entry_count; ++j)
            e->levels[K + j] = LevelIsPublished(e, K + j) ? EntryLevel(e, j) : uint8_t{0};
    }
    // Every step clears the end record unless the end was found in this call, so this is 0 when
    // the end detector has not run.
    e->result_end_offset = e->end.offset;
}

}  // namespace

// Decodes and checks the model into locals that are dropped on return; only the size is kept. size
// must not be null, and it reads 0 after any failure. The result depends on the model and the
// flags, so VoiceWakeupInit must be given the same ones.
int VoiceWakeupGetBufferSize(const VoiceWakeupConfig* config, size_t* size) {
    *size = 0;
    if (config == nullptr) return kEngineMissing;
    SoundModelHandle handle;
    EngineModel model;
    if (const int status = DecodeModel(config, EngineChecks(config, false), &handle, &model); status != kEngineOk)
        return status;
    EngineLayout layout;
    if (const int status = EngineLayoutCompute(&model, config->flags, &layout); status != kEngineOk) return status;
    *size = layout.total;
    return kEngineOk;
}

// Decodes the model again, then places each part at its offset in the buffer. The engine keeps
// pointers into the buffer without owning it, so the buffer must outlive the engine. A failure can
// leave the record partly filled; it must not be used before an Init that succeeds.
int VoiceWakeupInit(VoiceWakeupEngine* e, const VoiceWakeupConfig* config, void* buffer, size_t size) {
    if (e == nullptr || config == nullptr || config->flags == 0) return kEngineFailed;
    e->flags = config->flags;
    e->search_on = (config->flags & kEngineFlagKeywordSearch) != 0;
    e->verify_on = (config->flags & kEngineFlagUserVerification) != 0;
    e->gain = config->gain;
    e->edge_high = EdgeThreshold(config->edge_high);
    e->edge_low = EdgeThreshold(config->edge_low);

    if (const int status = DecodeModel(config, EngineChecks(config, true), &e->handle, &e->model); status != kEngineOk)
        return status;
    e->keyword_count = e->model.keyword_count;
    e->entry_count = e->model.pair_total;

    /* The buffer must be the one VoiceWakeupGetBufferSize sized. */
    EngineLayout layout;
    if (EngineLayoutCompute(&e->model, config->flags, &layout) != kEngineOk || buffer == nullptr ||
        size != layout.total || reinterpret_cast<uintptr_t>(buffer) % 8 != 0)
        return kEngineFailed;
    // One list serves both parts: the keywords' sensitivities first, then those of the user
    // entries. A longer list is accepted, a shorter one refused.
    if (config->sensitivities == nullptr || config->sensitivity_count < e->keyword_count + e->entry_count)
        return kEngineFailed;
    uint8_t* base = static_cast<uint8_t*>(buffer);

    const FeatureConfig front_end_config = FeatureStandardConfig();
    if (FeatureInit(&e->front_end, &front_end_config, base + layout.front_end.offset,
                    static_cast<uint32_t>(layout.front_end.size)) != FEATURE_OK)
        return kEngineFailed;
    if (e->search_on && KeywordSearchInit(&e->search, &e->model, config->sensitivities, base + layout.search.offset,
                                          layout.search.size) != kEngineOk)
        return kEngineFailed;
    e->live = reinterpret_cast<KeywordHypothesis*>(base + layout.live_hypotheses.offset);
    e->snapshot = reinterpret_cast<KeywordHypothesis*>(base + layout.snapshot_hypotheses.offset);
    for (uint32_t k = 0; k < e->keyword_count; ++k)
        e->live[k] = e->snapshot[k] = KeywordHypothesis{fx::MIN_16, 0, 0, 0, 0};
    if (e->verify_on && UserVerifierInit(&e->verifier, &e->model, config->sensitivities + e->keyword_count,
                                         base + layout.verifier.offset, layout.verifier.size) != kEngineOk)
        return kEngineFailed;
    // With verification off, the record is cleared so that nothing from an earlier Init stays in
    // it.
    if (!e->verify_on) e->verifier = UserVerifier{};
    e->users = reinterpret_cast<UserHypothesis*>(base + layout.user_hypotheses.offset);
    for (uint32_t j = 0; j < e->entry_count; ++j) e->users[j] = UserHypothesis{fx::MIN_16, 0};
    if (KeywordEndDetectorInit(&e->end_detector, config->end_detection_mask, &e->model,
                               base + layout.end_detector.offset, layout.end_detector.size) != kEngineOk)
        return kEngineFailed;
    e->level_count = static_cast<uint16_t>(e->keyword_count + e->entry_count);
    e->levels = base + layout.levels.offset;
    for (uint32_t i = 0; i < e->level_count; ++i) e->levels[i] = 0;

    FeatureNormalizerInit(&e->normaliser, static_cast<int32_t>(e->model.normaliser_decay));
    SpeechEdgeDetectorInit(&e->edge_detector, e->edge_high, e->edge_low);

    e->state = kDetectionIdle;
    e->alternate_frames = e->model.frame_skip != 0;
    // The mode word holds two frame kinds, the search's in the low 16 bits and the verifier's in
    // the high 16: 0x00010000 means kind 0 for the search and 1 for the verifier.
    e->search_kind = static_cast<uint16_t>(e->model.mode_word & 0xFFFFu);
    e->user_kind = static_cast<uint16_t>(e->model.mode_word >> 16);
    e->steps_per_block = StepsFromModel(e->model.steps_per_frame);
    e->result_end_offset = 0;
    e->end = KeywordEndOutputs{0, 0, 0, 0};
    // Does the resets shared with re-arming and moves the state from idle to searching. When the
    // flags switch on neither part it refuses, the state stays idle, and VoiceWakeupProcess
    // answers kEngineDisabled.
    VoiceWakeupReinit(e, config);
    return kEngineOk;
}

// Starts a new search on an engine already set up, without decoding the model or laying out the
// buffer again. Which parts run stays as Init chose, even if config->flags differ, because only
// those parts were built. config must not be null.
int VoiceWakeupReinit(VoiceWakeupEngine* e, const VoiceWakeupConfig* config) {
    if (!e->search_on && !e->verify_on) return kEngineFailed;
    /* The parts set up at init stay as they are; only the settings change. */
    e->flags = config->flags;
    e->gain = config->gain;
    e->edge_high = EdgeThreshold(config->edge_high);
    e->edge_low = EdgeThreshold(config->edge_low);
    // A missing or short list is not an error here: the parts keep the sensitivities they have.
    const bool enough =
        config->sensitivities != nullptr && config->sensitivity_count >= e->keyword_count + e->entry_count;
    if (e->search_on) {
        KeywordSearchReset(&e->search);
        if (enough) KeywordSearchSetSensitivities(&e->search, config->sensitivities);
    }
    if (e->verify_on) {
        UserVerifierReset(&e->verifier);
        if (enough) UserVerifierSetSensitivities(&e->verifier, config->sensitivities + e->keyword_count);
    }
    FeatureReset(&e->front_end);
    KeywordEndDetectorReset(&e->end_detector);
    e->selected_keyword = -1;
    e->selected_entry = -1;
    // These zeros last until the next search step, which copies the live hypotheses over them
    // while no keyword is selected.
    for (uint32_t k = 0; k < e->keyword_count; ++k) e->snapshot[k] = KeywordHypothesis{0, 0, 0, 0, 0};
    // The edge detector is not initialised again, so changed thresholds have to be written into it
    // directly.
    e->edge_detector.high = e->edge_high;
    e->edge_detector.low = e->edge_low;
    SpeechEdgeDetectorReset(&e->edge_detector);
    FeatureNormalizerReset(&e->normaliser);
    // Samples of an unfinished block are dropped, so the next block starts with the first sample
    // passed after this call.
    for (int16_t& s : e->block) s = 0;
    e->block_count = 0;
    e->end_found_in_call = 0;
    e->state = kDetectionSearching;
    return kEngineOk;
}

namespace {

/* Block samples times the Q8 gain, saturated: a loop of one shape that
 * compilers turn into vector code on every target. */
void ApplyGain(int16_t* block, int16_t gain) {
    // With gain 512 (twice), 300 becomes 600, while 20000 gives 40000 and is held to 32767. The
    // product is at most 2^30 in size, so it fits 32 bits before the shift.
    for (int32_t i = 0; i < kEngineBlockSamples; ++i) {
        const int32_t v = (int32_t{block[i]} * gain) >> 8;
        block[i] = static_cast<int16_t>(v > fx::MAX_16 ? fx::MAX_16 : v < fx::MIN_16 ? fx::MIN_16 : v);
    }
}

}  // namespace

// Handles at most one block per call. Null with count 0 drains frames the normaliser still holds;
// any other call must bring samples. kEngineOk means that steps ran and the state and levels were
// refreshed.
int VoiceWakeupProcess(VoiceWakeupEngine* e, const int16_t* samples, int32_t count) {
    if (!e->search_on && !e->verify_on) return kEngineDisabled;
    e->end_found_in_call = 0;
    int16_t edge_state = 0;

    if (samples != nullptr || count != 0) {
        if (samples == nullptr || count <= 0) return kEngineBadArgument;
        // The sum is taken in 64 bits, because a count near 2^31 added to the samples already held
        // would overflow 32.
        if (int64_t{e->block_count} + count < kEngineBlockSamples) {
            std::memcpy(e->block + e->block_count, samples, sizeof(int16_t) * size_t(count));
            e->block_count = static_cast<int16_t>(e->block_count + count);
            return kEngineNotReady;
        }
        /* Only what completes the block is used; the rest of the call is ignored. */
        const int32_t take = kEngineBlockSamples - e->block_count;
        std::memcpy(e->block + e->block_count, samples, sizeof(int16_t) * size_t(take));
        // Cleared before anything below can fail, so a block that fails is not processed again
        // with the next call.
        e->block_count = 0;
        ApplyGain(e->block, e->gain);

        const int16_t* features = nullptr;
        if (const int status = FeatureProcess(&e->front_end, e->block, &features); status != FEATURE_OK) return status;
        int16_t edge = 0;
        // The edge detector sees the features before normalisation. If its step does not succeed,
        // edge_state stays 0.
        if (SpeechEdgeDetectorStep(&e->edge_detector, features[12], &edge) == kEngineOk) edge_state = edge;
        FeatureNormalizerPush(&e->normaliser, features);

        // With alternate_frames, reuse runs 0, 1, 0, 1 over the steps of a block. The toggle is
        // local, so every block begins with 0.
        int toggle = 1;
        int steps = 0;
        for (int16_t n = 0; n < e->steps_per_block; ++n) {
            if (FeatureNormalizerReady(&e->normaliser) != NORMALIZER_OK) break;
            int reuse = 0;
            if (e->alternate_frames) {
                toggle ^= 1;
                reuse = toggle;
            }
            if (const int status = SearchStep(e, reuse); status != kEngineOk) return status;
            // Advancing comes after the step, because SearchStep reads the frame that this call
            // gives up.
            FeatureNormalizerAdvance(&e->normaliser);
            ++steps;
        }
        // While the normaliser is still filling its delay the features are stored, but the state
        // and levels stay untouched.
        if (steps == 0) return kEngineNotReady;
    } else {
        for (int16_t n = 0; n < e->steps_per_block; ++n) {
            // When the frames run out, this status ends the caller's drain loop.
            if (FeatureNormalizerReady(&e->normaliser) != NORMALIZER_OK) return kEngineFailed;
            SearchStep(e, 0);
            FeatureNormalizerAdvance(&e->normaliser);
        }
    }

    // With the search off its record was not set up, so it is not asked and 0 is passed instead.
    Transition(e, e->search_on ? KeywordSearchAllOnHold(&e->search) : 0, edge_state);
    ComputeLevels(e);
    return kEngineOk;
}

// Settles a keyword still detected when the audio stops. Marking the end as found lets Transition
// leave the waiting state, and the user decision comes first because Transition reads its scores.
// The span is the live duration up to the newest frame. Returns 0 with nothing changed when there
// is no such keyword or verification is off.
int VoiceWakeupFinish(VoiceWakeupEngine* e) {
    const int32_t k = e->selected_keyword;
    if (k < 0 || !e->live[k].detected || !e->verify_on) return 0;
    e->end.found = 1;
    UserVerifierDecide(&e->verifier, k, e->live[k].duration, 0, e->users, &e->any_accepted);
    Transition(e, 0, kSpeechActive);
    ComputeLevels(e);
    return 1;
}

// Call it after VoiceWakeupInit, which puts the model's own count back; VoiceWakeupReinit keeps
// the value set here.
void VoiceWakeupSetStepsPerBlock(VoiceWakeupEngine* e, int16_t steps) {
    /* No steps at all would leave draining to return 0 for ever. */
    e->steps_per_block = steps < 1 ? int16_t{1} : steps;
}
