// The console reader's start.
#include "LurkMain.h"

#include <cstdio>

#include "LurkConsole.h"
#include "LurkSocket.h"
#include "NL_NetAddress.h"
#include "WB_IpAddress.h"

// Reads the command line into settings, prepares the console, the optional log file and the bound
// socket, then calls the reader's Step until it yields an exit code. The log opens before the
// socket is created, so that socket and bind errors reach it too. Each failed setup step prints
// its message and returns at once.
const char* const LURK_BANNER =
    "Console Reader - Ethernet Diagnosesystem - lurkcon, diagnosis events of rilk";

namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFF;

const char* const kUsage[] = {
    " 1. Argument: IP des lokalen Rechners,\n",
    " 2. Argument: IP des Targets, \n",
    " 3. Argument: PortNummer des lokalen Rechners, \n",
    " 4. Argument: Wenn angegeben: Logdatei-Name.\n",
};

// A decimal port number from 1 to 65535, digits only.
bool ParsePort(const char* text, uint16_t& port)
{
    uint32_t value = 0;
    if (*text == '\0')
        return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(*c - '0');
        // Checked after each digit, so value is at most 65535 before the next multiplication and
        // cannot overflow, however long the text: 65536 is refused at its last digit.
        if (value > 65535)
            return false;
    }
    // Catches 0 and 000; leading zeros alone do no harm, 0080 gives 80.
    if (value == 0)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

std::optional<LurkSettings> LurkParseCommandLine(int argc, const char* const* argv)
{
    if (argc < 4)
        return std::nullopt;
    LurkSettings settings;
    if (!ParsePort(argv[3], settings.localPort))
        return std::nullopt;
    settings.localText = argv[1];
    settings.targetText = argv[2];
    // A bad local address is only noted here; LurkMain reports it together with a failed bind.
    settings.localValid = WB_ParseIpAddress(argv[1], settings.localAddress);
    if (!WB_ParseIpAddress(argv[2], settings.targetAddress))
        settings.targetAddress = kNoAddress;
    // argc counts the program name too, so 5 means four arguments.
    if (argc == 5)
        settings.logFile = argv[4];
    return settings;
}

int LurkMain(int argc, const char* const* argv)
{
    LurkConsole console(stdout, stderr);
    console.SetTitle(LURK_BANNER);
    const std::optional<LurkSettings> settings = LurkParseCommandLine(argc, argv);
    if (!settings) {
        for (const char* line : kUsage)
            console.Print(line);
        return LURK_EXIT_USAGE;
    }
    if (argc == 5 && !console.OpenLog(settings->logFile)) {
        console.Print("Konnte Datei " + settings->logFile + " nicht öffnen !\n");
        return LURK_EXIT_USAGE;
    }
    LurkSocket socket;
    if (socket.Create() != 0) {
        console.Print("Fehler beim Erzeugen des Sockets\n");
        return LURK_EXIT_SOCKET;
    }
    const NL_NetAddress local =
        NL_NetAddress::FromHostOrder(WB_NetToHost(settings->localAddress), settings->localPort);
    // The validity test comes first, so no bind is tried with an address that did not parse.
    if (!settings->localValid || socket.Bind(local.address, local.port) != 0) {
        console.Print("Bind Error\n");
        console.Print("Bitte eingegebene IP Adresse des Rechners prüfen !\n");
        return LURK_EXIT_SOCKET;
    }
    LurkReader reader(socket, console, *settings);
    for (;;) {
        if (std::optional<int> exitCode = reader.Step())
            return *exitCode;
    }
}
