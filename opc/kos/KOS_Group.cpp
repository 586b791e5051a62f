// The OPC server's group: its state.
#include "KOS_Group.h"

#include "KOA_RegistryInterface.h"

std::span<const Com_InterfaceEntry> KOS_Group::Interfaces()
{
    static constexpr Com_InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(KOS_Group, IUnknown)};
    return kTable;
}

void KOS_Group::Initialize(const OPCGroupArgs& args)
{
    iName = args.name;
    iActive = args.active != FALSE;
    iUpdateRate = args.requestedUpdateRate < kMinUpdateRate ? kMinUpdateRate
                                                            : args.requestedUpdateRate;
    iClientHandle = args.clientHandle;
    iTimeBias = args.timeBias != nullptr ? *args.timeBias : GetCurrentTimeZoneBias();
    iPercentDeadband = args.percentDeadband != nullptr ? *args.percentDeadband : 0.0f;
    iLocaleId = args.lcid;
    iChangelessUpdate = KOA_RegistryInterface::Instance().ChangelessUpdate();
}
