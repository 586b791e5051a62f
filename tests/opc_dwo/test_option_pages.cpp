// The network and log-file option pages: what they show of the stored
// settings and of the PC's addresses, what they warn about and what they
// store.
#include <QCheckBox>
#include <QListWidget>
#include <QTabWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <optional>

#include "Brand_Kit.h"
#include "DWO_FreeNevro.h"
#include "DWO_LogFile.h"
#include "DWO_OptionTab.h"
#include "DWO_Window.h"
#include "DWP_Root.h"
#include "KO_TrayRequests.h"
#include "Sys.h"
#include "DWO_Nevro.h"
#include "DWP_PageFixture.h"
#include "GuiTestSupport.h"
#include "KOA_RegistryInterface.h"
#include "KOG_ComboBox.h"
#include "KOG_LineEdit.h"
#include "WB_Registry.h"
#include "WB_SystemInfo.h"

// The font library keeps a cache for the life of the process, which the leak
// checker of the test build would otherwise report once a widget has shown.
extern "C" const char* __lsan_default_suppressions()
{
    // One suppression pattern per line in the sanitizer's own format. A leak is dropped when its
    // stack passes through a module whose name matches.
    return "leak:libfontconfig.so\n";
}

namespace {

using Strings = std::vector<std::string>;

// The expected entries of BoxRecorder are spelled title|text|number, and this is the title of the
// boxes the pages raise under the product's name.
const std::string kProduct = Brand_Kit::ProductName();

// The PC's addresses for the whole test process: 10.0.0.5 (number 1) and
// 192.168.0.215 (number 2).
void FixAddressTable()
{
    // The initializer of a function-local static runs on the first call alone, so the table is set
    // up once however many tests call this.
    static const bool done = [] {
        WB_SystemInfo::SetNetAddrSource([] {
            return std::vector<uint32_t>{WB_SystemInfo::NetAddrFromText("10.0.0.5"),
                                         WB_SystemInfo::NetAddrFromText("192.168.0.215")};
        });
        // Runs after the source is set, so that the two fixed addresses are already in place for
        // it.
        WB_SystemInfo::Init();
        return true;
    }();
    (void)done;
}

// Adds to PageTest the fixed address table and two helpers. The settings object and the address
// table outlive a single test, so each test writes the settings it depends on before it shows a
// page.
class OptionPages : public PageTest
{
protected:
    void SetUp() override
    {
        // The base comes first: it creates the Qt application, points the store at the temporary
        // folder and closes any configuration left open.
        PageTest::SetUp();
        FixAddressTable();
    }
    // The returned page belongs to the dialog that Show builds. The next Show replaces that
    // dialog, so a pointer from an earlier call must not be used afterwards.
    DWO_Nevro* ShowNevro()
    {
        return Show(std::make_unique<DWO_Nevro>(), nullptr, "NE&VRO");
    }
    // Keeps the row order, so a comparison with the result checks the order of the list as well as
    // its entries.
    static Strings Items(const QListWidget* list)
    {
        Strings items;
        for (int i = 0; i < list->count(); ++i)
            items.push_back(list->item(i)->text().toStdString());
        return items;
    }
};

} // namespace

TEST_F(OptionPages, TheNetworkPageShowsTheNeededAndTheAvailableAddresses)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetNodeid(110);
    // The channels setting is 1 for the first channel, 2 for the second and 3 for both, which is
    // why the button for both is expected to be checked below.
    settings.SetChannels(3);
    BoxRecorder boxes;
    DWO_Nevro* page = ShowNevro();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_FALSE(page->IsDirty());
    EXPECT_TRUE(page->BothChannels()->isChecked());
    EXPECT_EQ(page->NeededChannel1()->text().toStdString(), "192.168.0.221");
    EXPECT_EQ(page->NeededChannel2()->text().toStdString(), "192.168.0.222");
    EXPECT_EQ(Items(page->AvailableIps()), (Strings{"192.168.0.215", "10.0.0.5"}));
    EXPECT_EQ(page->NodeIdBox()->count(), 14);
    SaveScreenshot(iDialog.get(), "options-nevro");

    // Leaving channel 1 out empties its needed address, while the one of channel 2 stays. The
    // stored value goes from 3 to 2 with the save and not with the click.
    page->Channel2()->click();
    EXPECT_EQ(page->NeededChannel1()->text().toStdString(), "");
    EXPECT_EQ(page->NeededChannel2()->text().toStdString(), "192.168.0.222");
    EXPECT_TRUE(page->IsDirty());
    EXPECT_TRUE(page->Save());
    EXPECT_EQ(settings.Channels(), 2u);
    EXPECT_FALSE(page->IsDirty());

    // Choosing the current entry again marks the page changed as well.
    page->NodeIdBox()->activated(page->NodeIdBox()->currentIndex());
    EXPECT_TRUE(page->IsDirty());
}

