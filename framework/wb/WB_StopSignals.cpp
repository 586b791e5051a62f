// The signals of a program: the stop signals blocked at load and taken by
// the orderly stop, the stray ones ignored and told, the fatal ones said.
#include "WB_StopSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>

namespace {

// The real-time signals also count as stray; WB_IsStraySignal tests them as a range.
const int kStraySignals[] = {SIGHUP,  SIGUSR1, SIGUSR2, SIGPIPE,   SIGALRM, SIGVTALRM,
                             SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGXFSZ};
const int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE,  SIGILL,
                             SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU};

struct Named
{
    int signal;
    const char* name;
};
const Named kNames[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},         {SIGQUIT, "SIGQUIT"},
    {SIGILL, "SIGILL"},       {SIGTRAP, "SIGTRAP"},       {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},       {SIGFPE, "SIGFPE"},         {SIGKILL, "SIGKILL"},
    {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"},       {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"},       {SIGTERM, "SIGTERM"},
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGCHLD, "SIGCHLD"},       {SIGCONT, "SIGCONT"},
    {SIGSTOP, "SIGSTOP"},     {SIGTSTP, "SIGTSTP"},       {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},         {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"},     {SIGVTALRM, "SIGVTALRM"},   {SIGPROF, "SIGPROF"},
    {SIGWINCH, "SIGWINCH"},   {SIGIO, "SIGIO"},           {SIGPWR, "SIGPWR"},
    {SIGSYS, "SIGSYS"},
};

// The stray signals noted and not told yet, and the last sender of each.
std::atomic<uint32_t> gNoted[NSIG];
// Only the latest sender is kept, so a report of several signals names the process that sent the
// last one.
std::atomic<int> gSender[NSIG];
// The pipe the stray handler writes a byte into for each (note 1 of the
// header); the write end never blocks.
int gStrayPipe[2] = {-1, -1};
std::atomic<bool> gStrayTaken{false};
// Set by the first successful WB_ReportStraySignals, so that a single thread reads the pipe.
std::atomic<bool> gStrayReported{false};

// The fatal signals' line: the program's name, and the log file's parts.
constexpr size_t kPartRoom = 256;
char gProgram[64];
// True only while the log parts below are complete; SayEnd reads them only after seeing it true.
std::atomic<bool> gLogSet{false};
char gLogPath[PATH_MAX];
char gLogLead[kPartRoom];
char gLogText[kPartRoom];
char gLogEnd[16];
bool gLogDated = false;
// Kept because the fatal handler cannot safely call localtime_r. A later change of daylight saving
// time is not followed until the log is set again.
long gUtcOffset = 0; // seconds east of UTC, taken when the log is set
struct sigaction gBefore[NSIG];

// Appends `text` to the buffer at `at`, at most up to `end`.
char* Put(char* at, const char* end, const char* text)
{
    while (*text != '\0' && at < end)
        *at++ = *text++;
    // No terminator is written: callers either pass on the length or add the zero themselves, and
    // then give an `end` that leaves room for it.
    return at;
}

char* PutNumber(char* at, const char* end, long long value, int width = 0)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negating as unsigned keeps the smallest long long correct, where a signed negation would
    // overflow.
    unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value)
                                       : static_cast<unsigned long long>(value);
    // The digits come out lowest first and are written backwards below. The loop runs at least
    // once, so 0 gives "0".
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    // Pads with zeros up to the width: 7 with width 3 becomes "007". A minus sign is not counted,
    // and the width must fit in `digits`.
    while (n < width)
        digits[n++] = '0';
    if (negative && at < end)
        *at++ = '-';
    while (n > 0 && at < end)
        *at++ = digits[--n];
    return at;
}

bool Among(int signal, const int* list, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (list[i] == signal)
            return true;
    return false;
}

// Continues after partial writes and interruptions, and gives up silently on any other error,
// since the handlers have nowhere to report it.
void WriteAll(int fd, const char* text, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, text, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        text += put;
        size -= static_cast<size_t>(put);
    }
}

