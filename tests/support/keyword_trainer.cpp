#include "tests/support/keyword_trainer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace kxtest {
namespace {

constexpr int kLevels = 100;
constexpr int kDetectionLevel = 69;      // the sensitivity the library gives every keyword
constexpr int kNegativeLevel = 39;       // where the best negative lands
constexpr double kDetectionShare = 0.6;  // where between the two the detection level sits
constexpr int kPositiveSearchFrames = 8; // frames around a positive's end searched for its score
constexpr double kUnitsHeadroom = 30000.0;
constexpr double kCoarseScoreDivisor = 64.0;       // first scoring: 2048 / 64 per nat and frame
constexpr double kStrongestPositiveScore = 16384.0; // where the final scale puts the strongest positive
constexpr int kMaxStateFrames = 127;     // |span_low| is 7 bits; span_high kept alike
constexpr int16_t kDurationWeight = 512; // duration scores enter the path as they are

struct FeaturedRecording {
    std::vector<NormalisedFrame> frames;       // as the search sees them
    std::vector<NormalisedFrame> user_frames;  // as the verifier sees them
    FrameSpan keyword;                   // empty for negatives
    int owner = -1;                      // user index, -1 for plain positives and negatives
};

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

int16_t Saturate16(double value) {
    const double rounded = value < 0.0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
    return static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

double Mean(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double Deviation(const std::vector<double>& values) {
    if (values.size() < 2) return 0.0;
    const double mean = Mean(values);
    double sum = 0.0;
    for (double v : values) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / static_cast<double>(values.size() - 1));
}

// Duration scores: a Gaussian over the state's training durations, 0 at its
// peak, in state score units.
std::vector<int16_t> DurationScores(int min_frames, int max_frames, double mean, double deviation, double units) {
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
    const double weakest = *std::min_element(positives.begin(), positives.end());
    const double strongest_negative = negatives.empty() ? 0.0 : *std::max_element(negatives.begin(), negatives.end());
    const double gap = weakest - strongest_negative;
    const double at_detection = gap > 0.0 ? strongest_negative + kDetectionShare * gap : 0.5 * (weakest + strongest_negative);
    std::vector<int16_t> table(kLevels);
    for (int i = 0; i < kLevels; ++i) {
        double value = at_detection + (i - kDetectionLevel);
        if (gap > 0.0 && i <= kDetectionLevel) {
            value = at_detection + (at_detection - strongest_negative) * (i - kDetectionLevel) / (kDetectionLevel - kNegativeLevel);
        } else if (gap > 0.0) {
            value = at_detection + (weakest - at_detection) * (i - kDetectionLevel) / (kLevels - 1 - kDetectionLevel);
        }
        table[static_cast<size_t>(i)] = Saturate16(value);
        if (i > 0) table[static_cast<size_t>(i)] = std::max(table[static_cast<size_t>(i)], table[static_cast<size_t>(i - 1)]);
    }
    return table;
}

// The library's user level table (real values), stored x 64.
std::vector<int16_t> PairThresholds(double impostor_mean, double impostor_deviation, double lowest_own) {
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

AcousticStateSpec RowsToState(const std::vector<int16_t>& values) {
    return AcousticStateSpec{.rows = static_cast<uint16_t>(values.size() / kRowLength), .values = values};
}

MixtureSpec ToMixtureSpec(const StoredMixture& stored) {
    return MixtureSpec{.components = static_cast<uint16_t>(stored.components()),
                       .consts = stored.consts,
                       .means = stored.means,
                       .precisions = stored.precisions};
}

// Mean ratio of the user mixture over the reference mixture across the
// frames, as the verifier forms it: per-frame Q4 ratios saturated to 16
// bits, 4 x the mean in Q6 (low 16 bits), returned in nats.
double UserScore(const StoredMixture& user, const StoredMixture& reference, const std::vector<NormalisedFrame>& frames,
                 FrameSpan span) {
    span.first = std::max(0, span.first);
    span.end = std::min<int>(span.end, static_cast<int>(frames.size()));
    if (span.size() <= 0) return -512.0;
    int32_t sum = 0;
    for (int n = span.first; n < span.end; ++n) {
        const NormalisedFrame& frame = frames[static_cast<size_t>(n)];
        const int32_t ratio = StoredMixtureScoreQ4(user, frame) - StoredMixtureScoreQ4(reference, frame);
        sum += std::clamp(ratio, -32768, 32767);
    }
    const int32_t q6 = (sum * 4) / span.size();
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(q6))) / 64.0;
}

uint32_t TrainingSeed(uint32_t seed, uint32_t role, uint32_t index) {
    return 0x40000000u | ((seed * 4099u + role * 0x10000u + index) & 0x3FFFFFFFu);
}

}  // namespace

