// start_hold: a library that a test preloads into a program it starts, to
// hold the program at its first instructions: before any initialiser of the
// program's own runs (a program's pre-initialisers run before it). When
// KOVA_START_HOLD names a FIFO, the library's initialiser opens it for
// reading, which waits until the test opens it for writing, and then waits
// for one byte (or the end of the FIFO) from the test.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

[[gnu::constructor]] void HoldAtStart()
{
    const char* fifo = std::getenv("KOVA_START_HOLD");
    if (fifo == nullptr)
        return;
    int fd = -1;
    do {
        fd = open(fifo, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    char byte = 0;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
}

} // namespace
