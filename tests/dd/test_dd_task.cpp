// The data dictionary task on a thread of its own, over a dictionary and a
// flash image of the test's own with the real flash task. The test thread
// stands in for the programming side's configuration objects: it sends the
// records and requests and takes the answers. Forwarding tasks stand in for
// "OPCProcess" (142150) and for the twin link "HSRLinkHandlerProcess", whose
// part (hunt answers, the partner's 40002, a lost partner) the test scripts.
// Time is the timer manager's driven clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DD_DataDictionary.h"
#include "DD_DataDictionaryTask.h"
#include "DD_Fixture.h"
#include "DiagEvents.h"
#include "DiagSysLog.h"
#include "KOE_PadtMsg.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "NLH_HSRLinkHandlerTask.h"
#include "PG_FlashIf.h"
#include "PG_FlashTask.h"
#include "PG_Link.h"
#include "PG_Msg.h"
#include "PipePeerProcess.h"
#include "Sys.h"
#include "Sys_ByteCursor.h"
#include "Sys_Signals.h"
#include "TOM_VarMemory.h"
#include "TaskTestSupport.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"
#include "WB_TickTask.h"
#include "WB_ThreadQueue.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMarker = 990301;    // a forwarder sends it back
constexpr uint16_t kWord = 0x0101;      // the configuration object's word at 32
constexpr uint16_t kSyncWord = 0x5EC5;  // the word of the sync request
constexpr uint32_t kPartnerTask = 4711; // the partner's data dictionary task
constexpr uint32_t kStoreOffset = 0x100000;

// A message as it reached the test thread.
struct Got
{
    uint32_t from = 0;
    std::vector<uint8_t> bytes;

    uint32_t U32(size_t at) const
    {
        uint32_t value = 0;
        if (at + 4 <= bytes.size())
            std::memcpy(&value, bytes.data() + at, 4);
        return value;
    }
    uint16_t U16(size_t at) const
    {
        uint16_t value = 0;
        if (at + 2 <= bytes.size())
            std::memcpy(&value, bytes.data() + at, 2);
        return value;
    }
    uint32_t Signal() const { return U32(0); }
    std::string Text(size_t at) const
    {
        return at < bytes.size() ? std::string(reinterpret_cast<const char*>(bytes.data() + at),
                                               strnlen(reinterpret_cast<const char*>(bytes.data() + at),
                                                       bytes.size() - at))
                                 : std::string();
    }
};

// The task under test, whose thread ends once it has confirmed its shutdown.
class EndingDdTask : public DD_DataDictionaryTask
{
public:
    using DD_DataDictionaryTask::DD_DataDictionaryTask;
    void Run() override
    {
        while (GetState() != STATE_SHUT_DOWN) {
            OseBaseMessage* msg = Sys::Receive();
            Handle(&msg);
        }
    }
};

// One descriptor entry of a 41001 record.
struct Entry
{
    uint16_t range;
    uint8_t type;
    std::string value;
};

// A configuration record block as the configuration object forwards it:
// the signal is the record id, the object's word at 32.
OseBaseMessage* AsForwarded(WB_MsgPtr block, uint16_t word = kWord)
{
    OseBaseMessage* msg = block.release();
    uint32_t id = 0;
    PG_ReadConfMsgId(msg, id);
    msg->sig_no = id;
    static_cast<PG_PadtMsg*>(msg)->confNo = word;
    return msg;
}

OseBaseMessage* AddPoolRecord(uint16_t pool, uint16_t dataSize = 64, uint16_t maxDescriptors = 8,
                              uint8_t supervised = 1, const std::string& name = "")
{
    DD_AddPool record;
    record.poolId = pool;
    record.name = name.empty() ? DD_AddPool::PoolName(pool) : name;
    record.dataSize = dataSize;
    record.maxDescriptors = maxDescriptors;
    record.supervised = supervised;
    return AsForwarded(KOE_Encode(record));
}

// 41001 with `entries`; `count` overrides the entry count, `cut` shortens
// hdlcLen (not the block) by that many bytes.
OseBaseMessage* DescriptorRecord(uint16_t pool, const std::vector<Entry>& entries, int count = -1,
                                 uint32_t cut = 0)
{
    uint32_t size = 44;
    for (const Entry& e : entries)
        size += 8 + static_cast<uint32_t>(e.value.size());
    OseBaseMessage* msg = Sys::AllocMsg(size, DD_Sig::AddDescriptor);
    auto* padt = static_cast<PG_PadtMsg*>(msg);
    padt->hdlcLen = static_cast<uint16_t>(size - cut);
    padt->confNo = kWord;
    Sys_WriteCursor out(reinterpret_cast<uint8_t*>(msg) + KOE_PADT_HEAD_SIZE, size - KOE_PADT_HEAD_SIZE);
    out.WriteU32BE(DD_Sig::AddDescriptor);
    out.WriteU16BE(pool);
    out.WriteU16BE(static_cast<uint16_t>(count < 0 ? entries.size() : static_cast<size_t>(count)));
    for (const Entry& e : entries) {
        out.WriteU16BE(e.range);
        out.WriteU16BE(static_cast<uint16_t>(e.value.size()));
        out.WriteU8(e.type);
        out.WriteZeros(3);
        out.WriteBytes(e.value.data(), e.value.size());
    }
    EXPECT_FALSE(out.IsShort());
    return msg;
}

OseBaseMessage* SetMemSizeRecord(uint32_t pools, uint32_t descriptors, uint32_t dataBytes)
{
    return AsForwarded(KOE_Encode(DD_SetMemSize{pools, descriptors, dataBytes}));
}

OseBaseMessage* TimeoutRecord(uint32_t ms)
{
    return AsForwarded(KOE_Encode(DD_SetTimeout{ms}));
}

OseBaseMessage* DeletePoolRecord(uint16_t pool, uint16_t word = kWord)
{
    return AsForwarded(KOE_Encode(DD_DeletePool{pool}), word);
}

// A 40-byte request of the programming side (40004, 40005, 40009, 40010).
OseBaseMessage* Request(uint32_t signal, uint16_t word = kWord)
{
    OseBaseMessage* msg = Sys::AllocMsg(40, signal);
    static_cast<PG_PadtMsg*>(msg)->hdlcLen = 40;
    static_cast<PG_PadtMsg*>(msg)->confNo = word;
    return msg;
}

// The partner's 40002 as the twin link delivers it: `count` at 30, the
// indices from 34, in a block of `length` bytes (0: just long enough).
OseBaseMessage* PartnerList(const std::vector<uint16_t>& indices, uint32_t count, uint32_t length = 0)
{
    if (length == 0)
        length = 34 + 2 * static_cast<uint32_t>(indices.size());
    OseBaseMessage* msg = Sys::AllocMsg(length, DD_Sig::PartnerTimeouts);
    Sys_WriteCursor out(reinterpret_cast<uint8_t*>(msg), length);
    out.Skip(26);
    out.WriteU16LE(static_cast<uint16_t>(length));
    out.Skip(2);
    out.WriteU32LE(count);
    for (uint16_t index : indices)
        out.WriteU16LE(index);
    return msg;
}

class DdTask : public DdFixture
{
protected:
    // The dictionary's areas come from `memoryBytes` of memory.
    explicit DdTask(uint32_t memoryBytes = 1u << 21) : DdFixture(memoryBytes) {}

    void SetUp() override
    {
        if (iDrivenClock)
            TaskTestClock::Install();
        MC_BaseConfig::Update([](MC_BaseConfig& config) {
            config.busNumber = 1;
            config.monoFlag = 1;
            config.singleFlag = 1;
        });
        iFlash.LoadBaseConf();
    }
    void TearDown() override
    {
        TaskTestStopAll();
        while (Sys::HasDeferred()) {
            OseBaseMessage* kept = Sys::Receive();
            Sys::FreeMsg(&kept);
        }
        for (uint32_t* id : {&gOPCProcessId, &gHSRLinkHandlerProcessId, &gPGFlashProcessId,
                             &gDDDataDictionaryProcessId})
            *id = 0;
        if (iDrivenClock)
            TaskTestClock::Remove();
    }

