// The trained-model cache gives back exactly what training gives, takes
// nothing but a whole entry of the same training, and writes a damaged or
// foreign entry again. Each case trains under a name of its own, so that
// cases running side by side (one process each under CTest) never share an
// entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/keyword_trainer.h"
#include "tests/support/sha256.h"
#include "tests/support/trained_model_cache.h"
#include "tests/support/trained_model_file.h"

namespace kxtest {
namespace {

// As small as a training gets (it runs once per damaged entry below, under
// qemu too): three examples, one negative, no confusable words.
TrainOptions SmallTraining(const std::string& name) {
    // Settings, voices and noise level keep their defaults. The name is an input of both the key
    // and the alias, so two cases that differ in nothing else still get separate files.
    return {.keyword = MakeSyntheticKeyword({.seed = 3}),
            .examples = 3,
            .name = name,
            .negatives = 1,
            .confusables = false};
}

// A path that cannot be opened gives an empty vector, not an error, so a missing entry shows up
// below as a failed comparison with the expected bytes.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the cache directory first, since a case may plant an entry before anything else has
// written there. The stream is flushed and closed when it goes out of scope, so the file is
// complete by the time the caller reads it.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Serialises a model so that two can be compared as plain vectors. The same bytes form the payload
// that follows the header in a cache entry.
std::vector<uint8_t> Bytes(const kxbuild::TrainedModel& model) { return TrainedModelBytes(model); }

// One small training: its set, settings, key and the model fresh from the trainer.
struct Training {
    // Trains once outside the cache to get the reference the cases compare against. The key is
    // dereferenced unchecked, which holds because SmallTraining sets no progress callback; with
    // one, TrainingKey returns nothing.
    explicit Training(const std::string& name)
        : options(SmallTraining(name)),
          set(SyntheticTrainingSet(options)),
          key(*TrainingKey(set, options.settings)),
          path(TrainedModelCachePath(key)),
          fresh(TrainKeywordModelUncached(set, options.settings)) {}
    // The declaration order matters: members are initialised in this order, and set reads options,
    // key reads both, path reads key. Moving one above what it reads would use an uninitialised
    // member.
    TrainOptions options;
    KeywordTrainingSet set;
    Sha256Digest key;
    std::filesystem::path path;
    TrainedModel fresh;
};

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The lengths exercise the padding. 56 bytes leave 8 free in a 64-byte block, but the end
    // marker and the length field need 9, so a second block follows. A million bytes are exactly
    // 15625 blocks, so there the padding fills a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // two blocks of padding
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexOf(Sha256Of(c.message.data(), c.message.size())), c.digest) << c.message.size() << " bytes";
    }
    // Fed in uneven pieces, the same digest.
    Sha256 pieces;
    const std::string& long_message = cases[3].message;
    // Piece lengths run 1, 8, 15 and so on up to 127 and 134, then 10, 17 and onwards, so they
    // fall short of a 64-byte block, straddle it and span more than two. The offset advances by
    // the old step before the new one is computed.
    for (size_t at = 0, step = 1; at < long_message.size(); at += step, step = step % 131 + 7) {
        // The last piece is cut to what is left of the message.
        pieces.Add(long_message.data() + at, std::min(step, long_message.size() - at));
    }
    EXPECT_EQ(HexOf(pieces.Finish()), cases[3].digest);
}

TEST(TrainedModelCache, CachedModelIsTheTrainedModelByteForByte) {
    const Training t("cache-fresh");
    // An entry left by an earlier run would turn the first call into a read. Removing a path that
    // does not exist is no error.
    std::filesystem::remove(t.path);
    const TrainedModel first = TrainKeywordModel(t.options);  // trains and writes the entry
    ASSERT_TRUE(std::filesystem::exists(t.path)) << t.path;
    EXPECT_EQ(ReadFile(t.path), TrainedModelCacheEntry(t.key, t.fresh));
    const TrainedModel cached = TrainKeywordModel(t.options);  // reads it
    // Blob and recipe are compared beside the serialised bytes, for the trained and the cached
    // model alike. Recipes are compared through the model that BuildModel makes of them.
    for (const TrainedModel* model : {&first, &cached}) {
        EXPECT_EQ(Bytes(*model), Bytes(t.fresh));
        EXPECT_EQ(model->blob, t.fresh.blob);
        EXPECT_EQ(BuildModel(model->recipe), BuildModel(t.fresh.recipe)) << "the recipe follows the description";
    }
    // And what it keeps decodes to the same model.
    const std::vector<uint8_t> payload = Bytes(t.fresh);
    const std::optional<kxbuild::TrainedModel> back = TrainedModelFromBytes(payload.data(), payload.size());
    ASSERT_TRUE(back.has_value());
    // Encoding the decoded model again must give the same payload, so a field lost in decoding but
    // present in the bytes would show here.
    EXPECT_EQ(Bytes(*back), payload);
}

