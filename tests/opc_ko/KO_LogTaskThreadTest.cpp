// The log task's tray requests: their bytes, and their order on the task's
// thread ahead of its shutdown.
#include "KO_LogTaskThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Brand_Kit.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_TaskBarIcon.h"
#include "WB_TaskManager.h"

namespace {

// The notification area: notes each operation with the tip it was given.
class RecordingShell : public WB_NotifyShell
{
public:
    bool Notify(uint32_t message, const WB_NotifyIconData& data) override
    {
        // Notify is called while the log task runs on its own thread and Operations on the test's
        // thread, so both take the lock.
        std::lock_guard<std::mutex> guard(iLock);
        iOperations.push_back(std::to_string(message) + " " + data.szTip);
        return true;
    }
    std::vector<std::string> Operations()
    {
        std::lock_guard<std::mutex> guard(iLock);
        // The copy is made under the lock, so the caller can compare it after the lock is
        // released.
        return iOperations;
    }

private:
    std::mutex iLock;
    std::vector<std::string> iOperations;
};

TEST(LogTaskThread, theTrayRequestsHaveTheirFixedLayouts)
{
    uint32_t saved = gLogTaskId;
    gLogTaskId = Sys::CurrentThreadId(); // the requests come here instead
    KO_LogTaskThread::ShowTaskBarIcon();
    KO_LogTaskThread::HideTaskBarIcon();
    gLogTaskId = saved;

    // An unfiltered receive takes whatever is queued first, so this also checks that show was sent
    // before hide.
    OseBaseMessage* show_p = Sys::Receive();
    ASSERT_EQ(show_p->sig_no, 144001u);
    // The checks below cover bytes 16 to 83: 4 for the icon id, then 64 for the tip. The last 2 of
    // the 86 are not compared.
    EXPECT_EQ(show_p->messageLength, 86u);
    const auto* bytes_p = reinterpret_cast<const char*>(show_p);
    uint32_t iconResId = 0;
    std::memcpy(&iconResId, bytes_p + 16, 4);
    EXPECT_EQ(iconResId, Brand_Kit::IconResId());
    char tip[64] = {};
    std::strncpy(tip, Brand_Kit::ProductName(), sizeof tip);
    EXPECT_EQ(std::memcmp(bytes_p + 20, tip, sizeof tip), 0); // padded with NUL bytes
    Sys::FreeMsg(&show_p);

    OseBaseMessage* hide_p = Sys::Receive();
    EXPECT_EQ(hide_p->sig_no, 144002u);
    // 16 bytes is the offset at which the show request's own fields begin, so hide carries none.
    EXPECT_EQ(hide_p->messageLength, 16u);
    Sys::FreeMsg(&hide_p);
}

TEST(LogTaskThread, theTaskShowsAndHidesTheIconBeforeItConfirmsItsShutdown)
{
    RecordingShell shell;
    WB_NotifyShell* previous = WB_SetNotifyShell(&shell);
    WB_TaskManager::AddTask("LogTask", &gLogTaskThread, &gLogTaskId, 0, 65536, true);
    WB_TaskManager::Start();
    ASSERT_NE(gLogTaskId, 0u);

    KO_LogTaskThread::ShowTaskBarIcon();
    KO_LogTaskThread::HideTaskBarIcon();
    WB_TaskManager::TerminateTask(gLogTaskId);
    // The leading 1 is the count of signal numbers that follow.
    static const uint32_t kConfirm[] = {1, SysSig::ShutdownConfirm};
    // The confirmation comes after both requests were handled, so the recorded list is complete
    // when it is compared.
    OseBaseMessage* confirm_p = Sys::Receive(kConfirm);
    Sys::FreeMsg(&confirm_p);

    std::vector<std::string> expected = {
        std::to_string(WB_NIM_ADD) + " " + Brand_Kit::ProductName(),
        std::to_string(WB_NIM_DELETE) + " "};
    EXPECT_EQ(shell.Operations(), expected);
    EXPECT_FALSE(gLogTaskThread.TrayIcon().IsShown());
    // The shell is a local of this test, so the earlier one is put back before it goes.
    WB_SetNotifyShell(previous);
}

} // namespace
