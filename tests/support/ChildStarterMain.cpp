// child_starter: starts a program as vantor starts its rilk, for the tests
// of a child's start and end at process level:
//   child_starter [--folder DIR] PROGRAM [ARG...]
// starts PROGRAM with WB_ChildProcess, the stop signals blocked and SIGTERM
// at this process's end (working folder DIR, else this one), prints
// "pid <n>" at once, then "status <wait status>" when the child has ended
// (at most 120 s, else "status none"), and ends with 0; 2 for a bad command
// line, 3 with "start <error>" when the child could not be started.
#include <cstdio>
#include <string>
#include <vector>

#include "WB_ChildProcess.h"

int main(int argc, char** argv)
{
    WB_ChildProcess::Options options;
    options.stopSignalsBlocked = true;
    options.endsWithParent = true;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--folder") {
        options.workingFolder = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: child_starter [--folder DIR] PROGRAM [ARG...]\n");
        return 2;
    }
    const std::vector<std::string> args(argv + first + 1, argv + argc);
    WB_ChildProcess child;
    if (const int error = child.Start(argv[first], args, options); error != 0) {
        std::printf("start %d\n", error);
        return 3;
    }
    std::printf("pid %u\n", child.Pid());
    std::fflush(stdout);
    int error = 0;
    child.WaitForInputIdle([&child] { return child.HasEnded(); }, 120000, error);
    if (child.HasEnded())
        std::printf("status %d\n", child.WaitStatus());
    else
        std::printf("status none\n");
    return 0;
}
