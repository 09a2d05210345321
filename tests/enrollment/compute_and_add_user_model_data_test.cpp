// ComputeAndAddUserModelData through the module's COM interface, with base
// models that really detect their keyword: what a successful enrollment
// leaves in the stream, and that a failed one leaves the stream exactly as it
// was (also when a stream call fails part way).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/media_foundation.h"
#include "tests/arming/adapter_session.h"
#include "tests/enrollment/synthetic_languages.h"
#include "tests/support/failing_stream.h"

namespace {

using kxarming::kGenFailure;
using kxarming::Section;
using kxarming::Settings;
using kxenroll::English;
using kxenroll::German;
using kxenroll::SyntheticLanguage;

// The version the base folders are stored with. The tests place stored sections around it: one at
// 4 (newer) must make the enrollment fail, one at 2 (older) is dropped and started over, and one
// at 3 is extended.
constexpr uint32_t kBaseVersion = 3;
// No base folder is added for this language, so its section in a stream can only be carried along
// by an enrollment, not rebuilt.
constexpr LANGID kFrench = 0x040C;

// Pairs the language's own keyword id with its LANGID, the combination that is offered. Tests that
// need a mismatch write the KEYWORDSELECTOR out by hand.
KEYWORDSELECTOR SelectorOf(const SyntheticLanguage& language) {
    return {static_cast<KEYWORDID>(language.keyword_id), language.language};
}

// SetUp only puts the English folder in the store. Each test calls Start itself, after it has
// added further folders or chosen its settings, and may call it again with other settings.
class Enrollment : public kxarming::AdapterSession {
protected:
    // English is trained once, before the first test's clock starts; the
    // tests that need German add it themselves.
    static void SetUpTestSuite() { English(); }

    void SetUp() override {
        AdapterSession::SetUp();
        store_.Add(kxenroll::FolderOf(English(), kBaseVersion));
    }

    void AddGerman() { store_.Add(kxenroll::FolderOf(German(), kBaseVersion)); }

    // One call with fresh media buffers holding `recordings`.
    HRESULT Enroll(IStream* stream, KEYWORDSELECTOR selector, const std::vector<std::vector<int16_t>>& recordings) {
        // Holds one reference per buffer, given back in the loop after the call whether the
        // enrollment succeeded or not. EXPECT is used because a fatal ASSERT cannot stand in a
        // function that returns a value.
        std::vector<IMFMediaBuffer*> buffers;
        for (const auto& samples : recordings) {
            IMFMediaBuffer* buffer = nullptr;
            EXPECT_EQ(KxCreateSampleBuffer(samples.data(), samples.size(), &buffer), S_OK);
            buffers.push_back(buffer);
        }
        const HRESULT hr = adapter_->ComputeAndAddUserModelData(stream, selector, nullptr, buffers.data(),
                                                                static_cast<ULONG>(buffers.size()));
        for (IMFMediaBuffer* buffer : buffers) buffer->Release();
        return hr;
    }

    // A different first_seed gives different recordings of the same keyword. Tests that enroll
    // twice change it so that a retrained model can be told from one that was merely kept.
    HRESULT Enroll(IStream* stream, const SyntheticLanguage& language, uint32_t first_seed = 10) {
        return Enroll(stream, SelectorOf(language), kxenroll::Recordings(language, first_seed));
    }

    // The stream after a successful first enrollment of `language`.
    std::vector<uint8_t> EnrolledStream(const SyntheticLanguage& language) {
        // Starts from an empty stream and hands back only the bytes, so a test can build as many
        // independent streams from the same enrollment as it needs.
        IStream* stream = kxarming::NewStream();
        EXPECT_EQ(Enroll(stream, language), S_OK);
        std::vector<uint8_t> bytes = kxarming::ReadStream(stream);
        stream->Release();
        return bytes;
    }

