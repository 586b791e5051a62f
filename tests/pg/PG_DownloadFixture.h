// The fixture of the programming tests that run a requester's road: the
// real programming and flash tasks over an image of the test's own, fake
// components for master control, the data dictionary and the KK control
// (tests/support/PG_FakeComponent.h), and sinks for the other receivers.
// The store retry runs on a driven clock.
#ifndef PG_DOWNLOAD_FIXTURE_H
#define PG_DOWNLOAD_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "DiagSysLog.h"
#include "MC_BaseConfig.h"
#include "PG_FakeComponent.h"
#include "PG_FlashIf.h"
#include "PG_FlashTask.h"
#include "PG_Msg.h"
#include "PG_TestSupport.h"
#include "PG_Task.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinTimerManager.h"

namespace pgtest {

constexpr uint16_t kPipe = PG_Route::FromPipe | PG_Route::Local;
constexpr uint32_t kPid = 0x4242;
constexpr uint32_t kBlock1 = 0x10000;

inline uint32_t Word(const Received& r, size_t offset)
{
    uint32_t value = 0;
    if (offset + 4 <= r.bytes.size())
        std::memcpy(&value, r.bytes.data() + offset, 4);
    return value;
}

inline uint16_t BigU16(const Received& r, size_t offset)
{
    return static_cast<uint16_t>(r.bytes[offset] << 8 | r.bytes[offset + 1]);
}

inline bool HasEvent(uint32_t id)
{
    for (const DiagRecord& record : DiagSysLog::Instance().Records()) {
        if (record.eventId == id)
            return true;
    }
    return false;
}

class PgDownload : public testing::Test
{
protected:
    void SetUp() override
    {
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            config.monoFlag = 1;
            config.busNumber = 1;
        });
        TaskTestClock::Install();
        DiagSysLog::Instance().Clear();
        iFlash.LoadBaseConf();
        for (uint32_t confNo = 0; confNo < NR_PG_CONF_OBJECTS; ++confNo)
            iTask.ComponentObject(confNo).SetSizeQuery(iFakes[confNo]->SizeQuery());
        iSinks.Add("PGFlashProcess", &iFlashTask, &iFlashId);
        iSinks.Add("MCMasterControlProcess", &iMc, &gMCMasterControlProcessId);
        iSinks.Add("DDDataDictionaryProcess", &iDd, &gDDDataDictionaryProcessId);
        iSinks.Add("KKKovaControlProcess", &iKk, &gKKKovaControlProcessId);
        iSinks.Add("PGProgrammingProcess", &iTask, &gPGProgrammingProcessId);
        if (iLinkTask)
            iSinks.Add("PGLinkHandlerProcess", iLinkTask, &gPGLinkHandlerProcessId);
        AddTasks();
        iSinks.Start(false, iLinkTask == nullptr);
        iMc.On(PG_OutSig::McForwardStart, PG_MgrSig::StartGranted);
        // Level 1 is complete: the manager takes connections.
        Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::Level1Complete));
    }
    void TearDown() override
    {
        iSinks.StopAll();
        gPGProgrammingProcessId = 0;
        TaskTestClock::Remove();
    }

    // Further tasks of a derived fixture, added before the tasks start.
    virtual void AddTasks() {}

    void Post(OseBaseMessage* msg)
    {
        Sys::Send(&msg, Sys::CurrentThreadId(), gPGProgrammingProcessId);
    }

    // A request from vantor over the pipe; `word` at byte 36 big-endian.
    void Request(uint32_t signal, uint16_t tag = 7, int64_t word = -1)
    {
        OseBaseMessage* msg = Padt(signal, word < 0 ? 36 : 40, kPipe, tag, kPid);
        if (word >= 0)
            PG_WriteConfMsgId(msg, static_cast<uint32_t>(word));
        Post(msg);
    }

    // The next message from `from` with `signal`; what comes before it is
    // kept for later waits. A failure after ten seconds.
    Received WaitFor(uint32_t from, uint32_t signal)
    {
        for (auto it = iBacklog.begin(); it != iBacklog.end(); ++it) {
            if (it->from == from && it->Signal() == signal) {
                Received found = std::move(*it);
                iBacklog.erase(it);
                return found;
            }
        }
        while (OseBaseMessage* msg = Next()) {
            Received r;
            r.from = msg->sender;
            const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
            r.bytes.assign(bytes, bytes + msg->messageLength);
            Sys::FreeMsg(&msg);
            if (r.from == from && r.Signal() == signal)
                return r;
            iBacklog.push_back(std::move(r));
        }
        ADD_FAILURE() << "no " << signal << " from " << from;
        return Received{};
    }
    // The answer to the requester with `signal`, checked for its fields.
    Received Answer(uint32_t signal, uint16_t tag = 7)
    {
        Received r = WaitFor(gOPCProcessId, signal);
        if (r.bytes.size() >= 36) {
            EXPECT_EQ(r.Padt().requestTag, tag) << signal;
            EXPECT_EQ(r.Padt().routeFlags, PG_Route::Answer | kPipe) << signal;
        }
        return r;
    }
    // An answer of `signal` has not come (yet): a later request's answer
    // comes first (82016 is refused in every state but Open, 82004 in every
    // state but Configuring).
    void ExpectNoAnswerBefore(uint32_t signal, uint32_t syncAnswer)
    {
        Request(syncAnswer == PG_Padt::ConfigurEndNok ? PG_Padt::ConfigurEnd : PG_Padt::Compare, 99);
        WaitFor(gOPCProcessId, syncAnswer);
        for (const Received& r : iBacklog)
            EXPECT_FALSE(r.from == gOPCProcessId && r.Signal() == signal) << signal;
    }

    void OpenConnection()
    {
        Request(PG_Padt::Open, 7, 0x7F000001);
        Answer(PG_MgrSig::LinkOpened);
    }
    void Configure()
    {
        Request(PG_Padt::ConfigurStart);
        Answer(PG_Padt::ConfigurStarted);
    }

    // Waits until the flash task has freed the buffers of the last write.
    bool BuffersFreed()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool freed = true;
            for (uint32_t i = 0; i < PG_FlashIf::BUFFER_COUNT; ++i)
                freed = freed && iFlash.GetBuffer(i).state.load() == PG_FlashIf::BUF_UNALLOCATED;
            if (freed)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
    }

    std::vector<uint8_t> iImage = std::vector<uint8_t>(PG_FlashIf::IMAGE_SIZE, 0xFF);
    PG_FlashIf iFlash{iImage.data()};
    PG_FlashTask iFlashTask{iFlash};
    uint32_t iFlashId = 0;
    const uint32_t iSelf = Sys::CurrentThreadId();
    PG_FakeComponent iMc{iFlash, 10014, 0, iSelf};
    PG_FakeComponent iDd{iFlash, 40005, 1, iSelf};
    PG_FakeComponent iKk{iFlash, 50033, 2, iSelf};
    PG_FakeComponent* iFakes[NR_PG_CONF_OBJECTS] = {&iMc, &iDd, &iKk};
    EndingPgTask iTask{iFlash};
    // The real link task of a test that sets it before SetUp; a sink else.
    TOS_Task* iLinkTask = nullptr;
    Sinks iSinks;
    std::deque<Received> iBacklog;
};

} // namespace pgtest

#endif
