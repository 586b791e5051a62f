// The OPC server's main task: server state, start time, command line.
#include "KOS_MainTask.h"

#include "Brand_Kit.h"
#include "DW_MessageBox.h"
#include "EV_Events.h"
#include "Com_Categories.h"
#include "Com_DataTransfer.h"
#include "Com_Object.h"
#include "Com_Opc.h"
#include "ComRpc_LocalServer.h"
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

// The formats of the groups' data streams.
const UINT gOpcStmFormatData = RegisterClipboardFormat("OPCSTMFORMATDATA");
// Windows gives the same number for the same name in every process, so a client that registers
// these names can match the streams' formats.
const UINT gOpcStmFormatDataTime = RegisterClipboardFormat("OPCSTMFORMATDATATIME");
const UINT gOpcStmFormatWriteComplete = RegisterClipboardFormat("OPCSTMFORMATWRITECOMPLETE");

namespace {

constexpr LCID kCategoryLocale = 0x409;

Com_Ptr<ICatRegister> CategoryManager(HRESULT& hr)
{
    Com_Ptr<ICatRegister> manager;
    hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                          IID_ICatRegister, manager.OutVoid());
    return manager;
}

} // namespace

HRESULT CreateComponentCategory(REFGUID catid, const TOM_String& description)
{
    HRESULT hr;
    Com_Ptr<ICatRegister> manager = CategoryManager(hr);
    if (FAILED(hr))
        return hr;
    std::u16string text = description.toStdU16String();
    CATEGORYINFO info = Com_MakeCategoryInfo(catid, kCategoryLocale, text.c_str());
    return manager->RegisterCategories(1, &info);
}

namespace {

// One mark of `clsid` in a category, set or taken away.
HRESULT ChangeCategoryMark(REFCLSID clsid, REFGUID catid,
                           HRESULT (ICatRegister::*change)(REFCLSID, ULONG, CATID*))
{
    HRESULT hr;
    Com_Ptr<ICatRegister> manager = CategoryManager(hr);
    if (FAILED(hr))
        return hr;
    // The interface takes a pointer to a non-const CATID, hence the local copy.
    CATID id = catid;
    return (manager.Get()->*change)(clsid, 1, &id);
}

} // namespace

HRESULT RegisterCLSIDInCategory(REFCLSID clsid, REFGUID catid)
{
    return ChangeCategoryMark(clsid, catid, &ICatRegister::RegisterClassImplCategories);
}

HRESULT UnRegisterCLSIDInCategory(REFCLSID clsid, REFGUID catid)
{
    return ChangeCategoryMark(clsid, catid, &ICatRegister::UnRegisterClassImplCategories);
}

// Each step runs only when the result before it was a success, and a category is created before
// the class is marked in it. What earlier steps wrote stays when a later one fails.
bool KOS_MainTask::RegisterServer()
{
    const CLSID clsid = Brand_Kit::OPCServerClsid();
    HRESULT hr = KOS_Server::UpdateRegistry(true);
    if (SUCCEEDED(hr))
        hr = CreateComponentCategory(CATID_OPCDAServer10, Txt::ServerCategoryDa10);
    if (SUCCEEDED(hr)) {
        RegisterCLSIDInCategory(clsid, CATID_OPCDAServer10); // the next steps tell
        hr = CreateComponentCategory(CATID_OPCDAServer20, Txt::ServerCategoryDa20);
    }
    if (SUCCEEDED(hr))
        hr = RegisterCLSIDInCategory(clsid, CATID_OPCDAServer20);
    return SUCCEEDED(hr);
}

// Both marks are taken away even when the registry update fails, and only that update decides the
// result, so a mark that was not there does not fail the command.
bool KOS_MainTask::UnregisterServer()
{
    const CLSID clsid = Brand_Kit::OPCServerClsid();
    HRESULT hr = KOS_Server::UpdateRegistry(false);
    // The categories themselves stay: other servers implement them too.
    UnRegisterCLSIDInCategory(clsid, CATID_OPCDAServer10);
    UnRegisterCLSIDInCategory(clsid, CATID_OPCDAServer20);
    return SUCCEEDED(hr);
}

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
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The task's own thread enters the apartment once.
    KO_ASSERT(SUCCEEDED(hr), kErrApartment);
    Com_Ptr<IUnknown> factory;
    DWORD cookie = 0;
    hr = Com_CreateClassFactory(&KOS_Server::Create, IID_IUnknown, factory.OutVoid());
    if (SUCCEEDED(hr))
        hr = CoRegisterClassObject(Brand_Kit::OPCServerClsid(), factory.Get(),
                                   CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie);
    // Clients cannot connect then; the task still serves its queue.
    if (hr != S_OK)
        KO_LogError(Txt::ServerClassObjectRefused, TOM_String(static_cast<uint32_t>(hr), 16));
    {
        // The result is published after a failure too, or WaitClassObject would block for good.
        // The cookie is then still 0, which tells RevokeClassObject that there is nothing to
        // revoke.
        std::lock_guard<std::mutex> guard(iClassLock);
        iClassDone = true;
        iClassResult = hr;
        iClassCookie = cookie;
    }
    // Notified after the lock is released, so that a woken thread does not block on it at once.
    iClassRegistered.notify_all();
    return hr;
}

