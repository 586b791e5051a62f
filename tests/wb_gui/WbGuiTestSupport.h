// Shared pieces of the GUI-side tests: the application object (offscreen)
// and a command interface that records the events posted to it.
#ifndef WB_GUI_TEST_SUPPORT_H
#define WB_GUI_TEST_SUPPORT_H

#include <QApplication>
#include <QCoreApplication>

#include <vector>

#include "EV_Events.h"
#include "KOG_CommandInterface.h"
#include "../support/QtTestApplication.h"

// The one application object of the test process.
inline QApplication& TestApplication() { return QtTestApplication<QApplication>("test_wb_gui"); }

// Records the event numbers it receives, in order.
class RecordingCommandInterface : public KOG_CommandInterface
{
public:
    std::vector<int32_t> numbers;

    // Delivers what is queued for this thread's objects.
    std::vector<int32_t> Delivered()
    {
        QCoreApplication::sendPostedEvents();
        return numbers;
    }

protected:
    void HandleEvent(QEvent* event) override
    {
        numbers.push_back(static_cast<EV_BaseEvent*>(event)->GetEventNumber());
    }
};

#endif
