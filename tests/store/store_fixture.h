// A real base model store in a temporary folder and the store context over
// it, for the discovery, keyword and entry tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com_base.h"
#include "store/base_model_store.h"
#include "tests/support/base_model_store.h"
#include "tests/support/counting_allocator.h"

namespace storetest {

inline const WCHAR* Wide(const std::u16string& text) { return reinterpret_cast<const WCHAR*>(text.c_str()); }

class StoreTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(allocator_.live, 0) << "every block was released"; }

    BaseModelStore Store(uint32_t max_num_keywords = 8, uint32_t max_num_users = 4) {
        root_ = folder_.root_utf16();
        return BaseModelStore{allocator_, Wide(root_), max_num_keywords, max_num_users};
    }

    kxtest::CountingAllocator allocator_;
    kxtest::BaseModelStoreFolder folder_;
    std::u16string root_;
};

}  // namespace storetest
