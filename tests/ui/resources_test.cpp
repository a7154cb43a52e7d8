// Dialogs, bitmaps and icons found as RT_DIALOG, RT_BITMAP and RT_ICON rows of the module's typed
// resource table.
#include "platform/atlwin.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Registers a small resource table holding a dialog, a bitmap and an icon, then fetches them by id
// through ordinary Win32 and ATL calls. The fixture puts the table in force and makes a host
// window before a test body runs, and takes both away afterwards. An id without a row is tried
// too, with the last error as evidence. The image test also tells a bitmap the caller owns, which
// counts as a GDI object, from shared images, which do not.
constexpr UINT IDD_SAMPLE = 900;
constexpr UINT IDB_SAMPLE = 901;
constexpr UINT IDI_SAMPLE = 902;
constexpr UINT IDD_MISSING = 999;

constexpr platform::dialog_item k_items[] = {
    {IDOK, u"Button", u"OK", 10, 10, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
};
// WS_CHILD matters to the parent check: for a child window GetParent gives the parent, here the
// host passed at creation.
constexpr platform::dialog_template k_sample{WS_CHILD | WS_VISIBLE | DS_CONTROL, 0, 0, 0, 80, 40, u"MS Shell Dlg", 8, u"",
                                             k_items};

// A 2 x 1 DIB, 32 bits per pixel: blue then red (bytes B, G, R, A).
constexpr unsigned char k_dib[] = {40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0};

// An ICO file of one 1 x 1 image, 32 bits per pixel, with its mask row.
constexpr unsigned char k_ico[] = {
    0, 0, 1, 0, 1, 0,                                       // directory: one image
    1, 1, 0, 0, 1, 0, 32, 0, 48, 0, 0, 0, 22, 0, 0, 0,      // 1 x 1, 48 bytes at 22
    40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // header (height counts the mask)
    1, 2, 3, 0,                                             // the pixel
    0, 0, 0, 0,                                             // the mask row
};

constexpr platform::typed_resource k_resources[] = {
    platform::dialog_resource(IDD_SAMPLE, k_sample),
    platform::image_resource(platform::resource_type_bitmap, IDB_SAMPLE, k_dib),
    platform::image_resource(platform::resource_type_icon, IDI_SAMPLE, k_ico),
};

class Resources : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::register_resource_table(k_resources);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "VkqResourceHost";
        // The result is not checked because the class is not unregistered in TearDown: a later
        // test in the same process finds the name already taken and can still create its window.
        RegisterClassA(&wc);
        host_ = CreateWindowExA(0, "VkqResourceHost", "", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(host_, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(host_);
        platform::unregister_resource_table(k_resources);
    }
    HWND host_ = nullptr;
};

TEST_F(Resources, CreateDialogParamFindsTheTemplateByItsId)
{
    HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_SAMPLE), host_, nullptr, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(GetParent(dlg), host_);
    EXPECT_NE(GetDlgItem(dlg, IDOK), nullptr);
    DestroyWindow(dlg);

    // Cleared first, so that the code read below can only come from the failed call and not from
    // an earlier one.
    SetLastError(0);
    EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_MISSING), host_, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

class CSampleDialog : public CDialogImpl<CSampleDialog> {
public:
    enum { IDD = IDD_SAMPLE };
    BEGIN_MSG_MAP(CSampleDialog)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    END_MSG_MAP()
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&)
    {
        m_init = lParam;
        return TRUE;
    }
    LPARAM m_init = 0;
};

TEST_F(Resources, ADialogClassCreatesItsDialogFromItsIdd)
{
    CSampleDialog dlg;
    // The 17 travels as the init parameter to WM_INITDIALOG, where OnInitDialog stores it. That
    // message is sent before Create returns, so m_init can be checked at once.
    ASSERT_NE(dlg.Create(host_, 17), nullptr);
    EXPECT_EQ(dlg.m_init, 17);
    EXPECT_TRUE(dlg.GetDlgItem(IDOK));
    dlg.DestroyWindow();
}

TEST_F(Resources, BitmapsAndIconsLoadFromTheirRowsAndSharedOnesAreMadeOnce)
{
    const size_t before = platform::gdi_object_count();
    auto bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, MAKEINTRESOURCEA(IDB_SAMPLE), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(platform::gdi_object_count(), before + 1);
    HDC mem = CreateCompatibleDC(nullptr);
    SelectObject(mem, bitmap);
    // The first pixel's bytes 255, 0, 0, 0 are B, G, R, A, so blue is 255 and the expected colour
    // is RGB(0, 0, 255).
    EXPECT_EQ(GetPixel(mem, 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(mem, 1, 0), RGB(255, 0, 0));
    // The DC goes first: a bitmap still selected into a DC cannot be deleted, and the count
    // checked below would then stay too high.
    DeleteDC(mem);
    DeleteObject(bitmap);

    HBITMAP shared = LoadBitmapA(nullptr, MAKEINTRESOURCEA(IDB_SAMPLE));
    EXPECT_NE(shared, nullptr);
    EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(IDB_SAMPLE)), shared);
    HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_SAMPLE));
    EXPECT_NE(icon, nullptr);
    EXPECT_EQ(platform::gdi_object_count(), before) << "shared images are not counted";
    EXPECT_FALSE(DestroyIcon(icon)) << "a shared icon is not destroyed";

    SetLastError(0);
    EXPECT_EQ(LoadImageA(nullptr, MAKEINTRESOURCEA(IDD_MISSING), IMAGE_ICON, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

}  // namespace
