// Fuzz target: the sound model decoder and the model object over arbitrary
// bytes. Whatever parses is queried through every read of the object and
// the library's info, phrase and name calls; it is then written, and the
// written blob must decode again and write back to the same bytes.
//
// Inputs that start with "KXFZ" are read as a recipe instead: a 32-bit seed
// for a generated model of varied shape (tests/support/model_builder.h) and
// then (offset, byte) pairs poked into it, so that mutations reach the
// checks deep inside a model that plain byte mutations rarely get past.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/sound_model.h"
#include "model/sound_model_references.h"
#include "sml/sml.h"
#include "tests/support/model_builder.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "sound_model fuzz: %s\n", what);
        std::abort();
    }
}

void QueryEverything(SoundModel& model) {
    const int32_t n = model.KeywordCount();
    const int32_t u = model.UserCount();
    char name[kNameBufferSize];
    for (int32_t k = -1; k <= n; ++k) {
        if (model.KeywordName(k, name) == SML_STATUS_SUCCESS) {
            Require(std::strlen(name) <= kMaxNameLength, "keyword name longer than its buffer allows");
            Require(model.KeywordIndex(name) <= k, "keyword lookup finds a later keyword");
        }
        (void)model.KeywordTakesNoUserData(k);
        (void)model.KeywordParameter(k);
        UserScoreStats stats;
        model.UserScoreStatistics(k, &stats);
        for (int32_t j = -1; j <= u; ++j) {
            const int32_t ordinal = model.PairOrdinal(k, j);
            Require(ordinal < int32_t(model.PairCount()), "pair ordinal beyond the pair count");
            (void)model.PairTrained(k, j);
        }
    }
    for (int32_t j = -1; j <= u; ++j) {
        if (model.UserName(j, name) == SML_STATUS_SUCCESS) {
            Require(model.UserIndex(name) <= j, "user lookup finds a later user");
            char keyword[kNameBufferSize];
            for (int32_t k = 0; k < n; ++k) {
                if (model.KeywordName(k, keyword) != SML_STATUS_SUCCESS) continue;
                MixtureValues first, second;
                if (model.GetPairMixtures(keyword, name, &first, &second) == SML_STATUS_SUCCESS)
                    Require(model.SetPairMixtures(keyword, name, first, second) == SML_STATUS_SUCCESS,
                            "pair mixtures cannot be written back");
            }
        }
    }
    (void)model.LacksBackgroundMixtures();
    (void)model.UserLevelCount();
    (void)SoundModelCheckReferences(model.Handle());
    const uint16_t mixtures = model.Handle()->view.v5.gmms.gmm_count;
    for (uint32_t g = 0; g <= mixtures && g < 64; ++g) {
        MixtureValues values;
        if (model.GetMixture(g, &values) == SML_STATUS_SUCCESS)
            Require(model.SetMixture(g, values) == SML_STATUS_SUCCESS, "mixture cannot be written back");
    }
    if (model.PairCount() > 0) {
        std::vector<float> table(model.UserLevelCount(), 1.0f);
        (void)model.SetPairThresholds(0, table.data(), uint32_t(table.size()));
    }
}

void LibraryQueries(const uint8_t* data, uint32_t size) {
    SmlModelBlob blob{const_cast<uint8_t*>(data), size};
    SmlModelInfo info;
    if (sml_get_model_info(&blob, &info) == SML_STATUS_SUCCESS) sml_release_model_info(&info);
    std::vector<std::vector<char>> storage(8, std::vector<char>(SML_NAME_BUFFER_SIZE));
    std::vector<char*> buffers;
    for (auto& s : storage) buffers.push_back(s.data());
    uint16_t count = uint16_t(buffers.size());
    (void)sml_get_keyword_phrases(&blob, &count, buffers.data());
    count = uint16_t(buffers.size());
    (void)sml_get_user_names(&blob, &count, buffers.data());
}

// A generated model with the recipe's pokes applied; offsets wrap at the
// model's size, and a poke at the model's size cuts it there.
std::vector<uint8_t> FromRecipe(const uint8_t* data, size_t size) {
    uint32_t seed = 0;
    std::memcpy(&seed, data + 4, 4);
    std::vector<uint8_t> model = kxtest::BuildModel(kxtest::RandomModelSpec(seed % 4096));
    for (size_t i = 8; i + 3 <= size; i += 3) {
        const uint32_t offset = uint32_t(data[i] | (data[i + 1] << 8)) % uint32_t(model.size() + 1);
        if (offset == model.size())
            model.resize(data[i + 2] % model.size());
        else
            model[offset] = data[i + 2];
        if (model.empty()) break;
    }
    return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;
    // An exactly sized copy, so that any read past the end is caught.
    const bool recipe = size >= 8 && std::memcmp(data, "KXFZ", 4) == 0;
    std::vector<uint8_t> bytes = recipe ? FromRecipe(data, size) : std::vector<uint8_t>(data, data + size);
    const uint32_t length = uint32_t(bytes.size());
    LibraryQueries(bytes.empty() ? nullptr : bytes.data(), length);

    SoundModel model;
    if (model.Parse(bytes.data(), length) != SML_STATUS_SUCCESS) return 0;
    QueryEverything(model);

    std::vector<uint8_t> written(model.WrittenSize());
    Require(written.size() > 12, "a parsed model has no written size");
    Require(model.Write(written.data(), uint32_t(written.size())) == SML_STATUS_SUCCESS,
            "a parsed model cannot be written");

    SoundModel again;
    Require(again.Parse(written.data(), uint32_t(written.size())) == SML_STATUS_SUCCESS,
            "a written model does not decode");
    std::vector<uint8_t> rewritten(again.WrittenSize());
    Require(again.Write(rewritten.data(), uint32_t(rewritten.size())) == SML_STATUS_SUCCESS,
            "a written model cannot be rewritten");
    Require(rewritten == written, "writing a written model changes it");

    SoundModel copy;
    Require(copy.CopyFrom(again) == SML_STATUS_SUCCESS, "a written model cannot be copied");
    std::vector<uint8_t> copied(copy.WrittenSize());
    Require(copy.Write(copied.data(), uint32_t(copied.size())) == SML_STATUS_SUCCESS && copied == written,
            "a copy writes other bytes");
    return 0;
}
