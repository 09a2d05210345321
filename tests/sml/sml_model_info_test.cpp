// sml_get_model_info, sml_release_model_info, sml_get_keyword_phrases and
// sml_get_user_names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sml/sml.h"
#include "tests/support/model_builder.h"

namespace {

// Tests the calls that read a model without changing it. A successful sml_get_model_info is paired
// with sml_release_model_info, while a failed one leaves the record as it was. The two name calls
// use count both ways, as the number of buffers going in and the number of names coming out, and
// write into memory the caller owns. BlobOf copies nothing, so its vector must outlive the blob
// and must not be resized while the blob is in use.
SmlModelBlob BlobOf(std::vector<uint8_t>& bytes) { return SmlModelBlob{bytes.data(), uint32_t(bytes.size())}; }

// n buffers of 200 bytes and the pointer array that the calls take.
struct NameBuffers {
    // The fill byte is not zero, so both a missing terminator and a write past the name can be
    // seen. Pointers are taken only once storage has its final size, because growing it could move
    // the strings.
    explicit NameBuffers(size_t n) : storage(n, std::string(SML_NAME_BUFFER_SIZE, '\x7f')) {
        for (std::string& s : storage) pointers.push_back(s.data());
    }
    std::vector<std::string> storage;
    // These point into storage, so a copy of the struct would still refer to the original's
    // buffers.
    std::vector<char*> pointers;
};

TEST(SmlModelInfo, TwoKeywordsThreeUsersOneTrainedPair) {
    kxtest::ModelSpec recipe;
    recipe.keywords = {{.name = "hello", .param_a = 0x0409},
                       {.name = "hallo", .param_a = 0x0407, .bound_to_user = true}};
    recipe.users = {"a", "b", "c"};
    // The only trained pair joins the second user, "b", to the first keyword; the expected values
    // below follow from it.
    recipe.pairs = {{.user = 1, .keyword = 0}};
    std::vector<uint8_t> bytes = kxtest::BuildModel(recipe);
    SmlModelBlob blob = BlobOf(bytes);
    SmlModelInfo info;
    ASSERT_EQ(sml_get_model_info(&blob, &info), SML_STATUS_SUCCESS);
    EXPECT_EQ(info.keyword_count, 2);
    EXPECT_EQ(info.user_count, 3);
    EXPECT_EQ(info.pair_count, 1);
    EXPECT_EQ(info.lacks_background_mixtures, 0);
    EXPECT_EQ(info.no_user_data[0], 0);
    EXPECT_EQ(info.no_user_data[1], 1);
    EXPECT_EQ(info.keyword_params[0], 0x0409);
    EXPECT_EQ(info.keyword_params[1], 0x0407);
    // This counts users trained for the keyword, one here, and not the three users in the model.
    EXPECT_EQ(info.users_per_keyword[0], 1);
    EXPECT_EQ(info.users_per_keyword[1], 0);
    // Rows are users and columns are keywords, so user 1 with keyword 0 is the single 1, at
    // [1][0].
    const int16_t expected[3][2] = {{0, 0}, {1, 0}, {0, 0}};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 2; ++k) EXPECT_EQ(info.user_keyword_flags[j][k], expected[j][k]) << j << "," << k;
    EXPECT_EQ(sml_release_model_info(&info), SML_STATUS_SUCCESS);
}

TEST(SmlModelInfo, ArgumentsAndParseFailures) {
    std::vector<uint8_t> bytes = kxtest::BuildModel({});
    SmlModelBlob blob = BlobOf(bytes);
    SmlModelInfo info;
    // A known pattern in the whole record lets one comparison at the end cover the failed calls in
    // between.
    std::memset(&info, 0x5a, sizeof(info));
    const SmlModelInfo untouched = info;
    EXPECT_EQ(sml_get_model_info(&blob, nullptr), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_get_model_info(nullptr, &info), SML_STATUS_BAD_ARGUMENT);
    SmlModelBlob empty{bytes.data(), 0};
    EXPECT_EQ(sml_get_model_info(&empty, &info), SML_STATUS_BAD_ARGUMENT);
    SmlModelBlob no_data{nullptr, 10};
    EXPECT_EQ(sml_get_model_info(&no_data, &info), SML_STATUS_BAD_ARGUMENT);
    std::vector<uint8_t> legacy = kxtest::BuildLegacyModel({.version = 4});
    SmlModelBlob old = BlobOf(legacy);
    EXPECT_EQ(sml_get_model_info(&old, &info), SML_STATUS_UNSUPPORTED_VERSION);
    // The blob has a pointer and a size, so it passes the argument check and fails only in
    // parsing, hence the different status.
    SmlModelBlob cut{bytes.data(), 200};
    EXPECT_EQ(sml_get_model_info(&cut, &info), SML_STATUS_FAILURE);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);  // a failed parse leaves the info alone
    EXPECT_EQ(sml_release_model_info(nullptr), SML_STATUS_BAD_ARGUMENT);
}

