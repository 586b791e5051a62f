/*
 * Lets the user choose the server's node id and its channels, and shows which addresses that
 * choice needs beside those the PC has. The channels are a mask, 1 for the first, 2 for the second
 * and 3 for both, which the radio buttons hold as ids 0 to 2. DoInitialize loads the stored values
 * and replaces unusable ones by defaults; a later choice marks the page changed and recomputes the
 * needed addresses. Validate informs but does not refuse, and Save stores the id and the mask.
 */
#include "DWO_Nevro.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DTS_Root.h"
#include "DW_MessageBox.h"
#include "IP_ConfigInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_ComboBox.h"
#include "KOG_LineEdit.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"
#include "WB_SystemInfo.h"

namespace {

constexpr int kDwoAssertError = 0x6668;
// Both ends are offered, which makes 14 ids; the first is also the fallback for a stored id that
// is not valid.
constexpr uint32_t kFirstNodeId = 107;
constexpr uint32_t kLastNodeId = 120;

// Takes the text by value, so the catalogue's string stays as it is; each occurrence of the mark
// is replaced.
TOM_String Replace(TOM_String text, const char* mark, const QString& value)
{
    text.replace(QLatin1String(mark), value);
    return text;
}

} // namespace

DWO_Nevro::DWO_Nevro()
{
    auto* layout_p = new QGridLayout(this);
    layout_p->setContentsMargins(5, 5, 5, 5);
    layout_p->setSpacing(10);

    auto* nodeIdGroup = new QGroupBox(Txt::OptNodeIdGroup, this);
    auto* nodeIdLayout = new QGridLayout(nodeIdGroup);
    auto* nodeIdLabel = new QLabel(Txt::OptNodeIdLabel, nodeIdGroup);
    iNodeIdCombo_p = new KOG_ComboBox(nodeIdGroup);
    // The label's shortcut key moves the focus to the box.
    nodeIdLabel->setBuddy(iNodeIdCombo_p);
    nodeIdLayout->addWidget(nodeIdLabel, 0, 0);
    nodeIdLayout->addWidget(iNodeIdCombo_p, 0, 1);

    auto* channelBox = new QGroupBox(Txt::OptChannelsGroup, this);
    auto* channelLayout = new QVBoxLayout(channelBox);
    iChannelGroup = new QButtonGroup(this);
    iRadioChannel1_p = new QRadioButton(Txt::OptChannel1Choice, channelBox);
    iRadioChannel2_p = new QRadioButton(Txt::OptChannel2Choice, channelBox);
    iRadioChannelBoth_p = new QRadioButton(Txt::OptBothChannelsChoice, channelBox);
    int id = 0;
    for (QRadioButton* button_p : {iRadioChannel1_p, iRadioChannel2_p, iRadioChannelBoth_p}) {
        // The order of the list fixes the ids 0, 1 and 2, and Channels() derives the stored mask
        // from them; another order would change what is saved.
        iChannelGroup->addButton(button_p, id++);
        channelLayout->addWidget(button_p);
    }

    auto* neededGroup = new QGroupBox(Txt::OptNeededAddresses, this);
    auto* neededLayout = new QGridLayout(neededGroup);
    iEditNeededChannel1_p = new KOG_LineEdit(neededGroup);
    iEditNeededChannel2_p = new KOG_LineEdit(neededGroup);
    // Disabled because SetNeedIps computes both texts from the choice.
    iEditNeededChannel1_p->setEnabled(false);
    iEditNeededChannel2_p->setEnabled(false);
    neededLayout->addWidget(new QLabel(Txt::OptChannel1Address, neededGroup), 0, 0);
    neededLayout->addWidget(iEditNeededChannel1_p, 0, 1);
    neededLayout->addWidget(new QLabel(Txt::OptChannel2Address, neededGroup), 1, 0);
    neededLayout->addWidget(iEditNeededChannel2_p, 1, 1);

    auto* availGroup = new QGroupBox(Txt::OptAvailableAddresses, this);
    auto* availLayout = new QVBoxLayout(availGroup);
    iListAvailIPs_p = new QListWidget(availGroup);
    iListAvailIPs_p->setEnabled(false);
    availLayout->addWidget(iListAvailIPs_p);

    layout_p->addWidget(nodeIdGroup, 0, 0);
    layout_p->addWidget(channelBox, 0, 1);
    layout_p->addWidget(neededGroup, 1, 0);
    layout_p->addWidget(availGroup, 1, 1);
    layout_p->setRowMinimumHeight(0, 110);
    layout_p->setRowMinimumHeight(1, 110);
    layout_p->setColumnMinimumWidth(0, 130);
    layout_p->setColumnMinimumWidth(1, 110);
}

