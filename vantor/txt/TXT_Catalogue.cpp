// The definitions of the catalogue texts, in catalogue order: this order is
// the order of construction, and the reverse order of destruction.
#include "TXT_Catalogue.h"

#include "Sys_Global.h"

#include <utility>
#include <vector>

// All catalogue constants are built ahead of the ordinary static objects of
// every other unit (note 1).
#define TXT_INIT_PRIORITY 1000
// Defines the fixed texts of the program as constant string objects, plus ComMessageName, which
// finds the name that belongs to a message id. The macro gives each text the early init priority,
// and a hook object ahead of them calls InitGlobalData before the first one is built. Some texts
// are complete; others hold markers (@@1, %1 or printf fields) or blanks at their ends that the
// using code has to fill or rely on. ComMessageName builds its own table on its first call and
// falls back to Empty for an id it does not know.
#define TXT_CONSTANT [[gnu::init_priority(TXT_INIT_PRIORITY)]] const TOM_String

namespace {
// The per-unit global-data hook runs before the first constant.
struct GlobalDataHook {
    // The default member initializer makes the call a part of building the object, so defining one
    // object is enough to run InitGlobalData. The result is only stored; nothing in this unit
    // reads it.
    bool iResult = InitGlobalData();
};
// It has the same priority as the texts, so its place decides: it is built first because it is
// defined above them, and a text moved above it would be built before InitGlobalData has run.
// Without the attribute it would be built after the whole catalogue. The const object needs no
// written constructor because iResult has an initializer.
[[gnu::init_priority(TXT_INIT_PRIORITY)]] [[maybe_unused]] const GlobalDataHook gGlobalDataHook;
} // namespace

