// The tray icon: what it asks of the notification area, and its clicks.
#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include <string>
#include <vector>

#include "Brand_Kit.h"
#include "KO_Log.h"
#include "WB_TaskBarIcon.h"
#include "WbGuiTestSupport.h"

namespace {

// A notification area that records each call and answers as told.
class RecordingShell : public WB_NotifyShell
{
public:
    struct Call
    {
        uint32_t message;
        // Kept as a copy, since the reference given to Notify need not outlive the call.
        WB_NotifyIconData data;
    };
    std::vector<Call> calls;
    bool accept = true;

    bool Notify(uint32_t message, const WB_NotifyIconData& data) override
    {
        // Recorded before answering, so refused calls count as well.
        calls.push_back(Call{message, data});
        return accept;
    }
};

intptr_t OwnerProc(WB_HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Passes everything on, so a message sent to the test window goes through the same procedure
    // as in a real owner window.
    return WB_TaskBarIcon::WindowProc(window, message, wParam, lParam);
}

class TaskBarIcon : public testing::Test
{
protected:
    void SetUp() override
    {
        TestApplication();
        WB_RegisterClass("TaskBarIconTest", OwnerProc);
        iWindow = WB_CreateWindow("TaskBarIconTest", "owner");
        ASSERT_NE(iWindow, nullptr);
        // The earlier shell and log sink are kept, because TearDown must put them back before
        // iShell and iLog are destroyed.
        iPreviousShell = WB_SetNotifyShell(&iShell);
        iPreviousLog = KO_SetLogSink(&iLog);
        KO_LogTask::Instance().SetDebugMode(true);
    }
    void TearDown() override
    {
        KO_LogTask::Instance().SetDebugMode(false);
        KO_SetLogSink(iPreviousLog);
        // The icons are locals of the test bodies, so their destructors have already made their
        // last calls to iShell by now.
        WB_SetNotifyShell(iPreviousShell);
        WB_DestroyWindow(iWindow);
    }