    // Starts the task (with `link` as the twin link, the forwarder by
    // default), sends it the Init request and returns the answer's signal.
    uint32_t Start(uint8_t singleFlag = 1, TOS_Task* link = nullptr)
    {
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.singleFlag = singleFlag; });
        iTask = std::make_unique<EndingDdTask>(*iDd, iFlash);
        auto add = [](const char* name, TOS_Task* task, uint32_t* id) {
            WB_TaskManager::AddTask(TOM_String(name), task, id, 0, 0x4000, true);
        };
        add("HSRLinkHandlerProcess", link ? link : &iLink, &gHSRLinkHandlerProcessId);
        add("OPCProcess", &iOpc, &gOPCProcessId);
        add("PGFlashProcess", &iFlashTask, &gPGFlashProcessId);
        add("DDDataDictionaryProcess", iTask.get(), &gDDDataDictionaryProcessId);
        WB_TaskManager::Start();
        if (link) {
            Send(Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest), gHSRLinkHandlerProcessId);
            EXPECT_EQ(Take(gHSRLinkHandlerProcessId, 0).Signal(), SysSig::InitConfirm);
        }
        Send(Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest));
        Got answer = Take(gDDDataDictionaryProcessId, 0);
        return answer.Signal();
    }

    void Send(OseBaseMessage* msg, uint32_t to = 0)
    {
        Sys::Send(&msg, Sys::CurrentThreadId(), to ? to : gDDDataDictionaryProcessId);
    }

    // The next message of the test thread (the flash interface's waits
    // keep others aside); null after ten seconds.
    static OseBaseMessage* Receive()
    {
        if (!Sys::HasDeferred() && !WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, 10000))
            return nullptr;
        return Sys::Receive();
    }

    // The next message that `match` takes; what comes before it is kept.
    template <class Match>
    Got TakeIf(Match match, bool fromBacklog = true)
    {
        for (auto it = iBacklog.begin(); fromBacklog && it != iBacklog.end(); ++it) {
            if (match(*it)) {
                Got found = std::move(*it);
                iBacklog.erase(it);
                return found;
            }
        }
        while (OseBaseMessage* msg = Receive()) {
            Got got{msg->sender, {}};
            const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
            got.bytes.assign(bytes, bytes + msg->messageLength);
            Sys::FreeMsg(&msg);
            if (match(got))
                return got;
            iBacklog.push_back(std::move(got));
        }
        ADD_FAILURE() << "the message waited for did not come";
        return Got{};
    }
    // The next message from `from` (any sender for 0) with `signal` (any
    // signal for 0).
    Got Take(uint32_t from, uint32_t signal)
    {
        return TakeIf([&](const Got& got) {
            return (from == 0 || got.from == from) && (signal == 0 || got.Signal() == signal);
        });
    }

    // Everything that has come so far, once the task has handled all that
    // was sent to it (a refused 41004 answers) and the forwarders have
    // passed on all they had.
    std::vector<Got> Drain()
    {
        Send(DeletePoolRecord(0, kSyncWord));
        TakeIf([](const Got& got) {
            return got.from == gDDDataDictionaryProcessId && got.Signal() == PG_ObjSig::Result &&
                   got.U16(32) == kSyncWord;
        }, false);
        for (uint32_t id : {gOPCProcessId, gHSRLinkHandlerProcessId}) {
            Send(Sys::AllocMsg(sizeof(OseBaseMessage), kMarker), id);
            TakeIf([id](const Got& got) { return got.from == id && got.Signal() == kMarker; }, false);
        }
        std::vector<Got> all = std::move(iBacklog);
        iBacklog.clear();
        return all;
    }

    // The pools reported to vantor since the last drain.
    std::vector<uint16_t> Reported()
    {
        std::vector<uint16_t> pools;
        for (const Got& got : Drain()) {
            if (got.from == gOPCProcessId && got.Signal() == DD_Sig::DdTimeout) {
                EXPECT_EQ(got.bytes.size(), DD_DataDictionaryTask::TIMEOUT_MSG_SIZE);
                pools.push_back(got.U16(16));
            }
        }
        return pools;
    }

    // Sends a record and returns the result code of its 25009 (checked for
    // its length and the object's word).
    uint32_t Result(OseBaseMessage* record)
    {
        const uint16_t word = static_cast<PG_PadtMsg*>(record)->confNo;
        Send(record);
        Got answer = Take(gDDDataDictionaryProcessId, 0);
        EXPECT_EQ(answer.Signal(), PG_ObjSig::Result);
        EXPECT_EQ(answer.bytes.size(), 40u);
        EXPECT_EQ(answer.U16(26), 40u);
        EXPECT_EQ(answer.U16(32), word);
        return answer.U32(36);
    }
    // The answer's signal.
    uint32_t AnswerSignal(OseBaseMessage* request)
    {
        const uint16_t word = static_cast<PG_PadtMsg*>(request)->confNo;
        Send(request);
        Got answer = Take(gDDDataDictionaryProcessId, 0);
        EXPECT_EQ(answer.U16(32), word);
        return answer.Signal();
    }

    // A pool's changed mask, under its lock.
    uint32_t Mask(uint16_t pool)
    {
        uint32_t mask = 0;
        if (DD_Pool* p = iDd->LockPool(pool)) {
            mask = p->GetChangedMask();
            iDd->UnlockPool(pool);
        }
        return mask;
    }

    // `count` supervised pools of one 4-byte range with the initial value
    // "init", and the DD timeout at `timeoutMs`.
    void Configure(uint16_t count, uint32_t timeoutMs, uint8_t supervised = 1)
    {
        ASSERT_EQ(AnswerSignal(SetMemSizeRecord(count, 8u * count, 64u * count)), PG_ObjSig::Accepted);
        for (uint16_t pool = 1; pool <= count; ++pool) {
            ASSERT_EQ(Result(AddPoolRecord(pool, 16, 4, supervised)), PG_Padt::ConfOk);
            ASSERT_EQ(Result(DescriptorRecord(pool, {{0, 19, "init"}})), PG_Padt::ConfOk);
        }
        ASSERT_EQ(Result(TimeoutRecord(timeoutMs)), PG_Padt::ConfOk);
    }

    // The partner's task is found: the hunt (81004, answer 40007) comes back
    // as the twin link would answer it.
    void FindPartner()
    {
        Got hunt = Take(gHSRLinkHandlerProcessId, NLH_Sig::Hunt);
        ASSERT_EQ(hunt.U32(16), DD_Sig::PartnerFound);
        EXPECT_EQ(hunt.Text(28), "ENBG2/DDDataDictionaryProcess");
        OseBaseMessage* found = Sys::AllocMsg(static_cast<uint32_t>(hunt.bytes.size()), DD_Sig::PartnerFound);
        std::memcpy(reinterpret_cast<uint8_t*>(found) + 16, hunt.bytes.data() + 16, hunt.bytes.size() - 16);
        std::memcpy(reinterpret_cast<uint8_t*>(found) + 16, &kPartnerTask, 4);
        Send(found);
        Got watch = Take(gHSRLinkHandlerProcessId, NLH_Sig::Watch);
        EXPECT_EQ(watch.U32(16), kPartnerTask);
        EXPECT_EQ(watch.U32(28), DD_Sig::PartnerLost);
        EXPECT_EQ(iTask->GetPartnerState(), DD_DataDictionaryTask::PARTNER_WATCHED);
    }

    std::vector<uint8_t> iImage = std::vector<uint8_t>(PG_FlashIf::IMAGE_SIZE, 0xFF);
    PG_FlashIf iFlash{iImage.data()};
    PG_FlashTask iFlashTask{iFlash};
    const uint32_t iSelf = Sys::CurrentThreadId();
    TaskTestForwarder iOpc{iSelf};
    TaskTestForwarder iLink{iSelf};
    std::unique_ptr<EndingDdTask> iTask;
    std::vector<Got> iBacklog;
    bool iDrivenClock = true;
};

// --- Init ---

TEST_F(DdTask, InitAllocatesTheDefaultDictionaryAndRunsAloneWithSingleFlagSet)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    EXPECT_EQ(iDd->GetPoolCount(), DD_DataDictionaryTask::DEFAULT_POOLS + 1);
    EXPECT_EQ(iDd->GetTotalDescriptors(), DD_DataDictionaryTask::DEFAULT_DESCRIPTORS);
    EXPECT_EQ(iDd->GetTotalDataBytes(), DD_DataDictionaryTask::DEFAULT_DATA_BYTES);
    EXPECT_EQ(iTask->GetPartnerState(), DD_DataDictionaryTask::PARTNER_NONE);
    for (const Got& got : Drain())
        EXPECT_NE(got.from, gHSRLinkHandlerProcessId) << got.Signal();
}

