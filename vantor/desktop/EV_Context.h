// EV_Context: a custom event that carries a GUI context of its own,
// attached to the same data-tree element as its creator's context, so that
// the element can be reached safely when the event is delivered.
#ifndef EV_CONTEXT_H
#define EV_CONTEXT_H

#include "EV_Events.h"
#include "KOG_Context.h"

class EV_Context : public EV_BaseEvent
{
public:
    // Attaches the event's context, under the data-tree lock, to the
    // element of `context`; stays detached when that context is.
    EV_Context(int32_t eventNumber, const KOG_Context& context);
    // Detaches the event's context under the data-tree lock.
    ~EV_Context() override;

    const KOG_Context& GetContext() const { return iContext; }
    KOG_Context& GetContext() { return iContext; }
    KOG_Context* GetCarriedContext() override { return &iContext; }

private:
    KOG_Context iContext;
};

#endif
