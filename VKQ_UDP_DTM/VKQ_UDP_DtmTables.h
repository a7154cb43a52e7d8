// The terminal DTM's tables: its parameters, the module-status texts, its function table and the
// data-set format it accepts. Data only; CVKQ_UDP_Dtm defines and hands them out.
#pragma once

#include "VKQ_UDP_DTM_ids.h"
#include "dtm/koFdtFunctionTable.h"
#include "param/koParamRecords.h"

#include <span>

// Parameter ids of the device DTM.
inline constexpr ULONG PARAM_TAG = 1;
// Parameter and function ids are separate number sets: 2 is also FUNCTION_CONFIGURATION, so an id
// means nothing without knowing which table it belongs to.
inline constexpr ULONG PARAM_SYSTEM_LABEL = 2;
// The only row whose default text is not empty; its default and its value are the same text.
inline constexpr ULONG PARAM_DEVICE = 990;
// Its value is "HART". The data-set format does not depend on it, because SelectDataSetFormat
// gives the same answer for every device type.
inline constexpr ULONG PARAM_DEVICE_TYPE = 991;
// A VT_UI4 number whose table name, "Scan Active", differs from "ScanActive" of 1005 by a single
// space. Look both up by id, not by name.
inline constexpr ULONG PARAM_DEVICE_LIST_REVISION = 1004;
// The flag IsChannelScanActive reads. It is separate from 1014, which stays TRUE across the whole
// run over the HART channels.
inline constexpr ULONG PARAM_CHANNEL_SCAN_ACTIVE = 1005;
// The IP is held as one 32-bit number, not as dotted text. The table states no byte order, so
// reader and writer must agree on one.
inline constexpr ULONG PARAM_TERMINAL_IP = 1006;
// Setting this has a side effect: OnSetParameter stores the value first and then has
// RebuildChannels bring the channel set into line, so a write here can remove and create channels.
inline constexpr ULONG PARAM_MODULE_DATA = 1007;
// The code is a VT_UI1, so an entry added to kModuleStatusTexts needs a code from 0 to 255; the
// highest one in use is 254.
inline constexpr ULONG PARAM_MODULE_STATUS = 1008;
// Stored as VT_R8, not VT_DATE, so code that tests the variant type must expect a plain double.
inline constexpr ULONG PARAM_LAST_SCAN_TIME = 1009;
// DeviceDtmAdded fills this and 1011 before it asks for function 5, so the address control can
// find out which child and which channel it was opened for. Keep that order.
inline constexpr ULONG PARAM_NEW_DEVICE_SYSTEM_TAG = 1010;
inline constexpr ULONG PARAM_SELECTED_CHANNEL = 1011;
// The limits 0 and 255 are the full range of its VT_UI1 type, so they shut out no value the type
// can hold.
inline constexpr ULONG PARAM_SELECTED_DEVICE_ADDRESS = 1012;
inline constexpr ULONG PARAM_SCAN_PROGRESS_TEXT = 1013;
// SetOverallScanActive writes this past the set hook, so marking the overall scan as running or
// ended sets off none of OnSetParameter's reactions. DoBackgroundScan answers the result of the
// final write of FALSE.
inline constexpr ULONG PARAM_OVERALL_SCAN_ACTIVE = 1014;

// Function ids of the function table.
inline constexpr LONG FUNCTION_CONFIGURATION = 2;
// Uses the same control class as function 5, so the class alone does not tell the two apart; the
// function id does.
inline constexpr LONG FUNCTION_CHANGE_DEVICE_ADDRESS = 4;
// Hidden in the function table, as a newly reported child DTM brings it up through DeviceDtmAdded.
inline constexpr LONG FUNCTION_SET_DEVICE_ADDRESS = 5;
// Has a control class of its own, as it deals with the address of the HART slave itself, while 4
// and 5 deal with the tag and address of the device DTM.
inline constexpr LONG FUNCTION_CHANGE_SLAVE_ADDRESS = 6;

// The only data-set format the terminal accepts (also the dataSetID of the information document).
inline constexpr char16_t kTerminalDataSetFormatId[] = u"BBFD660F-40F4-43CB-8560-E387694A6FCA";

