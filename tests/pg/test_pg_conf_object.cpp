// The configuration objects' machine: for an object in a state, a signal
// with its fields gives an answer or a message to the component, a next
// state and the manager's events; the transfer road with a saved request and
// the second sequence run through their states.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MC_BaseConfig.h"
#include "PG_Msg.h"
#include "PG_TestSupport.h"
#include "PG_Task.h"
#include "WB_RilkTaskIds.h"

using namespace pgtest;

namespace {

constexpr uint16_t kFlags = PG_Route::Local;  // a requester on the link
constexpr uint16_t kTag = 9;
constexpr uint32_t kPid = 0x77;

// One input: a configuration message (82200-82207, `word` its id) or an
// event of a component (25000-25027, `word` its value at byte 36).
struct Step
{
    uint32_t signal;
    uint32_t word = 0;
};

uint32_t BigEndianAt36(const Received& r)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | r.bytes[36 + i];
    return value;
}

class ConfObjectMachine : public testing::Test
{
protected:
    void SetUp() override
    {
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.monoFlag = 1; });
        iSinks.Start();
    }
    void TearDown() override { iSinks.StopAll(); }

    OseBaseMessage* Build(uint16_t confNo, const Step& step, uint16_t flags = kFlags,
                          uint16_t tag = kTag, uint32_t pid = kPid)
    {
        if (step.signal >= PG_Sig::ConfMsgFirst) {
            OseBaseMessage* msg = Padt(step.signal, 44, flags, tag, pid);
            PG_WriteConfMsgId(msg, step.word);
            return msg;
        }
        // The manager's events carry the fields of the request it keeps
        // (25014, 25015), marked as seen by this instance.
        OseBaseMessage* msg = Padt(step.signal, 40, flags | PG_Route::SeenFirst, tag, pid);
        static_cast<PG_PadtMsg*>(msg)->confNo = confNo;
        std::memcpy(reinterpret_cast<uint8_t*>(msg) + 36, &step.word, 4);
        return msg;
    }

    void Route(uint16_t confNo, const Step& step, uint16_t flags = kFlags, uint16_t tag = kTag,
               uint32_t pid = kPid)
    {
        OseBaseMessage* msg = Build(confNo, step, flags, tag, pid);
        iTask.Route(&msg);
        Sys::FreeMsg(&msg);
    }

    // The manager's events since `from` in the log.
    std::vector<uint32_t> ManagerEvents(size_t from) const
    {
        std::vector<uint32_t> events;
        for (size_t i = from; i < iLog.All().size(); ++i) {
            if (iLog.All()[i].target == PG_Task::Target::Manager)
                events.push_back(iLog.All()[i].signal);
        }
        return events;
    }

    Sinks iSinks;
    PG_Task iTask;
    RouteLog iLog{iTask};
};

// Ways into each state, for the data-dictionary object (41000 is accepted
// in the transfer states, 41002 is not) and for the system object.
std::vector<Step> PathTo(int state, uint32_t accepted)
{
    switch (state) {
    case 10: return {};
    case 1: return {{25000}};
    case 3: return {{25000}, {82201, accepted}};
    case 0: return {{25000}, {82201, accepted}, {25006}};
    case 2: return {{25000}, {82201, accepted}, {25006}, {82200, accepted}};
    case 5: return {{25020}};
    case 7: return {{25020}, {82200, accepted}};
    case 6: return {{25019}};
    case 8: return {{25019}, {82200, accepted}};
    case 9: return {{25019}, {82200, accepted}, {25009, 82009}};
    case 11: return {{25010}};
    case 13: return {{25014}};
    case 12: return {{25014}, {25017, 1}};
    case 14: return {{25014}, {25017, 1}, {25015}};
    }
    return {};
}

enum class Out { Nothing, Answer, ToComponent };

struct Case
{
    const char* what;
    uint16_t confNo;
    int state;
    Step input;
    Out out;
    uint32_t outSignal;
    uint16_t next;
    std::vector<uint32_t> managerEvents;
};