TEST(TrainedModelCache, AWholeEntryOfTheSameTrainingIsTaken) {
    // A planted entry with the right key but another model shows the model
    // comes from the entry, not from training again.
    const Training t("cache-planted");
    kxbuild::TrainedModel planted = t.fresh;
    // The name changes after the key was computed, so the entry stays valid for this training, yet
    // holds a name that the options do not contain.
    planted.name = "planted";
    WriteFile(t.path, TrainedModelCacheEntry(t.key, planted));
    EXPECT_EQ(TrainKeywordModel(t.options).name, "planted");
    // The planted model sits under a valid key and would be served to a later run of the same
    // training.
    std::filesystem::remove(t.path);
}

TEST(TrainedModelCache, DamagedOrForeignEntriesAreRefusedAndReplaced) {
    const Training t("cache-damaged");
    const std::vector<uint8_t> good = TrainedModelCacheEntry(t.key, t.fresh);
    Sha256Digest other_key = t.key;
    // One flipped bit in the last byte is enough for a foreign key, and it catches a comparison
    // that stops early.
    other_key[31] ^= 1;
    // The header length is derived, not fixed: whatever precedes the payload. Its last 40 bytes
    // are the payload size in 8 bytes and then the 32-byte checksum, which the offsets below rely
    // on.
    const size_t header = good.size() - Bytes(t.fresh).size();
    struct Damage {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
    };
    // The lambdas capture good, header, other_key and t by reference and build their bytes when
    // called. Each starts from a copy of the good entry or builds a new one, so the damages do not
    // add up.
    const Damage damages[] = {
        {"empty", [] { return std::vector<uint8_t>{}; }},
        {"header only", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(header)); }},
        {"last byte missing", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 1); }},
        {"a byte appended",
         [&] {
             auto b = good;
             b.push_back(0);
             return b;
         }},
        {"magic",
         [&] {
             auto b = good;
             b[0] ^= 0x20;
             return b;
         }},
        {"payload byte flipped",
         [&] {
             auto b = good;
             // Hits the middle of the payload. The length is unchanged, so the size field still
             // agrees and the checksum has to catch it.
             b[header + (b.size() - header) / 2] ^= 0x01;
             return b;
         }},
        {"checksum byte flipped",
         [&] {
             auto b = good;
             // The checksum ends right before the payload, so header - 1 is its last byte.
             b[header - 1] ^= 0x80;
             return b;
         }},
        {"another training's entry", [&] { return TrainedModelCacheEntry(other_key, t.fresh); }},
        {"a payload that is not one model, checksum matching",
         [&] {
             // The good payload and one byte more, under its own size and
             // checksum: only the decoder can refuse it.
             std::vector<uint8_t> b = good;
             // The payload has to be copied out before the resize below cuts it off.
             std::vector<uint8_t> payload(b.begin() + static_cast<long>(header), b.end());
             payload.push_back(7);
             const Sha256Digest sum = Sha256Of(payload.data(), payload.size());
             b.resize(header);
             // Writes the size lowest byte first: a payload of 1001 bytes (0x3E9) is stored as E9,
             // 03 and six zeros.
             for (int i = 0; i < 8; ++i) b[header - 40 + i] = static_cast<uint8_t>(payload.size() >> (8 * i));
             // At this point b ends with the header, so its last 32 bytes are the checksum.
             // Appending the payload first would make this overwrite payload bytes.
             std::copy(sum.begin(), sum.end(), b.end() - 32);
             b.insert(b.end(), payload.begin(), payload.end());
             return b;
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        WriteFile(t.path, damage.make());
        // The direct read has to come before TrainKeywordModel, which replaces the damaged file
        // with a good one.
        EXPECT_FALSE(ReadTrainedModelCacheEntry(t.path, t.key).has_value());
        EXPECT_EQ(Bytes(TrainKeywordModel(t.options)), Bytes(t.fresh));
        EXPECT_EQ(ReadFile(t.path), good) << "the entry is written again";
    }
    std::filesystem::remove(t.path);
}

TEST(TrainedModelCache, TruncatedPayloadsNeverDecode) {
    const Training t("cache-truncated");
    const std::vector<uint8_t> payload = Bytes(t.fresh);
    // Tries 0 to 8 one by one, then grows by about an eighth: 10, 12, 14, 16, 19. Short prefixes
    // are covered densely while the count stays small for a large payload. The full length is
    // excluded, as it does decode. No checksum is involved here, so the decoder alone must notice
    // the cut.
    for (size_t size = 0; size < payload.size(); size += 1 + size / 8) {
        EXPECT_FALSE(TrainedModelFromBytes(payload.data(), size).has_value()) << size << " of " << payload.size();
    }
}

