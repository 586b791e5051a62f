// TOM_String misuse that stops the process, and the rilk build, where the
// VARIANT conversions exist only as entries that stop it.
#include "TOM_String.h"

#include "Sys_Program.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// Death tests run the stop in a child that first moves into a folder of its
// own, so that a report file written by the stop lands there.
class TomStringStops : public ::testing::Test {
protected:
    // Undoes the switch that rilkKeepsEveryOtherOperation makes in the parent process; a later
    // test would otherwise start as Rilk.
    void TearDown() override { KoSetProgram(KoProgram::Vantor); }

    void EnterReportDir() const { QDir::setCurrent(iReportDir.path()); }

    // An exit status carries just the low 8 bits of the code, so the expected value is cut the
    // same way: an error of 0x1234 would be awaited as 0x34.
    static ::testing::ExitedWithCode ExitCode(int error)
    {
        return ::testing::ExitedWithCode(error & 0xFF);
    }

    QTemporaryDir iReportDir;
};

TEST_F(TomStringStops, trimmWithAnotherModeStops)
{
    // The (.|\n)* lets the match run over line breaks between the condition and the function name
    // in the stop's error output.
    EXPECT_EXIT(
        {
            EnterReportDir();
            TOM_String(" a ").Trimm(TOM_String::TRIMM_ALL - 1);
        },
        ExitCode(TOM_String::kErrTrimmMode),
        "Condition: \\(trimm == TRIMM_ALL\\)(.|\n)*_FUNCT_: TOM_String::Trimm\\(\\.\\)");
}

TEST_F(TomStringStops, fillWideIntoNullStops)
{
    EXPECT_EXIT(
        {
            EnterReportDir();
            TOM_String("a").FillWide(nullptr);
        },
        ExitCode(TOM_String::kErrFillWideNull),
        "Condition: \\(toFill_p\\)(.|\n)*_FUNCT_: TOM_String::FillWide\\(\\.\\)");
}

TEST_F(TomStringStops, numberInABaseOutsideTwoTo36Stops)
{
    // 0 and 1 lie below the allowed range and 37 just above it.
    for (int base : {0, 1, 37}) {
        EXPECT_EXIT(
            {
                EnterReportDir();
                TOM_String(uint32_t{255}, base);
            },
            ExitCode(TOM_String::kErrNumberBase), "Condition: \\(base >= 2 && base <= 36\\)")
            << base;
        // The 16-bit and 64-bit arguments are tried as well, so that a base check made for one
        // width alone would be noticed.
        EXPECT_EXIT(TOM_String(uint16_t{255}, base), ExitCode(TOM_String::kErrNumberBase), "")
            << base;
        EXPECT_EXIT(TOM_String(uint64_t{255}, base), ExitCode(TOM_String::kErrNumberBase), "")
            << base;
    }
    // Valid bases still work: 35 is the highest single digit of base 36, and 5 is 4 + 1, hence
    // 101.
    EXPECT_EQ(TOM_String(uint32_t{35}, 36).toStdString(), "z");
    EXPECT_EQ(TOM_String(uint16_t{5}, 2).toStdString(), "101");
}

TEST_F(TomStringStops, variantConversionsStopInRilk)
{
    // VT_I4 is a type that the variant tests convert without trouble, so a stop here comes from
    // the program setting and not from the value.
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 5;
    // KoSetProgram runs inside the statement and so only in the child; the parent keeps its own
    // setting for the checks that follow.
    EXPECT_EXIT(
        {
            EnterReportDir();
            KoSetProgram(KoProgram::Rilk);
            TOM_String().FromVariant(value);
        },
        ExitCode(TOM_String::kErrVariantInRilk), "");
    EXPECT_EXIT(
        {
            EnterReportDir();
            KoSetProgram(KoProgram::Rilk);
            TOM_String::FromVariantValue(value, 16, 2);
        },
        ExitCode(TOM_String::kErrVariantInRilk), "");
    EXPECT_EXIT(
        {
            EnterReportDir();
            KoSetProgram(KoProgram::Rilk);
            VARIANT out;
            VariantInit(&out);
            TOM_String("1").ToVariant(VT_I4, &out);
        },
        ExitCode(TOM_String::kErrVariantInRilk), "");
}

TEST_F(TomStringStops, rilkKeepsEveryOtherOperation)
{
    // Switched in the parent this time, because none of these calls is expected to stop.
    KoSetProgram(KoProgram::Rilk);
    ASSERT_TRUE(KoIsRilk());
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI2;
    // The target type is taken from value.vt, which must be set before the call; "ff" in base 16
    // is 15 * 16 + 15 = 255.
    EXPECT_TRUE(TOM_String("ff").ToVariantValue(&value, 16, false));
    EXPECT_EQ(value.uiVal, 255);
    EXPECT_EQ(TOM_String::Arg("@@1-@@2", "a", "b").toStdString(), "a-b");
    // The highest byte comes first: C0, A8, 00, 22 are 192, 168, 0, 34.
    EXPECT_EQ(TOM_String().FormatNetAddr(0xC0A80022u).toStdString(), "192.168.0.34");
    // The caller owns the returned BSTR and has to free it.
    BSTR copy = TOM_String("x").ToBSTR();
    EXPECT_EQ(SysStringLen(copy), 1u);
    SysFreeString(copy);
}

}  // namespace
