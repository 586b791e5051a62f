// FewDescriptors: a process left only a few descriptors for a while, to
// show what a program does when it finds none or too few.
#ifndef FEW_DESCRIPTORS_H
#define FEW_DESCRIPTORS_H

#include <sys/resource.h>

#include <vector>

#include "WB_PipeSocket.h"
#include "WB_Process.h"

// Leaves the process `more` descriptors: the others below a lowered limit
// are taken by the null device. Gives them back at its end.
class FewDescriptors
{
public:
    explicit FewDescriptors(long more)
    {
        getrlimit(RLIMIT_NOFILE, &iBefore);
        rlimit limit = iBefore;
        limit.rlim_cur -= static_cast<rlim_t>(WB_DescriptorsLeft() - more - 8);
        setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd = -1; WB_PipeOpenSpare(fd) == 0;)
            iTaken.push_back(fd);
        for (long i = 0; i < more && !iTaken.empty(); ++i) {
            WB_PipeCloseFd(iTaken.back());
            iTaken.pop_back();
        }
    }
    ~FewDescriptors()
    {
        for (int& fd : iTaken)
            WB_PipeCloseFd(fd);
        setrlimit(RLIMIT_NOFILE, &iBefore);
    }
    FewDescriptors(const FewDescriptors&) = delete;
    FewDescriptors& operator=(const FewDescriptors&) = delete;

private:
    rlimit iBefore{};
    std::vector<int> iTaken;
};

#endif