class DdTaskTightMemory : public DdTask
{
protected:
    DdTaskTightMemory() : DdTask(32 * 1024) {}
};

TEST_F(DdTaskTightMemory, InitIsRefusedWhenTheDefaultDictionaryDoesNotFit)
{
    EXPECT_EQ(Start(), SysSig::InitRefused);
    EXPECT_EQ(iDd->GetPoolCount(), 1);
}

// singleFlag 0: the own name is registered and the partner's hunted; the
// partner found is watched and reported; lost, it is hunted again.
TEST_F(DdTask, InitRegistersAndHuntsAndAFoundPartnerIsWatched)
{
    ASSERT_EQ(Start(0), SysSig::InitConfirm);
    Got reg = Take(gHSRLinkHandlerProcessId, NLH_Sig::Register);
    EXPECT_EQ(reg.bytes.size(), NLH_HSRLinkHandler::REGISTER_SIZE);
    EXPECT_EQ(reg.U32(16), gDDDataDictionaryProcessId);
    EXPECT_EQ(reg.Text(28), "ENBG1/DDDataDictionaryProcess");
    EXPECT_EQ(iTask->GetPartnerState(), DD_DataDictionaryTask::PARTNER_HUNTING);
    FindPartner();
    Drain();
    EXPECT_EQ(DiagEvents(DD_TaskEvent::PartnerFound).size(), 1u);

    Send(Sys::AllocMsg(32, DD_Sig::PartnerLost));
    Got hunt = Take(gHSRLinkHandlerProcessId, NLH_Sig::Hunt);
    EXPECT_EQ(hunt.Text(28), "ENBG2/DDDataDictionaryProcess");
    EXPECT_EQ(iTask->GetPartnerState(), DD_DataDictionaryTask::PARTNER_HUNTING);
    Drain();
    EXPECT_EQ(DiagEvents(DD_TaskEvent::PartnerGone).size(), 1u);

    // Master control withdraws and announces the task again.
    Send(Sys::AllocMsg(sizeof(OseBaseMessage), DD_Sig::Withdraw));
    EXPECT_EQ(Take(gHSRLinkHandlerProcessId, NLH_Sig::Deregister).U32(16), gDDDataDictionaryProcessId);
    Drain();
    EXPECT_EQ(iTask->GetPartnerState(), DD_DataDictionaryTask::PARTNER_NONE);
    Send(Sys::AllocMsg(sizeof(OseBaseMessage), DD_Sig::Announce));
    Take(gHSRLinkHandlerProcessId, NLH_Sig::Register);
    FindPartner();
}

// --- The records ---

TEST_F(DdTask, TheRecordsBuildTheDictionaryTheyDescribe)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    EXPECT_EQ(AnswerSignal(SetMemSizeRecord(3, 32, 512)), PG_ObjSig::Accepted);
    EXPECT_EQ(iDd->GetPoolCount(), 4);
    EXPECT_EQ(iDd->GetTotalDescriptors(), 32u);
    EXPECT_EQ(iDd->GetTotalDataBytes(), 512u);

    EXPECT_EQ(Result(AddPoolRecord(2, 100, 8, 1, "Inputs")), PG_Padt::ConfOk);
    EXPECT_EQ(Result(AddPoolRecord(2)), PG_Padt::ConfNok); // configured already
    EXPECT_EQ(Result(AddPoolRecord(4)), PG_Padt::ConfNok); // beyond the table
    EXPECT_EQ(Result(AddPoolRecord(0)), PG_Padt::ConfNok); // the system pool
    DD_Pool* pool = iDd->GetPool(2);
    ASSERT_TRUE(pool->IsValid());
    EXPECT_STREQ(pool->GetName(), "Inputs");
    EXPECT_EQ(pool->GetDataSize(), 100);
    EXPECT_EQ(pool->GetMaxDescriptors(), 8);
    EXPECT_EQ(pool->IsSupervised(), 1);

    EXPECT_EQ(Result(DescriptorRecord(2, {{0, 19, "abcd"}, {1, 18, "xy"}, {2, 16, "hello"}})),
              PG_Padt::ConfOk);
    EXPECT_EQ(Result(DescriptorRecord(2, {{3, 22, ""}})), PG_Padt::ConfOk);
    ASSERT_EQ(pool->GetDescriptorCount(), 4);
    EXPECT_EQ(pool->GetDescriptor(2).type, 16);
    EXPECT_EQ(pool->GetDescriptor(2).length, 5);
    const std::string initial(reinterpret_cast<const char*>(pool->GetInitialValues()), 11);
    EXPECT_EQ(initial, "abcdxyhello");
    EXPECT_EQ(LiveBytes(2), std::vector<uint8_t>(initial.begin(), initial.end()));

    EXPECT_EQ(Result(TimeoutRecord(2500)), PG_Padt::ConfOk);
    EXPECT_EQ(iDd->GetTimeout(), 2500u);

    EXPECT_EQ(Result(DeletePoolRecord(2)), PG_Padt::ConfOk);
    EXPECT_FALSE(iDd->GetPool(2)->IsValid());
    EXPECT_EQ(Result(DeletePoolRecord(2)), PG_Padt::ConfNok);

    // The release keeps only the system pool.
    EXPECT_EQ(Result(AddPoolRecord(1)), PG_Padt::ConfOk);
    Send(Request(DD_Sig::Release));
    Drain();
    EXPECT_EQ(iDd->GetPoolCount(), 1);
    EXPECT_EQ(Result(AddPoolRecord(1)), PG_Padt::ConfNok);
}

// 41001 is read only as far as hdlcLen covers a whole entry; an entry that
// fails ends the record, with the entries before it applied.
TEST_F(DdTask, ADescriptorRecordAppliesTheEntriesThatFitAndRefusesTheRest)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    ASSERT_EQ(AnswerSignal(SetMemSizeRecord(2, 64, 4096)), PG_ObjSig::Accepted);
    struct Case
    {
        const char* name;
        std::function<OseBaseMessage*()> record;
        uint32_t result;
        uint16_t applied;
    };
    const std::string kilo(1024, 'k');
    const Case cases[] = {
        {"all entries", [] { return DescriptorRecord(1, {{0, 1, "a"}, {1, 20, "12345678"}}); },
         PG_Padt::ConfOk, 2},
        {"a count that claims more entries than the record holds",
         [] { return DescriptorRecord(1, {{0, 1, "a"}, {1, 3, "bc"}}, 3); }, PG_Padt::ConfNok, 2},
        {"hdlcLen ends inside the second value",
         [] { return DescriptorRecord(1, {{0, 1, "a"}, {1, 20, "12345678"}}, -1, 3); },
         PG_Padt::ConfNok, 1},
        {"hdlcLen ends inside the second head",
         [] { return DescriptorRecord(1, {{0, 1, "a"}, {1, 20, "12345678"}}, -1, 12); },
         PG_Padt::ConfNok, 1},
        {"type 3 with four bytes, then a good entry",
         [] { return DescriptorRecord(1, {{0, 1, "a"}, {1, 3, "abcd"}, {2, 1, "b"}}); },
         PG_Padt::ConfNok, 1},
        {"type code 0", [] { return DescriptorRecord(1, {{0, 0, "a"}}); }, PG_Padt::ConfNok, 0},
        {"type code 24", [] { return DescriptorRecord(1, {{0, 24, "abcd"}}); }, PG_Padt::ConfNok, 0},
        {"a value of 1024 bytes", [&] { return DescriptorRecord(1, {{0, 21, kilo}}); },
         PG_Padt::ConfOk, 1},
        {"a value of 1025 bytes", [&] { return DescriptorRecord(1, {{0, 21, kilo + "!"}}); },
         PG_Padt::ConfNok, 0},
        {"a range out of order", [] { return DescriptorRecord(1, {{1, 1, "a"}}); },
         PG_Padt::ConfNok, 0},
        {"a pool that is not configured", [] { return DescriptorRecord(2, {{0, 1, "a"}}); },
         PG_Padt::ConfNok, 0},
        {"a record without its count", [] { return DescriptorRecord(1, {}, 0, 2); },
         PG_Padt::ConfNok, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Result(AddPoolRecord(1, 2048, 8)), PG_Padt::ConfOk);
        EXPECT_EQ(Result(c.record()), c.result);
        EXPECT_EQ(iDd->GetPool(1)->GetDescriptorCount(), c.applied);
        ASSERT_EQ(Result(DeletePoolRecord(1)), PG_Padt::ConfOk);
    }
}

