// The statistics window and its panes.
#include "SW_Statistics.h"

#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Brand_Kit.h"
#include "EV_Events.h"
#include "FTB_OPCGroupBase.h"
#include "KOA_RegistryInterface.h"
#include "KOG_CommandInterface.h"
#include "KOG_LineEdit.h"
#include "KOS_Server.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Builds a window with one pane of object counts and two panes for each of two channels, and keeps
// them current in two ways. The counts are polled: SW_OPC reads them in its constructor and again
// whenever its timer ends. The channel panes are driven from outside: SW_Statistics connects four
// signals of the source object to their slots. Its constructor sets the statistics-active flag as
// the last step and its destructor clears it as the first, so the flag is set only while the panes
// exist and are connected.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kSwAssertError = 0x6668;

// A read-only field of a pane.
KOG_LineEdit* Field(QWidget* parent)
{
    auto* edit_p = new KOG_LineEdit(parent);
    // Disabling keeps the operator from typing; setText from the slots still works.
    edit_p->setEnabled(false);
    return edit_p;
}

// The LEDs are indicators: disabled, yet their state must stay readable.
const char* const kLedStyle = "QRadioButton:disabled { color: palette(window-text); }"
                              "QRadioButton::indicator:disabled:checked {"
                              " background: palette(highlight); border: 2px solid palette(window-text);"
                              " border-radius: 6px; width: 9px; height: 9px; }"
                              "QRadioButton::indicator:disabled:unchecked {"
                              " background: palette(base); border: 2px solid palette(mid);"
                              " border-radius: 6px; width: 9px; height: 9px; }";

} // namespace

// The condition is passed a second time as text, so that a failed assert names the check itself.
#define SW_ASSERT(cond) KO_ASSERT_AS((cond), #cond, kSwAssertError)

SW_RilkTimes::SW_RilkTimes(QWidget* parent) : QGroupBox(Txt::StatTokenCycleTime, parent)
{
    auto* layout_p = new QGridLayout(this);
    iMaxLabel_p = new QLabel(Txt::StatMax, this);
    iMaxEdit_p = Field(this);
    iMinLabel_p = new QLabel(Txt::StatMin, this);
    iMinEdit_p = Field(this);
    iAverageLabel_p = new QLabel(Txt::StatAve, this);
    iAverageEdit_p = Field(this);
    SW_ASSERT(iMaxEdit_p);
    SW_ASSERT(iMinEdit_p);
    SW_ASSERT(iAverageEdit_p);
    layout_p->addWidget(iMaxLabel_p, 0, 0);
    layout_p->addWidget(iMaxEdit_p, 0, 1);
    layout_p->addWidget(iMinLabel_p, 1, 0);
    layout_p->addWidget(iMinEdit_p, 1, 1);
    layout_p->addWidget(iAverageLabel_p, 2, 0);
    layout_p->addWidget(iAverageEdit_p, 2, 1);
    // rilk times the token only where it takes it in a ring: on the
    // lone-primary route the fields stay empty, and this says why.
    iWhyNone_p = new QLabel(Txt::StatNoTokenTimes, this);
    SW_ASSERT(iWhyNone_p);
    iWhyNone_p->setWordWrap(true);
    // Row 3 spans both columns, so the wrapped sentence gets the width of label and field
    // together.
    layout_p->addWidget(iWhyNone_p, 3, 0, 1, 2);
}

SW_RilkTimes::~SW_RilkTimes() = default;

void SW_RilkTimes::SlotTimesEvent(const EV_RilkTokenTimes& times)
{
    SW_ASSERT(iMaxEdit_p);
    SW_ASSERT(iMinEdit_p);
    SW_ASSERT(iAverageEdit_p);
    iMinEdit_p->setText(QString::number(times.GetMinimum()));
    iMaxEdit_p->setText(QString::number(times.GetMaximum()));
    iAverageEdit_p->setText(QString::number(times.GetMean()));
    // The first event ends the explanation for good: nothing in this pane shows the label again.
    iWhyNone_p->hide();
}