// A node id out of range is reported in a box and replaced by 107, while a wrong channels value
// becomes 1 without a box. In both cases the page is changed as soon as it opens, so that Ok
// stores the corrected values.
TEST_F(OptionPages, StoredSettingsOutsideTheirRangeAreResetAndSavedOnOk)
{
    struct Case
    {
        uint32_t nodeId, channels;
        Strings boxes;
        uint32_t savedNodeId, savedChannels;
    };
    // The second row uses the largest 32-bit value, which has to appear unsigned in the text and
    // not as -1. The last two rows have a valid node id, so 112 survives and channels 0 and 7 both
    // end as 1.
    const Case cases[] = {
        {0, 1, {kProduct + "|Node id 0 is not valid, resetting it to default: 107.|1"}, 107, 1},
        {4294967295u, 2, {kProduct + "|Node id 4294967295 is not valid, resetting it to default: 107.|1"}, 107, 2},
        {112, 0, {}, 112, 1},
        {112, 7, {}, 112, 1},
    };
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nodeId) + "/" + std::to_string(c.channels));
        settings.SetNodeid(c.nodeId);
        settings.SetChannels(c.channels);
        // Has to exist before the page is shown, because the box about the node id comes up while
        // the page opens. A new recorder in each round starts with an empty list.
        BoxRecorder boxes;
        DWO_Nevro* page = ShowNevro();
        EXPECT_EQ(boxes.seen, c.boxes);
        EXPECT_TRUE(page->IsDirty());
        // A value of 0 would mean that no channel button is chosen, so the reset must already show
        // in the page before anything is saved.
        EXPECT_NE(page->Channels(), 0u);
        EXPECT_TRUE(page->Save());
        EXPECT_EQ(settings.Nodeid(), c.savedNodeId);
        EXPECT_EQ(settings.Channels(), c.savedChannels);
    }
}

// The boxes are advice and do not hold back the dialog: Validate answers true even after four of
// them.
TEST_F(OptionPages, ValidateNamesMissingAddressesAndServerAndAlwaysAnswersTrue)
{
    const std::string insert = kProduct + "|Please insert a OPC-Server with id: @ in configuration \n"
                                          "(select Root, Contextmenu->Insert)|1";
    // Puts the id in place of the first '@' of the text. The product name stands before the
    // placeholder, so it must not contain an '@' itself.
    auto insertFor = [&](const char* id) {
        std::string text = insert;
        text.replace(text.find('@'), 1, id);
        return text;
    };
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    {
        // No configuration: an empty root, two addresses missing, dirty.
        settings.SetNodeid(110);
        settings.SetChannels(3);
        BoxRecorder boxes;
        DWO_Nevro* page = ShowNevro();
        // With channels 3 this button is checked already. The click leaves the choice as it is but
        // still counts as a change, which brings the last box of the list, the one about the
        // reconnect.
        page->BothChannels()->click();
        EXPECT_TRUE(page->Validate());
        // The order counts: the address of channel 1, that of channel 2, the missing server, then
        // the reconnect notice, which has the page's caption as its title instead of the product
        // name.
        EXPECT_EQ(boxes.seen, (Strings{kProduct + "|IP-Address 192.168.0.221 not present on Machine.|1",
                                       kProduct + "|IP-Address 192.168.0.222 not present on Machine.|1",
                                       insertFor("110"), "NE&VRO|New NEVRO settings are active after reconnect.|1"}));
    }
    {
        // The sample holds the OPC server 107, whose channel-1 address the PC has.
        OpenSample();
        settings.SetNodeid(107);
        settings.SetChannels(1);
        BoxRecorder boxes;
        DWO_Nevro* page = ShowNevro();
        EXPECT_TRUE(page->Validate());
        EXPECT_TRUE(boxes.seen.empty());
    }
}