TEST(SmlModelInfo, ModelWithoutUsersHasNoRows) {
    std::vector<uint8_t> bytes = kxtest::BuildModel({.keywords = {{.background_mixture = std::nullopt}}});
    SmlModelBlob blob = BlobOf(bytes);
    SmlModelInfo info;
    ASSERT_EQ(sml_get_model_info(&blob, &info), SML_STATUS_SUCCESS);
    EXPECT_EQ(info.user_count, 0);
    EXPECT_EQ(info.lacks_background_mixtures, 1);
    // The record is released even though the model has no users and so no rows.
    EXPECT_EQ(sml_release_model_info(&info), SML_STATUS_SUCCESS);
}

TEST(SmlKeywordPhrases, CapacityAndCopies) {
    kxtest::ModelSpec recipe;
    // A name of 199 characters and its terminator fill a 200-byte buffer exactly.
    recipe.keywords = {{.name = "one"}, {.name = std::string(199, 'w')}, {.name = "x"}};
    std::vector<uint8_t> bytes = kxtest::BuildModel(recipe);
    SmlModelBlob blob = BlobOf(bytes);

    NameBuffers buffers(3);
    uint16_t count = 3;
    ASSERT_EQ(sml_get_keyword_phrases(&blob, &count, buffers.pointers.data()), SML_STATUS_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(buffers.pointers[0], "one");
    EXPECT_EQ(std::string(buffers.pointers[1]), std::string(199, 'w'));
    EXPECT_STREQ(buffers.pointers[2], "x");
    // "x" and its zero take bytes 0 and 1, so byte 2 must still hold the fill.
    EXPECT_EQ(buffers.storage[2][2], '\x7f');  // nothing written past the name and its zero

    count = 2;
    EXPECT_EQ(sml_get_keyword_phrases(&blob, &count, buffers.pointers.data()), SML_STATUS_BAD_ARGUMENT);
    // The count drops to 0 and does not report the three buffers needed, so a caller cannot learn
    // the right capacity from this failure.
    EXPECT_EQ(count, 0);
    count = 0;
    EXPECT_EQ(sml_get_keyword_phrases(&blob, &count, buffers.pointers.data()), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_get_keyword_phrases(&blob, nullptr, buffers.pointers.data()), SML_STATUS_BAD_ARGUMENT);
    count = 3;
    EXPECT_EQ(sml_get_keyword_phrases(&blob, &count, nullptr), SML_STATUS_BAD_ARGUMENT);
    // With no pointer array the count keeps its value, unlike in the failure for too few buffers.
    EXPECT_EQ(count, 3);

    std::vector<uint8_t> legacy = kxtest::BuildLegacyModel({});
    SmlModelBlob old = BlobOf(legacy);
    EXPECT_EQ(sml_get_keyword_phrases(&old, &count, buffers.pointers.data()), SML_STATUS_UNSUPPORTED_VERSION);
    // The count went in as 3, so the 0 shows that a refused model version resets it as well.
    EXPECT_EQ(count, 0);
}

TEST(SmlUserNames, ModelWithoutUsersGivesACountOfZero) {
    std::vector<uint8_t> bytes = kxtest::BuildModel({});
    SmlModelBlob blob = BlobOf(bytes);
    NameBuffers buffers(1);
    uint16_t count = 1;
    EXPECT_EQ(sml_get_user_names(&blob, &count, buffers.pointers.data()), SML_STATUS_SUCCESS);
    EXPECT_EQ(count, 0);
    count = 0;
    // A capacity of 0 is refused even though this model has no names to return; the call above
    // succeeded because it offered one buffer.
    EXPECT_EQ(sml_get_user_names(&blob, &count, buffers.pointers.data()), SML_STATUS_BAD_ARGUMENT);
}

TEST(SmlUserNames, NamesInOrder) {
    kxtest::ModelSpec recipe;
    recipe.users = {"KXUSER", "guest"};
    std::vector<uint8_t> bytes = kxtest::BuildModel(recipe);
    SmlModelBlob blob = BlobOf(bytes);
    // More buffers than names are accepted, and the count comes back lowered from 4 to 2.
    NameBuffers buffers(4);
    uint16_t count = 4;
    ASSERT_EQ(sml_get_user_names(&blob, &count, buffers.pointers.data()), SML_STATUS_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(buffers.pointers[0], "KXUSER");
    EXPECT_STREQ(buffers.pointers[1], "guest");
    count = 1;
    EXPECT_EQ(sml_get_user_names(&blob, &count, buffers.pointers.data()), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(count, 0);
}

}  // namespace