TEST_F(DdTask, APoolNameWithoutTerminatorIsCutAtTwelveCharactersAndAShortRecordIsRefused)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    OseBaseMessage* record = AddPoolRecord(1);
    std::memcpy(reinterpret_cast<uint8_t*>(record) + 40, "ABCDEFGHIJKLM", 13);
    EXPECT_EQ(Result(record), PG_Padt::ConfOk);
    EXPECT_STREQ(iDd->GetPool(1)->GetName(), "ABCDEFGHIJKL");

    // hdlcLen ends before the supervised flag.
    record = AddPoolRecord(2);
    static_cast<PG_PadtMsg*>(record)->hdlcLen = 60;
    EXPECT_EQ(Result(record), PG_Padt::ConfNok);
    EXPECT_FALSE(iDd->GetPool(2)->IsValid());
    // A block shorter than its record id.
    record = Sys::AllocMsg(38, DD_Sig::AddPool);
    static_cast<PG_PadtMsg*>(record)->hdlcLen = 38;
    EXPECT_EQ(Result(record), PG_Padt::ConfNok);
    for (uint32_t signal : {DD_Sig::SetTimeout, DD_Sig::DeletePool}) {
        record = Sys::AllocMsg(40, signal);
        static_cast<PG_PadtMsg*>(record)->hdlcLen = 40;
        EXPECT_EQ(Result(record), PG_Padt::ConfNok) << signal;
    }
}

// A budget that does not fit leaves no dictionary half-built: the old one
// is gone, and nothing can be configured until a budget fits.
TEST_F(DdTask, ABudgetThatDoesNotFitIsRefusedAndLeavesNothingConfigured)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    ASSERT_EQ(Result(AddPoolRecord(1)), PG_Padt::ConfOk);
    for (const auto& [pools, descriptors, bytes] :
         {std::tuple{100u, 1000u, 4000000u}, std::tuple{10u, 5000000u, 100u},
          std::tuple{70000u, 10u, 10u}, std::tuple{65535u, 10u, 10u}}) {
        SCOPED_TRACE(pools);
        EXPECT_EQ(AnswerSignal(SetMemSizeRecord(pools, descriptors, bytes)), PG_ObjSig::Refused);
        EXPECT_EQ(iDd->GetPoolCount(), 1);
        EXPECT_EQ(iDd->GetTotalDataBytes(), 0u);
        EXPECT_EQ(Result(AddPoolRecord(1)), PG_Padt::ConfNok);
    }
    OseBaseMessage* shortRecord = SetMemSizeRecord(4, 8, 64);
    static_cast<PG_PadtMsg*>(shortRecord)->hdlcLen = 48;
    EXPECT_EQ(AnswerSignal(shortRecord), PG_ObjSig::Refused);
    EXPECT_EQ(AnswerSignal(SetMemSizeRecord(4, 8, 256)), PG_ObjSig::Accepted);
    EXPECT_EQ(Result(AddPoolRecord(1, 16, 4)), PG_Padt::ConfOk);
}

// --- The DD timeout ---

// Without a partner a silent pool is reported and reset at the first check
// that finds it silent; the reset counts as a write, so the next check finds
// it written; the third reports it again. A pool written in every period
// and a pool not supervised are never reported.
TEST_F(DdTask, ASilentPoolIsReportedAndResetEverySecondPeriodWithoutAPartner)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    Configure(3, 100);
    ASSERT_EQ(Result(AddPoolRecord(3)), PG_Padt::ConfNok); // pool 3 exists
    ASSERT_EQ(Result(DeletePoolRecord(3)), PG_Padt::ConfOk);
    ASSERT_EQ(Result(AddPoolRecord(3, 16, 4, 0)), PG_Padt::ConfOk); // not supervised
    const std::vector<uint8_t> initial = LiveBytes(1);
    const std::vector<uint8_t> written = {'l', 'i', 'v', 'e'};
    ASSERT_TRUE(iDd->Write(written.data(), 1, 0, 4));
    auto period = [&] {
        ASSERT_TRUE(iDd->Write(written.data(), 2, 0, 4));
        TaskTestClock::Advance(100);
    };

    period(); // pool 1 was written in this period
    EXPECT_TRUE(Reported().empty());
    EXPECT_EQ(LiveBytes(1), written);
    period();
    EXPECT_EQ(Reported(), std::vector<uint16_t>{1});
    EXPECT_EQ(LiveBytes(1), initial);
    period();
    EXPECT_TRUE(Reported().empty());
    period();
    EXPECT_EQ(Reported(), std::vector<uint16_t>{1});
    EXPECT_EQ(LiveBytes(2), written);

    // 41003 with 0 stops the supervision; another value starts it again.
    ASSERT_EQ(Result(TimeoutRecord(0)), PG_Padt::ConfOk);
    for (int i = 0; i < 4; ++i)
        TaskTestClock::Advance(100);
    EXPECT_TRUE(Reported().empty());
    ASSERT_EQ(Result(TimeoutRecord(300)), PG_Padt::ConfOk);
    TaskTestClock::Advance(299);
    EXPECT_TRUE(Reported().empty());
    TaskTestClock::Advance(1); // pool 1 was reset in the last check, pool 2 written before it
    EXPECT_EQ(Reported(), std::vector<uint16_t>{2});
    TaskTestClock::Advance(300);
    EXPECT_EQ(Reported(), std::vector<uint16_t>{1});
}

// With the partner watched a silent pool keeps its values until the
// partner's 40002 names it and nothing was written since.
TEST_F(DdTask, WithAPartnerASilentPoolIsResetOnlyAfterThePartnerNamedIt)
{
    ASSERT_EQ(Start(0), SysSig::InitConfirm);
    FindPartner();
    Configure(1, 100);
    const std::vector<uint8_t> initial = LiveBytes(1);
    const std::vector<uint8_t> written = {'l', 'i', 'v', 'e'};
    ASSERT_TRUE(iDd->Write(written.data(), 1, 0, 4));
    TaskTestClock::Advance(100);
    EXPECT_TRUE(Reported().empty());

    TaskTestClock::Advance(100);
    std::vector<Got> got = Drain();
    std::vector<Got> lists;
    for (const Got& g : got)
        if (g.from == gHSRLinkHandlerProcessId && g.Signal() == DD_Sig::PartnerTimeouts)
            lists.push_back(g);
    ASSERT_EQ(lists.size(), 1u);
    const Got& list = lists[0];
    EXPECT_EQ(list.bytes.size(), 36u);
    EXPECT_EQ(list.U32(16), kPartnerTask);
    EXPECT_EQ(list.U16(24), 1); // for the remote instance
    EXPECT_EQ(list.U16(26), 36);
    EXPECT_EQ(list.U32(30), 1u);
    EXPECT_EQ(list.U16(34), 1);
    EXPECT_EQ(LiveBytes(1), written);

    // Reported again, still not reset.
    TaskTestClock::Advance(100);
    EXPECT_EQ(Reported(), std::vector<uint16_t>{1});
    EXPECT_EQ(LiveBytes(1), written);

    // The partner names it (and pool 9, which does not exist).
    Send(PartnerList({9, 1}, 2));
    Drain();
    EXPECT_EQ(Mask(1) & DD_MASK_PARTNER, 0u);
    TaskTestClock::Advance(100);
    EXPECT_EQ(Reported(), std::vector<uint16_t>{1});
    EXPECT_EQ(LiveBytes(1), initial);

    // The partner lost, a silent pool is reset at once again.
    Send(Sys::AllocMsg(32, DD_Sig::PartnerLost));
    Take(gHSRLinkHandlerProcessId, NLH_Sig::Hunt);
    ASSERT_TRUE(iDd->Write(written.data(), 1, 0, 4));
    TaskTestClock::Advance(100);
    TaskTestClock::Advance(100);
    EXPECT_EQ(Reported(), std::vector<uint16_t>{1});
    EXPECT_EQ(LiveBytes(1), initial);
}