TEST_F(ConfObjectMachine, EachStateAnswersForwardsAndMovesByItsTable)
{
    const Case cases[] = {
        {"82201 in idle is refused", 1, 10, {82201, 41002}, Out::Answer, 82010, 10, {}},
        {"82201 in 1 is passed on as its id", 1, 1, {82201, 41002}, Out::ToComponent, 41002, 3, {}},
        {"the component accepts: 82009", 1, 3, {25006}, Out::Answer, 82009, 0, {}},
        {"the component refuses: 82010, manager told", 1, 3, {25007}, Out::Answer, 82010, 10,
         {20061}},
        {"82200 in 0 is passed on", 2, 0, {82200, 51004}, Out::ToComponent, 51004, 2, {}},
        {"the result names the answer", 1, 2, {25009, 82009}, Out::Answer, 82009, 0, {}},
        {"a refusing result", 1, 2, {25009, 82010}, Out::Answer, 82010, 0, {}},
        {"25001 ends the programming", 1, 0, {25001}, Out::Nothing, 0, 10, {}},
        {"a store in 2 fails at once", 1, 2, {25010}, Out::Nothing, 0, 2, {20017}},
        {"a store in 13 fails at once", 2, 13, {25010}, Out::Nothing, 0, 13, {20017}},
        {"a store in idle asks the component", 1, 10, {25010}, Out::ToComponent, 40005, 11, {}},
        {"the KK object's store", 2, 10, {25010}, Out::ToComponent, 50033, 11, {}},
        {"the system object's store", 0, 10, {25010}, Out::ToComponent, 10014, 11, {}},
        {"stored", 1, 11, {25011}, Out::Nothing, 0, 10, {20015}},
        {"not stored", 1, 11, {25012}, Out::Nothing, 0, 10, {20017}},
        {"a start asks the component", 1, 10, {25000}, Out::ToComponent, 40004, 1, {}},
        {"the KK object's start", 2, 10, {25000}, Out::ToComponent, 50032, 1, {}},
        {"the system object's start", 0, 10, {25000}, Out::ToComponent, 10036, 1, {}},
        {"an accepted id in 5 is passed on", 1, 5, {82200, 41000}, Out::ToComponent, 41000, 7, {}},
        {"an id not accepted in 5: a new 82010", 1, 5, {82200, 41002}, Out::Answer, 82010, 5, {}},
        {"its result in 7", 1, 7, {25009, 82009}, Out::Answer, 82009, 5, {}},
        {"the system object refuses in 5", 0, 5, {82200, 11000}, Out::Answer, 82010, 5, {}},
        {"the system object refuses in 6", 0, 6, {82200, 11000}, Out::Answer, 82010, 6, {}},
        {"an id not accepted in 6", 2, 6, {82200, 51000}, Out::Answer, 82010, 6, {}},
        {"82206 in idle is passed on", 1, 10, {82206, 41003}, Out::ToComponent, 41003, 10, {}},
        {"the second sequence starts", 1, 10, {25014}, Out::ToComponent, 40009, 13, {}},
        {"its first value", 1, 13, {25017, 41002}, Out::Answer, 82201, 12, {}},
        {"the next step", 1, 12, {25015}, Out::ToComponent, 40010, 14, {}},
        {"the KK object's next step", 2, 12, {25015}, Out::ToComponent, 50031, 14, {}},
        {"a value", 1, 14, {25018, 41000}, Out::Answer, 82200, 12, {}},
        {"the sequence ends", 1, 14, {25016}, Out::Nothing, 0, 10, {20033}},
        {"the sequence aborts", 1, 12, {25027}, Out::Nothing, 0, 10, {20036}},
        {"82200 while waiting for a result", 1, 7, {82200, 41000}, Out::Answer, 82010, 7, {}},
        {"a signal the state does not list", 1, 5, {25006}, Out::Nothing, 0, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PG_Task task;
        RouteLog log(task);
        auto route = [&](const Step& step) {
            OseBaseMessage* msg = Build(c.confNo, step);
            task.Route(&msg);
            Sys::FreeMsg(&msg);
        };
        const uint32_t accepted = c.confNo == 1 ? 41000 : c.confNo == 2 ? 51004 : 11000;
        for (const Step& step : PathTo(c.state, accepted))
            route(step);
        ASSERT_EQ(task.ConfObject(c.confNo).GetStateNumber(), c.state);
        iSinks.Drain();
        const size_t mark = log.All().size();

        route(c.input);
        std::vector<Received> sent = iSinks.Drain();
        EXPECT_EQ(task.ConfObject(c.confNo).GetStateNumber(), c.next);
        std::vector<uint32_t> events;
        for (size_t i = mark; i < log.All().size(); ++i) {
            if (log.All()[i].target == PG_Task::Target::Manager)
                events.push_back(log.All()[i].signal);
        }
        EXPECT_EQ(events, c.managerEvents);
        if (c.out == Out::Nothing) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        const Received& r = sent[0];
        EXPECT_EQ(r.Signal(), c.outSignal);
        if (c.out == Out::ToComponent) {
            const uint32_t component = c.confNo == 0   ? gMCMasterControlProcessId
                                       : c.confNo == 1 ? gDDDataDictionaryProcessId
                                                       : gKKKovaControlProcessId;
            EXPECT_EQ(r.from, component);
            EXPECT_EQ(r.Padt().confNo, c.confNo);
            continue;
        }
        // Answers go back to the requester on the link with its fields.
        EXPECT_EQ(r.from, gPGLinkHandlerProcessId);
        EXPECT_EQ(r.Padt().command, 1);
        EXPECT_EQ(r.Padt().routeFlags, PG_Route::Answer | kFlags);
        EXPECT_EQ(r.Padt().requestTag, kTag);
        EXPECT_EQ(r.Padt().remotePid, kPid);
        if (c.input.signal == 25017 || c.input.signal == 25018) {
            EXPECT_EQ(BigEndianAt36(r), c.input.word); // turned into network order
        }
        // New 36-byte answers; the others answer the message itself.
        if (c.input.signal == 25006 || c.input.signal == 25007 ||
            (c.input.signal == 82200 && (c.state == 5 || c.state == 6))) {
            EXPECT_EQ(r.bytes.size(), 36u) << "a new answer";
        }
    }
}

// 82206 is passed on in idle only; elsewhere it is refused with 82207.
TEST_F(ConfObjectMachine, AnIdleRequestIsServedInIdleOnly)
{
    for (int state : {0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14}) {
        SCOPED_TRACE(state);
        PG_Task task;
        for (const Step& step : PathTo(state, 41000)) {
            OseBaseMessage* msg = Build(1, step);
            task.Route(&msg);
            Sys::FreeMsg(&msg);
        }
        ASSERT_EQ(task.ConfObject(1).GetStateNumber(), state);
        iSinks.Drain();
        OseBaseMessage* msg = Build(1, {82206, 41003}, kFlags, 4, 0x55);
        task.Route(&msg);
        Sys::FreeMsg(&msg);
        const std::vector<Received> sent = iSinks.Drain();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Signal(), 82207u);
        EXPECT_EQ(sent[0].Padt().requestTag, 4);
        EXPECT_EQ(sent[0].Padt().remotePid, 0x55u);
        EXPECT_EQ(task.ConfObject(1).GetStateNumber(), state);
    }
}

