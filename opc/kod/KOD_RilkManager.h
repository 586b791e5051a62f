// KOD_RilkManager: the device strategy that main hands to the configuration
// manager. Until the link to the communication processes is built, it acts
// as the device side in test mode: every new configuration gets good
// quality, every client write is accepted, and the other operations do
// nothing.
#ifndef KOD_RILKMANAGER_H
#define KOD_RILKMANAGER_H

#include "KOD_DeviceStrategy.h"

class KOD_RilkManager : public KOD_DeviceStrategy
{
public:
    KOD_RilkManager() = default;
    ~KOD_RilkManager() override;

    // Accepts the write.
    bool WriteRequest(DTS_EnTag* tag_p) override;
    // Frees the message.
    void PostMessage(OseBaseMessage** message_pp) override;
    // Clears the error words of the tree's pools (test mode), so that the
    // new configuration's tags read with good quality. Answers 0.
    int NewConfiguration(DTS_TagGroup* group_p) override;
    int PreDeleteConfiguration(DTS_TagGroup* group_p) override;
    int StartOnlineConfiguration() override;
};

#endif
