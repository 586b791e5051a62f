// Opening and closing the whole configuration, and adding resources.
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "Brand_Kit.h"
#include "KOA_RegistryInterface.h"
#include "KOB_TestFixture.h"

#include <algorithm>

namespace {

// Drives the opening, closing, adding and removing of whole resources through KOB_BuildStrategy,
// on the root that the process shares. AddResource builds resources directly in the tree, and
// Reset then clears the recorders, so that the device calls, log lines and window messages checked
// belong to the call under test. Close goes through the resources by index, removes each with the
// device calls of a single removal, then resets the server options and sends one message. Open
// closes the old configuration first, so a failed open still leaves an empty tree.
class Configuration : public BuilderTest
{
protected:
    // A resource with its link under `index` of the process's root.
    DTS_Resource* AddResource(uint32_t index, const char* name)
    {
        KOC_DataTreeGuard guard;
        auto* resource = new DTS_Resource(Root(), name, true);
        EXPECT_EQ(Root()->Add(index, resource), DTS_TagGroup::TAG_ADD_OK);
        // The link gets the same index as its resource. Both objects are handed to the tree and
        // are not deleted here.
        auto* link = new DTS_KKLink(resource, "Link", false);
        EXPECT_EQ(resource->Add(index, link), DTS_TagGroup::TAG_ADD_OK);
        // Runs after both adds so that the root's lookups, LinkCount among them, take in the new
        // link.
        Root()->UpdateMaps();
        return resource;
    }

    // Server options other than those Close sets.
    static void SpoilServerOptions()
    {
        KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
        settings.SetAllowSave(false);
        // The values differ from the expected 0, so an option that Close forgets to reset shows
        // up.
        settings.SetIntertokenTimeout(7);
        settings.SetTokenaliveTimeout(9);
        settings.SetAutoConfig(false);
    }

    void ExpectServerOptionsReset() const
    {
        const KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
        // Saving is not reset to a fixed value but to what the brand permits.
        EXPECT_EQ(settings.AllowSave(), Brand_Kit::ParametrizeAllowed());
        EXPECT_EQ(settings.IntertokenTimeout(), 0u);
        EXPECT_EQ(settings.TokenaliveTimeout(), 0u);
        EXPECT_TRUE(settings.AutoConfig());
    }

    void ExpectOneFeedbackOfTheRoot()
    {
        // No event loop runs in the test, so posted messages are delivered by hand.
        QCoreApplication::sendPostedEvents();
        // One message stands for the whole close, however many resources were removed. The
        // assertion also protects the access to element 0.
        ASSERT_EQ(iWindow.received.size(), 1u);
        EXPECT_EQ(iWindow.received[0].number, 2);
        EXPECT_EQ(iWindow.received[0].value, 0);
        EXPECT_EQ(iWindow.received[0].text, QString("Root"));
    }
};

TEST_F(Configuration, closeRemovesEveryResourceInIndexOrderAndResetsTheServerOptions)
{
    // Added as 30, 10, 20, so the expected order A, B, C can come only from the index and not from
    // the order of adding.
    DTS_Resource* c = AddResource(30, "C");
    DTS_Resource* a = AddResource(10, "A");
    DTS_Resource* b = AddResource(20, "B");
    SpoilServerOptions();
    Root()->SetElementType(0x1234);
    Reset();

    EXPECT_TRUE(KOB_BuildStrategy::Close());

    EXPECT_EQ(Root()->Count(), 0u);
    EXPECT_EQ(Root()->LinkCount(), 0u);
    EXPECT_FALSE(KOB_BuildStrategy::HasUseableConfig());
    EXPECT_EQ(iDevice.calls, std::vector<std::string>({"predelete", "online", "predelete", "online",
                                                       "predelete", "online"}));
    // The resources have left the tree, so the pointers serve only as addresses to compare and
    // must not be followed.
    EXPECT_EQ(iDevice.groups, std::vector<DTS_TagGroup*>({a, b, c}));
    EXPECT_EQ(Lines(KO_LogCategory::Info),
              std::vector<std::string>({"Remove: A successfully removed.", "Remove: B successfully removed.",
                                        "Remove: C successfully removed."}));
    // Without a category, Lines() leaves out the Info lines just checked, so empty means that no
    // error was logged.
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Root()->ElementType(), 0x1001019u);
    ExpectServerOptionsReset();
    ExpectOneFeedbackOfTheRoot();
}

TEST_F(Configuration, closeOnAnEmptyTreeStillResetsAndTellsTheWindow)
{
    SpoilServerOptions();
    Root()->SetElementType(0x1234);
    EXPECT_TRUE(KOB_BuildStrategy::Close());
    // With no resource there is nothing to tell the device side, but the element type, the options
    // and the message do not depend on that.
    EXPECT_TRUE(iDevice.calls.empty());
    EXPECT_EQ(Root()->ElementType(), 0x1001019u);
    ExpectServerOptionsReset();
    ExpectOneFeedbackOfTheRoot();
}

// Two names that differ only in letter case: the item id singles neither
// out, yet both leave, with the device calls of a removal, and Close ends.
TEST_F(Configuration, closeEndsWithAnEmptyRootWhenTwoResourceNamesDifferOnlyInCase)
{
    DTS_Resource* lower = AddResource(1, "Station");
    DTS_Resource* upper = AddResource(2, "STATION");
    Reset();

    EXPECT_TRUE(KOB_BuildStrategy::Close());

    EXPECT_EQ(Root()->Count(), 0u);
    EXPECT_EQ(iDevice.calls, std::vector<std::string>({"predelete", "online", "predelete", "online"}));
    EXPECT_EQ(iDevice.groups, std::vector<DTS_TagGroup*>({lower, upper}));
}

