/*
 * Makes a repeatable workload from fixed seeds: one model of three synthetic keywords and a stream
 * in which the first is spoken. MakeEngineBenchModel trains each keyword separately, widens its
 * states with WidenStateRows, and collects them in the recipe kept from the first training before
 * building the blob.
 */
#include "tests/support/engine_bench_model.h"

#include <string>

#include "tests/support/keyword_trainer.h"

namespace kxtest {

namespace {

// Values per acoustic-state row: 39 weights of the squared features, 39 of
// the features themselves, then the constant.
constexpr size_t kRowValues = 79;
constexpr size_t kFirstLinearWeight = 39;
constexpr size_t kRowConstant = 78;
constexpr int kRowsPerState = 4;

}  // namespace

void WidenStateRows(KeywordSpec& keyword) {
    for (AcousticStateSpec& state : keyword.acoustic_states) {
        const size_t rows = state.values.size() / kRowValues;
        if (rows == 0) continue;
        std::vector<int16_t> first(state.values.begin(), state.values.begin() + kRowValues);
        std::vector<int16_t> widened = first;
        // Copies fill the gap up to four rows: a state with 2 rows gets 2 copies, and one with 4
        // or more gets none.
        for (int copy = 1; copy <= kRowsPerState - static_cast<int>(rows); ++copy) {
            std::vector<int16_t> shifted = first;
            // Each copy differs from the others: copy 1 lowers the constant by 200 and halves
            // value 40, copy 2 lowers it by 400 and halves value 41.
            shifted[kRowConstant] = static_cast<int16_t>(shifted[kRowConstant] - 200 * copy);
            shifted[kFirstLinearWeight + copy] = static_cast<int16_t>(shifted[kFirstLinearWeight + copy] / 2);
            widened.insert(widened.end(), shifted.begin(), shifted.end());
        }
        // The original later rows go after the copies, so the last row stays last.
        widened.insert(widened.end(), state.values.begin() + kRowValues, state.values.end());
        state.values = widened;
        state.rows = static_cast<uint16_t>(widened.size() / kRowValues);
    }
}

EngineBenchModel MakeEngineBenchModel() {
    EngineBenchModel m;
    ModelSpec recipe;
    SyntheticKeyword first;
    for (uint32_t k = 0; k < 3; ++k) {
        TrainOptions options;
        options.keyword = MakeSyntheticKeyword({.seed = 1 + k});
        options.name = "keyword" + std::to_string(k);
        options.settings.states = 20;
        if (k == 0) {
            options.users = {{"low", LowVoice()}, {"high", HighVoice()}};
            first = options.keyword;
        }
        TrainedModel trained = TrainKeywordModel(options);
        // Everything outside the keyword list comes from the first training, the only one with
        // users. Its keyword is cleared here and added again below in widened form, which keeps it
        // at index 0.
        if (k == 0) {
            recipe = trained.recipe;
            recipe.keywords.clear();
        }
        KeywordSpec keyword = trained.recipe.keywords[0];
        keyword.name = options.name;
        WidenStateRows(keyword);
        recipe.keywords.push_back(keyword);
    }
    m.blob = BuildModel(recipe);
    StreamOptions stream;
    stream.seed = 77;
    stream.other_sounds = true;
    stream.keyword_at_ms = 2500;
    stream.total_ms = 5000;
    stream.utterance.voice = LowVoice();
    m.stream = MakeKeywordStream(first, stream).samples;
    return m;
}

}  // namespace kxtest