// "MM/DD/YYYY hh:mm:ss.mmm" of the local time now (days to a civil date
// after H. Hinnant's days_from_civil, in reverse).
char* PutLocalTime(char* at, const char* end)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + gUtcOffset;
    long long days = local / 86400;
    long long second = local % 86400;
    // Division rounds towards zero, so a time before 1970 needs a step back: -1 becomes day -1,
    // second 86399.
    if (second < 0) {
        second += 86400;
        --days;
    }
    // Days now count from 1 March of year 0, which puts the leap day at the end of a year. 1
    // January 1970 is day 719468: era 4, day of era 135080, year of era 369, day of year 306.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months are counted from March as 0. Day of year 306 gives (1530 + 2) / 153 = 10, so day 1
    // and month 10 - 9 = 1; January and February belong to the next civil year, hence 369 + 1600 +
    // 1 = 1970.
    const long long shifted = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const long long month = shifted < 10 ? shifted + 3 : shifted - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    at = PutNumber(at, end, month, 2);
    at = Put(at, end, "/");
    at = PutNumber(at, end, day, 2);
    at = Put(at, end, "/");
    at = PutNumber(at, end, year, 4);
    at = Put(at, end, " ");
    at = PutNumber(at, end, second / 3600, 2);
    at = Put(at, end, ":");
    at = PutNumber(at, end, second / 60 % 60, 2);
    at = Put(at, end, ":");
    at = PutNumber(at, end, second % 60, 2);
    at = Put(at, end, ".");
    return PutNumber(at, end, now.tv_nsec / 1000000, 3);
}

// "SIGSEGV (11)".
char* PutSignal(char* at, const char* end, int signal)
{
    char name[32];
    WB_SignalName(signal, name, sizeof name);
    at = Put(at, end, name);
    at = Put(at, end, " (");
    at = PutNumber(at, end, signal);
    return Put(at, end, ")");
}

// The line of a fatal signal, on standard error and in the log file.
void SayEnd(int signal)
{
    // Works with fixed buffers and plain system calls only, because the signal may have struck
    // inside malloc or while a lock was held. A line that is too long is cut.
    char line[PATH_MAX];
    const char* end = line + sizeof line;
    char* at = Put(line, end, gProgram);
    at = Put(at, end, ": ended by signal ");
    at = PutSignal(at, end, signal);
    at = Put(at, end, "\n");
    // Standard error comes first, as it needs no open that could fail.
    WriteAll(STDERR_FILENO, line, static_cast<size_t>(at - line));
    if (!gLogSet.load())
        return;
    at = Put(line, end, gLogLead);
    if (gLogDated)
        at = PutLocalTime(at, end);
    at = Put(at, end, gLogText);
    at = PutSignal(at, end, signal);
    at = Put(at, end, gLogEnd);
    // The file is opened only now, by path, so no descriptor has to be kept for it; O_APPEND adds
    // the line after whatever was written before.
    const int fd = ::open(gLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteAll(fd, line, static_cast<size_t>(at - line));
    ::close(fd);
}

// Only counts the signal and wakes the reporting thread; building the text needs the heap, which a
// signal handler must not use.
extern "C" void OnStraySignal(int signal, siginfo_t* info, void*)
{
    // The handler may interrupt code between a failed call and its look at errno, so the value is
    // put back at the end.
    const int saved = errno;
    // The system's own for a write to a stream whose reader has gone.
    const bool ownWrite = signal == SIGPIPE && info != nullptr && info->si_code == SI_USER &&
                          info->si_pid == getpid();
    if (!ownWrite && signal > 0 && signal < NSIG) {
        // The sender is stored before the count rises, so a thread that sees the count finds this
        // sender or a later one.
        gSender[signal].store(info != nullptr ? info->si_pid : 0);
        gNoted[signal].fetch_add(1);
        const char byte = 1;
        // A full pipe loses nothing: the count is already noted, and the bytes waiting in the pipe
        // will wake the thread anyway.
        if (gStrayPipe[1] >= 0) {
            [[maybe_unused]] const ssize_t put = ::write(gStrayPipe[1], &byte, 1);
        }
    }
    errno = saved;
}

extern "C" void OnFatalSignal(int signal, siginfo_t* info, void* context)
{
    const int saved = errno;
    SayEnd(signal);
    // Note 2 of the header: the handler from before takes the signal on.
    const struct sigaction& before = gBefore[signal];
    // The earlier action is restored before anything else runs, so a second fault goes there and
    // not back into this handler. With the default action, returning from a real fault repeats the
    // faulting instruction, and the system then ends the program by the same signal.
    sigaction(signal, &before, nullptr);
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
        before.sa_sigaction(signal, info, context);
    } else if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL &&
               before.sa_handler != SIG_IGN) {
        before.sa_handler(signal);
    } else if (info == nullptr || info->si_code <= 0) {
        // Sent by a process (kill, raise, abort): delivered again once this
        // handler returns.
        raise(signal);
    }
    errno = saved;
}