SW_RilkLeds::SW_RilkLeds(QWidget* parent) : QGroupBox(Txt::StatLedSimulation, parent)
{
    auto* layout_p = new QVBoxLayout(this);
    iPrimary_p = new QRadioButton(Txt::StatPrimary, this);
    iSecondary_p = new QRadioButton(Txt::StatSecondary, this);
    iMono_p = new QRadioButton(Txt::StatMono, this);
    iRedundant_p = new QRadioButton(Txt::StatRedundant, this);
    SW_ASSERT(iPrimary_p);
    SW_ASSERT(iSecondary_p);
    SW_ASSERT(iMono_p);
    SW_ASSERT(iRedundant_p);
    for (QRadioButton* button_p : {iPrimary_p, iSecondary_p, iMono_p, iRedundant_p}) {
        // Any combination may show.
        button_p->setAutoExclusive(false);
        button_p->setEnabled(false);
        button_p->setStyleSheet(kLedStyle);
        layout_p->addWidget(button_p);
    }
}

SW_RilkLeds::~SW_RilkLeds() = default;

void SW_RilkLeds::SlotLedEvent(const EV_RilkLed& leds)
{
    SW_ASSERT(iPrimary_p);
    SW_ASSERT(iSecondary_p);
    SW_ASSERT(iMono_p);
    SW_ASSERT(iRedundant_p);
    // The four states are set independently. With Qt's default exclusion among radio buttons of
    // one parent, checking Mono would clear Primary; the constructor has switched that off.
    iPrimary_p->setChecked(leds.IsPrimary());
    iSecondary_p->setChecked(leds.IsSecondary());
    iMono_p->setChecked(leds.IsMono());
    iRedundant_p->setChecked(leds.IsRedundant());
}

SW_OPC::SW_OPC(QWidget* parent, int interval) : QGroupBox(Txt::StatOpcObjects, parent), iInterval(interval)
{
    iTimer = new QTimer(this);
    // Single shot, because SlotTimeout starts the timer again itself after each refresh. The
    // interval thus counts from the end of one refresh, and slow refreshes cannot pile up.
    iTimer->setSingleShot(true);
    auto* layout_p = new QGridLayout(this);
    iLabelServers_p = new QLabel(Txt::StatOpcServer, this);
    iEditServers_p = Field(this);
    iLabelGroups_p = new QLabel(Txt::StatOpcGroups, this);
    iEditGroups_p = Field(this);
    iLabelItems_p = new QLabel(Txt::StatOpcItems, this);
    iEditItems_p = Field(this);
    SW_ASSERT(iEditServers_p);
    SW_ASSERT(iEditGroups_p);
    SW_ASSERT(iEditItems_p);
    // Two rows, filled column by column: each label above its field.
    layout_p->addWidget(iLabelServers_p, 0, 0);
    layout_p->addWidget(iEditServers_p, 1, 0);
    layout_p->addWidget(iLabelGroups_p, 0, 1);
    layout_p->addWidget(iEditGroups_p, 1, 1);
    layout_p->addWidget(iLabelItems_p, 0, 2);
    layout_p->addWidget(iEditItems_p, 1, 2);
    // The SIGNAL and SLOT form is matched by text at run time, so a misspelt name shows only in
    // the returned value, which is asserted.
    const bool ok = connect(iTimer, SIGNAL(timeout()), this, SLOT(SlotTimeout()));
    SW_ASSERT(ok);
    // Shows the first counts and starts the timer. It has to come after the fields and the
    // connection are made, since it writes to the fields and relies on the timeout reaching it.
    SlotTimeout();
}

SW_OPC::~SW_OPC() { iTimer->stop(); }

