// The resources of the configuration control (dialog 251).
#include "resources/ModuleResources.h"

#include "platform/display.h"
#include "platform/ui.h"

namespace {

// IDD_CONFIGAX: the header, the placeholder of the tree and its pages, OK, Cancel, the status bar.
constexpr platform::dialog_item kConfigAxItems[] = {
    {3059, u"Static", u"", 0, 36, 400, 176, WS_VISIBLE | SS_BLACKFRAME},
    {1, u"Button", u"OK", 281, 215, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {2, u"Button", u"Cancel", 349, 215, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
    {106, u"DisplayIdentHeader", u"", 0, 0, 400, 33, WS_VISIBLE},
    {107, u"DisplayStatusBar", u"", 0, 232, 400, 15, WS_VISIBLE},
};
constexpr platform::dialog_template kConfigAxDialog{
    WS_CHILD | DS_CONTROL | DS_SETFONT, 0, 0, 0, 400, 247, u"MS Shell Dlg", 8, u"", kConfigAxItems};

constexpr platform::typed_resource kResources[] = {
    platform::dialog_resource(251, kConfigAxDialog),
};

}  // namespace

ModuleResourceArea ConfigAxResources()
{
    return {kResources, {}};
}