// The thread of WB_ReportStraySignals.
void ReportStray(std::function<void(const std::string&)> say)
{
    // With all signals blocked here, those sent to the process are handled by other threads and
    // never interrupt `say`.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), "StraySignals");
    for (;;) {
        // The scan comes before the first read, so signals noted before this thread started are
        // told without waiting for a new one.
        for (int signal = 1; signal < NSIG; ++signal) {
            // Reading and clearing in one step loses no signal: one that arrives just afterwards
            // leaves a new count and a new byte for the next round.
            const uint32_t count = gNoted[signal].exchange(0);
            if (count == 0)
                continue;
            // Three hang-ups, for instance, read "SIGHUP (1) from process 4321, 3 times".
            std::string what = WB_SignalName(signal) + " (" + std::to_string(signal) + ") from process " +
                               std::to_string(gSender[signal].load());
            if (count > 1)
                what += ", " + std::to_string(count) + " times";
            say(what);
        }
        char bytes[64];
        // Waits here until the handler writes. One read may take many bytes, as the scan goes by
        // the counts and not by the bytes; a round that finds no counts says nothing.
        const ssize_t got = ::read(gStrayPipe[0], bytes, sizeof bytes);
        if (got == 0 || (got < 0 && errno != EINTR))
            return;
    }
}

} // namespace

