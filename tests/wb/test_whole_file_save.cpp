// Whole-file saves: a save stopped at any of its steps, or one that finds
// the disk full, leaves the old file whole; the registry store saves
// through them.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KO_Log.h"
#include "WB_File.h"
#include "WB_Registry.h"
#include "WB_Registry_internal.h"
#include "../support/SmallDisk.h"

namespace {

std::string ReadAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

uint32_t Save(const std::string& path, const std::string& bytes)
{
    return WB_FileSaveWhole(path.c_str(), bytes.data(), bytes.size());
}

// The names beside `path` that start with its name and `suffix`.
std::vector<std::string> NamesBeside(const std::string& path, const std::string& suffix)
{
    const std::filesystem::path file(path);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(file.filename().string() + suffix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

int gStopAt = -1;

// Ends the process at step gStopAt, as a kill there would.
void StopAtStep(int step)
{
    if (step == gStopAt)
        ::_exit(0);
}

// A save killed at each of its steps, in a child: the file is the old or
// the new contents, whole, and a ".bak", where there is one, is whole too;
// the next save works and leaves no ".saving" behind.
TEST(WholeFileSave, aSaveKilledAtEachStepLeavesTheOldOrTheNewFileWhole)
{
    const std::string oldest(3000, 'o');
    const std::string old = std::string(5000, 'a') + "\n";
    const std::string next = std::string(7000, 'b') + "\n";
    for (int step = WB_FileSaveStep::kBegun; step <= WB_FileSaveStep::kFolderSynced; ++step) {
        SCOPED_TRACE("stopped after step " + std::to_string(step));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string path = dir.filePath("Root.txt").toStdString();
        ASSERT_EQ(Save(path, oldest), 0u);
        ASSERT_EQ(Save(path, old), 0u);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            gStopAt = step;
            WB_FileSave::SetStepHook(&StopAtStep);
            // Written in two pieces, so that the stop after a write comes
            // with half the new contents in the ".saving".
            WB_FileSave save;
            if (save.Begin(path.c_str()) == 0 && save.Write(next.data(), next.size() / 2) == 0 &&
                save.Write(next.data() + next.size() / 2, next.size() - next.size() / 2) == 0)
                save.Commit();
            ::_exit(3); // the step never came
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const std::string now = ReadAll(path);
        EXPECT_TRUE(now == old || now == next) << now.size() << " bytes";
        EXPECT_EQ(now == next, step >= WB_FileSaveStep::kRenamed);
        const std::string backup = ReadAll(path + ".bak");
        EXPECT_TRUE(backup == oldest || backup == old) << backup.size() << " bytes";

        ASSERT_EQ(Save(path, next), 0u);
        EXPECT_EQ(ReadAll(path), next);
        EXPECT_EQ(ReadAll(path + ".bak"), now);
        EXPECT_FALSE(Exists(path + ".saving"));
        EXPECT_FALSE(Exists(path + ".bak.saving"));
        // The killed save's temporaries went with the next save.
        EXPECT_EQ(NamesBeside(path, ".saving"), std::vector<std::string>{});
        EXPECT_EQ(NamesBeside(path, ".bak.saving"), std::vector<std::string>{});
    }
}

// Two saves of one file at once, their steps interleaved: the file is then
// one of the two contents, whole, whichever committed last; neither's
// commit fails because of the other.
TEST(WholeFileSave, twoSavesOfOneFileAtOnceLeaveOneWholeFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("Root.txt").toStdString();
    ASSERT_EQ(Save(path, "old"), 0u);
    const std::string first = std::string(6000, 'a') + "\n";
    const std::string second = std::string(3000, 'b') + "\n";
    WB_FileSave one;
    WB_FileSave two;
    ASSERT_EQ(one.Begin(path.c_str()), 0u);
    ASSERT_EQ(one.Write(first.data(), first.size() / 2), 0u);
    ASSERT_EQ(two.Begin(path.c_str()), 0u);
    ASSERT_EQ(two.Write(second.data(), second.size()), 0u);
    ASSERT_EQ(one.Write(first.data() + first.size() / 2, first.size() - first.size() / 2), 0u);
    EXPECT_EQ(one.Commit(), 0u);
    EXPECT_EQ(ReadAll(path), first);
    EXPECT_EQ(two.Commit(), 0u);
    EXPECT_EQ(ReadAll(path), second);
    EXPECT_EQ(ReadAll(path + ".bak"), first);
    EXPECT_EQ(NamesBeside(path, ".saving"), std::vector<std::string>{});
}

// A link planted where a save's temporary went sends no write elsewhere:
// the file it points to stays as it was, and the save puts its contents in
// place all the same.
TEST(WholeFileSave, aLinkAtTheTemporarysNameIsNotFollowed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("Root.txt").toStdString();
    const std::string elsewhere = dir.filePath("elsewhere.txt").toStdString();
    ASSERT_EQ(Save(elsewhere, "not to be written"), 0u);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (path + ".saving").c_str()), 0);
    ASSERT_EQ(Save(path, "the new contents"), 0u);
    EXPECT_EQ(ReadAll(elsewhere), "not to be written");
    EXPECT_EQ(ReadAll(path), "the new contents");
}

// Each save refreshes the ".bak" with the file it replaces; the modes of
// the replaced file stay, without write permission for others.
TEST(WholeFileSave, theBackupIsTheFileBeforeEachSave)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("list.txt").toStdString();
    ASSERT_EQ(Save(path, "first"), 0u);
    EXPECT_FALSE(Exists(path + ".bak"));
    ASSERT_EQ(::chmod(path.c_str(), 0662), 0);
    ASSERT_EQ(Save(path, "second"), 0u);
    ASSERT_EQ(Save(path, "third"), 0u);
    EXPECT_EQ(ReadAll(path), "third");
    EXPECT_EQ(ReadAll(path + ".bak"), "second");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// A failure to start, and a folder that is missing, leave nothing behind.
TEST(WholeFileSave, aSaveThatCannotStartAnswersTheCauseAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("missing/list.txt").toStdString();
    EXPECT_EQ(Save(path, "x"), WB_FileError::kFileNotFound);
    WB_FileSave save;
    EXPECT_EQ(save.Write("x", 1), WB_FileError::kInvalidHandle);
    EXPECT_EQ(save.Commit(), WB_FileError::kInvalidHandle);
}

// On a full disk the save fails with the disk's error and the old file,
// its ".bak" and no ".saving" are left; once there is room it works again.
TEST(WholeFileSaveOnASmallDisk, aFullDiskLeavesTheOldFileAndSaysSo)
{
    KOVA_IN_OWN_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SmallDisk disk(dir.path().toStdString(), 64 * 1024);
    ASSERT_TRUE(disk.IsMounted()) << disk.Error();
    const std::string path = dir.filePath("list.txt").toStdString();
    const std::string old(6000, 'a');
    const std::string next(9000, 'b');
    ASSERT_EQ(Save(path, old), 0u);
    ASSERT_EQ(Save(path, old + "1"), 0u);
    disk.Fill();
    EXPECT_EQ(Save(path, next), WB_FileError::kDiskFull);
    EXPECT_EQ(ReadAll(path), old + "1");
    EXPECT_EQ(ReadAll(path + ".bak"), old);
    EXPECT_FALSE(Exists(path + ".saving"));
    disk.Free();
    EXPECT_EQ(Save(path, next), 0u);
    EXPECT_EQ(ReadAll(path), next);
}

// A settings write on a full disk fails, is logged with the file and the
// cause, and leaves the store as it was: the next start reads every value.
TEST(WholeFileSaveOnASmallDisk, aFullDiskNeverEmptiesTheRegistryStore)
{
    KOVA_IN_OWN_MOUNT_NAMESPACE();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SmallDisk disk(dir.path().toStdString(), 64 * 1024);
    ASSERT_TRUE(disk.IsMounted()) << disk.Error();
    qputenv("KOVA_REGISTRY_DIR", dir.path().toLocal8Bit());
    KO_LogMemorySink log;
    KO_LogSink* previous = KO_SetLogSink(&log);
    const char* const key = "SOFTWARE\\Kova\\Server";
    ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, key));
    WB_RegistryWrapper registry;
    ASSERT_TRUE(registry.WriteString(WB_HKEY_LOCAL_MACHINE, key, "Cfgfile", "/etc/kova/Root.txt"));
    const std::string store = WB_RegistryStore::FilePath(WB_HKEY_LOCAL_MACHINE).toStdString();
    const std::string before = ReadAll(store);
    disk.Fill();

    EXPECT_FALSE(registry.WriteDword(WB_HKEY_LOCAL_MACHINE, key, "Logfilesize", 512));
    EXPECT_EQ(ReadAll(store), before);
    TOM_String cfgfile;
    EXPECT_TRUE(registry.ReadString(WB_HKEY_LOCAL_MACHINE, key, "Cfgfile", cfgfile));
    EXPECT_EQ(cfgfile.toStdString(), "/etc/kova/Root.txt");
    bool said = false;
    for (const auto& line : log.Lines()) {
        said = said || (line.category == KO_LogCategory::Error &&
                        line.detail.find(store) != std::string::npos &&
                        line.detail.find("No space left on device") != std::string::npos);
    }
    EXPECT_TRUE(said);
    KO_SetLogSink(previous);
    qunsetenv("KOVA_REGISTRY_DIR");
}

