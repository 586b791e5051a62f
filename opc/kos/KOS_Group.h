// KOS_Group: a group of the OPC server, made by AddGroup. Here the group's
// state as the server object needs it: name, active flag, update rate,
// client handle, time bias, percent deadband, locale id and the server it
// belongs to. Its interfaces and items come with the group's own work.
#ifndef KOS_GROUP_H
#define KOS_GROUP_H

#include <span>

#include "FTB_OPCServerBase.h"

class KOS_Group : public OPCGroupBase, public IUnknown
{
public:
    // The shortest update rate served, in ms; a shorter request gets it.
    static constexpr DWORD kMinUpdateRate = 15;

    KOS_Group() = default;

    static std::span<const Com_InterfaceEntry> Interfaces();

    // Takes the values of AddGroup: the rate raised to the shortest one
    // served, the time bias given or else the machine's, the changeless-
    // update flag from the settings. AddGroup enters the server.
    void Initialize(const OPCGroupArgs& args);

    IUnknown* Unknown() override { return this; }
    DWORD UpdateRate() const override { return iUpdateRate; }

    bool IsActive() const { return iActive; }
    OPCHANDLE ClientHandle() const { return iClientHandle; }
    LONG TimeBias() const { return iTimeBias; }
    FLOAT PercentDeadband() const { return iPercentDeadband; }
    DWORD LocaleId() const { return iLocaleId; }
    bool ChangelessUpdate() const { return iChangelessUpdate; }

private:
    bool iActive = false;
    DWORD iUpdateRate = kMinUpdateRate;
    OPCHANDLE iClientHandle = 0;
    LONG iTimeBias = 0;
    FLOAT iPercentDeadband = 0.0f;
    DWORD iLocaleId = 0;
    bool iChangelessUpdate = false;
};

#endif