// 900 silent pools go to the partner in messages of at most 400 indices.
TEST_F(DdTask, NineHundredSilentPoolsGoToThePartnerInMessagesOfFourHundred)
{
    ASSERT_EQ(Start(0), SysSig::InitConfirm);
    FindPartner();
    Configure(900, 1000);
    TaskTestClock::Advance(1000);
    std::vector<uint16_t> reported;
    std::vector<Got> lists;
    for (Got& g : Drain()) {
        if (g.from == gOPCProcessId && g.Signal() == DD_Sig::DdTimeout)
            reported.push_back(g.U16(16));
        if (g.from == gHSRLinkHandlerProcessId && g.Signal() == DD_Sig::PartnerTimeouts)
            lists.push_back(std::move(g));
    }
    EXPECT_EQ(reported.size(), 900u);
    ASSERT_EQ(lists.size(), 3u);
    uint16_t next = 1;
    const uint32_t counts[] = {400, 400, 100};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint32_t length = (34 + 2 * counts[i] + 3) & ~3u;
        EXPECT_EQ(lists[i].bytes.size(), length);
        EXPECT_EQ(lists[i].U16(26), length);
        EXPECT_EQ(lists[i].U32(30), counts[i]);
        for (uint32_t k = 0; k < counts[i]; ++k)
            ASSERT_EQ(lists[i].U16(34 + 2 * k), next++);
    }
}

// The partner's list is read only within its message: a count beyond it is
// cut to the indices present, and a message too short for its count field is
// dropped; both are reported.
TEST_F(DdTask, APartnerListIsReadOnlyWithinItsMessage)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    Configure(4, 0);
    for (uint16_t pool = 1; pool <= 4; ++pool)
        ASSERT_TRUE(iDd->Write("abcd", pool, 0, 4));
    Send(PartnerList({1, 2, 3}, 1000));
    Send(PartnerList({4}, 0x10001)); // the low 16 bits count
    Send(PartnerList({}, 0, 30));
    Drain();
    for (uint16_t pool = 1; pool <= 4; ++pool)
        EXPECT_EQ(Mask(pool) & DD_MASK_PARTNER, 0u) << pool;
    EXPECT_EQ(DiagEvents(DD_TaskEvent::BadMessage).size(), 2u);
}

// --- Store and upload ---

class DdTaskStore : public DdTask
{
protected:
    void SetUp() override
    {
        DdTask::SetUp();
        ASSERT_TRUE(iFlash.SetBlock(2, kStoreOffset, 0x10000));
    }

    void Build()
    {
        ASSERT_EQ(AnswerSignal(SetMemSizeRecord(4, 32, 4096)), PG_ObjSig::Accepted);
        ASSERT_EQ(Result(TimeoutRecord(2500)), PG_Padt::ConfOk);
        ASSERT_EQ(Result(AddPoolRecord(1, 2000, 8, 1, "First")), PG_Padt::ConfOk);
        ASSERT_EQ(Result(DescriptorRecord(1, {{0, 19, "abcd"}, {1, 21, std::string(1000, 'v')},
                                               {2, 16, "tail"}})),
                  PG_Padt::ConfOk);
        ASSERT_EQ(Result(AddPoolRecord(3, 16, 4, 0, "Third")), PG_Padt::ConfOk);
        ASSERT_EQ(Result(DescriptorRecord(3, {{0, 2, "x"}})), PG_Padt::ConfOk);
    }

    // The answers to the store request `word` (done or failed) that came
    // so far, once the task has handled all that was sent to it.
    std::vector<uint32_t> StoreAnswers(uint16_t word)
    {
        std::vector<uint32_t> answers;
        for (const Got& got : Drain())
            if (got.from == gDDDataDictionaryProcessId && got.U16(32) == word &&
                (got.Signal() == PG_ObjSig::StoreDone || got.Signal() == PG_ObjSig::StoreFailed))
                answers.push_back(got.Signal());
        return answers;
    }

    // Closes the write, and restores the image into a dictionary of its own.
    // The dictionary of Build: pools 1 and 3.
    void ExpectRestoresToTheSamePools(uint32_t written)
    {
        EXPECT_EQ(iDd->GetTimeout(), 2500u);
        EXPECT_EQ(iDd->GetPoolCount(), 5);
        EXPECT_FALSE(iDd->GetPool(2)->IsValid());
        ExpectRestoresEveryPool(written, 2);
    }
    // Closes the write, and restores the image into a dictionary of its own:
    // the timeout and each of the task's `valid` pools, by name and values.
    void ExpectRestoresEveryPool(uint32_t written, uint16_t valid)
    {
        iFlash.Close(kMarker);
        Take(0, kMarker);
        const uint32_t lengths[1] = {written};
        iFlash.BuildPartitionTable(lengths, 1);
        ASSERT_EQ(iFlash.ReadPartition(0), PG_FlashIf::FL_OK);
        DD_DataDictionary restored(iSource);
        restored.InitFlash(iFlash);
        iFlash.Close(0);
        ASSERT_TRUE(restored.IsValid());
        EXPECT_EQ(restored.GetTimeout(), iDd->GetTimeout());
        ASSERT_EQ(restored.GetPoolCount(), iDd->GetPoolCount());
        uint16_t compared = 0;
        for (uint16_t pool = 1; pool < iDd->GetPoolCount(); ++pool) {
            DD_Pool* a = iDd->GetPool(pool);
            DD_Pool* b = restored.GetPool(pool);
            ASSERT_EQ(b->IsValid(), a->IsValid()) << pool;
            if (!a->IsValid())
                continue;
            ++compared;
            EXPECT_STREQ(a->GetName(), b->GetName());
            ASSERT_EQ(a->GetUsedLength(), b->GetUsedLength());
            EXPECT_EQ(std::memcmp(a->GetInitialValues(), b->GetInitialValues(), a->GetUsedLength()), 0);
        }
        EXPECT_EQ(compared, valid);
    }
};