// The store's name while a save renames its temporary over it: a folder
// that is not empty, so the rename fails.
std::string gFolderAt;

void PutFolderAtTheStore(int step)
{
    if (step != WB_FileSaveStep::kBackupPlaced)
        return;
    ::unlink(gFolderAt.c_str());
    ::mkdir(gFolderAt.c_str(), 0700);
    QFile inside(QString::fromStdString(gFolderAt + "/inside"));
    (void)inside.open(QIODevice::WriteOnly);
}

// A settings write whose save fails at one of its steps: each step that
// failed is logged with the path it worked on and the system's cause, and
// a failed change keeps its own line after it. A ".bak" that could not be
// refreshed is said though the write is saved.
TEST(RegistrySave, eachStepThatFailsIsLoggedWithItsPathAndCause)
{
    struct Case
    {
        const char* what;
        std::function<void(const std::string& store)> arrange;
        std::function<void()> undo;
        bool saved;
        const char* step;
        std::string where; // the path after the store's own, "*" for any rest
        int cause;
    };
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const Case cases[] = {
        {"files limited to 16 bytes, a full disk's like",
         [&](const std::string&) {
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit small = before;
             small.rlim_cur = 16;
             ::setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &before);
             ::signal(SIGXFSZ, SIG_DFL);
         },
         false, "writing the temporary", ".saving.*", EFBIG},
        {"a folder at the .bak's name",
         [](const std::string& store) {
             ::unlink((store + ".bak").c_str());
             ::mkdir((store + ".bak").c_str(), 0700);
             QFile inside(QString::fromStdString(store + ".bak/inside"));
             (void)inside.open(QIODevice::WriteOnly);
         },
         [] {}, true, "placing the backup", ".bak", EISDIR},
        {"a folder at the store's name when it is renamed",
         [](const std::string& store) {
             gFolderAt = store;
             WB_FileSave::SetStepHook(PutFolderAtTheStore);
         },
         [] { WB_FileSave::SetStepHook(nullptr); }, false, "renaming the temporary into place", "", EISDIR},
    };
    const char* const key = "SOFTWARE\\Kova\\Server";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        qputenv("KOVA_REGISTRY_DIR", dir.path().toLocal8Bit());
        const std::string store = WB_RegistryStore::FilePath(WB_HKEY_LOCAL_MACHINE).toStdString();
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, key));
        WB_RegistryWrapper registry;
        ASSERT_TRUE(registry.WriteString(WB_HKEY_LOCAL_MACHINE, key, "Cfgfile", "/etc/kova/Root.txt"));
        KO_LogMemorySink log;
        KO_LogSink* previous = KO_SetLogSink(&log);
        c.arrange(store);
        const bool saved = registry.WriteDword(WB_HKEY_LOCAL_MACHINE, key, "Logfilesize", 512);
        c.undo();
        KO_SetLogSink(previous);
        qunsetenv("KOVA_REGISTRY_DIR");

        EXPECT_EQ(saved, c.saved);
        std::vector<std::string> errors;
        for (const auto& line : log.Lines()) {
            if (line.category == KO_LogCategory::Error)
                errors.push_back(line.text + " " + line.detail);
        }
        ASSERT_GE(errors.size(), 1u);
        const std::string said = "Registry store save: a step failed, " + std::string(c.step) + " " + store;
        const std::string cause = ", " + std::string(std::strerror(c.cause));
        const std::string& first = errors[0];
        EXPECT_EQ(first.compare(0, said.size(), said), 0) << first;
        EXPECT_TRUE(first.size() >= cause.size() && first.compare(first.size() - cause.size(), cause.size(), cause) == 0)
            << first;
        if (c.where == ".saving.*")
            EXPECT_EQ(first.compare(said.size(), 8, ".saving."), 0) << first;
        else
            EXPECT_EQ(first, said + c.where + cause);
        if (c.saved) {
            EXPECT_EQ(errors.size(), 1u);
        } else {
            // The store's own line of the change that failed follows.
            ASSERT_EQ(errors.size(), 2u);
            EXPECT_EQ(errors[1].rfind("Registry store not saved, the file is as before: " + store, 0), 0u)
                << errors[1];
        }
    }
}

} // namespace
