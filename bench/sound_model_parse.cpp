// Parsing a sound model of about 100 KB: the object's parse alone, and the
// library's sml_get_model_info (argument checks, parse, info arrays,
// release) as a caller sees it.
#include <benchmark/benchmark.h>

#include <vector>

#include "model/sound_model.h"
#include "sml/sml.h"
#include "tests/support/model_builder.h"

namespace {

// Six keywords of 20 states with 4 rows of 79 coefficients, 3 users
// trained for some keywords: about 100 KB.
const std::vector<uint8_t>& HundredKilobyteModel() {
    static const std::vector<uint8_t> blob = [] {
        kxtest::ModelSpec recipe;
        recipe.keywords.clear();
        for (int k = 0; k < 6; ++k) {
            kxtest::KeywordSpec kw;
            kw.name = "keyword number " + std::to_string(k);
            kw.acoustic_states.assign(20, kxtest::AcousticStateSpec{.rows = 4});
            kw.background_mixture = kxtest::MixtureSpec{.components = 4};
            recipe.keywords.push_back(kw);
        }
        recipe.users = {"KXUSER", "guest", "visitor"};
        for (uint16_t j = 0; j < 3; ++j)
            for (uint16_t k = 0; k < 6; k += 2)
                recipe.pairs.push_back(
                    {.user = j, .keyword = k, .user_mixture = {.components = 4}, .second_mixture = {.components = 4}});
        return kxtest::BuildModel(recipe);
    }();
    return blob;
}

void BM_SoundModelParse(benchmark::State& state) {
    const std::vector<uint8_t>& blob = HundredKilobyteModel();
    for (auto _ : state) {
        SoundModel model;
        benchmark::DoNotOptimize(model.Parse(blob.data(), uint32_t(blob.size())));
        benchmark::DoNotOptimize(model.KeywordCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
    state.counters["model_bytes"] = double(blob.size());
}
BENCHMARK(BM_SoundModelParse);

void BM_SmlGetModelInfo(benchmark::State& state) {
    std::vector<uint8_t> blob = HundredKilobyteModel();
    SmlModelBlob model{blob.data(), uint32_t(blob.size())};
    for (auto _ : state) {
        SmlModelInfo info;
        benchmark::DoNotOptimize(sml_get_model_info(&model, &info));
        sml_release_model_info(&info);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
    state.counters["model_bytes"] = double(blob.size());
}
BENCHMARK(BM_SmlGetModelInfo);

}  // namespace
