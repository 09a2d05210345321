// Seeded property test: generated models of many shapes go through random
// sequences of operations (add user, add pair, delete pair / user /
// keyword, strip, merge) through the library's call surface. After every
// operation the result must pass the model invariants, hold no stray
// mixture or state, and have exactly the content that the operation's
// rules give (compared by content, never by index).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/sound_model.h"
#include "sml/sml.h"
#include "tests/model_ops/model_content_oracle.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_checks.h"

namespace kxtest {
namespace {

using Blob = std::vector<uint8_t>;

// Everything random here comes from the seed alone, so the seed and step printed by a failing
// check are enough to replay the same sequence.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n == 0 it returns 0 without drawing, which avoids a modulo by zero,
    // but that 0 is not a valid index into an empty list.
    size_t Below(size_t n) { return n == 0 ? 0 : size_t(Next() % n); }
    // Takes one draw on every call. Chance(35) is true for the remainders 0 to 34.
    bool Chance(int percent) { return int(Next() % 100) < percent; }
};

// The view owns nothing: it points into the blob, which must stay alive and keep its size while
// the view is in use.
SmlModelBlob View(Blob& blob) { return SmlModelBlob{blob.data(), uint32_t(blob.size())}; }

// Runs a size function and its producing function; checks that they agree
// and that a buffer of any other size is refused untouched.
template <typename SizeCall, typename ProduceCall>
SmlStatus SizedCall(SizeCall size_call, ProduceCall produce_call, Blob* result) {
    int64_t size = 0;
    const SmlStatus status = size_call(&size);
    if (status != SML_STATUS_SUCCESS) {
        // The producing call must fail the same way.
        Blob out(64, 0xA5);
        SmlModelBlob out_blob{out.data(), uint32_t(out.size())};
        // The 64-byte buffer only gives the call something valid to point at; the status must be
        // the one the size call gave. The caller's result is not assigned on this path.
        EXPECT_EQ(produce_call(&out_blob), status);
        return status;
    }
    // For a reported size of 1000 this buffer has 1001 bytes, all 0xA5, so any write by the
    // refused call shows up in the comparison below.
    Blob bigger(size_t(size) + 1, 0xA5);
    SmlModelBlob bigger_blob{bigger.data(), uint32_t(bigger.size())};
    EXPECT_EQ(produce_call(&bigger_blob), SML_STATUS_FAILURE) << "an out buffer one byte larger is refused";
    EXPECT_EQ(bigger, Blob(bigger.size(), 0xA5)) << "and left untouched";
    // Only now does the result get its exact size, the one length that the producing call is
    // expected to accept.
    result->assign(size_t(size), 0);
    SmlModelBlob out_blob{result->data(), uint32_t(result->size())};
    EXPECT_EQ(produce_call(&out_blob), SML_STATUS_SUCCESS) << "the size call succeeded";
    return SML_STATUS_SUCCESS;
}

SmlStatus Strip(Blob& model, Blob* result) {
    SmlModelBlob in = View(model);
    // The lambda widens the library's uint32_t size to the int64_t that SizedCall works with, so
    // that one helper also serves the merge call, whose size is an int32_t.
    return SizedCall(
        [&](int64_t* size) {
            uint32_t s = 0;
            SmlStatus st = sml_get_stripped_model_size(&in, &s);
            *size = s;
            return st;
        },
        [&](SmlModelBlob* out) { return sml_strip_model(&in, out); }, result);
}

// A null name widens the deletion: both names given remove one pair, a null keyword removes the
// user, and a null user removes the keyword.
SmlStatus Delete(Blob& model, const char* keyword, const char* user, Blob* result) {
    SmlModelBlob in = View(model);
    return SizedCall(
        [&](int64_t* size) {
            uint32_t s = 0;
            SmlStatus st = sml_get_reduced_model_size(&in, keyword, user, &s);
            *size = s;
            return st;
        },
        [&](SmlModelBlob* out) { return sml_delete_from_model(&in, keyword, user, out); }, result);
}

SmlStatus Merge(Blob& a, Blob& b, Blob* result) {
    SmlModelBlob blobs[2] = {View(a), View(b)};
    // The library takes an array of pointers, so the views need a home of their own in blobs. Both
    // arrays outlive the two calls, which the lambdas make before SizedCall returns.
    const SmlModelBlob* list[2] = {&blobs[0], &blobs[1]};
    return SizedCall(
        [&](int64_t* size) {
            int32_t s = 0;
            SmlStatus st = sml_get_merged_model_size(2, list, &s);
            *size = s;
            return st;
        },
        [&](SmlModelBlob* out) { return sml_merge_models(2, list, out); }, result);
}

// The user-model size call, then the same extension on a SoundModel,
// whose written model must have exactly that size.
SmlStatus ExtendWithPair(Blob& model, const std::string& keyword, const std::string& user, Blob* result) {
    SmlModelBlob in = View(model);
    // A nonzero start value, so that the check for 0 after a failure proves that the call wrote
    // the size.
    uint32_t size = 12345;
    const SmlStatus status = sml_get_user_model_size(&in, keyword.c_str(), user.c_str(), &size);
    if (status != SML_STATUS_SUCCESS) {
        EXPECT_EQ(size, 0u) << "a failed size call reports 0";
        return status;
    }
    SoundModel m;
    EXPECT_EQ(m.Parse(model.data(), uint32_t(model.size())), SML_STATUS_SUCCESS);
    // The user may already be in the model with other pairs; AddUser is called only when the
    // lookup gives a negative index.
    if (m.UserIndex(user.c_str()) < 0) {
        EXPECT_EQ(m.AddUser(user.c_str()), SML_STATUS_SUCCESS);
    }
    const SmlStatus added = m.AddPair(keyword.c_str(), user.c_str());
    // The size call also accepts a pair that is already there, so both outcomes are valid here,
    // and the written size must match in either case.
    EXPECT_TRUE(added == SML_STATUS_SUCCESS || added == SML_STATUS_PAIR_ALREADY_TRAINED) << added;
    EXPECT_EQ(m.WrittenSize(), size) << "the size call reports the extended model's size";
    result->assign(m.WrittenSize(), 0);
    EXPECT_EQ(m.Write(result->data(), uint32_t(result->size())), SML_STATUS_SUCCESS);
    return SML_STATUS_SUCCESS;
}

SmlStatus AddUser(Blob& model, const std::string& user, Blob* result) {
    SoundModel m;
    EXPECT_EQ(m.Parse(model.data(), uint32_t(model.size())), SML_STATUS_SUCCESS);
    const SmlStatus status = m.AddUser(user.c_str());
    // On a refusal the result stays as it was, so callers must look at the status before using it.
    if (status != SML_STATUS_SUCCESS) return status;
    result->assign(m.WrittenSize(), 0);
    EXPECT_EQ(m.Write(result->data(), uint32_t(result->size())), SML_STATUS_SUCCESS);
    return status;
}

// A generated model shape whose keywords and pairs also differ in their
// threshold rows (the builder's default ramps are all alike), so that a row
// that lands on the wrong keyword or pair shows.
ModelSpec VariedSpec(uint32_t seed) {
    ModelSpec recipe = RandomModelSpec(seed);
    // A generator of its own, derived from the same seed, so the thresholds are repeatable and
    // take no draws from the caller's generator.
    Rng rng(seed ^ 0x5EEDu);
    for (KeywordSpec& kw : recipe.keywords) {
        kw.thresholds.resize(recipe.keyword_level_count);
        // The cast keeps the low 16 bits of the draw, so the thresholds spread over the whole
        // int16_t range, negative values included.
        for (int16_t& t : kw.thresholds) t = int16_t(rng.Next());
    }
    for (PairSpec& pair : recipe.pairs) {
        pair.thresholds.resize(recipe.user_level_count);
        for (int16_t& t : pair.thresholds) t = int16_t(rng.Next());
    }
    return recipe;
}

// A partner for a merge: either the model itself changed a little (so that
// most keywords are shared), or a fresh model with the same settings, whose
// keywords may or may not share names with this one's.
Blob MergePartner(const Blob& model, const ModelContent& content, Rng& rng, uint32_t seed) {
    if (rng.Chance(50)) {
        Blob partner = model;
        // Needs at least two keywords, so that the cut always leaves one in the partner.
        if (content.keywords.size() > 1 && rng.Chance(60)) {
            Blob cut;
            SmlModelBlob in{partner.data(), uint32_t(partner.size())};
            uint32_t size = 0;
            const std::string& name = content.keywords[rng.Below(content.keywords.size())].name;
            if (sml_get_reduced_model_size(&in, name.c_str(), nullptr, &size) == SML_STATUS_SUCCESS) {
                cut.resize(size);
                SmlModelBlob out{cut.data(), size};
                // The partner is replaced only when both calls succeed; otherwise the uncut copy
                // goes on.
                if (sml_delete_from_model(&in, name.c_str(), nullptr, &out) == SML_STATUS_SUCCESS) partner = cut;
            }
        }
        if (rng.Chance(50)) {
            Blob grown;
            // Just three names are possible, partner0 to partner2, so a later merge can meet a
            // user that an earlier one brought in. If the name is taken, the partner stays as it
            // is.
            if (AddUser(partner, "partner" + std::to_string(rng.Below(3)), &grown) == SML_STATUS_SUCCESS)
                partner = grown;
        }
        return partner;
    }
    ModelSpec recipe = VariedSpec(seed);
    // The settings of the current model replace the random ones, so the two models differ in their
    // keywords, users and pairs but not in these fields.
    const ModelSettings& s = content.settings;
    recipe.row_length = s.row_length;
    recipe.feature_dim = s.feature_dim;
    recipe.mode_word = s.mode_word;
    recipe.normaliser_param = s.normaliser_param;
    recipe.keyword_param = s.keyword_param;
    // Forces a clash now and then: the same keyword name on both sides, with contents generated
    // separately.
    if (rng.Chance(30) && !content.keywords.empty()) recipe.keywords[0].name = content.keywords[0].name;
    // Can only clear a binding, never add one. The draw is made just for keywords that are bound,
    // because && stops early.
    for (KeywordSpec& kw : recipe.keywords) kw.bound_to_user = kw.bound_to_user && rng.Chance(50);
    return BuildModel(recipe);
}

// Every keyword, user and pair of both inputs is in the merged model with
// its own contents.
std::string MergeKeepsInputs(const ModelContent& a, const ModelContent& b, const ModelContent& merged) {
    // Returns the first loss found, or an empty string when all is kept. Lookups go by name
    // because a merge may move things to other indices.
    for (const ModelContent* input : {&a, &b}) {
        for (const KeywordContent& kw : input->keywords) {
            const int found = merged.FindKeyword(kw.name);
            if (found < 0 || !merged.keywords[size_t(found)].SameKeyword(kw)) return "keyword " + kw.name + " lost";
        }
        for (const std::string& user : input->users)
            if (merged.FindUser(user) < 0) return "user " + user + " lost";
        for (const PairContent& p : input->pairs) {
            const int found = merged.FindPair(p.keyword, p.user);
            if (found < 0 || !(merged.pairs[size_t(found)] == p)) return "pair " + p.user + "/" + p.keyword + " lost";
        }
    }
    return "";
}

// The order must match the case numbers of the switch in the test, which also index the success
// and refusal counters.
const char* kOperationNames[] = {"add user",       "add pair", "delete pair", "delete user",
                                 "delete keyword", "strip",    "merge"};

class ModelOpsProperty : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ModelOpsProperty, EveryOperationKeepsTheModelWholeAndItsContents) {
    const uint32_t first_seed = GetParam();
    int successes[7] = {}, refusals[7] = {};
    // Each parameter covers 50 seeds in a row: 1001 runs 1001 to 1050.
    for (uint32_t seed = first_seed; seed < first_seed + 50; ++seed) {
        Rng rng(seed);
        Blob model = BuildModel(VariedSpec(seed));
        ASSERT_EQ(CheckModel(model), "") << "seed " << seed;
        ModelContent content = DescribeModel(model);
        for (int step = 0; step < 14; ++step) {
            const int op = int(rng.Below(7));
            const auto pick_keyword = [&] {
                return rng.Chance(8) ? std::string("no such keyword")
                                     : content.keywords[rng.Below(content.keywords.size())].name;
            };
            const auto pick_user = [&] {
                // Names user0 to user5 may or may not exist in the model, so this branch can lead
                // to a success or a refusal.
                if (content.users.empty() || rng.Chance(10)) return std::string("user") + std::to_string(rng.Below(6));
                return content.users[rng.Below(content.users.size())];
            };
            Blob result;
            Expected expected;
            SmlStatus status = SML_STATUS_SUCCESS;
            Blob partner;
            ModelContent partner_content;
            switch (op) {
            case 0: {
                const std::string user =
                    rng.Chance(35) && !content.users.empty() ? content.users[0] : "u" + std::to_string(rng.Below(1000));
                // In each case the expected outcome is worked out from the content before the
                // operation, independently of the library call that follows.
                expected = ExpectAddUser(content, user);
                status = AddUser(model, user, &result);
                break;
            }
            case 1: {
                // The two declarators are evaluated left to right, so the draws keep a fixed order
                // and a seed replays identically.
                const std::string keyword = pick_keyword(), user = pick_user();
                expected = ExpectUserModel(content, keyword, user);
                status = ExtendWithPair(model, keyword, user, &result);
                break;
            }
            case 2: {
                const std::string keyword = pick_keyword(), user = pick_user();
                expected = ExpectDeletePair(content, keyword, user);
                status = Delete(model, keyword.c_str(), user.c_str(), &result);
                break;
            }
            case 3: {
                const std::string user = pick_user();
                expected = ExpectDeleteUser(content, user);
                status = Delete(model, nullptr, user.c_str(), &result);
                break;
            }
            case 4: {
                const std::string keyword = pick_keyword();
                expected = ExpectDeleteKeyword(content, keyword);
                status = Delete(model, keyword.c_str(), nullptr, &result);
                break;
            }
            case 5:
                expected = ExpectStrip(content);
                status = Strip(model, &result);
                break;
            case 6: {
                // This continue belongs to the step loop: the step is skipped and counts as
                // neither a success nor a refusal.
                if (content.keywords.size() > 12) continue;  // keep models small
                // Steps stay below 100, so no two merges share a partner seed: seed 1 step 13
                // gives 113, seed 2 step 0 gives 200.
                partner = MergePartner(model, content, rng, seed * 100 + uint32_t(step));
                ASSERT_EQ(CheckModel(partner), "");
                partner_content = DescribeModel(partner);
                expected = ExpectMerge(content, partner_content);
                status = Merge(model, partner, &result);
                break;
            }
            }
            const std::string where =
                "seed " + std::to_string(seed) + " step " + std::to_string(step) + " (" + kOperationNames[op] + ")";
            ASSERT_EQ(status, expected.status) << where;
            if (status != SML_STATUS_SUCCESS) {
                ++refusals[op];
                // After a refusal the model and its content stay as they were, and the next step
                // starts from them.
                continue;
            }
            ++successes[op];
            ASSERT_EQ(CheckModel(result), "") << where;
            ASSERT_EQ(CheckNoStrayParts(result), "") << where;
            const ModelContent after = DescribeModel(result);
            ASSERT_EQ(ContentDifference(expected.content, after), "") << where;
            if (op == 6) {
                // A second check that does not rely on the expected content: it compares the
                // merged model directly with the two inputs.
                ASSERT_EQ(MergeKeepsInputs(content, partner_content, after), "") << where;
            }
            // Model and content must change together, since the next step picks names and
            // expectations from the content but operates on the model.
            model = std::move(result);
            content = after;
        }
    }
    // The sequences must exercise every operation both ways.
    for (int op = 0; op < 7; ++op) {
        EXPECT_GT(successes[op], 0) << kOperationNames[op] << " never succeeded";
        // Strip, operation 5, is exempt from having to be refused: the added 1 makes its check
        // pass even with no refusals.
        EXPECT_GT(refusals[op] + (op == 5 ? 1 : 0), 0) << kOperationNames[op] << " never refused";
    }
}

// Six starts of 50 seeds give 300 generated models with up to 14 steps each, and the seed ranges
// do not overlap. The success and refusal counts must hold within each start on its own.
INSTANTIATE_TEST_SUITE_P(Seeds, ModelOpsProperty, ::testing::Values(1u, 1001u, 2001u, 3001u, 4001u, 5001u));

}  // namespace
}  // namespace kxtest