// How a row of the parameter table is defined.
enum TerminalParameterDefinition : BYTE {
    // Chosen by the row, not derived from vt: Module Data is defined this way although its type is
    // VT_ARRAY | VT_VARIANT.
    tpd_string,
    // Covers VT_UI4, VT_UI1, VT_BOOL and VT_R8 alike; rows of this kind leave the four texts null.
    tpd_numeric,
    // Used by the ModuleStatus row alone, which leaves its texts null and its numbers 0.
    tpd_enumeration,
};

// One row of the parameter table: a string definition takes the texts, a numeric one the numbers,
// the enumeration the module-status texts. Every row has kind 0, no address and no name resource.
struct STerminalParameter {
    // The key of a row. Rows are not sorted by it (1014 stands between 1005 and 1008), so search
    // for an id and never compute an index from it. The rows are filled by position, so a field
    // inserted or moved here shifts the values of every row.
    ULONG id;
    // Not a unique key: 1012 and 1013 both carry "selected device".
    const char* name;
    TerminalParameterDefinition definition;
    VARTYPE vt;
    // A text even where it reads as a number, as with "0" and "1000000" for 1010. The pointers
    // refer to string literals, so nobody frees them.
    const char* minText;
    const char* maxText;
    const char* defaultText;
    // Kept apart from the default: Tag has an empty default but the value "VKQ-Terminal DTM".
    const char* valueText;
    // A double holds every VT_UI4 and VT_UI1 value exactly, so one field type serves all the
    // numeric rows without loss.
    double minValue;
    double maxValue;
    double defaultValue;
    double value;
    // Set to 1 for Tag, IP and Module Data, and 0 for the other rows.
    BOOL exportSelection;
    // A bit mask; 0x10 is set in every row.
    ULONG flags;
    // Goes together with the flags in this table: the rows with 0x71 have level 2, all others
    // level 1.
    ULONG level;
};

// The parameter table, in the order of definition.
inline constexpr STerminalParameter kTerminalParameters[] = {
    {PARAM_TAG, "Tag", tpd_string, VT_BSTR, "", "", "", "VKQ-Terminal DTM", 0, 0, 0, 0, 1, 0x71, 2},
    {PARAM_SYSTEM_LABEL, "SystemLabel", tpd_string, VT_BSTR, "", "", "", "VKQ-Terminal DTM", 0, 0, 0, 0, 0, 0x71, 2},
    {PARAM_DEVICE, "Device", tpd_string, VT_BSTR, "", "", "VKQ-Terminal DTM", "VKQ-Terminal DTM", 0, 0, 0, 0, 0, 0x71, 2},
    {PARAM_DEVICE_TYPE, "DeviceType", tpd_string, VT_BSTR, "", "", "", "HART", 0, 0, 0, 0, 0, 0x10, 1},
    {PARAM_TERMINAL_IP, "IP", tpd_numeric, VT_UI4, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 1, 0x30, 1},
    {PARAM_MODULE_DATA, "Module Data", tpd_string, VT_ARRAY | VT_VARIANT, "", "", "", "", 0, 0, 0, 0, 1, 0x30, 1},
    {PARAM_DEVICE_LIST_REVISION, "Scan Active", tpd_numeric, VT_UI4, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0,
     0, 0x71, 2},
    {PARAM_CHANNEL_SCAN_ACTIVE, "ScanActive", tpd_numeric, VT_BOOL, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
     0x71, 2},
    {PARAM_OVERALL_SCAN_ACTIVE, "OverallScanActive", tpd_numeric, VT_BOOL, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
     0, 0, 0x71, 2},
    {PARAM_MODULE_STATUS, "ModuleStatus", tpd_enumeration, VT_UI1, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
     0x31, 1},
    {PARAM_LAST_SCAN_TIME, "Last Scan Time", tpd_numeric, VT_R8, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
     0x71, 2},
    {PARAM_NEW_DEVICE_SYSTEM_TAG, "SystemTag of new deviceDTM", tpd_string, VT_BSTR, "0", "1000000", "",
     "Show hidden ActiveX only when asked to do so!", 0, 0, 0, 0, 0, 0x71, 2},
    {PARAM_SELECTED_CHANNEL, "selected channel", tpd_string, VT_BSTR, "", "", "", "x", 0, 0, 0, 0, 0, 0x10, 1},
    {PARAM_SELECTED_DEVICE_ADDRESS, "selected device", tpd_numeric, VT_UI1, nullptr, nullptr, nullptr, nullptr, 0, 255,
     0, 0, 0, 0x10, 1},
    {PARAM_SCAN_PROGRESS_TEXT, "selected device", tpd_string, VT_BSTR, "", "", "", "", 0, 0, 0, 0, 0, 0x10, 1},
};
// Stops the build when a row is added or dropped, as a reminder to bring the stated number of
// parameters into line with the table.
static_assert(std::size(kTerminalParameters) == 15);