TEST_F(Configuration, openingAPropertyListClosesTheOldConfigurationAndIsRefused)
{
    AddResource(5, "Old");
    // The header is well formed and names a type that does not describe a configuration, so the
    // refusal comes from the type.
    const QString path = WriteFile("station_prop.txt", "FileType=Properties\r\nTypeVersion=1.0\r\n");
    Reset();

    EXPECT_FALSE(KOB_BuildStrategy::Open(TOM_String(path)));

    // The old resource is gone although the open failed: closing comes before the file is judged.
    EXPECT_EQ(Root()->Count(), 0u);
    EXPECT_FALSE(KOB_BuildStrategy::HasUseableConfig());
    const std::string file = path.toStdString();
    EXPECT_EQ(Lines(), std::vector<std::string>({file + ": Unexpected file type.",
                                                 "Add: Add of " + file + " abborted."}));
    EXPECT_EQ(iDevice.calls, std::vector<std::string>({"predelete", "online"}));
}

// Whatever the file, a failed open leaves an empty tree and names the file.
TEST_F(Configuration, aFileThatDoesNotOpenAsAConfigurationLeavesAnEmptyTree)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The binary case passes its length because it starts with a zero byte; without the 4 the
    // string would end there and repeat the empty case.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"binary", std::string("\0\xff\x01\x02", 4)},
        {"header", "FileType=Resource\r\n"},
        {"list", "FileType=Resource\r\nTypeVersion=1.0\r\nStation,1,station.txt\r\n"},
        {"xml", "<!-- FileType=allxml -->\r\n<configuration/>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 3 is free again in each round only because the failed open before it emptied the
        // tree.
        AddResource(3, "Old");
        const QString path = WriteFile(c.name, c.bytes);
        Reset();
        EXPECT_FALSE(KOB_BuildStrategy::Open(TOM_String(path)));
        EXPECT_EQ(Root()->Count(), 0u);
        const std::vector<std::string> errors = Lines();
        ASSERT_FALSE(errors.empty());
        // The lines before it depend on the kind of file, but the last one always names the path.
        EXPECT_EQ(errors.back(), "Add: Add of " + path.toStdString() + " abborted.");
        // No resource was announced to the device side, not even for a moment.
        EXPECT_EQ(std::count(iDevice.calls.begin(), iDevice.calls.end(), "new"), 0);
    }
    Reset();
    EXPECT_FALSE(KOB_BuildStrategy::Open(""));
    // An empty path leaves two spaces in the message, unlike Add with an empty name, which is
    // logged as Root.
    EXPECT_EQ(Lines().back(), "Add: Add of  abborted.");
}

TEST_F(Configuration, addWithoutAUsableResourceListIsAbortedAndTheTreeStays)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // The settings are shared by the whole process, so the path is put back at the end.
    const TOM_String previous = settings.Cfgfile();
    DTS_Resource* old = AddResource(4, "Old");
    const QString path = WriteFile("bus.txt", "FileType=BUSCOM\r\nTypeVersion=1.0\r\n");
    settings.SetCfgfile(TOM_String(path));
    Reset();

    KOB_BuildStrategy strategy;
    ASSERT_TRUE(strategy.Initialize(&gConfigManagerTask));
    // Add looks the name up in the list set as Cfgfile. That file is of type BUSCOM, so it is
    // refused before the name matters, and the old tree stays, unlike with Open.
    EXPECT_EQ(strategy.Add("Station"), KOB_BuildStrategy::kResultAborted);
    EXPECT_EQ(strategy.Add(""), KOB_BuildStrategy::kResultAborted);

    EXPECT_EQ(Lines(), std::vector<std::string>({"File type not valid.", "Add: Add of Station abborted.",
                                                 "File type not valid.", "Add: Add of Root abborted."}));
    // Here the path is in the detail of the log entry and not in its text.
    EXPECT_EQ(iLog.Lines()[0].detail, path.toStdString());
    EXPECT_EQ(Root()->Child(4), old);
    EXPECT_TRUE(iDevice.calls.empty());
    settings.SetCfgfile(previous);
}

TEST_F(Configuration, removeTakesAWholeResourceOutByItsItemId)
{
    DTS_Resource* station = AddResource(8, "Station");
    Reset();
    KOB_BuildStrategy strategy;
    ASSERT_TRUE(strategy.Initialize(&gConfigManagerTask));
    EXPECT_EQ(strategy.Remove("Nowhere"), KOB_BuildStrategy::kResultNotFound);
    // The lower-case id finds "Station", and the log line below repeats the caller's spelling.
    EXPECT_EQ(strategy.Remove("station"), KOB_BuildStrategy::kResultDone);
    EXPECT_EQ(Root()->Count(), 0u);
    EXPECT_EQ(Root()->LinkCount(), 0u);
    EXPECT_EQ(iDevice.calls, std::vector<std::string>({"predelete", "online"}));
    EXPECT_EQ(iDevice.groups, std::vector<DTS_TagGroup*>({station}));
    EXPECT_EQ(Lines(), std::vector<std::string>({"Remove: Nowhere not found."}));
    EXPECT_EQ(Lines(KO_LogCategory::Info), std::vector<std::string>({"Remove: station successfully removed."}));
}

} // namespace