DWO_Nevro::~DWO_Nevro() = default;

QComboBox* DWO_Nevro::NodeIdBox() const { return iNodeIdCombo_p; }

// Gives 0 when the box has no current text.
uint32_t DWO_Nevro::NodeId() const { return iNodeIdCombo_p->currentText().toUInt(); }

uint32_t DWO_Nevro::Channels() const
{
    const int id = iChannelGroup->checkedId();
    // checkedId() is -1 with no button checked, which gives mask 0; otherwise id 0 becomes 1, id 1
    // becomes 2 and id 2 becomes 3, both bits set.
    return id < 0 ? 0 : static_cast<uint32_t>(id) + 1;
}

// A channel outside the mask gets an empty field: mask 2 clears the first and shows the second,
// mask 3 shows both.
void DWO_Nevro::SetNeedIps(uint32_t nodeId, uint32_t channels)
{
    iEditNeededChannel1_p->setText((channels & 1) != 0 ? IP_ConfigInfo::TextForNetIp(IP_ConfigInfo::DefaultNetIp1(nodeId))
                                                       : TOM_String());
    iEditNeededChannel2_p->setText((channels & 2) != 0 ? IP_ConfigInfo::TextForNetIp(IP_ConfigInfo::DefaultNetIp2(nodeId))
                                                       : TOM_String());
}

void DWO_Nevro::SetAvailIPs() { FillAvailIPs(iListAvailIPs_p); }

// Adds to the list without clearing it, so a second call on the same list would show the addresses
// twice.
void DWO_Nevro::FillAvailIPs(QListWidget* list)
{
    const uint8_t count = WB_SystemInfo::GetNetAddrCount();
    // The indexes start at 1. With a count of 255, ++i wraps from 255 to 0, and i <= count alone
    // would never end the loop; i != 0 stops it.
    for (uint8_t i = 1; i != 0 && i <= count; ++i) {
        uint32_t address = 0;
        // Inserting at the top puts the last address first; an address that cannot be read is left
        // out.
        if (WB_SystemInfo::GetNetAddrAsLong(&address, i))
            list->insertItem(0, IP_ConfigInfo::TextForNetIp(address));
    }
}