TEST_F(OptionPages, TheLogPageWarnsOnceForAnEmptyNameAndStoresAllThreeValues)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetLogfile(TOM_String("vantor.log"));
    settings.SetBackupfile(TOM_String("vantor.bak"));
    // This is 2 to the power of 31, one more than a signed 32-bit number can hold, so the page has
    // to treat the size as unsigned.
    settings.SetLogfilesize(2147483648u);
    DWO_LogFile* page = Show(std::make_unique<DWO_LogFile>(), nullptr, "&Log");
    EXPECT_EQ(page->FileSizeEdit()->text().toStdString(), "2147483648");
    EXPECT_FALSE(page->IsDirty());
    SaveScreenshot(iDialog.get(), "options-log");

    const std::string empty = kProduct + "|Empty filename is not valid.|1";
    struct Case
    {
        const char* log;
        const char* backup;
        Strings boxes;
        bool valid;
    };
    // The first row leaves both names empty and still expects a single box. The valid row has to
    // stay last: its names remain in the edits, are stored by the saves of the size loop and are
    // compared after it.
    for (const Case& c : {Case{"", "", {empty}, false}, Case{"a.log", "", {empty}, false},
                          Case{"", "b.bak", {empty}, false}, Case{"a.log", "b.bak", {}, true}}) {
        BoxRecorder boxes;
        page->LogFileEdit()->setText(c.log);
        page->BackupFileEdit()->setText(c.backup);
        EXPECT_EQ(page->Validate(), c.valid);
        EXPECT_EQ(boxes.seen, c.boxes);
    }

    // Only digits up to 4294967295 are typed.
    struct SizeCase
    {
        const char* typed;
        const char* shown;
        uint32_t stored;
    };
    // In "-5" the minus sign is refused and 5 remains. In "42949672951" the first ten digits give
    // exactly the maximum and the eleventh is refused. An empty edit is stored as 0.
    for (const SizeCase& c : {SizeCase{"-5", "5", 5}, SizeCase{"12ab", "12", 12}, SizeCase{"4294967295", "4294967295", 4294967295u},
                              SizeCase{"42949672951", "4294967295", 4294967295u}, SizeCase{"", "", 0}}) {
        SCOPED_TRACE(c.typed);
        page->FileSizeEdit()->clear();
        // The text is sent key by key, so that the edit can accept or refuse each character as it
        // does for a user.
        QTest::keyClicks(page->FileSizeEdit(), c.typed);
        EXPECT_EQ(page->FileSizeEdit()->text().toStdString(), c.shown);
        EXPECT_TRUE(page->Save());
        EXPECT_EQ(settings.Logfilesize(), c.stored);
    }
    EXPECT_EQ(settings.Logfile().toStdString(), "a.log");
    EXPECT_EQ(settings.Backupfile().toStdString(), "b.bak");
    EXPECT_FALSE(page->IsDirty());

    // Cancelling the chooser changes nothing.
    ChooserRecorder chooser;
    // No answer has been given to the recorder yet, so it behaves like a chooser that was
    // cancelled.
    page->LogFileSearch()->click();
    EXPECT_EQ(chooser.titles, (Strings{"Select log file"}));
    EXPECT_EQ(page->LogFileEdit()->text().toStdString(), "a.log");
    EXPECT_FALSE(page->IsDirty());
    // From here on the recorder returns this path, as if the user had picked the file. The click
    // then fills the edit and marks the page changed.
    chooser.answer = iDir.filePath("c.bak");
    page->BackupFileSearch()->click();
    EXPECT_EQ(page->BackupFileEdit()->text(), iDir.filePath("c.bak"));
    EXPECT_TRUE(page->IsDirty());
}

