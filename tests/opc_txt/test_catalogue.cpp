// The catalogue's life and its use by readers: complete before main (even for
// the static objects of other units), usable in exit handlers, patterns that
// readers fill without changing them, and the texts whose blanks, line feeds,
// backslashes and misspellings are easiest to lose.
#include "TXT_Catalogue.h"
#include "txt_test_bytes.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Copied while this unit's static objects are built: the catalogue must
// already be complete then, whichever unit the linker placed first.
const TOM_String gCopiedDuringStaticInit = Txt::LinkConnectedOnBothChannels;

TEST(CatalogueLifetime, TextsAreCompleteForOtherUnitsStaticObjects)
{
    // By now the constant is complete in any case, so the check reads the copy, which still shows
    // what the constant held during static initialisation.
    EXPECT_EQ(Bytes(gCopiedDuringStaticInit), "Connected on both channels");
}

void WriteTextAtExit()
{
    // The Latin-1 temporary lives until the end of the statement, so the pointer holds for the
    // whole call. The death test matches its pattern against stderr, hence that stream.
    std::fputs(Txt::LogOutOfMemory.toLatin1().constData(), stderr);
}

TEST(CatalogueLifetimeDeathTest, TextsAreUsableInExitHandlers)
{
    // The block runs in a child process, so std::exit ends only that child; the handler must be
    // registered before it.
    EXPECT_EXIT(
        {
            std::atexit(WriteTextAtExit);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "Out of memory, terminating application\\.");
}

TEST(CataloguePatterns, FillingACopyLeavesTheConstantUnchanged)
{
    const TOM_String filled =
        TOM_String::Arg(Txt::OptNodeIdNotValid, TOM_String(5), TOM_String(107));
    EXPECT_EQ(Bytes(filled), "Node id 5 is not valid, resetting it to default: 107.");
    // Both markers must survive the fill, or the next reader would get a text with 5 and 107
    // already in it.
    EXPECT_EQ(Bytes(Txt::OptNodeIdNotValid),
              "Node id @@1 is not valid, resetting it to default: @@2.");

    TOM_String copy = Txt::LinkStateChange;
    copy.Upper().Remove(0, 3);
    EXPECT_EQ(Bytes(Txt::LinkStateChange), "@@1 ( id: @@2 ) : @@3");
}

TEST(CataloguePatterns, EachPlaceholderStyleFillsWithItsFormatter)
{
    const TOM_String link = TOM_String::Arg(Txt::LinkStateChange, "KK3", TOM_String(1207),
                                            Txt::LinkConnectedOnChannelTwo);
    EXPECT_EQ(Bytes(link), "KK3 ( id: 1207 ) : Connected on channel two");

    TOM_String upToDate;
    // The catalogue text is itself the printf format; both char pointers come from temporaries
    // that last until the call returns.
    upToDate.Sprintf(Txt::CfgUpdateUpToDate.toLatin1().constData(),
                     Txt::CfgRootName.toLatin1().constData());
    EXPECT_EQ(Bytes(upToDate), "Update: Root is up to date.");

    TOM_String denied;
    denied.Sprintf(Txt::ComSubscribeDenied.toLatin1().constData(), 3, 56, 4);
    EXPECT_EQ(Bytes(denied), "Subscribe denied from RILK with Version 3.56.4.");

    // QString::arg replaces the lowest-numbered marker left, so the chained calls put in 7 first
    // and 6 second.
    EXPECT_EQ(Bytes(Txt::XmlMsgEntagIdGap.arg(7).arg(6)),
              "Entag has ID 7, but possible is only 6");

    // Each doubled backslash in the source is a single one in the string. Those after
    // HKEY_LOCAL_MACHINE and between the two quoted names come from the catalogue text, the rest
    // from the key passed in.
    const TOM_String mediaSense = TOM_String::Arg(
        Txt::ComMediaSenseSwitch, "System\\CurrentControlSet\\Services\\Tcpip\\Parameters",
        "DisableDHCPMediaSense", "1");
    EXPECT_EQ(Bytes(mediaSense), "Media sense switch: Registry: "
                                 "'HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Tcpip\\"
                                 "Parameters'\\'DisableDHCPMediaSense' [DWORD] should be '1'.");
}

TEST(CatalogueTexts, LeadingAndTrailingPartsKeepTheirBlanksAndLineFeeds)
{
    const TOM_String warning =
        Txt::OptInsertServerPrefix + TOM_String(110) + Txt::OptInsertServerSuffix;
    // Joining adds nothing, so the blanks around 110 and the one before the line feed must come
    // from the constants.
    EXPECT_EQ(Bytes(warning),
              "Please insert a OPC-Server with id: 110 in configuration \n"
              "(select Root, Contextmenu->Insert)");

    EXPECT_EQ(Bytes(Txt::DlgSavePrefix + "Log" + " ?"), "Save Log ?");
    EXPECT_EQ(Bytes(Txt::LogCannotOpenFile + "/var/log/kova.log"),
              "Cound not open log file: /var/log/kova.log");
    EXPECT_EQ(Bytes(Txt::PrintPage + TOM_String(2) + Txt::PrintOf + TOM_String(9)), "Page 2 of 9");
    EXPECT_EQ(Bytes(Txt::CmdWrongParameter + Txt::CmdParameterSeparator + "xyz"),
              "Wrong commandline parameter.: xyz");

    // By default split keeps empty parts, so a size of two means exactly one line feed and none at
    // the end. The assertion stops the test before an index could run past the list.
    const QStringList question = Txt::CfgChangeWhileRunning.split('\n');
    ASSERT_EQ(question.size(), 2);
    EXPECT_EQ(Bytes(question[0]), "Do you really want to change this data while running?");
    EXPECT_EQ(Bytes(question[1]), "Connection to Node will be at least temporary lost.");
    const QStringList running = Txt::CmdAlreadyRunning.split('\n');
    ASSERT_EQ(running.size(), 2);
    EXPECT_EQ(Bytes(running[0]), "Server is currently running.");
    EXPECT_EQ(Bytes(running[1]), "Please quit the running instance of this server and retry.");

    // Only the trailing blank tells the German write-address title from the read-address one.
    EXPECT_EQ(Bytes(Txt::BuscomWriteAddressGerman), "Adresse ");
    // This equality ignores case but not blanks, so it must still tell the two titles apart.
    EXPECT_FALSE(Txt::BuscomWriteAddressGerman == Txt::BuscomReadAddressGerman);

    EXPECT_TRUE(Txt::Empty.isEmpty());
    EXPECT_EQ(Bytes(TOM_String("Tank1") + Txt::Empty), "Tank1");
    EXPECT_EQ(Bytes(TOM_String("Tank1") + Txt::PropertiesSuffix), "Tank1_Properties");
}

TEST(CatalogueTexts, MisspellingsArePartOfTheTexts)
{
    const struct {
        const TOM_String& text;
        const char* word;
    } cases[] = {
        {Txt::PropCanonicalDataType, "Cannonical"},
        {Txt::ModeLimitLow, "linit"},
        {Txt::ModeLimitHigh, "linit"},
        {Txt::CfgAddAborted, "abborted"},
        {Txt::CfgUpdateAborted, "abborted"},
        {Txt::CfgInsertAborted, "abborted"},
        {Txt::CfgSetupCorrupt, "korrupt"},
        {Txt::CmdTooManyArguments, "To much arguments"},
        {Txt::LogCannotOpenFile, "Cound"},
        {Txt::XmlMsgPoolNameNotUnique, "unqiue"},
        {Txt::XmlMsgPropertyIdNotFound, "propety"},
        {Txt::RptVariableDataType, "Data typ"},
    };
    for (const auto& c : cases) {
        // A corrected spelling makes this fail. Only the fragment is looked for, so a change
        // elsewhere in the text goes unnoticed here.
        EXPECT_TRUE(c.text.contains(QLatin1String(c.word), Qt::CaseSensitive))
            << Bytes(c.text) << " lacks " << c.word;
    }
}

TEST(CatalogueTexts, DoubledTextsAreSeparateObjects)
{
    // Different addresses prove two objects, equal bytes the same words. A lookup that hands out
    // one of such a pair, as Txt::DetailHeader does for the timestamps, can therefore be checked
    // by address only.
    EXPECT_NE(&Txt::PageSubscriberName, &Txt::PageModuleName);
    EXPECT_EQ(Bytes(Txt::PageSubscriberName), Bytes(Txt::PageModuleName));
    EXPECT_NE(&Txt::PageSubscriberPropertyFile, &Txt::PageModulePropertyFile);
    EXPECT_NE(&Txt::PageSubscriberPropertyFileDialog, &Txt::PageModulePropertyFileDialog);
    EXPECT_NE(&Txt::ColTimestamp, &Txt::ColMessageTimestamp);
    EXPECT_NE(&Txt::LinkNotConnected, &Txt::QualityNotConnected);
    EXPECT_NE(&Txt::BusTagDescription, &Txt::KeyBuscom);
    EXPECT_EQ(Bytes(Txt::ColTimestamp), Bytes(Txt::ColMessageTimestamp));
}

} // namespace