TEST_F(DdTaskStore, AStoreWritesTheFlashSizeIntoTheOpenBlockAndAnswers)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    Build();
    ASSERT_EQ(iFlash.Open(2, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    EXPECT_EQ(AnswerSignal(Request(DD_Sig::Store, 0x0201)), PG_ObjSig::StoreDone);
    const uint32_t written = iFlash.GetRWCounter();
    EXPECT_EQ(written, iDd->GetFlashSize());
    ExpectRestoresToTheSamePools(written);
}

// A store that finds every buffer full goes on as soon as the flash task
// frees one, while the clock stands still: the burn itself tells the task.
// Small buffers make it wait several times.
TEST_F(DdTaskStore, AStoreThatFindsTheBuffersFullGoesOnWhenTheFlashTaskFreesOne)
{
    // The test burns the full buffers itself, when it chooses.
    iFlash.AttachTask(nullptr);
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    // Ten pools of some 160 bytes each, stored through buffers of 256.
    constexpr uint16_t kPools = 10;
    ASSERT_EQ(AnswerSignal(SetMemSizeRecord(kPools, 8 * kPools, 400 * kPools)), PG_ObjSig::Accepted);
    for (uint16_t pool = 1; pool <= kPools; ++pool) {
        ASSERT_EQ(Result(AddPoolRecord(pool, 200, 4, 0, "Pool" + std::to_string(pool))), PG_Padt::ConfOk);
        ASSERT_EQ(Result(DescriptorRecord(pool, {{0, 19, "abcd"}, {1, 21, std::string(150, char('a' + pool))}})),
                  PG_Padt::ConfOk);
    }
    iFlash.SetBufferCapacity(256);
    ASSERT_EQ(iFlash.Open(2, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    Send(Request(DD_Sig::Store, 0x0202));
    int burns = 0;
    std::vector<uint32_t> answers = StoreAnswers(0x0202);
    while (answers.empty() && burns < 100) {
        ASSERT_GT(iFlash.BurnFullBuffers(), 0u) << "the store stopped with no buffer full";
        ++burns;
        answers = StoreAnswers(0x0202);
    }
    EXPECT_EQ(answers, std::vector<uint32_t>{PG_ObjSig::StoreDone});
    EXPECT_GE(burns, 2);
    const uint32_t written = iFlash.GetRWCounter();
    EXPECT_EQ(written, iDd->GetFlashSize());
    ExpectRestoresEveryPool(written, kPools);
}

// A store that never gets a buffer fails on its bound: 25012, and a
// warning with the bytes it stored. A new request begins the image again.
TEST_F(DdTaskStore, AStoreThatNeverGetsABufferFailsOnItsBound)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    Build();
    ASSERT_EQ(iFlash.Open(2, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    iFlash.HoldBuffersAfter(20);
    const size_t warnedBefore = DiagEvents(DD_TaskEvent::StoreNoBuffer).size();
    Send(Request(DD_Sig::Store, 0x0206));
    EXPECT_TRUE(StoreAnswers(0x0206).empty());
    TaskTestClock::Advance(PG_FlashIf::BUFFER_WAIT_MS - 1);
    EXPECT_TRUE(StoreAnswers(0x0206).empty());
    EXPECT_EQ(DiagEvents(DD_TaskEvent::StoreNoBuffer).size(), warnedBefore);
    TaskTestClock::Advance(1);
    EXPECT_EQ(StoreAnswers(0x0206), std::vector<uint32_t>{PG_ObjSig::StoreFailed});
    const auto events = DiagEvents(DD_TaskEvent::StoreNoBuffer);
    ASSERT_EQ(events.size(), warnedBefore + 1);
    EXPECT_EQ(events.back().severity, DIAG_WARN);
    EXPECT_EQ(events.back().param[1], 18u); // the header and the first pool's index
    EXPECT_EQ(events.back().param[2], PG_FlashIf::BUFFER_WAIT_MS);
    // Nothing waits any more.
    TaskTestClock::Advance(PG_FlashIf::BUFFER_WAIT_MS);
    EXPECT_TRUE(StoreAnswers(0x0206).empty());

    iFlash.Abandon();
    ASSERT_EQ(iFlash.Open(2, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    Send(Request(DD_Sig::Store, 0x0207));
    EXPECT_EQ(StoreAnswers(0x0207), std::vector<uint32_t>{PG_ObjSig::StoreDone});
    const uint32_t written = iFlash.GetRWCounter();
    EXPECT_EQ(written, iDd->GetFlashSize());
    ExpectRestoresToTheSamePools(written);
}

// A store request that replaces a waiting one begins the image again.
TEST_F(DdTaskStore, ANewStoreRequestBeginsTheImageAgain)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    Build();
    ASSERT_EQ(iFlash.Open(2, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    iFlash.HoldBuffersAfter(100);
    Send(Request(DD_Sig::Store, 0x0203));
    Drain();
    iFlash.Abandon();
    // The flash task gives the buffers back before the block opens again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto freed = [this] {
        for (uint32_t i = 0; i < PG_FlashIf::BUFFER_COUNT; ++i)
            if (iFlash.GetBuffer(i).state.load() != PG_FlashIf::BUF_UNALLOCATED)
                return false;
        return true;
    };
    while (!freed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(iFlash.Open(2, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    Send(Request(DD_Sig::Store, 0x0204));
    Got done = Take(gDDDataDictionaryProcessId, PG_ObjSig::StoreDone);
    EXPECT_EQ(done.U16(32), 0x0204);
    const uint32_t written = iFlash.GetRWCounter();
    EXPECT_EQ(written, iDd->GetFlashSize());
    ExpectRestoresToTheSamePools(written);
    // The replaced request is not answered, and no bound is left.
    TaskTestClock::Advance(PG_FlashIf::BUFFER_WAIT_MS);
    for (const Got& got : Drain()) {
        EXPECT_NE(got.Signal(), PG_ObjSig::StoreDone);
        EXPECT_NE(got.Signal(), PG_ObjSig::StoreFailed);
    }
}

// 40009 and 40010 send every record of the dictionary, then 25016.
TEST_F(DdTaskStore, AnUploadSendsEveryRecordThenTheEnd)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    Build();
    std::vector<uint32_t> records;
    Send(Request(DD_Sig::UploadStart, 0x0301));
    for (;;) {
        Got got = Take(gDDDataDictionaryProcessId, 0);
        EXPECT_EQ(got.U16(32), 0x0301);
        if (got.Signal() == PG_ObjSig::SecondEnd) {
            EXPECT_EQ(got.bytes.size(), 40u);
            break;
        }
        EXPECT_EQ(got.Signal(), records.empty() ? PG_ObjSig::SecondFirstValue : PG_ObjSig::SecondValue);
        records.push_back(got.U32(36)); // the record id, in host order
        ASSERT_LT(records.size(), 20u);
        Send(Request(DD_Sig::UploadNext, 0x0301));
    }
    // Each pool's descriptors travel in one record.
    EXPECT_EQ(records, (std::vector<uint32_t>{41002, 41003, 41000, 41001, 41000, 41001}));
    // Again from the start.
    EXPECT_EQ(AnswerSignal(Request(DD_Sig::UploadStart)), PG_ObjSig::SecondFirstValue);
}

// A dictionary's upload, message by message as the configuration object
// hands it on, builds the same pools in another data dictionary task:
// names, sizes, descriptors and initial values.
// To the twin, a pool's descriptors travel together, in as few records as
// hdlcLen lets them (one for a pool of 200 tags, two for one whose 10,000
// entries pass 65535 bytes, none for an empty pool), and the records after
// the size record in bundles of up to 65535 bytes: four messages in all.
// To a programming tool (its compare) every message fits one datagram of
// the programming link, also the descriptor of 1024 bytes.
TEST_F(DdTask, AnUploadAppliedByTheTwinsTaskBuildsTheSamePoolsInOneRecordPerPool)
{
    struct Tag
    {
        uint8_t type;
        std::string value;
    };
    struct Shape
    {
        const char* name;
        uint16_t pool;
        std::vector<Tag> tags;
        uint32_t records; // 41001 records expected
    };
    auto many = [](uint16_t count, uint8_t type, uint16_t size) {
        std::vector<Tag> tags;
        for (uint16_t i = 0; i < count; ++i) {
            std::string value(size, '\0');
            for (uint16_t b = 0; b < size; ++b)
                value[b] = static_cast<char>((i * 7 + b) & 0xFF); // some zero, most not
            tags.push_back({type, value});
        }
        return tags;
    };
    const Shape shapes[] = {
        {"empty", 1, {}, 0},
        {"one tag", 2, {{19, std::string("\x01\x02\x03\x04", 4)}}, 1},
        {"200 DWORDs", 4, many(200, 19, 4), 1},
        {"10000 bytes", 5, many(10000, 1, 1), 2},
        {"mixed types",
         6,
         {{1, std::string(1, '\0')},
          {3, "ab"},
          {19, std::string("\0\0\0\0", 4)},
          {20, "12345678"},
          {16, "hello"},
          {21, std::string(1024, 'k')},
          {22, ""},
          {23, std::string("\0z\0", 3)}},
         1},
    };
    DD_DataDictionary source(iSource);
    ASSERT_TRUE(source.Allocate(7, 10400, 30000));
    source.SetTimeout(2500);
    for (const Shape& shape : shapes) {
        uint32_t bytes = 0;
        for (const Tag& tag : shape.tags)
            bytes += static_cast<uint32_t>(tag.value.size());
        ASSERT_TRUE(source.AddPool(shape.pool, shape.name, static_cast<uint16_t>(bytes + 3),
                                   static_cast<uint16_t>(shape.tags.size() + 1), shape.pool % 2));
        for (uint16_t range = 0; range < shape.tags.size(); ++range) {
            const Tag& tag = shape.tags[range];
            ASSERT_TRUE(source.AddDescriptor(shape.pool, range, tag.type,
                                             static_cast<uint16_t>(tag.value.size()), tag.value.data()))
                << shape.name << " " << range;
        }
    }

    ASSERT_EQ(Start(), SysSig::InitConfirm);
    // The request of the programming side: u16 at 40 is 1 for the twin.
    auto request = [&](uint32_t signal, bool toTwin) {
        OseBaseMessage* msg = Sys::AllocMsg(44, signal);
        static_cast<PG_PadtMsg*>(msg)->hdlcLen = 44;
        static_cast<PG_PadtMsg*>(msg)->confNo = kWord;
        const uint16_t flag = toTwin ? 1 : 0;
        std::memcpy(reinterpret_cast<uint8_t*>(msg) + 40, &flag, 2);
        msg->sender = iSelf;
        return msg;
    };
    for (const bool toTwin : {false, true}) {
        SCOPED_TRACE(toTwin ? "to the twin" : "to a tool");
        std::map<uint16_t, uint32_t> descriptorRecords;
        auto count = [&](const uint8_t* record, size_t size) {
            Sys_ReadCursor in(record + 36, size - 36);
            uint32_t id = 0;
            uint16_t poolId = 0;
            in.ReadU32BE(id);
            in.ReadU16BE(poolId);
            if (id == DD_Sig::AddDescriptor)
                ++descriptorRecords[poolId];
        };
        uint32_t messages = 0;
        const auto dest = toTwin ? DD_DataDictionary::UploadTo::Twin : DD_DataDictionary::UploadTo::Tool;
        for (OseBaseMessage* asked = request(DD_Sig::UploadStart, toTwin); source.Upload(asked, dest);
             asked = request(DD_Sig::UploadNext, toTwin)) {
            Got got = Take(iSelf, 0);
            ASSERT_GE(got.bytes.size(), 40u);
            EXPECT_EQ(got.U16(26), got.bytes.size()); // hdlcLen is the record's length
            // The configuration object sends the record on with its id in
            // network order, as the twin's object forwards it.
            OseBaseMessage* record = Sys::AllocMsg(static_cast<uint32_t>(got.bytes.size()), 0);
            std::memcpy(reinterpret_cast<uint8_t*>(record) + 16, got.bytes.data() + 16, got.bytes.size() - 16);
            const uint32_t id = got.U32(36);
            ASSERT_TRUE(PG_WriteConfMsgId(record, id));
            record->sig_no = id;
            if (!toTwin) {
                OseBaseMessage* frame = PG_LinkFrame::Encode(record, 6032);
                ASSERT_NE(frame, nullptr);
                EXPECT_LE(frame->messageLength - 4, SysSig::NetMaxDatagram) << "record " << messages;
                Sys::FreeMsg(&frame);
                EXPECT_NE(id, DD_Sig::RecordBundle);
            }
            if (id == DD_Sig::RecordBundle) {
                DD_RecordBundle bundle;
                ASSERT_EQ(KOE_DecodeBody(reinterpret_cast<const uint8_t*>(record), got.bytes.size(), bundle),
                          KOE_Decode::Ok);
                for (const std::vector<uint8_t>& inner : bundle.records)
                    count(inner.data(), inner.size());
            } else {
                count(reinterpret_cast<const uint8_t*>(record), got.bytes.size());
            }
            if (id == DD_Sig::SetMemSize)
                ASSERT_EQ(AnswerSignal(record), PG_ObjSig::Accepted);
            else
                ASSERT_EQ(Result(record), PG_Padt::ConfOk) << id;
            ASSERT_LE(++messages, 200u) << "an upload without end";
        }
        if (toTwin) {
            EXPECT_EQ(messages, 4u);
        }

        EXPECT_EQ(iDd->GetPoolCount(), 8);
        EXPECT_EQ(iDd->GetTimeout(), 2500u);
        EXPECT_FALSE(iDd->GetPool(3)->IsValid());
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(shape.name);
            if (toTwin) {
                EXPECT_EQ(descriptorRecords[shape.pool], shape.records);
            }
            const DD_Pool& from = *source.GetPool(shape.pool);
            const DD_Pool& to = *iDd->GetPool(shape.pool);
            ASSERT_TRUE(to.IsValid());
            EXPECT_STREQ(to.GetName(), shape.name);
            EXPECT_EQ(to.GetDataSize(), from.GetDataSize());
            EXPECT_EQ(to.GetMaxDescriptors(), from.GetMaxDescriptors());
            EXPECT_EQ(to.IsSupervised(), from.IsSupervised());
            ASSERT_EQ(to.GetDescriptorCount(), shape.tags.size());
            std::string initial;
            for (uint16_t range = 0; range < shape.tags.size(); ++range) {
                EXPECT_EQ(to.GetDescriptor(range).type, shape.tags[range].type);
                EXPECT_EQ(to.GetDescriptor(range).length, shape.tags[range].value.size());
                initial += shape.tags[range].value;
            }
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(to.GetInitialValues()), initial.size()),
                      initial);
            EXPECT_EQ(LiveBytes(shape.pool), std::vector<uint8_t>(initial.begin(), initial.end()));
        }
    }
}

// A bundle of the twin applies its records in order with every check each
// has on its own, and leaves the dictionary as the same records one by one
// would, stopping at the first refused: the records before it applied, none
// after, the whole answered once (82010 naming the record in the log).
TEST_F(DdTask, ABundleLeavesTheDictionaryAsItsRecordsOneByOneWould)
{
    using Make = std::function<OseBaseMessage*()>;
    auto bundleOf = [](const std::vector<Make>& records) {
        DD_RecordBundle bundle;
        for (const Make& make : records) {
            OseBaseMessage* record = make();
            const auto* bytes = reinterpret_cast<const uint8_t*>(record);
            bundle.records.emplace_back(bytes, bytes + static_cast<PG_PadtMsg*>(record)->hdlcLen);
            Sys::FreeMsg(&record);
        }
        return AsForwarded(KOE_Encode(bundle));
    };
    const Make pool2 = [] { return AddPoolRecord(2); };
    const Make pool3 = [] { return AddPoolRecord(3); };
    const Make tags2 = [] { return DescriptorRecord(2, {{0, 19, "abcd"}, {1, 1, "x"}}); };
    const Make timeout = [] { return TimeoutRecord(3000); };
    const Make deletePool2 = [] { return DeletePoolRecord(2); };
    struct Case
    {
        const char* name;
        std::vector<Make> records;
        uint32_t refused; // the record refused, from 1; 0 for none
        // The refused record is one a bundle never carries, taken on its
        // own: the records before it are the ones to compare with.
        bool neverBundled;
    };
    const std::vector<Case> cases = {
        {"all taken", {timeout, pool2, tags2, pool3}, 0, false},
        {"a pool twice", {pool2, tags2, pool2, pool3}, 3, false},
        {"descriptors of a pool not there",
         {pool2, [] { return DescriptorRecord(5, {{0, 1, "y"}}); }, pool3},
         2,
         false},
        {"an entry beyond its record's end",
         {pool2, [] { return DescriptorRecord(2, {{0, 19, "abcd"}, {1, 1, "x"}}, -1, 1); }, pool3},
         2,
         false},
        {"a pool deleted, then its descriptors", {pool2, deletePool2, tags2, pool3}, 3, false},
        {"the size record", {pool2, [] { return SetMemSizeRecord(4, 16, 256); }, pool3}, 2, true},
        {"a bundle in the bundle", {pool2, [&] { return bundleOf({pool3}); }, pool3}, 2, true},
    };
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    // Pools 1 to 4: valid and descriptor count; and the DD timeout.
    auto state = [&] {
        std::vector<int> seen;
        for (uint16_t pool = 1; pool <= 4; ++pool)
            seen.push_back(iDd->GetPool(pool)->IsValid() ? iDd->GetPool(pool)->GetDescriptorCount() : -1);
        seen.push_back(static_cast<int>(iDd->GetTimeout()));
        return seen;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(AnswerSignal(SetMemSizeRecord(4, 16, 256)), PG_ObjSig::Accepted);
        ASSERT_EQ(Result(TimeoutRecord(1000)), PG_Padt::ConfOk);
        const size_t alone = c.neverBundled ? c.refused - 1 : c.records.size();
        for (size_t i = 0; i < alone; ++i) {
            if (Result(c.records[i]()) != PG_Padt::ConfOk)
                break;
        }
        const std::vector<int> oneByOne = state();

        ASSERT_EQ(AnswerSignal(SetMemSizeRecord(4, 16, 256)), PG_ObjSig::Accepted);
        ASSERT_EQ(Result(TimeoutRecord(1000)), PG_Padt::ConfOk);
        const size_t logged = DiagEvents(DD_TaskEvent::BundleRecordRefused).size();
        EXPECT_EQ(Result(bundleOf(c.records)), c.refused == 0 ? PG_Padt::ConfOk : PG_Padt::ConfNok);
        EXPECT_EQ(state(), oneByOne);
        const std::vector<DiagRecord> refusals = DiagEvents(DD_TaskEvent::BundleRecordRefused);
        ASSERT_EQ(refusals.size(), logged + (c.refused == 0 ? 0 : 1));
        if (c.refused != 0) {
            EXPECT_EQ(refusals.back().param[1], c.refused);
            EXPECT_EQ(refusals.back().param[3], c.records.size());
        }
    }
}

// A bundle whose framing does not hold is refused whole: none of its
// records is applied, and the task goes on.
TEST_F(DdTask, ABundleCutShortOrFramedWronglyIsRefusedWithNothingApplied)
{
    // Pool 2 and its descriptors, then pool 3: 61 + 61 bytes after the head.
    auto bundle = [] {
        DD_RecordBundle made;
        for (OseBaseMessage* record : {AddPoolRecord(2), AddPoolRecord(3)}) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(record);
            made.records.emplace_back(bytes, bytes + record->messageLength);
            Sys::FreeMsg(&record);
        }
        return AsForwarded(KOE_Encode(made));
    };
    auto setHdlcLen = [](OseBaseMessage* msg, uint32_t at, uint16_t value) {
        Sys_WriteCursor out(reinterpret_cast<uint8_t*>(msg) + at, 2);
        out.WriteU16LE(value);
        return msg;
    };
    struct Case
    {
        const char* name;
        std::function<OseBaseMessage*()> make;
    };
    const Case cases[] = {
        {"hdlcLen cuts the last record", [&] { return setHdlcLen(bundle(), 26, 40 + 61 + 60); }},
        {"the block ends inside the last record",
         [&] {
             OseBaseMessage* whole = bundle();
             OseBaseMessage* cut = Sys::AllocMsg(40 + 61 + 30, whole->sig_no);
             std::memcpy(cut, whole, 40 + 61 + 30);
             cut->messageLength = 40 + 61 + 30;
             Sys::FreeMsg(&whole);
             return cut;
         }},
        {"a record shorter than its head", [&] { return setHdlcLen(bundle(), 40 + 61 + 26, 39); }},
        {"a record claiming more than is left", [&] { return setHdlcLen(bundle(), 40 + 61 + 26, 62); }},
        {"no records", [&] { return setHdlcLen(bundle(), 26, 40); }},
        {"head only", [&] { return setHdlcLen(bundle(), 26, 36); }},
    };
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(AnswerSignal(SetMemSizeRecord(4, 16, 256)), PG_ObjSig::Accepted);
        EXPECT_EQ(Result(c.make()), PG_Padt::ConfNok);
        EXPECT_FALSE(iDd->GetPool(2)->IsValid());
        EXPECT_FALSE(iDd->GetPool(3)->IsValid());
    }
    // The same bundle whole is taken.
    EXPECT_EQ(Result(bundle()), PG_Padt::ConfOk);
    EXPECT_TRUE(iDd->GetPool(3)->IsValid());
}

// The reset at the start of level 2 puts every pool back to its initial
// values with its changed mask cleared, not written since its start.
TEST_F(DdTaskStore, ResetPoolsGivesEveryPoolItsInitialValues)
{
    ASSERT_EQ(Start(), SysSig::InitConfirm);
    Build();
    const std::vector<uint8_t> initial = LiveBytes(3);
    ASSERT_TRUE(iDd->Write("y", 3, 0, 1));
    ASSERT_NE(LiveBytes(3), initial);
    iDd->ResetPools();
    EXPECT_EQ(LiveBytes(3), initial);
    EXPECT_EQ(Mask(3), 0u);
    EXPECT_EQ(Mask(1), 0u);
    EXPECT_FALSE(iDd->WrittenSince(3, 0));
}

// --- Over the real twin link ---

// The task as bus instance 2 with the real twin-link task, and twin_peer as
// instance 1 whose scripted task plays the partner's data dictionary task.
// The link keeps its own time here, so the DD timeout runs on the real
// clock and the test waits for what it expects.
// The twin-link task, whose thread ends once it has confirmed its shutdown.
class EndingTwinLink : public NLH_HSRLinkHandlerTask
{
public:
    EndingTwinLink() : NLH_HSRLinkHandlerTask([] { return uint32_t{2}; }) {}
    void Run() override
    {
        while (GetState() != STATE_SHUT_DOWN) {
            OseBaseMessage* msg = Sys::Receive();
            Handle(&msg);
        }
    }
};

class DdTaskTwin : public DdTask
{
protected:
    DdTaskTwin() { iDrivenClock = false; }

    void SetUp() override
    {
        DdTask::SetUp();
        // The process's tick task drives the timers on the real clock; it
        // keeps its thread for the rest of the process.
        WB_TaskManager::AddTask(TOM_String("TickTask"), &gTickTask, &gTickTaskId, 0, 0x4000, true);
        std::random_device random;
        iDir = fs::temp_directory_path() / ("kova-ddtwin-" + std::to_string(random()));
        fs::create_directories(iDir / "pipes");
        setenv("KOVA_PIPE_DIR", (iDir / "pipes").c_str(), 1);
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.busNumber = 2; });
    }
    void TearDown() override
    {
        // The link's timers run on the real clock; a clock held still from
        // here on keeps them from firing into the link's ended thread while
        // the tasks stop and the link goes.
        iDrivenClock = true;
        TaskTestClock::Install();
        while (TOS_Task* task = WB_TaskManager::TakeNextTask()) {
            Send(Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::ShutdownRequest), task->GetThreadId());
            OseBaseMessage* confirm = TaskTestReceiveSignal(SysSig::ShutdownConfirm);
            Sys::FreeMsg(&confirm);
            if (task != &gTickTask)
                task->GetThreadHandle().Wait();
        }
        iTwinLink.reset();
        DdTask::TearDown();
        iPeer.reset();
        std::error_code ignored;
        fs::remove_all(iDir, ignored);
    }

    // Starts instance 1 with the partner's task registered under its name.
    void StartPeer()
    {
        iPeer.reset();
        iPeer = std::make_unique<PipePeerProcess>(
            KOVA_TWIN_PEER_PATH, std::vector<std::string>{"1"},
            (iDir / ("stderr-" + std::to_string(++iStarts))).string());
        ASSERT_TRUE(iPeer->Started());
        iPeer->Command("register ENBG1/DDDataDictionaryProcess");
    }

    template <class Condition>
    static bool WaitUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    bool PartnerState(uint32_t state)
    {
        return WaitUntil([&] { return iTask->GetPartnerState() == state; });
    }

    fs::path iDir;
    std::unique_ptr<PipePeerProcess> iPeer;
    int iStarts = 0;
    std::unique_ptr<EndingTwinLink> iTwinLink = std::make_unique<EndingTwinLink>();
};

