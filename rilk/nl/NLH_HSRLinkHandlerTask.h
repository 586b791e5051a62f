// NLH_HSRLinkHandlerTask: the task "HSRLinkHandlerProcess", which runs the
// link to the twin instance over the twin pipes. Its Init opens the pipes
// (instance 2 as server) and, on instance 1, the link. What the instance's
// tasks send it before its Init (master control registers and hunts its
// partner at its start, before the link task's turn in the first level) is
// kept and handled, in order, once the link exists.
#ifndef NLH_HSR_LINK_HANDLER_TASK_H
#define NLH_HSR_LINK_HANDLER_TASK_H

#include <cstdint>
#include <deque>
#include <memory>

#include "NLH_HSRLinkHandler.h"
#include "TOS_Task.h"
#include "WB_HSRChannel.h"

class NLH_HSRLinkHandlerTask : public TOS_Task
{
public:
    // `busInstance` tells the bus instance (1 or 2) when the task starts.
    explicit NLH_HSRLinkHandlerTask(uint32_t (*busInstance)());
    ~NLH_HSRLinkHandlerTask() override;

    void Init(OseBaseMessage** msg) override;
    void Run() override;
    void Shutdown(OseBaseMessage** msg) override;

    // One message of the task's queue.
    void Handle(OseBaseMessage** msg);

private:
    uint32_t (*iBusInstance)();
    WB_HSRChannel iChannel;
    std::unique_ptr<NLH_HSRLinkHandler> iHandler;
    std::deque<OseBaseMessage*> iEarly; // requests before the Init
};

#endif