    RecordingShell iShell;
    WB_NotifyShell* iPreviousShell = nullptr;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousLog = nullptr;
    WB_HWND iWindow = nullptr;
    const uint32_t kIconRes = Brand_Kit::IconResId();
};

TEST_F(TaskBarIcon, HideOrChangeWhenNotShownAnswersFalseWithoutAskingTheShell)
{
    WB_TaskBarIcon icon(5);
    EXPECT_FALSE(icon.Hide());
    EXPECT_FALSE(icon.SetTip("tip"));
    EXPECT_FALSE(icon.ChangeIcon(kIconRes, "tip"));
    EXPECT_TRUE(iShell.calls.empty());
}

TEST_F(TaskBarIcon, ShowAddsThenModifiesAndHideDeletes)
{
    {
        WB_TaskBarIcon icon(5);
        ASSERT_TRUE(icon.Show(iWindow, kIconRes, "vantor"));
        // The icon is already shown, so a second Show becomes a modify, which does not send the
        // callback message again.
        ASSERT_TRUE(icon.Show(iWindow, kIconRes, "again"));
        ASSERT_TRUE(icon.SetTip("tip only"));
        ASSERT_TRUE(icon.Hide());
        // Nothing is shown any more, so this makes no call and has no entry in the table below.
        EXPECT_FALSE(icon.Hide());
        ASSERT_TRUE(icon.Show(iWindow, kIconRes, "shown at the end"));
    } // the destructor removes a shown icon

    struct Expected
    {
        uint32_t message;
        uint32_t flags;
        const char* tip;
    };
    const Expected expected[] = {
        {WB_NIM_ADD, WB_NIF_MESSAGE | WB_NIF_ICON | WB_NIF_TIP, "vantor"},
        {WB_NIM_MODIFY, WB_NIF_ICON | WB_NIF_TIP, "again"},
        {WB_NIM_MODIFY, WB_NIF_TIP, "tip only"},
        {WB_NIM_DELETE, 0, ""},
        {WB_NIM_ADD, WB_NIF_MESSAGE | WB_NIF_ICON | WB_NIF_TIP, "shown at the end"},
        {WB_NIM_DELETE, 0, ""},
    };
    // Has to be an ASSERT, as the loop below indexes the calls by the rows of the table.
    ASSERT_EQ(iShell.calls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const WB_NotifyIconData& data = iShell.calls[i].data;
        EXPECT_EQ(iShell.calls[i].message, expected[i].message);
        EXPECT_EQ(data.uFlags, expected[i].flags);
        EXPECT_EQ(data.hWnd, iWindow);
        EXPECT_EQ(data.uID, 5u);
        EXPECT_STREQ(data.szTip, expected[i].tip);
        // Rows 0 and 4 are the two adds, and only an add names the message for the clicks.
        EXPECT_EQ(data.uCallbackMessage, i % 4 == 0 ? WB_WM_TRAYNOTIFY : 0u);
        // A picture is there exactly when the flags announce one.
        EXPECT_EQ(data.icon.isNull(), (data.uFlags & WB_NIF_ICON) == 0);
    }
    EXPECT_TRUE(iLog.Lines().empty());
}

TEST_F(TaskBarIcon, TipIsCutToSixtyThreeCharacters)
{
    WB_TaskBarIcon icon(1);
    std::string tip(100, 'a');
    for (size_t i = 0; i < tip.size(); ++i)
        tip[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(icon.Show(iWindow, kIconRes, tip.c_str()));
    // 63 characters are the longest tip that is kept whole; with 64, in the next call, the last
    // one is lost. All the calls therefore end up with the same text.
    ASSERT_TRUE(icon.SetTip(tip.substr(0, 63).c_str()));
    ASSERT_TRUE(icon.SetTip(tip.substr(0, 64).c_str()));
    for (const auto& call : iShell.calls)
        EXPECT_EQ(std::string(call.data.szTip), tip.substr(0, 63));
}

TEST_F(TaskBarIcon, RefusedAddLeavesTheIconNotShown)
{
    iShell.accept = false;
    WB_TaskBarIcon icon(1);
    EXPECT_FALSE(icon.Show(iWindow, kIconRes, "tip"));
    EXPECT_FALSE(icon.IsShown());
    // After the refused add there is nothing to delete, and the shell is not asked. That is why
    // the count below is 2, the two adds.
    EXPECT_FALSE(icon.Hide());
    iShell.accept = true;
    EXPECT_TRUE(icon.Show(iWindow, kIconRes, "tip")); // a later try adds again
    ASSERT_EQ(iShell.calls.size(), 2u);
    EXPECT_EQ(iShell.calls[1].message, WB_NIM_ADD);
}

TEST_F(TaskBarIcon, UnknownIconIsLoggedAndAddedWithoutPicture)
{
    WB_TaskBarIcon icon(1);
    // The test expects no icon resource 77. Show succeeds all the same: the lack of a picture is
    // logged and does not stop the add.
    ASSERT_TRUE(icon.Show(iWindow, 77, "tip"));
    ASSERT_EQ(iShell.calls.size(), 1u);
    EXPECT_TRUE(iShell.calls[0].data.icon.isNull());
    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, KO_LogCategory::Debug);
    EXPECT_EQ(lines[0].text, "LoadIcon Error:2 Id: 77");
}

TEST_F(TaskBarIcon, ReleasesAndDoubleClicksPostEventNine)
{
    struct Case
    {
        uint32_t mouse;
        bool posts;
    };
    // For all three buttons the release and the double click post the event, while presses and
    // plain movement do not.
    const Case cases[] = {
        {WB_WM_LBUTTONUP, true},      {WB_WM_LBUTTONDBLCLK, true}, {WB_WM_RBUTTONUP, true},
        {WB_WM_RBUTTONDBLCLK, true},  {WB_WM_MBUTTONUP, true},     {WB_WM_MBUTTONDBLCLK, true},
        {WB_WM_LBUTTONDOWN, false},   {WB_WM_RBUTTONDOWN, false},  {WB_WM_MBUTTONDOWN, false},
        {WB_WM_MOUSEMOVE, false},
    };
    RecordingCommandInterface gui;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mouse);
        // The recorder adds to its list and Delivered returns the whole of it, so each case has to
        // start from an empty one.
        gui.numbers.clear();
        // No icon is shown in this test: the window procedure makes the event from the message
        // alone. The mouse message travels in lParam.
        EXPECT_EQ(WB_SendMessage(iWindow, WB_WM_TRAYNOTIFY, 5, c.mouse), 0);
        // The event is posted and not sent, so it arrives only once Delivered has worked off the
        // queue.
        EXPECT_EQ(gui.Delivered(), c.posts ? std::vector<int32_t>{9} : std::vector<int32_t>{});
    }
    // Other messages are the default procedure's.
    WB_SendMessage(iWindow, WB_WM_APP + 99, 5, WB_WM_RBUTTONUP);
    // The lParam was a button release, which would have posted had the message been the tray's
    // own.
    EXPECT_TRUE(gui.Delivered().empty());
}

