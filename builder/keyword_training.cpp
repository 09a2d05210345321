/*
 * Turns labelled recordings of one keyword into an assembled model blob. TrainKeyword converts
 * samples to feature frames, fits a background mixture, then alternates between fitting a
 * left-to-right chain of states and re-aligning the recordings to it. The fitted floats become
 * 16-bit rows in a ReferenceNetwork, and the thresholds come from scoring the examples with that
 * network, so quantisation is already in them. The speaker mixtures reuse the aligned keyword
 * spans, which is why they come last. The TrainedModel methods score new samples along the same
 * path, and the two setters change a finished model and assemble its blob again.
 */
#include "builder/keyword_training.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <limits>
#include <stdexcept>

#include "builder/parallel_for.h"

namespace kxbuild {
namespace {

// Levels run from 0 to 99, and each threshold table has one entry per level.
constexpr int kLevels = 100;
constexpr int kDetectionLevel = 69;       // the sensitivity the library gives every keyword
constexpr int kNegativeLevel = 39;        // where the best negative lands
constexpr double kDetectionShare = 0.6;   // where between the two the detection level sits
constexpr int kPositiveSearchFrames = 8;  // frames around a positive's end searched for its score
// Largest scaled coefficient aimed for, a little below the int16 limit of 32767 to leave room for
// rounding.
constexpr double kUnitsHeadroom = 30000.0;
constexpr double kCoarseScoreDivisor = 64.0;         // first scoring: 2048 / 64 per nat and frame
// Half the 16-bit range, so a later recording can score up to about twice as high before it
// saturates.
constexpr double kStrongestPositiveScore = 16384.0;  // where the final scale puts the strongest positive
constexpr int kMaxStateFrames = 127;                 // |span_low| is 7 bits; span_high kept alike
constexpr int16_t kDurationWeight = 512;             // duration scores enter the path as they are
constexpr int kEdgeSlackFrames = 15;                 // frames beyond a span's ends the edge alignment may take in

// A positive recording in both feature kinds. The keyword span starts as the labelled one and is
// replaced after each alignment pass, so later steps see the aligned span.
struct FeaturedRecording {
    std::vector<NormalisedFrame> frames;       // as the search sees them
    std::vector<NormalisedFrame> user_frames;  // as the verifier sees them
    FrameSpan keyword;                         // empty for negatives
    int owner = -1;                            // user index, -1 for plain positives and negatives
};

// Converts frames [first, end) from Q11 to real values. The range is cut to the frames that exist,
// so a start below 0 or an end past the recording is fine and an empty or reversed range gives an
// empty result.
std::vector<FeatureVector> ToReal(const std::vector<NormalisedFrame>& frames, int first, int end) {
    std::vector<FeatureVector> out;
    for (int n = std::max(0, first); n < std::min<int>(end, static_cast<int>(frames.size())); ++n) {
        out.push_back(FeatureFromQ11(frames[static_cast<size_t>(n)].data()));
    }
    return out;
}

void Append(std::vector<FeatureVector>& to, const std::vector<FeatureVector>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3) and clamps before the cast, because
// converting an out-of-range double to int16_t is undefined. 40000 becomes 32767.
int16_t Saturate16(double value) {
    const double rounded = value < 0.0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
    return static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

double Mean(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Sample deviation, dividing by n - 1: for 4, 6, 8 the squares sum to 8, 8 / 2 = 4, and the result
// is 2. Fewer than two values give 0, so a caller that divides by the result needs its own lower
// limit.
double Deviation(const std::vector<double>& values) {
    if (values.size() < 2) return 0.0;
    const double mean = Mean(values);
    double sum = 0.0;
    for (double v : values) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / static_cast<double>(values.size() - 1));
}

// The q quantile of `values` (0: the smallest, 1: the largest), interpolated.
double Quantile(std::vector<double> values, double q) {
    // The vector is taken by value, so sorting it leaves the caller's order alone. For 10, 20, 30,
    // 40 and q = 0.25 the position is 0.75, which gives 10 + 10 * 0.75 = 17.5.
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double at = std::clamp(q, 0.0, 1.0) * static_cast<double>(values.size() - 1);
    const size_t low = static_cast<size_t>(std::floor(at));
    // At q = 1 the position is the last element itself; the limit keeps the upper neighbour inside
    // the vector.
    const size_t high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// The best reference score of a recording whose path is long enough: within
// `radius` frames of `last` (the keyword's last frame), or anywhere for
// last < 0.
double BestScoreNear(const ReferenceNetwork& network, const std::vector<NormalisedFrame>& frames, int last,
                     int radius) {
    // The track is indexed by frame. With last = 50 and radius = 8, frames 42 to 58 are searched,
    // cut to the ends of the track. If no path there is long enough, the result is -32768.
    const std::vector<ReferenceHypothesis> track = ReferenceKeywordTrack(network, frames);
    int from = 0, to = static_cast<int>(track.size()) - 1;
    if (last >= 0) {
        from = std::max(0, last - radius);
        to = std::min(last + radius, to);
    }
    double best = -32768.0;
    for (int t = from; t <= to; ++t) {
        const ReferenceHypothesis& h = track[static_cast<size_t>(t)];
        // Paths shorter than range_low are ignored, so that a brief high-scoring fragment does not
        // count as the keyword.
        if (h.duration >= network.range_low) best = std::max(best, h.score);
    }
    return best;
}

// Viterbi alignment of `frames` (which start at frame `offset` of their
// recording) to the chain, every state taking at least one frame, scored as
// the engine scores a mixture (its best component). With a background, the
// frames before the chain's first and after its last state may go to it.
// Returns chain.size() + 1 bounds: state s holds frames [b[s], b[s + 1]).
std::vector<int> AlignToChain(const std::vector<GaussianMixture>& chain, const GaussianMixture* background,
                              const std::vector<FeatureVector>& frames, int offset) {
    const size_t states = chain.size();
    const size_t count = frames.size();
    std::vector<int> bounds(states + 1);
    // The division rounds down, so with 3 frames and 5 states the bounds are 0, 0, 1, 1, 2, 3 and
    // some states stay empty.
    if (count < states) {  // too short to align: an even split
        for (size_t s = 0; s <= states; ++s) bounds[s] = offset + static_cast<int>(count * s / states);
        return bounds;
    }
    // cumulative[s][t]: sum of state s's scores over frames 0 .. t - 1.
    std::vector<std::vector<double>> cumulative(states + 1, std::vector<double>(count + 1, 0.0));
    // Prefix sums make the score of any state over any stretch a single subtraction, which the
    // nested loops below depend on for their speed. The extra row after the last state belongs to
    // the background and stays zero when there is none.
    for (size_t s = 0; s <= states; ++s) {
        for (size_t t = 0; t < count; ++t) {
            double score = 0.0;
            if (s < states) {
                score = chain[s].BestComponentLogLikelihood(frames[t]);
            } else if (background != nullptr) {
                score = background->BestComponentLogLikelihood(frames[t]);
            }
            cumulative[s][t + 1] = cumulative[s][t] + score;
        }
    }
    const std::vector<double>& edge = cumulative[states];
    auto emit = [&](size_t s, size_t from, size_t to) { return cumulative[s][to] - cumulative[s][from]; };
    // Marks an end point that no path reaches; any finite score beats it.
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    // best[s][t]: best score with state s ending just before frame t; start[s][t]: where s began.
    std::vector<std::vector<double>> best(states, std::vector<double>(count + 1, kNone));
    std::vector<std::vector<int>> start(states, std::vector<int>(count + 1, 0));
    for (size_t t = 1; t <= count; ++t) {
        // Without a background the first state has to begin at frame 0. With one it may begin at
        // any b before t, and the b frames in front are scored by the background.
        const size_t latest = background != nullptr ? t - 1 : 0;
        for (size_t b = 0; b <= latest; ++b) {
            const double score = edge[b] + emit(0, b, t);
            if (score > best[0][t]) {
                best[0][t] = score;
                start[0][t] = static_cast<int>(b);
            }
        }
    }
    for (size_t s = 1; s < states; ++s) {
        // Every state takes at least one frame, so state s cannot begin before frame s or end
        // before s + 1. Starting the loops there leaves out impossible splits.
        for (size_t t = s + 1; t <= count; ++t) {
            for (size_t b = s; b < t; ++b) {
                if (best[s - 1][b] == kNone) continue;
                const double score = best[s - 1][b] + emit(s, b, t);
                // A strict comparison keeps the earliest start when two splits score the same, so
                // the result does not depend on anything but the input.
                if (score > best[s][t]) {
                    best[s][t] = score;
                    start[s][t] = static_cast<int>(b);
                }
            }
        }
    }
    // Without a background the last state has to run to the final frame. With one, each possible
    // end t is charged the background score of the frames left after it, so all candidates cover
    // the same frames and can be compared.
    size_t end = count;
    if (background != nullptr) {
        double top = kNone;
        for (size_t t = states; t <= count; ++t) {
            const double score = best[states - 1][t] + (edge[count] - edge[t]);
            if (score > top) {
                top = score;
                end = t;
            }
        }
    }
    bounds[states] = static_cast<int>(end);
    // Walks back from the last state: the start of state s is also the end of state s - 1, so each
    // bound found is the index for the next lookup. The condition tests before decrementing
    // because s is unsigned.
    for (size_t s = states; s-- > 0;) {
        bounds[s] = start[s][static_cast<size_t>(bounds[s + 1])];
    }
    // The offset is added only now, since the lookups above need bounds relative to the first
    // frame passed in.
    for (int& b : bounds) b += offset;
    return bounds;
}

// Duration scores: a Gaussian over the state's training durations, 0 at its
// peak, in state score units.
std::vector<int16_t> DurationScores(int min_frames, int max_frames, double mean, double deviation, double units) {
    // Entry i belongs to a duration of min_frames + i. With mean 10, deviation 2 and 100 units per
    // nat, 14 frames give z = 2 and a score of -200. The deviation must not be zero; TrainKeyword
    // passes at least 2. The limit of -16000 keeps a far-off duration from using up the whole
    // 16-bit range.
    std::vector<int16_t> scores;
    for (int d = min_frames; d <= max_frames; ++d) {
        const double z = (d - mean) / deviation;
        scores.push_back(Saturate16(std::max(-16000.0, -0.5 * z * z * units)));
    }
    return scores;
}

// Keyword thresholds, piecewise linear: level 39 at the best negative, 99 at
// the weakest positive and the detection level 69 at 60 % of the way up
// (held-out negatives reach higher than the few the trainer sees). When
// they overlap, a ramp of one unit per level centred on level 69.
std::vector<int16_t> KeywordThresholds(const std::vector<double>& positives, const std::vector<double>& negatives) {
    // Needs at least one positive, since the smallest element of an empty list is dereferenced
    // here. Negatives may be empty and then count as a best score of 0.
    const double weakest = *std::min_element(positives.begin(), positives.end());
    const double strongest_negative = negatives.empty() ? 0.0 : *std::max_element(negatives.begin(), negatives.end());
    const double gap = weakest - strongest_negative;
    const double at_detection =
        gap > 0.0 ? strongest_negative + kDetectionShare * gap : 0.5 * (weakest + strongest_negative);
    // With the weakest positive at 10000 and the best negative at 4000, level 69 lands at 4000 +
    // 0.6 * 6000 = 7600, level 39 at 4000 and level 99 at 10000. Below level 39 the lower line
    // simply continues, reaching -680 at level 0. If they overlap, say 5000 against 7000, level 69
    // is 6000 and the table runs from 5931 to 6030.
    std::vector<int16_t> table(kLevels);
    for (int i = 0; i < kLevels; ++i) {
        double value = at_detection + (i - kDetectionLevel);
        if (gap > 0.0 && i <= kDetectionLevel) {
            value = at_detection +
                    (at_detection - strongest_negative) * (i - kDetectionLevel) / (kDetectionLevel - kNegativeLevel);
        } else if (gap > 0.0) {
            value = at_detection + (weakest - at_detection) * (i - kDetectionLevel) / (kLevels - 1 - kDetectionLevel);
        }
        table[static_cast<size_t>(i)] = Saturate16(value);
        // Keeps the table from falling as the level rises, so the levels a score reaches form one
        // unbroken run from 0 up.
        if (i > 0)
            table[static_cast<size_t>(i)] = std::max(table[static_cast<size_t>(i)], table[static_cast<size_t>(i - 1)]);
    }
    return table;
}

// The library's user level table (real values), stored x 64.
std::vector<int16_t> PairThresholds(double impostor_mean, double impostor_deviation, double lowest_own) {
    // Level 0 sits at the impostor mean, level 60 two deviations above it and level 99 at the
    // user's own lowest score, with straight lines between. For mean -1, deviation 0.5 and lowest
    // own score 3, level 30 is -0.5 (stored -32), level 60 is 0 and level 99 is 3 (stored 192).
    constexpr int first_point = 60, second_point = 99;
    const double a = impostor_mean;
    const double b = impostor_mean + 2.0 * impostor_deviation;
    std::vector<int16_t> table(kLevels);
    for (int i = 0; i < kLevels; ++i) {
        double value = lowest_own;
        if (i < first_point) {
            value = a + (b - a) * i / first_point;
        } else if (i < second_point) {
            value = b + (lowest_own - b) * (i - first_point) / (second_point - first_point);
        }
        table[static_cast<size_t>(i)] = Saturate16(value * 64.0);
    }
    return table;
}

// Mean ratio of the user mixture over the reference mixture across the
// frames, as the verifier forms it: per-frame Q4 ratios saturated to 16
// bits, 4 x the mean in Q6 (low 16 bits), returned in nats.
double UserScore(const StoredMixture& user, const StoredMixture& reference, const std::vector<NormalisedFrame>& frames,
                 FrameSpan span) {
    // The span may reach outside the recording and is cut to it. An empty span gets -512, the
    // lowest value the Q6 result can hold (-32768 / 64).
    span.first = std::max(0, span.first);
    span.end = std::min<int>(span.end, static_cast<int>(frames.size()));
    if (span.size() <= 0) return -512.0;
    int32_t sum = 0;
    for (int n = span.first; n < span.end; ++n) {
        const NormalisedFrame& frame = frames[static_cast<size_t>(n)];
        const int32_t ratio = StoredMixtureScoreQ4(user, frame) - StoredMixtureScoreQ4(reference, frame);
        sum += std::clamp(ratio, -32768, 32767);
    }
    // Multiplying by 4 before dividing takes Q4 to Q6 without losing the fraction. Ratios of 16,
    // 24 and 32 sum to 72, then 288 / 3 = 96, which is 1.5 nats.
    const int32_t q6 = (sum * 4) / span.size();
    // The result is cut to 16 bits, not saturated, to agree with the verifier: a mean of 600 nats
    // is 38400 in Q6 and comes back as -424.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(q6))) / 64.0;
}

}  // namespace

// Gives the highest level whose threshold the score reaches. 0 is returned both when only level 0
// is reached and when none is, so a result of 0 alone does not show that the first threshold was
// met.
int TrainedModel::KeywordLevel(double score) const {
    int level = 0;
    for (int i = 0; i < static_cast<int>(thresholds.size()); ++i) {
        if (score >= thresholds[static_cast<size_t>(i)]) level = i;
    }
    return level;
}

// The score is in nats and the stored table in Q6, so the score is scaled by 64 before comparing.
// A pair index out of range throws std::out_of_range from at().
int TrainedModel::PairLevel(size_t pair, double score_nats) const {
    int level = 0;
    const double q6 = score_nats * 64.0;
    for (int i = 0; i < static_cast<int>(pairs.at(pair).thresholds_q6.size()); ++i) {
        if (q6 >= pairs[pair].thresholds_q6[static_cast<size_t>(i)]) level = i;
    }
    return level;
}

// The features must be of the kind the network was trained on, hence the model's own search_kind.
std::vector<ReferenceHypothesis> TrainedModel::ReferenceTrack(const std::vector<int16_t>& samples) const {
    return ReferenceKeywordTrack(network, NormalisedFeatures(samples, search_kind));
}

// Finds the best path that is at least range_low frames long and ends at from_frame or later; a
// negative from_frame means the start. On a tie the earlier frame wins. When nothing qualifies,
// the result is a default hypothesis and *frame is -1, so callers should test the frame. `frame`
// may be null.
ReferenceHypothesis TrainedModel::BestReferenceHypothesis(const std::vector<int16_t>& samples, int* frame,
                                                          int from_frame) const {
    const std::vector<ReferenceHypothesis> track = ReferenceTrack(samples);
    ReferenceHypothesis best;
    int best_frame = -1;
    for (int t = std::max(0, from_frame); t < static_cast<int>(track.size()); ++t) {
        const ReferenceHypothesis& h = track[static_cast<size_t>(t)];
        if (h.duration >= range_low && h.score > best.score) {
            best = h;
            best_frame = t;
        }
    }
    if (frame != nullptr) *frame = best_frame;
    return best;
}

// `begin` and `end` are samples and are turned into frames here. Scoring uses the stored mixtures,
// as training did, so the result can be compared with the pair's thresholds through PairLevel.
double TrainedModel::ReferenceUserScore(size_t pair, const std::vector<int16_t>& samples, size_t begin,
                                        size_t end) const {
    const TrainedPair& p = pairs.at(pair);
    return UserScore(p.stored_user, p.stored_reference, NormalisedFeatures(samples, user_kind),
                     FramesCentredIn(begin, end));
}

TrainedModel TrainKeyword(const KeywordTrainingSet& set, const TrainerSettings& settings) {
    // The users' recordings count as positives too, so a set with users and no plain positives is
    // accepted.
    if (set.positives.empty() && set.users.empty())
        throw std::invalid_argument("keyword trainer: no positive recordings");
    if (settings.states < 1 || settings.states > 64) throw std::invalid_argument("keyword trainer: 1 to 64 states");
    if (settings.state_components < 1 || settings.state_components > 16) {
        throw std::invalid_argument("keyword trainer: 1 to 16 components per state");
    }
    // The kinds are used below as indexes into the pair of feature sets computed for each
    // recording.
    if (settings.search_kind > 1 || settings.user_kind > 1)
        throw std::invalid_argument("keyword trainer: kinds 0 or 1");
    const int state_count = settings.states;

    // Features of every recording, as the engine's search will see them.
    std::vector<const LabelledRecording*> labelled;
    // Owners run parallel to `labelled`: plain positives first, then each user's recordings. The
    // test for copies further down relies on this order.
    std::vector<int> owners;
    for (const LabelledRecording& recording : set.positives) {
        labelled.push_back(&recording);
        owners.push_back(-1);
    }
    for (size_t u = 0; u < set.users.size(); ++u) {
        for (const LabelledRecording& recording : set.users[u].recordings) {
            labelled.push_back(&recording);
            owners.push_back(static_cast<int>(u));
        }
    }
    std::vector<FeaturedRecording> positives(labelled.size());
    std::vector<std::vector<NormalisedFrame>> negatives(set.negatives.size());
    // One job range covers both lists: with 10 labelled recordings and 5 negatives, job 12 fills
    // negatives[2]. The vectors are sized beforehand and each job writes only its own slot, so no
    // lock is needed.
    ParallelFor(labelled.size() + negatives.size(), settings.threads, [&](size_t job) {
        if (job >= labelled.size()) {
            negatives[job - labelled.size()] =
                NormalisedFeatures(set.negatives[job - labelled.size()], settings.search_kind);
            return;
        }
        const LabelledRecording& recording = *labelled[job];
        FeaturedRecording& featured = positives[job];
        NormalisedFeatureKinds kinds =
            NormalisedFeaturesOfBothKinds(recording.samples.data(), recording.samples.size());
        // The verifier's frames are copied before the search frames are moved out. Both settings
        // may name the same kind, and moving first would leave nothing to copy.
        featured.user_frames = kinds.kind[settings.user_kind];
        featured.frames = std::move(kinds.kind[settings.search_kind]);
        featured.keyword = FramesCentredIn(recording.keyword_begin, recording.keyword_end);
        // The labelled end can lie beyond the last feature frame, so it is cut to the frames that
        // exist.
        featured.keyword.end = std::min<int>(featured.keyword.end, static_cast<int>(featured.frames.size()));
        featured.owner = owners[job];
    });
    // The progress callback is optional. It is called between the parallel sections, not from
    // inside their jobs.
    auto report = [&settings](std::string_view stage, size_t done, size_t total) {
        if (settings.progress) settings.progress(stage, done, total);
    };
    report("features", labelled.size() + negatives.size(), labelled.size() + negatives.size());
    // The alignment gives every state at least one frame, so a keyword needs as many frames as
    // there are states: 19 frames for 20 states is refused.
    for (const FeaturedRecording& featured : positives) {
        if (featured.keyword.size() < state_count) {
            throw std::invalid_argument("keyword trainer: a keyword shorter than one frame per state");
        }
    }

    TrainedModel model;
    model.name = set.name;
    model.search_kind = settings.search_kind;
    model.user_kind = settings.user_kind;

    // The search background: the negatives and the positives' frames (those
    // outside the keyword unless the settings want everything).
    {
        // Fitted once, before any alignment, so the split between keyword and surroundings here is
        // the labelled one, even if the aligned spans later move.
        std::vector<FeatureVector> frames;
        for (const FeaturedRecording& p : positives) {
            if (settings.background_includes_keyword) {
                Append(frames, ToReal(p.frames, 0, static_cast<int>(p.frames.size())));
            } else {
                Append(frames, ToReal(p.frames, 0, p.keyword.first));
                Append(frames, ToReal(p.frames, p.keyword.end, static_cast<int>(p.frames.size())));
            }
        }
        for (const auto& frames_of : negatives)
            Append(frames, ToReal(frames_of, 0, static_cast<int>(frames_of.size())));
        model.background = FitMixture(frames, {.components = settings.background_components,
                                               .variance_floor = settings.variance_floor,
                                               .seed = settings.seed,
                                               .max_frames = settings.max_fit_frames});
    }

    // The chain's states: an even split of every keyword, then segmental
    // k-means (refit the states, re-align every keyword by Viterbi).
    std::vector<std::vector<int>> cuts(positives.size());  // per positive: state_count + 1 frame bounds
    // Integer division spreads the remainder over the states: a keyword of 25 frames starting at
    // frame 10, split into 4 states, gets the bounds 10, 16, 22, 28, 35.
    for (size_t i = 0; i < positives.size(); ++i) {
        const FrameSpan span = positives[i].keyword;
        for (int s = 0; s <= state_count; ++s) cuts[i].push_back(span.first + span.size() * s / state_count);
    }
    // Pools, for each state, the frames that all positives currently assign to it and fits the
    // state to them. It reads `cuts` by reference, so each call reflects the latest alignment.
    auto fit_states = [&](bool final_fit) {
        std::vector<std::vector<FeatureVector>> state_frames(static_cast<size_t>(state_count));
        for (size_t i = 0; i < positives.size(); ++i) {
            for (int s = 0; s < state_count; ++s) {
                Append(
                    state_frames[static_cast<size_t>(s)],
                    ToReal(positives[i].frames, cuts[i][static_cast<size_t>(s)], cuts[i][static_cast<size_t>(s) + 1]));
            }
        }
        std::vector<TrainedState> states(static_cast<size_t>(state_count));
        for (int s = 0; s < state_count; ++s) {
            TrainedState& state = states[static_cast<size_t>(s)];
            state.gaussian = FitGaussian(state_frames[static_cast<size_t>(s)], settings.variance_floor);
            // With one component per state, this single Gaussian is the mixture; otherwise the fit
            // below replaces it.
            state.mixture.components = {state.gaussian};
            if (settings.state_components > 1) {
                // The passes in between make do with 8 iterations because their states are
                // refitted anyway; the final fit gets 20. Seeds start at seed + 2, since seed and
                // seed + 1 go to the two background fits.
                state.mixture = FitMixture(state_frames[static_cast<size_t>(s)],
                                           {.components = settings.state_components,
                                            .iterations = final_fit ? 20 : 8,
                                            .variance_floor = settings.variance_floor,
                                            .seed = settings.seed + 2 + static_cast<uint64_t>(s)});
            }
        }
        return states;
    };
    // With zero passes the even split stays as it is and the final states are fitted to it.
    for (int pass = 0; pass < settings.alignment_iterations; ++pass) {
        const std::vector<TrainedState> states = fit_states(false);
        std::vector<GaussianMixture> chain;
        for (const TrainedState& state : states) chain.push_back(state.mixture);
        ParallelFor(positives.size(), settings.threads, [&](size_t i) {
            FeaturedRecording& p = positives[i];
            // With edge alignment a keyword at frames 40 to 100 is searched from 25 to 115. The
            // span is updated after each pass, so its ends can move by up to 15 frames outwards
            // each time.
            const int first = settings.align_edges ? std::max(0, p.keyword.first - kEdgeSlackFrames) : p.keyword.first;
            const int end = settings.align_edges
                                ? std::min<int>(static_cast<int>(p.frames.size()), p.keyword.end + kEdgeSlackFrames)
                                : p.keyword.end;
            // The last argument has to be the frame where the passed frames begin, so that the
            // bounds come back as frames of the recording. A null background keeps both ends of
            // the span fixed.
            cuts[i] = AlignToChain(chain, settings.align_edges ? &model.background : nullptr,
                                   ToReal(p.frames, first, end), first);
        });
        // The aligned span replaces the labelled one for all that follows: the next pass, the
        // keyword lengths, the scoring window and the user mixtures.
        for (size_t i = 0; i < positives.size(); ++i) {
            positives[i].keyword = FrameSpan{cuts[i].front(), cuts[i].back()};
        }
        report("alignment", static_cast<size_t>(pass + 1), static_cast<size_t>(settings.alignment_iterations));
    }
    // The last pass moved the cuts after its states were fitted, so the states are fitted once
    // more to the final cuts.
    model.states = fit_states(true);
    std::vector<std::vector<double>> durations(static_cast<size_t>(state_count));
    std::vector<double> keyword_lengths;
    for (size_t i = 0; i < positives.size(); ++i) {
        keyword_lengths.push_back(positives[i].keyword.size());
        model.keyword_frames.push_back(positives[i].keyword);
        for (int s = 0; s < state_count; ++s) {
            durations[static_cast<size_t>(s)].push_back(cuts[i][static_cast<size_t>(s) + 1] -
                                                        cuts[i][static_cast<size_t>(s)]);
        }
    }
    for (int s = 0; s < state_count; ++s) {
        TrainedState& state = model.states[static_cast<size_t>(s)];
        const std::vector<double>& d = durations[static_cast<size_t>(s)];
        state.mean_frames = Mean(d);
        if (settings.duration_quantile > 0.0) {
            // Real recordings: quantiles, so that one odd alignment does not set the range.
            const double shortest = Quantile(d, settings.duration_quantile);
            const double longest = Quantile(d, 1.0 - settings.duration_quantile);
            // Widens the observed range so that somewhat faster or slower speech still fits:
            // shortest 5 and longest 12 give 3 to 20 frames. The minimum is set first because it
            // is the lower limit of the clamp for the maximum, and std::clamp needs its limits in
            // order.
            state.min_frames = std::clamp(static_cast<int>(std::lround(0.6 * shortest)), 1, kMaxStateFrames);
            state.max_frames =
                std::clamp(static_cast<int>(std::lround(1.5 * longest)) + 2, state.min_frames, kMaxStateFrames);
        } else {
            const double shortest = *std::min_element(d.begin(), d.end());
            const double longest = *std::max_element(d.begin(), d.end());
            state.min_frames = std::clamp(static_cast<int>(std::lround(0.6 * shortest)), 1, kMaxStateFrames);
            state.max_frames =
                std::clamp(static_cast<int>(std::lround(1.5 * longest)) + 2, state.min_frames, kMaxStateFrames);
        }
    }

    // Score units: as fine as the 16-bit coefficients allow.
    double largest = 1e-9;
    // One scale has to serve the states and the background alike, or their scores could not be
    // weighed against each other, so the largest coefficient of both sets it.
    for (const TrainedState& state : model.states) {
        for (const DiagonalGaussian& g : state.mixture.components)
            largest = std::max(largest, LargestRowCoefficient(g));
    }
    for (const DiagonalGaussian& g : model.background.components) largest = std::max(largest, LargestRowCoefficient(g));
    // With a largest coefficient of 40, the scale is 30000 / 40 = 750 units per nat. The tiny
    // starting value of `largest` avoids a division by zero, and the setting caps what very small
    // coefficients would give.
    model.units_per_nat = std::clamp(std::floor(kUnitsHeadroom / largest), 1.0, settings.max_units_per_nat);

    ReferenceNetwork& network = model.network;
    int longest_path = 0;
    for (int s = 0; s < state_count; ++s) {
        TrainedState& state = model.states[static_cast<size_t>(s)];
        for (const DiagonalGaussian& g : state.mixture.components) {
            const std::vector<int16_t> row = GaussianToRow(g, model.units_per_nat);
            state.rows.insert(state.rows.end(), row.begin(), row.end());
        }
        ReferenceState ref;
        ref.rows = state.rows;
        // The constant row joins the state as one more component. As the best component counts, it
        // puts a lower limit on the state's score, so one bad frame cannot sink a whole path.
        const std::vector<int16_t> floor = ConstantRow(settings.floor_score);
        ref.rows.insert(ref.rows.end(), floor.begin(), floor.end());
        ref.min_frames = state.min_frames;
        ref.max_frames = state.max_frames;
        // At least 2 frames and 15 % of the mean, so that a few recordings of nearly equal length
        // do not make the duration score too strict: mean 20 with a measured deviation of 1 gives
        // 3. It also keeps DurationScores from dividing by zero.
        const double deviation =
            std::max({2.0, 0.15 * state.mean_frames, Deviation(durations[static_cast<size_t>(s)])});
        ref.duration_scores =
            DurationScores(state.min_frames, state.max_frames, state.mean_frames, deviation, model.units_per_nat);
        // The first state has no predecessor of its own: the model builder
        // links it to itself, and so does the reference search.
        ref.predecessor = s == 0 ? 0 : s - 1;
        ref.entry = s == 0;
        network.states.push_back(ref);
        // Sum of the longest stay in every state; the search window below is derived from it.
        longest_path += state.max_frames;
    }
    for (const DiagonalGaussian& g : model.background.components) {
        const std::vector<int16_t> row = GaussianToRow(g, model.units_per_nat);
        network.background_rows.insert(network.background_rows.end(), row.begin(), row.end());
    }
    // The background gets the same floor as the states, so a frame that fits nothing does not
    // favour either side.
    const std::vector<int16_t> floor = ConstantRow(settings.floor_score);
    network.background_rows.insert(network.background_rows.end(), floor.begin(), floor.end());

    // Follows the same choice as the state durations: a quantile where one is set, otherwise the
    // plain minimum.
    const double shortest_keyword = settings.duration_quantile > 0.0
                                        ? Quantile(keyword_lengths, settings.duration_quantile)
                                        : *std::min_element(keyword_lengths.begin(), keyword_lengths.end());
    // Rounded down and kept at 1 or more: a shortest keyword of 45 frames gives 31. BestScoreNear
    // ignores any path shorter than this.
    model.range_low = std::max(1, static_cast<int>(std::floor(0.7 * shortest_keyword)));
    // Room for the first state repeating itself: hypotheses stay shorter than the window.
    model.range_high = std::min(2 * longest_path, 4000);
    network.range_low = model.range_low;
    network.window = model.range_high;
    network.path_weight = 1 << 28;
    network.duration_weight = kDurationWeight;

    // What the examples score with the model as stored: first at a coarse
    // scale (32 per nat and frame), then at the scale that puts the chosen
    // positive quantile at half the 16-bit range, so that keyword scores
    // neither saturate nor lose resolution.
    auto score_examples = [&]() {
        // Both lists start at the lowest score and are sized before the parallel run, in which
        // each job fills one entry. Positives are searched only around their aligned end,
        // negatives everywhere, since a false detection may come at any frame.
        model.positive_scores.assign(positives.size(), -32768.0);
        model.negative_scores.assign(negatives.size(), -32768.0);
        ParallelFor(positives.size() + negatives.size(), settings.threads, [&](size_t job) {
            if (job < positives.size()) {
                const FeaturedRecording& p = positives[job];
                model.positive_scores[job] = BestScoreNear(network, p.frames, p.keyword.end - 1, kPositiveSearchFrames);
            } else {
                const size_t i = job - positives.size();
                model.negative_scores[i] = BestScoreNear(network, negatives[i], -1, 0);
            }
        });
    };
    // Dividing by units_per_nat cancels the fineness of the rows, so the coarse scores mean the
    // same for every model. At 750 units per nat the scale is 2^31 / 48000, about 44739.
    const double coarse_scale = 2147483648.0 / (model.units_per_nat * kCoarseScoreDivisor);
    network.score_scale = static_cast<int32_t>(std::round(coarse_scale));
    score_examples();
    report("scoring", 1, 2);
    // A quantile, so that the setting decides how much a single unusually high positive counts.
    const double strongest = Quantile(model.positive_scores, settings.scale_quantile);
    // A coarse score of 4096 gives a factor of 4 and brings that positive to about 16384. If the
    // chosen score is not above zero no ratio can be formed, and the coarse divisor is used as the
    // factor.
    const double factor = strongest > 0.0 ? kStrongestPositiveScore / strongest : kCoarseScoreDivisor;
    // Limited to 1 through the int32 maximum, so the scale stays positive and the cast is defined.
    network.score_scale = static_cast<int32_t>(std::clamp(std::round(coarse_scale * factor), 1.0, 2147483647.0));
    // The coarse scores are in other units than the stored model's, so everything is scored again
    // before the thresholds are taken from it.
    score_examples();
    report("scoring", 2, 2);
    model.thresholds = KeywordThresholds(model.positive_scores, model.negative_scores);

    // User verification: a background over the keyword frames of every
    // voice, and one adapted mixture per user.
    std::vector<FeatureVector> keyword_frames;
    for (size_t i = 0; i < positives.size(); ++i) {
        // Plain positives from copies_from on are left out of this one fit. With 30 plain
        // positives and copies_from = 10, entries 10 to 29 are skipped, while the first ten and
        // the users' recordings, which come after index 29, stay in.
        if (i >= set.copies_from && i < set.positives.size()) continue;
        const FeaturedRecording& p = positives[i];
        Append(keyword_frames, ToReal(p.user_frames, p.keyword.first, p.keyword.end));
    }
    model.user_background = FitMixture(keyword_frames, {.components = settings.user_components,
                                                        .variance_floor = settings.variance_floor,
                                                        .seed = settings.seed + 1,
                                                        .max_frames = settings.max_fit_frames});
    model.stored_user_background = StoreMixture(model.user_background);
    std::vector<double> all_impostor_scores;
    for (size_t u = 0; u < set.users.size(); ++u) {
        TrainedPair pair;
        pair.user = set.users[u].user;
        std::vector<FeatureVector> own;
        for (const FeaturedRecording& p : positives) {
            if (p.owner == static_cast<int>(u)) Append(own, ToReal(p.user_frames, p.keyword.first, p.keyword.end));
        }
        // The user's mixture starts from the shared background and its means are shifted towards
        // the user's own frames, so the components of both still correspond and their ratio can be
        // compared.
        pair.user_mixture = AdaptMeans(model.user_background, own, settings.relevance);
        pair.stored_user = StoreMixture(pair.user_mixture);
        pair.stored_reference = model.stored_user_background;
        // Every positive is scored against every user. Recordings by the user go to own_scores;
        // those of other users and the plain positives serve as impostors.
        for (const FeaturedRecording& p : positives) {
            const double score = UserScore(pair.stored_user, pair.stored_reference, p.user_frames, p.keyword);
            (p.owner == static_cast<int>(u) ? pair.own_scores : pair.impostor_scores).push_back(score);
        }
        // Collected across all users, and done before the pair is moved away in the next
        // statement.
        all_impostor_scores.insert(all_impostor_scores.end(), pair.impostor_scores.begin(), pair.impostor_scores.end());
        model.pairs.push_back(std::move(pair));
    }
    // Without impostors the mean falls back to 0, and with fewer than two the deviation to 1. The
    // lower limit of 0.05 keeps levels 0 to 60 from collapsing onto one value when the impostors
    // score almost alike.
    const double impostor_mean = all_impostor_scores.empty() ? 0.0 : Mean(all_impostor_scores);
    const double impostor_deviation =
        all_impostor_scores.size() < 2 ? 1.0 : std::max(0.05, Deviation(all_impostor_scores));
    // A second loop, because the impostor statistics are known only after every user has been
    // scored.
    for (TrainedPair& pair : model.pairs) {
        const double lowest =
            pair.own_scores.empty() ? 0.0 : *std::min_element(pair.own_scores.begin(), pair.own_scores.end());
        pair.thresholds_q6 = PairThresholds(impostor_mean, impostor_deviation, lowest);
    }

    // The description that is assembled.
    ModelDescription& d = model.description;
    KeywordDescription keyword;
    keyword.name = set.name;
    // Added in state order, because each search state below refers to its acoustic state by index.
    for (const ReferenceState& ref : network.states) keyword.acoustic_states.push_back(ref.rows);
    for (int s = 0; s < state_count; ++s) {
        const ReferenceState& ref = network.states[static_cast<size_t>(s)];
        SearchStateDescription record;
        record.acoustic_state = static_cast<uint16_t>(s);
        record.min_frames = ref.min_frames;
        record.max_frames = ref.max_frames;
        record.entry = ref.entry;
        // The first state is written as having no predecessor (-1), whereas the reference network
        // stores 0 for it; the two forms describe the same self-link.
        record.predecessor = s > 0 ? s - 1 : -1;
        record.duration_scores = ref.duration_scores;
        keyword.search_states.push_back(record);
    }
    keyword.final_states = {static_cast<uint16_t>(state_count - 1)};
    keyword.background_rows = network.background_rows;
    keyword.background_mixture = model.stored_user_background;
    keyword.range_low = static_cast<uint16_t>(model.range_low);
    keyword.range_high = static_cast<uint16_t>(model.range_high);
    keyword.thresholds = model.thresholds;
    keyword.language = settings.language;
    keyword.end = settings.end;
    // Q20 fixed point, a factor of 2^20: 1.5 nats is stored as 1572864.
    keyword.user_score_mean_q20 = static_cast<int32_t>(std::lround(impostor_mean * 1048576.0));
    keyword.user_score_deviation_q20 = static_cast<int32_t>(std::lround(impostor_deviation * 1048576.0));
    d.keywords = {keyword};
    // Users and pairs are added together, so the index u in a pair names the right entry of
    // `users`. The keyword index is 0 because the description holds a single keyword.
    for (size_t u = 0; u < model.pairs.size(); ++u) {
        d.users.push_back(model.pairs[u].user);
        d.pairs.push_back(PairDescription{.user = static_cast<uint16_t>(u),
                                          .keyword = 0,
                                          .user_mixture = model.pairs[u].stored_user,
                                          .second_mixture = model.pairs[u].stored_reference,
                                          .param = 0,
                                          .thresholds = model.pairs[u].thresholds_q6});
    }
    // The search kind goes in the low 16 bits and the user kind in the high 16, so search kind 0
    // with user kind 1 gives 65536.
    d.mode_word = uint32_t{settings.search_kind} | (uint32_t{settings.user_kind} << 16);
    // These have to be the values the examples were scored with, as the thresholds are valid only
    // for that scale and those weights.
    d.score_scale = network.score_scale;
    d.path_weight = network.path_weight;
    d.duration_weight = network.duration_weight;
    d.score_renorm_interval = 99;
    d.normaliser_param = kTrainedNormaliserDecay;
    d.keyword_param = 1;
    model.blob = AssembleModel(d);
    return model;
}

// Keeps the table in the model, the one in its description and the assembled blob in step. A table
// of the wrong size is refused before anything changes. Scores and network stay as trained.
void SetKeywordThresholds(TrainedModel& model, const std::vector<int16_t>& thresholds) {
    if (thresholds.size() != 100) throw std::invalid_argument("keyword training: 100 threshold levels");
    model.thresholds = thresholds;
    model.description.keywords.at(0).thresholds = thresholds;
    model.blob = AssembleModel(model.description);
}

// Takes nats and stores Q20 in the description, then assembles the blob again. The pairs'
// threshold tables were derived from the training statistics and are not recomputed here.
void SetUserScoreStats(TrainedModel& model, double mean, double deviation) {
    KeywordDescription& keyword = model.description.keywords.at(0);
    keyword.user_score_mean_q20 = static_cast<int32_t>(std::lround(mean * 1048576.0));
    keyword.user_score_deviation_q20 = static_cast<int32_t>(std::lround(deviation * 1048576.0));
    model.blob = AssembleModel(model.description);
}

// The same rule as TrainedModel::KeywordLevel, for a table that is not part of a model. With
// thresholds 10, 20, 30 a score of 25 gives level 1; a score below them all gives 0, as does an
// empty table.
int LevelOfScore(const std::vector<int16_t>& thresholds, double score) {
    int level = 0;
    for (int i = 0; i < static_cast<int>(thresholds.size()); ++i) {
        if (score >= thresholds[static_cast<size_t>(i)]) level = i;
    }
    return level;
}

}  // namespace kxbuild
