// Model operations through the library's call surface: merging two models
// of about 50 KB each, and deleting a keyword from a model of about 100 KB.
// Each iteration runs the size call and the producing call, as a caller does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sml/sml.h"
#include "tests/support/model_builder.h"

namespace {

using Blob = std::vector<uint8_t>;

// `keywords` keywords of 8 acoustic states with 4 rows each and a chain of
// search states with predecessor lists; one user trained for every keyword
// with mixtures of 4 components.
Blob Model(const std::string& prefix, int keywords, const std::string& user, uint32_t seed) {
    kxtest::ModelSpec recipe;
    recipe.seed = seed;
    recipe.keywords.clear();
    recipe.users = {user};
    for (int k = 0; k < keywords; ++k) {
        kxtest::KeywordSpec kw;
        kw.name = prefix + std::to_string(k);
        kw.acoustic_states.assign(8, kxtest::AcousticStateSpec{.rows = 4, .values = {}});
        for (uint16_t s = 0; s < 8; ++s) {
            kxtest::SearchStateSpec state{.acoustic_state = s, .span_low = 2, .span_high = 12, .entry = s == 0};
            if (s >= 1) state.predecessors.push_back(uint16_t(s - 1));
            if (s >= 2) state.predecessors.push_back(uint16_t(s - 2));
            kw.search_states.push_back(state);
        }
        kw.background_mixture = kxtest::MixtureSpec{.components = 4};
        recipe.keywords.push_back(kw);
        recipe.pairs.push_back({.user = 0,
                                .keyword = uint16_t(k),
                                .user_mixture = {.components = 4},
                                .second_mixture = {.components = 4}});
    }
    return kxtest::BuildModel(recipe);
}

void BM_MergeTwoModels(benchmark::State& state) {
    Blob a = Model("alpha", 6, "ann", 1), b = Model("beta", 6, "bob", 2);
    SmlModelBlob blobs[2] = {{a.data(), uint32_t(a.size())}, {b.data(), uint32_t(b.size())}};
    const SmlModelBlob* list[2] = {&blobs[0], &blobs[1]};
    Blob out;
    for (auto _ : state) {
        int32_t size = 0;
        if (sml_get_merged_model_size(2, list, &size) != SML_STATUS_SUCCESS) state.SkipWithError("merge size failed");
        out.resize(size_t(size));
        SmlModelBlob out_blob{out.data(), uint32_t(size)};
        if (sml_merge_models(2, list, &out_blob) != SML_STATUS_SUCCESS) state.SkipWithError("merge failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["input_bytes"] = double(a.size());
    state.counters["merged_bytes"] = double(out.size());
}
BENCHMARK(BM_MergeTwoModels)->Unit(benchmark::kMicrosecond);

void BM_DeleteKeyword(benchmark::State& state) {
    Blob model = Model("kw", 12, "ann", 3);
    SmlModelBlob in{model.data(), uint32_t(model.size())};
    // The first keyword: every record, list and index behind it moves.
    const char* keyword = "kw0";
    Blob out;
    for (auto _ : state) {
        uint32_t size = 0;
        if (sml_get_reduced_model_size(&in, keyword, nullptr, &size) != SML_STATUS_SUCCESS)
            state.SkipWithError("reduced size failed");
        out.resize(size);
        SmlModelBlob out_blob{out.data(), size};
        if (sml_delete_from_model(&in, keyword, nullptr, &out_blob) != SML_STATUS_SUCCESS)
            state.SkipWithError("delete failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["input_bytes"] = double(model.size());
    state.counters["result_bytes"] = double(out.size());
}
BENCHMARK(BM_DeleteKeyword)->Unit(benchmark::kMicrosecond);

}  // namespace