// Blocking and unblocking both take their signals from here, so they cannot drift apart.
sigset_t WB_StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// The mask belongs to the calling thread and is inherited by threads it starts later. A thread
// started earlier could still receive a stop signal directly.
void WB_BlockStopSignals()
{
    const sigset_t set = WB_StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Affects only the calling thread; a stop signal that was pending is delivered as soon as it is
// unblocked.
void WB_UnblockStopSignals()
{
    const sigset_t set = WB_StopSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool WB_IsStraySignal(int signal)
{
    // Tested at run time because the C library may reserve some real-time signals, so SIGRTMIN is
    // not a constant there.
    if (signal >= SIGRTMIN && signal <= SIGRTMAX)
        return true;
    return Among(signal, kStraySignals, std::size(kStraySignals));
}

bool WB_IsFatalSignal(int signal)
{
    return Among(signal, kFatalSignals, std::size(kFatalSignals));
}

// Uses no heap, so the fatal handler can call it. The text is cut to fit and always ends in a zero
// when there is room at all: SIGSTKFLT in 8 bytes gives "SIGSTKF" and returns 7.
size_t WB_SignalName(int signal, char* out, size_t room)
{
    if (room == 0)
        return 0;
    const char* end = out + room - 1;
    char* at = out;
    const char* name = nullptr;
    for (const Named& named : kNames)
        if (named.signal == signal)
            name = named.name;
    if (name != nullptr) {
        at = Put(at, end, name);
    } else if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        at = Put(at, end, "SIGRTMIN");
        // The first real-time signal stands without an offset, the third is "SIGRTMIN+2".
        if (signal > SIGRTMIN) {
            at = Put(at, end, "+");
            at = PutNumber(at, end, signal - SIGRTMIN);
        }
    } else {
        at = Put(at, end, "signal ");
        at = PutNumber(at, end, signal);
    }
    *at = '\0';
    return static_cast<size_t>(at - out);
}

std::string WB_SignalName(int signal)
{
    char name[32];
    const size_t length = WB_SignalName(signal, name, sizeof name);
    return std::string(name, length);
}

void WB_IgnoreStraySignals()
{
    // Only the first call does the work; a second one would replace the pipe that the handler and
    // the thread are using.
    if (gStrayTaken.exchange(true))
        return;
    // Created before the handlers are installed, so the first signal already finds it. If this
    // fails, both ends stay -1: signals are still ignored and counted, but never told.
    if (pipe2(gStrayPipe, O_CLOEXEC) == 0)
        fcntl(gStrayPipe[1], F_SETFL, fcntl(gStrayPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action = {};
    action.sa_sigaction = &OnStraySignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many interrupted system calls carry on instead of failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int signal = 1; signal < NSIG; ++signal)
        if (WB_IsStraySignal(signal))
            sigaction(signal, &action, nullptr);
}

void WB_ReportStraySignals(std::function<void(const std::string& what)> say)
{
    // Needs the pipe of WB_IgnoreStraySignals. Without it the call returns before gStrayReported
    // is set, so a later call can still succeed.
    if (gStrayPipe[0] < 0 || gStrayReported.exchange(true))
        return;
    // `say` runs on this detached thread, so whatever it uses must stay valid as long as the
    // program runs.
    std::thread(ReportStray, std::move(say)).detach();
}

void WB_SayFatalSignals(const char* program)
{
    // One byte is held back for the terminator, so a name is cut at 63 bytes.
    const char* end = gProgram + sizeof gProgram - 1;
    *Put(gProgram, end, program != nullptr ? program : "") = '\0';
    struct sigaction action = {};
    action.sa_sigaction = &OnFatalSignal;
    sigemptyset(&action.sa_mask);
    // The alternate stack where a thread has one: a stack overflow is said too.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signal : kFatalSignals) {
        struct sigaction before = {};
        // A signal that already has this handler is skipped: saving it as the earlier one would
        // make OnFatalSignal call itself without end.
        if (sigaction(signal, nullptr, &before) != 0 || before.sa_sigaction == &OnFatalSignal)
            continue;
        // Saved before the handler is installed, since the signal may come right after.
        gBefore[signal] = before;
        sigaction(signal, &action, nullptr);
    }
}

void WB_SaySignals(const char* program, std::function<void(const std::string& line)> also)
{
    WB_SayFatalSignals(program);
    // Copied because the callback uses the name later, on another thread, when `program` may be
    // gone.
    const std::string name = program != nullptr ? program : "";
    WB_ReportStraySignals([name, also = std::move(also)](const std::string& what) {
        const std::string line = name + ": signal " + what + " ignored\n";
        WriteAll(STDERR_FILENO, line.data(), line.size());
        if (also)
            also(line);
    });
}

void WB_SetFatalSignalLog(const std::string& path, bool dated, const std::string& lead,
                          const std::string& text, const std::string& lineEnd)
{
    // Switched off while the parts change and on again as the last step, so a signal arriving in
    // between skips the log rather than using mixed parts. An empty or overlong path leaves it
    // off.
    gLogSet.store(false);
    if (path.empty() || path.size() >= sizeof gLogPath)
        return;
    // Longer texts are cut, keeping the zero at the end: a lead of 300 bytes keeps its first 255.
    const auto copy = [](char* to, size_t room, const std::string& from) {
        const size_t n = std::min(from.size(), room - 1);
        std::memcpy(to, from.data(), n);
        to[n] = '\0';
    };
    copy(gLogPath, sizeof gLogPath, path);
    copy(gLogLead, sizeof gLogLead, lead);
    copy(gLogText, sizeof gLogText, text);
    copy(gLogEnd, sizeof gLogEnd, lineEnd);
    gLogDated = dated;
    const time_t now = time(nullptr);
    tm local{};
    gUtcOffset = localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
    gLogSet.store(true);
}
