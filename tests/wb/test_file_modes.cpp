// Every way the platform creates a file, folder or socket, under an open
// umask: nothing is writable by other users, and a stricter umask still
// narrows the mode.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Debug.h"
#include "WB_File.h"
#include "WB_LifeLock.h"
#include "WB_PipeSocket.h"
#include "WB_Registry.h"
#include "WB_Registry_internal.h"

namespace fs = std::filesystem;

namespace {

// The log folder of the direct debug writer.
class SinkWithFolder : public KO_LogMemorySink
{
public:
    std::string folder;
    std::string Folder() const override { return folder; }
};

// The permission bits of `path` (not followed when it is a link).
unsigned ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class FileModes : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(iDir.isValid());
        iRoot = iDir.path().toStdString();
        iPrevious = fs::current_path();
        fs::current_path(iRoot);
        qputenv("KOVA_REGISTRY_DIR", QByteArray::fromStdString(iRoot + "/registry/of/kova"));
        qputenv("KOVA_PIPE_DIR", QByteArray::fromStdString(iRoot + "/pipes"));
        iPreviousSink = KO_SetLogSink(&iSink);
        iUmask = umask(0);
    }
    void TearDown() override
    {
        umask(iUmask);
        KO_SetLogSink(iPreviousSink);
        qunsetenv("KOVA_REGISTRY_DIR");
        qunsetenv("KOVA_PIPE_DIR");
        fs::current_path(iPrevious);
    }

    QTemporaryDir iDir;
    std::string iRoot;
    fs::path iPrevious;
    SinkWithFolder iSink;
    KO_LogSink* iPreviousSink = nullptr;
    mode_t iUmask = 022;
};

// Opens `path` in `mode` and closes it again.
void Create(const std::string& path, WB_FileMode mode)
{
    int file = WB_kNoFile;
    ASSERT_EQ(WB_FileOpen(path.c_str(), mode, file), 0u) << path;
    WB_FileClose(file);
}

TEST_F(FileModes, nothingCreatedIsWritableByOthersUnderAnOpenUmask)
{
    struct Case
    {
        const char* what;
        std::function<void()> create;
        std::string path;
        unsigned mode;
    } cases[] = {
        {"file written anew", [&] { Create(iRoot + "/list.txt", WB_FileMode::CreateAlways); },
         iRoot + "/list.txt", 0644},
        {"new file", [&] { Create(iRoot + "/plant.cfg", WB_FileMode::CreateNew); }, iRoot + "/plant.cfg", 0644},
        {"appended file (a log)", [&] { Create(iRoot + "/vantor.log", WB_FileMode::OpenAlways); },
         iRoot + "/vantor.log", 0644},
        {"folder", [&] { ASSERT_EQ(WB_MakeDirectory((iRoot + "/configs").c_str()), 0u); },
         iRoot + "/configs", 0755},
        {"folder with its parents", [&] { ASSERT_EQ(WB_MakePath((iRoot + "/a/b/c").c_str()), 0u); },
         iRoot + "/a", 0755},
        {"the last of them", [] {}, iRoot + "/a/b/c", 0755},
        {"registry store",
         [&] { ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_CLASSES_ROOT, "CLSID\\{1}\\LocalServer32")); },
         WB_RegistryStore::FilePath(WB_HKEY_CLASSES_ROOT).toStdString(), 0644},
        {"registry folder", [] {}, iRoot + "/registry", 0755},
        {"rilk's error log", [] { Sys::WriteErrorLog("report"); }, iRoot + "/error.log", 0644},
        {"debug file in the log folder",
         [&] {
             iSink.folder = iRoot + "/configs";
             DebugWrite("debug\n");
         },
         iRoot + "/configs/kova_debug_messages.log", 0644},
    };
    for (const Case& c : cases) {
        c.create();
        EXPECT_EQ(ModeOf(c.path), c.mode) << c.what << ": " << std::oct << ModeOf(c.path);
    }

    // Pipes: the folder, the lock file, the listening socket and a life
    // lock's file are the user's alone.
    std::string path;
    ASSERT_EQ(WB_PipePath("pipe", path), 0);
    int lockFd = -1;
    int listenFd = -1;
    ASSERT_EQ(WB_PipeListen(path, lockFd, listenFd), 0);
    EXPECT_EQ(ModeOf(iRoot + "/pipes"), 0700u);
    EXPECT_EQ(ModeOf(path + ".lock"), 0600u);
    EXPECT_EQ(ModeOf(path), 0600u);
    WB_PipeCloseFd(listenFd);
    WB_PipeCloseFd(lockFd);
    WB_LifeLock life;
    ASSERT_EQ(life.Take("life"), 0);
    EXPECT_EQ(ModeOf(iRoot + "/pipes/life.life"), 0600u);
}

// A registry store that another umask left writable for others is saved
// without that; a stricter umask narrows what is created.
TEST_F(FileModes, aLooseStoreIsTightenedAndAStricterUmaskNarrows)
{
    ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, "SOFTWARE\\Kova"));
    const std::string store = WB_RegistryStore::FilePath(WB_HKEY_LOCAL_MACHINE).toStdString();
    ASSERT_EQ(chmod(store.c_str(), 0666), 0);
    WB_RegistryWrapper registry;
    ASSERT_TRUE(registry.WriteDword(WB_HKEY_LOCAL_MACHINE, "SOFTWARE\\Kova", "Value", 1));
    EXPECT_EQ(ModeOf(store), 0644u);

    umask(077);
    Create(iRoot + "/private.txt", WB_FileMode::CreateAlways);
    EXPECT_EQ(ModeOf(iRoot + "/private.txt"), 0600u);
    ASSERT_EQ(WB_MakeDirectory((iRoot + "/private").c_str()), 0u);
    EXPECT_EQ(ModeOf(iRoot + "/private"), 0700u);
    ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_CURRENT_USER, "SOFTWARE\\Kova"));
    EXPECT_EQ(ModeOf(WB_RegistryStore::FilePath(WB_HKEY_CURRENT_USER).toStdString()), 0600u);
}

} // namespace