// This page displays the settings and the two addresses of the link with the stored node id.
// Unlike DWO_Nevro it corrects nothing: channels 7 is still 7 after Validate and Save.
TEST_F(OptionPages, TheNetworkInformationPageShowsTheLinkOfTheServersNodeIdAndStoresNothing)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    struct Case
    {
        bool sample;
        uint32_t nodeId, channels;
        const char* ip1;
        const char* ip2;
        int entry;
    };
    // The entry of the channel box is one less than the setting: 1 selects entry 0 and 3 selects
    // entry 2. For 7 there is no entry, so the index is -1. Without a configuration no link has
    // the id 110, hence the text in place of both addresses.
    for (const Case& c : {Case{false, 110, 3, "Link not found", "Link not found", 2},
                          Case{true, 107, 1, "192.168.0.215", "192.168.0.216", 0},
                          Case{true, 107, 7, "192.168.0.215", "192.168.0.216", -1}}) {
        SCOPED_TRACE(c.channels);
        // The sample is opened once and serves both later rows. A second OpenSample would fail,
        // because QFile::copy does not overwrite the files already in the test's folder.
        if (c.sample && Root()->FindLink(107) == nullptr)
            OpenSample();
        settings.SetNodeid(c.nodeId);
        settings.SetChannels(c.channels);
        settings.SetIntertokenTimeout(250);
        settings.SetTokenaliveTimeout(60);
        DWO_FreeNevro* page = Show(std::make_unique<DWO_FreeNevro>(), nullptr, "NE&VRO");
        EXPECT_EQ(page->NodeIdEdit()->text().toUInt(), c.nodeId);
        EXPECT_EQ(page->ChannelBox()->currentIndex(), c.entry);
        EXPECT_EQ(page->Ip1Edit()->text().toStdString(), c.ip1);
        EXPECT_EQ(page->Ip2Edit()->text().toStdString(), c.ip2);
        EXPECT_EQ(page->InterTokenEdit()->text().toStdString(), "250");
        EXPECT_EQ(page->TokenAliveEdit()->text().toStdString(), "60");
        EXPECT_EQ(Items(page->AvailableIps()), (Strings{"192.168.0.215", "10.0.0.5"}));
        // The node id can be read here but not edited.
        EXPECT_FALSE(page->NodeIdEdit()->isEnabled());
        if (c.channels == 1)
            SaveScreenshot(iDialog.get(), "options-free-nevro");
        EXPECT_TRUE(page->Validate());
        EXPECT_TRUE(page->Save());
        EXPECT_FALSE(page->IsDirty());
        EXPECT_EQ(settings.Nodeid(), c.nodeId);
        EXPECT_EQ(settings.Channels(), c.channels);
    }
}

// Every save sends one request for the tray icon, whether or not the switch was changed. 144001
// goes with a stored icon value of 1 and 144002 with 0.
TEST_F(OptionPages, TheWindowPageAsksForTheTrayIconOnEverySaveAndStoresBothSwitches)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    struct Case
    {
        uint32_t storedWindow, storedIcon;
        bool toggleIcon;
        uint32_t request;
        uint32_t window, icon;
    };
    // The row with window 7 shows that any value other than 0 counts as on, and that the save
    // writes it back as 1.
    const Case cases[] = {
        {1, 1, false, 144001, 1, 1}, // unchanged: shown again
        {0, 1, true, 144002, 0, 0},
        {7, 0, true, 144001, 1, 1},
        {0, 0, false, 144002, 0, 0},
    };
    // The task id is a global that later tests use too, so it is put back at the end.
    const uint32_t saved = gLogTaskId;
    gLogTaskId = Sys::CurrentThreadId(); // the requests come here instead
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        settings.SetShowwindow(c.storedWindow);
        settings.SetShowicon(c.storedIcon);
        DWO_Window* page = Show(std::make_unique<DWO_Window>(), nullptr, "&Gui");
        EXPECT_EQ(page->ShowWindowCheck()->isChecked(), c.storedWindow != 0);
        if (c.toggleIcon)
            page->ShowIconCheck()->click();
        EXPECT_EQ(page->IsDirty(), c.toggleIcon);
        EXPECT_TRUE(page->Validate());
        EXPECT_TRUE(page->Save());
        // Takes the request of this round out of the queue and frees it. Left there, it would be
        // met by the check of the next round.
        OseBaseMessage* msg_p = Sys::Receive();
        EXPECT_EQ(msg_p->sig_no, c.request);
        Sys::FreeMsg(&msg_p);
        EXPECT_EQ(settings.Showwindow(), c.window);
        EXPECT_EQ(settings.Showicon(), c.icon);
        EXPECT_FALSE(page->IsDirty());
    }
    gLogTaskId = saved;
}