// The idle road keeps its own requester (reply set 2): the component's
// 25013 is answered to it, whoever else was answered meanwhile.
TEST_F(ConfObjectMachine, TheIdleAnswerGoesToItsOwnRequester)
{
    Route(1, {82206, 41003}, PG_Route::FromPipe | PG_Route::Local, 3, 0x55);
    Route(1, {82201, 41002}, kFlags, kTag, kPid); // refused in idle
    iSinks.Drain();
    Route(1, {25013, 82203});
    const std::vector<Received> sent = iSinks.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Signal(), 82203u);
    EXPECT_EQ(sent[0].from, gOPCProcessId);
    EXPECT_EQ(sent[0].Padt().requestTag, 3);
    EXPECT_EQ(sent[0].Padt().remotePid, 0x55u);
    EXPECT_EQ(iTask.ConfObject(1).GetStateNumber(), 10u);
}

// States 6, 8, 4, 9: a request is kept until the component's result; a
// result other than 82009 is answered at once and the object is back in 6;
// 82009 answers the kept request itself, towards the partner it came from,
// and the object waits for 25022 or 25026.
TEST_F(ConfObjectMachine, TheTransferKeepsTheRequestUntilTheResult)
{
    iTask.SetPartnerId(0xBEEF);
    Route(1, {25019});
    Route(1, {82200, 41000});
    EXPECT_EQ(iTask.ConfObject(1).GetStateNumber(), 8u);
    EXPECT_TRUE(iTask.ConfObject(1).HasSavedRequest());
    iSinks.Drain();

    Route(1, {25009, 82010});
    std::vector<Received> sent = iSinks.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Signal(), 82010u);
    EXPECT_EQ(sent[0].from, gPGLinkHandlerProcessId);
    EXPECT_EQ(iTask.ConfObject(1).GetStateNumber(), 6u);
    EXPECT_FALSE(iTask.ConfObject(1).HasSavedRequest());

    Route(1, {82200, 41001}, kFlags, 12, 0x1234);
    iSinks.Drain();
    Route(1, {25009, 82009});
    sent = iSinks.Drain();
    ASSERT_EQ(sent.size(), 1u);
    const Received& saved = sent[0];
    EXPECT_EQ(saved.from, gHSRLinkHandlerProcessId);
    EXPECT_EQ(saved.Signal(), 82200u);
    EXPECT_EQ(saved.bytes.size(), 44u);
    EXPECT_EQ(saved.Padt().command, 1);
    EXPECT_EQ(saved.Padt().routeFlags, PG_Route::Answer | kFlags); // 0x0200 and 0x0400 cleared
    EXPECT_EQ(saved.Padt().remotePid, 0xBEEFu);
    EXPECT_EQ(saved.Padt().requestTag, 12);
    EXPECT_EQ(iTask.ConfObject(1).GetStateNumber(), 9u);
    EXPECT_FALSE(iTask.ConfObject(1).HasSavedRequest());

    Route(1, {25026});
    sent = iSinks.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Signal(), 82009u);
    EXPECT_EQ(iTask.ConfObject(1).GetStateNumber(), 6u);

    // A request kept when the objects are reset is freed with it.
    Route(1, {82200, 41004});
    EXPECT_TRUE(iTask.ConfObject(1).HasSavedRequest());
    Route(1, {25002});
    EXPECT_FALSE(iTask.ConfObject(1).HasSavedRequest());
    EXPECT_EQ(iTask.ConfObject(1).GetStateNumber(), 10u);
    iSinks.Drain();
}