// The module-status enumeration: code, semicolon, text, ended by an empty text (8-bit texts as
// stored, not translated).
inline constexpr const char* kModuleStatusTexts[] = {
    "0;No error", "1;General diagnosis", "2;Short circuit", "3;Wire fracture/idling current I/O",
    "4;Short circuit in actuator supply", "5;Undervoltage in power supply", "9;Lower limit exceeded",
    "10;Upper limit exceeded", "11;Short circuit valve", "12;Pilot valve function warning",
    "13;Wire fracture (open load)", "14;Schaltspielzählergrenzwert überschritten", "15;Module/channel failure",
    "16;Module code incorrect", "17;I/O length incorrect", "18;Address range exceeded", "19;Life cycle exceeded",
    "20;Fault in parametrizing signal range", "21;Fault in parametrizing data format",
    "22;Fault in parametrizing linear scaling", "23;Fault in filter meas.value",
    "24;Fault in parametrizing lower limit", "25;Fault in parametrizing upper limit", "26;Fault in actuator supply",
    "27;Wrong device type mounted", "28;Alarm value reached", "29;Fault in parametrizing",
    "30;No new output data (slave)", "31;No bus connection (slave)", "32;No STI read access (slave)",
    "33;No parameter access (slave)", "34;QN module lost / fault", "35;QN configuration failure",
    "36;Short circuit QN-Line", "37;Fault in controlling", "38;Missing valve", "39;Maintenance required",
    "40;CO-Life Guard", "41;CO-Heart Beat", "42;Com Cycle Period (Sync)", "43;CO-CAN Overrun (Objects lost)",
    "44;CO-Invalid PDO received", "45;CO-CAN WarnLimit reached", "46;CO-CAN recovered from BusOff",
    "47;CO-Bus Power lost", "48;Fault in Calibration", "49;Lower drop out signal", "50;Upper drop out signal",
    "51;Sensor limit exceeded", "52;Short circuit cold junction comp.", "53;Open load cold junction comp.",
    "54;Calibration data incorrect", "55;Invalid process value", "56;Short circuit Trelk",
    "57;Device missing / failure", "58;Trelk configuration error", "59;Input overload",
    "60;Signal underflow/overflow", "61;Overvoltage in power supply", "62;Overflow in time measurement",
    "63;Object failure", "64;Number of Modules incorrect", "65;F_Dest_Add mismatch", "66;F-Communication fault",
    "67;F-Communication timeout", "68;Leakage current", "69;F-Parameter fault",
    "70;CC-L: Station equip. status incorrect", "71;CC-L: Bus connection lost", "72;SSI-parity error",
    "73;limit monitoring", "74;limit exceeded in measure duty cycle", "75;Overtemperature", "78;Value out of range",
    "80;Function failure", "87;system leakage", "88;Short circuit port", "89;Port configuration error",
    "100;Configuration error", "101;Execution error", "102;Record error", "103;Control error", "104;System error A",
    "105;System error B", "106;Error in valve", "107;Controller error", "108;Encoder error",
    "109;Error motor or power stage", "115;Subsystem module/channel failure", "120;Error loading project",
    "121;NE 43 Failure lower current range", "122;NE 43 Failure upper current range", "128;Switch unit defective",
    "129;CBUS asic not ready", "130;CPU Hardware Trap", "131;CBUS C-manager not ready", "132;Watchdog overflow",
    "133;Remanent memory defective", "134;Flash system memory defective", "135;Number of mod. params.more than 64",
    "136;Slave not ready", "137;CBUS diagnostic telegram", "138;CBUS init fault (gap)", "139;Order queue full",
    "140;CBUS-EEPROM error", "141;CBUS C-timeout error", "142;CBUS telegram fault", "143;BIU access error",
    "144;Licence error", "145;Built-in self test failed", "146;FPGA defective", "147;IO-Link initialization failed",
    "148;IO-Link driver error", "149;Application exception", "150;NETOS fatal error",
    "200;Fault param. transfer module n", "201;Invalid field bus address", "202;Protokoll Asic not ready",
    "203;MMI serves VKQ module", "204;Invalid setting switch unit", "205;Module set to default values",
    "206;Fault in param. operating mode", "207;Fault in param. max pos cont.outputcurr.",
    "208;Fault in param. max neg cont.outputcurr.", "209;Fault in param. CNT-function input DI",
    "210;Fault in param. POS-function input DI", "211;Fault in param. encoder type",
    "212;Fault in param. reference mode", "213;Fault in param. SSI-parity", "214;Fault in param. SSI-telegram cycle",
    "215;Fault in param. time base pulse output", "216;Fault in object limit", "217;Fault in object count limit",
    "218;Fault in object comp value", "219;Fault in reference mode", "220;Invalid object address",
    "221;Fault in pulse output settings", "222;Pulse output debounce time out of range", "223;Fault in speed factor",
    "224;Fault in phys. characteristic input", "225;Fault in function DIR", "226;Fault in pulse per rotation",
    "227;Fault in pulse per rotation between AB&0", "230;Not enough memory", "231;Firmware/boot loader active",
    "254;Undervoltage electronics and sensors", "",
};
// Counts the closing empty text, so there are 146 codes. It also catches a forgotten comma, which
// would silently join two neighbouring literals into one entry. Codes have gaps, so an index is
// not a code: index 6 holds "9;Lower limit exceeded".
static_assert(std::size(kModuleStatusTexts) == 147);
// Differs from the row's name, which is "ModuleStatus" without the suffix.
inline constexpr char kModuleStatusKey[] = "ModuleStatus_Id";
// An element with no content, which is still well-formed XML, unlike an empty text.
inline constexpr char kModuleStatusPrivateProperties[] = "<PrivateProperties></PrivateProperties>";

