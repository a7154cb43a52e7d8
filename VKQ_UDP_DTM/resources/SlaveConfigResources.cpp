// The resources of the slave address control (dialog 258) and its status texts (2048, the
// out-of-range text, is the set address control's).
#include "resources/ModuleResources.h"

#include "platform/ui.h"

namespace {

// Supplies the slave address dialog and the texts for the outcome of an address change as constant
// tables, returned as spans by SlaveConfigResources. The dialog's control ids and the text ids are
// separate number spaces, though their ranges adjoin.
constexpr DWORD kLabel = WS_VISIBLE | SS_LEFT;
// Shared by both address fields so that they look alike; the source field adds ES_READONLY, which
// leaves only the target open to typing.
constexpr DWORD kAddressEntry = WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_RIGHT;

// 2022, 2024, 106 and 107 also occur in dialog 257; a control id has to be unique only within its
// own dialog.
constexpr platform::dialog_item kItems[] = {
    {2031, u"Button", u"Change device poll address", 6, 40, 296, 105, WS_VISIBLE | BS_GROUPBOX, WS_EX_TRANSPARENT},
    {2032, u"Static", u"Source address:", 14, 74, 58, 8, kLabel},
    {2033, u"Edit", u"", 78, 72, 24, 14, kAddressEntry | ES_READONLY},
    {2034, u"Static", u"Target address:", 13, 96, 59, 8, kLabel},
    {2022, u"Edit", u"", 78, 94, 24, 14, kAddressEntry},
    {2035, u"Button", u"Set new address", 222, 94, 73, 14, WS_VISIBLE | WS_TABSTOP},
    {2036, u"Static", u"Status:", 40, 116, 29, 8, kLabel},
    {2037, u"Static", u" ", 76, 116, 220, 10, kLabel | SS_SUNKEN},
    {2024, u"Button", u"Close", 258, 154, 39, 14, WS_VISIBLE | WS_TABSTOP},
    {106, u"DisplayIdentHeader", u"", 0, 0, 307, 32, WS_VISIBLE},
    {107, u"DisplayStatusBar", u"", 1, 183, 306, 15, WS_VISIBLE},
    {2038, u"Static", u"Channel:", 18, 58, 54, 8, kLabel},
    {2039, u"Static", u"", 78, 58, 84, 8, kLabel},
};
constexpr platform::dialog_template kSlaveConfigDialog{WS_CHILD | DS_CONTROL | DS_SETFONT, 0, 0, 0, 308, 199,
                                                       u"MS Sans Serif", 8, u"", kItems};

constexpr platform::typed_resource kResources[] = {platform::dialog_resource(258, kSlaveConfigDialog)};

// Ids 2040 to 2046 hold one text per outcome; 2048 must not be added here, as the set address part
// already registers it.
constexpr platform::string_resource kStrings[] = {
    {2040, u"address change successful"}, {2041, u"target address exists"},
    {2042, u"source not found"},          {2043, u"not found at new address"},
    {2044, u"device is in use"},          {2045, u"no channel found"},
    {2046, u"FAILED"},
};

}  // namespace

ModuleResourceArea SlaveConfigResources()
{
    return {kResources, kStrings};
}
