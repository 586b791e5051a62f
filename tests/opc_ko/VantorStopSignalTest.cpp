// vantor stops in order on SIGTERM at every moment of its start: started
// with the stop signals blocked (child_starter), as a starter that covers
// the dynamic loader does, and signalled from its first instruction after
// the exec up to its run, it ends with exit code 0 and leaves no pipe name
// in its pipe folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "StartedChild.h"
#include "VantorProcess.h"

namespace {

namespace fs = std::filesystem;

// Written once the event loop is about to run (VantorProcessTest): no
// configuration, so the server reports failed.
const char kServing[] = "New OPC status: Failed";

// The shipped vantor started as vantor starts its rilk, with a pipe folder
// and a registry folder of its own.
class StartedVantor : public childtest::StartedChild
{
public:
    StartedVantor() : StartedChild("kova-vantor-started-")
    {
        fs::create_directories(Pipes());
        fs::create_directories(Dir() / "registry");
        Start(VantorProcess::ShippedProgramPath().toStdString(), {},
              {"KOVA_PIPE_DIR=" + Pipes().string(),
               "KOVA_REGISTRY_DIR=" + (Dir() / "registry").string(), "QT_QPA_PLATFORM=offscreen",
               "KOVA_LOG_STDERR=1"});
    }
    fs::path Pipes() const { return Dir() / "pipes"; }
};

// The last point (-1) is the run: the event loop about to run.
TEST(VantorStopSignal, stopsInOrderOnSigtermAtEveryMomentOfItsStart)
{
    const int delaysMs[] = {0,   1,   2,   3,   5,   7,   10,  15,  20,   30,
                            50,  75,  100, 150, 200, 300, 500, 800, 1200, -1};
    for (int delay : delaysMs) {
        SCOPED_TRACE("SIGTERM after " + std::to_string(delay) + " ms");
        StartedVantor vantor;
        const pid_t pid = vantor.ChildPid();
        ASSERT_GT(pid, 0) << vantor.Stdout() << vantor.Stderr();
        if (delay >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        else
            ASSERT_TRUE(childtest::ChildProgram::WaitFor(
                [&] { return vantor.Stderr().find(kServing) != std::string::npos; },
                std::chrono::seconds(60)))
                << vantor.Stderr();
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_EQ(vantor.ChildEnd(std::chrono::seconds(60)), "exit 0") << vantor.Stderr();
        EXPECT_EQ(StartedVantor::PipeNames(vantor.Pipes()), std::set<std::string>{});
    }
}

} // namespace