// The function table: three controls behind four functions, the last three hidden, then the end.
inline constexpr SFunctionTableEntry kTerminalFunctions[] = {
    {frk_standard_function, 4, FUNCTION_CONFIGURATION, kofdt::ResourceText::FromText("Configuration"),
     kofdt::ResourceText::FromText("Configuration"), kofdt::ResourceText::FromText("Configuration"), {},
     kFunctionEnabled, 1, 0xFFFFFFFFu, 0, nullptr, &CLSID_ConfigAx, "Tavro.VkqUdp_ConfigAx", FALSE, TRUE, {}, nullptr,
     nullptr},
    {frk_function_with_ui, 0, FUNCTION_CHANGE_DEVICE_ADDRESS, kofdt::ResourceText::FromText("Change DeviceDTM Address"),
     kofdt::ResourceText::FromText("Change DeviceDTM Address"),
     kofdt::ResourceText::FromText("Change tag and address of deviceDTM"), {}, kFunctionEnabled | kFunctionHidden, 1,
     0xFFFFFFFFu, 0, nullptr, &CLSID_SetAddressCtrl, "Tavro.VkqUdp_SetAddressCtrl", FALSE, FALSE, {}, nullptr, nullptr},
    {frk_function_with_ui, 0, FUNCTION_SET_DEVICE_ADDRESS, kofdt::ResourceText::FromText("Set DeviceDTM Address"),
     kofdt::ResourceText::FromText("Set DeviceDTM Address"),
     kofdt::ResourceText::FromText("Set tag and address of newly added deviceDTM"), {},
     kFunctionEnabled | kFunctionHidden, 1, 0xFFFFFFFFu, 0, nullptr, &CLSID_SetAddressCtrl,
     "Tavro.VkqUdp_SetAddressCtrl", FALSE, FALSE, {}, nullptr, nullptr},
    {frk_function_with_ui, 0, FUNCTION_CHANGE_SLAVE_ADDRESS, kofdt::ResourceText::FromText("Change Slave Address"),
     kofdt::ResourceText::FromText("Change Slave Address"),
     kofdt::ResourceText::FromText("Change address of HART slave device"), {}, kFunctionEnabled | kFunctionHidden, 1,
     0xFFFFFFFFu, 0, nullptr, &CLSID_SlaveConfigCtrl, "Tavro.VkqUdp_SlaveConfigCtrl", FALSE, FALSE, {}, nullptr,
     nullptr},
    {frk_end, 0, 0, {}, {}, {}, {}, kFunctionEnabled, 1, 0xFFFFFFFFu, 0, nullptr, nullptr, nullptr, TRUE, FALSE, {},
     nullptr, nullptr},
};
