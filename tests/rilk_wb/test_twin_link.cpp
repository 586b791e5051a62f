// The link between the twin instances across processes: two twin_peer
// children (bus instance 1 and 2, each with the real twin-link task and a
// scripted task) in a pipe folder of the test's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "PipePeerProcess.h"

namespace fs = std::filesystem;

namespace {

class TwinLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        iDir = fs::temp_directory_path() / ("kova-twin-" + std::to_string(random()));
        fs::create_directories(iDir / "pipes");
        setenv("KOVA_PIPE_DIR", (iDir / "pipes").c_str(), 1);
    }
    void TearDown() override
    {
        peers[0].reset();
        peers[1].reset();
        std::error_code ignored;
        fs::remove_all(iDir, ignored);
    }

    // Starts instance `bus` (1 or 2), replacing one that ran before.
    void Start(int bus)
    {
        auto& peer = peers[bus - 1];
        peer.reset();
        peer = std::make_unique<PipePeerProcess>(
            KOVA_TWIN_PEER_PATH, std::vector<std::string>{std::to_string(bus)},
            (iDir / ("stderr" + std::to_string(bus) + "-" + std::to_string(++iStarts))).string());
        ASSERT_TRUE(peer->Started());
    }
    PipePeerProcess& Peer(int bus) { return *peers[bus - 1]; }

    // Registers a name with a given id on `bus`, and waits until the other
    // instance knows it (its hunt is answered).
    void RegisterAndFind(int bus, const std::string& name, const std::string& id)
    {
        Peer(bus).Command("register " + name + " " + id);
        Peer(3 - bus).Command("hunt " + name);
        ASSERT_TRUE(Peer(3 - bus).Take("found " + name + " " + id));
    }

    fs::path iDir;
    std::unique_ptr<PipePeerProcess> peers[2];
    int iStarts = 0;
};

TEST_F(TwinLink, HuntsWatchesAndMessagesCrossToTheOtherInstance)
{
    Start(2);
    Start(1);
    // A hunt for a name registered later.
    Peer(2).Command("hunt ENBG1/KKKovaProtoProcess");
    Peer(1).Command("register ENBG1/KKKovaProtoProcess");
    std::string found;
    ASSERT_TRUE(Peer(2).Take("found ENBG1/KKKovaProtoProcess ", &found));
    std::string id1 = found.substr(found.rfind(' ') + 1);
    ASSERT_NE(id1, "0");

    // A message reaches the task with its body unchanged.
    Peer(2).Command("send " + id1 + " hello twin, body unchanged");
    ASSERT_TRUE(Peer(1).Take("msg 777303 hello twin, body unchanged"));

    // A watch of an unknown id is answered at once; of a known one when it
    // deregisters or ends.
    Peer(2).Command("watch 12345");
    ASSERT_TRUE(Peer(2).Take("gone 12345"));
    Peer(2).Command("watch " + id1);
    RegisterAndFind(1, "ENBG1/Ending", "4242");
    Peer(2).Command("watch 4242");
    Peer(1).Command("ended 4242");
    ASSERT_TRUE(Peer(2).Take("gone 4242"));
    EXPECT_EQ(Peer(2).CountUnread("gone " + id1), 0);
    Peer(1).Command("deregister");
    ASSERT_TRUE(Peer(2).Take("gone " + id1));

    // Killing instance 1 answers the watches on its processes.
    RegisterAndFind(1, "ENBG1/Victim", "777");
    Peer(2).Command("watch 777");
    Peer(1).Kill();
    ASSERT_TRUE(Peer(2).Take("gone 777"));
}

TEST_F(TwinLink, ARestartedInstanceOneConnectsAndItsHuntsAreAnsweredAgain)
{
    Start(2);
    Peer(2).Command("register ENBG2/DDDataDictionaryProcess 31");
    Start(1);
    Peer(1).Command("hunt ENBG2/DDDataDictionaryProcess");
    ASSERT_TRUE(Peer(1).Take("found ENBG2/DDDataDictionaryProcess 31"));
    Peer(1).Kill();
    // Instance 2 creates its pipes again; a new instance 1 connects.
    Start(1);
    Peer(1).Command("hunt ENBG2/DDDataDictionaryProcess");
    ASSERT_TRUE(Peer(1).Take("found ENBG2/DDDataDictionaryProcess 31"));
    RegisterAndFind(1, "ENBG1/Again", "32");
}

TEST_F(TwinLink, InstanceOneOutlivesInstanceTwoAndConnectsToTheNextOne)
{
    Start(1); // before instance 2 exists
    Peer(1).Command("hunt ENBG2/KKPrimaryProcess");
    Start(2);
    Peer(2).Command("register ENBG2/KKPrimaryProcess 51");
    ASSERT_TRUE(Peer(1).Take("found ENBG2/KKPrimaryProcess 51"));
    Peer(2).Kill();
    Peer(1).Command("hunt ENBG2/KKSecondaryProcess");
    Start(2);
    Peer(2).Command("register ENBG2/KKSecondaryProcess 52");
    ASSERT_TRUE(Peer(1).Take("found ENBG2/KKSecondaryProcess 52"));
    int status = 0;
    EXPECT_EQ(waitpid(Peer(1).Pid(), &status, WNOHANG), 0);
}

// What a loaded machine does to the link: a task hands it more messages at
// once than its window holds, and the other instance does not run for
// longer than the resends take (here 100 ms: SIGSTOP). Every message
// arrives once and in order, and the link stays (a watch across it is not
// answered).
TEST_F(TwinLink, ABurstAndAStalledTwinCrossWholeWithoutDroppingTheLink)
{
    Start(2);
    Start(1);
    Peer(2).Command("register ENBG2/Receiver");
    Peer(1).Command("hunt ENBG2/Receiver");
    std::string found;
    ASSERT_TRUE(Peer(1).Take("found ENBG2/Receiver ", &found));
    const std::string id2 = found.substr(found.rfind(' ') + 1);
    Peer(1).Command("watch " + id2);

    constexpr int kBurst = 500;
    Peer(1).Command("burst " + id2 + " " + std::to_string(kBurst) + " b");
    for (int i = 0; i < kBurst; ++i) {
        std::string line;
        ASSERT_TRUE(Peer(2).Take("msg 777303 b", &line)) << "message " << i << " of the burst";
        ASSERT_EQ(line, "msg 777303 b" + std::to_string(i));
        if (i % 50 == 0)
            Peer(1).Drain();
    }

    Peer(1).Command("send " + id2 + " before");
    ASSERT_TRUE(Peer(2).Take("msg 777303 before"));
    ASSERT_EQ(kill(Peer(2).Pid(), SIGSTOP), 0);
    Peer(1).Command("send " + id2 + " during");
    usleep(100 * 1000);
    ASSERT_EQ(kill(Peer(2).Pid(), SIGCONT), 0);
    ASSERT_TRUE(Peer(2).Take("msg 777303 during"));
    Peer(1).Command("send " + id2 + " after");
    ASSERT_TRUE(Peer(2).Take("msg 777303 after"));
    EXPECT_EQ(Peer(2).CountUnread("msg 777303 during"), 0);
    Peer(1).Drain();
    EXPECT_EQ(Peer(1).CountUnread("gone " + id2), 0);
}

} // namespace
