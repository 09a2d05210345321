// kxvedra parse: ParseDetectionResultData through the module on detection
// result blocks (kxvedra detect writes them): the KEYWORDID, the language
// (LANGID and locale name) and whether the enrolled user spoke it. With
// --pattern it also checks that the block came from that arming pattern.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter/arming_pattern.h"
#include "adapter/detection_result.h"
#include "platform/stream.h"
#include "tools/kxvedra/base_store.h"
#include "tools/kxvedra/command_line.h"
#include "tools/kxvedra/file_bytes.h"
#include "tools/kxvedra/hresult_text.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/module_session.h"
#include "tools/kxvedra/subcommands.h"

namespace kxvedra {
namespace {

const CommandText kParseCommand{
    "parse",
    "decode detection result blocks with ParseDetectionResultData",
    "[--pattern PATTERN] [--registry FILE] [--json] RESULT...",
    "Calls ParseDetectionResultData through the module on each detection result block and prints\n"
    "the detected KEYWORDID, its phrase, the language (LANGID and locale name) and the user match.\n"
    "With --pattern, a block whose keyword table, model summary or model differ from the arming\n"
    "PATTERN's is refused: it came from another pattern.\n"
    "Exit status: 0 every block decoded to a detection; 3 the module refused one whose levels miss\n"
    "its thresholds (a decision: not a detection), the others decoded; 1 one could not be read or\n"
    "decoded (the others are still parsed); 2 usage.",
};

// Filled by the option parser and read once it is done. An empty pattern means that no comparison
// was asked for.
struct ParseArguments {
    std::string pattern;
    std::vector<std::string> results;
    ModuleSettings settings;
    bool json = false;
};

// The result's pieces against the pattern's; "" when they agree.
std::string CompareWithPattern(const DetectionResultView& result, const ArmingPatternView& pattern) {
    // Returns the first difference it meets. Each size is compared before the bytes, so memcmp
    // runs over a length that both sides have.
    const ArmingPatternLayout& layout = pattern.layout;
    const uint64_t table_size = KeywordTableSize(layout.keyword_count),
                   summary_size = ModelSummarySize(layout.keyword_count);
    if (result.header.keyword_table_size != table_size ||
        std::memcmp(result.keyword_table, pattern.block + layout.table_offset, table_size) != 0)
        return "its keyword table is not the pattern's";
    if (result.header.summary_size != summary_size ||
        std::memcmp(result.summary, pattern.block + layout.summary_offset, summary_size) != 0)
        return "its model summary is not the pattern's";
    // A model size of 0 marks the raw form, which carries no model, so there is nothing to compare
    // and the block can still belong to the pattern.
    if (result.header.model_size != 0 &&
        (result.header.model_size != layout.model_size ||
         std::memcmp(result.model, pattern.block + layout.model_offset, layout.model_size) != 0))
        return "its model is not the pattern's";
    // There is one level byte per keyword, followed by one per pair of user and keyword: 2
    // keywords and 4 pairs make 6 bytes.
    if (result.header.event_size != layout.keyword_count + layout.pair_count)
        return "it carries " + std::to_string(result.header.event_size) + " level bytes, the pattern's detector " +
               std::to_string(layout.keyword_count + layout.pair_count);
    return "";
}

// The phrase of KEYWORDID in the result's own keyword table.
std::string PhraseOf(const DetectionResultView& result, uint32_t keyword_id) {
    // The keyword count is the value at offset 0 of the block's summary, and the table view is
    // made for that many entries. If either cannot be read the phrase is "", and the caller prints
    // the result without it.
    uint16_t count = 0;
    KeywordTableView table;
    if (!ReadSummaryValue(result, 0, &count) ||
        !MakeKeywordTableView(result.keyword_table, result.header.keyword_table_size, count, &table))
        return "";
    for (uint32_t i = 0; i < count; ++i) {
        KeywordEntry entry = {};
        if (ReadKeywordEntry(table, i, &entry) && entry.KeywordId == keyword_id) {
            // The text comes from a file and may fill the field to its last byte, so a terminator
            // is forced before it is used as a C string. The entry is a local copy; the block is
            // not changed.
            entry.KeywordIDStr[sizeof(entry.KeywordIDStr) - 1] = '\0';
            return entry.KeywordIDStr;
        }
    }
    return "";
}

// Why the module refused levels that came in a well-formed block: the
// thresholds of the result's own keyword table against its level bytes, by
// the rules of the block's form (with the model either level suffices, in the
// raw form the user's pair needs both). "" when the levels do not explain it.
std::string LevelVerdict(const DetectionResultView& result) {
    uint16_t keywords = 0, pairs = 0;
    KeywordTableView table;
    // The keyword count is at offset 0 of the summary and the pair count at offset 2. The level
    // bytes must number exactly their sum, since the loops below index by these counts, and the
    // test for 0 keywords also protects the remainder taken further down.
    if (!ReadSummaryValue(result, 0, &keywords) || !ReadSummaryValue(result, 2, &pairs) ||
        !MakeKeywordTableView(result.keyword_table, result.header.keyword_table_size, keywords, &table) ||
        result.header.event_size != uint32_t{keywords} + pairs || keywords == 0)
        return "";
    // The first nonzero byte among the keywords' levels is the keyword that fired; a second one
    // would be ignored.
    int fired = -1;
    for (uint16_t k = 0; k < keywords && fired < 0; ++k)
        if (result.event[k] != 0) fired = k;
    if (fired < 0) return "no keyword's level byte is set: the detector reported nothing";
    // The pairs' bytes follow the keywords', so pair p is at index keywords + p. With no byte set
    // pair stays -1, which means that no user was matched.
    int pair = -1;
    for (uint16_t p = 0; p < pairs && pair < 0; ++p)
        if (result.event[keywords + p] != 0) pair = p;
    KeywordThresholdRecord record = {};
    if (!ReadKeywordRecord(table, static_cast<uint32_t>(fired), &record)) return "";
    const unsigned level = result.event[fired];
    const std::string keyword_level = "the keyword's level " + std::to_string(level);
    // Without a user match the keyword is held to its keyword-only level: level 40 against 50
    // gives the message, while 50 against 50 passes and gives "".
    if (pair < 0) {
        if (level < record.keyword_only_conf_lvl)
            return keyword_level + " is below " + std::to_string(record.keyword_only_conf_lvl) +
                   ", the keyword-only level a detection without a user match needs: not a detection";
        return "";
    }
    const unsigned user = result.event[keywords + pair];
    const std::string user_level = "the user's level " + std::to_string(user);
    const bool keyword_short = level < record.keyword_conf_lvl, user_short = user < record.user_conf_lvl;
    // With the model in the block one sufficient level is enough, so the levels explain a refusal
    // just when both fall short. Keyword 40 against 50 with user 60 against 55 gives "", and the
    // cause has to be looked for elsewhere.
    if (result.header.model_size != 0) {
        if (keyword_short && user_short)
            return keyword_level + " is below its keyword level " + std::to_string(record.keyword_conf_lvl) + " and " +
                   user_level + " below its user level " + std::to_string(record.user_conf_lvl) + ": not a detection";
        return "";
    }
    // The pairs are ordered by user and then by keyword, so the remainder gives the keyword: with
    // 2 keywords, pair 3 is the second user's second keyword. The raw form needs both levels for
    // the same keyword.
    if (pair % keywords != fired) return "the user's level is for another keyword than the one detected";
    if (keyword_short)
        return keyword_level + " is below its keyword level " + std::to_string(record.keyword_conf_lvl) +
               ": not a detection";
    if (user_short)
        return user_level + " is below its user level " + std::to_string(record.user_conf_lvl) +
               ", which the form without the model requires: not a detection";
    return "";
}

// What became of one block.
enum class ParseOutcome { kDecoded, kRefused, kFailed };

// Takes one block from file to printed line: read it, check its header, compare it with the
// pattern if one was given, let the module decode it, and print. It prints its own messages and
// returns just the outcome, so that Parse can go on with the next file.
ParseOutcome ParseOne(ModuleSession& session, const ParseArguments& args, const std::vector<uint8_t>& pattern_bytes,
                      const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFileBytes(path, &bytes, &error)) {
        std::fprintf(stderr, "kxvedra parse: %s\n", error.c_str());
        return ParseOutcome::kFailed;
    }
    DetectionResultHeader header = {};
    if (!ReadDetectionResultHeader(bytes.data(), bytes.size(), &header)) {
        std::fprintf(stderr, "kxvedra parse: %s: %zu bytes, shorter than a detection result's 56-byte header\n",
                     path.c_str(), bytes.size());
        return ParseOutcome::kFailed;
    }
    // The module reads the Size bytes the header declares: a shorter file is
    // refused here rather than read past its end.
    if (header.size != bytes.size()) {
        std::fprintf(stderr, "kxvedra parse: %s: the header declares %u bytes, the file holds %zu%s\n", path.c_str(),
                     header.size, bytes.size(), header.size > bytes.size() ? " (truncated?)" : "");
        return ParseOutcome::kFailed;
    }
    // Splitting the block relies on the sizes in its header, so the comparison is made only where
    // type and sizes hold. A block that fails these tests goes on to the module, and the
    // explanation after the call names the reason.
    if (!pattern_bytes.empty() && DetectionResultTypesMatch(header) && DetectionResultSizesAddUp(header)) {
        ArmingPatternView pattern;
        // The result is not tested because Parse has already accepted these same bytes. The view
        // points into them, so pattern_bytes must outlive it.
        ReadArmingPattern(pattern_bytes.data(), static_cast<uint32_t>(pattern_bytes.size()), &pattern);
        const std::string differs = CompareWithPattern(SplitDetectionResult(bytes.data(), header), pattern);
        if (!differs.empty()) {
            std::fprintf(stderr, "kxvedra parse: %s did not come from %s: %s\n", path.c_str(), args.pattern.c_str(),
                         differs.c_str());
            return ParseOutcome::kFailed;
        }
    }
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);  // present, as the platform's; the method does not read it
    // Starting values for the outputs, so that none is read uninitialised if the method returns
    // without setting it.
    KEYWORDID keyword = KwInvalid;
    LANGID language = 0;
    BOOL user_match = FALSE;
    ULONGLONG start = 0, end = 0;
    const CallResult call = session.Call([&] {
        return session.adapter()->ParseDetectionResultData(stream,
                                                           reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(bytes.data()),
                                                           &keyword, &language, &user_match, &start, &end);
    });
    // Released before the result is looked at, so that the failure and success paths below need no
    // clean-up of their own.
    if (stream != nullptr) stream->Release();
    if (call.result != S_OK) {
        std::string cause = session.Explain("ParseDetectionResultData", call);
        std::string verdict;
        // The order matters: the levels are examined only once type and sizes have held, because
        // SplitDetectionResult finds the pieces by those sizes. The status must also say that the
        // block carries levels.
        if (!DetectionResultTypesMatch(header))
            cause += "\n  its pattern type is not this module's: a block of another kind";
        else if (!DetectionResultSizesAddUp(header))
            cause += "\n  its header's sizes do not add up to its Size";
        else if (header.status == kDetectionStatusLevels)
            verdict = LevelVerdict(SplitDetectionResult(bytes.data(), header));
        // Levels that miss the block's own thresholds are the module's
        // decision, not a fault of the block.
        if (!verdict.empty()) cause += "\n  " + verdict;
        std::fprintf(stderr, "kxvedra parse: %s: %s\n", path.c_str(), cause.c_str());
        // A verdict means that the levels themselves explain the refusal, which counts as a
        // decision. Without one the block counts as failed.
        return verdict.empty() ? ParseOutcome::kFailed : ParseOutcome::kRefused;
    }
    // Split again only after the module has returned S_OK; the view points into bytes, which lives
    // to the end of this function.
    const DetectionResultView view = SplitDetectionResult(bytes.data(), header);
    const std::string phrase = PhraseOf(view, static_cast<uint32_t>(keyword));
    // Copied into a vector so that the JSON line gets a list of numbers; the text form prints the
    // same values.
    const std::vector<uint8_t> levels(view.event, view.event + header.event_size);
    if (args.json) {
        PrintJsonLine({{"file", path},
                       {"form", header.model_size != 0 ? "with model" : "raw"},
                       {"keyword_id", static_cast<uint32_t>(keyword)},
                       {"phrase", phrase},
                       {"langid", language},
                       {"locale", LocaleName(language)},
                       {"user_match", user_match == TRUE},
                       {"levels", levels}});
    } else {
        std::printf("%s: KEYWORDID %u \"%s\", LANGID 0x%04X (%s), user match %s  [%s form, levels", path.c_str(),
                    static_cast<unsigned>(keyword), phrase.c_str(), static_cast<unsigned>(language),
                    LocaleName(language).c_str(), user_match ? "TRUE" : "FALSE",
                    header.model_size != 0 ? "with-model" : "raw");
        for (uint8_t level : levels) std::printf(" %u", static_cast<unsigned>(level));
        std::printf("]\n");
    }
    return ParseOutcome::kDecoded;
}

