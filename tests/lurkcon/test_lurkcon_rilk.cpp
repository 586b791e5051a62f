// lurkcon against a real rilk: a fresh rilk serves the records that master
// control reported at its start, and lurkcon prints them with their names.
#include <gtest/gtest.h>

#include <signal.h>

#include "LurkconChild.h"
#include "RilkChild.h"

namespace {

using lurktest::LurkconChild;
using rilktest::RilkChild;

TEST(LurkconRilk, PrintsTheStartRecordsOfMasterControlWithTheirWarnNames)
{
    RilkChild rilk({"127.53.200.1", "127.53.200.2", "1"});
    ASSERT_TRUE(rilk.Started());
    ASSERT_TRUE(rilk.WaitForTaskThreads()) << rilk.Stderr();

    LurkconChild lurkcon({"127.53.200.10", "127.53.200.1", "7200", "lurk.log"});
    ASSERT_TRUE(lurkcon.Started());
    // Every record read: the service has nothing new.
    ASSERT_TRUE(lurkcon.WaitForTitle("Verbunden mit 127.53.200.1 - Reader ID 1"))
        << lurkcon.Stdout() << rilk.Stderr();
    const std::string console = lurkcon.Stdout();
    for (const char* name : {" 10003: WARN_MCM_BASECONF_INVALID Param: ",
                             " 10004: WARN_MCM_PATCHDATA_INVALID Param: ",
                             " 10005: WARN_MCM_HISTORY_ERROR Param: "})
        EXPECT_NE(console.find(name), std::string::npos) << name << "\n" << console;
    EXPECT_EQ(childtest::ReadFile(lurkcon.Dir() / "lurk.log"), console);
    bool counted = false;
    for (const std::string& title : lurkcon.Titles())
        counted = counted || title.rfind("Verbunden mit 127.53.200.1 - Reader ID 1 - Message ", 0) == 0;
    EXPECT_TRUE(counted);

    EXPECT_TRUE(lurkcon.Stop());
    ASSERT_EQ(kill(rilk.Pid(), SIGTERM), 0);
    EXPECT_EQ(rilk.WaitExit(), 0);
}

} // namespace