// Tabs 0, 2 and 3 are the same in both modes. Tab 1 is DWO_Nevro while AutoConfig is on and
// DWO_FreeNevro while it is off.
TEST_F(OptionPages, TheOptionsHoldFourTabsAndTheNetworkTabFollowsTheConfiguration)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetNodeid(107);
    settings.SetChannels(1);
    settings.SetLogfile(TOM_String("vantor.log"));
    settings.SetBackupfile(TOM_String("vantor.bak"));
    // In the order of the tabs, since the loop below uses one index for both.
    const char* const helps[] = {IDS_HELP_DIALOG_ROOT, IDS_HELP_DIALOG_NEVRO, IDS_HELP_DIALOG_LOGFILES,
                                 IDS_HELP_DIALOG_WINDOW};
    for (bool automatic : {true, false}) {
        SCOPED_TRACE(automatic);
        settings.SetAutoConfig(automatic);
        BoxRecorder boxes;
        DWO_OptionTab* options = Show(std::make_unique<DWO_OptionTab>(), nullptr, "Options  - [ Root ]");
        QTabWidget* tabs = options->TabWidget();
        ASSERT_EQ(tabs->count(), 4);
        EXPECT_EQ(tabs->tabText(0).toStdString(), "Config &file");
        EXPECT_EQ(tabs->tabText(1).toStdString(), "NE&VRO");
        EXPECT_EQ(tabs->tabText(2).toStdString(), "&Log");
        EXPECT_EQ(tabs->tabText(3).toStdString(), "&Gui");
        EXPECT_NE(qobject_cast<DWP_Root*>(tabs->widget(0)), nullptr);
        // This line and the next together demand exactly one of the two page types, as either cast
        // gives null for the other type.
        EXPECT_EQ(qobject_cast<DWO_Nevro*>(tabs->widget(1)) != nullptr, automatic);
        EXPECT_EQ(qobject_cast<DWO_FreeNevro*>(tabs->widget(1)) != nullptr, !automatic);
        EXPECT_NE(qobject_cast<DWO_LogFile*>(tabs->widget(2)), nullptr);
        EXPECT_NE(qobject_cast<DWO_Window*>(tabs->widget(3)), nullptr);
        if (automatic) {
            SaveScreenshot(iDialog.get(), "options-config-file");
            HelpCatcher help;
            for (int i = 0; i < 4; ++i) {
                auto* page = qobject_cast<DW_DataWidget*>(tabs->widget(i));
                EXPECT_EQ(page->HelpContext().toStdString(), helps[i]);
                EXPECT_EQ(page->objectName(), tabs->tabText(i));
                help.AddPage(helps[i]);
                // The help that opens is the one of the current tab, so the tab has to be selected
                // before ShowHelp.
                tabs->setCurrentIndex(i);
                options->ShowHelp();
                // The catcher keeps all addresses of the loop, so tab i must bring the count to i
                // + 1. Stopping here also keeps back() away from an empty list.
                ASSERT_EQ(help.opened.size(), static_cast<size_t>(i + 1));
                // Turns a help context into the part of the opened address it must match. A
                // context "a::/b#c" becomes "a/b#c" here and "a/b" on the next line; without a '#'
                // the whole text is kept.
                QString expected = QString(helps[i]).replace("::/", "/");
                expected = expected.left(expected.indexOf('#') < 0 ? expected.size() : expected.indexOf('#'));
                EXPECT_TRUE(help.opened.back().toString().contains(expected)) << help.opened.back().toString().toStdString();
            }
            tabs->setCurrentIndex(3);
            SaveScreenshot(iDialog.get(), "options-gui");
            // A change that is not saved is gone at the next opening.
            qobject_cast<DWO_LogFile*>(tabs->widget(2))->LogFileEdit()->setText("other.log");
            // One changed page is enough to make the whole dialog count as changed. The edit is
            // never saved, and the next round replaces the dialog.
            EXPECT_TRUE(options->IsDirty());
        }
    }
    // A new dialog reads the settings again, so the log name is the stored one and not
    // "other.log".
    DWO_OptionTab* again = Show(std::make_unique<DWO_OptionTab>(), nullptr, "Options  - [ Root ]");
    EXPECT_EQ(qobject_cast<DWO_LogFile*>(again->TabWidget()->widget(2))->LogFileEdit()->text().toStdString(),
              "vantor.log");
    EXPECT_FALSE(again->IsDirty());
    // The loop ended with the switch off, and the settings object is shared with the other tests.
    settings.SetAutoConfig(true);
}

