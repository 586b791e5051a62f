// The branding of this edition of the server: product name, vendor, about
// text, registry key, logo and icon, the OPC server's class id, two resource
// ids of the server program, two feature switches and the online-help
// locations. Every value is a constant of the library; another edition is
// made by building the library with other values.
#ifndef BRAND_KIT_H
#define BRAND_KIT_H

#include "wb/ole/Ole.h"

// Marks what the library exports; everything else stays hidden.
#define BRANDKIT_EXPORT __attribute__((visibility("default")))

// Static accessors only: no object of this class is ever made. Text results
// are zero-terminated and live as long as the library, and every call returns
// the same address.
class BRANDKIT_EXPORT Brand_Kit {
public:
    Brand_Kit() = delete;

    // The about box's text: the vendor and two contact lines, separated by
    // line feeds.
    static const char* AboutText();
    // Whether configuration files of the type "Resource" may be loaded.
    static bool AutoConfigAllowed();
    // The 16x16 window icon as XPM lines (header, colours, rows).
    static const char* const* Icon();
    // The id of the tray icon among the server program's own resources.
    static DWORD IconResId();
    // The 90x55 logo of the about box as XPM lines.
    static const char* const* Logo();
    // The class id of the OPC server object.
    static CLSID OPCServerClsid();
    // The id of the server program's registration script resource.
    static DWORD OPCServerResId();
    // Whether configurations may be edited and saved.
    static bool ParametrizeAllowed();
    // The product's name, used wherever the product is named.
    static const char* ProductName();
    // The key below HKEY_LOCAL_MACHINE that holds all server settings.
    static const char* RegistryLocalMachine();
    // The vendor as the OPC server reports it in its status.
    static const char* Vendor();
};

// Help contexts: locations in the compiled help file, "file::/page" with an
// optional "#anchor".
extern BRANDKIT_EXPORT const char* const IDS_HELP_MAIN;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DEFAULT_CONTEXT;

// Contexts of the data-tree nodes, by node kind.
extern BRANDKIT_EXPORT const char* const IDS_HELP_CONTEXT_ROOT;
extern BRANDKIT_EXPORT const char* const IDS_HELP_CONTEXT_RESOURCE_BUSCOM;
extern BRANDKIT_EXPORT const char* const IDS_HELP_CONTEXT_RESOURCE_OPC;
extern BRANDKIT_EXPORT const char* const IDS_HELP_CONTEXT_RESOURCE_QUERN4;
extern BRANDKIT_EXPORT const char* const IDS_HELP_CONTEXT_MODULE_QUERN4;
extern BRANDKIT_EXPORT const char* const IDS_HELP_CONTEXT_VARIABLE_BUSCOM;
extern BRANDKIT_EXPORT const char* const IDS_HELP_CONTEXT_VARIABLE_QUERN4;
extern BRANDKIT_EXPORT const char* const IDS_HELP_CONTEXT_PROPERTY_DYN_VALUE;
extern BRANDKIT_EXPORT const char* const IDS_HELP_CONTEXT_PROPERTY_STAT_VALUE;

// Contexts of the operator window's dialogs and property pages.
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_ROOT;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_RESOURCE_BUSCOM;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_RESOURCE_QUERN4;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_RESOURCE_OPC;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_MODULE_QUERN4;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_VARIABLE_DYN_VALUE;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_VARIABLE_STAT_VALUE;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_NEVRO;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_LOGFILES;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_WINDOW;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_INSERT;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_UPDATE;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_REMOVE;
extern BRANDKIT_EXPORT const char* const IDS_HELP_DIALOG_PRINT;

#endif
