// The statistics window: a non-modal dialog that shows how many OPC server,
// group and item objects exist (SW_OPC, refreshed by a timer) and, for each
// of the two network channels, the LEDs (SW_RilkLeds) and the token cycle
// times (SW_RilkTimes) of its communication process, fed by the channel
// signals of the command interface.
//
// The command interface owns the one dialog from its first showing on;
// closing the window only hides it. While the dialog exists the settings'
// statistics-active flag is set, so that the channels post their LED and
// token-time events.
#ifndef SW_STATISTICS_H
#define SW_STATISTICS_H

#include <QDialog>
#include <QGroupBox>

class EV_RilkLed;
class EV_RilkTokenTimes;
class KOG_LineEdit;
class QLabel;
class QRadioButton;
class QTimer;

// The token cycle times of one channel: "Max:", "Min:", "Ave:".
class SW_RilkTimes : public QGroupBox
{
    Q_OBJECT

public:
    explicit SW_RilkTimes(QWidget* parent);
    ~SW_RilkTimes() override;

    SW_RilkTimes(const SW_RilkTimes&) = delete;
    SW_RilkTimes& operator=(const SW_RilkTimes&) = delete;

    KOG_LineEdit* MaxEdit() const { return iMaxEdit_p; }
    KOG_LineEdit* MinEdit() const { return iMinEdit_p; }
    KOG_LineEdit* AverageEdit() const { return iAverageEdit_p; }

public Q_SLOTS:
    // Minimum, maximum and average as unsigned numbers.
    void SlotTimesEvent(const EV_RilkTokenTimes& times);

private:
    QLabel* iMaxLabel_p = nullptr;
    KOG_LineEdit* iMaxEdit_p = nullptr;
    QLabel* iMinLabel_p = nullptr;
    KOG_LineEdit* iMinEdit_p = nullptr;
    QLabel* iAverageLabel_p = nullptr;
    KOG_LineEdit* iAverageEdit_p = nullptr;
    // Why the fields are empty, until the first times come.
    QLabel* iWhyNone_p = nullptr;
};

// The four LEDs of one channel as disabled radio buttons, any combination
// checked.
class SW_RilkLeds : public QGroupBox
{
    Q_OBJECT

public:
    explicit SW_RilkLeds(QWidget* parent);
    ~SW_RilkLeds() override;

    SW_RilkLeds(const SW_RilkLeds&) = delete;
    SW_RilkLeds& operator=(const SW_RilkLeds&) = delete;

    QRadioButton* Primary() const { return iPrimary_p; }
    QRadioButton* Secondary() const { return iSecondary_p; }
    QRadioButton* Mono() const { return iMono_p; }
    QRadioButton* Redundant() const { return iRedundant_p; }

public Q_SLOTS:
    // Sets all four from the event's LED byte.
    void SlotLedEvent(const EV_RilkLed& leds);

private:
    QRadioButton* iPrimary_p = nullptr;
    QRadioButton* iSecondary_p = nullptr;
    QRadioButton* iMono_p = nullptr;
    QRadioButton* iRedundant_p = nullptr;
};

// The counts of the OPC objects alive in the process.
class SW_OPC : public QGroupBox
{
    Q_OBJECT

public:
    // Shows the counts at once and again `interval` ms after each refresh;
    // 0: once only.
    SW_OPC(QWidget* parent, int interval);
    ~SW_OPC() override;

    SW_OPC(const SW_OPC&) = delete;
    SW_OPC& operator=(const SW_OPC&) = delete;

    KOG_LineEdit* ServersEdit() const { return iEditServers_p; }
    KOG_LineEdit* GroupsEdit() const { return iEditGroups_p; }
    KOG_LineEdit* ItemsEdit() const { return iEditItems_p; }
    QTimer* Timer() const { return iTimer; }

public Q_SLOTS:
    void SlotTimeout();

private:
    QTimer* iTimer = nullptr;
    int iInterval = 0;
    QLabel* iLabelServers_p = nullptr;
    KOG_LineEdit* iEditServers_p = nullptr;
    QLabel* iLabelGroups_p = nullptr;
    KOG_LineEdit* iEditGroups_p = nullptr;
    QLabel* iLabelItems_p = nullptr;
    KOG_LineEdit* iEditItems_p = nullptr;
};

class SW_Statistics : public QDialog
{
    Q_OBJECT

public:
    // The dialog whose channel panes follow the signals SignalChannel1Leds,
    // SignalChannel2Leds, SignalChannel1Times and SignalChannel2Times of
    // `source` (the command interface); sets the statistics-active flag.
    SW_Statistics(QWidget* parent, QObject* source);
    // Clears the statistics-active flag.
    ~SW_Statistics() override;

    SW_Statistics(const SW_Statistics&) = delete;
    SW_Statistics& operator=(const SW_Statistics&) = delete;

    SW_OPC* Opc() const { return iOpc_p; }
    SW_RilkLeds* Leds(int channel) const { return channel == 1 ? iLeds1_p : iLeds2_p; }
    SW_RilkTimes* Times(int channel) const { return channel == 1 ? iTimes1_p : iTimes2_p; }

private:
    SW_OPC* iOpc_p = nullptr;
    SW_RilkLeds* iLeds1_p = nullptr;
    SW_RilkTimes* iTimes1_p = nullptr;
    SW_RilkLeds* iLeds2_p = nullptr;
    SW_RilkTimes* iTimes2_p = nullptr;
};

#endif
