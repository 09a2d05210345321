// The whole road of one enrollment and one detection, through the module's
// COM interface as the platform drives it, over a real base model store on
// disk with two languages whose models detect their synthetic keyword:
// GetCapabilities, VerifyUserKeyword for every recording,
// ComputeAndAddUserModelData into one stream, BuildArmingPatternData for one
// and for two selectors, and detection results made from each pattern (both
// forms) read back by ParseDetectionResultData.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/media_foundation.h"
#include "tests/arming/adapter_session.h"
#include "tests/enrollment/synthetic_languages.h"

namespace {

using kxarming::Pattern;
using kxarming::ResultForm;
using kxenroll::English;
using kxenroll::German;
using kxenroll::SyntheticLanguage;

// Takes one user through enrollment in two languages and then feeds hand-made detection results
// back to the same adapter. The fixture fills the store and writes the configuration before the
// first call, and the capabilities are read before anything is verified. Both enrollments go into
// one stream, and the armed patterns are built from that stream. The detection part scans no
// audio: the test picks the confidence levels itself, from the thresholds in the pattern's own
// records, so it checks how levels turn into a keyword, a language and a user match.
KEYWORDID IdOf(const SyntheticLanguage& language) { return static_cast<KEYWORDID>(language.keyword_id); }

class WholeRoad : public kxarming::AdapterSession {
protected:
    static void SetUpTestSuite() {
        English();
        German();
    }

    // Both folders are in the store before Configure runs, and ExpectCapabilities later expects
    // exactly these two languages and their keywords.
    void SetUp() override {
        AdapterSession::SetUp();
        store_.Add(kxenroll::FolderOf(English()));
        store_.Add(kxenroll::FolderOf(German()));
        Configure();
    }

    // The platform's order: capabilities first.
    void ExpectCapabilities() {
        BOOL supports = FALSE;
        KEYWORDID* ids = nullptr;
        LANGID* languages = nullptr;
        ULONG id_count = 0, language_count = 0;
        IMFMediaType* type = nullptr;
        ASSERT_EQ(adapter_->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type), S_OK);
        // The lists are copied before the arrays are freed below, and sorted so that the order the
        // adapter reports does not matter. The expected lists are therefore in ascending order,
        // which puts German before English among the languages.
        std::vector<KEYWORDID> id_list(ids, ids + id_count);
        std::vector<LANGID> language_list(languages, languages + language_count);
        std::sort(id_list.begin(), id_list.end());
        std::sort(language_list.begin(), language_list.end());
        EXPECT_EQ(supports, TRUE);
        EXPECT_EQ(id_list, (std::vector<KEYWORDID>{IdOf(English()), IdOf(German())}));
        EXPECT_EQ(language_list, (std::vector<LANGID>{German().language, English().language}));
        // The caller owns both arrays and the media type: the arrays go back through
        // CoTaskMemFree, the type through Release.
        CoTaskMemFree(ids);
        CoTaskMemFree(languages);
        type->Release();
    }

    // Every recording checked by VerifyUserKeyword, then all of them
    // enrolled.
    void VerifyAndEnroll(IStream* stream, const SyntheticLanguage& language) {
        std::vector<IMFMediaBuffer*> buffers;
        for (const std::vector<int16_t>& samples : kxenroll::Recordings(language, 10, 5)) {
            IMFMediaBuffer* buffer = nullptr;
            ASSERT_EQ(KxCreateSampleBuffer(samples.data(), samples.size(), &buffer), S_OK);
            EXPECT_EQ(adapter_->VerifyUserKeyword(stream, IdOf(language), language.language, 0, buffer), S_OK)
                << "recording " << buffers.size() << " of " << language.phrase;
            // The reference is kept after the check, because the same buffers are enrolled below;
            // they are released once that call has returned.
            buffers.push_back(buffer);
        }
        LONG end_position = 0;
        EXPECT_EQ(adapter_->ComputeAndAddUserModelData(stream, {IdOf(language), language.language}, &end_position,
                                                       buffers.data(), static_cast<ULONG>(buffers.size())),
                  S_OK);
        for (IMFMediaBuffer* buffer : buffers) buffer->Release();
    }