TEST_F(TaskBarIcon, DesktopWithoutTrayRefusesTheIcon)
{
    WB_SetNotifyShell(nullptr); // the desktop's own
    WB_TaskBarIcon icon(3);
    // Whether there is a tray depends on the machine, so the answers are compared with Qt's and
    // not with a fixed value.
    bool available = QSystemTrayIcon::isSystemTrayAvailable();
    EXPECT_EQ(icon.Show(iWindow, kIconRes, "tip"), available);
    // Hide succeeds just where Show did, since a refused icon was never shown.
    EXPECT_EQ(icon.Hide(), available);
}

TEST(TaskBarIconDeath, ShowWithoutWindowIsAMisuse)
{
    WB_TaskBarIcon icon(1);
    // The statement runs in a child process, so its exit does not end the test. The exit code is
    // compared and the error output searched for "window".
    EXPECT_EXIT(icon.Show(nullptr, 1, "tip"),
                testing::ExitedWithCode(WB_TaskBarIcon::kErrShownState), "window");
}

// The report goes to the default sink, standard error, where the death
// test reads it.
class TaskBarIconDeathTest : public TaskBarIcon
{
protected:
    void SetUp() override
    {
        TaskBarIcon::SetUp();
        // Must follow the base SetUp, which installs iLog as the sink; a report kept in the
        // child's memory would never reach the death test. The base has saved the earlier sink, so
        // TearDown still restores it.
        KO_SetLogSink(nullptr);
    }
};

TEST_F(TaskBarIconDeathTest, ShowingAgainAnIconShownWithoutResourceStops)
{
    WB_TaskBarIcon icon(1);
    ASSERT_TRUE(icon.Show(iWindow, 0, "no picture"));
    // With a resource a second Show is a modify; after showing with resource 0 it ends the
    // process, because the window is still set. The doubled backslashes make the parentheses
    // literal in the pattern.
    EXPECT_EXIT(icon.Show(iWindow, kIconRes, "again"),
                testing::ExitedWithCode(WB_TaskBarIcon::kErrShownState),
                "Condition: \\(ihWnd==0\\)");
    // Changed to no resource while shown: the same.
    EXPECT_TRUE(icon.ChangeIcon(kIconRes, "picture"));
    // The earlier exit happened in the child, so the icon is still shown here and can be changed.
    EXPECT_TRUE(icon.ChangeIcon(0, "none"));
    EXPECT_EXIT(icon.Show(iWindow, kIconRes, "again"),
                testing::ExitedWithCode(WB_TaskBarIcon::kErrShownState),
                "Condition: \\(ihWnd==0\\)");
    // Still shown in this process, so Hide succeeds and leaves nothing for the destructor to
    // delete.
    EXPECT_TRUE(icon.Hide());
}

} // namespace