namespace Txt {

// Connection states of a controller link.
TXT_CONSTANT LinkStateChange("@@1 ( id: @@2 ) : @@3");
// A const object at namespace scope is private to its unit unless an earlier declaration says
// extern. A new text therefore needs an extern declaration in the included header as well as its
// line here, or other units cannot link to it.
TXT_CONSTANT LinkNotConnected("Not connected");
// The state texts fit the third marker of LinkStateChange, for example "Rack1 ( id: 12 ) :
// Connected on channel one". They have no full stop, so they can also stand alone in a column.
TXT_CONSTANT LinkConnectedOnChannelOne("Connected on channel one");
TXT_CONSTANT LinkConnectedOnChannelTwo("Connected on channel two");
TXT_CONSTANT LinkConnectedOnBothChannels("Connected on both channels");

// The empty text.
TXT_CONSTANT Empty("");

// Property groups.
TXT_CONSTANT PropertiesSuffix("_Properties");

// OPC item property descriptions.
TXT_CONSTANT PropCanonicalDataType("Item Cannonical Data Type");
// Item Value, Item Quality and the like are the wordings OPC Data Access gives for its standard
// properties. Rewording one makes this server describe a standard property differently from other
// servers.
TXT_CONSTANT PropValue("Item Value");
TXT_CONSTANT PropQuality("Item Quality");
TXT_CONSTANT PropTimestamp("Item Timestamp");
TXT_CONSTANT PropAccessRights("Item Access Rights");
TXT_CONSTANT PropScanRate("Server Scan Rate");
TXT_CONSTANT PropEuUnits("EU Units");
TXT_CONSTANT PropDescription("Item Description");
TXT_CONSTANT PropHighEu("High EU");
TXT_CONSTANT PropLowEu("Low EU");
TXT_CONSTANT PropHighInstrumentRange("High Instrument Range");
TXT_CONSTANT PropLowInstrumentRange("Low Instrument Range");
TXT_CONSTANT PropContactCloseLabel("Contact Close Label");
TXT_CONSTANT PropContactOpenLabel("Contact Open Label");
TXT_CONSTANT PropTimezone("Item Timezone");
TXT_CONSTANT PropDefaultDisplay("Default Display");
TXT_CONSTANT PropForegroundColor("Current Foreground Color");
TXT_CONSTANT PropBackgroundColor("Current Background Color");
TXT_CONSTANT PropBlink("Current Blink");
TXT_CONSTANT PropBmpFile("BMP File");
TXT_CONSTANT PropSoundFile("Sound File");
TXT_CONSTANT PropHtmlFile("HTML File");
TXT_CONSTANT PropAviFile("AVI File");
TXT_CONSTANT PropChannelInUse("Channel in use");
TXT_CONSTANT PropMode("Mode");
TXT_CONSTANT PropModeText("Text for Mode");
// Per mille and per cent name the same limit in different units: 250 per mille is 25 per cent.
// Exchanging this constant with the next one misstates a value by a factor of ten.
TXT_CONSTANT PropLimitPerMille("Limitvalue in per mille");
TXT_CONSTANT PropLimitPerCent("Limitvalue in per cent");
TXT_CONSTANT PropCurrentPerCent("Currentvalue in per cent");

// Mode texts of property 5102.
TXT_CONSTANT ModeLimitLow("Actuating direction of the linit value: L (Low)");
TXT_CONSTANT ModeLimitHigh("Actuating direction of the linit value: H (High)");
TXT_CONSTANT ModeGradientPositive("Rate-of-change monitoring: positive gradient");
TXT_CONSTANT ModeGradientNegative("Rate-of-change monitoring: negative gradient");
TXT_CONSTANT ModeGradientAbsolute("Rate-of-change monitoring: absolute gradient");

// Further own property descriptions.
TXT_CONSTANT PropConnectionState("Connection state of item.");
TXT_CONSTANT PropConnectionStateText("Text for Connection state of item.");
TXT_CONSTANT PropBinaryValue("Value in a binary representation");
TXT_CONSTANT PropHexValue("Value in a hexadecimal representation");
TXT_CONSTANT PropTimeInMs("Time in ms");
TXT_CONSTANT PropProcessLow("Process Low Value");
TXT_CONSTANT PropProcessHigh("Process High Value");
TXT_CONSTANT PropProcessOriginal("Process Original Value");

// Buttons, dialog messages, log and about box.
TXT_CONSTANT ButtonOk("&Ok");
// In Qt button and menu texts the ampersand is not shown; it makes the next letter the Alt
// shortcut, here Alt+C. The six button texts with a shortcut use six different letters, so that
// they can meet in one dialog. An ampersand that is to be seen has to be written twice.
TXT_CONSTANT ButtonCancel("&Cancel");
TXT_CONSTANT ButtonApply("&Apply");
TXT_CONSTANT ButtonHelp("&Help");
TXT_CONSTANT ButtonYes("&Yes");
TXT_CONSTANT ButtonNo("&No");
TXT_CONSTANT ButtonSearch("Search ..");
TXT_CONSTANT DlgEmptyFilename("Empty filename is not valid.");
// Goes in front of a name, with DlgSaveSuffix behind it: "Save " and " ?" around plant.txt give
// "Save plant.txt ?". The blanks belong to the texts, so the joining code needs none of its own.
TXT_CONSTANT DlgSavePrefix("Save ");
TXT_CONSTANT DlgSavingAborted("Saving aborted.");
TXT_CONSTANT DlgSaveSuffix(" ?");
TXT_CONSTANT DlgDirty("Dirty:");
TXT_CONSTANT DlgFileDialogError("FileDialog CommDlgExtendedError(): ");
TXT_CONSTANT Version("Version:");
TXT_CONSTANT HelpInvokeFailed("Help Invoke failed");
TXT_CONSTANT LogStarted("started.");
TXT_CONSTANT LogChangelessUpdate("Changeless Update Activated !");
TXT_CONSTANT LogCategoryError("Error");
TXT_CONSTANT LogCategoryInfo("Info");
TXT_CONSTANT LogCategoryDebug("Debug");
TXT_CONSTANT LogCannotOpenFile("Cound not open log file: ");
TXT_CONSTANT LogErrorMovingFile("Error moving log file: ");
// The count follows this text, and LogLinesLostSince, which starts with its own comma, can follow
// the count: "Log lines not written to the log file: 12, the first at " and then the time.
TXT_CONSTANT LogLinesLost("Log lines not written to the log file: ");
TXT_CONSTANT LogLinesLostSince(", the first at ");
TXT_CONSTANT LogLinesNotWritten("Log lines cannot be written to the log file, counted until it takes them again: ");
// Starts without a blank, unlike LogLinesLostSince, so when it follows a file name the joining
// code has to put a blank in between.
TXT_CONSTANT LogToBackupFile("to backup file: ");
TXT_CONSTANT LogViewOverload("Message view overload: skipping some messages! See log file for full history.");
// This text is built at start-up like the others, so it already exists when memory runs out and
// need not be allocated at that moment.
TXT_CONSTANT LogOutOfMemory("Out of memory, terminating application.");
TXT_CONSTANT LogQtDebug("Qt:Debug:");
TXT_CONSTANT LogQtWarning("Qt:Warning:");
TXT_CONSTANT LogQtFatal("Qt:Fatal:");
TXT_CONSTANT LogSignalIgnored("Signal ignored:");
TXT_CONSTANT LogSignalEnded("Ended by signal");
TXT_CONSTANT AboutCaptionSuffix(" - About");

// Option pages.
TXT_CONSTANT InsertDescriptionColumn("Description");
TXT_CONSTANT OptTabConfigFile("Config &file");
// The four tab texts use F, V, L and G as shortcuts, and the field texts further down in this
// block use other letters. Tabs stay reachable while a page is open, so a field that took one of
// these four would compete with its tab.
TXT_CONSTANT OptTabNevro("NE&VRO");
TXT_CONSTANT OptTabLog("&Log");
TXT_CONSTANT OptTabGui("&Gui");
TXT_CONSTANT OptNodeIdGroup("Node id");
// In a QLabel the ampersand acts as a shortcut only when the label has a buddy widget to pass the
// focus to; without a buddy Qt shows the sign itself.
TXT_CONSTANT OptNodeIdLabel("&Node id:");
TXT_CONSTANT OptChannelsGroup("Channels");
TXT_CONSTANT OptChannel1Choice("Channel &1");
TXT_CONSTANT OptChannel2Choice("Channel &2");
TXT_CONSTANT OptBothChannelsChoice("&Both channels");
TXT_CONSTANT OptNeededAddresses("Needed IP-Addresses");
TXT_CONSTANT OptChannel1Address("Channel 1:");
TXT_CONSTANT OptChannel2Address("Channel 2:");
TXT_CONSTANT OptAvailableAddresses("Available IP-Addresses");
TXT_CONSTANT OptFreeNodeId("Node Id");
TXT_CONSTANT OptFreeUseChannel("Use Channel");
TXT_CONSTANT OptFreeIpChannel1("IP Channel 1");
TXT_CONSTANT OptFreeIpChannel2("IP Channel 2");
TXT_CONSTANT OptFreeInterTokenTimeout("Inter Token Timeout");
TXT_CONSTANT OptFreeTokenAliveTimeout("Token Alive Timeout");
TXT_CONSTANT OptFreeAvailableIps("Available IP's");
TXT_CONSTANT OptFreeChannel1("Channel 1");
TXT_CONSTANT OptFreeChannel2("Channel 2");
TXT_CONSTANT OptFreeBoth("Both");
TXT_CONSTANT OptFreeLinkNotFound("Link not found");
// The refused id is the first marker and the default the second; filled the other way round, the
// sentence would report the default as invalid.
TXT_CONSTANT OptNodeIdNotValid("Node id @@1 is not valid, resetting it to default: @@2.");
TXT_CONSTANT OptAddressNotPresent("IP-Address @@1 not present on Machine.");
// The id goes between this text and OptInsertServerSuffix: with 110 the first line reads "Please
// insert a OPC-Server with id: 110 in configuration", and the line break inside the suffix puts
// the hint on a second line.
TXT_CONSTANT OptInsertServerPrefix("Please insert a OPC-Server with id: ");
TXT_CONSTANT OptInsertServerSuffix(" in configuration \n(select Root, Contextmenu->Insert)");
TXT_CONSTANT OptNevroAfterReconnect("New NEVRO settings are active after reconnect.");
TXT_CONSTANT OptShowWindows("Show &windows on startup");
TXT_CONSTANT OptShowIcon("Show &icon in taskbar");
TXT_CONSTANT OptLoggingGroup("Options for Logging");
TXT_CONSTANT OptLogFileLabel("L&og file:");
TXT_CONSTANT OptSelectLogFile("Select log file");
TXT_CONSTANT OptBackupFileLabel("&Backup file:");
TXT_CONSTANT OptSelectBackupFile("Select backup file");
TXT_CONSTANT OptSizeOfFiles("&Size of files:");
TXT_CONSTANT OptKiloBytes("KB");

// Property pages and their field checks.
TXT_CONSTANT PageNameNotValid("Name not valid.");
TXT_CONSTANT PageValueNotValid("Value not valid.");
TXT_CONSTANT PageTypeNotValid("Type not valid.");
TXT_CONSTANT PageNodeIdNotValid("Node Id not valid.");
TXT_CONSTANT PageSlotNumberNotValid("Slot Number not valid.");
TXT_CONSTANT PagePropertyFilenameNotValid("Property Filename not valid.");
TXT_CONSTANT PageDescriptionFilenameNotValid("Description Filename not valid.");
TXT_CONSTANT PageDescriptionNotValid("Description not valid.");
TXT_CONSTANT PageSubscriberFilenameNotValid("Subscriber Filename not valid.");
TXT_CONSTANT PageUpdateFilenameNotValid("Update Filename not valid.");
TXT_CONSTANT PageRootSubscriberFile("S&ubscriber file name");
TXT_CONSTANT PageRootSubscriberFileDialog("Filename for Subscriber File");
TXT_CONSTANT PageSubscriberName("&Name:");
// The labels of the subscriber page use N, I, T, F, P and U, each once. A further label needs a
// letter outside this set, or its shortcut becomes ambiguous on the page.
TXT_CONSTANT PageSubscriberNodeId("Node &Id:");
TXT_CONSTANT PageSubscriberTokengroupId("&Tokengroup Id:");
TXT_CONSTANT PageSubscriberDescriptionFile("Description &File:");
TXT_CONSTANT PageSubscriberPropertyFile("&Property File:");
TXT_CONSTANT PageSubscriberUpdateFile("&Update File:");
// Worded as a dialog title and without an ampersand, since a window title has no shortcut; the
// label of the same field, PageSubscriberDescriptionFile, carries one.
TXT_CONSTANT PageSubscriberDescriptionFileDialog("Filename for Description File");
TXT_CONSTANT PageSubscriberPropertyFileDialog("Filename for Property File");
TXT_CONSTANT PageSubscriberUpdateFileDialog("Filename for Update File");
TXT_CONSTANT PageSubscriberPassiveMode("Passive Mode");
TXT_CONSTANT PageTagValue("&Value:");
TXT_CONSTANT PageTagDescription("&Description:");
TXT_CONSTANT PageModuleName("&Name:");
TXT_CONSTANT PageModuleType("Module Type:");
TXT_CONSTANT PageModuleSlotNumber("Sl&ot Number:");
TXT_CONSTANT PageModulePropertyFile("&Property File:");
TXT_CONSTANT PageModulePropertyFileDialog("Filename for Property File");

// Quality, data-type and access-rights words.
TXT_CONSTANT QualityGood("Good");
TXT_CONSTANT QualityBad("Bad");
TXT_CONSTANT QualityConfigError("Config error");
TXT_CONSTANT QualityDeviceFailure("Device failure");
TXT_CONSTANT QualityCommFailure("Comm failure");
// Reads the same as LinkNotConnected but is an object of its own: this one words the quality of a
// value, the other the state of a link. Either can be reworded alone, and comparing the texts does
// not tell which of the two was meant.
TXT_CONSTANT QualityNotConnected("Not connected");
TXT_CONSTANT QualityUnknown("Unknown");
TXT_CONSTANT DataTypeNotSupported("Not Supported");
TXT_CONSTANT RightsNone("No Rights");
// Words for display. The one-letter rights are separate constants (PnRightsRead, PnRightsWrite,
// XmlValRead and XmlValWrite), so a new wording here leaves those letters as they are.
TXT_CONSTANT RightsRead("Read");
TXT_CONSTANT RightsWrite("Write");
TXT_CONSTANT RightsReadWrite("Read/Write");

// Detail column titles.
TXT_CONSTANT ColName("Name");
TXT_CONSTANT ColNodeId("Node Id");
TXT_CONSTANT ColSystemId("System Id/SRS");
TXT_CONSTANT ColTokengroupId("Tokengroup Id");
TXT_CONSTANT ColIpAddresses("IP Addresses");
TXT_CONSTANT ColDescriptionFile("Description file");
TXT_CONSTANT ColPropertyFile("Property file");
TXT_CONSTANT ColUpdateFile("Update file");
TXT_CONSTANT ColConnectionState("Connection state");
TXT_CONSTANT ColModuleType("Module type");
TXT_CONSTANT ColSlot("Slot");
TXT_CONSTANT ColValue("Value");
TXT_CONSTANT ColQuality("Quality");
TXT_CONSTANT ColTimestamp("Timestamp");
TXT_CONSTANT ColDataType("Data type");
TXT_CONSTANT ColRights("Rights");
TXT_CONSTANT ColDescription("Description");
TXT_CONSTANT ColSymbolicName("Symbolic name");
TXT_CONSTANT ColPid("PID");
TXT_CONSTANT ColItemId("Item Id");
TXT_CONSTANT ColMessageTimestamp("Timestamp");
TXT_CONSTANT ColMessageKind("Kind");
TXT_CONSTANT ColMessage("Message");

// Insertable object types and page titles.
TXT_CONSTANT InsertSubscribers("Subscribers:");
TXT_CONSTANT InsertBuscomResource("Buscom Resource");
TXT_CONSTANT InsertBuscomResourceHint("Q61a/71a with M4002/M4001 COM-Module.");
TXT_CONSTANT InsertOpcServer("OPC Server");
TXT_CONSTANT InsertOpcServerHint("NT-PC with KOVA OPC-Server running.");
TXT_CONSTANT InsertQuern4Rack("Quern4 Rack");
TXT_CONSTANT InsertQuern4RackHint("Quern4 Rack with 70913 COM-Module.");
TXT_CONSTANT InsertPassiveNode("Passive Node");
TXT_CONSTANT InsertPassiveNodeHint("e.g. RV3300, Tesk");
TXT_CONSTANT InsertQuern4Modules("Quern4 Modules:");
TXT_CONSTANT InsertOpcProperties("OPC Properties:");
TXT_CONSTANT InsertPropertyIdSeparator(", ");
// Has no blank in front of the bracket: with 2 it becomes "(2)", and appended directly to Pump it
// gives "Pump(2)".
TXT_CONSTANT InsertNameCopy("(@@1)");
// Ends with a blank because the name of an object follows directly; PageTitleOptions below ends
// the same way.
TXT_CONSTANT PageTitlePropertiesFor("Properties for ");
TXT_CONSTANT PageTitleOptions("Options ");

// Object type names of the property pages.
TXT_CONSTANT TypeBuscomResource("BUSCOM Resource");
TXT_CONSTANT TypeQuern4Rack("Quern4 Rack");
TXT_CONSTANT TypeOpcServer("OPC-Server");
TXT_CONSTANT TypePassiveNode("Passive Node");
TXT_CONSTANT TypeQuern4Module("Quern4 Module");
TXT_CONSTANT TypeVariable("Variable");
TXT_CONSTANT TypeOpcProperty("OPC-Property");

// Build strategy and file handling.
TXT_CONSTANT CfgChangeWhileRunning("Do you really want to change this data while running?\nConnection to Node will be at least temporary lost.");
TXT_CONSTANT CfgSetupCorrupt("********** Setup korrupt ! Registry Value not found:");
// File, line and cell labels together lead the operator to one field of a text file. They end with
// a colon and no blank, so the code that joins them with their values has to add the blanks.
TXT_CONSTANT CfgFileLabel("File:");
TXT_CONSTANT CfgLineLabel("Line:");
TXT_CONSTANT CfgCellLabel("Cell:");
TXT_CONSTANT CfgQuoteNotClosed("Double quote not closed on its line.");
TXT_CONSTANT CfgWithFileLabel("with File:");
TXT_CONSTANT CfgInYourLanguage("in your language");
TXT_CONSTANT CfgFileError("File error");
TXT_CONSTANT CfgFileTypeNotFound("File type not found.");
TXT_CONSTANT CfgFileTypeNotValid("File type not valid.");
TXT_CONSTANT CfgTypeVersionNotFound("Type version not found.");
TXT_CONSTANT CfgTypeVersionNotValid("Type version not valid.");
TXT_CONSTANT CfgUnexpectedFileType("@@1: Unexpected file type.");
TXT_CONSTANT CfgFileTypeNotAllowed("File type not allowed");
TXT_CONSTANT CfgSelectAll("*");
// A printf-style text, unlike those with @@ markers: the %s needs a pointer to a zero-terminated
// character string, and passing a string object in its place is undefined. The other Add, Update,
// Remove and Insert texts that contain %s follow the same rule.
TXT_CONSTANT CfgAddNotFound("Add: %s not found.");
TXT_CONSTANT CfgAddAborted("Add: Add of %s abborted.");
TXT_CONSTANT CfgAddSuccessful("Add: %s successfully added.");
TXT_CONSTANT CfgUpdateNotFound("Update: %s not found.");
TXT_CONSTANT CfgUpdateAborted("Update: Update of %s abborted.");
TXT_CONSTANT CfgUpdateUpToDate("Update: %s is up to date.");
TXT_CONSTANT CfgUpdateSuccessful("Update: %s successfully updated");
TXT_CONSTANT CfgRemoveNotFound("Remove: %s not found.");
TXT_CONSTANT CfgRemoveSuccessful("Remove: %s successfully removed.");
TXT_CONSTANT CfgInsertSuccessful("Insert: %s successfully inserted.");
TXT_CONSTANT CfgInsertAborted("Insert: Insert of %s abborted.");

// Text configuration formats and their field checks.
TXT_CONSTANT CfgRootName("Root");
TXT_CONSTANT KeyResource("Resource");
TXT_CONSTANT ExtResource(".txt");
TXT_CONSTANT SubLinkName("Link");
TXT_CONSTANT SubNameNotUnique("Resource name not unique.");
TXT_CONSTANT SubMissingName("Missing resource name.");
TXT_CONSTANT SubNodeIdNotUnique("Node Id not unique.");
TXT_CONSTANT SubMissingNodeId("Missing node id.");
// The permitted ids are spelled out in this text and the next two, so a change to a range means a
// change of wording too. The ranges overlap: 115 lies in both the Quern4 and the OPC-Server range,
// whereas 108 lies only in that of the OPC-Server.
TXT_CONSTANT SubNodeIdBuscomRange("Node Id for BUSCOM PES is only valid from 1-99.");
TXT_CONSTANT SubNodeIdQuern4Range("Node Id for Quern4 is only valid from 0-106 and 111-126.");
TXT_CONSTANT SubNodeIdOpcServerRange("Node Id for OPC-Server is only valid from 107-120.");
TXT_CONSTANT SubNodeIdNotValid("Node Id is not valid.");
TXT_CONSTANT SubDescriptionTypeNotValid("Type of Descriptionfile is not valid");
TXT_CONSTANT SubTokengroupIdNotValid("Tokengroup Id is not valid.");
// These three data type words are repeated inside BusInvalidDataType, including the mixed case of
// Real. A further type has to be added there as well, or the message names an incomplete choice.
TXT_CONSTANT BusTypeBool("BOOL");
TXT_CONSTANT BusTypeUint("UINT");
TXT_CONSTANT BusTypeReal("Real");
TXT_CONSTANT BusNameNotUnique("Variable name not unique.");
TXT_CONSTANT BusMissingName("Missing variable name.");
TXT_CONSTANT BusNameHasDot("Variable name has a dot '.'.");
TXT_CONSTANT BusInvalidDataType("Invalid datatype, use BOOL, UINT or Real.");
TXT_CONSTANT BusMissingDataType("Missing datatype.");
TXT_CONSTANT BusAddressNotUnique("Address not unique.");
TXT_CONSTANT BusMissingAddress("Missing any address.");
// The two address ranges leave a gap: 2047 is the last address of the first, 4096 the first of the
// second, so 2048 to 4095 are refused. The numbers are part of the wording and must follow the
// check.
TXT_CONSTANT BusInvalidAddress("Invalid address, use one of 0-2047 or 4096-8191.");
TXT_CONSTANT BusAddressesDiffer("Read and write address are different.");
TXT_CONSTANT BusAddressConflict("BUSCOM address conflict: ");
TXT_CONSTANT BusTagDescription("BUSCOM");
// The run of @ signs is literal text here, not a numbered marker; only %05d is filled. The number
// 42 gives "@@@@@00042". Five digits are a minimum, so 123456 keeps all six and the result becomes
// one character longer.
TXT_CONSTANT BusPlaceholderFormat("@@@@@%05d");
TXT_CONSTANT KeyBuscom("BUSCOM");
TXT_CONSTANT ExtBuscom(".txt");
TXT_CONSTANT KeyQuern4("Quern4");
// The highest slot, 21, has two digits, which is what Q4ModuleNameFormat pads to. The range is
// part of the text and has to follow the check.
TXT_CONSTANT Q4InvalidSlot("Invalid slot number, use 1-21.");
TXT_CONSTANT Q4MissingSlot("Missing slot number.");
TXT_CONSTANT Q4SlotNotUnique("Slot number not unique.");
TXT_CONSTANT Q4ModuleTypeInvalid("Quern 4 module type invalid.");
TXT_CONSTANT Q4MissingModuleType("Missing Quern 4 module type.");
TXT_CONSTANT Q4NameNotUnique("Name not unique.");
TXT_CONSTANT ExtQuern4(".txt");
// Slot 3 and the name Pump give "03_Pump". The leading zero makes names sort by slot, because as
// plain text "10_" would otherwise come before "3_". The arguments are an int first and a
// character string second.
TXT_CONSTANT Q4ModuleNameFormat("%02d_%s");
// Three @ signs in front of the number, against five in BusPlaceholderFormat, so names made from
// the two formats differ even for the same number: 7 gives "@@@00007" here.
TXT_CONSTANT Q4PlaceholderFormat("@@@%05d");
// The star at the end is a wildcard that also matches nothing: under the usual file-name rules the
// pattern takes CurrentValue itself as well as CurrentValue1, but not OldCurrentValue.
TXT_CONSTANT Q4CurrentValuePattern("CurrentValue*");
TXT_CONSTANT Q4LimitValuePattern("Limitvalue*");
TXT_CONSTANT KeyProperties("Properties");
TXT_CONSTANT PropListTagNotFound("Tag name not found in context.");
TXT_CONSTANT PropListMissingTagName("Missing tag name.");
TXT_CONSTANT PropListIdNotValid("Property Id not valid.");
TXT_CONSTANT PropListIdNotFound("Property Id not found.");
TXT_CONSTANT PropListValueNotValid("Property value not valid.");
// A name such as rack_prop.txt also ends with the plain .txt of ExtResource, ExtBuscom and
// ExtQuern4. Code that tells files apart by their ending has to try this longer one first.
TXT_CONSTANT ExtProperties("_prop.txt");
TXT_CONSTANT KeyPassiveNode("Passive_Node");
TXT_CONSTANT PnTypeBool("BOOL");
TXT_CONSTANT PnTypeByte("BYTE");
TXT_CONSTANT PnTypeSint("SINT");
TXT_CONSTANT PnTypeUsint("USINT");
TXT_CONSTANT PnTypeInt("INT");
TXT_CONSTANT PnTypeUint("UINT");
// Type words contain one another: UDINT ends with DINT, which ends with INT, and DWORD ends with
// WORD. A type therefore has to be compared as a whole word, not searched for inside a text.
TXT_CONSTANT PnTypeDint("DINT");
TXT_CONSTANT PnTypeUdint("UDINT");
TXT_CONSTANT PnTypeWord("WORD");
TXT_CONSTANT PnTypeDword("DWORD");
TXT_CONSTANT PnTypeReal("REAL");
TXT_CONSTANT PnReadPool("Read");
TXT_CONSTANT PnWritePool("Write");
TXT_CONSTANT PnDataTypeNotSupported("Data type not supported");
TXT_CONSTANT PnDescriptorIdInvalid("Descriptor Id is invalid");
// The word "taken" tells the operator that the variable stays in the list in spite of its name.
// The line number to append is that of the variable the item id leads to, not that of the line
// being reported.
TXT_CONSTANT PnNameNotUnique("Variable name not unique, taken; its item id reaches the variable of line: ");
TXT_CONSTANT PnAccessRightsInvalid("Access rights invalid");
TXT_CONSTANT PnRightsWrite("w");
TXT_CONSTANT PnRightsRead("r");
TXT_CONSTANT PnIpNotValid("Ip is not valid");
TXT_CONSTANT PnIpNotMatchingId("IP match not ID: ");
TXT_CONSTANT PnChannel2NotSupported("Channel 2 is not supported for passive nodes.");
TXT_CONSTANT ExtPassiveNode(".opc");

// XML loader messages.
TXT_CONSTANT XmlMsgOpenFailed("Cannot open XML file '@@1'.");
// The second marker is the parser's own message, set in quotes to separate it from the position:
// "XML error in file: plant.xml: 'unexpected end', Line: 12, Column: 5".
TXT_CONSTANT XmlMsgParseError("XML error in file: @@1: '@@2', Line: @@3, Column: @@4");
TXT_CONSTANT XmlMsgUnexpectedTag("Is a unknown/unexpected tag.");
TXT_CONSTANT XmlMsgNotUnique("Attribute @@1 = '@@2' is required to be unique.");
TXT_CONSTANT XmlMsgBothIpInvalid("Both IP addresses are invalid ( 1. @@1, 2. @@2 ).");
TXT_CONSTANT XmlMsgInsertFailed("Insert failed, recent cause is duplicated id (=@@1).");
TXT_CONSTANT XmlMsgMultiOrderTooBig("MultiOrder data message too big: @@1 allowed: @@2");
// Takes two pairs of name and value that should agree, for example "id=5 match not port=7"; each
// name stands directly before its value in the order of the markers.
TXT_CONSTANT XmlMsgTypeMismatch("@@1=@@2 match not @@3=@@4");
TXT_CONSTANT XmlMsgPropertyIdNotFound("No propety id found: @@1='@@2', @@3='@@4'.");
TXT_CONSTANT XmlMsgCreatePropertyFailed("Create of property @@1, init value='@@2' failed.");
TXT_CONSTANT XmlMsgMissingAttribute("Must Have Attribute '@@1' is empty/not available");
TXT_CONSTANT XmlMsgNotANumber("Attribute @@1='@@2', but is not a valid number");
// The attribute name, the value found and the bound, in this order: timeout, 5 and 10 give
// "Attribute timeout=5, but minimum is 10." XmlMsgAboveMaximum takes the same three, so both can
// be filled by the same kind of call.
TXT_CONSTANT XmlMsgBelowMinimum("Attribute @@1=@@2, but minimum is @@3.");
TXT_CONSTANT XmlMsgAboveMaximum("Attribute @@1=@@2, but maximum is @@3.");
TXT_CONSTANT XmlMsgValueNotValid("Value for @@1 is not valid:'@@2'");
// Words one element of a path: link, id, 5 and a rest give "<link id='5'> rest". As the fourth
// marker takes any text, a further step can be put there to build a nested path.
TXT_CONSTANT XmlMsgPathStep("<@@1 @@2='@@3'> @@4");
TXT_CONSTANT XmlMsgNoRangeDef("No RangeDef under MultiOrder found.");
TXT_CONSTANT XmlMsgPoolNameNotUnique("Pool name '@@1' ( for link '@@2' ) is not unqiue");
TXT_CONSTANT XmlMsgNameAdjusted("Name '@@1' adjusted to '@@2'.");
// Uses %1 and %2, the markers of QString::arg, whereas the other numbered XML messages use @@1 and
// so on. Code that fills only one kind leaves the other standing in the text.
TXT_CONSTANT XmlMsgEntagIdGap("Entag has ID %1, but possible is only %2");
TXT_CONSTANT XmlMsgPoolIdNotUnique("Pool Id '@@1' is not unique.");
TXT_CONSTANT XmlMsgEntagNameNotUnique("Entag name '@@1' is not unique in its pool, taken: lines @@2 and @@3 of @@4");
TXT_CONSTANT XmlMsgOrderIdNotUnique("Order Id '@@1' is not unique.");
TXT_CONSTANT XmlMsgTooDeep("Elements nested too deeply");
TXT_CONSTANT XmlLinkName("Link");
TXT_CONSTANT XmlMsgFileTooBig("File too big");
// The third and fourth markers name the other station, the one that holds the value as well; the
// station being reported does not appear in the sentence itself.
TXT_CONSTANT XmlMsgAddressNotUnique("Attribute @@1 = '@@2' is required to be unique on its bus, but station '@@3' (id @@4) has it too.");

// Configuration report.
TXT_CONSTANT RptSubscriberListFile("Subscriber list file: ");
TXT_CONSTANT RptConfiguration("Configuration");
TXT_CONSTANT RptSubscribers("Subscribers:");
TXT_CONSTANT RptQuern4Modules("Quern4 modules");
TXT_CONSTANT RptModuleName("Name");
TXT_CONSTANT RptModuleType("Type");
TXT_CONSTANT RptModuleSlot("Slot");
// Set as a title cell of an LP_TableSection, a heading counts for the column width like every
// other cell: these 13 characters of 8 pixels keep the column at 104 pixels or more before any
// shrinking.
TXT_CONSTANT RptModulePropertyFile("Property file");
TXT_CONSTANT RptVariables("Variables");
TXT_CONSTANT RptVariableName("Name");
TXT_CONSTANT RptVariableDataType("Data typ");
TXT_CONSTANT RptVariableRights("Rights");
TXT_CONSTANT RptVariableDescription("Description");
TXT_CONSTANT RptProperties("Properties");
TXT_CONSTANT RptPropertyVariable("Variable");
TXT_CONSTANT RptPropertyProperty("Property");
TXT_CONSTANT RptPropertyValue("Value");
TXT_CONSTANT RptPropertyDescription("Description");
TXT_CONSTANT RptPropertyDataType("Data type");
TXT_CONSTANT RptPropertyPid("PID");
TXT_CONSTANT RptDynamic("dynamic");

// XML configuration keywords.
TXT_CONSTANT KeyAllXml("allxml");
// XML names are case sensitive, so these lower-case words match only lower-case names. They are
// file format rather than wording: after a change here, a file that holds the old word no longer
// matches.
TXT_CONSTANT XmlAttrId("id");
TXT_CONSTANT XmlAttrName("name");
TXT_CONSTANT XmlAttrVisible("visible");
TXT_CONSTANT XmlAttrRemote("remote");
TXT_CONSTANT XmlAttrDescription("description");
TXT_CONSTANT XmlAttrChannels("channels");
TXT_CONSTANT XmlAttrAllowSave("allowsave");
TXT_CONSTANT XmlAttrInterTokenTimeout("intertokentimeout");
TXT_CONSTANT XmlAttrTokenAliveTimeout("tokenalivetimeout");
TXT_CONSTANT XmlAttrPrimaryTimeout("primarytimeout");
TXT_CONSTANT XmlAttrSecondaryIntervall("secondaryintervall");
// Lower case, unlike SubLinkName and XmlLinkName, which hold "Link". The element word and the name
// are not interchangeable in a case-sensitive comparison.
TXT_CONSTANT XmlElemLink("link");
TXT_CONSTANT XmlElemOpcServer("opcserver");
TXT_CONSTANT XmlElemAm("am");
TXT_CONSTANT XmlAttrTokenGroup("tokengroup");
TXT_CONSTANT XmlAttrIp1("ip1");
TXT_CONSTANT XmlAttrIp2("ip2");
TXT_CONSTANT XmlAttrPort1("port1");
TXT_CONSTANT XmlAttrPort2("port2");
TXT_CONSTANT XmlAttrMajorVer("majorver");
TXT_CONSTANT XmlAttrMinorVer("minorver");
TXT_CONSTANT XmlAttrTimeout("timeout");
TXT_CONSTANT XmlAttrErrorTimeout("errortimeout");
TXT_CONSTANT XmlAttrMode("mode");
TXT_CONSTANT XmlAttrPossibleRole("possiblerole");
TXT_CONSTANT XmlAttrRedTimeout("redtimeout");
TXT_CONSTANT XmlAttrRedErrorTimeout("rederrortimeout");
TXT_CONSTANT XmlElemMultiReadOrder("multireadorder");
TXT_CONSTANT XmlElemMultiWriteOrder("multiwriteorder");
TXT_CONSTANT XmlElemRangeDef("rangedef");
TXT_CONSTANT XmlAttrSrcPool("srcpool");
TXT_CONSTANT XmlAttrDescStart("descstart");
TXT_CONSTANT XmlAttrByteLen("bytelen");
TXT_CONSTANT XmlAttrDescCnt("desccnt");
TXT_CONSTANT XmlAttrDestPool("destpool");
TXT_CONSTANT XmlElemPool("pool");
TXT_CONSTANT XmlAttrDir("dir");
TXT_CONSTANT XmlValRead("r");
TXT_CONSTANT XmlValWrite("w");
TXT_CONSTANT XmlElemEnTag("entag");
TXT_CONSTANT XmlAttrCdt("cdt");
TXT_CONSTANT XmlAttrEndian("endian");
// Little and big name the byte order of a value: the 16-bit number 0x1234 is stored as 34 12 with
// little and as 12 34 with big.
TXT_CONSTANT XmlValLittle("little");
TXT_CONSTANT XmlValBig("big");
TXT_CONSTANT XmlAttrDdType("ddtype");
TXT_CONSTANT XmlAttrBuscomReal("buscomreal");
TXT_CONSTANT XmlElemProperty("property");
TXT_CONSTANT XmlAttrPid("pid");
TXT_CONSTANT XmlAttrValue("value");

// Runtime communication.
TXT_CONSTANT ComDriverInitFailed("Initialize of NEVRO-driver failed, switched into test mode.");
TXT_CONSTANT ComMediaSenseEnabled("Windows 2000/XP media sense is enabled ! If you unplug the network cable used for NEVRO, the NEVRO Driver will tumble.");
// Each doubled backslash is a single one in the finished text. With KEY, NAME and 1 it reads
// "'HKEY_LOCAL_MACHINE\KEY'\'NAME' [DWORD] should be '1'", so the first marker is given without a
// leading backslash.
TXT_CONSTANT ComMediaSenseSwitch("Media sense switch: Registry: 'HKEY_LOCAL_MACHINE\\@@1'\\'@@2' [DWORD] should be '@@3'.");
TXT_CONSTANT ComRilkFailed("Rilk failed. Event: @@1, Channel: @@2, Text: @@3");
TXT_CONSTANT ComLastConfigEvent("Last config event: @@1, text: @@2");
TXT_CONSTANT ComNoErrorText("No error text available");
TXT_CONSTANT ComAssignedAddress("Assigned IP-Address for OPC: ");
TXT_CONSTANT ComServerAddressNotFound("IP-Address for Server not found on System.");
TXT_CONSTANT ComOwnNodeIdNotFound("The Node Id for this OPC-Server not found !");
// Three int values for printf-style filling; the last dot ends the sentence and is not part of the
// version: 1, 2 and 3 give "Version 1.2.3."
TXT_CONSTANT ComSubscribeDenied("Subscribe denied from RILK with Version %d.%d.%d.");
TXT_CONSTANT ComPerformingReconnect("Performing reconnect.");
// A step of a channel's way online overran its bound.
TXT_CONSTANT ComPairStartsOver("Channel @@1 asks both channels to start over: run again in @@2 s.");
// The values a channel that went down left held outlived their bound.
TXT_CONSTANT ComHoldEnded("Channel @@1 down: the values of @@2 pools got no new data within @@3 s and are bad now.");
// Names the channel, the step, the bound that was passed and the wait before the next start, both
// times in seconds. ComStepOverduePair takes the first three in the same places but has no fourth,
// since it announces no waiting time.
TXT_CONSTANT ComStepOverdue("Channel @@1: step '@@2' did not end within @@3 s; starting over in @@4 s.");
TXT_CONSTANT ComRilkSilent("Channel @@1: rilk sent nothing for @@2 s (bound @@3 s); the values of @@4 pools it read come from the other channel or are bad now.");
TXT_CONSTANT ComSilentRilkEnded("Channel @@1: rilk sent nothing for @@2 s (bound @@3 s); its process @@4 is ended and the channel starts over.");
// The counterpart of ComSilentRilkEnded for a process the server did not start: nothing is ended,
// so there is no fourth marker for a process, while the first three keep their meaning.
TXT_CONSTANT ComSilentRilkNotOwn("Channel @@1: rilk sent nothing for @@2 s (bound @@3 s); it is no process this server started, the channel starts over.");
TXT_CONSTANT ComStepOverduePair("Channel @@1: step '@@2' did not end within @@3 s; both channels start over.");
TXT_CONSTANT ComConfigTimeout("RILK Config Timeout happened. Please adjust '@@1' in the registry and restart the application.");
TXT_CONSTANT ComServerIdNotFound("OPC-Server for id(@@1) of this station not found.");
TXT_CONSTANT ComServerShutdown("Server shutdown.");
TXT_CONSTANT ComRunMode("Triggered for run mode.");
TXT_CONSTANT ComSuspendedMode("Triggered for suspended mode.");
TXT_CONSTANT ComTestMode("Triggered for test mode");
TXT_CONSTANT ComOrderError("Order error detected for link id = @@1 @@2.");
TXT_CONSTANT ComOrderDetails("Order id = @@1, type = @@2, cyclic = @@3");
// The count stands at the end as the third marker: link 3, order 4 and 12 errors give "Order error
// ( Link Id=3, Order Id=4 ) 12 times occurred." One such line can thus replace twelve single ones.
TXT_CONSTANT ComOrderErrorCount("Order error ( Link Id=@@1, Order Id=@@2 ) @@3 times occurred.");
TXT_CONSTANT ComMasterRun("Triggered Master Rilk for Normalmode, BgNummer:");
TXT_CONSTANT ComSlaveRun("Triggered Slave Rilk for Normalmode, BgNummer:");
// A report of a communication process that is shorter than its layout.
TXT_CONSTANT ComShortReport("Report from RILK too short, dropped. Event: @@1, length: @@2");
TXT_CONSTANT ComConnectionLost("Connection to RILK.EXE lost.");
TXT_CONSTANT ComSendOwnRL2("DoSendOwnRL2");
TXT_CONSTANT ComTransmitToRedFailed("Problematic: Could not transmit configuration to redundant RILK");
TXT_CONSTANT ComUpdatingStarted("Read and Write updating started.");
TXT_CONSTANT ComOnlineConfigOk("Online Config Ok.");
// Written as one word like a setting's name, it fits the quoted marker of ComConfigTimeout, which
// tells the operator what to adjust. Translating or rewording it would send the operator to a name
// that does not exist.
TXT_CONSTANT ComConfigTimeoutValue("ConfigTimeout");
TXT_CONSTANT ComCreateRilk("Create RILK: ");
TXT_CONSTANT ComProcessId("Process ID:");
// A process ends either by a signal or with an exit code, so for one end only this text or the
// next one fits; the third marker means a signal number here and an exit code there.
TXT_CONSTANT ComRilkEndedBySignal("Channel @@1: rilk (process @@2) ended by signal @@3");
TXT_CONSTANT ComRilkEnded("Channel @@1: rilk (process @@2) ended with exit code @@3");
TXT_CONSTANT ComCreateProcessFailed("CreateProcess failed with:");
TXT_CONSTANT ComRilkEndedBeforePipes("RILK ended before its pipes opened.");
TXT_CONSTANT ComTrySubscribe("Trying to subscribe for process RILK.EXE.");
TXT_CONSTANT ComSubscribedWithoutOwnLink("Rilk connected, but there is no own link in configuration.");
TXT_CONSTANT ComRilkVersion("Rilk Version %d.%d.%d ");
TXT_CONSTANT ComRilkStopped("Rilk stopped: ");
// The own node id is outside the range of servers under automatic configuration.
TXT_CONSTANT ComNodeIdNotForServer("Node id @@1 of this OPC-Server is not valid for automatic configuration (107 to 120).");
// A pipe name works only if both processes use the same one, so it cannot be changed here alone.
// The direction is part of the name: this one runs from rilk to the server, ComPipeToRilk the
// other way.
TXT_CONSTANT ComPipeFromRilk("KO_PIPE_RILK_TO_OPC");
TXT_CONSTANT ComSendPadtFailed("SendPadtMsg failed.");
TXT_CONSTANT ComPipeToRilk("KO_PIPE_OPC_TO_RILK");
// The runtime cycle and the configuration download of a channel.
TXT_CONSTANT ComCommunicationFailed("Communication to rilk failed");
TXT_CONSTANT ComDoUpdateSource("KOD_MonoRilkStrategy::DoUpdate(.)");
TXT_CONSTANT ComDoReadResponseSource("KOD_MonoRilkStrategy::DoReadResponse(.)");
// The %s has room for the place of the error, such as ComDoUpdateSource, and %d for the pool id:
// "KOD_MonoRilkStrategy::DoUpdate(.), pool id 7 not found". The line break at the end is part of
// the text, so the caller adds none.
TXT_CONSTANT ComPoolNotFound("%s, pool id %d not found\n");
TXT_CONSTANT ComMonoBg("Mono BG:");
TXT_CONSTANT ComRedundantBg("Redundant BG:");
// QString::arg fills the lowest marker left, so link, channel and event have to be passed in this
// order. In a chain of single calls a link name that itself contains %2 would be filled too; one
// call with all the arguments avoids that.
TXT_CONSTANT ComLinkActive("Link %1 Active, Channel: %2 event: %3");
TXT_CONSTANT ComLinkDead("Link %1 Dead, Channel: %2 event: %3");
// This text and the next take a plain int through %d, not the %1 of the two link texts above,
// since an unknown link has only its number to show.
TXT_CONSTANT ComUnknownLinkEstablished("Unknown Link %d established");
TXT_CONSTANT ComUnknownLinkFailed("Unknown Link %d failed");
// With pool 4, 10 bytes received and 12 expected it reads "Read response of pool 4 does not fit
// its tags: 10 data bytes, 12 expected. Values dropped." Received comes before expected.
TXT_CONSTANT ComReadResponseMismatch("Read response of pool @@1 does not fit its tags: @@2 data bytes, @@3 expected. Values dropped.");
// The bound of 950 bytes is part of the wording, whereas ComPoolTooLarge takes its bound as the
// third marker. If the bound changes, this text has to change with it.
TXT_CONSTANT ComQuern4RangeTooLarge("Configuration refused: a read range of the Quern4 rack @@1 holds @@2 bytes, more than 950.");
TXT_CONSTANT ComPoolTooLarge("Configuration refused: pool @@1 holds @@2 bytes, more than @@3.");
// The ComRefused texts are fragments for the second marker of ComConfigurationStopped, hence the
// small first letter and the missing full stop.
TXT_CONSTANT ComRefusedStation("station '@@1' (node id @@2)");
TXT_CONSTANT ComRefusedNode("node id @@1");
TXT_CONSTANT ComRefusedPool("pool @@1");
TXT_CONSTANT ComRefusedOrder("order @@1");
// Joins two fragments into one: pool 4 and station A with node id 12 give "pool 4 of station 'A'
// (node id 12)". The part comes first and the whole second.
TXT_CONSTANT ComRefusedPart("@@1 of @@2");
// The refused part is set into the middle of the sentence: "Channel 1: rilk refused pool 4, record
// 7: the configuration cannot run as it is".
TXT_CONSTANT ComConfigurationStopped("Channel @@1: rilk refused @@2, record @@3: the configuration cannot run as it is; the channels stop and start over only on the next run command.");

namespace {
struct MessageNameEntry
{
    // Needs more than 16 bits: 82002 and 142172 both lie above 65535, so a narrower type would cut
    // them and could make two ids equal.
    uint32_t id;
    // A plain pointer to a literal lets the table be constexpr, so it is complete before any
    // constructor runs and does not depend on the order in which the texts are built.
    const char* name;
};
// The entries are not sorted by id, and the search does not need them to be. Ids must stay unique,
// however: of two entries with the same id only the first would ever be found.
constexpr MessageNameEntry kMessageNames[] = {
    {82002, "PG_OpenNok"},          {82006, "PG_ConfigurStartNok"}, {82008, "PG_ConfigurEndNok"},
    {82010, "PG_ConfNok"},          {82013, "PG_StoreNok"},         {82022, "PG_TransmitToRedNok"},
    {82023, "PG_ConfigurNok"},      {142172, "KOD_WriteDataError"}, {11005, "MCM_SetMemSize"},
    {11000, "MCM_BaseConf"},        {41000, "DD_AddPool"},          {41001, "DD_AddDescriptor"},
    {41002, "DD_SetMemSize"},       {41003, "DD_SetTimeout"},       {41004, "DD_DeletePool"},
    {51000, "KKC_SetMemSize"},      {51001, "KKC_CtrlIdent"},       {51002, "KKC_CtrlDataVersion"},
    {51003, "KKC_CtrlTimes"},       {51004, "KKC_AddLink"},         {51005, "KKC_DeleteLink"},
    {51006, "KKC_LinkDataVersion"}, {51007, "KKC_AddLinkOrder"},    {51008, "KKC_DelOneOrder"},
    {51009, "KKC_DelAllOrder"},     {82201, "PG_SetMemSize"},       {82202, "PG_RejectLevel1"},
    {82203, "PG_RejectLevel2"},     {82206, "PG_Control"},
};
} // namespace

// Returns a reference to a stored string, so a call copies nothing; the reference holds until the
// static objects are destroyed at exit. An unknown id such as 1 is no error and yields the
// catalogue constant Empty.
const TOM_String& ComMessageName(uint32_t id)
{
    // Built once, on the first call; the language lets other threads that arrive meanwhile wait
    // until it is complete. As the vector is const afterwards, its strings never move, and the
    // references handed out stay valid.
    static const std::vector<std::pair<uint32_t, TOM_String>> names = [] {
        std::vector<std::pair<uint32_t, TOM_String>> made;
        // The vector may move its elements while it grows here, which does no harm because no
        // reference to a name has been given out yet.
        for (const MessageNameEntry& entry : kMessageNames)
            made.emplace_back(entry.id, TOM_String(entry.name));
        return made;
    }();
    // The loop binds by reference, which the return below depends on: with a copy per pass, the
    // returned reference would point to a string that ends with the loop. With 29 entries a search
    // from front to back is enough.
    for (const auto& [known, name] : names) {
        if (known == id)
            return name;
    }
    // Reached only when no entry matches, so every path returns an object that outlives the call.
    return Empty;
}

// Text-file syntax and the Buscom variable list.
TXT_CONSTANT FileComment("//");
TXT_CONSTANT FileTypeKey("FileType");
// Together with the two separators below, the keys make lines such as "TypeVersion=1.2": the
// equals sign parts key from value, the dot the two numbers of the version.
TXT_CONSTANT FileTypeVersionKey("TypeVersion");
TXT_CONSTANT FileKeySeparator("=");
TXT_CONSTANT FileVersionSeparator(".");
// The comma separates fields, so a field that contains one needs double quotes around it. That is
// why quotes and line breaks inside a field have messages of their own further down.
TXT_CONSTANT FileFieldSeparator(",");
TXT_CONSTANT FileGeneratedBy("Generated by:");
TXT_CONSTANT FileCannotOpen("Can't open:");
TXT_CONSTANT FileCannotWrite("Can't write to:");
TXT_CONSTANT FileBackupSuffix(".bak");
TXT_CONSTANT FileSaveSuffix(".saving");
TXT_CONSTANT FileQuotesRemoved("Double quotes removed from field in:");
TXT_CONSTANT FileLineBreakInField("Line break in a field, the list is not saved:");
TXT_CONSTANT FileSerializer("Serializer: ");
TXT_CONSTANT FileCreateDirectory("CreateDirectory: ");
TXT_CONSTANT FileSetCurrentDirectory("SetCurrentDirectory: ");
// The marker and the column titles come in pairs, German and English, because the imported list
// may be in either language. They have to agree with what the other program writes, so they must
// not be reworded or translated.
TXT_CONSTANT BuscomMarkerGerman("RES-Doku generiert");
TXT_CONSTANT BuscomMarkerEnglish("RES docu generated");
// The same word in both languages, so finding this column does not tell the language of the list;
// the data type column does, with "Datentyp" against "Data type".
TXT_CONSTANT BuscomVariableGerman("Variable");
TXT_CONSTANT BuscomVariableEnglish("Variable");
TXT_CONSTANT BuscomDataTypeGerman("Datentyp");
TXT_CONSTANT BuscomDataTypeEnglish("Data type");
// The German list says Export where the English one says Read, and Import where it says Write.
// Exchanging the two German titles would turn the direction of each variable around.
TXT_CONSTANT BuscomReadGerman("Export");
TXT_CONSTANT BuscomReadEnglish("Read");
TXT_CONSTANT BuscomReadAddressGerman("Adresse");
TXT_CONSTANT BuscomReadAddressEnglish("Address");
TXT_CONSTANT BuscomWriteGerman("Import");
TXT_CONSTANT BuscomWriteEnglish("Write");
// Only the blank at the end sets this title apart from BuscomReadAddressGerman. Trimming the
// titles before they are compared would make the two address columns equal.
TXT_CONSTANT BuscomWriteAddressGerman("Adresse ");
TXT_CONSTANT BuscomWriteAddressEnglish("Address");
TXT_CONSTANT BuscomEventGerman("Ereignis");
TXT_CONSTANT BuscomEventEnglish("Event");
TXT_CONSTANT BuscomColumnNotFound("Buscom file import, column not found: ");

// Configuration tree and menus.
TXT_CONSTANT TreeStructure("Structure");
TXT_CONSTANT MenuFile("&File");
TXT_CONSTANT MenuNew("&New");
TXT_CONSTANT MenuOpen("&Open");
TXT_CONSTANT MenuSave("&Save");
// Has no shortcut, while MenuSave directly above uses S. When two entries of one Qt menu share a
// letter, pressing it only moves between them and triggers neither.
TXT_CONSTANT MenuSaveAs("Save as");
TXT_CONSTANT MenuPrint("&Print");
TXT_CONSTANT MenuExit("E&xit");
TXT_CONSTANT MenuDcomConfig("DCOM-Config");
TXT_CONSTANT MenuOptions("&Options");
TXT_CONSTANT MenuEdit("&Edit");
TXT_CONSTANT MenuInsert("&Insert");
TXT_CONSTANT MenuUpdate("&Update");
TXT_CONSTANT MenuRemove("&Remove");
TXT_CONSTANT MenuProperties("&Properties");
TXT_CONSTANT MenuMode("&Mode");
TXT_CONSTANT MenuTestMode("&Testmode");
TXT_CONSTANT MenuRun("&Run");
TXT_CONSTANT MenuSuspend("&Suspend");
TXT_CONSTANT MenuWindow("&Window");
TXT_CONSTANT MenuHide("&Hide");
TXT_CONSTANT MenuMinimize("Min&imize");
TXT_CONSTANT MenuNormal("&Normal");
TXT_CONSTANT MenuMaximize("Ma&ximize");
TXT_CONSTANT MenuClearMessageView("&Clear Message View");
TXT_CONSTANT MenuHelp("&Help");
TXT_CONSTANT MenuOnlineHelp("&Online Help");
TXT_CONSTANT MenuContextHelp("&Context Help");
TXT_CONSTANT MenuAbout("&About");

// Tool bar.
TXT_CONSTANT ToolNewConfiguration("New configuration");
// Tool texts carry no ampersand, since a tool tip would show the sign as it is. The menu entry for
// the same action has its own constant, so the two can be worded differently.
TXT_CONSTANT ToolOpenConfiguration("Open configuration");
TXT_CONSTANT ToolSaveConfiguration("Save configuration");
TXT_CONSTANT ToolPrintConfiguration("Print configuration");
TXT_CONSTANT ToolShowOptions("Show options");
TXT_CONSTANT ToolInsertObject("Insert object");
TXT_CONSTANT ToolUpdateObject("Update object");
TXT_CONSTANT ToolRemoveObject("Remove object");
TXT_CONSTANT ToolShowProperties("Show property dialog");
TXT_CONSTANT ToolTestMode("Switch to test mode");
TXT_CONSTANT ToolConnect("Connect to NEVRO");
TXT_CONSTANT ToolDisconnect("Disconnect from NEVRO");
TXT_CONSTANT ToolHideApplication("Hide application");
TXT_CONSTANT ToolProductInfo("Show product info");

// Operator window questions, notices and log lines.
TXT_CONSTANT GuiSaveChanges("Save changes ?");
TXT_CONSTANT GuiExitWithClients("Clients are connected, exit anyway ?");
// Ends with a colon and a blank for the name of the object: "Do you really want to update: Rack1".
// GuiConfirmRemove is built the same way.
TXT_CONSTANT GuiConfirmUpdate("Do you really want to update: ");
TXT_CONSTANT GuiConfirmRemove("Do you really want to remove: ");
TXT_CONSTANT GuiConfirmTestMode("Do you really want to enter test mode ?");
TXT_CONSTANT GuiConfirmConnect("Do you really want to connect to NEVRO ?: ");
TXT_CONSTANT GuiConfirmDisconnect("Do you really want to disconnect from NEVRO ?: ");
TXT_CONSTANT GuiServerState("Server state: ");
TXT_CONSTANT GuiSelectInsertTarget("Select Object to Insert in: ");
TXT_CONSTANT GuiDcomConfigFailed("Start of DCOM config Tool failed.");
TXT_CONSTANT GuiClientRequestedStart("OPC-Client requested start.");
TXT_CONSTANT GuiNoClientsExit("No OPC-Clients present, exit application.");
TXT_CONSTANT GuiStartOpening("Start opening.");
TXT_CONSTANT GuiOpenSuccessful("Open was successful.");
TXT_CONSTANT GuiOpenError("Error opening configuration, see Messageview for details");
TXT_CONSTANT GuiStartSaving("Start saving.");
TXT_CONSTANT GuiSaveSuccessful("Saving was successful.");
TXT_CONSTANT GuiSaveError("Error saving configuration, see Messageview for details");
TXT_CONSTANT GuiSaveFolder("Folder to save configuration in:");
TXT_CONSTANT GuiStartSavingInto("Start saving into folder:");
// The unit stands directly behind the second marker, so the value has to be passed in whole or
// decimal seconds without a unit: 12 gives "(12s)".
TXT_CONSTANT GuiNoViewUpdate("No view update since @@1 (@@2s) detected.");
TXT_CONSTANT GuiNoElementName("Error");
TXT_CONSTANT GuiClearContextPointer("Context-Zeiger loeschen: ");
TXT_CONSTANT GuiDeleteDetailView("Detailview loschen");
TXT_CONSTANT GuiNoItemNoChange("No Item - no change");
TXT_CONSTANT GuiSlotCurrentItemChanged("KOG_CommandInterface::SlotCurrentItemChanged(.)");
TXT_CONSTANT GuiCurrentItem("CurrentItem: ");
TXT_CONSTANT GuiSameItems("Same Items, no change.");
TXT_CONSTANT GuiInterView("Inter-View, selection in old view removed");
TXT_CONSTANT GuiDirty("CommandInterface is Dirty");
TXT_CONSTANT GuiInsertWithoutItem("SlotInsert auf iCurrentContextItem_p==0 ! ");
TXT_CONSTANT GuiOpenConfiguration("Open Configuration");

// COM and own item write results.
TXT_CONSTANT ResOk("Successful Operation.");
TXT_CONSTANT ResFalse("Partial successful Operation.");
TXT_CONSTANT ResInvalidArg("Invalid argument(s).");
TXT_CONSTANT ResFail("Operation failed.");
TXT_CONSTANT ResOutOfMemory("Out of Memory.");
TXT_CONSTANT ResNotImpl("Operation not implemented.");
TXT_CONSTANT ResNoInterface("Interface-type (riid) not valid.");
TXT_CONSTANT ResUnknown("Unknown.");
TXT_CONSTANT ResQualityConfigError("Error: item quality is config error !");
TXT_CONSTANT ResQualityCommFailure("Error: item quality is comm failure !");
TXT_CONSTANT ResQualityDeviceFailure("Error: item quality is device failure !");
TXT_CONSTANT ResQualityNotConnected("Error: item quality is not connected !");
TXT_CONSTANT ResQualityNotGood("Error: item quality is not good !");
TXT_CONSTANT ResItemRemoved("Error: item is removed !");

// Command line, registration and second instance.
TXT_CONSTANT CmdAlreadyRunning("Server is currently running.\nPlease quit the running instance of this server and retry.");
// The colon at the end announces a reason; as no blank follows it, the code that appends the
// reason has to add one.
TXT_CONSTANT CmdInstanceLockFailed("The instance lock cannot be made:");
TXT_CONSTANT CmdTooManyArguments("To much arguments");
TXT_CONSTANT CmdWrongParameter("Wrong commandline parameter.");
TXT_CONSTANT CmdRegistrationFailed("Registration failed.");
TXT_CONSTANT CmdUnregistrationFailed("Unregistration failed.");
TXT_CONSTANT CmdParameterSeparator(": ");
TXT_CONSTANT CmdShutdownReason("User requests shutdown: server terminates all connections !");
TXT_CONSTANT CmdRegServer("RegServer");
// Contains RegServer, so a search for that word inside an argument would find it here too; the two
// have to be compared as whole words. The texts hold no leading dash or slash.
TXT_CONSTANT CmdUnRegServer("UnRegServer");
// COM starts a local server with the argument -Embedding, written with a capital E. A comparison
// with this lower-case word has to ignore the case and the leading dash.
TXT_CONSTANT CmdEmbedding("embedding");

// OPC server states.
TXT_CONSTANT StateNewStatus("New OPC status:");
TXT_CONSTANT StateTestMode("Testmode");
TXT_CONSTANT StateRunning("Running");
TXT_CONSTANT StateFailed("Failed");
TXT_CONSTANT StateNoConfig("No Config");
TXT_CONSTANT StateSuspended("Suspended");

// Printing.
TXT_CONSTANT PrintPage("Page ");
// Joined with PrintPage and two numbers, the blanks in both texts give "Page 2 of 5" without
// further separators.
TXT_CONSTANT PrintOf(" of ");
TXT_CONSTANT PrintFilterCaption("Select Print Filter");
TXT_CONSTANT PrintElementTypes("Element Types");
// The check boxes of LP_Selector show this text and the three after it. In a check box an
// ampersand would become a shortcut, so one that is to be seen would have to be doubled.
TXT_CONSTANT PrintSubscriber("Subscriber");
TXT_CONSTANT PrintQuern4Modules("Quern4 Modules");
TXT_CONSTANT PrintVariables("Variables");
TXT_CONSTANT PrintOpcProperties("OPC-Properties");
TXT_CONSTANT PrintStart("Start printing.");
TXT_CONSTANT PrintDone("Printed.");
TXT_CONSTANT PrintFailed("Printing failed.");

// OPC Data Access results.
TXT_CONSTANT ResBadRights("Access Rights do not allow this operation.");
TXT_CONSTANT ResBadType("Server cannot convert data to the requested type.");
TXT_CONSTANT ResDuplicateName("Duplicate group name is not allowed.");
TXT_CONSTANT ResInvalidConfigFile("The configuration file is an invalid format.");
TXT_CONSTANT ResInvalidFilter("The filter string is not valid.");
TXT_CONSTANT ResInvalidHandle("Invalid Server Handle.");
TXT_CONSTANT ResInvalidItemId("This ItemID is not valid.");
TXT_CONSTANT ResNotFound("The object could not be found.");
TXT_CONSTANT ResPublic("Illegal operation on a Public Group.");
TXT_CONSTANT ResRange("The value is out of range.");
TXT_CONSTANT ResUnknownItemId("This ItemID is not known.");
TXT_CONSTANT ResUnknownPath("The Item's access path is not known.");
// This result and the next two belong to success codes of OPC Data Access (clamp, in use,
// unsupported rate), unlike the errors above them. The write has taken place here, so the call
// must not be reported as failed.
TXT_CONSTANT ResClamp("The value was written but its output was clamped.");
TXT_CONSTANT ResInUse("Illegal operation while the object is in use.");
TXT_CONSTANT ResUnsupportedRate("The requested data rate is not supported.");

// Statistics window.
TXT_CONSTANT StatCaptionSuffix(" - Statistics");
TXT_CONSTANT StatOpcObjects("OPC Objects");
TXT_CONSTANT StatOpcServer("OPC Server:");
TXT_CONSTANT StatOpcGroups("OPC Groups:");
TXT_CONSTANT StatOpcItems("OPC Items:");
// The channel titles replace the general ones: SW_RilkLeds starts with StatLedSimulation and
// SW_RilkTimes with StatTokenCycleTime, until the window sets these four.
TXT_CONSTANT StatCh1Leds("Ch1: Leds");
TXT_CONSTANT StatCh2Leds("Ch2: Leds");
TXT_CONSTANT StatCh1Times("Ch1: Times");
TXT_CONSTANT StatCh2Times("Ch2: Times");
TXT_CONSTANT StatLedSimulation("Led-Simulation");
TXT_CONSTANT StatPrimary("Primary");
TXT_CONSTANT StatSecondary("Secondary");
TXT_CONSTANT StatMono("Mono");
TXT_CONSTANT StatRedundant("Redundant");
TXT_CONSTANT StatTokenCycleTime("Token Cycle Time");
TXT_CONSTANT StatMax("Max:");
TXT_CONSTANT StatMin("Min:");
TXT_CONSTANT StatAve("Ave:");
// Stands under the three time fields until the first times arrive. The label that shows it wraps
// words, so the length of the sentence does not widen the pane.
TXT_CONSTANT StatNoTokenTimes("No times yet: only a token taken in a ring is timed (the lone-primary route takes none).");

// Value display.
TXT_CONSTANT ValueNotShown("?");

// Start-up and shutdown of vantor.
TXT_CONSTANT StartInitThread("Init Thread %x: ");
// A printf-style text with a character string first and an int second; the blank at the end
// separates what follows, such as StartEnter or StartOk.
TXT_CONSTANT StartTryShutdownTask("Try Shutdown Task: %s, %d ");
TXT_CONSTANT StartEnter("Enter");
TXT_CONSTANT StartOk("Ok");
TXT_CONSTANT StartExitDetail("KO_OPCTaskControl::Exit(.)");
// The name and three numbers: vantor, 1, 2 and 3 give "vantor 1.2.3".
TXT_CONSTANT StartVersionPattern("@@1 @@2.@@3.@@4");
TXT_CONSTANT StartDeviceStrategyInitialized("DeviceStrategy initialized");
TXT_CONSTANT StartCommandLine("Command Line Parameter= ");
TXT_CONSTANT StartPriorityRefused("High priority class refused:");

// The OPC server object: debug traces of clients and groups, the generated
// group name, the component categories, the refused class object.
TXT_CONSTANT ServerGroupAdded("Group added:");
// Ends with the words "error " so that a number can follow directly; GroupNoThread is built in the
// same way.
TXT_CONSTANT ServerGroupRefused("Group refused: no event or thread for it, error ");
TXT_CONSTANT ServerClientName("ClientName:");
TXT_CONSTANT ServerClientRequest("Client request server");
TXT_CONSTANT ServerClientRelease("Client release server, Name= ");
TXT_CONSTANT ServerRemoveGroupName("Remove Group Name:");
TXT_CONSTANT ServerRemoveGroupRefs("Remove Group Refs:");
// Has no blank before the number, so 7 gives the group name "Group7".
TXT_CONSTANT ServerGroupNamePattern("Group@@1");
TXT_CONSTANT ServerCategoryDa10("OPC Data Access Servers Version 1.0");
TXT_CONSTANT ServerCategoryDa20("OPC Data Access Servers Version 2.0");
TXT_CONSTANT ServerClassObjectRefused("Registration of the server class failed:");
TXT_CONSTANT ServerNotReachable("The server class is not served: the server ends.");

// OPC groups and items.
TXT_CONSTANT GroupNew("New Group:");
TXT_CONSTANT GroupNewRefs("New Group Refs: ");
TXT_CONSTANT GroupRemove("Remove Group:");
TXT_CONSTANT GroupAddItem("Add Item @@1, ServerH= @@2, ClientH= @@3 refc=@@4");
TXT_CONSTANT GroupRemoveItem("Remove Item, ServerH= @@1, ClientH= @@2 refc=@@3");
// The numbers of the markers, not their places, decide which argument goes where: 11, 5, 1 and 2
// give "Write Item#2, ServerH= 11, ClientH= 5 refc=1". In GroupAddItem the server handle is the
// second argument, here the first, so the calls cannot be copied from one to the other.
TXT_CONSTANT GroupWriteItem("Write Item#@@4, ServerH= @@1, ClientH= @@2 refc=@@3");
// An invalid item has no client handle to show, so the reference count moves up to the second
// marker.
TXT_CONSTANT GroupWriteItemInvalid("Write Item, Invalid Item, ServerH= @@1, refc=@@2");
TXT_CONSTANT GroupNoThread("Group request refused: no thread for it, error ");
TXT_CONSTANT GroupWriteCompleteException(
    "Exception on IOPCDataCallback::OnWriteComplete on transactionID @@1 detected");
TXT_CONSTANT ItemEuEnumerated("OPC_ENUMERATED");
TXT_CONSTANT ItemEuDefault("default");

// Developer keys of a tree view.
TXT_CONSTANT TreeDebugInfoOn("Debug Info On.");
TXT_CONSTANT TreeDebugInfoOff("Debug Info Off.");
TXT_CONSTANT TreeNoInfoProvided("No info provided...");
TXT_CONSTANT TreeItemIsDirty("Item is dirty...");
// Ends with two blanks that set the dump apart from its label, so the dumped text can be appended
// directly; TreeParentDump has the same ending, which keeps the two kinds of line alike.
TXT_CONSTANT TreeTagDump("Tag dump:  ");
TXT_CONSTANT TreeParentDump("Parent dump:  ");
TXT_CONSTANT TreeStartStatistics("Start Statistics Window.");

} // namespace Txt

// Note 1: order of construction. Constants defined in one unit are built in
// the order of their definitions, each registering its destructor right after
// it is built, so they are destroyed in the reverse order after main returns.
// Across units C++ fixes no order; the priority puts the whole catalogue
// ahead of the default-priority static objects of all other units, so that a
// global of another unit (a table, a task object) may copy or read a text
// during its own construction and still finds it complete.
