// The state update of the keyword search against a plain transcription of
// the segmental Viterbi recursion, kept over absolute frames: random
// networks with several predecessors, entry states, short and long
// durations (so that every ring wraps), and small scores that make ties
// common, checked state by state on every frame. Also the lane kernel of the
// update against its plain loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/fixed_point.h"
#include "engine/search/keyword_search.h"
#include "engine/search/search_kernels.h"
#include "model/sound_model_handle.h"
#include "tests/support/model_builder.h"

namespace kxtest {
namespace {

constexpr int32_t kNoPath = -1073741824;
constexpr int kKeywordRange = 40;  // W: longer than every state's maximum duration

AcousticStateSpec FeatureState(int d) {
    AcousticStateSpec s;
    s.values.assign(79, 0);
    s.values[39 + d] = 2048; /* scores feature d exactly */
    return s;
}

int32_t SatAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}

// A random left-to-right network of `states` states on one keyword.
ModelSpec RandomNetwork(std::mt19937& random, int states) {
    ModelSpec recipe;
    KeywordSpec& k = recipe.keywords[0];
    for (int d = 0; d < 8; ++d) k.acoustic_states.push_back(FeatureState(d));
    k.background_state = FeatureState(8);
    for (int i = 0; i < states; ++i) {
        SearchStateSpec s;
        s.acoustic_state = static_cast<uint16_t>(random() % 8);
        // A minimum of 0 too: the zero-length candidate has no emission.
        const int low = static_cast<int>(random() % 7);
        const int high = low + static_cast<int>(random() % 14);
        s.span_low = static_cast<int8_t>(low);
        s.span_high = static_cast<uint8_t>(high);
        s.entry = i == 0 || random() % 3 == 0;
        const int preds = i == 0 ? 0 : static_cast<int>(random() % 4);
        for (int j = 0; j < preds; ++j)
            s.predecessors.push_back(static_cast<uint16_t>(random() % static_cast<unsigned>(i)));
        if (i != 0 && preds == 0) s.predecessors.push_back(static_cast<uint16_t>(i - 1));
        for (int d = low; d <= high; ++d)
            s.duration_scores.push_back(static_cast<int16_t>(static_cast<int>(random() % 5) - 2));
        k.search_states.push_back(s);
    }
    k.final_states = {static_cast<uint16_t>(states - 1)};
    k.range_low = 1;
    k.range_high = kKeywordRange;
    k.thresholds.assign(100, 32000);
    recipe.score_coef_a = 1 << 30;
    recipe.score_coef_b = 1 << 28;
    recipe.score_shift = 512; /* duration term = the duration score */
    recipe.score_renorm_interval = 999;
    return recipe;
}

struct ReferenceState {
    int low, high;
    bool entry;
    std::vector<int> predecessors;
    std::vector<int16_t> duration_scores;
};

TEST(StateUpdate, EveryStateFollowsThePlainRecursionOnEveryFrame) {
    // Every network (and its frames) runs twice: through the kernels the
    // processor offers and through the plain loops.
    for (int run = 0; run < 24; ++run) {
        const int network = run / 2;
        const bool portable = run % 2 == 1;
        std::mt19937 random(2024 + static_cast<unsigned>(network));
        const int states = 3 + network % 6;
        const ModelSpec recipe = RandomNetwork(random, states);
        const std::vector<uint8_t> blob = BuildModel(recipe);
        SoundModelHandle handle{};
        handle.format_version = 5;
        ASSERT_EQ(SoundModelDecode(&handle, blob.data(), static_cast<uint32_t>(blob.size())), ModelStatus::Ok);
        EngineModel model{};
        EngineModelFromView(&model, handle.view.v5);
        size_t size = 0;
        ASSERT_EQ(KeywordSearchGetBufferSize(&model, &size), kEngineOk);
        std::vector<uint64_t> buffer(size / 8 + 1, 0);
        KeywordSearch search{};
        const uint8_t sensitivity = 50;
        ASSERT_EQ(KeywordSearchInit(&search, &model, &sensitivity, buffer.data(), size), kEngineOk);
        search.portable_kernels = portable ? 1 : 0;
        ASSERT_EQ(search.max_duration, kKeywordRange);

        // A state listed without predecessors is linked to the keyword's
        // first state (so the first state follows itself).
        std::vector<ReferenceState> ref;
        for (const SearchStateSpec& s : recipe.keywords[0].search_states) {
            std::vector<int> preds(s.predecessors.begin(), s.predecessors.end());
            if (preds.empty()) preds = {0};
            // The entry mark is the sign of the minimum duration, so a
            // minimum of 0 cannot carry it.
            const bool entry = s.entry && s.span_low != 0;
            ref.push_back(ReferenceState{s.span_low, s.span_high, entry, preds, s.duration_scores});
        }
        // Histories over absolute frames; the mixture scores are read back
        // from the search's score cache (the mixture scoring has tests of its
        // own).
        const uint32_t mixtures = search.bank.mixture_count;
        std::vector<std::vector<int32_t>> emission(mixtures), score(states), length(states);
        std::vector<int32_t> background;

        for (int t = 0; t < 200; ++t) {
            std::array<int16_t, 39> x{};
            for (int d = 0; d < 9; ++d) x[d] = static_cast<int16_t>(static_cast<int>(random() % 7) - 3);
            ASSERT_EQ(KeywordSearchStep(&search, x.data(), 0), kEngineOk);
            for (uint32_t q = 0; q < mixtures; ++q)
                emission[q].push_back(search.bank.cached_scores[q]);  // this step's scores
            background.push_back((t == 0 ? 0 : background.back()) + emission[search.background_mixture[0]][t]);

            for (int i = 0; i < states; ++i) {
                const ReferenceState& st = ref[i];
                const int m = std::min(t + 1, st.high);
                int32_t best = kNoPath;
                int32_t best_length = 0;
                for (int d = st.low; d <= m; ++d) {
                    int32_t f = 0;
                    for (int u = 0; u < d; ++u) f += emission[search.states[i].mixture][t - u];
                    const int32_t a = f + st.duration_scores[d - st.low];
                    if (st.entry) {
                        const int32_t candidate = SatAdd(a, t - d >= 0 ? background[t - d] : 0);
                        if (candidate > best) {
                            best = candidate;
                            best_length = d;
                        }
                    }
                    if (d <= t)
                        for (int r : st.predecessors) {
                            // A zero-length stay on a state that follows itself
                            // reads its own slot before this frame rewrites it:
                            // the frame one ring length back (nothing before
                            // the first lap).
                            int32_t from = t - d;
                            if (r == i && d == 0) from = t - static_cast<int>(search.state_ring_length[i]);
                            const int32_t previous = from >= 0 ? score[r][from] : kNoPath;
                            const int32_t candidate = SatAdd(a, previous);
                            if (candidate > best) {
                                best = candidate;
                                best_length = static_cast<int16_t>(d + (from >= 0 ? length[r][from] : 0));
                            }
                        }
                }
                score[i].push_back(best);
                length[i].push_back(best_length);

                const uint32_t ring = search.state_ring_length[i];
                const uint32_t slot = (search.state_position[i] + ring - 1) % ring;
                ASSERT_EQ(search.state_score_ring[search.state_ring_offset[i] + slot], best)
                    << "network " << network << (portable ? " (plain loops)" : "") << " state " << i << " frame " << t;
                ASSERT_EQ(search.state_start_ring[search.state_ring_offset[i] + slot], best_length)
                    << "network " << network << (portable ? " (plain loops)" : "") << " state " << i << " frame " << t;
            }
        }
    }
}

// The portable table and every instruction set's this build and processor run.
std::vector<const SearchKernels*> EveryKernelTable() {
    std::vector<const SearchKernels*> tables = {&SearchPortableKernels()};
    for (const SearchKernels* t : {SearchSse2Kernels(), SearchAvx2Kernels(), SearchNeonKernels()})
        if (t != nullptr) tables.push_back(t);
    return tables;
}

TEST(SearchKernels, LaneKernelEqualsThePlainLoop) {
    // Lengths around the eight-lane blocks, values at the saturation limits
    // and from a narrow range (so that the largest sum repeats).
    std::mt19937 random(5);
    const std::array<int32_t, 6> extremes = {INT32_MIN, INT32_MIN + 1, -1, 0, INT32_MAX - 1, INT32_MAX};
    for (int trial = 0; trial < 3000; ++trial) {
        const int32_t n = 1 + trial % 41;
        // The kernels may read whole blocks of eight past n: the padding
        // holds values that would win if they were counted.
        std::vector<int32_t> a(n + kSearchLanePadding, INT32_MAX), b(n + kSearchLanePadding, INT32_MAX);
        for (int32_t u = 0; u < n; ++u) {
            switch (trial % 3) {
            case 0:
                a[u] = static_cast<int32_t>(random() % 5) - 2;
                b[u] = static_cast<int32_t>(random() % 5) - 2;
                break;
            case 1:
                a[u] = extremes[random() % extremes.size()];
                b[u] = extremes[random() % extremes.size()];
                break;
            default:
                a[u] = static_cast<int32_t>(random());
                b[u] = static_cast<int32_t>(random());
                break;
            }
        }
        LaneBest plain{INT32_MIN, -1};
        for (int32_t u = 0; u < n; ++u) {
            const int32_t v = SatAdd(a[u], b[u]);
            if (v >= plain.value) plain = LaneBest{v, u};
        }
        for (const SearchKernels* kernels : EveryKernelTable()) {
            const LaneBest got = kernels->last_best(a.data(), b.data(), n);
            ASSERT_EQ(got.value, plain.value) << kernels->name << ", trial " << trial;
            ASSERT_EQ(got.lane, plain.lane) << kernels->name << ", trial " << trial;
        }
    }
}

TEST(SearchKernels, PathPartsAreWrappingDifferencesPlusTerms) {
    // Cumulative sums that wrapped past the 32-bit limits between the two
    // frames still give the true emission sum.
    std::mt19937 random(9);
    for (int trial = 0; trial < 500; ++trial) {
        const int32_t n = 1 + trial % 33;
        const int32_t now = static_cast<int32_t>(random());
        std::vector<int32_t> past(n + kSearchLanePadding, 0), terms(n + kSearchLanePadding, 0);
        std::vector<int32_t> expected(n);
        for (int32_t u = 0; u < n; ++u) {
            const int32_t emission = static_cast<int32_t>(random() % (255 * 65536)) - 255 * 32768;
            terms[u] = static_cast<int32_t>(random() % (1 << 21)) - (1 << 20);
            past[u] = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(emission));
            expected[u] = emission + terms[u];
        }
        for (const SearchKernels* kernels : EveryKernelTable()) {
            std::vector<int32_t> out(n + kSearchLanePadding, 0);
            kernels->path_parts(out.data(), now, past.data(), terms.data(), n);
            for (int32_t u = 0; u < n; ++u)
                ASSERT_EQ(out[u], expected[u]) << kernels->name << ", trial " << trial << " lane " << u;
        }
    }
}

}  // namespace
}  // namespace kxtest