    // A section of `language` whose model is the base model with these
    // users and pairs (builder mixtures), at `version`.
    static Section StoredSection(const SyntheticLanguage& language, std::vector<std::string> users,
                                 std::vector<kxtest::PairSpec> pairs, uint32_t version = kBaseVersion,
                                 const std::vector<kxtest::KeywordSpec>& extra_keywords = {}) {
        // Works on a copy of the recipe, so the language's shared one stays as it is. Extra
        // keywords go behind its own: with one extra keyword on English, a pair with keyword = 0
        // means "tritone" and keyword = 1 the extra one.
        kxtest::ModelSpec recipe = language.recipe;
        for (const kxtest::KeywordSpec& keyword : extra_keywords) recipe.keywords.push_back(keyword);
        recipe.users = std::move(users);
        recipe.pairs = std::move(pairs);
        // The table has to name the keywords the model holds, in the same order. All extra
        // keywords get id 50, so the ids stay distinct only while there is at most one of them.
        std::vector<kxtest::ConfiguredKeyword> table = {{language.keyword_id, language.phrase}};
        for (const kxtest::KeywordSpec& keyword : extra_keywords) table.push_back({50, keyword.name});
        return Section{language.language, version, kxarming::TableBytes(table), kxtest::BuildModel(recipe)};
    }

    // Enrolls over `before` and expects the failure to leave it untouched.
    void ExpectFailureLeavesStream(const std::vector<uint8_t>& before, KEYWORDSELECTOR selector,
                                   const std::vector<std::vector<int16_t>>& recordings) {
        // Each check builds its own stream from the bytes, so one case cannot influence the next
        // even if it did change its stream.
        IStream* stream = kxarming::NewStream(before);
        EXPECT_EQ(Enroll(stream, selector, recordings), kGenFailure);
        EXPECT_EQ(kxarming::ReadStream(stream), before) << "a failed enrollment leaves the stream as it was";
        stream->Release();
    }
};

TEST_F(Enrollment, TheFirstEnrollmentWritesTheStreamHeaderAndOneSection) {
    Start();
    const std::vector<uint8_t> bytes = EnrolledStream(English());
    // The smallest stream with a section in it: 32 bytes of stream header and 32 of section
    // header. The check is fatal because the copy below reads from the start of the bytes.
    ASSERT_GE(bytes.size(), 64u);
    UserModelStreamHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    EXPECT_EQ(header.magic, kUserModelStreamMagic);
    EXPECT_EQ(header.version, 0x101u);
    // Here the field counts the stream header too. With a payload of 1000 bytes the stream is 32 +
    // 32 + 1000 = 1064 bytes long and the field says 1064; after a re-enrollment of the same size
    // it would say 1032.
    EXPECT_EQ(header.length, bytes.size()) << "32 for the header, then 32 + payload per appended section";
    for (uint8_t reserved : header.reserved) EXPECT_EQ(reserved, 0);

    const std::vector<Section> sections = kxarming::SectionsOf(bytes);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].language, English().language);
    EXPECT_EQ(sections[0].model_version, kBaseVersion);
    // The section carries the base folder's keyword table byte for byte, not one rebuilt from the
    // model.
    EXPECT_EQ(sections[0].table, kxarming::TableOf(kxenroll::FolderOf(English(), kBaseVersion)));
    const kxarming::ModelContent content = kxarming::ContentOf(sections[0].model);
    ASSERT_EQ(content.status, SML_STATUS_SUCCESS);
    EXPECT_EQ(content.keywords, std::vector<std::string>{"tritone"});
    EXPECT_EQ(content.users, std::vector<std::string>{"KXUSER"});
    EXPECT_EQ(content.pair_count, 1);
}

// The second call meets a section that already has a "KXUSER" pair for this keyword. One section,
// one user and one pair afterwards show that it was replaced, and the differing model bytes show
// that the earlier pair was not simply left in place.
TEST_F(Enrollment, EnrollingTheSameKeywordAgainReplacesTheEarlierPair) {
    Start();
    IStream* stream = kxarming::NewStream();
    ASSERT_EQ(Enroll(stream, English(), 10), S_OK);
    const std::vector<uint8_t> first = kxarming::ReadStream(stream);
    ASSERT_EQ(Enroll(stream, English(), 30), S_OK);
    const std::vector<uint8_t> second = kxarming::ReadStream(stream);
    stream->Release();
    const std::vector<Section> sections = kxarming::SectionsOf(second);
    ASSERT_EQ(sections.size(), 1u);
    const kxarming::ModelContent content = kxarming::ContentOf(sections[0].model);
    EXPECT_EQ(content.users, std::vector<std::string>{"KXUSER"});
    EXPECT_EQ(content.pair_count, 1);
    EXPECT_NE(sections[0].model, kxarming::SectionsOf(first)[0].model) << "trained again on the new recordings";
    UserModelStreamHeader header;
    std::memcpy(&header, second.data(), sizeof(header));
    EXPECT_EQ(header.length, second.size() - 32) << "a removal rewrites the length as the stream's length - 32";
}

