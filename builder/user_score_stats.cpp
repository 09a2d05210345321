/*
 * Measures how strangers score against enrolled users, to give the mean and deviation of impostor
 * scores. Some recordings, spread over the list, are each enrolled through the library as a
 * speaker in a parallel job. Each job decodes the resulting model, copies out the user and
 * reference mixtures and scores other recordings' keyword frames against them. Jobs fill separate
 * result slots, which are merged in speaker order once all have ended. A failed enrollment leaves
 * a note instead of stopping the run.
 */
#include "builder/user_score_stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "builder/parallel_for.h"
#include "model/sound_model_format.h"
#include "model/sound_model_handle.h"
#include "sml/sml.h"

namespace kxbuild {
namespace {

constexpr double kNoUserScore = -512.0;  // what the engine reports when it has no user result
constexpr double kLeastDeviation = 0.05;

struct SpeakerResult {
    bool enrolled = false;
    std::vector<double> scores;
    std::string note;
};

// The mixture `index` of a decoded model in stored form.
StoredMixture MixtureOf(const SoundModelHandle* handle, uint32_t index) {
    const auto& g = handle->view.v5.gmms;
    uint32_t first = 0;
    // Components of all mixtures lie one after another, so with 8 and 4 components mixture 1
    // starts at component 8.
    for (uint32_t i = 0; i < index; ++i) first += g.components_per_gmm[i];
    const uint32_t stride = Pad4(g.feature_dim);
    StoredMixture m;
    for (uint32_t c = first; c < first + g.components_per_gmm[index]; ++c) {
        m.consts.push_back(g.component_consts[c]);
        // Components are `stride` values apart in the model, but only the first kFeatureDim are
        // copied, because StoredMixture is indexed without padding.
        for (uint32_t d = 0; d < kFeatureDim; ++d) {
            m.means.push_back(g.component_means[c * stride + d]);
            m.precisions.push_back(g.component_precisions[c * stride + d]);
        }
    }
    return m;
}

// The verifier's score of a keyword: per-frame Q4 ratios of the user over
// the reference mixture, saturated to 16 bits, 4 x their mean in Q6.
double VerifierScore(const StoredMixture& user, const StoredMixture& reference,
                     const std::vector<NormalisedFrame>& frames) {
    if (frames.empty()) return kNoUserScore;
    int32_t sum = 0;
    for (const NormalisedFrame& frame : frames) {
        // The difference of two 16-bit scores can need 17 bits, hence the saturation on the next
        // line.
        const int32_t ratio = StoredMixtureScoreQ4(user, frame) - StoredMixtureScoreQ4(reference, frame);
        sum += std::clamp(ratio, -32768, 32767);
    }
    // Multiplying before dividing keeps the fraction that Q6 can hold: a sum of 50 over 20 frames
    // gives 200 / 20 = 10, or about 0.156.
    const int32_t q6 = (sum * 4) / static_cast<int32_t>(frames.size());
    // Keeps the low 16 bits, so a large mean wraps instead of saturating: 40000 becomes -25536, or
    // -399.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(q6))) / 64.0;
}

SpeakerResult EnrollAndScore(const std::vector<uint8_t>& model, const std::string& phrase, const Recording& own,
                             const std::vector<const std::vector<NormalisedFrame>*>& others) {
    SpeakerResult result;
    // The blob takes a mutable pointer, so each job works on its own copy of the shared model; the
    // samples are copied below for the same reason.
    std::vector<uint8_t> base = model;
    SmlModelBlob blob{base.data(), static_cast<uint32_t>(base.size())};
    const char* user = "speaker";
    uint32_t size = 0;
    if (sml_get_user_model_size(&blob, phrase.c_str(), user, &size) != 0 || size == 0) {
        result.note = own.name + ": the library could not size a user model";
        return result;
    }
    std::vector<int16_t> samples = own.samples;
    SmlRecording recording{samples.data(), static_cast<uint32_t>(samples.size())};
    const SmlRecording* recordings[1] = {&recording};
    // Rounds up to whole words: 10 bytes take 3 words, while the blob still states the size of 10.
    std::vector<uint32_t> trained((size + 3) / 4);  // 4-byte aligned for the decoder
    SmlModelBlob out{reinterpret_cast<uint8_t*>(trained.data()), size};
    int16_t level = 0;
    const SmlStatus status = sml_create_user_model(&blob, phrase.c_str(), user, nullptr, 1, recordings, &out, &level);
    if (status != 0) {
        result.note = own.name + ": enrollment failed with library status " + std::to_string(status) +
                      " (not used for the user score statistics)";
        return result;
    }
    SoundModelHandle* handle = SoundModelHandleCreate();
    // Thrown inside a ParallelFor job, this reaches the caller only after the other jobs have
    // ended.
    if (handle == nullptr) throw BuildError("user score statistics: out of memory");
    // The reads below rely on these checks: the version must be 5 before the v5 view is used, and
    // there must be a pair for index 0 to exist.
    if (SoundModelDecode(handle, out.data, out.size) != ModelStatus::Ok || handle->format_version != 5 ||
        handle->view.v5.info.pair_count != 1) {
        SoundModelHandleDestroy(handle);
        result.note = own.name + ": the enrolled model does not decode to one trained pair";
        return result;
    }
    const StoredMixture user_mixture = MixtureOf(handle, handle->view.v5.users.pair_user_gmm[0]);
    const StoredMixture reference = MixtureOf(handle, handle->view.v5.users.gmm_index[0]);
    // The handle can go now because MixtureOf copied the values into its own vectors.
    SoundModelHandleDestroy(handle);
    result.enrolled = true;
    for (const std::vector<NormalisedFrame>* frames : others) {
        const double score = VerifierScore(user_mixture, reference, *frames);
        // Drops keywords without frames, whose -512 would drag the mean down.
        if (score > kNoUserScore) result.scores.push_back(score);
    }
    return result;
}

}  // namespace

MeasuredUserScores MeasureUserScores(const std::vector<uint8_t>& model, const std::string& phrase,
                                     const std::vector<const Recording*>& recordings,
                                     const std::vector<std::vector<NormalisedFrame>>& keywords, int speakers,
                                     int impostors, int threads) {
    MeasuredUserScores measured;
    const size_t count = recordings.size();
    const size_t enrolled = std::min(count, static_cast<size_t>(std::max(0, speakers)));
    // One recording has no others to act as impostors; the result then keeps its defaults of mean
    // 0 and deviation 1.
    if (enrolled == 0 || count < 2) return measured;
    std::vector<size_t> chosen;
    // Four speakers out of 10 recordings are numbers 0, 2, 5 and 7. The indices are distinct
    // because `enrolled` is at most `count`.
    for (size_t i = 0; i < enrolled; ++i) chosen.push_back(i * count / enrolled);
    std::vector<SpeakerResult> results(enrolled);
    ParallelFor(enrolled, threads, [&](size_t i) {
        const size_t own = chosen[i];
        std::vector<const std::vector<NormalisedFrame>*> others;
        // At least one impostor is used even if none is asked for. `keywords` must have an entry
        // for each recording, as it is indexed by recording below.
        const size_t wanted = std::min(count - 1, static_cast<size_t>(std::max(1, impostors)));
        for (size_t j = 0; j < wanted; ++j) {
            // Spread over the others, starting just after the speaker.
            const size_t k = (own + 1 + j * (count - 1) / wanted) % count;
            // With 10 recordings, speaker 2 and 3 impostors, k is 3, 6 and 9. The offset from the
            // speaker stays within 1 .. count - 1, so no recording comes up twice.
            if (k != own) others.push_back(&keywords[k]);
        }
        results[i] = EnrollAndScore(model, phrase, *recordings[own], others);
    });
    // Merging in speaker order keeps the notes, the scores and the rounding of their sum
    // independent of thread timing.
    for (const SpeakerResult& r : results) {
        if (!r.note.empty()) measured.notes.push_back(r.note);
        if (!r.enrolled) continue;
        ++measured.enrolled;
        measured.impostor_scores.insert(measured.impostor_scores.end(), r.scores.begin(), r.scores.end());
    }
    const std::vector<double>& s = measured.impostor_scores;
    if (s.size() >= 2) {
        measured.mean = std::accumulate(s.begin(), s.end(), 0.0) / static_cast<double>(s.size());
        double sum = 0.0;
        for (double v : s) sum += (v - measured.mean) * (v - measured.mean);
        // Dividing by n - 1 is why two scores are needed. The floor of 0.05 keeps identical scores
        // from giving a deviation of 0.
        measured.deviation = std::max(kLeastDeviation, std::sqrt(sum / static_cast<double>(s.size() - 1)));
    }
    return measured;
}

}  // namespace kxbuild
