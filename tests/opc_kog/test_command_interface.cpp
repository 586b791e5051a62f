// Posting events to the GUI thread's receiver.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "EV_Events.h"
#include "KOG_CommandInterface.h"
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "../support/QtTestApplication.h"

namespace {

QCoreApplication& TestApplication() { return QtTestApplication<QCoreApplication>("test_opc_kog"); }

// Counts its own destruction, so a test sees who deleted it.
class CountedEvent : public QEvent
{
public:
    explicit CountedEvent(std::atomic<int>& deleted) : QEvent(QEvent::User), iDeleted(deleted) {}
    ~CountedEvent() override { ++iDeleted; }

private:
    std::atomic<int>& iDeleted;
};

class Receiver : public KOG_CommandInterface
{
public:
    std::vector<QThread*> threads; // where each event was handled

protected:
    void HandleEvent(QEvent*) override { threads.push_back(QThread::currentThread()); }
};

TEST(CommandInterface, WithoutReceiverAPostedEventIsDeleted)
{
    std::atomic<int> deleted{0};
    KOG_CommandInterface::PostEvent(new CountedEvent(deleted));
    EXPECT_EQ(deleted, 1);
    KOG_CommandInterface::PostEvent(nullptr); // nothing to do
}

TEST(CommandInterface, EventsFromAnyThreadAreHandledOnTheGuiThreadAndDeleted)
{
    TestApplication();
    std::atomic<int> deleted{0};
    Receiver receiver;
    std::thread sender([&] {
        for (int i = 0; i < 3; ++i)
            KOG_CommandInterface::PostEvent(new CountedEvent(deleted));
    });
    sender.join();
    QDeadlineTimer deadline(10000);
    while (deleted < 3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(receiver.threads, std::vector<QThread*>(3, QThread::currentThread()));
}

TEST(CommandInterface, EventsStillQueuedDieWithTheReceiver)
{
    TestApplication();
    std::atomic<int> deleted{0};
    {
        Receiver receiver;
        KOG_CommandInterface::PostEvent(new CountedEvent(deleted));
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
    KOG_CommandInterface::PostEvent(new CountedEvent(deleted)); // no receiver again
    EXPECT_EQ(deleted, 2);
}

// Under ThreadSanitizer: threads keep posting while receivers are made and
// destroyed; every event is delivered or deleted, once.
TEST(CommandInterface, EventsPostedWhileReceiversComeAndGoAreDeletedOnce)
{
    TestApplication();
    std::atomic<int> posted{0};
    std::atomic<int> deleted{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&] {
            while (!stop) {
                KOG_CommandInterface::PostEvent(new CountedEvent(deleted));
                ++posted;
            }
        });
    // The receivers come and go while the posters run: a loaded machine may
    // start the threads late, so the rounds begin once posting has.
    while (posted == 0)
        std::this_thread::yield();
    for (int round = 0; round < 50; ++round) {
        Receiver receiver;
        QCoreApplication::processEvents();
    }
    stop = true;
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_GT(posted, 0);
    EXPECT_EQ(deleted, posted);
}

// Counts the Quit events the application gets while it lives.
class QuitCounter : public QObject
{
public:
    QuitCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~QuitCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Quit)
            ++count;
        return false;
    }
    int count = 0;
};

// Event 13 (the last OPC client went) ends the application only when COM
// started the server.
TEST(CommandInterface, TheLastClientEndsTheApplicationOnlyWhenComStartedIt)
{
    TestApplication();
    KO_LogMemorySink log;
    KO_LogSink* previous = KO_SetLogSink(&log);
    for (bool byCom : {false, true}) {
        SCOPED_TRACE(byCom);
        log.Clear();
        if (byCom) {
            ASSERT_TRUE(gMainTask.HandleCommandLine(nullptr, TOM_String(" -embedding")));
        }
        ASSERT_EQ(gMainTask.IsStartedByCom(), byCom);
        KOG_CommandInterface receiver;
        // A quit shows as the application's Quit event; the marker, posted
        // after event 13, ends the loop in any case without one.
        QuitCounter quits;
        KOG_CommandInterface::PostEvent(new EV_BaseEvent(KOG_CommandInterface::kEventNoClients));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
            Qt::QueuedConnection);
        QCoreApplication::exec();
        EXPECT_EQ(quits.count, byCom ? 1 : 0);
        std::vector<std::string> lines;
        for (const auto& line : log.Lines())
            if (line.category == KO_LogCategory::Info && line.text.rfind("New OPC", 0) != 0)
                lines.push_back(line.text);
        EXPECT_EQ(lines, byCom ? std::vector<std::string>{"No OPC-Clients present, exit application."}
                               : std::vector<std::string>{});
    }
    KO_SetLogSink(previous);
}

TEST(CommandInterfaceDeath, SecondReceiverIsAMisuse)
{
    Receiver first;
    EXPECT_EXIT(Receiver second, testing::ExitedWithCode(KOG_CommandInterface::kErrSecondInterface),
                "object == nullptr");
}

} // namespace