// An update takes the language's section out and appends the new one. The order therefore goes
// from English, to English and German, and after the second English enrollment to German and
// English.
TEST_F(Enrollment, EachLanguageHasItsSectionAndTheLastUpdatedComesLast) {
    AddGerman();
    Start();
    IStream* stream = kxarming::NewStream();
    ASSERT_EQ(Enroll(stream, English()), S_OK);
    // Copied out before the German enrollment, as the reference for the bytes that must not change
    // when another language is added.
    const Section english = kxarming::SectionsOf(kxarming::ReadStream(stream))[0];
    ASSERT_EQ(Enroll(stream, German()), S_OK);
    std::vector<Section> sections = kxarming::SectionsOf(kxarming::ReadStream(stream));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].language, English().language);
    EXPECT_EQ(sections[0].model, english.model) << "the other language's section is kept as it was";
    EXPECT_EQ(sections[1].language, German().language);
    ASSERT_EQ(Enroll(stream, English(), 40), S_OK);
    sections = kxarming::SectionsOf(kxarming::ReadStream(stream));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].language, German().language);
    EXPECT_EQ(sections[1].language, English().language);
    stream->Release();
}

// The earlier enrollment is removed from the model in memory: a call that
// fails after that leaves the stream byte for byte as it was.
TEST_F(Enrollment, AFailedReEnrollmentKeepsTheEarlierOne) {
    Start();
    const std::vector<uint8_t> enrolled = EnrolledStream(English());
    const std::vector<int16_t> silence(32000, 0);
    // Unlike silence, noise has a signal level but no keyword in it, so it covers recordings that
    // a check for emptiness or low level alone would let through.
    const std::vector<int16_t> noise = kxtest::MakeNoise(32000, {.seed = 5, .level_dbfs = -30.0});
    ExpectFailureLeavesStream(enrolled, SelectorOf(English()), {silence, silence});
    ExpectFailureLeavesStream(enrolled, SelectorOf(English()), {noise, noise, noise});
    // Good recordings with a single silent one at the end: one bad recording must fail the whole
    // call instead of being left out of the training.
    std::vector<std::vector<int16_t>> some_bad = kxenroll::Recordings(English(), 50);
    some_bad.push_back(silence);
    ExpectFailureLeavesStream(enrolled, SelectorOf(English()), some_bad);
}

