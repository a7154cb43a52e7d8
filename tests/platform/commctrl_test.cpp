// InitCommonControlsEx records and registers the classes asked for and refuses a record of the
// wrong size.
#include "platform/commctrl.h"

#include <gtest/gtest.h>

TEST(CommonControls, TheClassesAskedForAreRecorded)
{
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_TREEVIEW_CLASSES | ICC_TAB_CLASSES};
    EXPECT_EQ(InitCommonControlsEx(&controls), TRUE);
    EXPECT_EQ(platform::common_control_classes() & 0xA, 0xAu);
    INITCOMMONCONTROLSEX wrong{0, ICC_INTERNET_CLASSES};
    EXPECT_EQ(InitCommonControlsEx(&wrong), FALSE);
    EXPECT_EQ(InitCommonControlsEx(nullptr), FALSE);
    EXPECT_EQ(platform::common_control_classes() & ICC_INTERNET_CLASSES, 0u);

    // The classes of the bits asked for are registered, and only those.
    WNDCLASSEXA info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(GetClassInfoExA(nullptr, WC_TREEVIEWA, &info));
    EXPECT_TRUE(GetClassInfoExA(nullptr, TOOLTIPS_CLASSA, &info));
    EXPECT_FALSE(GetClassInfoExA(nullptr, WC_IPADDRESSA, &info));
    EXPECT_FALSE(GetClassInfoExA(nullptr, WC_LISTVIEWA, &info));
}