int TrainedModel::KeywordLevel(double score) const {
    int level = 0;
    for (int i = 0; i < static_cast<int>(thresholds.size()); ++i) {
        if (score >= thresholds[static_cast<size_t>(i)]) level = i;
    }
    return level;
}

int TrainedModel::PairLevel(size_t pair, double score_nats) const {
    int level = 0;
    const double q6 = score_nats * 64.0;
    for (int i = 0; i < static_cast<int>(pairs.at(pair).thresholds_q6.size()); ++i) {
        if (q6 >= pairs[pair].thresholds_q6[static_cast<size_t>(i)]) level = i;
    }
    return level;
}

std::vector<ReferenceHypothesis> TrainedModel::ReferenceTrack(const std::vector<int16_t>& samples) const {
    return ReferenceKeywordTrack(network, NormalisedFeatures(samples, search_kind));
}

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

double TrainedModel::ReferenceUserScore(size_t pair, const std::vector<int16_t>& samples, size_t begin,
                                        size_t end) const {
    const TrainedPair& p = pairs.at(pair);
    return UserScore(p.stored_user, p.stored_reference, NormalisedFeatures(samples, user_kind),
                     FramesCentredIn(begin, end));
}

TrainedModel TrainKeywordModelFromRecordings(const KeywordTrainingSet& set, const TrainerSettings& settings) {
    if (set.positives.empty() && set.users.empty()) throw std::invalid_argument("keyword trainer: no positive recordings");
    if (settings.states < 1 || settings.states > 64) throw std::invalid_argument("keyword trainer: 1 to 64 states");
    if (settings.state_components < 1 || settings.state_components > 16) {
        throw std::invalid_argument("keyword trainer: 1 to 16 components per state");
    }
    if (settings.search_kind > 1 || settings.user_kind > 1) throw std::invalid_argument("keyword trainer: kinds 0 or 1");
    const int state_count = settings.states;

    // Features of every recording, as the engine's search will see them.
    std::vector<FeaturedRecording> positives;
    auto add_positive = [&](const LabelledRecording& recording, int owner) {
        FeaturedRecording featured;
        NormalisedFeatureKinds kinds = NormalisedFeaturesOfBothKinds(recording.samples.data(), recording.samples.size());
        featured.user_frames = kinds.kind[settings.user_kind];
        featured.frames = std::move(kinds.kind[settings.search_kind]);
        featured.keyword = FramesCentredIn(recording.keyword_begin, recording.keyword_end);
        featured.keyword.end = std::min<int>(featured.keyword.end, static_cast<int>(featured.frames.size()));
        featured.owner = owner;
        if (featured.keyword.size() < state_count) {
            throw std::invalid_argument("keyword trainer: a keyword shorter than one frame per state");
        }
        positives.push_back(std::move(featured));
    };
    for (const LabelledRecording& recording : set.positives) add_positive(recording, -1);
    for (size_t u = 0; u < set.users.size(); ++u) {
        for (const LabelledRecording& recording : set.users[u].recordings) add_positive(recording, static_cast<int>(u));
    }
    std::vector<std::vector<NormalisedFrame>> negatives;
    for (const std::vector<int16_t>& recording : set.negatives) {
        negatives.push_back(NormalisedFeatures(recording, settings.search_kind));
    }

    // Cut every keyword evenly into the states.
    std::vector<std::vector<FeatureVector>> state_frames(static_cast<size_t>(state_count));
    std::vector<std::vector<double>> durations(static_cast<size_t>(state_count));
    std::vector<double> keyword_lengths;
    for (const FeaturedRecording& p : positives) {
        const int n = p.keyword.size();
        keyword_lengths.push_back(n);
        for (int s = 0; s < state_count; ++s) {
            const int from = p.keyword.first + n * s / state_count;
            const int to = p.keyword.first + n * (s + 1) / state_count;
            Append(state_frames[static_cast<size_t>(s)], ToReal(p.frames, from, to));
            durations[static_cast<size_t>(s)].push_back(to - from);
        }
    }

    TrainedModel model;
    model.name = set.name;
    model.search_kind = settings.search_kind;
    model.user_kind = settings.user_kind;
    for (int s = 0; s < state_count; ++s) {
        TrainedState state;
        state.gaussian = FitGaussian(state_frames[static_cast<size_t>(s)], settings.variance_floor);
        state.mixture.components = {state.gaussian};
        if (settings.state_components > 1) {
            state.mixture = FitMixture(state_frames[static_cast<size_t>(s)],
                                       {.components = settings.state_components,
                                        .variance_floor = settings.variance_floor,
                                        .seed = settings.seed + 2 + static_cast<uint64_t>(s)});
        }
        const std::vector<double>& d = durations[static_cast<size_t>(s)];
        const double shortest = *std::min_element(d.begin(), d.end());
        const double longest = *std::max_element(d.begin(), d.end());
        state.mean_frames = Mean(d);
        state.min_frames = std::clamp(static_cast<int>(std::lround(0.6 * shortest)), 1, kMaxStateFrames);
        state.max_frames = std::clamp(static_cast<int>(std::lround(1.5 * longest)) + 2, state.min_frames, kMaxStateFrames);
        model.states.push_back(state);
    }

    // The search background: everything the recordings hold.
    std::vector<FeatureVector> everything;
    for (const FeaturedRecording& p : positives) Append(everything, ToReal(p.frames, 0, static_cast<int>(p.frames.size())));
    for (const auto& frames : negatives) Append(everything, ToReal(frames, 0, static_cast<int>(frames.size())));
    model.background = FitMixture(everything, {.components = settings.background_components,
                                               .variance_floor = settings.variance_floor,
                                               .seed = settings.seed});

    // Score units: as fine as the 16-bit coefficients allow.
    double largest = 1e-9;
    for (const TrainedState& state : model.states) {
        for (const DiagonalGaussian& g : state.mixture.components) largest = std::max(largest, LargestRowCoefficient(g));
    }
    for (const DiagonalGaussian& g : model.background.components) largest = std::max(largest, LargestRowCoefficient(g));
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
        const std::vector<int16_t> floor = ConstantRow(settings.floor_score);
        ref.rows.insert(ref.rows.end(), floor.begin(), floor.end());
        ref.min_frames = state.min_frames;
        ref.max_frames = state.max_frames;
        const double deviation = std::max({2.0, 0.15 * state.mean_frames, Deviation(durations[static_cast<size_t>(s)])});
        ref.duration_scores = DurationScores(state.min_frames, state.max_frames, state.mean_frames, deviation, model.units_per_nat);
        // The first state has no predecessor of its own: the model builder
        // links it to itself, and so does the reference search.
        ref.predecessor = s == 0 ? 0 : s - 1;
        ref.entry = s == 0;
        network.states.push_back(ref);
        longest_path += state.max_frames;
    }
    for (const DiagonalGaussian& g : model.background.components) {
        const std::vector<int16_t> row = GaussianToRow(g, model.units_per_nat);
        network.background_rows.insert(network.background_rows.end(), row.begin(), row.end());
    }
    const std::vector<int16_t> floor = ConstantRow(settings.floor_score);
    network.background_rows.insert(network.background_rows.end(), floor.begin(), floor.end());

    const double shortest_keyword = *std::min_element(keyword_lengths.begin(), keyword_lengths.end());
    model.range_low = std::max(1, static_cast<int>(std::floor(0.7 * shortest_keyword)));
    // Room for the first state repeating itself: hypotheses stay shorter than the window.
    model.range_high = std::min(2 * longest_path, 4000);
    network.range_low = model.range_low;
    network.window = model.range_high;
    network.path_weight = 1 << 28;
    network.duration_weight = kDurationWeight;

    // What the examples score with the model as stored: first at a coarse
    // scale (32 per nat and frame), then at the scale that puts the strongest
    // positive at half the 16-bit range, so that keyword scores neither
    // saturate nor lose resolution.
    auto score_examples = [&]() {
        model.positive_scores.clear();
        model.negative_scores.clear();
        for (const FeaturedRecording& p : positives) {
            const std::vector<ReferenceHypothesis> track = ReferenceKeywordTrack(network, p.frames);
            const int last = p.keyword.end - 1;
            double best = -32768.0;
            for (int t = std::max(0, last - kPositiveSearchFrames);
                 t <= std::min<int>(last + kPositiveSearchFrames, static_cast<int>(track.size()) - 1); ++t) {
                const ReferenceHypothesis& h = track[static_cast<size_t>(t)];
                if (h.duration >= model.range_low) best = std::max(best, h.score);
            }
            model.positive_scores.push_back(best);
        }
        for (const auto& frames : negatives) {
            const std::vector<ReferenceHypothesis> track = ReferenceKeywordTrack(network, frames);
            double best = -32768.0;
            for (const ReferenceHypothesis& h : track) {
                if (h.duration >= model.range_low) best = std::max(best, h.score);
            }
            model.negative_scores.push_back(best);
        }
    };
    const double coarse_scale = 2147483648.0 / (model.units_per_nat * kCoarseScoreDivisor);
    network.score_scale = static_cast<int32_t>(std::round(coarse_scale));
    score_examples();
    const double strongest = *std::max_element(model.positive_scores.begin(), model.positive_scores.end());
    const double factor = strongest > 0.0 ? kStrongestPositiveScore / strongest : kCoarseScoreDivisor;
    network.score_scale = static_cast<int32_t>(std::clamp(std::round(coarse_scale * factor), 1.0, 2147483647.0));
    score_examples();
    model.thresholds = KeywordThresholds(model.positive_scores, model.negative_scores);

    // User verification: a background over the keyword frames of every
    // voice, and one adapted mixture per user.
    std::vector<FeatureVector> keyword_frames;
    for (const FeaturedRecording& p : positives) {
        Append(keyword_frames, ToReal(p.user_frames, p.keyword.first, p.keyword.end));
    }
    model.user_background = FitMixture(keyword_frames, {.components = settings.user_components,
                                                        .variance_floor = settings.variance_floor,
                                                        .seed = settings.seed + 1});
    model.stored_user_background = StoreMixture(model.user_background);
    std::vector<double> all_impostor_scores;
    for (size_t u = 0; u < set.users.size(); ++u) {
        TrainedPair pair;
        pair.user = set.users[u].user;
        std::vector<FeatureVector> own;
        for (const FeaturedRecording& p : positives) {
            if (p.owner == static_cast<int>(u)) Append(own, ToReal(p.user_frames, p.keyword.first, p.keyword.end));
        }
        pair.user_mixture = AdaptMeans(model.user_background, own, settings.relevance);
        pair.stored_user = StoreMixture(pair.user_mixture);
        pair.stored_reference = model.stored_user_background;
        for (const FeaturedRecording& p : positives) {
            const double score = UserScore(pair.stored_user, pair.stored_reference, p.user_frames, p.keyword);
            (p.owner == static_cast<int>(u) ? pair.own_scores : pair.impostor_scores).push_back(score);
        }
        all_impostor_scores.insert(all_impostor_scores.end(), pair.impostor_scores.begin(), pair.impostor_scores.end());
        model.pairs.push_back(std::move(pair));
    }
    const double impostor_mean = all_impostor_scores.empty() ? 0.0 : Mean(all_impostor_scores);
    const double impostor_deviation = all_impostor_scores.size() < 2 ? 1.0 : std::max(0.05, Deviation(all_impostor_scores));
    for (TrainedPair& pair : model.pairs) {
        const double lowest = pair.own_scores.empty() ? 0.0 : *std::min_element(pair.own_scores.begin(), pair.own_scores.end());
        pair.thresholds_q6 = PairThresholds(impostor_mean, impostor_deviation, lowest);
    }

    // The description for the model builder.
    ModelSpec& recipe = model.recipe;
    KeywordSpec keyword;
    keyword.name = set.name;
    keyword.acoustic_states.clear();
    for (const ReferenceState& ref : network.states) keyword.acoustic_states.push_back(RowsToState(ref.rows));
    for (int s = 0; s < state_count; ++s) {
        const ReferenceState& ref = network.states[static_cast<size_t>(s)];
        SearchStateSpec record;
        record.acoustic_state = static_cast<uint16_t>(s);
        record.span_low = static_cast<int8_t>(ref.min_frames);
        record.span_high = static_cast<uint8_t>(ref.max_frames);
        record.entry = ref.entry;
        if (s > 0) record.predecessors = {static_cast<uint16_t>(s - 1)};
        record.duration_scores = ref.duration_scores;
        keyword.search_states.push_back(record);
    }
    keyword.final_states = {static_cast<uint16_t>(state_count - 1)};
    keyword.background_state = RowsToState(network.background_rows);
    keyword.background_mixture = ToMixtureSpec(model.stored_user_background);
    keyword.range_low = static_cast<uint16_t>(model.range_low);
    keyword.range_high = static_cast<uint16_t>(model.range_high);
    keyword.thresholds = model.thresholds;
    keyword.param_b = -32768;  // no hold-off
    keyword.end = settings.end;
    keyword.score_stats.mean_q20 = static_cast<int32_t>(std::lround(impostor_mean * 1048576.0));
    keyword.score_stats.deviation_q20 = static_cast<int32_t>(std::lround(impostor_deviation * 1048576.0));
    recipe.keywords = {keyword};
    for (size_t u = 0; u < model.pairs.size(); ++u) {
        recipe.users.push_back(model.pairs[u].user);
        recipe.pairs.push_back(PairSpec{.user = static_cast<uint16_t>(u),
                                      .keyword = 0,
                                      .user_mixture = ToMixtureSpec(model.pairs[u].stored_user),
                                      .second_mixture = ToMixtureSpec(model.pairs[u].stored_reference),
                                      .param = 0,
                                      .thresholds = model.pairs[u].thresholds_q6});
    }
    recipe.mode_word = uint32_t{settings.search_kind} | (uint32_t{settings.user_kind} << 16);
    recipe.score_coef_a = network.score_scale;
    recipe.score_coef_b = network.path_weight;
    recipe.score_shift = network.duration_weight;
    recipe.frame_skip = 0;
    recipe.steps_per_frame = 1;
    recipe.score_renorm_interval = 99;
    recipe.normaliser_param = kTrainedNormaliserDecay;
    recipe.keyword_param = 1;
    model.blob = BuildModel(recipe);
    return model;
}

