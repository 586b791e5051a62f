// The start-up and shutdown of vantor.
#include "KO_Main.h"

#include <QApplication>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <system_error>

#include "Brand_Kit.h"
#include "Com_Base.h"
#include "ComRpc_LocalServer.h"
#include "DW_MessageBox.h"
#include "FTB_OPCServerBase.h"
#include "IP_OpcInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOC_Messages.h"
#include "KOG_CommandInterface.h"
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "KO_LogFile.h"
#include "KO_LogTaskThread.h"
#include "KO_OPCTaskControl.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"
#include "WB_Process.h"
#include "WB_StopSignals.h"
#include "WB_SystemInfo.h"

KO_INIT_GLOBAL_DATA

namespace {

// How long the process's end waits for the shutdown notices on their way.
constexpr std::chrono::seconds kShutdownNoticeWait{2};

constexpr int kKoAssertError = 0x6668;

// A box needs an application object; a refused instance has none yet, and
// makes one only where a display can show the box (note 1).
void ShowRefusal(int& argc, char** argv, const TOM_String& text)
{
    std::unique_ptr<QApplication> application;
    bool display = qEnvironmentVariableIsSet("DISPLAY") ||
                   qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (display && qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen"))
        application = std::make_unique<QApplication>(argc, argv);
    DW_MessageBox::Stop(Brand_Kit::ProductName(), text);
}

// Takes the single-instance lock; false, after the log line and the box,
// when another instance holds it or the lock file cannot be made (note 4).
bool TakeSingleInstance(WB_NamedMutex& singleInstance, int& argc, char** argv)
{
    const int error = singleInstance.Create(kKoSingleInstanceName);
    if (error == 0)
        return true;
    if (error == EWOULDBLOCK) {
        KO_LogError(Txt::CmdAlreadyRunning, Txt::Empty);
        ShowRefusal(argc, argv, Txt::CmdAlreadyRunning);
        return false;
    }
    const TOM_String detail(QString::fromLocal8Bit(WB_NamedMutex::Path(kKoSingleInstanceName) +
                                                   ": " + std::system_category().message(error)));
    KO_LogError(Txt::CmdInstanceLockFailed, detail);
    ShowRefusal(argc, argv, Txt::CmdInstanceLockFailed + TOM_String(" ") + detail);
    return false;
}

// The arguments after the program name, each after one blank.
TOM_String CommandLine(int argc, char** argv)
{
    TOM_String commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += TOM_String(" ") + TOM_String(QString::fromLocal8Bit(argv[i]));
    return commandLine;
}

// Hands the device strategy to the configuration manager task and waits
// for its answer.
void HandOverDeviceStrategy()
{
    auto* msg_p = static_cast<KOC_TakeDeviceStrategyMsg*>(
        Sys::AllocMsg(sizeof(KOC_TakeDeviceStrategyMsg), KOC_Sig::TakeDeviceStrategy));
    msg_p->deviceStrategy_p = KO_NewDeviceStrategy();
    Sys::Send(&msg_p, Sys::CurrentThreadId(), gConfigManagerTaskId);
    // Sys::Send takes the block.
    KO_ASSERT(msg_p == nullptr, kKoAssertError);
    OseBaseMessage* answer_p = Sys::Receive();
    KO_ASSERT_AS(answer_p->sig_no == KOC_Sig::DeviceStrategyTaken,
                 "msg_p->sig_no == ( ( 140000 + 1000 )+7 )", kKoAssertError);
    Sys::FreeMsg(&answer_p);
}

// The log writer's view of the settings, asked for each line.
class SettingsOfTheLog : public KO_LogFileSettings
{
public:
    explicit SettingsOfTheLog(const KOA_RegistryInterface& settings) : iSettings(settings) {}
    TOM_String LogFile() const override { return iSettings.Logfile(); }
    TOM_String BackupFile() const override { return iSettings.Backupfile(); }
    uint32_t LogFileSize() const override { return iSettings.Logfilesize(); }

private:
    const KOA_RegistryInterface& iSettings;
};

} // namespace

int KO_Main(int& argc, char** argv)
{
    WB_NamedMutex singleInstance;
    if (!TakeSingleInstance(singleInstance, argc, argv))
        return -1;
    qInstallMessageHandler(&KO_LogTaskThread::MessageHandler);
    WB_SystemInfo::Init();
    if (int error = WB_SetHighPriorityClass(); error != 0) {
        KO_LogInfo(Txt::StartPriorityRefused, TOM_String(static_cast<int32_t>(error)));
    }
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.Load();
    // From here every line goes to the log file the settings name (note 2).
    SettingsOfTheLog logSettings(settings);
    KO_LogFile logFile(logSettings);
    logFile.Install();
    // A stray signal is one Info line; a fatal one says the end in the log
    // file before it ends the server.
    WB_ReportStraySignals([text = Txt::LogSignalIgnored](const std::string& what) {
        KO_LogInfo(text, TOM_String(QString::fromStdString(what)));
    });
    WB_SayFatalSignals("vantor");
    IP_OpcInfo::BuildPropertyTable();

    KOG_CommandInterface gui(argc, argv);
    WB_QuitEventLoopOnSignals();
    // Blocked since the program was loaded (main.cpp): one that came in the
    // meantime stops the server now, in order.
    WB_UnblockStopSignals();
    std::set_new_handler(&KO_LogTaskThread::FatalAppError);
    TOM_String commandLine = CommandLine(argc, argv);
    if (!gMainTask.HandleCommandLine(QCoreApplication::instance(), commandLine)) {
        singleInstance.Release();
        // A registration that failed is said in the exit status as well.
        return gMainTask.CommandFailed() ? 1 : 0;
    }
    gui.Initialize();
    // The main task's class object is served to clients in other processes
    // as well.
    ComRpc_InstallLocalServer();

    KO_OPCTaskControl taskControl;
    const bool served = taskControl.Start();
    if (served && settings.Showicon() != 0) {
        KO_LogTaskThread::ShowTaskBarIcon();
    }
    HandOverDeviceStrategy();
    if (served)
        gui.Exec();

    // Clients that come from now on find no server here (note 3).
    gMainTask.RevokeClassObject();
    KO_LogTaskThread::HideTaskBarIcon();
    taskControl.Exit();
    // The main task's end sent every client its shutdown notice, each from
    // a thread of its own; the connections close at the process's end.
    OPCServerBase::WaitForShutdownNotices(kShutdownNoticeWait);
    singleInstance.Release();
    CoUninitialize();
    return served ? 0 : -1;
}

// Notes
// 1. A second instance stops before anything is set up, so the box of its
//    refusal comes before the application object. It writes the text to
//    standard error in any case; a window needs a display, and the
//    offscreen platform (tests, services) has nobody to answer it.
// 2. The settings' own complaints while they load go to standard error: the
//    log file's name is one of them. The writer lives until main returns,
//    after every task has stopped; it uninstalls itself then.
// 3. The class's socket goes before the instance lock: the next instance
//    that takes the lock finds the socket's name free. An instance whose
//    class object was refused serves nobody; it stops what it started and
//    ends with -1, as a second instance does.
// 4. Only a lock that another process holds means a running instance. A
//    lock file that cannot be made (a missing or read-only pipe folder, no
//    rights) is named with the system's reason: the operator has nothing
//    to quit, and "currently running" would send them looking for one.