void DWO_Nevro::DoInitialize()
{
    for (uint32_t nodeId = kFirstNodeId; nodeId <= kLastNodeId; ++nodeId)
        iNodeIdCombo_p->addItem(QString::number(nodeId));
    const KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    const uint32_t stored = settings.Nodeid();
    if (IP_ConfigInfo::IsIndexValidForOPCServer(stored)) {
        iNodeIdCombo_p->SetCurrentText(TOM_String(QString::number(stored)));
    } else {
        ShowWarning(Replace(Replace(Txt::OptNodeIdNotValid, "@@1", QString::number(stored)), "@@2",
                            QString::number(kFirstNodeId)));
        iNodeIdCombo_p->SetCurrentText(TOM_String(QString::number(kFirstNodeId)));
        // Called directly, because a value set by the program does not emit activated(); the
        // fallback counts as a change and is offered for saving.
        SlotDirty(0);
    }
    bool ok = true;
    // activated() comes from the user's choice alone, so setting the box from the program does not
    // mark the page changed.
    ok &= bool(connect(iNodeIdCombo_p, SIGNAL(activated(int)), this, SLOT(SlotDirty(int))));
    ok &= bool(connect(iNodeIdCombo_p, SIGNAL(activated(int)), this, SLOT(SlotNodeIdChanged(int))));

    // A stored mask outside 1 to 3 would leave the server without a channel:
    // channel 1 is offered and the page is marked changed, so that saving
    // stores a usable mask.
    const uint32_t channels = settings.Channels();
    if (channels >= 1 && channels <= 3) {
        // Mask 3 checks the button with id 2, the reverse of Channels().
        iChannelGroup->button(static_cast<int>(channels) - 1)->setChecked(true);
    } else {
        iRadioChannel1_p->setChecked(true);
        SlotDirty(0);
    }
    ok &= bool(connect(iChannelGroup, SIGNAL(idClicked(int)), this, SLOT(SlotDirty(int))));
    ok &= bool(connect(iChannelGroup, SIGNAL(idClicked(int)), this, SLOT(SlotChannelChanged(int))));
    KO_ASSERT(ok, kDwoAssertError);
    // Run once by hand, as the initial selection emits no signal; it must follow the selection of
    // id and channel, which it reads back.
    SlotNodeIdChanged(0);
    SetAvailIPs();
}

void DWO_Nevro::SlotNodeIdChanged(int)
{
    SetNeedIps(NodeId(), Channels());
    for (QRadioButton* button_p : {iRadioChannel1_p, iRadioChannel2_p, iRadioChannelBoth_p})
        button_p->setEnabled(true);
}

void DWO_Nevro::SlotChannelChanged(int) { SetNeedIps(NodeId(), Channels()); }

// Reports what the choice lacks and returns nothing: one message for each chosen channel whose
// default address the PC does not have, then a warning when the configuration has no entry for the
// node id. Mask 1 skips the test of the second address.
void DWO_Nevro::Validate(uint32_t nodeId, uint32_t channels)
{
    if ((channels & 1) != 0 && !WB_SystemInfo::IsLocalNetAddr(IP_ConfigInfo::DefaultNetIp1(nodeId)))
        ShowInformation(Replace(Txt::OptAddressNotPresent, "@@1",
                                IP_ConfigInfo::TextForNetIp(IP_ConfigInfo::DefaultNetIp1(nodeId))));
    if ((channels & 2) != 0 && !WB_SystemInfo::IsLocalNetAddr(IP_ConfigInfo::DefaultNetIp2(nodeId)))
        ShowInformation(Replace(Txt::OptAddressNotPresent, "@@1",
                                IP_ConfigInfo::TextForNetIp(IP_ConfigInfo::DefaultNetIp2(nodeId))));
    // The configuration manager's root always exists; it is empty while no
    // configuration is open, and then has no OPC server either.
    bool present = false;
    {
        KOC_DataTreeGuard guard;
        DTS_Root* root_p = gConfigManagerTask.Root();
        // Only the answer leaves the block, so the guard is gone before the warning is shown.
        present = root_p != nullptr && root_p->Child(nodeId) != nullptr;
    }
    if (!present)
        ShowWarning(TOM_String(Txt::OptInsertServerPrefix + QString::number(nodeId) + Txt::OptInsertServerSuffix));
}

// True in all cases: the messages are advice, and the values can be saved before the PC or the
// configuration is ready for them.
bool DWO_Nevro::Validate()
{
    Validate(NodeId(), Channels());
    // Depends on Validate running before Save, which clears the changed mark; an unchanged page
    // gets no such notice.
    if (IsDirty())
        DW_MessageBox::Information(this, TOM_String(objectName()), Txt::OptNevroAfterReconnect,
                                   DW_MessageBox::BUTTON_OK, Txt::Empty);
    return true;
}

bool DWO_Nevro::Save()
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetNodeid(NodeId());
    settings.SetChannels(Channels());
    iDirty = false;
    return true;
}
