// Two languages whose base models really detect their keyword: one
// synthetic keyword each, trained once per test program by the test
// keyword trainer (with two voices and a pair each, so that the keyword
// carries real user score statistics; the users themselves are left out of
// the base model, as a factory model has none). Enrollment recordings are
// held-out utterances of one voice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com_base.h"
#include "tests/support/base_model_store.h"
#include "tests/support/keyword_trainer.h"
#include "tests/support/synthetic_audio.h"

namespace kxenroll {

struct SyntheticLanguage {
    std::string locale;
    LANGID language = 0;
    uint32_t keyword_id = 0;
    std::string phrase;
    kxtest::SyntheticKeyword keyword;
    kxtest::ModelSpec recipe;   // the base model: the trained keyword, no users
    std::vector<uint8_t> blob;  // BuildModel(recipe)
};

inline SyntheticLanguage Train(std::string locale, LANGID language, uint32_t keyword_id, std::string phrase,
                               const kxtest::SyntheticKeyword& keyword) {
    SyntheticLanguage out;
    out.locale = std::move(locale);
    out.language = language;
    out.keyword_id = keyword_id;
    out.phrase = std::move(phrase);
    out.keyword = keyword;
    const kxtest::TrainedModel trained =
        kxtest::TrainKeywordModel({.keyword = keyword,
                                   .name = out.phrase,
                                   .voices = {kxtest::LowVoice(), kxtest::HighVoice()},
                                   .users = {{"low", kxtest::LowVoice()}, {"high", kxtest::HighVoice()}}});
    out.recipe = trained.recipe;
    out.recipe.users.clear();
    out.recipe.pairs.clear();
    for (kxtest::KeywordSpec& k : out.recipe.keywords) k.param_a = language;
    out.blob = kxtest::BuildModel(out.recipe);
    return out;
}

inline constexpr uint32_t kEnglishKeywordId = 1;
inline constexpr uint32_t kGermanKeywordId = 7;

// Trained on first use (a few seconds each, a minute under the sanitizers),
// kept for the rest of the program.
inline const SyntheticLanguage& English() {
    static const SyntheticLanguage language =
        Train("en-US", 0x0409, kEnglishKeywordId, "tritone", kxtest::MakeSyntheticKeyword({.seed = 1}));
    return language;
}

inline const SyntheticLanguage& German() {
    static const kxtest::SyntheticKeyword english_keyword = kxtest::MakeSyntheticKeyword({.seed = 1});
    static const SyntheticLanguage language =
        Train("de-DE", 0x0407, kGermanKeywordId, "quartett",
              kxtest::MakeSyntheticKeyword({.seed = 2, .unlike = &english_keyword}));
    return language;
}

// The language's folder of the base model store: its model and a
// configuration that names the keyword.
inline kxtest::LanguageFolder FolderOf(const SyntheticLanguage& language, uint32_t model_version = 1) {
    kxtest::LanguageFolder folder;
    folder.name = language.locale;
    folder.model = language.recipe;
    folder.keywords = {{language.keyword_id, language.phrase}};
    folder.model_version = model_version;
    return folder;
}

// A 2 s enrollment recording of the keyword said by `voice`, from audio the
// model was not trained on.
inline std::vector<int16_t> Recording(const SyntheticLanguage& language, const kxtest::Voice& voice, uint32_t seed) {
    kxtest::StreamOptions options{
        .seed = (1u << 20) + seed, .snr_db = 25.0, .keyword_at_ms = 700.0, .total_ms = 2000.0};
    options.utterance.voice = voice;
    return kxtest::MakeKeywordStream(language.keyword, options).samples;
}

inline std::vector<std::vector<int16_t>> Recordings(const SyntheticLanguage& language, uint32_t first_seed = 10,
                                                    uint32_t count = 4) {
    std::vector<std::vector<int16_t>> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(Recording(language, kxtest::LowVoice(), first_seed + i));
    return out;
}

}  // namespace kxenroll
