// DWO_FreeNevro: the network page while an XML configuration sets the
// server's node id, channels and token timeouts itself: it shows them, the
// addresses of the server's own link and the PC's addresses, and stores
// nothing.
#ifndef DWO_FREENEVRO_H
#define DWO_FREENEVRO_H

#include "DW_DataWidget.h"

class KOG_ComboBox;
class KOG_LineEdit;
class QListWidget;

class DWO_FreeNevro : public DW_DataWidget
{
    Q_OBJECT

public:
    DWO_FreeNevro();
    ~DWO_FreeNevro() override;

    DWO_FreeNevro(const DWO_FreeNevro&) = delete;
    DWO_FreeNevro& operator=(const DWO_FreeNevro&) = delete;

    // Both true; nothing is stored.
    bool Validate() override;
    bool Save() override;

    KOG_LineEdit* NodeIdEdit() const { return iNodeIdEdit; }
    KOG_ComboBox* ChannelBox() const { return iChannelBox; }
    KOG_LineEdit* Ip1Edit() const { return iIp1Edit; }
    KOG_LineEdit* Ip2Edit() const { return iIp2Edit; }
    KOG_LineEdit* InterTokenEdit() const { return iInterTokenEdit; }
    KOG_LineEdit* TokenAliveEdit() const { return iTokenAliveEdit; }
    QListWidget* AvailableIps() const { return iAvailIps; }

protected:
    void DoInitialize() override;

private:
    KOG_LineEdit* iNodeIdEdit = nullptr;
    KOG_ComboBox* iChannelBox = nullptr;
    KOG_LineEdit* iIp1Edit = nullptr;
    KOG_LineEdit* iIp2Edit = nullptr;
    KOG_LineEdit* iInterTokenEdit = nullptr;
    KOG_LineEdit* iTokenAliveEdit = nullptr;
    QListWidget* iAvailIps = nullptr;
};

#endif