TEST_F(Enrollment, FailuresLeaveTheStreamAsItWas) {
    Start();
    const std::vector<uint8_t> enrolled = EnrolledStream(English());
    const auto good = kxenroll::Recordings(English());
    // Each row departs from a working enrollment in its selector, its stream or its recordings and
    // keeps the other two usable, so the failure can be put down to that one part.
    const struct {
        const char* name;
        std::vector<uint8_t> stream;
        KEYWORDSELECTOR selector;
        std::vector<std::vector<int16_t>> recordings;
    } cases[] = {
        {"keyword the language does not offer", enrolled, {static_cast<KEYWORDID>(9), English().language}, good},
        {"keyword of another language",
         enrolled,
         {static_cast<KEYWORDID>(kxenroll::kGermanKeywordId), English().language},
         good},
        {"language without base model", enrolled, {static_cast<KEYWORDID>(1), 0x040C}, good},
        {"stored section newer than the base",
         kxarming::StreamBytes({StoredSection(English(), {"KXUSER"}, {{.user = 0, .keyword = 0}}, kBaseVersion + 1)}),
         SelectorOf(English()), good},
        {"stored section whose model does not parse",
         [] {
             // Begins as a valid section and has only its model overwritten. Language, version and
             // table still fit, so the section is found and the failure has to come from the model
             // bytes.
             Section section = StoredSection(English(), {}, {});
             section.model.assign(300, 0x5A);
             return kxarming::StreamBytes({section});
         }(),
         SelectorOf(English()), good},
        {"garbage that is no stream", std::vector<uint8_t>(100, 0x33), SelectorOf(English()), good},
        {"garbage after the stream header", kxarming::GarbageTail(kxarming::StreamBytes({})), SelectorOf(English()),
         good},
        {"garbage after the language's section", kxarming::GarbageTail(enrolled), SelectorOf(English()), good},
        {"a section behind garbage", kxarming::GarbageBeforeTheSections(enrolled), SelectorOf(English()), good},
        {"stored model the engine cannot run", kxarming::WithEngineFault(enrolled), SelectorOf(English()), good},
        {"an empty recording", enrolled, SelectorOf(English()), {good[0], {}}},
    };
    // The checks inside are not fatal, so every row runs even after one has failed, and the trace
    // names the row in the output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFailureLeavesStream(c.stream, c.selector, c.recordings);
    }
    // The damaged model still decodes: it is the engine that cannot run it.
    EXPECT_EQ(kxarming::ContentOf(kxarming::SectionsOf(kxarming::WithEngineFault(enrolled))[0].model).status,
              SML_STATUS_SUCCESS);
}

// The stored model has one pair and two keywords. With MaxNumUsers = 1 the call succeeds although
// it ends with two pairs, because the limit is held against the one pair found before the new one
// is added. With 0 users, or with 1 keyword against the two in the model, it fails.
TEST_F(Enrollment, TheLimitsAreCheckedBeforeTheNewPairIsAdded) {
    // param_a is given the language id, which makes this a second keyword of English instead of
    // one from another language.
    const kxtest::KeywordSpec other = {.name = "other", .param_a = English().language};
    // "KXUSER" already trained for another keyword of the language.
    const std::vector<uint8_t> stored = kxarming::StreamBytes(
        {StoredSection(English(), {"KXUSER"}, {{.user = 0, .keyword = 1}}, kBaseVersion, {other})});
    Settings one_user;
    one_user.max_num_users = 1;
    Start(one_user);
    IStream* stream = kxarming::NewStream(stored);
    ASSERT_EQ(Enroll(stream, English()), S_OK) << "one pair is within MaxNumUsers = 1";
    const std::vector<Section> sections = kxarming::SectionsOf(kxarming::ReadStream(stream));
    stream->Release();
    ASSERT_EQ(sections.size(), 1u);
    const kxarming::ModelContent content = kxarming::ContentOf(sections[0].model);
    EXPECT_EQ(content.keywords, (std::vector<std::string>{"tritone", "other"}));
    EXPECT_EQ(content.pair_count, 2);
    // One row per user and one column per keyword: the only user is trained for "tritone" by this
    // call and still has the earlier pair for "other".
    EXPECT_EQ(content.trained, (std::vector<std::vector<int>>{{1, 1}}));

    // The same stored bytes are used again under tighter settings. Start runs once more for each,
    // since the limits belong to the settings it is given.
    Settings no_user;
    no_user.max_num_users = 0;
    Start(no_user);
    ExpectFailureLeavesStream(stored, SelectorOf(English()), kxenroll::Recordings(English()));
    Settings one_keyword;
    one_keyword.max_num_keywords = 1;
    Start(one_keyword);
    ExpectFailureLeavesStream(stored, SelectorOf(English()), kxenroll::Recordings(English()));
}