namespace {

// A value as the settings store holds it: read from the store's file, not
// from the settings object.
std::optional<uint32_t> StoredNumber(const char* subKey, const char* name)
{
    WB_RegistryWrapper store;
    uint32_t value = 0;
    // An empty result keeps a value that is absent from the store apart from a stored 0, and it
    // compares unequal to any expected number.
    if (!store.ReadDword(WB_HKEY_LOCAL_MACHINE, KOA_RegistryInterface::SettingsKey(subKey), TOM_String(name),
                         value))
        return std::nullopt;
    return value;
}

// The counterpart for texts, where the empty result likewise separates a missing value from an
// empty text.
std::optional<std::string> StoredText(const char* subKey, const char* name)
{
    WB_RegistryWrapper store;
    TOM_String value;
    if (!store.ReadString(WB_HKEY_LOCAL_MACHINE, KOA_RegistryInterface::SettingsKey(subKey), TOM_String(name),
                          value))
        return std::nullopt;
    return value.toStdString();
}

} // namespace

TEST_F(OptionPages, WhatThePagesSaveIsReadBackFromTheStoreInTheTestsFolder)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // Every setting starts with a value other than the one its page will save, for example node id
    // 110 before 112 and size 100 before 4096. A match at the end can therefore only come from the
    // save.
    settings.SetNodeid(110);
    settings.SetChannels(3);
    settings.SetLogfile(TOM_String("vantor.log"));
    settings.SetBackupfile(TOM_String("vantor.bak"));
    settings.SetLogfilesize(100);
    settings.SetShowwindow(0);
    settings.SetShowicon(0);
    settings.SetCfgfile(TOM_String("stored.txt"));
    // Drops what was logged so far, so that the last loop judges the lines written by the saves
    // below.
    iLog.Clear();
    {
        DWO_Nevro* page = ShowNevro();
        const int entry = page->NodeIdBox()->findText("112");
        // findText gives -1 for a missing entry, which must not be used as an index.
        ASSERT_GE(entry, 0);
        page->NodeIdBox()->setCurrentIndex(entry);
        // Setting the index from code does not emit activated in Qt, so the signal a user's choice
        // would send is emitted by hand.
        page->NodeIdBox()->activated(entry);
        page->Channel2()->click();
        ASSERT_TRUE(page->Save());
    }
    {
        DWO_LogFile* page = Show(std::make_unique<DWO_LogFile>(), nullptr, "&Log");
        page->LogFileEdit()->setText(iDir.filePath("x.log"));
        page->BackupFileEdit()->setText(iDir.filePath("x.bak"));
        page->FileSizeEdit()->setText("4096");
        ASSERT_TRUE(page->Validate());
        ASSERT_TRUE(page->Save());
    }
    {
        const uint32_t saved = gLogTaskId;
        gLogTaskId = Sys::CurrentThreadId(); // the tray request comes here
        DWO_Window* page = Show(std::make_unique<DWO_Window>(), nullptr, "&Gui");
        // Both switches were stored as 0, so one click on each turns it on.
        page->ShowWindowCheck()->click();
        page->ShowIconCheck()->click();
        ASSERT_TRUE(page->Save());
        // The save has sent a request to this thread. It is taken out and freed so that it does
        // not stay in the queue.
        OseBaseMessage* msg_p = Sys::Receive();
        Sys::FreeMsg(&msg_p);
        gLogTaskId = saved;
    }
    {
        // The one page here that is given a node, the root of the configuration. Its file name
        // replaces "stored.txt".
        DWP_Root* page = Show(std::make_unique<DWP_Root>(), Root(), "Config &file");
        page->FileEdit()->setText("plant.txt");
        ASSERT_TRUE(page->Save());
    }
    // The sub keys used from here on are the three that SetUp created.
    EXPECT_EQ(StoredNumber("Rilk", "Nodeid"), 112u);
    EXPECT_EQ(StoredNumber("Rilk", "Channels"), 2u);
    EXPECT_EQ(StoredText("Files", "Logfile"), iDir.filePath("x.log").toStdString());
    EXPECT_EQ(StoredText("Files", "Backupfile"), iDir.filePath("x.bak").toStdString());
    EXPECT_EQ(StoredNumber("Files", "Logfilesize"), 4096u);
    EXPECT_EQ(StoredNumber("Window", "Showwindow"), 1u);
    EXPECT_EQ(StoredNumber("Window", "Showicon"), 1u);
    EXPECT_EQ(StoredText("Files", "Cfgfile"), "plant.txt");
    // Every write found its key.
    for (const auto& line : iLog.Lines())
        EXPECT_EQ(line.text.find("Setup korrupt"), std::string::npos) << line.text << " " << line.detail;

}