HRESULT KOS_MainTask::WaitClassObject()
{
    std::unique_lock<std::mutex> lock(iClassLock);
    // The predicate covers a caller that comes after the registration, which returns at once, and
    // wake-ups without a notification.
    iClassRegistered.wait(lock, [this] { return iClassDone; });
    return iClassResult;
}

// True means that nothing is left to serve. The first idle call withdraws the class; later calls
// skip the idle test and only ask whether the last creations and servers have gone.
bool KOS_MainTask::WithdrawWhenIdle()
{
    if (!iWithdrawn.load() &&
        (KOS_Server::LiveCount() != 0 || ComRpc_ClientsAtWork(Brand_Kit::OPCServerClsid())))
        return false;
    // Set before iCreating is read, while EnterCreation counts itself before it reads this flag.
    // Whichever way the two threads interleave, either the creation sees the withdrawal and is
    // refused, or this method sees its count and answers false. Swapping either pair of steps
    // would let both miss each other.
    iWithdrawn.store(true);
    RevokeClassObject();
    // A client whose server object was being made as the class went is
    // served to its end; its release asks again.
    return iCreating.load() == 0 && KOS_Server::LiveCount() == 0;
}

// After true the caller must call LeaveCreation once; after false it must not, as the count has
// already been taken back here. A missing LeaveCreation would keep WithdrawWhenIdle from ever
// answering true.
bool KOS_MainTask::EnterCreation()
{
    iCreating.fetch_add(1);
    if (!iWithdrawn.load())
        return true;
    iCreating.fetch_sub(1);
    return false;
}

void KOS_MainTask::LeaveCreation()
{
    iCreating.fetch_sub(1);
}

void KOS_MainTask::RevokeClassObject()
{
    DWORD cookie = 0;
    {
        // The swap takes the cookie out under the lock, so a second or concurrent call finds 0 and
        // the class is revoked once. The COM call itself runs outside the lock, which
        // WaitClassObject also needs.
        std::lock_guard<std::mutex> guard(iClassLock);
        std::swap(cookie, iClassCookie);
    }
    if (cookie != 0)
        CoRevokeClassObject(cookie);
}

void KOS_MainTask::Shutdown(OseBaseMessage** msg)
{
    // Held over the whole walk so that the list keeps still; being recursive, it can be taken
    // again on this thread during a notification. The clients are told before the task's own
    // shutdown runs.
    std::lock_guard<std::recursive_mutex> guard(OPCServerBase::ServerListLock());
    for (OPCServerBase* server_p : OPCServerBase::LiveServers())
        server_p->NotifyShutdown(Txt::CmdShutdownReason);
    TOS_Task::Shutdown(msg);
}

void KOS_MainTask::Run()
{
    // The result is not needed here: it is already logged and stored for WaitClassObject, and the
    // queue is served either way.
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
    // Stored before the event is posted, so whoever reacts to the event already reads the new
    // state.
    iState.store(state);
    // The callers know the five states.
    KO_ASSERT(state >= STATE_RUNNING && state <= STATE_TEST, kErrBadState);
    TOM_String text = StateText(state);
    KO_LogInfo(Txt::StateNewStatus, text);
    // The test state goes out under a number of its own; the other four share one and differ only
    // in their text.
    int32_t number = state == STATE_TEST ? kFeedbackTestState : kFeedbackState;
    KOG_CommandInterface::PostEvent(new EV_Feedback(number, 0, text));
}

// True lets the start go on; false ends it, also after a command that succeeded. iCommandFailed
// tells a failed registration or unregistration from one that worked.
bool KOS_MainTask::HandleCommandLine(QCoreApplication*, const TOM_String& commandLine)
{
    KO_LogDebug(Txt::StartCommandLine, commandLine);
    SetStatus(STATE_NO_CONFIG);
    if (commandLine.size() > kMaxCommandLine) {
        KO_LogError(Txt::CmdTooManyArguments, Txt::Empty);
        return false;
    }
    // The hyphen stands last in the brackets and so means itself. "/Abc -Def" becomes "abc" and
    // "def", the empty parts between separators being dropped; a word with a hyphen inside, such
    // as "ab-cd", is split in two.
    static const QRegularExpression kSeparators(QStringLiteral("[ /-]"));
    const QStringList words =
        commandLine.toLower().split(kSeparators, Qt::SkipEmptyParts);
    // Words are taken in order, and the first one that is not the embedding word ends the loop, so
    // anything after a register command is not looked at. An empty command line falls through to
    // true.
    for (const QString& word : words) {
        if (TOM_String(word) == Txt::CmdEmbedding) {
            iStartedByCom.store(true);
            continue;
        }
        if (TOM_String(word) == Txt::CmdRegServer) {
            if (!RegisterServer()) {
                iCommandFailed = true;
                DW_MessageBox::Stop(Brand_Kit::ProductName(), Txt::CmdRegistrationFailed);
            }
            return false;
        }
        if (TOM_String(word) == Txt::CmdUnRegServer) {
            if (!UnregisterServer()) {
                iCommandFailed = true;
                DW_MessageBox::Stop(Brand_Kit::ProductName(), Txt::CmdUnregistrationFailed);
            }
            return false;
        }
        DW_MessageBox::Stop(Brand_Kit::ProductName(),
                            Txt::CmdWrongParameter + Txt::CmdParameterSeparator + TOM_String(word));
        return false;
    }
    return true;
}
