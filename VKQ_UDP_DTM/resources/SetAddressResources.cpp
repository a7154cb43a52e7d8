// The resources of the set address control (dialog 257), and the user message with which both
// address controls refuse an address outside the channel's range.
#include "resources/ModuleResources.h"

#include "platform/ui.h"

namespace {

// Supplies the set address dialog and one message text as constant tables, returned together as
// spans by SetAddressResources. Controls, dialog and text are tied to their users by plain
// numbers, so a changed number must be changed wherever it is used.
constexpr DWORD kLabel = WS_VISIBLE | SS_LEFT;

// OK and Cancel report 2023 and 2024, not the standard 1 and 2. ES_NUMBER on 2022 limits typing to
// digits but checks no range, hence the separate message below.
constexpr platform::dialog_item kItems[] = {
    {2021, u"Edit", u"", 81, 94, 84, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL},
    {2022, u"Edit", u"", 81, 114, 24, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_NUMBER},
    {2023, u"Button", u"OK", 96, 139, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {2024, u"Button", u"Cancel", 153, 139, 50, 14, WS_VISIBLE | WS_TABSTOP},
    {2025, u"Button", u"DeviceDTM Information", 3, 38, 291, 94, WS_VISIBLE | BS_GROUPBOX},
    {2026, u"Static", u"DTM ID:", 10, 76, 35, 8, kLabel},
    {2027, u"Static", u" ", 51, 76, 136, 8, kLabel},
    {2028, u"Static", u"New DTM Tag:", 10, 96, 60, 8, kLabel},
    {2029, u"Static", u"HART Address:", 10, 116, 50, 8, kLabel},
    {2030, u"Static", u"A new DeviceDTM was attached. Please verify the information for the new DeviceDTM.", 10, 52,
     281, 18, kLabel},
    {107, u"DisplayStatusBar", u"", 0, 159, 299, 15, WS_VISIBLE},
    {106, u"DisplayIdentHeader", u"", 0, 0, 299, 32, WS_VISIBLE},
};
constexpr platform::dialog_template kSetAddressDialog{WS_CHILD | DS_CONTROL | DS_SETFONT, 0, 0, 0, 299, 175,
                                                      u"MS Sans Serif", 8, u"", kItems};

constexpr platform::typed_resource kResources[] = {platform::dialog_resource(257, kSetAddressDialog)};

// String ids are looked up apart from control ids, so 2048 need only be unique among the module's
// texts.
constexpr platform::string_resource kStrings[] = {
    {2048, u"The address for the HART slave device is out of range."},
};

}  // namespace

ModuleResourceArea SetAddressResources()
{
    return {kResources, kStrings};
}
