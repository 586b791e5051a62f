// The settings object: one per process, its defaults, and the
// configuration file shared between threads.
#include "KOA_RegistryInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the settings object for identity and default values first, then for its configuration
// path under four writing threads. Both tests use the one object of the process, so the defaults
// hold here as long as nothing earlier has changed them.
TEST(KOA_RegistryInterface, isOneObjectWithTheDefaultsOfAFreshInstallation)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    EXPECT_EQ(&settings, &KOA_RegistryInterface::Instance());
    EXPECT_EQ(settings.LinkTimeout(), 16u);
    EXPECT_EQ(settings.ErrorLinkTimeout(), 3u);
    EXPECT_TRUE(settings.GetHelpDirectory().isEmpty());
}

TEST(KOA_RegistryInterface, keepsTheConfigurationFileSetFromAnyThread)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&settings, i] {
            for (int n = 0; n < 200; ++n) {
                settings.SetCfgfile(TOM_String(("/plant/" + std::to_string(i) + ".cfg").c_str()));
                // Another thread may have stored its path since the line above, so the check
                // accepts the common prefix; an empty or torn text would fail it.
                EXPECT_TRUE(settings.Cfgfile().startsWith("/plant/"));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    settings.SetCfgfile("C:\\Kova\\Station 1.cfg");
    EXPECT_EQ(settings.Cfgfile().toStdString(), "C:\\Kova\\Station 1.cfg");
}

} // namespace