void SW_OPC::SlotTimeout()
{
    SW_ASSERT(iEditServers_p);
    SW_ASSERT(iEditGroups_p);
    SW_ASSERT(iEditItems_p);
    // The OPC threads change the counts meanwhile; each is read atomically.
    iEditServers_p->setText(QString::number(KOS_Server::LiveCount()));
    iEditGroups_p->setText(QString::number(OPCGroupBase::LiveCount()));
    iEditItems_p->setText(QString::number(OPCItemBase::LiveCount()));
    // An interval of 0 ends the polling here; starting the timer with 0 would instead fire on
    // every pass of the event loop.
    if (iInterval != 0)
        iTimer->start(iInterval);
}

SW_Statistics::SW_Statistics(QWidget* parent, QObject* source) : QDialog(parent)
{
    // The interval is read once and kept by the pane, so a later change of the setting takes
    // effect only in a newly built window.
    iOpc_p = new SW_OPC(this, KOG_CommandInterface::GetIntervals().statistics);
    iLeds1_p = new SW_RilkLeds(this);
    iTimes1_p = new SW_RilkTimes(this);
    iLeds2_p = new SW_RilkLeds(this);
    iTimes2_p = new SW_RilkTimes(this);
    auto* layout_p = new QGridLayout(this);
    SW_ASSERT(layout_p);
    layout_p->setContentsMargins(5, 5, 5, 5);
    layout_p->setSpacing(10);
    layout_p->addWidget(iOpc_p, 0, 0, 1, 2);
    layout_p->addWidget(iLeds1_p, 1, 0);
    layout_p->addWidget(iLeds2_p, 1, 1);
    layout_p->addWidget(iTimes1_p, 2, 0);
    layout_p->addWidget(iTimes2_p, 2, 1);
    layout_p->setRowMinimumHeight(1, 130);
    setWindowTitle(Brand_Kit::ProductName() + Txt::StatCaptionSuffix);
    // Replaces the general titles that the pane constructors set, so that the two channels can be
    // told apart.
    iLeds1_p->setTitle(Txt::StatCh1Leds);
    iLeds2_p->setTitle(Txt::StatCh2Leds);
    iTimes1_p->setTitle(Txt::StatCh1Times);
    iTimes2_p->setTitle(Txt::StatCh2Times);
    // The signature texts must agree with the declarations of signal and slot, including the
    // argument type; a mismatch compiles and is caught only by the assert.
    bool ok = connect(source, SIGNAL(SignalChannel1Leds(const EV_RilkLed&)), iLeds1_p,
                      SLOT(SlotLedEvent(const EV_RilkLed&)));
    SW_ASSERT(ok);
    ok = connect(source, SIGNAL(SignalChannel2Leds(const EV_RilkLed&)), iLeds2_p,
                 SLOT(SlotLedEvent(const EV_RilkLed&)));
    SW_ASSERT(ok);
    ok = connect(source, SIGNAL(SignalChannel1Times(const EV_RilkTokenTimes&)), iTimes1_p,
                 SLOT(SlotTimesEvent(const EV_RilkTokenTimes&)));
    SW_ASSERT(ok);
    ok = connect(source, SIGNAL(SignalChannel2Times(const EV_RilkTokenTimes&)), iTimes2_p,
                 SLOT(SlotTimesEvent(const EV_RilkTokenTimes&)));
    SW_ASSERT(ok);
    // Set last, when the four connections stand, so that the first events find their panes.
    KOA_RegistryInterface::Instance().SetStatisticsActive(1);
}

SW_Statistics::~SW_Statistics()
{
    // Cleared first, while the panes still exist.
    KOA_RegistryInterface::Instance().SetStatisticsActive(0);
    // Deleting a child takes it out of its parent's list, so the QDialog destructor does not
    // delete it a second time. The panes go in reverse order of their creation.
    delete iTimes2_p;
    delete iLeds2_p;
    delete iTimes1_p;
    delete iLeds1_p;
    delete iOpc_p;
}