// Users left without a trained pair (by an earlier product's failed
// enrollment, or a merge) neither list nor block anything: the stored
// model is extended as it stands, and an existing pairless "KXUSER" is
// trained in place.
TEST_F(Enrollment, UsersWithoutPairsDoNotStandInTheWay) {
    Start();
    // "KXUSER" is the last user in each of the three models, which is what lets the check below
    // look at the last row of trained. In the third model it already has a pair for this keyword,
    // so the single pair afterwards means that the old one was replaced.
    for (const Section& stored :
         {StoredSection(English(), {"KXUSER"}, {}), StoredSection(English(), {"bob", "KXUSER"}, {}),
          StoredSection(English(), {"bob", "KXUSER"}, {{.user = 1, .keyword = 0}})}) {
        IStream* stream = kxarming::NewStream(kxarming::StreamBytes({stored}));
        ASSERT_EQ(Enroll(stream, English()), S_OK);
        const std::vector<Section> sections = kxarming::SectionsOf(kxarming::ReadStream(stream));
        stream->Release();
        ASSERT_EQ(sections.size(), 1u);
        const kxarming::ModelContent before = kxarming::ContentOf(stored.model);
        const kxarming::ModelContent after = kxarming::ContentOf(sections[0].model);
        // Compares the names in order. Taking out the earlier pair of the third model must not
        // take its user along, and "bob" keeps his place without a pair.
        EXPECT_EQ(after.users, before.users) << "no user added or removed";
        EXPECT_EQ(after.pair_count, 1);
        EXPECT_EQ(after.trained.back(), std::vector<int>{1}) << "KXUSER is trained";
    }
}

// The counterpart of the newer section, which is a failure. The stored pair belongs to the extra
// keyword, so an implementation that extended the old model would show here as two keywords and
// two pairs.
TEST_F(Enrollment, AnOlderSectionStartsOverFromTheNewBaseModel) {
    const kxtest::KeywordSpec other = {.name = "other", .param_a = English().language};
    Start();
    const std::vector<uint8_t> older = kxarming::StreamBytes(
        {StoredSection(English(), {"KXUSER"}, {{.user = 0, .keyword = 1}}, kBaseVersion - 1, {other})});
    IStream* stream = kxarming::NewStream(older);
    ASSERT_EQ(Enroll(stream, English()), S_OK);
    const std::vector<Section> sections = kxarming::SectionsOf(kxarming::ReadStream(stream));
    stream->Release();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].model_version, kBaseVersion);
    EXPECT_EQ(sections[0].table, kxarming::TableOf(kxenroll::FolderOf(English(), kBaseVersion)));
    const kxarming::ModelContent content = kxarming::ContentOf(sections[0].model);
    EXPECT_EQ(content.keywords, std::vector<std::string>{"tritone"}) << "the older enrollments are dropped";
    EXPECT_EQ(content.pair_count, 1);
}

// Only Configure runs, without the Start the other tests use. The stream is empty to begin with
// and has to stay empty.
TEST_F(Enrollment, NeedsGetCapabilitiesFirst) {
    Configure();
    ExpectFailureLeavesStream({}, SelectorOf(English()), kxenroll::Recordings(English()));
}

TEST_F(Enrollment, AMissingMediaBufferIsAFailureNotACrash) {
    Start();
    IStream* stream = kxarming::NewStream();
    const std::vector<int16_t> samples = kxenroll::Recording(English(), kxtest::LowVoice(), 10);
    IMFMediaBuffer* buffer = nullptr;
    ASSERT_EQ(KxCreateSampleBuffer(samples.data(), samples.size(), &buffer), S_OK);
    // The valid buffer stands before the null one, so it may already have been locked when the
    // missing one is met; the Lock further down checks that it can still be used. The adapter is
    // called directly because Enroll creates a buffer for every recording.
    IMFMediaBuffer* buffers[] = {buffer, nullptr};
    EXPECT_EQ(adapter_->ComputeAndAddUserModelData(stream, SelectorOf(English()), nullptr, buffers, 2), kGenFailure);
    DWORD length = 0;
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK) << "the first recording was unlocked again";
    buffer->Unlock();
    buffer->Release();
    EXPECT_TRUE(kxarming::ReadStream(stream).empty());
    stream->Release();
}

