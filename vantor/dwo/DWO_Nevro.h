// DWO_Nevro: the option page of the server's own node id (107 to 120,
// "Nodeid" of the key "Rilk") and its channels ("Channels": 1 channel 1,
// 2 channel 2, 3 both), with the addresses the PC needs for them and the
// addresses it has.
#ifndef DWO_NEVRO_H
#define DWO_NEVRO_H

#include <cstdint>

#include "DW_DataWidget.h"

class KOG_ComboBox;
class KOG_LineEdit;
class QButtonGroup;
class QComboBox;
class QListWidget;
class QRadioButton;

class DWO_Nevro : public DW_DataWidget
{
    Q_OBJECT

public:
    DWO_Nevro();
    ~DWO_Nevro() override;

    DWO_Nevro(const DWO_Nevro&) = delete;
    DWO_Nevro& operator=(const DWO_Nevro&) = delete;

    // The chosen node id.
    uint32_t NodeId() const;
    // The chosen channels as a mask: 1, 2 or 3.
    uint32_t Channels() const;
    // The default addresses of `nodeId` on the channels of `channels`.
    void SetNeedIps(uint32_t nodeId, uint32_t channels);
    // The PC's addresses, the last first.
    void SetAvailIPs();
    // Puts the PC's addresses into `list`, the last first (the network
    // information page shows them so as well).
    static void FillAvailIPs(QListWidget* list);

    // Tells what the PC or the configuration lacks for the choice and, when
    // changed, that it takes effect after a reconnect; always true.
    bool Validate() override;
    // The checks of Validate for a node id and a channel mask.
    void Validate(uint32_t nodeId, uint32_t channels);
    // Stores node id and channels.
    bool Save() override;

    QComboBox* NodeIdBox() const;
    QRadioButton* Channel1() const { return iRadioChannel1_p; }
    QRadioButton* Channel2() const { return iRadioChannel2_p; }
    QRadioButton* BothChannels() const { return iRadioChannelBoth_p; }
    KOG_LineEdit* NeededChannel1() const { return iEditNeededChannel1_p; }
    KOG_LineEdit* NeededChannel2() const { return iEditNeededChannel2_p; }
    QListWidget* AvailableIps() const { return iListAvailIPs_p; }

public Q_SLOTS:
    void SlotNodeIdChanged(int);
    void SlotChannelChanged(int);

protected:
    void DoInitialize() override;

private:
    KOG_ComboBox* iNodeIdCombo_p = nullptr;
    QButtonGroup* iChannelGroup = nullptr;
    QRadioButton* iRadioChannel1_p = nullptr;
    QRadioButton* iRadioChannel2_p = nullptr;
    QRadioButton* iRadioChannelBoth_p = nullptr;
    KOG_LineEdit* iEditNeededChannel1_p = nullptr;
    KOG_LineEdit* iEditNeededChannel2_p = nullptr;
    QListWidget* iListAvailIPs_p = nullptr;
};

#endif
