// The built rilk as a child process in a pipe folder of its own, on
// addresses 127.41.<test>.x; the test process plays vantor through a client
// pipe: it subscribes, reads the system pool, downloads a small
// configuration, writes the new pool and reads it back, and closes the
// pipes, which ends rilk in order.
#include "OpcStubFixture.h"

#include <map>
#include <string>

#include "KOE_PadtMsg.h"
#include "RilkChild.h"

namespace koetest {
namespace {

using Bytes = std::vector<uint8_t>;

class OpcRilkProcess : public testing::Test, protected ClientInbox
{
protected:
    void SetUp() override
    {
        DiagSysLog::Instance().Clear();
        // CTest runs the tests side by side: each its own addresses.
        static const std::map<std::string, int> kTestNo = {
            {"ServesSubscriptionReadsAndTheSystemPoolThenEndsWithItsPipes", 1},
            {"DownloadedPoolIsWrittenAndReadBackThroughThePipe", 2},
            {"ConfigurationEndIsAnsweredWithStoreOk", 3},
            {"RefusedSubscriptionEndsRilkInOrder", 4},
        };
        const auto found =
            kTestNo.find(testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::string net = "127.41." + std::to_string(found == kTestNo.end() ? 9 : found->second);
        iRilk = std::make_unique<rilktest::RilkChild>(
            std::vector<std::string>{net + ".1", net + ".2", "1"});
        ASSERT_TRUE(iRilk->Started());
        setenv("KOVA_PIPE_DIR", (iRilk->Dir() / "pipes").c_str(), 1);
        iClient.Attach(Sys::CurrentThreadId(), 0, kClientLost);
        // The pipes exist once the OPC task has its Init.
        ASSERT_TRUE(childtest::ChildProgram::WaitFor([&] {
            return iClient.ClientOpen("\\\\.\\pipe\\KO_PIPE_RILK_TO_OPC1",
                                      "\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK1") == 0;
        })) << iRilk->Stderr();
    }

    void TearDown() override
    {
        iClient.Close(false);
        unsetenv("KOVA_PIPE_DIR");
    }

    void Send(WB_MsgPtr block)
    {
        OseBaseMessage* msg = block.release();
        ASSERT_EQ(iClient.Send(&msg), 0);
    }

    // A programming message, and the signal of its answer (the first
    // programming message that comes back; reports are kept aside).
    uint32_t Program(WB_MsgPtr block)
    {
        PG_PadtMsg* msg = static_cast<PG_PadtMsg*>(block.release());
        EXPECT_EQ(iClient.SendPadtMsg(&msg), 0);
        while (ReceiveOne()) {
            const uint32_t answer = iKept.back().Signal();
            if (answer < SysSig::VantorBase) {
                iKept.pop_back();
                return answer;
            }
        }
        return 0;
    }

    // Subscribes until rilk answers other than "not ready"; that answer.
    uint32_t Subscribe(const KOE_Subscribe& words = {})
    {
        uint32_t answer = 0;
        childtest::ChildProgram::WaitFor([&] {
            Send(KOE_Encode(words));
            while (ReceiveOne()) {
                answer = iKept.back().Signal();
                if (answer == KOE_Sig::SubscribeOk || answer == KOE_Sig::SubscribeNok ||
                    answer == KOE_Sig::SubscribeNotReady) {
                    iKept.pop_back();
                    return answer != KOE_Sig::SubscribeNotReady;
                }
            }
            return false;
        });
        return answer;
    }

    // The configuration download up to the new pool's descriptors, in the
    // order vantor sends it; each message is answered before the next.
    static constexpr uint16_t kNewPool = 3;
    void DownloadPool()
    {
        EXPECT_EQ(Program(KOE_EncodePadtHead(KOE_Sig::PadtConnect)), SysSig::RilkProgramming + 2);
        EXPECT_EQ(Program(KOE_EncodePadtHead(KOE_Sig::PadtConfigStart)),
                  SysSig::RilkProgrammingLink + 5);
        EXPECT_EQ(Program(KOE_Encode(DD_SetMemSize{8, 64, 1024})), SysSig::RilkProgrammingLink + 9);
        DD_AddPool addPool;
        addPool.name = DD_AddPool::PoolName(kNewPool);
        addPool.poolId = kNewPool;
        addPool.dataSize = 16;
        addPool.maxDescriptors = 4;
        EXPECT_EQ(Program(KOE_Encode(addPool)), SysSig::RilkProgrammingLink + 9);
        DD_AddDescriptor descriptors;
        descriptors.poolId = kNewPool;
        descriptors.entries = {{0, 4, 19}, {1, 2, 18}};
        EXPECT_EQ(Program(KOE_Encode(descriptors)), SysSig::RilkProgrammingLink + 9);
    }

    Got Read(uint16_t pool, uint8_t readAll)
    {
        Send(KOE_Encode(KOE_ReadRequest{pool, readAll}));
        return Take(KOE_Sig::ReadResponse);
    }

    std::unique_ptr<rilktest::RilkChild> iRilk;
    WB_DuplexPipe iClient;
};

TEST_F(OpcRilkProcess, ServesSubscriptionReadsAndTheSystemPoolThenEndsWithItsPipes)
{
    // rilk answers "not ready" until master control has completed level 1.
    ASSERT_EQ(Subscribe(), KOE_Sig::SubscribeOk);

    Got first = Read(0, 0);
    ASSERT_EQ(first.bytes.size(), 100u);
    KOD_ReadResponse pool = Decoded(first);
    EXPECT_EQ(pool.result, 1);
    EXPECT_EQ(pool.dataIncluded, 1);
    ASSERT_EQ(pool.data.size(), 75u);
    EXPECT_EQ(pool.data[69], 1) << "phase";
    EXPECT_EQ(pool.data[62], 1) << "bus number";

    Got again = Read(0, 0);
    EXPECT_EQ(again.bytes.size(), 25u);
    EXPECT_EQ(Decoded(again), (KOD_ReadResponse{0, 1, 0, 0, {}}));
    KOD_ReadResponse all = Decoded(Read(0, 1));
    EXPECT_EQ(all.dataIncluded, 1);
    EXPECT_EQ(all.data, pool.data);
    EXPECT_EQ(Decoded(Read(77, 0)), (KOD_ReadResponse{77, 0, 0, 0, {}}));

    // vantor closes its pipes: rilk ends in order, and takes its pipes along;
    // the lock files stay (their locks went with the process: removing a
    // lock file while another may open it would let two hold it).
    iClient.Close(false);
    EXPECT_EQ(iRilk->WaitExit(), 0) << iRilk->Stderr();
    for (const auto& entry : fs::directory_iterator(iRilk->Dir() / "pipes")) {
        if (entry.path().extension() != ".lock" && entry.path().extension() != ".life")
            ADD_FAILURE() << "left in the pipe folder: " << entry.path().filename();
    }
    EXPECT_FALSE(fs::exists(iRilk->Dir() / "error.log")) << rilktest::ReadFile(iRilk->Dir() / "error.log");
}

TEST_F(OpcRilkProcess, DownloadedPoolIsWrittenAndReadBackThroughThePipe)
{
    ASSERT_EQ(Subscribe(), KOE_Sig::SubscribeOk);
    DownloadPool();
    KOE_WriteData write;
    write.records = {{kNewPool, 0, {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1}}};
    Send(KOE_Encode(write));
    EXPECT_EQ(Decoded(Read(kNewPool, 1)),
              (KOD_ReadResponse{kNewPool, 1, 1, 1, {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1}}));

    iClient.Close(false);
    EXPECT_EQ(iRilk->WaitExit(), 0) << iRilk->Stderr();
}

// The configuration end stores the configuration of every object, the KK
// control's through the KK control task: rilk answers 82012 once that task
// has served the store request.
TEST_F(OpcRilkProcess, ConfigurationEndIsAnsweredWithStoreOk)
{
    ASSERT_EQ(Subscribe(), KOE_Sig::SubscribeOk);
    DownloadPool();
    EXPECT_EQ(Program(KOE_EncodePadtHead(KOE_Sig::PadtConfigEnd)), SysSig::RilkProgrammingLink + 12);
    iClient.Close(false);
    EXPECT_EQ(iRilk->WaitExit(), 0) << iRilk->Stderr();
}

// A vantor of the interface before the write's number is refused.
TEST_F(OpcRilkProcess, RefusedSubscriptionEndsRilkInOrder)
{
    ASSERT_EQ(Subscribe(KOE_Subscribe{3, 56, 4}), KOE_Sig::SubscribeNok);
    EXPECT_EQ(Take(kClientLost).Signal(), kClientLost);
    EXPECT_EQ(iRilk->WaitExit(), 0) << iRilk->Stderr();
}

} // namespace
} // namespace koetest
