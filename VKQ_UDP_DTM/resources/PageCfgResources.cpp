// The resources of the configuration page (dialog 104) and its texts.
#include "PageCfg.h"
#include "resources/ModuleResources.h"

#include "platform/commctrl.h"

namespace {

// Describes the page entirely as constant tables: the control list feeds the dialog template, the
// template becomes one typed resource, and the texts form a second table. PageCfgResources hands
// out views of both. No code runs here beyond that; the ids come from PageCfg.h, so the page and
// its resources meet only through those numbers.
constexpr DWORD kTab = WS_VISIBLE | WS_TABSTOP;

// Item order is also tab order, as in any dialog template. The two labels share IDC_STATIC, so
// neither can be found by its id. A combo box's height covers its opened list, which is why 154
// fits in a page 156 high.
constexpr platform::dialog_item kPageCfgItems[] = {
    {IDC_PAGECFG_ADDRESS, u"SysIPAddress32", u"", 17, 32, 100, 15, kTab},
    {IDC_STATIC, u"Static", u"IP:", 3, 34, 10, 8, WS_VISIBLE | SS_LEFT},
    {IDC_PAGECFG_CHECK, u"Button", u"Check", 120, 32, 72, 14, kTab | BS_PUSHBUTTON},
    {IDC_STATIC, u"Static", u"Modules/Channels", 8, 63, 83, 8, WS_VISIBLE | SS_LEFT},
    {IDC_PAGECFG_MODE, u"ComboBox", u"", 164, 92, 117, 83, kTab | CBS_DROPDOWNLIST | WS_VSCROLL},
    {IDC_PAGECFG_MODULES, u"SysTreeView32", u"", 8, 74, 142, 73,
     kTab | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | TVS_FULLROWSELECT | WS_BORDER},
    {IDC_PAGECFG_MODE_NOTE, u"Static", u"Please note! This setting takes effect immediately.", 165, 112, 116, 30,
     WS_VISIBLE | SS_LEFT},
    {IDC_PAGECFG_SEARCH, u"Button", u"Search", 3, 3, 50, 14, kTab | BS_PUSHBUTTON},
    {IDC_PAGECFG_TERMINALS, u"ComboBox", u"", 69, 3, 79, 154, kTab | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL},
};

// A child page, created hidden.
constexpr platform::dialog_template kPageCfgTemplate{
    WS_CHILD | DS_CONTROL | DS_SETFONT, 0, 0, 0, 291, 156, u"MS Sans Serif", 8, u"", kPageCfgItems};

constexpr platform::typed_resource kResources[] = {
    platform::dialog_resource(CPageCfg::IDD, kPageCfgTemplate),
};

// Each mode text sits at IDS_PAGECFG_MODE_FIRST plus the mode's enum value, so a new mode needs
// its entry at that offset. Format arguments must keep their order: three unsigned numbers, then
// two strings.
constexpr platform::string_resource kStrings[] = {
    {IDS_PAGECFG_ERROR_CAPTION, u"Error"},
    {IDS_PAGECFG_NO_MODULE_COUNT, u"Error getting module count. Maybe the IP is wrong or not reachable."},
    {IDS_PAGECFG_MODULE_ITEM, u"Module %02u: (%03u:%03u) %s (%s)"},
    {IDS_PAGECFG_CHANNEL_ITEM, u"HART Channel %d"},
    {IDS_PAGECFG_MODE_FIRST + ChannelSignalModeInactive, u"inactive"},
    {IDS_PAGECFG_MODE_FIRST + ChannelSignalModeWithoutHart, u"4..20mA without HART"},
    {IDS_PAGECFG_MODE_FIRST + ChannelSignalModeWithHart, u"4..20mA with HART"},
    {IDS_PAGECFG_MODE_FIRST + ChannelSignalMode0To20mA, u"0..20mA"},
    {IDS_PAGECFG_ADDRESS_NOT_STORED,
     u"The terminal's IP address could not be stored. The module list was not stored either."},
    {IDS_PAGECFG_MODULES_NOT_STORED, u"The module list could not be stored."},
    {IDS_PAGECFG_TERMINAL_SILENT,
     u"The terminal did not answer. Maybe the IP is wrong or not reachable. The stored module list was kept."},
};

}  // namespace

ModuleResourceArea PageCfgResources()
{
    return {kResources, kStrings};
}