    // The answer for `levels` in both forms of the result.
    void ExpectDetection(const Pattern& pattern, const std::vector<uint8_t>& levels, const SyntheticLanguage& language,
                         BOOL user_match) {
        // Both forms carry the same levels and must give the same answer. Start and end are
        // expected to be 0 in either.
        for (ResultForm form : {ResultForm::kWithModel, ResultForm::kRaw}) {
            SCOPED_TRACE(form == ResultForm::kWithModel ? "with model" : "raw");
            const kxarming::Detection d = Parse(kxarming::ResultFromPattern(pattern, form, levels));
            EXPECT_EQ(d.hr, S_OK);
            EXPECT_EQ(d.keyword, IdOf(language));
            EXPECT_EQ(d.language, language.language);
            EXPECT_EQ(d.user_match, user_match);
            EXPECT_EQ(d.start, 0u);
            EXPECT_EQ(d.end, 0u);
        }
    }
};

TEST_F(WholeRoad, EnrollArmAndDetectInTwoLanguages) {
    ExpectCapabilities();
    IStream* stream = kxarming::NewStream();
    VerifyAndEnroll(stream, English());
    VerifyAndEnroll(stream, German());
    const std::vector<kxarming::Section> sections = kxarming::SectionsOf(kxarming::ReadStream(stream));
    // One section per enrolled language: the second enrollment must add to the stream and not
    // replace the first.
    ASSERT_EQ(sections.size(), 2u);

    // One selector: the English keyword with its pair.
    const Pattern one = ArmedPattern(stream, {{IdOf(English()), English().language}});
    ASSERT_EQ(one.records.size(), 1u);
    EXPECT_EQ(one.header.detection_mode, 2u);
    EXPECT_EQ(one.view.layout.pair_count, 1u);
    // Apart from the model, the size is 74 bytes plus 4 + 230 = 234 for each selector, so 308 here
    // and 542 with two selectors.
    EXPECT_EQ(one.header.size, 74 + one.model.size() + 4 * 1 + 230 * 1);
    const KeywordThresholdRecord& levels = one.records[0];
    EXPECT_EQ(one.thresholds, (std::vector<uint32_t>{levels.keyword_conf_lvl, levels.user_conf_lvl}));
    // These levels equal the thresholds exactly, so the detections below also show that reaching a
    // threshold is enough.
    const uint8_t keyword_level = static_cast<uint8_t>(levels.keyword_conf_lvl);
    const uint8_t user_level = static_cast<uint8_t>(levels.user_conf_lvl);
    const uint8_t keyword_only_level = static_cast<uint8_t>(levels.keyword_only_conf_lvl);
    {
        SCOPED_TRACE("one selector, the user");
        ExpectDetection(one, {keyword_level, user_level}, English(), TRUE);
    }
    {
        SCOPED_TRACE("one selector, someone else");
        // The user level 0 misses the pair's threshold, so the keyword has to be accepted at its
        // keyword-only level, and the user match is FALSE.
        ExpectDetection(one, {keyword_only_level, 0}, English(), FALSE);
    }

    // Two selectors: both keywords, both pairs (user-major, keyword order).
    const Pattern two =
        ArmedPattern(stream, {{IdOf(English()), English().language}, {IdOf(German()), German().language}});
    ASSERT_EQ(two.records.size(), 2u);
    EXPECT_EQ(two.view.layout.pair_count, 2u);
    // The user enrolled in two languages counts once, with one pair for each keyword.
    EXPECT_EQ(two.user_count, 1u);
    EXPECT_EQ(two.languages, (std::vector<uint16_t>{English().language, German().language}));
    EXPECT_EQ(two.header.size, 74 + two.model.size() + 4 * 2 + 230 * 2);
    {
        SCOPED_TRACE("two selectors, English by the user");
        // The levels are English keyword, German keyword, English pair, German pair. The values
        // were read from the English record of the first pattern and serve for German below too,
        // so German's thresholds must not be higher.
        ExpectDetection(two, {keyword_level, 0, user_level, 0}, English(), TRUE);
    }
    {
        SCOPED_TRACE("two selectors, German by the user");
        ExpectDetection(two, {0, keyword_level, 0, user_level}, German(), TRUE);
    }
    {
        SCOPED_TRACE("two selectors, German by someone else");
        // English stays at 0 and is not detected; German passes at the keyword-only level without
        // its pair.
        ExpectDetection(two, {0, keyword_only_level, 0, 0}, German(), FALSE);
    }
    stream->Release();
}

}  // namespace