TEST_F(Enrollment, DumpsTheEnrolledModel) {
    const std::filesystem::path drive = UseDriveC();
    Settings settings;
    settings.dump = 1;
    // The order matters: the setting is in place before the adapter is created anew, so the
    // adapter that enrolls has had dump = 1 in force since its creation.
    Configure(settings);
    RecreateAdapter();
    Start(settings);
    const std::vector<uint8_t> bytes = EnrolledStream(English());
    std::ifstream file(drive / "Data" / "Test" / "ComputeAndAddUserSoundModel.bin", std::ios::binary);
    // Only the model is dumped, without section header or table. A file that was not written reads
    // as empty and fails the comparison too.
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}), kxarming::SectionsOf(bytes)[0].model);
}

// Every stream call of an enrollment failed in turn, writes included, and
// every one cut short (a read or write that moves fewer bytes yet reports
// success): the call never crashes; it either succeeds and leaves exactly
// what an undisturbed enrollment leaves, or fails and leaves the stream as
// it was, the earlier enrollment still what a reader finds. The enrolled
// stream has another language's section behind the one replaced, so that
// the replacement also has to move a section it keeps.
TEST_F(Enrollment, AStreamThatFailsAnyOneCallNeverCostsTheEarlierEnrollment) {
    Start();
    const std::vector<uint8_t> enrolled = EnrolledStream(English());
    // Taken from a real enrollment, so that after each injected failure the test can ask for this
    // very model and not just for any section of the language.
    const Section earlier = kxarming::SectionsOf(enrolled)[0];
    const Section other{kFrench, kBaseVersion, kxarming::TableBytes({{5, "bonjour"}}),
                        kxtest::BuildModel({.keywords = {{.name = "bonjour", .param_a = kFrench}}})};
    const std::vector<uint8_t> two_languages = kxarming::StreamBytes({earlier, other});
    // The reference run and all disturbed runs share these recordings; only then can a successful
    // run be compared byte for byte with the undisturbed result. The seed differs from that of the
    // earlier enrollment, so old and new model can be told apart.
    const auto recordings = kxenroll::Recordings(English(), 60);
    for (const std::vector<uint8_t>& before : {std::vector<uint8_t>{}, two_languages}) {
        SCOPED_TRACE(before.empty() ? "empty stream" : "enrolled stream");
        IStream* reference = kxarming::NewStream(before);
        ASSERT_EQ(Enroll(reference, SelectorOf(English()), recordings), S_OK);
        const std::vector<uint8_t> undisturbed = kxarming::ReadStream(reference);
        reference->Release();
        for (const bool shorten : {false, true}) {
            SCOPED_TRACE(shorten ? "cut short" : "failed");
            long writes = 0;
            long failures = 0;
            // n is the number, counted from 1, of the stream call that is disturbed. The loop
            // needs no count known beforehand: if an enrollment makes 40 calls, n = 40 hits the
            // last one, and n = 41 finds calls = 40 < 41, so nothing was injected, the result must
            // equal the undisturbed one and the loop ends.
            for (long n = 1;; ++n) {
                SCOPED_TRACE(n);
                IStream* inner = kxarming::NewStream(before);
                kxtest::FailingStream* stream = kxtest::FailingStream::Wrap(inner);
                if (shorten) {
                    stream->ShortenCall(n);
                } else {
                    stream->FailCall(n);
                }
                const HRESULT hr = Enroll(stream, SelectorOf(English()), recordings);
                // Both values are read before the release below, since the wrapper may be gone
                // after it.
                const kxtest::StreamCall kind = stream->injected_call();
                const long calls = stream->calls();
                stream->Release();
                // Read through the inner stream, which the test still holds a reference to, so the
                // injected fault cannot affect the reading back.
                const std::vector<uint8_t> after = kxarming::ReadStream(inner);
                inner->Release();
                if (calls < n) {
                    EXPECT_EQ(hr, S_OK) << "nothing was injected";
                    EXPECT_EQ(after, undisturbed);
                    break;
                }
                SCOPED_TRACE(kxtest::StreamCallName(kind));
                // Adds 0 or 1 per run. A change of size counts as a write because it alters the
                // stream as well.
                writes += kind == kxtest::StreamCall::kWrite || kind == kxtest::StreamCall::kSetSize;
                if (hr == S_OK) {
                    // Only a seek or size query cut short runs unchanged.
                    EXPECT_TRUE(shorten && kind != kxtest::StreamCall::kRead && kind != kxtest::StreamCall::kWrite);
                    EXPECT_EQ(after, undisturbed);
                    continue;
                }
                // From here on the enrollment has reported failure, which must be the one general
                // code whatever the stream call returned.
                ++failures;
                EXPECT_EQ(hr, kGenFailure) << std::hex << hr;
                EXPECT_EQ(after, before) << "a failed enrollment leaves the stream as it was";
                // Beyond the equal bytes, both sections must be found by a lookup by language. An
                // empty stream has no earlier enrollment to look for.
                if (!before.empty()) {
                    EXPECT_EQ(kxarming::StoredModel(after, English().language), earlier.model)
                        << "the earlier enrollment is what a reader finds";
                    EXPECT_EQ(kxarming::StoredModel(after, other.language), other.model);
                }
            }
            // Guards against a loop that ends at once without having injected anything, which
            // would pass all the checks above.
            EXPECT_GT(failures, 0);
            if (!shorten) {
                EXPECT_GE(writes, 3) << "the writes were failed too, not only the reads";
            }
        }
    }
}

}  // namespace

