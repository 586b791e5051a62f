// The text catalogue of vantor: every fixed text that the server shows, logs,
// compares or writes is one read-only TOM_String constant declared here and
// defined in TXT_Catalogue.cpp. A text is used exactly as it is held here,
// misspellings, blanks, line feeds and accelerator ampersands included.
//
// Texts with "@@1".."@@4" are patterns for TOM_String::Arg; texts with "%s" or
// "%d" are formats for TOM_String::Sprintf; the XML loader's "%1"/"%2" take
// QString::arg. Equal words used by different readers are separate constants;
// each reader names the one of its own family.
//
// The constants are complete before main runs and stay usable until the
// process exit handlers destroy them (see note 1 in TXT_Catalogue.cpp).
#ifndef TXT_CATALOGUE_H
#define TXT_CATALOGUE_H

#include "TOM_String.h"

namespace Txt {

// Connection state of a controller link: the Info line when the state changes
// (@@1 the parent node's name, @@2 the System Id/SRS text, @@3 the state word),
// then the words for no channel, channel 1 (bit 0), channel 2 (bit 1), both.
extern const TOM_String LinkStateChange;
extern const TOM_String LinkNotConnected;
extern const TOM_String LinkConnectedOnChannelOne;
extern const TOM_String LinkConnectedOnChannelTwo;
extern const TOM_String LinkConnectedOnBothChannels;

// The empty text: a name joined with it stays a copy of the name.
extern const TOM_String Empty;

// Appended to a node's name to name the group of its OPC item properties.
extern const TOM_String PropertiesSuffix;

// Descriptions of the OPC item properties: the standard ids 1-6, 100-108 and
// 200-207, then the server's own ids 5100-5105.
extern const TOM_String PropCanonicalDataType;
extern const TOM_String PropValue;
extern const TOM_String PropQuality;
extern const TOM_String PropTimestamp;
extern const TOM_String PropAccessRights;
extern const TOM_String PropScanRate;
extern const TOM_String PropEuUnits;
extern const TOM_String PropDescription;
extern const TOM_String PropHighEu;
extern const TOM_String PropLowEu;
extern const TOM_String PropHighInstrumentRange;
extern const TOM_String PropLowInstrumentRange;
extern const TOM_String PropContactCloseLabel;
extern const TOM_String PropContactOpenLabel;
extern const TOM_String PropTimezone;
extern const TOM_String PropDefaultDisplay;
extern const TOM_String PropForegroundColor;
extern const TOM_String PropBackgroundColor;
extern const TOM_String PropBlink;
extern const TOM_String PropBmpFile;
extern const TOM_String PropSoundFile;
extern const TOM_String PropHtmlFile;
extern const TOM_String PropAviFile;
extern const TOM_String PropChannelInUse;
extern const TOM_String PropMode;
extern const TOM_String PropModeText;
extern const TOM_String PropLimitPerMille;
extern const TOM_String PropLimitPerCent;
extern const TOM_String PropCurrentPerCent;

// Values of property 5102 (text for the mode) for the tag modes 0, 1, 4, 5, 6.
extern const TOM_String ModeLimitLow;
extern const TOM_String ModeLimitHigh;
extern const TOM_String ModeGradientPositive;
extern const TOM_String ModeGradientNegative;
extern const TOM_String ModeGradientAbsolute;

// Descriptions of the server's own properties 5201-5202, 5300-5302, 5400-5402.
extern const TOM_String PropConnectionState;
extern const TOM_String PropConnectionStateText;
extern const TOM_String PropBinaryValue;
extern const TOM_String PropHexValue;
extern const TOM_String PropTimeInMs;
extern const TOM_String PropProcessLow;
extern const TOM_String PropProcessHigh;
extern const TOM_String PropProcessOriginal;

// Dialog buttons, dialog messages, the log's lines and categories, the about box.
// Texts ending in a blank or ": " lead a value; texts starting with a blank follow one.
extern const TOM_String ButtonOk;
extern const TOM_String ButtonCancel;
extern const TOM_String ButtonApply;
extern const TOM_String ButtonHelp;
extern const TOM_String ButtonYes;
extern const TOM_String ButtonNo;
extern const TOM_String ButtonSearch;
extern const TOM_String DlgEmptyFilename;
extern const TOM_String DlgSavePrefix;
extern const TOM_String DlgSavingAborted;
extern const TOM_String DlgSaveSuffix;
extern const TOM_String DlgDirty;
extern const TOM_String DlgFileDialogError;
extern const TOM_String Version;
extern const TOM_String HelpInvokeFailed;
extern const TOM_String LogStarted;
extern const TOM_String LogChangelessUpdate;
extern const TOM_String LogCategoryError;
extern const TOM_String LogCategoryInfo;
extern const TOM_String LogCategoryDebug;
extern const TOM_String LogCannotOpenFile;
extern const TOM_String LogErrorMovingFile;
extern const TOM_String LogLinesLost;
extern const TOM_String LogLinesLostSince;
extern const TOM_String LogLinesNotWritten;
extern const TOM_String LogToBackupFile;
extern const TOM_String LogViewOverload;
extern const TOM_String LogOutOfMemory;
extern const TOM_String LogQtDebug;
extern const TOM_String LogQtWarning;
extern const TOM_String LogQtFatal;
extern const TOM_String LogSignalIgnored;
extern const TOM_String LogSignalEnded;
extern const TOM_String AboutCaptionSuffix;

// Insert page column and the option pages (tabs, network, window and log pages).
extern const TOM_String InsertDescriptionColumn;
extern const TOM_String OptTabConfigFile;
extern const TOM_String OptTabNevro;
extern const TOM_String OptTabLog;
extern const TOM_String OptTabGui;
extern const TOM_String OptNodeIdGroup;
extern const TOM_String OptNodeIdLabel;
extern const TOM_String OptChannelsGroup;
extern const TOM_String OptChannel1Choice;
extern const TOM_String OptChannel2Choice;
extern const TOM_String OptBothChannelsChoice;
extern const TOM_String OptNeededAddresses;
extern const TOM_String OptChannel1Address;
extern const TOM_String OptChannel2Address;
extern const TOM_String OptAvailableAddresses;
extern const TOM_String OptFreeNodeId;
extern const TOM_String OptFreeUseChannel;
extern const TOM_String OptFreeIpChannel1;
extern const TOM_String OptFreeIpChannel2;
extern const TOM_String OptFreeInterTokenTimeout;
extern const TOM_String OptFreeTokenAliveTimeout;
extern const TOM_String OptFreeAvailableIps;
extern const TOM_String OptFreeChannel1;
extern const TOM_String OptFreeChannel2;
extern const TOM_String OptFreeBoth;
extern const TOM_String OptFreeLinkNotFound;
extern const TOM_String OptNodeIdNotValid;
extern const TOM_String OptAddressNotPresent;
extern const TOM_String OptInsertServerPrefix;
extern const TOM_String OptInsertServerSuffix;
extern const TOM_String OptNevroAfterReconnect;
extern const TOM_String OptShowWindows;
extern const TOM_String OptShowIcon;
extern const TOM_String OptLoggingGroup;
extern const TOM_String OptLogFileLabel;
extern const TOM_String OptSelectLogFile;
extern const TOM_String OptBackupFileLabel;
extern const TOM_String OptSelectBackupFile;
extern const TOM_String OptSizeOfFiles;
extern const TOM_String OptKiloBytes;

// Property pages: field-check warnings, labels and file-dialog captions.
extern const TOM_String PageNameNotValid;
extern const TOM_String PageValueNotValid;
extern const TOM_String PageTypeNotValid;
extern const TOM_String PageNodeIdNotValid;
extern const TOM_String PageSlotNumberNotValid;
extern const TOM_String PagePropertyFilenameNotValid;
extern const TOM_String PageDescriptionFilenameNotValid;
extern const TOM_String PageDescriptionNotValid;
extern const TOM_String PageSubscriberFilenameNotValid;
extern const TOM_String PageUpdateFilenameNotValid;
extern const TOM_String PageRootSubscriberFile;
extern const TOM_String PageRootSubscriberFileDialog;
extern const TOM_String PageSubscriberName;
extern const TOM_String PageSubscriberNodeId;
extern const TOM_String PageSubscriberTokengroupId;
extern const TOM_String PageSubscriberDescriptionFile;
extern const TOM_String PageSubscriberPropertyFile;
extern const TOM_String PageSubscriberUpdateFile;
extern const TOM_String PageSubscriberDescriptionFileDialog;
extern const TOM_String PageSubscriberPropertyFileDialog;
extern const TOM_String PageSubscriberUpdateFileDialog;
extern const TOM_String PageSubscriberPassiveMode;
extern const TOM_String PageTagValue;
extern const TOM_String PageTagDescription;
extern const TOM_String PageModuleName;
extern const TOM_String PageModuleType;
extern const TOM_String PageModuleSlotNumber;
extern const TOM_String PageModulePropertyFile;
extern const TOM_String PageModulePropertyFileDialog;

// Item quality, data type and access-rights words of the information provider.
extern const TOM_String QualityGood;
extern const TOM_String QualityBad;
extern const TOM_String QualityConfigError;
extern const TOM_String QualityDeviceFailure;
extern const TOM_String QualityCommFailure;
extern const TOM_String QualityNotConnected;
extern const TOM_String QualityUnknown;
extern const TOM_String DataTypeNotSupported;
extern const TOM_String RightsNone;
extern const TOM_String RightsRead;
extern const TOM_String RightsWrite;
extern const TOM_String RightsReadWrite;

// Titles of the detail columns, in catalogue order (see Txt::DetailHeader).
extern const TOM_String ColName;
extern const TOM_String ColNodeId;
extern const TOM_String ColSystemId;
extern const TOM_String ColTokengroupId;
extern const TOM_String ColIpAddresses;
extern const TOM_String ColDescriptionFile;
extern const TOM_String ColPropertyFile;
extern const TOM_String ColUpdateFile;
extern const TOM_String ColConnectionState;
extern const TOM_String ColModuleType;
extern const TOM_String ColSlot;
extern const TOM_String ColValue;
extern const TOM_String ColQuality;
extern const TOM_String ColTimestamp;
extern const TOM_String ColDataType;
extern const TOM_String ColRights;
extern const TOM_String ColDescription;
extern const TOM_String ColSymbolicName;
extern const TOM_String ColPid;
extern const TOM_String ColItemId;
extern const TOM_String ColMessageTimestamp;
extern const TOM_String ColMessageKind;
extern const TOM_String ColMessage;

// Insertable object types with their hints, and the beginnings of page titles.
extern const TOM_String InsertSubscribers;
extern const TOM_String InsertBuscomResource;
extern const TOM_String InsertBuscomResourceHint;
extern const TOM_String InsertOpcServer;
extern const TOM_String InsertOpcServerHint;
extern const TOM_String InsertQuern4Rack;
extern const TOM_String InsertQuern4RackHint;
extern const TOM_String InsertPassiveNode;
extern const TOM_String InsertPassiveNodeHint;
extern const TOM_String InsertQuern4Modules;
extern const TOM_String InsertOpcProperties;
extern const TOM_String InsertPropertyIdSeparator;
// A generated name taken already gets this after it, @@1 counting from 2.
extern const TOM_String InsertNameCopy;
extern const TOM_String PageTitlePropertiesFor;
extern const TOM_String PageTitleOptions;

// Object type names of the property pages.
extern const TOM_String TypeBuscomResource;
extern const TOM_String TypeQuern4Rack;
extern const TOM_String TypeOpcServer;
extern const TOM_String TypePassiveNode;
extern const TOM_String TypeQuern4Module;
extern const TOM_String TypeVariable;
extern const TOM_String TypeOpcProperty;

// Build strategy and file handling: labels of the log-line forms, format
// checks and the results of add, update, remove and insert ("%s": the object).
extern const TOM_String CfgChangeWhileRunning;
extern const TOM_String CfgSetupCorrupt;
extern const TOM_String CfgFileLabel;
extern const TOM_String CfgLineLabel;
extern const TOM_String CfgCellLabel;
extern const TOM_String CfgQuoteNotClosed;
extern const TOM_String CfgWithFileLabel;
extern const TOM_String CfgInYourLanguage;
extern const TOM_String CfgFileError;
extern const TOM_String CfgFileTypeNotFound;
extern const TOM_String CfgFileTypeNotValid;
extern const TOM_String CfgTypeVersionNotFound;
extern const TOM_String CfgTypeVersionNotValid;
extern const TOM_String CfgUnexpectedFileType;
extern const TOM_String CfgFileTypeNotAllowed;
extern const TOM_String CfgSelectAll;
extern const TOM_String CfgAddNotFound;
extern const TOM_String CfgAddAborted;
extern const TOM_String CfgAddSuccessful;
extern const TOM_String CfgUpdateNotFound;
extern const TOM_String CfgUpdateAborted;
extern const TOM_String CfgUpdateUpToDate;
extern const TOM_String CfgUpdateSuccessful;
extern const TOM_String CfgRemoveNotFound;
extern const TOM_String CfgRemoveSuccessful;
extern const TOM_String CfgInsertSuccessful;
extern const TOM_String CfgInsertAborted;

// Text configuration files: FileType keys, file-name endings and the messages
// of the field checks of each format.
extern const TOM_String CfgRootName;
extern const TOM_String KeyResource;
extern const TOM_String ExtResource;
extern const TOM_String SubLinkName;
extern const TOM_String SubNameNotUnique;
extern const TOM_String SubMissingName;
extern const TOM_String SubNodeIdNotUnique;
extern const TOM_String SubMissingNodeId;
extern const TOM_String SubNodeIdBuscomRange;
extern const TOM_String SubNodeIdQuern4Range;
extern const TOM_String SubNodeIdOpcServerRange;
extern const TOM_String SubNodeIdNotValid;
extern const TOM_String SubDescriptionTypeNotValid;
extern const TOM_String SubTokengroupIdNotValid;
extern const TOM_String BusTypeBool;
extern const TOM_String BusTypeUint;
extern const TOM_String BusTypeReal;
extern const TOM_String BusNameNotUnique;
extern const TOM_String BusMissingName;
extern const TOM_String BusNameHasDot;
extern const TOM_String BusInvalidDataType;
extern const TOM_String BusMissingDataType;
extern const TOM_String BusAddressNotUnique;
extern const TOM_String BusMissingAddress;
extern const TOM_String BusInvalidAddress;
extern const TOM_String BusAddressesDiffer;
extern const TOM_String BusAddressConflict;
extern const TOM_String BusTagDescription;
// The name of a placeholder of a descriptor id.
extern const TOM_String BusPlaceholderFormat;
extern const TOM_String KeyBuscom;
extern const TOM_String ExtBuscom;
extern const TOM_String KeyQuern4;
extern const TOM_String Q4InvalidSlot;
extern const TOM_String Q4MissingSlot;
extern const TOM_String Q4SlotNotUnique;
extern const TOM_String Q4ModuleTypeInvalid;
extern const TOM_String Q4MissingModuleType;
extern const TOM_String Q4NameNotUnique;
extern const TOM_String ExtQuern4;
// The name of a module (slot, type) and of an unnamed catalogue tag (its
// id); the tag names that carry the computed per-cent and limit properties
// (wildcards of MatchPattern, letter case ignored).
extern const TOM_String Q4ModuleNameFormat;
extern const TOM_String Q4PlaceholderFormat;
extern const TOM_String Q4CurrentValuePattern;
extern const TOM_String Q4LimitValuePattern;
extern const TOM_String KeyProperties;
extern const TOM_String PropListTagNotFound;
extern const TOM_String PropListMissingTagName;
extern const TOM_String PropListIdNotValid;
extern const TOM_String PropListIdNotFound;
extern const TOM_String PropListValueNotValid;
extern const TOM_String ExtProperties;
extern const TOM_String KeyPassiveNode;
// The data types of a passive-node list, and its two pools.
extern const TOM_String PnTypeBool;
extern const TOM_String PnTypeByte;
extern const TOM_String PnTypeSint;
extern const TOM_String PnTypeUsint;
extern const TOM_String PnTypeInt;
extern const TOM_String PnTypeUint;
extern const TOM_String PnTypeDint;
extern const TOM_String PnTypeUdint;
extern const TOM_String PnTypeWord;
extern const TOM_String PnTypeDword;
extern const TOM_String PnTypeReal;
extern const TOM_String PnReadPool;
extern const TOM_String PnWritePool;
extern const TOM_String PnDataTypeNotSupported;
extern const TOM_String PnDescriptorIdInvalid;
extern const TOM_String PnNameNotUnique;
extern const TOM_String PnAccessRightsInvalid;
extern const TOM_String PnRightsWrite;
extern const TOM_String PnRightsRead;
extern const TOM_String PnIpNotValid;
extern const TOM_String PnIpNotMatchingId;
extern const TOM_String PnChannel2NotSupported;
extern const TOM_String ExtPassiveNode;

// Messages of the XML configuration loader ("@@n": TOM_String::Arg,
// "%1"/"%2": QString::arg).
extern const TOM_String XmlMsgOpenFailed;
extern const TOM_String XmlMsgParseError;
extern const TOM_String XmlMsgUnexpectedTag;
extern const TOM_String XmlMsgNotUnique;
extern const TOM_String XmlMsgBothIpInvalid;
extern const TOM_String XmlMsgInsertFailed;
extern const TOM_String XmlMsgMultiOrderTooBig;
extern const TOM_String XmlMsgTypeMismatch;
extern const TOM_String XmlMsgPropertyIdNotFound;
extern const TOM_String XmlMsgCreatePropertyFailed;
extern const TOM_String XmlMsgMissingAttribute;
extern const TOM_String XmlMsgNotANumber;
extern const TOM_String XmlMsgBelowMinimum;
extern const TOM_String XmlMsgAboveMaximum;
extern const TOM_String XmlMsgValueNotValid;
extern const TOM_String XmlMsgPathStep;
extern const TOM_String XmlMsgNoRangeDef;
extern const TOM_String XmlMsgPoolNameNotUnique;
extern const TOM_String XmlMsgNameAdjusted;
extern const TOM_String XmlMsgEntagIdGap;
extern const TOM_String XmlMsgPoolIdNotUnique;
extern const TOM_String XmlMsgEntagNameNotUnique;
extern const TOM_String XmlMsgOrderIdNotUnique;
extern const TOM_String XmlMsgTooDeep;
extern const TOM_String XmlLinkName;
extern const TOM_String XmlMsgFileTooBig;
extern const TOM_String XmlMsgAddressNotUnique;

// The printed configuration report: page header, section and column titles.
extern const TOM_String RptSubscriberListFile;
extern const TOM_String RptConfiguration;
extern const TOM_String RptSubscribers;
extern const TOM_String RptQuern4Modules;
extern const TOM_String RptModuleName;
extern const TOM_String RptModuleType;
extern const TOM_String RptModuleSlot;
extern const TOM_String RptModulePropertyFile;
extern const TOM_String RptVariables;
extern const TOM_String RptVariableName;
extern const TOM_String RptVariableDataType;
extern const TOM_String RptVariableRights;
extern const TOM_String RptVariableDescription;
extern const TOM_String RptProperties;
extern const TOM_String RptPropertyVariable;
extern const TOM_String RptPropertyProperty;
extern const TOM_String RptPropertyValue;
extern const TOM_String RptPropertyDescription;
extern const TOM_String RptPropertyDataType;
extern const TOM_String RptPropertyPid;
extern const TOM_String RptDynamic;

// The XML configuration file: its FileType word, then the element names,
// attribute names and attribute values that the XML builder looks for.
extern const TOM_String KeyAllXml;
extern const TOM_String XmlAttrId;
extern const TOM_String XmlAttrName;
extern const TOM_String XmlAttrVisible;
extern const TOM_String XmlAttrRemote;
extern const TOM_String XmlAttrDescription;
extern const TOM_String XmlAttrChannels;
extern const TOM_String XmlAttrAllowSave;
extern const TOM_String XmlAttrInterTokenTimeout;
extern const TOM_String XmlAttrTokenAliveTimeout;
extern const TOM_String XmlAttrPrimaryTimeout;
extern const TOM_String XmlAttrSecondaryIntervall;
extern const TOM_String XmlElemLink;
extern const TOM_String XmlElemOpcServer;
extern const TOM_String XmlElemAm;
extern const TOM_String XmlAttrTokenGroup;
extern const TOM_String XmlAttrIp1;
extern const TOM_String XmlAttrIp2;
extern const TOM_String XmlAttrPort1;
extern const TOM_String XmlAttrPort2;
extern const TOM_String XmlAttrMajorVer;
extern const TOM_String XmlAttrMinorVer;
extern const TOM_String XmlAttrTimeout;
extern const TOM_String XmlAttrErrorTimeout;
extern const TOM_String XmlAttrMode;
extern const TOM_String XmlAttrPossibleRole;
extern const TOM_String XmlAttrRedTimeout;
extern const TOM_String XmlAttrRedErrorTimeout;
extern const TOM_String XmlElemMultiReadOrder;
extern const TOM_String XmlElemMultiWriteOrder;
extern const TOM_String XmlElemRangeDef;
extern const TOM_String XmlAttrSrcPool;
extern const TOM_String XmlAttrDescStart;
extern const TOM_String XmlAttrByteLen;
extern const TOM_String XmlAttrDescCnt;
extern const TOM_String XmlAttrDestPool;
extern const TOM_String XmlElemPool;
extern const TOM_String XmlAttrDir;
extern const TOM_String XmlValRead;
extern const TOM_String XmlValWrite;
extern const TOM_String XmlElemEnTag;
extern const TOM_String XmlAttrCdt;
extern const TOM_String XmlAttrEndian;
extern const TOM_String XmlValLittle;
extern const TOM_String XmlValBig;
extern const TOM_String XmlAttrDdType;
extern const TOM_String XmlAttrBuscomReal;
extern const TOM_String XmlElemProperty;
extern const TOM_String XmlAttrPid;
extern const TOM_String XmlAttrValue;

// Log lines of the communication link ("%d": Sprintf).
extern const TOM_String ComDriverInitFailed;
extern const TOM_String ComMediaSenseEnabled;
extern const TOM_String ComMediaSenseSwitch;
extern const TOM_String ComRilkFailed;
extern const TOM_String ComLastConfigEvent;
extern const TOM_String ComNoErrorText;
extern const TOM_String ComAssignedAddress;
extern const TOM_String ComServerAddressNotFound;
extern const TOM_String ComOwnNodeIdNotFound;
extern const TOM_String ComSubscribeDenied;
extern const TOM_String ComPerformingReconnect;
extern const TOM_String ComHoldEnded;
extern const TOM_String ComStepOverdue;
extern const TOM_String ComRilkSilent;
extern const TOM_String ComSilentRilkEnded;
extern const TOM_String ComSilentRilkNotOwn;
extern const TOM_String ComStepOverduePair;
extern const TOM_String ComPairStartsOver;
extern const TOM_String ComConfigTimeout;
extern const TOM_String ComServerIdNotFound;
extern const TOM_String ComServerShutdown;
extern const TOM_String ComRunMode;
extern const TOM_String ComSuspendedMode;
extern const TOM_String ComTestMode;
extern const TOM_String ComOrderError;
extern const TOM_String ComOrderDetails;
extern const TOM_String ComOrderErrorCount;
extern const TOM_String ComMasterRun;
extern const TOM_String ComSlaveRun;
extern const TOM_String ComShortReport;
extern const TOM_String ComConnectionLost;
extern const TOM_String ComSendOwnRL2;
extern const TOM_String ComTransmitToRedFailed;
extern const TOM_String ComUpdatingStarted;
extern const TOM_String ComOnlineConfigOk;
extern const TOM_String ComConfigTimeoutValue;
extern const TOM_String ComCreateRilk;
extern const TOM_String ComProcessId;
extern const TOM_String ComRilkEndedBySignal;
extern const TOM_String ComRilkEnded;
extern const TOM_String ComCreateProcessFailed;
extern const TOM_String ComRilkEndedBeforePipes;
extern const TOM_String ComTrySubscribe;
extern const TOM_String ComSubscribedWithoutOwnLink;
extern const TOM_String ComRilkVersion;
extern const TOM_String ComRilkStopped;
extern const TOM_String ComNodeIdNotForServer;
extern const TOM_String ComPipeFromRilk;
extern const TOM_String ComSendPadtFailed;
extern const TOM_String ComPipeToRilk;
extern const TOM_String ComCommunicationFailed;
extern const TOM_String ComDoUpdateSource;
extern const TOM_String ComDoReadResponseSource;
extern const TOM_String ComPoolNotFound;
extern const TOM_String ComMonoBg;
extern const TOM_String ComRedundantBg;
extern const TOM_String ComLinkActive;
extern const TOM_String ComLinkDead;
extern const TOM_String ComUnknownLinkEstablished;
extern const TOM_String ComUnknownLinkFailed;
extern const TOM_String ComReadResponseMismatch;
extern const TOM_String ComQuern4RangeTooLarge;
extern const TOM_String ComPoolTooLarge;
extern const TOM_String ComRefusedStation;
extern const TOM_String ComRefusedNode;
extern const TOM_String ComRefusedPool;
extern const TOM_String ComRefusedOrder;
extern const TOM_String ComRefusedPart;
extern const TOM_String ComConfigurationStopped;
// The names of the messages of the programming link and of the
// configuration records, by message or record id; an empty text for an id
// without a name.
const TOM_String& ComMessageName(uint32_t id);

// Syntax of the text configuration files, and the Buscom variable list with
// its markers and its German and English column titles.
extern const TOM_String FileComment;
extern const TOM_String FileTypeKey;
extern const TOM_String FileTypeVersionKey;
extern const TOM_String FileKeySeparator;
extern const TOM_String FileVersionSeparator;
extern const TOM_String FileFieldSeparator;
extern const TOM_String FileGeneratedBy;
extern const TOM_String FileCannotOpen;
extern const TOM_String FileCannotWrite;
extern const TOM_String FileBackupSuffix;
extern const TOM_String FileSaveSuffix;
extern const TOM_String FileQuotesRemoved;
extern const TOM_String FileLineBreakInField;
extern const TOM_String FileSerializer;
extern const TOM_String FileCreateDirectory;
extern const TOM_String FileSetCurrentDirectory;
extern const TOM_String BuscomMarkerGerman;
extern const TOM_String BuscomMarkerEnglish;
extern const TOM_String BuscomVariableGerman;
extern const TOM_String BuscomVariableEnglish;
extern const TOM_String BuscomDataTypeGerman;
extern const TOM_String BuscomDataTypeEnglish;
extern const TOM_String BuscomReadGerman;
extern const TOM_String BuscomReadEnglish;
extern const TOM_String BuscomReadAddressGerman;
extern const TOM_String BuscomReadAddressEnglish;
extern const TOM_String BuscomWriteGerman;
extern const TOM_String BuscomWriteEnglish;
extern const TOM_String BuscomWriteAddressGerman;
extern const TOM_String BuscomWriteAddressEnglish;
extern const TOM_String BuscomEventGerman;
extern const TOM_String BuscomEventEnglish;
extern const TOM_String BuscomColumnNotFound;

// Title of the configuration tree, then the menus and their items.
extern const TOM_String TreeStructure;
extern const TOM_String MenuFile;
extern const TOM_String MenuNew;
extern const TOM_String MenuOpen;
extern const TOM_String MenuSave;
extern const TOM_String MenuSaveAs;
extern const TOM_String MenuPrint;
extern const TOM_String MenuExit;
extern const TOM_String MenuDcomConfig;
extern const TOM_String MenuOptions;
extern const TOM_String MenuEdit;
extern const TOM_String MenuInsert;
extern const TOM_String MenuUpdate;
extern const TOM_String MenuRemove;
extern const TOM_String MenuProperties;
extern const TOM_String MenuMode;
extern const TOM_String MenuTestMode;
extern const TOM_String MenuRun;
extern const TOM_String MenuSuspend;
extern const TOM_String MenuWindow;
extern const TOM_String MenuHide;
extern const TOM_String MenuMinimize;
extern const TOM_String MenuNormal;
extern const TOM_String MenuMaximize;
extern const TOM_String MenuClearMessageView;
extern const TOM_String MenuHelp;
extern const TOM_String MenuOnlineHelp;
extern const TOM_String MenuContextHelp;
extern const TOM_String MenuAbout;

// Tool-bar labels (also their tool tips).
extern const TOM_String ToolNewConfiguration;
extern const TOM_String ToolOpenConfiguration;
extern const TOM_String ToolSaveConfiguration;
extern const TOM_String ToolPrintConfiguration;
extern const TOM_String ToolShowOptions;
extern const TOM_String ToolInsertObject;
extern const TOM_String ToolUpdateObject;
extern const TOM_String ToolRemoveObject;
extern const TOM_String ToolShowProperties;
extern const TOM_String ToolTestMode;
extern const TOM_String ToolConnect;
extern const TOM_String ToolDisconnect;
extern const TOM_String ToolHideApplication;
extern const TOM_String ToolProductInfo;

// Questions, notices and log lines of the operator window.
extern const TOM_String GuiSaveChanges;
extern const TOM_String GuiExitWithClients;
extern const TOM_String GuiConfirmUpdate;
extern const TOM_String GuiConfirmRemove;
extern const TOM_String GuiConfirmTestMode;
extern const TOM_String GuiConfirmConnect;
extern const TOM_String GuiConfirmDisconnect;
extern const TOM_String GuiServerState;
extern const TOM_String GuiSelectInsertTarget;
extern const TOM_String GuiDcomConfigFailed;
extern const TOM_String GuiClientRequestedStart;
extern const TOM_String GuiNoClientsExit;
extern const TOM_String GuiStartOpening;
extern const TOM_String GuiOpenSuccessful;
extern const TOM_String GuiOpenError;
extern const TOM_String GuiStartSaving;
extern const TOM_String GuiSaveSuccessful;
extern const TOM_String GuiSaveError;
extern const TOM_String GuiSaveFolder;
extern const TOM_String GuiStartSavingInto;
extern const TOM_String GuiNoViewUpdate;
extern const TOM_String GuiNoElementName;
extern const TOM_String GuiClearContextPointer;
extern const TOM_String GuiDeleteDetailView;
extern const TOM_String GuiNoItemNoChange;
extern const TOM_String GuiSlotCurrentItemChanged;
extern const TOM_String GuiCurrentItem;
extern const TOM_String GuiSameItems;
extern const TOM_String GuiInterView;
extern const TOM_String GuiDirty;
extern const TOM_String GuiInsertWithoutItem;
extern const TOM_String GuiOpenConfiguration;

// Error strings of the general COM results and of the server's own item write
// results (see Txt::ErrorString).
extern const TOM_String ResOk;
extern const TOM_String ResFalse;
extern const TOM_String ResInvalidArg;
extern const TOM_String ResFail;
extern const TOM_String ResOutOfMemory;
extern const TOM_String ResNotImpl;
extern const TOM_String ResNoInterface;
extern const TOM_String ResUnknown;
extern const TOM_String ResQualityConfigError;
extern const TOM_String ResQualityCommFailure;
extern const TOM_String ResQualityDeviceFailure;
extern const TOM_String ResQualityNotConnected;
extern const TOM_String ResQualityNotGood;
extern const TOM_String ResItemRemoved;

// Command line, registration, second instance and the shutdown reason.
extern const TOM_String CmdAlreadyRunning;
extern const TOM_String CmdInstanceLockFailed;
extern const TOM_String CmdTooManyArguments;
extern const TOM_String CmdWrongParameter;
extern const TOM_String CmdRegistrationFailed;
extern const TOM_String CmdUnregistrationFailed;
extern const TOM_String CmdParameterSeparator;
extern const TOM_String CmdShutdownReason;
extern const TOM_String CmdRegServer;
extern const TOM_String CmdUnRegServer;
extern const TOM_String CmdEmbedding;

// OPC server states.
extern const TOM_String StateNewStatus;
extern const TOM_String StateTestMode;
extern const TOM_String StateRunning;
extern const TOM_String StateFailed;
extern const TOM_String StateNoConfig;
extern const TOM_String StateSuspended;

// Printing: page counter, print-filter dialog, log lines.
extern const TOM_String PrintPage;
extern const TOM_String PrintOf;
extern const TOM_String PrintFilterCaption;
extern const TOM_String PrintElementTypes;
extern const TOM_String PrintSubscriber;
extern const TOM_String PrintQuern4Modules;
extern const TOM_String PrintVariables;
extern const TOM_String PrintOpcProperties;
extern const TOM_String PrintStart;
extern const TOM_String PrintDone;
extern const TOM_String PrintFailed;

// Error strings of the OPC Data Access results (see Txt::ErrorString).
extern const TOM_String ResBadRights;
extern const TOM_String ResBadType;
extern const TOM_String ResDuplicateName;
extern const TOM_String ResInvalidConfigFile;
extern const TOM_String ResInvalidFilter;
extern const TOM_String ResInvalidHandle;
extern const TOM_String ResInvalidItemId;
extern const TOM_String ResNotFound;
extern const TOM_String ResPublic;
extern const TOM_String ResRange;
extern const TOM_String ResUnknownItemId;
extern const TOM_String ResUnknownPath;
extern const TOM_String ResClamp;
extern const TOM_String ResInUse;
extern const TOM_String ResUnsupportedRate;

// Statistics window.
extern const TOM_String StatCaptionSuffix;
extern const TOM_String StatOpcObjects;
extern const TOM_String StatOpcServer;
extern const TOM_String StatOpcGroups;
extern const TOM_String StatOpcItems;
extern const TOM_String StatCh1Leds;
extern const TOM_String StatCh2Leds;
extern const TOM_String StatCh1Times;
extern const TOM_String StatCh2Times;
extern const TOM_String StatLedSimulation;
extern const TOM_String StatPrimary;
extern const TOM_String StatSecondary;
extern const TOM_String StatMono;
extern const TOM_String StatRedundant;
extern const TOM_String StatTokenCycleTime;
extern const TOM_String StatMax;
extern const TOM_String StatMin;
extern const TOM_String StatAve;
extern const TOM_String StatNoTokenTimes;

// Shown for a value that a conversion to text cannot render.
extern const TOM_String ValueNotShown;

// Start-up and shutdown of vantor: the debug traces of the task start and
// stop ("%x", "%s", "%d": Sprintf), the detail of the shutdown's "Enter",
// the version line (@@1 "Version:", @@2..@@4 the version triple), the
// device-strategy hand-over, the command line, and the refused priority.
extern const TOM_String StartInitThread;
extern const TOM_String StartTryShutdownTask;
extern const TOM_String StartEnter;
extern const TOM_String StartOk;
extern const TOM_String StartExitDetail;
extern const TOM_String StartVersionPattern;
extern const TOM_String StartDeviceStrategyInitialized;
extern const TOM_String StartCommandLine;
extern const TOM_String StartPriorityRefused;

// The OPC server object: debug traces of clients and groups, the generated
// group name (@@1 the number: Arg), the component categories' descriptions,
// the error line of a class object the class table refuses.
extern const TOM_String ServerGroupAdded;
// A group the process could not give an event or a thread (the error
// number follows; the detail names the client and the group).
extern const TOM_String ServerGroupRefused;
extern const TOM_String ServerClientName;
extern const TOM_String ServerClientRequest;
extern const TOM_String ServerClientRelease;
extern const TOM_String ServerRemoveGroupName;
extern const TOM_String ServerRemoveGroupRefs;
extern const TOM_String ServerGroupNamePattern;
extern const TOM_String ServerCategoryDa10;
extern const TOM_String ServerCategoryDa20;
extern const TOM_String ServerClassObjectRefused;
extern const TOM_String ServerNotReachable;

// An OPC group and its items: the debug traces of a new and a destroyed
// group, of an added item (@@1 item id, @@2 server handle, @@3 client
// handle, @@4 live items: Arg) and a removed one (@@1 server handle, @@2
// client handle, @@3 live items), and of the EU information of an item
// whose EU type has none.
extern const TOM_String GroupNew;
extern const TOM_String GroupNewRefs;
extern const TOM_String GroupRemove;
extern const TOM_String GroupAddItem;
extern const TOM_String GroupRemoveItem;
extern const TOM_String GroupWriteItem;
extern const TOM_String GroupWriteItemInvalid;
extern const TOM_String GroupWriteCompleteException;
// A request of a group whose thread could not be made (the error number
// follows; the detail names the group).
extern const TOM_String GroupNoThread;
extern const TOM_String ItemEuEnumerated;
extern const TOM_String ItemEuDefault;

// The developer keys of a tree view (Ctrl+Alt+Shift with D, O, M, L): debug
// mode on and off, the node dumps and their preambles, the statistics window.
extern const TOM_String TreeDebugInfoOn;
extern const TOM_String TreeDebugInfoOff;
extern const TOM_String TreeNoInfoProvided;
extern const TOM_String TreeItemIsDirty;
extern const TOM_String TreeTagDump;
extern const TOM_String TreeParentDump;
extern const TOM_String TreeStartStatistics;

} // namespace Txt

#endif
