// A small file system for the tests of a full or a read-only disk. Such a
// test runs again as a child of itself in a mount namespace of its own
// ("unshare -m"), where it mounts a tmpfs of a few KiB over a folder of its
// own; what it mounts is seen by nobody else and goes with the child. Where
// the machine allows no such namespace or mount, the test is skipped with
// the reason.
//
//     TEST(Suite, Name)
//     {
//         KOVA_IN_OWN_MOUNT_NAMESPACE(); // from here on in the child
//         SmallDisk disk(folder, 64 * 1024);
//         ASSERT_TRUE(disk.IsMounted());
//         disk.Fill(); ...
#ifndef SMALL_DISK_H
#define SMALL_DISK_H

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SmallDiskRun {

constexpr const char* kChildVariable = "KOVA_OWN_MOUNT_NAMESPACE";

enum class Where { Child, Skipped, Done };

inline std::string Shell(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    std::array<char, 4096> buffer{};
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), got);
    status = ::pclose(pipe);
    return output;
}

// In the child: Child. In the test's own process: runs the current test in
// the child and answers Done (its result reported here), or Skipped with
// `why` when no namespace with a mount can be had.
inline Where Run(std::string& why)
{
    const char* child = std::getenv(kChildVariable);
    if (child != nullptr && std::string(child) == "1")
        return Where::Child;
    int status = 0;
    const std::string probe = Shell(
        "unshare -m --propagation private sh -c 'd=$(mktemp -d) && "
        "mount -t tmpfs -o size=64k tmpfs \"$d\"; r=$?; umount \"$d\" 2>/dev/null; rmdir \"$d\"; exit $r'",
        status);
    if (status != 0) {
        why = "no mount namespace with a tmpfs here: " + probe;
        return Where::Skipped;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        ADD_FAILURE() << "no path of the test program";
        return Where::Done;
    }
    const std::string output =
        Shell(std::string("env ") + kChildVariable + "=1 unshare -m --propagation private '" +
                  std::string(self, static_cast<size_t>(length)) + "' --gtest_filter='" + filter + "'",
              status);
    if (output.find("[  SKIPPED ]") != std::string::npos && status == 0) {
        why = "skipped in the child:\n" + output;
        return Where::Skipped;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test in its own mount namespace:\n"
                                                                 << output;
    return Where::Done;
}

} // namespace SmallDiskRun

// Runs the rest of the test in a mount namespace of its own (see above).
#define KOVA_IN_OWN_MOUNT_NAMESPACE()                                                              \
    do {                                                                                           \
        std::string kovaWhy_;                                                                      \
        switch (SmallDiskRun::Run(kovaWhy_)) {                                                     \
        case SmallDiskRun::Where::Child:                                                           \
            break;                                                                                 \
        case SmallDiskRun::Where::Skipped:                                                         \
            GTEST_SKIP() << kovaWhy_;                                                              \
        case SmallDiskRun::Where::Done:                                                            \
            return;                                                                                \
        }                                                                                          \
    } while (false)

// A tmpfs of `bytes` over the folder `path` (which must exist) for the life
// of the object; only in a mount namespace of the test's own.
class SmallDisk
{
public:
    SmallDisk(const std::string& path, size_t bytes) : iPath(path)
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        iMounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!iMounted)
            iError = errno;
    }
    ~SmallDisk()
    {
        if (iMounted)
            ::umount2(iPath.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool IsMounted() const { return iMounted; }
    int Error() const { return iError; }

    // Fills what is left with the file "<path>/filler" until the disk is full.
    void Fill()
    {
        const std::string filler = iPath + "/filler";
        int file = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(file, 0);
        const std::string block(1024, 'f');
        for (;;) {
            if (::write(file, block.data(), block.size()) <= 0) {
                // Page by page: the last bytes of a partly used page too.
                while (::write(file, "f", 1) == 1) {
                }
                break;
            }
        }
        ::close(file);
    }
    // Frees the disk again.
    void Free() { ::unlink((iPath + "/filler").c_str()); }

    // Mounts the disk again read-only: every write fails with EROFS, for
    // the superuser too (a folder's mode does not stop the superuser).
    bool MakeReadOnly()
    {
        if (::mount("tmpfs", iPath.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0)
            return true;
        iError = errno;
        return false;
    }

private:
    std::string iPath;
    bool iMounted = false;
    int iError = 0;
};

#endif