// The second sequence: each value is answered as 82201 / 82200 with the
// value in network order; the end reports 20033 to the manager.
TEST_F(ConfObjectMachine, TheSecondSequenceAnswersEachValueAndEnds)
{
    const size_t mark = iLog.All().size();
    const Step steps[] = {{25014}, {25017, 51000}, {25015}, {25018, 51004}, {25015}, {25016}};
    std::vector<uint32_t> out;
    for (const Step& step : steps) {
        Route(2, step);
        for (const Received& r : iSinks.Drain()) {
            out.push_back(r.Signal());
            if (r.Signal() == 82201u || r.Signal() == 82200u)
                out.push_back(BigEndianAt36(r));
        }
    }
    EXPECT_EQ(out, (std::vector<uint32_t>{50030, 82201, 51000, 50031, 82200, 51004, 50031}));
    EXPECT_EQ(ManagerEvents(mark), std::vector<uint32_t>{20033});
    EXPECT_EQ(iTask.ConfObject(2).GetStateNumber(), 10u);
}

// A component's result without its value is refused 82010, so that the
// requester is not left waiting; a block shorter than the head is dropped.
TEST_F(ConfObjectMachine, ResultsWithoutTheirValueAreRefused)
{
    Route(1, {25000});
    Route(1, {82201, 41002});
    Route(1, {25006});
    Route(1, {82200, 41000});
    iSinks.Drain();
    OseBaseMessage* shortResult = Padt(25009, 36);
    static_cast<PG_PadtMsg*>(shortResult)->confNo = 1;
    iTask.Route(&shortResult);
    Sys::FreeMsg(&shortResult);
    std::vector<Received> sent = iSinks.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Signal(), 82010u);
    EXPECT_EQ(sent[0].Padt().remotePid, kPid);
    EXPECT_EQ(iTask.ConfObject(1).GetStateNumber(), 0u);
}

} // namespace
