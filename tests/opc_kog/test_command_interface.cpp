// Posting events to the GUI thread's receiver.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "KOG_CommandInterface.h"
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

TEST(CommandInterfaceDeath, SecondReceiverIsAMisuse)
{
    Receiver first;
    EXPECT_EXIT(Receiver second, testing::ExitedWithCode(KOG_CommandInterface::kErrSecondInterface),
                "object == nullptr");
}

} // namespace
