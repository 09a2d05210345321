// The header compiled as C works against the library.
#include <gtest/gtest.h>

#include <vector>

#include "sml/sml.h"
#include "tests/support/model_builder.h"

// Runs two functions defined in C on a built model. The declarations are repeated by hand and must
// match their definitions, since C linkage carries no parameter types and the linker would accept
// a mismatch.
extern "C" SmlStatus sml_c_first_phrase(const uint8_t* model, uint32_t size, char* first);
extern "C" int sml_c_keyword_count(const uint8_t* model, uint32_t size);

TEST(SmlFromC, PhrasesAndInfoThroughTheCSurface) {
    kxtest::ModelSpec recipe;
    recipe.keywords = {{.name = "computer"}, {.name = "lights"}};
    std::vector<uint8_t> blob = kxtest::BuildModel(recipe);
    char first[SML_NAME_BUFFER_SIZE] = {};
    EXPECT_EQ(sml_c_first_phrase(blob.data(), uint32_t(blob.size()), first), SML_STATUS_SUCCESS);
    EXPECT_STREQ(first, "computer");
    EXPECT_EQ(sml_c_keyword_count(blob.data(), uint32_t(blob.size())), 2);
    // Eleven bytes are too few to parse, which the helper reports as -1.
    EXPECT_EQ(sml_c_keyword_count(blob.data(), 11), -1);
}