TEST(TrainedModelCache, EveryInputOfTheTrainingChangesTheKey) {
    const TrainOptions options = SmallTraining("cache-key");
    const KeywordTrainingSet set = SyntheticTrainingSet(options);
    const Sha256Digest key = *TrainingKey(set, options.settings);
    struct Change {
        const char* name;
        std::function<void(KeywordTrainingSet&, TrainerSettings&)> apply;
    };
    // Indexing positives[1] and samples[100] and popping a negative need a set at least that
    // large, so shrinking SmallTraining can break them. The variance floor moves by one part in
    // ten million, which a key built from a few printed digits would miss.
    const Change changes[] = {
        {"one sample", [](KeywordTrainingSet& s, TrainerSettings&) { s.positives[1].samples[100] ^= 1; }},
        {"a keyword label", [](KeywordTrainingSet& s, TrainerSettings&) { s.positives[0].keyword_end += 1; }},
        {"a negative dropped", [](KeywordTrainingSet& s, TrainerSettings&) { s.negatives.pop_back(); }},
        {"a user", [](KeywordTrainingSet& s, TrainerSettings&) { s.users.push_back({.user = "u", .recordings = {}}); }},
        {"the name", [](KeywordTrainingSet& s, TrainerSettings&) { s.name += "x"; }},
        {"the seed", [](KeywordTrainingSet&, TrainerSettings& t) { t.seed += 1; }},
        {"the states", [](KeywordTrainingSet&, TrainerSettings& t) { t.states += 1; }},
        {"the variance floor", [](KeywordTrainingSet&, TrainerSettings& t) { t.variance_floor *= 1.0000001; }},
        {"the end settings", [](KeywordTrainingSet&, TrainerSettings& t) { t.end.max_wait += 1; }},
        {"the threads", [](KeywordTrainingSet&, TrainerSettings& t) { t.threads = 2; }},
    };
    for (const Change& change : changes) {
        // Fresh copies per change, so that a differing key can be put down to that change alone.
        KeywordTrainingSet s = set;
        TrainerSettings t = options.settings;
        change.apply(s, t);
        EXPECT_NE(TrainingKey(s, t), key) << change.name;
    }
    EXPECT_EQ(TrainingKey(set, options.settings), key) << "the key is a function of the inputs";
    // An otherwise unchanged training with a callback gets no key at all, not merely a different
    // one.
    TrainerSettings watched = options.settings;
    watched.progress = [](std::string_view, size_t, size_t) {};
    EXPECT_FALSE(TrainingKey(set, watched).has_value()) << "a training with a progress callback is not cached";
}

