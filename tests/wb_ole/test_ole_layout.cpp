// Layout of the automation types that other code relies on.
#include "wb/ole/Ole.h"

#include <gtest/gtest.h>

#include <cstddef>

TEST(OleLayout, VariantIsSixteenBytesWithTheValueAtOffsetEight)
{
    EXPECT_EQ(sizeof(VARIANT), 16u);
    EXPECT_EQ(offsetof(VARIANT, vt), 0u);
    EXPECT_EQ(offsetof(VARIANT, llVal), 8u);
    EXPECT_EQ(offsetof(VARIANT, bstrVal), 8u);
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(sizeof(FILETIME), 8u);
}
