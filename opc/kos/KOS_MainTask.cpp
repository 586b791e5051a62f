// The OPC server's main task: server state, start time, command line.
#include "KOS_MainTask.h"

#include "Brand_Kit.h"
#include "DW_MessageBox.h"
#include "EV_Events.h"
#include "Com_Object.h"
#include "KOG_CommandInterface.h"
#include "KOS_Server.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

#include <QRegularExpression>

KO_INIT_GLOBAL_DATA

KOS_MainTask gMainTask;
uint32_t gMainTaskId = 0;

// The global gMainTask is built during static initialisation, so the start time is taken before
// main runs. GetSystemTimeAsFileTime gives it in UTC.
KOS_MainTask::KOS_MainTask() : iStartTime{}, iState(STATE_NO_CONFIG), iStartedByCom(false)
{
    GetSystemTimeAsFileTime(&iStartTime);
}

KOS_MainTask::~KOS_MainTask() = default;

void KOS_MainTask::Init(OseBaseMessage** msg)
{
    if (msg != nullptr)
        Sys::FreeMsg(msg);
}

HRESULT KOS_MainTask::RegisterClassObject()
{
    // COM is initialised per thread, so this method must run on the task's own thread, as it does
    // from Run. S_FALSE, for a thread that was already initialised, also passes the check below.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The task's own thread enters the apartment once.
    KO_ASSERT(SUCCEEDED(hr), kErrApartment);
    Com_Ptr<IUnknown> factory;
    hr = Com_CreateClassFactory(&KOS_Server::Create, IID_IUnknown, factory.OutVoid());
    // COM takes its own reference to the factory when it registers it, so the local pointer may be
    // released at the end of this method. With REGCLS_MULTIPLEUSE the one registration serves any
    // number of activations.
    if (SUCCEEDED(hr))
        hr = CoRegisterClassObject(Brand_Kit::OPCServerClsid(), factory.Get(),
                                   CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE,
                                   &iClassCookie);
    // Clients cannot connect then; the task still serves its queue.
    if (hr != S_OK)
        KO_LogError(Txt::ServerClassObjectRefused, TOM_String(static_cast<uint32_t>(hr), 16));
    return hr;
}

void KOS_MainTask::Shutdown(OseBaseMessage** msg)
{
    // Held until the method returns, so also during the base class's Shutdown. The mutex is
    // recursive, so code called from here can lock the list again on this thread.
    std::lock_guard<std::recursive_mutex> guard(OPCServerBase::ServerListLock());
    for (OPCServerBase* server_p : OPCServerBase::LiveServers())
        server_p->NotifyShutdown(Txt::CmdShutdownReason);
    TOS_Task::Shutdown(msg);
}

void KOS_MainTask::Run()
{
    RegisterClassObject();
    for (;;) {
        OseBaseMessage* msg_p = Sys::Receive();
        Dispatch(&msg_p);
    }
}

TOM_String KOS_MainTask::StateText(uint32_t state)
{
    switch (state) {
    case STATE_RUNNING:
        return Txt::StateRunning;
    case STATE_FAILED:
        return Txt::StateFailed;
    case STATE_NO_CONFIG:
        return Txt::StateNoConfig;
    case STATE_SUSPENDED:
        return Txt::StateSuspended;
    case STATE_TEST:
        return Txt::StateTestMode;
    default:
        return TOM_String();
    }
}

void KOS_MainTask::SetStatus(uint32_t state)
{
    // Stored before the event is posted, so that whoever reacts to the event already reads the new
    // state. The range check below relies on STATE_RUNNING being the lowest number and STATE_TEST
    // the highest.
    iState.store(state);
    // The callers know the five states.
    KO_ASSERT(state >= STATE_RUNNING && state <= STATE_TEST, kErrBadState);
    TOM_String text = StateText(state);
    KO_LogInfo(Txt::StateNewStatus, text);
    int32_t number = state == STATE_TEST ? kFeedbackTestState : kFeedbackState;
    KOG_CommandInterface::PostEvent(new EV_Feedback(number, 0, text));
}

bool KOS_MainTask::HandleCommandLine(QCoreApplication*, const TOM_String& commandLine)
{
    KO_LogDebug(Txt::StartCommandLine, commandLine);
    // Comes before the checks, so the state is set and announced even when the command line is
    // then refused.
    SetStatus(STATE_NO_CONFIG);
    if (commandLine.size() > kMaxCommandLine) {
        KO_LogError(Txt::CmdTooManyArguments, Txt::Empty);
        return false;
    }
    // The hyphen is last in the character class and therefore literal. It separates words
    // anywhere, not only in front of them: "-Embedding" gives "embedding", but "a-b" gives "a" and
    // "b".
    static const QRegularExpression kSeparators(QStringLiteral("[ /-]"));
    const QStringList words =
        commandLine.toLower().split(kSeparators, Qt::SkipEmptyParts);
    // An empty command line has no words and is accepted. The first unknown word ends the loop
    // with a message; iStartedByCom stays set if an earlier word set it.
    for (const QString& word : words) {
        if (TOM_String(word) == Txt::CmdEmbedding) {
            iStartedByCom.store(true);
            continue;
        }
        DW_MessageBox::Stop(Brand_Kit::ProductName(),
                            Txt::CmdWrongParameter + Txt::CmdParameterSeparator + TOM_String(word));
        return false;
    }
    return true;
}