int Parse(const ParseArguments& args) {
    std::vector<uint8_t> pattern;
    std::string error;
    // The pattern is read and checked once, before the module is loaded, so a wrong file ends the
    // command early with one message instead of one for every block.
    if (!args.pattern.empty()) {
        ArmingPatternView view;
        if (!ReadFileBytes(args.pattern, &pattern, &error)) {
            std::fprintf(stderr, "kxvedra parse: %s\n", error.c_str());
            return kExitFileError;
        }
        // The size is tested against UINT32_MAX first, because the cast after it would cut a
        // larger size down to a wrong, smaller one.
        if (pattern.size() > UINT32_MAX ||
            !ReadArmingPattern(pattern.data(), static_cast<uint32_t>(pattern.size()), &view)) {
            std::fprintf(stderr, "kxvedra parse: %s: not an arming pattern\n", args.pattern.c_str());
            return kExitFileError;
        }
    }
    // One session serves all the blocks, so the module is loaded a single time. It closes when
    // this function returns, after the last block.
    ModuleSession session;
    if (!session.Open(args.settings, &error)) {
        std::fprintf(stderr, "kxvedra parse: %s\n", error.c_str());
        return kExitFileError;
    }
    bool failed = false, refused = false;
    for (const std::string& path : args.results) {
        // Called on a line of its own, so the short-circuit in the two lines below cannot skip a
        // block once an earlier one has failed.
        const ParseOutcome outcome = ParseOne(session, args, pattern, path);
        failed = failed || outcome == ParseOutcome::kFailed;
        refused = refused || outcome == ParseOutcome::kRefused;
    }
    // A failure outranks a refusal: one refused block among decoded ones gives kExitRefused, and
    // one that also failed turns this into kExitFileError.
    return failed ? kExitFileError : refused ? kExitRefused : kExitOk;
}

}  // namespace

void AddParseCommand(CLI::App& program) {
    // Shared with the callback, which runs after this function has returned and reads what the
    // options stored here.
    auto args = std::make_shared<ParseArguments>();
    CLI::App* command = AddCommand(program, kParseCommand, [args] { return Parse(*args); });
    command->add_option("--pattern", args->pattern, "the arming pattern the blocks should come from")
        ->type_name("PATTERN");
    AddModuleOptions(command, &args->settings);
    command->add_flag("--json", args->json, "one JSON line per block");
    // Required, so a command line without a block is a usage error and Parse has at least one path
    // to work on.
    command->add_option("RESULT", args->results, "detection result block files")->required();
}

}  // namespace kxvedra
