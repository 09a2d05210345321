/*
 * Enrols a user for a keyword by adapting a pair of mixtures in a copy of a sound model. Data runs
 * one way: full recordings are cut to the segment around the keyword, the cuts are multiplied with
 * noise and accumulated into two adapters, and the adapted mixtures go back into the copy. The
 * clean cuts are then scored with that copy, and their scores feed the threshold table. The final
 * average goes back to the full recordings, with another noise set. Each step relies on what the
 * one before it left in the trained model, so their order is fixed.
 */
#include "training/user_model_training.h"

#include <algorithm>

#include "common/parameter_defaults.h"
#include "training/expected_impostor_score.h"
#include "training/mixture_adapter.h"
#include "training/noise_augmentation.h"
#include "training/recording_consistency.h"
#include "training/recording_scan.h"
#include "training/speech_segments.h"
#include "training/training_feature_stream.h"
#include "training/user_level_table.h"

namespace kx {

namespace {

constexpr float kUserMixtureStep = 1.0f;       // MAP update of the user mixture
constexpr float kSecondMixtureStep = -0.001f;  // a small step away from the user's data

// The segment of one full recording that training keeps: the best keyword
// level of the segments above the SNR threshold, trimmed after the keyword.
SmlStatus CutOne(SoundModel& model, const char* keyword, const EndPointParams& params, const SampleBuffer& recording,
                 SampleBuffer* cut, uint8_t keywordLevel, const ParameterStore& store) {
    // KeywordFrames later skips the same kSpeechSegmentPaddingFrames at the start of each cut, so
    // the padding used here and there must stay the same.
    const BlockVector<SpeechSegment> segments =
        ExtractSpeechSegments(recording, params, kSpeechSegmentPaddingFrames, store);
    if (segments.Empty()) return SML_STATUS_NO_SPEECH;

    // Starting below 0 lets a segment with level 0 still be chosen, so a recording with usable
    // speech yields a cut even when the keyword scan finds nothing.
    int32_t bestLevel = -1;
    int32_t bestEnd = 0;
    const SpeechSegment* best = nullptr;
    for (const SpeechSegment& segment : segments) {
        if (!(segment.averageSnr > params.snrThresholds)) continue;
        // A failed scan counts as level 0 ending at frame 0.
        int16_t level = 0;
        float score = 0.0f;
        int32_t endFrame = 0;
        if (ScanRecording(kScanKeyword, model, segment.samples, keyword, nullptr, &level, &score, &endFrame,
                          keywordLevel) != SML_STATUS_SUCCESS) {
            level = 0;
            endFrame = 0;
        }
        // The strict comparison keeps the earliest segment on a tie: levels 40, 55, 55 select the
        // second. The pointer stays valid because segments is not changed until the samples have
        // been taken from it.
        if (level > bestLevel) {
            bestLevel = level;
            bestEnd = endFrame;
            best = &segment;
        }
    }
    if (best == nullptr) return SML_STATUS_NO_USABLE_SPEECH;

    *cut = best->samples;
    if (GetUIntParam(store, param::bEnableKeywordEndDetection) != 0 && !cut->Empty()) {
        const int64_t guard = GetIntParam(store, param::num_guard_frames_for_keyword_end_detection);
        // An end at frame 80 with a guard of 10 frames gives (80 + 10) * 160 = 14400. The 64-bit
        // sum cannot overflow, and the next line holds the result within the segment.
        int64_t last = (int64_t(bestEnd) + guard) * 160;
        if (last > int64_t(cut->Count()) - 1) last = int64_t(cut->Count()) - 1;
        // A refused trim (or an end before the start) leaves the segment whole.
        if (last > 0) cut->Trim(0, uint32_t(last));
    }
    return SML_STATUS_SUCCESS;
}

// The frames of the cut recordings that hold the keyword, in the normalisation
// the mixtures are adapted in: a segment starts with its padding before the
// speech and, when trimmed after the keyword, ends with the guard frames.
FeatureMatrix KeywordFrames(const BlockVector<SampleBuffer>& cut, const ParameterStore& store) {
    // Guard frames are at the end of a cut only when end detection trims it, so with detection off
    // nothing is taken from the end.
    const int64_t guard = GetUIntParam(store, param::bEnableKeywordEndDetection) != 0
                              ? GetIntParam(store, param::num_guard_frames_for_keyword_end_detection)
                              : 0;
    FeatureMatrix frames;
    for (const SampleBuffer& recording : cut) {
        const FeatureMatrix all = CollectRecordingFeatures(recording, kFeatureStreamMeanVariance);
        const int64_t first = kSpeechSegmentPaddingFrames;
        // A cut with 100 vectors and a guard of 10 gives vectors 30 to 89. A cut too short to have
        // any between padding and guard adds nothing, and a negative guard counts as 0.
        const int64_t end = int64_t(all.Size()) - std::max<int64_t>(guard, 0);
        for (int64_t i = first; i < end; ++i) frames.PushBack(all.At(size_t(i)));
    }
    return frames;
}

}  // namespace

SmlStatus CutTrainingRecordings(SoundModel& model, const char* keyword, const EndPointParams& params,
                                const BlockVector<SampleBuffer>& recordings, BlockVector<SampleBuffer>* cut,
                                uint8_t keywordLevel, const ParameterStore& store) {
    for (const SampleBuffer& recording : recordings) {
        SampleBuffer one;
        const SmlStatus status = CutOne(model, keyword, params, recording, &one, keywordLevel, store);
        // The first recording that cannot be cut stops the whole enrolment. Cuts made before it
        // stay in *cut, so its contents are complete only on success, when entry i belongs to
        // recording i.
        if (status != SML_STATUS_SUCCESS) return status;
        cut->PushBack(one);
    }
    return SML_STATUS_SUCCESS;
}

SmlStatus TrainUserModel(const SoundModel& model, const char* keyword, const char* user,
                         const BlockVector<SampleBuffer>& cut, SoundModel* trained, BlockVector<int16_t>* levels,
                         BlockVector<float>* scores, std::optional<float>* impostorCentre, uint8_t keywordLevel,
                         const ParameterStore& store) {
    if (keyword == nullptr || user == nullptr || cut.Empty()) return SML_STATUS_BAD_ARGUMENT;
    // The copy comes first because everything below changes *trained and leaves the source model
    // alone. A failure further down can leave *trained with the user or pair added but not
    // adapted.
    SmlStatus status = trained->CopyFrom(model);
    if (status != SML_STATUS_SUCCESS) return status;

    const int32_t k = trained->KeywordIndex(keyword);
    if (k < 0) return SML_STATUS_KEYWORD_NOT_FOUND;
    if (trained->KeywordTakesNoUserData(k) != 0) return SML_STATUS_KEYWORD_TAKES_NO_USER_DATA;
    // A user already known, for instance from another keyword, is kept and just gains the new
    // pair.
    if (trained->UserIndex(user) < 0) {
        status = trained->AddUser(user);
        if (status != SML_STATUS_SUCCESS) return status;
    }
    // A pair trained before is trained further from its current mixtures.
    status = trained->AddPair(keyword, user);
    if (status != SML_STATUS_SUCCESS && status != SML_STATUS_PAIR_ALREADY_TRAINED) return status;

    // How alike the recordings are is reported, not enforced.
    BlockVector<FeatureMatrix> features;
    for (const SampleBuffer& recording : cut) features.PushBack(CollectRecordingFeatures(recording, kFeatureStreamRaw));
    CheckRecordingConsistency(features, LoadConsistencyParams(store));

    const float tau = GetFloatParam(store, param::sml_tau_for_pdk);
    BlockVector<SampleBuffer> noisy;
    // Adaptation sees the noisy copies, while the impostor centre and the scores below are taken
    // from the clean cuts.
    AugmentRecordings(kTrainingNoiseSet, cut, &noisy, store);

    GaussianMixture first, second;
    status = trained->GetPairMixtures(keyword, user, &first, &second);
    if (status != SML_STATUS_SUCCESS) return status;
    MixtureAdapter userAdapter(tau), secondAdapter(tau);
    if (!userAdapter.Load(first) || !secondAdapter.Load(second)) return SML_STATUS_FAILURE;
    // Both adapters collect from the same recordings, and all of them are accumulated before
    // either adapts, so each makes one update from the whole set.
    for (const SampleBuffer& recording : noisy) AccumulateRecording(userAdapter, secondAdapter, recording);
    userAdapter.Adapt(kUserMixtureStep);
    secondAdapter.Adapt(kSecondMixtureStep);
    // The centre is computed from the adapted mixtures held by the adapters, so it must follow
    // both Adapt calls but does not need them in the model yet.
    if (impostorCentre != nullptr) {
        *impostorCentre = ExpectedImpostorScore(userAdapter.Store(), secondAdapter.Store(), KeywordFrames(cut, store));
    }
    // The scans below read the mixtures from *trained, so they must be stored before scoring
    // starts.
    status = trained->SetPairMixtures(keyword, user, userAdapter.Store(), secondAdapter.Store());
    if (status != SML_STATUS_SUCCESS) return status;

    for (const SampleBuffer& recording : cut) {
        int16_t level = 0;
        float score = 0.0f;
        int32_t endFrame = 0;
        // A failed scan still adds an entry, as level 0 and score 0, which keeps both lists in
        // step with the cuts.
        if (ScanRecording(kScanKeywordAndUser, *trained, recording, keyword, user, &level, &score, &endFrame,
                          keywordLevel) != SML_STATUS_SUCCESS) {
            level = 0;
            score = 0.0f;
        }
        levels->PushBack(level);
        scores->PushBack(score);
    }
    return SML_STATUS_SUCCESS;
}

SmlStatus AverageNoisyUserLevel(SoundModel& trained, const char* keyword, const char* user,
                                const BlockVector<SampleBuffer>& recordings, int16_t* level, uint8_t keywordLevel) {
    BlockVector<SampleBuffer> noisy;
    AugmentRecordings(kEvaluationNoiseSet, recordings, &noisy);
    // A 32-bit sum: the average stays right however many recordings come.
    int32_t sum = 0;
    for (const SampleBuffer& recording : noisy) {
        int16_t one = 0;
        float score = 0.0f;
        int32_t endFrame = 0;
        // A failed scan adds nothing to the sum but still counts in the divisor: levels 60 and 50
        // with one failure average 110 / 3 = 36.
        if (ScanRecording(kScanKeywordAndUser, trained, recording, keyword, user, &one, &score, &endFrame,
                          keywordLevel) == SML_STATUS_SUCCESS) {
            sum += one;
        }
    }
    *level = noisy.Empty() ? int16_t(0) : int16_t(sum / int32_t(noisy.Size()));
    return SML_STATUS_SUCCESS;
}

SmlStatus CreateUserModel(SoundModel& model, const char* keyword, const char* user, const EndPointParams& params,
                          const BlockVector<SampleBuffer>& recordings, SoundModel* trained, int16_t* averageLevel,
                          uint8_t keywordLevel, const ParameterStore& store) {
    BlockVector<SampleBuffer> cut;
    SmlStatus status = CutTrainingRecordings(model, keyword, params, recordings, &cut, keywordLevel, store);
    if (status != SML_STATUS_SUCCESS) return status;
    BlockVector<int16_t> levels;
    BlockVector<float> scores;
    std::optional<float> impostorCentre;
    status = TrainUserModel(model, keyword, user, cut, trained, &levels, &scores, &impostorCentre, keywordLevel, store);
    if (status != SML_STATUS_SUCCESS) return status;
    // This needs both the pair and the scores that training has just produced, and so cannot run
    // earlier.
    status = BuildUserLevelTable(*trained, keyword, user, scores, impostorCentre, store);
    if (status != SML_STATUS_SUCCESS) return status;
    // Only this last step writes *averageLevel, so the caller's value survives a failure in any
    // earlier one.
    return AverageNoisyUserLevel(*trained, keyword, user, recordings, averageLevel, keywordLevel);
}

}  // namespace kx
