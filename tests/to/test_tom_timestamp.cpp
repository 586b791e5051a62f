// TOM_TimeStamp: seconds and milliseconds brought to one sign.
#include "TOM_TimeStamp.h"

#include <gtest/gtest.h>

namespace {

struct NormalizeCase {
    TOM_TimeStamp before;
    TOM_TimeStamp after;
};

class TomTimeStampNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(TomTimeStampNormalize, makesBothFieldsAgreeInSign)
{
    TOM_TimeStamp t = GetParam().before;
    t.Normalize();
    EXPECT_EQ(t, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TomTimeStampNormalize,
    ::testing::Values(
        // Borrow: positive seconds, negative milliseconds.
        NormalizeCase{{5, -200}, {4, 800}}, NormalizeCase{{1, -999}, {0, 1}},
        // Carry: negative seconds, positive milliseconds.
        NormalizeCase{{-5, 200}, {-4, -800}}, NormalizeCase{{-1, 1}, {0, -999}},
        // Already of one sign, or a zero field: unchanged.
        NormalizeCase{{3, 250}, {3, 250}}, NormalizeCase{{-3, -250}, {-3, -250}},
        NormalizeCase{{0, -400}, {0, -400}}, NormalizeCase{{0, 400}, {0, 400}},
        NormalizeCase{{7, 0}, {7, 0}},
        // Only one borrow: larger milliseconds are not reduced.
        NormalizeCase{{5, -2500}, {4, -1500}}));

TEST(TomTimeStamp, setSecondsNormalizes)
{
    TOM_TimeStamp t(0, -300);
    t.SetSeconds(2);
    EXPECT_EQ(t, TOM_TimeStamp(1, 700));
    t.SetSeconds(-2);
    EXPECT_EQ(t, TOM_TimeStamp(-1, -300));
}

TEST(TomTimeStamp, getCopiesBothFields)
{
    const TOM_TimeStamp t(12, -34);
    TOM_TimeStamp copy(1, 1);
    t.Get(copy);
    EXPECT_EQ(copy.iSeconds, 12);
    EXPECT_EQ(copy.iMilliSeconds, -34);
    EXPECT_EQ(TOM_TimeStamp(), TOM_TimeStamp(0, 0));
}

}  // namespace
