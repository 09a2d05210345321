// The shared pieces of the library functions: parsing a caller blob and
// handing a produced model to the caller's buffer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "sml/sml_arguments.h"
#include "tests/support/model_builder.h"

namespace {

// Checks the steps a library call goes through: judge the caller's blob, parse it, and deliver a
// result, with a guard that turns exceptions into a status. A blob needs both a pointer and a size
// above zero, and parsing refuses one that lacks either as a bad argument.
TEST(SmlArguments, BlobUsability) {
    std::vector<uint8_t> bytes(16);
    SmlModelBlob good{bytes.data(), 16};
    SmlModelBlob no_size{bytes.data(), 0};
    SmlModelBlob no_data{nullptr, 16};
    EXPECT_TRUE(sml_blob_usable(&good));
    EXPECT_FALSE(sml_blob_usable(&no_size));
    EXPECT_FALSE(sml_blob_usable(&no_data));
    EXPECT_FALSE(sml_blob_usable(nullptr));
    SoundModel model;
    EXPECT_EQ(sml_parse_blob(model, &no_size), SML_STATUS_BAD_ARGUMENT);
}

TEST(SmlArguments, DeliveryNeedsTheExactSizeAndLeavesOtherBuffersUntouched) {
    std::vector<uint8_t> blob = kxtest::BuildModel({});
    SmlModelBlob in{blob.data(), uint32_t(blob.size())};
    SoundModel model;
    ASSERT_EQ(sml_parse_blob(model, &in), SML_STATUS_SUCCESS);
    // One byte too few and one too many are both refused, so the size in the output blob is a
    // demand for an exact match and not a capacity.
    for (int delta : {-1, 1}) {
        // The 0xCC fill makes a stray write show up in the comparison below.
        std::vector<uint8_t> buffer(blob.size() + delta, 0xCC);
        SmlModelBlob out{buffer.data(), uint32_t(buffer.size())};
        EXPECT_EQ(sml_deliver_model(model, &out), SML_STATUS_FAILURE) << delta;
        EXPECT_EQ(buffer, std::vector<uint8_t>(blob.size() + delta, 0xCC)) << delta;
        EXPECT_EQ(sml_deliver_bytes(blob.data(), uint32_t(blob.size()), &out), SML_STATUS_FAILURE) << delta;
    }
    std::vector<uint8_t> buffer(blob.size());
    SmlModelBlob out{buffer.data(), uint32_t(buffer.size())};
    EXPECT_EQ(sml_deliver_model(model, &out), SML_STATUS_SUCCESS);
    // Writing a freshly parsed model gives back the same bytes it was read from.
    EXPECT_EQ(buffer, blob);
}

TEST(SmlArguments, GuardTurnsExceptionsIntoFailure) {
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    EXPECT_EQ(sml_guarded([]() -> SmlStatus { throw std::bad_alloc(); }), SML_STATUS_FAILURE);
    EXPECT_EQ(sml_guarded([]() -> SmlStatus { throw std::length_error("x"); }), SML_STATUS_FAILURE);
    EXPECT_EQ(sml_guarded([]() -> SmlStatus { return SML_STATUS_USER_NOT_FOUND; }), SML_STATUS_USER_NOT_FOUND);
}

}  // namespace
