// The values of this edition. All of them are constants, so loading the
// library runs no code and the accessors only hand out their addresses.
#include "Brand_Kit.h"

#include "Brand_Kit_internal.h"

namespace {

// Holds the product's identity as compile-time constants: names, about text, registry path, class
// id, resource ids, feature switches and help page addresses. The first group is private to this
// source and read through the Brand_Kit accessors, while the help addresses are plain
// namespace-scope pointers used without an accessor. The icon and logo tables come from the
// internal header's declarations.
constexpr char kProductName[] = "KOVA OPC-Server";
constexpr char kVendor[] = "KOVA Safety Controls GmbH";
// The adjacent literals join into one string of three lines; the last has no line break at its
// end.
constexpr char kAboutText[] =
    "KOVA Safety Controls GmbH\n"
    "Werkstrasse 14, 70565 Stuttgart, Germany\n"
    "Support: +49 711 5550 100, support@kova.example";
// Each doubled backslash is one separator. The path names no root key, so the caller has to supply
// it. Its last part repeats the text of kProductName without being derived from it, so a change to
// one leaves the other as it was.
constexpr char kRegistryLocalMachine[] = "SOFTWARE\\KOVA\\KOVA OPC-Server";

// {5C3E91A4-7D28-4B6F-A0E3-2F84C6D17B95}
constexpr CLSID kOPCServerClsid = {
    0x5C3E91A4, 0x7D28, 0x4B6F, {0xA0, 0xE3, 0x2F, 0x84, 0xC6, 0xD1, 0x7B, 0x95}};

constexpr DWORD kIconResId = 200;
constexpr DWORD kOPCServerResId = 33000;
constexpr bool kParametrizeAllowed = true;
constexpr bool kAutoConfigAllowed = true;

} // namespace

// The returned text has static storage: it stays valid while the library is loaded and must not be
// freed.
const char* Brand_Kit::AboutText() { return kAboutText; }
bool Brand_Kit::AutoConfigAllowed() { return kAutoConfigAllowed; }
const char* const* Brand_Kit::Icon() { return gBrandKitIcon; }
DWORD Brand_Kit::IconResId() { return kIconResId; }
const char* const* Brand_Kit::Logo() { return gBrandKitLogo; }
// Returned by value, so the caller gets its own copy, unlike the strings.
CLSID Brand_Kit::OPCServerClsid() { return kOPCServerClsid; }
DWORD Brand_Kit::OPCServerResId() { return kOPCServerResId; }
bool Brand_Kit::ParametrizeAllowed() { return kParametrizeAllowed; }
const char* Brand_Kit::ProductName() { return kProductName; }
const char* Brand_Kit::RegistryLocalMachine() { return kRegistryLocalMachine; }
const char* Brand_Kit::Vendor() { return kVendor; }

// Pages of the help file; several contexts share a page.
const char* const IDS_HELP_MAIN = "kos_help.chm::/contents.htm";
// A const pointer at namespace scope has internal linkage in C++ unless an earlier declaration
// says extern, so other sources can link to these names only through such a declaration.
const char* const IDS_HELP_DEFAULT_CONTEXT = "kos_help.chm::/contents.htm";

const char* const IDS_HELP_CONTEXT_ROOT = "kos_help.chm::/menu.htm#root";
// The contexts from here to the static value property all open the same page, but each keeps its
// own name, so one can be redirected without touching its users.
const char* const IDS_HELP_CONTEXT_RESOURCE_BUSCOM = "kos_help.chm::/menu-11.htm";
const char* const IDS_HELP_CONTEXT_RESOURCE_OPC = "kos_help.chm::/menu-11.htm";
const char* const IDS_HELP_CONTEXT_RESOURCE_QUERN4 = "kos_help.chm::/menu-11.htm";
const char* const IDS_HELP_CONTEXT_MODULE_QUERN4 = "kos_help.chm::/menu-11.htm";
const char* const IDS_HELP_CONTEXT_VARIABLE_BUSCOM = "kos_help.chm::/menu-11.htm";
const char* const IDS_HELP_CONTEXT_VARIABLE_QUERN4 = "kos_help.chm::/menu-11.htm";
const char* const IDS_HELP_CONTEXT_PROPERTY_DYN_VALUE = "kos_help.chm::/menu-11.htm";
const char* const IDS_HELP_CONTEXT_PROPERTY_STAT_VALUE = "kos_help.chm::/menu-11.htm";

const char* const IDS_HELP_DIALOG_ROOT = "kos_help.chm::/menu-9.htm";
const char* const IDS_HELP_DIALOG_RESOURCE_BUSCOM = "kos_help.chm::/menu-15.htm#pgfId-1003038";
const char* const IDS_HELP_DIALOG_RESOURCE_QUERN4 = "kos_help.chm::/menu-15.htm#pgfId-1003050";
// Without a part after '#', the page opens at its top; the neighbouring entries jump to an anchor
// within the same page.
const char* const IDS_HELP_DIALOG_RESOURCE_OPC = "kos_help.chm::/menu-15.htm";
const char* const IDS_HELP_DIALOG_MODULE_QUERN4 = "kos_help.chm::/menu-15.htm#pgfId-1003057";
const char* const IDS_HELP_DIALOG_VARIABLE_DYN_VALUE = "kos_help.chm::/menu-15.htm#pgfId-1003059";
// Same anchor as the dynamic value: both dialogs share one section.
const char* const IDS_HELP_DIALOG_VARIABLE_STAT_VALUE = "kos_help.chm::/menu-15.htm#pgfId-1003059";
const char* const IDS_HELP_DIALOG_NEVRO = "kos_help.chm::/menu-9.htm#pgfId-998484";
const char* const IDS_HELP_DIALOG_LOGFILES = "kos_help.chm::/menu-9.htm#pgfId-998760";
const char* const IDS_HELP_DIALOG_WINDOW = "kos_help.chm::/menu-9.htm#pgfId-998782";
const char* const IDS_HELP_DIALOG_INSERT = "kos_help.chm::/menu-12.htm";
const char* const IDS_HELP_DIALOG_UPDATE = "kos_help.chm::/menu-13.htm";
const char* const IDS_HELP_DIALOG_REMOVE = "kos_help.chm::/menu-14.htm";
const char* const IDS_HELP_DIALOG_PRINT = "kos_help.chm::/menu-7.htm";