TEST_F(OptionPages, AnXmlConfigurationShowsItsNetworkSettingsAndTheTextPageComesBackAfterTheClose)
{
    // A plant with the OPC server 107 on the PC's channel-1 address and
    // one controller; the reader takes the node id, the channels and the
    // token times from the plant element.
    const QString path = iDir.filePath("plant.xml");
    {
        // The file object lives in a block of its own: its destructor closes the file, so the
        // whole text is on disk before the configuration is opened.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!-- FileType=allxml -->\n"
                   "<plant id='107' channels='1' intertokentimeout='250' tokenalivetimeout='60'>\n"
                   "  <opcserver name='Server' id='107' tokengroup='1' ip1='192.168.0.215'"
                   " ip2='192.168.0.216'/>\n"
                   "  <am name='Press' id='3' tokengroup='1' ip1='10.0.0.3'>\n"
                   "    <pool id='10' dir='r' name='In'><entag id='0' name='Level' ddtype='DD_INT'/></pool>\n"
                   "  </am>\n"
                   "</plant>\n");
    }
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // Differs from the plant's 107 and 1, so the values found later must come from the reader.
    settings.SetNodeid(110);
    settings.SetChannels(3);
    ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(path)));
    ASSERT_NE(Root()->FindLink(107), nullptr);
    // Opening an XML plant switches AutoConfig off, which is what puts DWO_FreeNevro into the
    // options below.
    EXPECT_FALSE(settings.AutoConfig());
    // The reader wrote node id and channels into the test's store.
    EXPECT_EQ(StoredNumber("Rilk", "Nodeid"), 107u);
    EXPECT_EQ(StoredNumber("Rilk", "Channels"), 1u);

    BoxRecorder boxes;
    DWO_OptionTab* options = Show(std::make_unique<DWO_OptionTab>(), nullptr, "Options  - [ Root ]");
    auto* network = qobject_cast<DWO_FreeNevro*>(options->TabWidget()->widget(1));
    // The cast gives null for any other page type, and the checks that follow use the pointer.
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->NodeIdEdit()->text().toStdString(), "107");
    EXPECT_EQ(network->ChannelBox()->currentIndex(), 0);
    EXPECT_EQ(network->Ip1Edit()->text().toStdString(), "192.168.0.215");
    EXPECT_EQ(network->Ip2Edit()->text().toStdString(), "192.168.0.216");
    EXPECT_EQ(network->InterTokenEdit()->text().toStdString(), "250");
    EXPECT_EQ(network->TokenAliveEdit()->text().toStdString(), "60");
    EXPECT_TRUE(network->Validate());
    EXPECT_TRUE(network->Save());
    EXPECT_TRUE(boxes.seen.empty());
    // Saving this page leaves the values of the plant in the store.
    EXPECT_EQ(StoredNumber("Rilk", "Nodeid"), 107u);
    EXPECT_EQ(StoredNumber("Rilk", "Channels"), 1u);

    // The network tab of the text configurations once the plant is closed.
    KOB_BuildStrategy::Close();
    // The close turns AutoConfig on again without any help from the test.
    EXPECT_TRUE(settings.AutoConfig());
    // Replaces the dialog, so the network pointer from above is no longer valid after this line.
    options = Show(std::make_unique<DWO_OptionTab>(), nullptr, "Options  - [ Root ]");
    EXPECT_NE(qobject_cast<DWO_Nevro*>(options->TabWidget()->widget(1)), nullptr);
}