namespace {

// The library's enrollment of `recordings` into `base` with the keyword
// searched at `level`.
std::vector<uint8_t> LibraryEnrollment(std::vector<uint8_t> base, const std::string& phrase, uint32_t level,
                                       std::vector<std::vector<int16_t>> recordings) {
    // The library takes pointers to data that is not const, which is why base and recordings come
    // in by value. They have to live until the enrollment below is done.
    const SmlModelBlob in{base.data(), uint32_t(base.size())};
    uint32_t size = 0;
    EXPECT_EQ(sml_get_user_model_size(&in, phrase.c_str(), "KXUSER", &size), SML_STATUS_SUCCESS);
    std::vector<SmlRecording> records;
    for (auto& r : recordings) records.push_back({r.data(), uint32_t(r.size())});
    std::vector<const SmlRecording*> pointers;
    // A second loop on purpose: growing records may move its elements, so their addresses are
    // taken only once it is complete.
    for (auto& r : records) pointers.push_back(&r);
    // The size asked for beforehand is the room to provide. The call sets model.size to what it
    // really wrote, and the vector is cut to that before it is compared.
    std::vector<uint8_t> out(size);
    SmlModelBlob model{out.data(), size};
    int16_t confidence = 0;
    EXPECT_EQ(sml_create_user_model_at_level(&in, phrase.c_str(), "KXUSER", nullptr, level, uint32_t(pointers.size()),
                                             pointers.data(), &model, &confidence),
              SML_STATUS_SUCCESS);
    out.resize(model.size);
    return out;
}

// The user is trained with the keyword searched at the level the detector
// will be armed with for them, the config's KEYWORD_CONF_LVL: the stored
// model is the library's enrollment of the same recordings at that level,
// byte for byte.
TEST_F(Enrollment, TheStoredModelIsTheLibrarysEnrollmentAtTheKeywordLevel) {
    // Two levels, so that an adapter with a fixed level would match at most one of them, provided
    // the level shows in the model.
    for (const uint32_t level : {55u, 90u}) {
        kxtest::LanguageFolder folder = kxenroll::FolderOf(English(), kBaseVersion);
        folder.keyword_conf_lvl = level;
        // Adds the folder with the same language and version as the one from SetUp, but with this
        // level, and before Start. The returned base model is what the library enrolls into, so
        // both sides begin with the same bytes.
        const std::vector<uint8_t> base = store_.Add(folder);
        Start();
        IStream* stream = kxarming::NewStream();
        ASSERT_EQ(Enroll(stream, English()), S_OK) << "level " << level;
        const std::vector<Section> sections = kxarming::SectionsOf(kxarming::ReadStream(stream));
        stream->Release();
        ASSERT_EQ(sections.size(), 1u);
        // The recordings here must be the ones Enroll makes with its default seed; with others the
        // two models would differ even at the right level.
        EXPECT_EQ(sections[0].model, LibraryEnrollment(base, English().phrase, level, kxenroll::Recordings(English())))
            << "level " << level;
    }
}

}  // namespace