TEST(TrainedModelCache, ConcurrentTrainingsAgreeAndLeaveAWholeEntry) {
    const Training t("cache-threads");
    std::filesystem::remove(t.path);
    // Sized before the threads start: each thread writes its own element and the vector does not
    // reallocate under them.
    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value, because the loop variable moves on while the thread
        // runs. The rest is shared by reference and outlives the threads through the joins below.
        threads.emplace_back([&, i] { results[i] = Bytes(TrainKeywordModel(t.options)); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<uint8_t>& result : results) EXPECT_EQ(result, Bytes(t.fresh));
    EXPECT_EQ(ReadFile(t.path), TrainedModelCacheEntry(t.key, t.fresh));
    for (const auto& entry : std::filesystem::directory_iterator(t.path.parent_path())) {
        // Looks for this entry's own path followed by .tmp. Other cases may be writing to the same
        // directory at this moment, and their temporary files must not fail this one.
        EXPECT_EQ(entry.path().string().find(t.path.string() + ".tmp"), std::string::npos)
            << "a temporary file left behind: " << entry.path();
    }
    std::filesystem::remove(t.path);
}

TEST(TrainedModelCache, AnAliasLeadsToTheTrainingsEntryAndADamagedOneIsReplaced) {
    const Training t("cache-alias");
    // Computed from the options alone, without the recordings that the key needs.
    const Sha256Digest alias = *SyntheticTrainingAlias(t.options);
    const std::filesystem::path alias_path = TrainingAliasPath(alias);
    // Without an alias file the next call has to write one, which the assertion after it reads
    // back.
    std::filesystem::remove(alias_path);
    EXPECT_EQ(Bytes(TrainKeywordModel(t.options)), Bytes(t.fresh));
    ASSERT_EQ(ReadTrainingAlias(alias_path, alias), t.key) << "the alias names the training's entry";

    // Found through the alias: the entry planted under the training's key
    // is what comes back, though no recordings were compared.
    kxbuild::TrainedModel planted = t.fresh;
    planted.name = "planted through the alias";
    WriteTrainedModelCacheEntry(t.path, t.key, planted);
    EXPECT_EQ(TrainKeywordModel(t.options).name, "planted through the alias");
    // Puts the true model back, since the checks below expect the bytes of t.fresh from this
    // entry.
    WriteTrainedModelCacheEntry(t.path, t.key, t.fresh);

    // Taken after the alias was confirmed to name t.key; it is the reference for each repair
    // below.
    const std::vector<uint8_t> good = ReadFile(alias_path);
    struct Damage {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    const Damage damages[] = {
        {"empty", [](std::vector<uint8_t>& e) { e.clear(); }},
        {"one byte short", [](std::vector<uint8_t>& e) { e.pop_back(); }},
        {"one byte more", [](std::vector<uint8_t>& e) { e.push_back(0); }},
        {"another magic", [](std::vector<uint8_t>& e) { e[0] ^= 1; }},
        {"another alias", [](std::vector<uint8_t>& e) { e[9] ^= 1; }},
    };
    for (const Damage& damage : damages) {
        std::vector<uint8_t> entry = good;
        damage.apply(entry);
        WriteFile(alias_path, entry);
        EXPECT_FALSE(ReadTrainingAlias(alias_path, alias).has_value()) << damage.name;
        EXPECT_EQ(Bytes(TrainKeywordModel(t.options)), Bytes(t.fresh)) << damage.name;
        EXPECT_EQ(ReadFile(alias_path), good) << damage.name << ": the alias is written again";
    }
    // An alias that names an entry that is not there: the training runs.
    std::vector<uint8_t> elsewhere = good;
    // The last byte belongs to the key the alias names, not to the alias itself, so the file stays
    // well formed and leads to a missing entry.
    elsewhere.back() ^= 1;
    WriteFile(alias_path, elsewhere);
    EXPECT_EQ(Bytes(TrainKeywordModel(t.options)), Bytes(t.fresh));
    EXPECT_EQ(ReadFile(alias_path), good);
    std::filesystem::remove(alias_path);
    std::filesystem::remove(t.path);
}

TEST(TrainedModelCache, EveryOptionChangesTheAlias) {
    const TrainOptions options = SmallTraining("cache-alias-key");
    const Sha256Digest alias = *SyntheticTrainingAlias(options);
    struct Change {
        const char* name;
        std::function<void(TrainOptions&)> apply;
    };
    // The alias covers the options themselves, not their effect: the user examples count although
    // SmallTraining sets no users. The indexed changes need at least one default voice, two
    // segments and two formants in the first, and segment 1 must not already be a tone.
    const Change changes[] = {
        {"the keyword's seed", [](TrainOptions& o) { o.keyword.seed += 1; }},
        {"a segment's pitch", [](TrainOptions& o) { o.keyword.segments[0].pitch_hz += 1.0; }},
        {"a formant", [](TrainOptions& o) { o.keyword.segments[0].formants[1].bandwidth_hz += 1.0; }},
        {"a segment's kind", [](TrainOptions& o) { o.keyword.segments[1].kind = SegmentKind::kTone; }},
        {"the examples", [](TrainOptions& o) { o.examples += 1; }},
        {"the name", [](TrainOptions& o) { o.name += "x"; }},
        {"the seed", [](TrainOptions& o) { o.seed += 1; }},
        {"the noise", [](TrainOptions& o) { o.snr_db += 0.5; }},
        {"a voice", [](TrainOptions& o) { o.voices[0].breathiness += 0.01; }},
        {"a user", [](TrainOptions& o) { o.users.push_back({.name = "u", .voice = LowVoice()}); }},
        {"the user examples", [](TrainOptions& o) { o.user_examples += 1; }},
        {"the negatives", [](TrainOptions& o) { o.negatives += 1; }},
        {"the confusables", [](TrainOptions& o) { o.confusables = !o.confusables; }},
        {"the settings", [](TrainOptions& o) { o.settings.states += 1; }},
    };
    for (const Change& change : changes) {
        TrainOptions changed = options;
        change.apply(changed);
        EXPECT_NE(SyntheticTrainingAlias(changed), alias) << change.name;
    }
    EXPECT_EQ(SyntheticTrainingAlias(options), alias) << "the alias is a function of the options";
    TrainOptions watched = options;
    watched.settings.progress = [](std::string_view, size_t, size_t) {};
    // This matches TrainingKey, which gives no key for such a training either.
    EXPECT_FALSE(SyntheticTrainingAlias(watched).has_value()) << "a training with a progress callback has no alias";
}

}  // namespace
}  // namespace kxtest
