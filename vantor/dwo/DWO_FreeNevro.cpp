/*
 * Shows network settings in disabled fields, so no change signals are connected and there is
 * nothing to check or save. The constructor builds label and field pairs from one table;
 * DoInitialize then fills them from the registry settings and, under the data tree guard, from the
 * link that belongs to the stored node id. The list of the PC's addresses is filled by the helper
 * of DWO_Nevro.
 */
#include "DWO_FreeNevro.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>

#include "DTS_KKLink.h"
#include "DWO_Nevro.h"
#include "DTS_Root.h"
#include "IP_ConfigInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_ComboBox.h"
#include "KOG_LineEdit.h"
#include "TXT_Catalogue.h"

DWO_FreeNevro::DWO_FreeNevro()
{
    auto* layout_p = new QGridLayout(this);
    layout_p->setContentsMargins(5, 5, 5, 5);
    layout_p->setSpacing(10);
    iNodeIdEdit = new KOG_LineEdit(this);
    iChannelBox = new KOG_ComboBox(this);
    iIp1Edit = new KOG_LineEdit(this);
    iIp2Edit = new KOG_LineEdit(this);
    iInterTokenEdit = new KOG_LineEdit(this);
    iTokenAliveEdit = new KOG_LineEdit(this);
    iAvailIps = new QListWidget(this);
    // The order of the table is the order on the page: its seven entries take rows 1 to 7.
    const std::pair<const TOM_String*, QWidget*> rows[] = {
        {&Txt::OptFreeNodeId, iNodeIdEdit},           {&Txt::OptFreeUseChannel, iChannelBox},
        {&Txt::OptFreeIpChannel1, iIp1Edit},          {&Txt::OptFreeIpChannel2, iIp2Edit},
        {&Txt::OptFreeInterTokenTimeout, iInterTokenEdit}, {&Txt::OptFreeTokenAliveTimeout, iTokenAliveEdit},
        {&Txt::OptFreeAvailableIps, iAvailIps}};
    int row = 1;
    for (const auto& [text, widget_p] : rows) {
        layout_p->addWidget(new QLabel(*text, this), row, 0);
        layout_p->addWidget(widget_p, row, 1);
        widget_p->setEnabled(false);
        ++row;
    }
    // The empty rows 0 and 8 share the spare height and keep the fields in the middle; another
    // table entry would move the lower one to 9.
    layout_p->setRowStretch(0, 50);
    layout_p->setRowStretch(8, 50);
}

DWO_FreeNevro::~DWO_FreeNevro() = default;

void DWO_FreeNevro::DoInitialize()
{
    const KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    const uint32_t nodeId = settings.Nodeid();
    iNodeIdEdit->setText(QString::number(nodeId));
    // The order matters, since the index is the channel mask less one: mask 1 gives entry 0, mask
    // 2 entry 1 and mask 3, both channels, entry 2.
    iChannelBox->insertItem(0, Txt::OptFreeChannel1);
    iChannelBox->insertItem(1, Txt::OptFreeChannel2);
    iChannelBox->insertItem(2, Txt::OptFreeBoth);
    // A mask outside 1 to 3 names no entry: none is current.
    const uint32_t channels = settings.Channels();
    iChannelBox->setCurrentIndex(channels >= 1 && channels <= 3 ? static_cast<int>(channels) - 1 : -1);

    // These texts remain when there is no root or no link for the node id.
    TOM_String ip1 = Txt::OptFreeLinkNotFound;
    TOM_String ip2 = Txt::OptFreeLinkNotFound;
    {
        // link_p is used only while the guard lives; the addresses leave the block as text.
        KOC_DataTreeGuard guard;
        DTS_Root* root_p = gConfigManagerTask.Root();
        const DTS_KKLink* link_p = root_p != nullptr ? root_p->FindLink(nodeId) : nullptr;
        if (link_p != nullptr) {
            ip1 = IP_ConfigInfo::TextForNetIp(link_p->Ip1());
            ip2 = IP_ConfigInfo::TextForNetIp(link_p->Ip2());
        }
    }
    iIp1Edit->setText(ip1);
    iIp2Edit->setText(ip2);
    iInterTokenEdit->setText(QString::number(settings.IntertokenTimeout()));
    iTokenAliveEdit->setText(QString::number(settings.TokenaliveTimeout()));

    DWO_Nevro::FillAvailIPs(iAvailIps);
}

// True lets DW_StackedDialog::Save finish without its message about an aborted save.
bool DWO_FreeNevro::Validate() { return true; }

bool DWO_FreeNevro::Save() { return true; }
