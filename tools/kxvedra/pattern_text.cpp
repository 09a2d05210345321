/*
 * Shows one arming pattern and its model summary in two forms, a Json object and lines on standard
 * output. Both walk the pattern alike: the layout's counts bound the loops, reader functions fetch
 * thresholds and keyword rows by index, and a value that cannot be read is left out instead of
 * ending the output. The model summary closes both forms, through ModelSummaryJson in one and
 * ModelSummaryText in the other. The Json form also carries the user_recording level, which the
 * printed rows omit.
 */
#include "tools/kxvedra/pattern_text.h"

#include <cstdio>

#include "tools/kxvedra/base_store.h"

namespace kxvedra {
namespace {

// Two mode values mean a user is checked; any other value, even an unknown one, reads as "keyword
// only". PatternJson repeats this test for with_user, so change both together.
std::string ModeText(uint32_t mode) {
    return mode == kDetectionModeWithUser || mode == kDetectionModeWithUserAlternate ? "keyword and user"
                                                                                     : "keyword only";
}

}  // namespace

Json ModelSummaryJson(const ModelSummary& summary) {
    Json pairs = Json::array();
    for (const ModelSummary::Pair& pair : summary.pairs)
        pairs.push_back({{"user", pair.user}, {"keyword", pair.keyword}});
    return {{"keywords", summary.keywords},
            {"keyword_langids", summary.keyword_languages},
            {"users", summary.users},
            {"pairs", pairs}};
}

std::string ModelSummaryText(const ModelSummary& summary) {
    // Only a count of 1 takes the singular, so an empty list gives "0 keywords".
    std::string text = std::to_string(summary.keywords.size()) + " keyword" +
                       (summary.keywords.size() == 1 ? "" : "s") + " (" + QuotedList(summary.keywords) + "), users (" +
                       QuotedList(summary.users) + "), " + std::to_string(summary.pairs.size()) + " trained pair" +
                       (summary.pairs.size() == 1 ? "" : "s");
    // The first pair brings the colon and later ones a comma, as in "2 trained pairs: A/x, A/y";
    // without pairs the text ends after the count.
    for (size_t i = 0; i < summary.pairs.size(); ++i)
        text += (i == 0 ? ": " : ", ") + summary.pairs[i].user + "/" + summary.pairs[i].keyword;
    return text;
}

Json PatternJson(const ArmingPatternView& view, const ModelSummary& model) {
    const ArmingPatternHeader& h = view.header;
    const ArmingPatternLayout& layout = view.layout;
    Json thresholds = Json::array();
    // One index runs over the keywords and then the pairs: with 2 keywords and 1 pair, 0 and 1 are
    // keyword thresholds and 2 is the pair's. A failed read adds nothing, so later values move up
    // a place.
    for (uint32_t i = 0; i < layout.keyword_count + layout.pair_count; ++i) {
        uint32_t value = 0;
        if (ReadPatternThreshold(view, i, &value)) thresholds.push_back(value);
    }
    Json keywords = Json::array();
    const KeywordTableView table = PatternKeywordTable(view);
    for (uint32_t i = 0; i < layout.keyword_count; ++i) {
        KeywordThresholdRecord record = {};
        KeywordEntry entry = {};
        uint16_t language = 0;
        // A row needs its levels, its entry and its language; if one read fails the whole row is
        // dropped, and array positions after it no longer equal the keyword index.
        if (!ReadKeywordRecord(table, i, &record) || !ReadKeywordEntry(table, i, &entry) ||
            !ReadPatternLanguage(view, i, &language))
            continue;
        // The phrase is a fixed-size array that need not end in a zero, so the local copy is
        // terminated before it is used as a string. A phrase filling the array loses its last
        // character.
        entry.KeywordIDStr[sizeof(entry.KeywordIDStr) - 1] = '\0';
        keywords.push_back({{"keyword_id", entry.KeywordId},
                            {"phrase", entry.KeywordIDStr},
                            {"langid", language},
                            {"locale", LocaleName(language)},
                            {"levels",
                             {{"keyword_only", record.keyword_only_conf_lvl},
                              {"user_recording", record.user_recording_conf_lvl},
                              {"keyword", record.keyword_conf_lvl},
                              {"user", record.user_conf_lvl}}}});
    }
    return {{"bytes", h.size},
            {"application_id", h.application_id},
            {"sample_rate", h.sample_rate},
            {"power_type", h.power_type},
            {"detection_mode", h.detection_mode},
            {"with_user",
             h.detection_mode == kDetectionModeWithUser || h.detection_mode == kDetectionModeWithUserAlternate},
            {"model_bytes", h.model_size},
            {"thresholds", thresholds},
            {"keywords", keywords},
            {"model", ModelSummaryJson(model)}};
}

void PrintPattern(const ArmingPatternView& view, const ModelSummary& model) {
    const ArmingPatternHeader& h = view.header;
    const ArmingPatternLayout& layout = view.layout;
    std::printf("pattern: %u bytes = 74 + model %u + 4 x %u pair(s) + 230 x %u keyword(s)\n", h.size, h.model_size,
                layout.pair_count, layout.keyword_count);
    std::printf("header: application %u, %u Hz, power type %u, detection mode %u (%s)\n", h.application_id,
                h.sample_rate, h.power_type, h.detection_mode, ModeText(h.detection_mode).c_str());
    std::printf("thresholds:");
    for (uint32_t i = 0; i < layout.keyword_count + layout.pair_count; ++i) {
        uint32_t value = 0;
        if (ReadPatternThreshold(view, i, &value)) std::printf(" %u", value);
    }
    std::printf("  (one per keyword, then one per trained pair)\n");
    const KeywordTableView table = PatternKeywordTable(view);
    // The printed row carries its index, so a skipped row shows as a gap in the numbering.
    for (uint32_t i = 0; i < layout.keyword_count; ++i) {
        KeywordThresholdRecord record = {};
        KeywordEntry entry = {};
        uint16_t language = 0;
        if (!ReadKeywordRecord(table, i, &record) || !ReadKeywordEntry(table, i, &entry) ||
            !ReadPatternLanguage(view, i, &language))
            continue;
        entry.KeywordIDStr[sizeof(entry.KeywordIDStr) - 1] = '\0';
        std::printf(
            "keyword %u: KEYWORDID %u \"%s\", LANGID 0x%04X (%s); levels keyword-only %u, keyword %u, user %u\n", i,
            entry.KeywordId, entry.KeywordIDStr, static_cast<unsigned>(language), LocaleName(language).c_str(),
            record.keyword_only_conf_lvl, record.keyword_conf_lvl, record.user_conf_lvl);
    }
    std::printf("model: %s\n", ModelSummaryText(model).c_str());
}

}  // namespace kxvedra