KeywordTrainingSet SyntheticTrainingSet(const TrainOptions& options) {
    KeywordTrainingSet set;
    set.name = options.name;
    std::vector<Voice> voices = options.voices;
    if (voices.empty()) voices.push_back(DefaultVoice());
    auto labelled = [&](const Voice& voice, uint32_t seed) {
        StreamOptions stream{.seed = seed, .utterance = {.voice = voice}, .snr_db = options.snr_db};
        SyntheticStream s = MakeKeywordStream(options.keyword, stream);
        return LabelledRecording{std::move(s.samples), s.keyword_begin, s.keyword_end};
    };
    for (int i = 0; i < options.examples; ++i) {
        const Voice& voice = voices[static_cast<size_t>(i) % voices.size()];
        set.positives.push_back(labelled(voice, TrainingSeed(options.seed, 1, static_cast<uint32_t>(i))));
    }
    for (size_t u = 0; u < options.users.size(); ++u) {
        UserRecordings user{.user = options.users[u].name, .recordings = {}};
        for (int i = 0; i < options.user_examples; ++i) {
            user.recordings.push_back(labelled(options.users[u].voice,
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
        while (std::next_permutation(order.begin(), order.end())) {
            if (std::is_sorted(order.rbegin(), order.rend())) continue;  // the reversal stays unseen
            SyntheticKeyword shuffled = options.keyword;
            for (size_t j = 0; j < order.size(); ++j) shuffled.segments[j] = options.keyword.segments[order[j]];
            std::vector<Voice> speakers = voices;
            for (const SyntheticUser& user : options.users) speakers.push_back(user.voice);
            for (const Voice& voice : speakers) {
                StreamOptions stream{.seed = TrainingSeed(options.seed, 0x3FFE, index++), .utterance = {.voice = voice},
                                     .snr_db = options.snr_db};
                set.negatives.push_back(MakeKeywordStream(shuffled, stream).samples);
            }
        }
    }
    return set;
}

int LastKeywordFrame(const SyntheticStream& stream) {
    return FramesCentredIn(stream.keyword_begin, stream.keyword_end).end - 1;
}

TrainedModel TrainKeywordModel(const TrainOptions& options) {
    return TrainKeywordModelFromRecordings(SyntheticTrainingSet(options), options.settings);
}

}  // namespace kxtest