TEST_F(DdTaskTwin, ThePartnerIsFoundWatchedAndAnsweredOverTheTwinLink)
{
    StartPeer();
    ASSERT_EQ(Start(0, iTwinLink.get()), SysSig::InitConfirm);
    ASSERT_TRUE(PartnerState(DD_DataDictionaryTask::PARTNER_WATCHED));
    const uint32_t partner = iTask->GetPartnerTask();
    EXPECT_NE(partner, 0u);

    // A never written supervised pool is silent at the first check: the
    // partner gets its index (count 1 at 30, index 1 at 34).
    ASSERT_EQ(AnswerSignal(SetMemSizeRecord(2, 16, 128)), PG_ObjSig::Accepted);
    for (uint16_t pool : {1, 2}) {
        ASSERT_EQ(Result(AddPoolRecord(pool, 16, 4)), PG_Padt::ConfOk);
        ASSERT_EQ(Result(DescriptorRecord(pool, {{0, 19, "init"}})), PG_Padt::ConfOk);
    }
    ASSERT_TRUE(iDd->Write("abcd", 2, 0, 4));
    ASSERT_EQ(Result(TimeoutRecord(50)), PG_Padt::ConfOk);
    EXPECT_TRUE(iPeer->Take("bytes 40002 0000010000000100"));
    ASSERT_EQ(Result(TimeoutRecord(0)), PG_Padt::ConfOk);

    // The partner names pool 2: its partner bit goes.
    ASSERT_TRUE(iDd->Write("abcd", 2, 0, 4));
    iPeer->Command("sendbytes " + std::to_string(gDDDataDictionaryProcessId) + " 40002 0000010000000200");
    EXPECT_TRUE(WaitUntil([&] { return (Mask(2) & DD_MASK_PARTNER) == 0; }));

    // The partner's instance ends: the watch answers, the task hunts again
    // and finds the partner of the next instance.
    iPeer->Kill();
    ASSERT_TRUE(PartnerState(DD_DataDictionaryTask::PARTNER_HUNTING));
    StartPeer();
    ASSERT_TRUE(PartnerState(DD_DataDictionaryTask::PARTNER_WATCHED));
    EXPECT_EQ(DiagEvents(DD_TaskEvent::PartnerFound).size(), 2u);
}

} // namespace
