// The main task's server state and command line.
#include "KOS_MainTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <vector>

#include "DW_MessageBox.h"
#include "EV_Events.h"
#include "KOG_CommandInterface.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "../support/QtTestApplication.h"

namespace {

// Records the server-state events the GUI receives.
class StateRecorder : public KOG_CommandInterface
{
public:
    // Kept in order of arrival, because the test compares the whole list and so checks the
    // sequence as well as the values.
    std::vector<std::pair<int32_t, QString>> events;

    // Runs the event loop in slices of up to 50 ms until enough events have been recorded or ten
    // seconds are over. A timeout is not reported here; the caller's comparison of the list then
    // fails.
    void WaitFor(size_t count)
    {
        QDeadlineTimer deadline(10000);
        while (events.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

protected:
    // The base class handles the event first, so its state text is kept up to date as in a plain
    // interface. The cast yields null for other event types, which are not recorded.
    void HandleEvent(QEvent* event) override
    {
        KOG_CommandInterface::HandleEvent(event);
        if (auto* feedback_p = dynamic_cast<EV_Feedback*>(event))
            events.emplace_back(feedback_p->GetEventNumber(), feedback_p->GetText());
    }
};

// GoogleTest builds a new fixture for each test, so task, log and boxes start fresh. The members
// are constructed before SetUp runs, so nothing the task's constructor logs can reach iLog.
class MainTask : public testing::Test
{
protected:
    void SetUp() override
    {
        QtTestApplication<QCoreApplication>("test_opc_kos");
        iPreviousLog = KO_SetLogSink(&iLog);
        DW_MessageBox::SetAnswerer([this](const DW_MessageBox::Box& box) {
            iBoxes.push_back(box.text.toStdString());
            return DW_MessageBox::BUTTON_OK;
        });
    }
    void TearDown() override
    {
        // The answerer captures this fixture and the log sink points into it, so both must be
        // detached before the fixture is destroyed.
        DW_MessageBox::SetAnswerer(nullptr);
        KO_SetLogSink(iPreviousLog);
    }

    KOS_MainTask iTask;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousLog = nullptr;
    std::vector<std::string> iBoxes;
};

TEST_F(MainTask, aNewStateIsLoggedAndShownWithItsText)
{
    // Created before the first status change so that both changes can reach it.
    StateRecorder gui;
    iTask.SetStatus(KOS_MainTask::STATE_TEST);
    iTask.SetStatus(KOS_MainTask::STATE_RUNNING);
    EXPECT_EQ(iTask.GetStatus(), KOS_MainTask::STATE_RUNNING);
    gui.WaitFor(2);
    std::vector<std::pair<int32_t, QString>> expected = {{7, "Testmode"}, {6, "Running"}};
    EXPECT_EQ(gui.events, expected);
    EXPECT_EQ(gui.GetStateText(), QString("Running"));
    auto lines = iLog.Lines();
    // Stops the test on a wrong count, since the lines below index into the list. One line is
    // expected for each SetStatus call.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].category, KO_LogCategory::Info);
    EXPECT_EQ(lines[0].text, "New OPC status:");
    EXPECT_EQ(lines[0].detail, "Testmode");
}

TEST_F(MainTask, theCommandLineDecidesWhetherTheServerRuns)
{
    struct Case
    {
        QString commandLine;
        bool runs;
        bool byCom;
        std::vector<std::string> boxes;
        const char* error; // the Error line, if any
    };
    // " -embedding" has 11 characters, so the padding brings the line to exactly kMaxCommandLine.
    // That length is still accepted; the row with one more blank is refused before its words
    // count, so byCom stays false there.
    const QString longest = " -embedding" + QString(KOS_MainTask::kMaxCommandLine - 11, ' ');
    const Case cases[] = {
        {"", true, false, {}, nullptr},
        {" -Embedding", true, true, {}, nullptr},
        {" /EMBEDDING -embedding", true, true, {}, nullptr},
        {longest, true, true, {}, nullptr},
        {longest + " ", false, false, {}, "To much arguments"},
        {" -embedding -foo", false, true, {"Wrong commandline parameter.: foo"}, nullptr},
        {" x", false, false, {"Wrong commandline parameter.: x"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine.toStdString());
        // A new task for each row, so that a COM start seen in one row cannot carry over into the
        // next.
        KOS_MainTask task;
        iBoxes.clear();
        iLog.Clear();
        EXPECT_EQ(task.HandleCommandLine(QCoreApplication::instance(), TOM_String(c.commandLine)),
                  c.runs);
        EXPECT_EQ(task.GetStatus(), KOS_MainTask::STATE_NO_CONFIG);
        EXPECT_EQ(task.IsStartedByCom(), c.byCom);
        EXPECT_EQ(iBoxes, c.boxes);
        std::vector<std::string> errors;
        for (const auto& line : iLog.Lines())
            if (line.category == KO_LogCategory::Error)
                errors.push_back(line.text);
        EXPECT_EQ(errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    }
}

TEST_F(MainTask, theInitRequestIsConsumedWithoutAnAnswer)
{
    OseBaseMessage* msg_p = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
    msg_p->sender = Sys::CurrentThreadId();
    iTask.Dispatch(&msg_p);
    EXPECT_EQ(msg_p, nullptr);
    // Dispatch ran on this thread with this thread as sender, so an answer would already be queued
    // here. The marker is sent afterwards; receiving 4711 first shows that nothing was queued
    // ahead of it.
    OseBaseMessage* marker_p = Sys::AllocMsg(sizeof(OseBaseMessage), 4711);
    Sys::Send(&marker_p, Sys::CurrentThreadId(), Sys::CurrentThreadId());
    OseBaseMessage* next_p = Sys::Receive();
    EXPECT_EQ(next_p->sig_no, 4711u);
    Sys::FreeMsg(&next_p);
}

} // namespace
