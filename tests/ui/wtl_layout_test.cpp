// WTL's layout classes: the vertical splitter (position, minimum pane width, bar, layout on
// WM_SIZE, notifications handed on), dialog resizing (flags per item, minimum tracking size) and
// scrolling.
#include "platform/atlframe.h"
#include "platform/atlscrl.h"
#include "platform/atlsplit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Control IDs from the WM_COMMAND messages that reached the splitter's parent, in order of
// arrival. It is global because a window procedure has no object to keep it in; SetUp empties it
// for each test.
std::vector<WORD> g_commands;

// Notes the command and still passes the message on, so the window otherwise behaves by default.
LRESULT CALLBACK parent_proc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_COMMAND)
        g_commands.push_back(LOWORD(w));
    return DefWindowProcA(h, m, w, l);
}

RECT rect_in_parent(HWND h)
{
    RECT r{};
    GetWindowRect(h, &r);
    // Two points are mapped, so both corners of the rectangle go from screen coordinates to the
    // client coordinates of the parent. The tests can then compare positions without knowing where
    // the top window stands.
    MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<LPPOINT>(&r), 2);
    return r;
}

class Splitter : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSA wc{};
        wc.lpfnWndProc = parent_proc;
        wc.lpszClassName = "VkqTestSplitterParent";
        // SetUp runs for each test, so the class may exist already. The result is not checked
        // here; a class that is really absent shows up in the parent's handle below.
        RegisterClassA(&wc);
        parent_ = CreateWindowExA(0, "VkqTestSplitterParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        // Smaller than the 400 by 200 parent. The expected values in the tests count from this
        // width of 300 and height of 150.
        RECT r{0, 0, 300, 150};
        ASSERT_NE(splitter_.Create(parent_, r, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                   WS_EX_CONTROLPARENT),
                  nullptr);
        // Both panes start as 10 by 10 at the corner, so any other rectangle seen later comes from
        // the splitter's layout. For a child window the menu argument is its ID, and 7 is what the
        // notification test expects back.
        left_ = CreateWindowExA(0, "Button", "tree", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, splitter_, reinterpret_cast<HMENU>(7),
                                nullptr, nullptr);
        right_ = CreateWindowExA(0, "Static", "page", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, splitter_, nullptr, nullptr, nullptr);
        // The minimum pane width behind the numbers below: with a bar of 4, the first pane can be
        // at most 300 - 4 - 50 = 246 wide.
        splitter_.m_cxyMin = 50;
        splitter_.SetSplitterPanes(left_, right_);
        g_commands.clear();
    }
    // Child windows go with their parent, so this also ends the splitter's window and both panes
    // while the splitter_ object still exists.
    void TearDown() override { DestroyWindow(parent_); }

    HWND parent_ = nullptr;
    CSplitterWindow splitter_;
    HWND left_ = nullptr;
    HWND right_ = nullptr;
};

// Fails if the first pane is not the position wide, or the second pane does not start behind the bar.
TEST_F(Splitter, PanesLieEitherSideOfTheBarAtThePosition)
{
    // True means the position was taken as asked: 120 lies between the minimum of 50 and the limit
    // of 246.
    EXPECT_TRUE(splitter_.SetSplitterPos(120));
    EXPECT_EQ(splitter_.GetSplitterPos(), 120);
    const RECT l = rect_in_parent(left_);
    const RECT r = rect_in_parent(right_);
    EXPECT_EQ(l.left, 0);
    EXPECT_EQ(l.right, 120);
    EXPECT_EQ(l.bottom, 150);
    EXPECT_EQ(r.left, 120 + splitter_.m_cxySplitBar);
    EXPECT_EQ(r.right, 300);
    RECT bar{};
    ASSERT_TRUE(splitter_.GetSplitterBarRect(&bar));
    EXPECT_EQ(bar.left, 120);
    EXPECT_EQ(bar.right, 124);
}

// Fails if a narrow splitter squeezes the second pane below its minimum, or the position asked for
// is not given back when there is room again.
TEST_F(Splitter, ANarrowSplitterShrinksTheFirstPaneSoTheSecondKeepsItsMinimum)
{
    splitter_.SetSplitterPos(120);
    // The limit is now 150 - 4 - 50 = 96, below the 120 asked for, so the bar moves left.
    splitter_.SetWindowPos(nullptr, 0, 0, 150, 150, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(splitter_.GetSplitterPos(), 150 - 4 - 50);
    EXPECT_EQ(rect_in_parent(right_).right - rect_in_parent(right_).left, 50);
    // Nobody sets the position again here; 120 can come back only if the splitter kept it apart
    // from the fitted 96.
    splitter_.SetWindowPos(nullptr, 0, 0, 300, 150, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(splitter_.GetSplitterPos(), 120);

    // Set while narrow: the same fitting, and SetSplitterPos says it had to fit.
    splitter_.SetWindowPos(nullptr, 0, 0, 100, 150, SWP_NOMOVE | SWP_NOZORDER);
    // 100 - 4 - 50 leaves 46 for the first pane.
    EXPECT_FALSE(splitter_.SetSplitterPos(120));
    EXPECT_EQ(splitter_.GetSplitterPos(), 46);
    splitter_.SetWindowPos(nullptr, 0, 0, 60, 150, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(splitter_.GetSplitterPos(), 6) << "below both minimums the first pane gives way";
}

TEST_F(Splitter, HandsItsPanesNotificationsToItsParent)
{
    // The button notifies its own parent, which is the splitter. The ID gets into g_commands only
    // if the splitter forwards the WM_COMMAND one level up.
    ASSERT_TRUE(platform::click(left_));
    EXPECT_EQ(g_commands, std::vector<WORD>{7});
}

TEST_F(Splitter, SinglePaneModeGivesOnePaneTheWholeRectangle)
{
    // Set first so that a left edge of 0 below proves the position no longer counts; with both
    // panes shown the right one would start at 124.
    splitter_.SetSplitterPos(120);
    ASSERT_TRUE(splitter_.SetSinglePaneMode(SPLIT_PANE_RIGHT));
    EXPECT_EQ(rect_in_parent(right_).left, 0);
    EXPECT_FALSE(IsWindowVisible(left_));
}

// ---------------------------------------------------------------------------------------------
// Dialog resizing and scrolling
// ---------------------------------------------------------------------------------------------
constexpr int ID_LIST = 601;
constexpr int ID_BUTTON = 602;
constexpr int ID_FIXED = 603;

// Positions and sizes are in dialog units, not pixels, so the tests measure the created items and
// compare against those rectangles rather than these numbers. ID_FIXED is left out of the resize
// map on purpose, as the item that has to stay put.
constexpr platform::dialog_item k_items[] = {
    {ID_LIST, u"ListBox", u"", 0, 0, 100, 60, WS_VISIBLE},
    {ID_BUTTON, u"Button", u"Go", 110, 70, 40, 14, WS_VISIBLE},
    {ID_FIXED, u"Static", u"fixed", 0, 70, 40, 8, WS_VISIBLE},
};
constexpr platform::dialog_template k_dialog{WS_POPUP | WS_VISIBLE, 0, 0, 0, 160, 90, u"MS Shell Dlg", 8, u"", k_items};

// One dialog serves both the resize and the scroll tests. Its message map handles WM_INITDIALOG
// itself and offers the other messages to CDialogResize first, then to CScrollImpl if they are
// still unhandled.
class CResizing : public CDialogImpl<CResizing>, public CDialogResize<CResizing>, public CScrollImpl<CResizing> {
public:
    // The list keeps its top left corner and grows, while the button keeps its size and travels
    // with the bottom right corner.
    BEGIN_DLGRESIZE_MAP(CResizing)
        DLGRESIZE_CONTROL(ID_LIST, DLSZ_SIZE_X | DLSZ_SIZE_Y)
        DLGRESIZE_CONTROL(ID_BUTTON, DLSZ_MOVE_X | DLSZ_MOVE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(CResizing)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        CHAIN_MSG_MAP(CDialogResize<CResizing>)
        CHAIN_MSG_MAP(CScrollImpl<CResizing>)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // Has to run while the dialog still has its template size, since the item offsets and the
        // minimum tracking size are taken from it. The arguments ask for no size grip, for the
        // minimum to be enforced, and for WS_CLIPCHILDREN to be added to the style.
        DlgResize_Init(false, true, WS_CLIPCHILDREN);
        RECT r{};
        GetWindowRect(&r);
        // The content is as large as the dialog at the start, so at that size or above no scroll
        // bars are needed.
        SetScrollSize(r.right - r.left, r.bottom - r.top);
        return TRUE;
    }
};

// Fails if an item does not follow the dialog by its flags, or the user can make the dialog
// smaller than it was at the start.
TEST(DialogResize, ItemsFollowTheDialogByTheirFlagsAboveTheMinimumTrackingSize)
{
    CResizing dlg;
    ASSERT_NE(dlg.CreateIndirect(&k_dialog), nullptr);
    EXPECT_TRUE(dlg.GetStyle() & WS_CLIPCHILDREN);
    RECT start{};
    dlg.GetWindowRect(&start);
    const RECT list0 = rect_in_parent(dlg.GetDlgItem(ID_LIST));
    const RECT button0 = rect_in_parent(dlg.GetDlgItem(ID_BUTTON));
    const RECT fixed0 = rect_in_parent(dlg.GetDlgItem(ID_FIXED));

    // Different amounts for width and height, so a mix-up of the two directions would show in the
    // checks.
    ASSERT_TRUE(platform::resize_as_user(dlg, start.right - start.left + 30, start.bottom - start.top + 20));
    const RECT list = rect_in_parent(dlg.GetDlgItem(ID_LIST));
    const RECT button = rect_in_parent(dlg.GetDlgItem(ID_BUTTON));
    EXPECT_EQ(list.right, list0.right + 30);
    EXPECT_EQ(list.bottom, list0.bottom + 20);
    EXPECT_EQ(list.left, list0.left);
    EXPECT_EQ(button.left, button0.left + 30);
    EXPECT_EQ(button.top, button0.top + 20);
    EXPECT_EQ(button.right - button.left, button0.right - button0.left);
    const RECT fixed = rect_in_parent(dlg.GetDlgItem(ID_FIXED));
    EXPECT_TRUE(EqualRect(&fixed0, &fixed)) << "an item outside the map stays";
    EXPECT_FALSE(dlg.GetStyle() & (WS_HSCROLL | WS_VSCROLL)) << "larger than its content: no scroll bars";

    // Far below the minimum, so the dialog stops at its starting size. The list must then be back
    // at exactly its first rectangle, which a layout that adds up rounding errors would miss.
    ASSERT_TRUE(platform::resize_as_user(dlg, 20, 20));
    RECT now{};
    dlg.GetWindowRect(&now);
    EXPECT_EQ(now.right - now.left, start.right - start.left);
    EXPECT_EQ(now.bottom - now.top, start.bottom - start.top);
    const RECT back = rect_in_parent(dlg.GetDlgItem(ID_LIST));
    EXPECT_TRUE(EqualRect(&list0, &back));
    // The window has to be gone before dlg leaves scope, as the object receives its messages.
    dlg.DestroyWindow();
}

// Fails if the scroll bars do not follow the content size, or scrolling does not move the children
// by the offset (and no further than the content).
TEST(ScrollImpl, ScrollingMovesTheChildrenByTheOffset)
{
    CResizing dlg;
    ASSERT_NE(dlg.CreateIndirect(&k_dialog), nullptr);
    RECT client{};
    dlg.GetClientRect(&client);
    // Replaces the size set in OnInitDialog. The content is exactly as wide as the client area and
    // 100 pixels higher, so just the vertical bar is expected, with a largest offset of 100.
    dlg.SetScrollSize(client.right, client.bottom + 100);
    EXPECT_TRUE(dlg.GetStyle() & WS_VSCROLL);
    EXPECT_FALSE(dlg.GetStyle() & WS_HSCROLL);
    const RECT fixed0 = rect_in_parent(dlg.GetDlgItem(ID_FIXED));
    dlg.SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
    POINT offset{};
    dlg.GetScrollOffset(offset);
    EXPECT_EQ(offset.y, 16);
    // A larger offset moves the children up, hence the minus sign.
    EXPECT_EQ(rect_in_parent(dlg.GetDlgItem(ID_FIXED)).top, fixed0.top - 16);
    // The offset ends at 100, not 116: the jump goes to the end of the range and does not add to
    // the 16 already scrolled.
    dlg.SendMessage(WM_VSCROLL, SB_BOTTOM, 0);
    dlg.GetScrollOffset(offset);
    EXPECT_EQ(offset.y, 100);
    EXPECT_EQ(rect_in_parent(dlg.GetDlgItem(ID_FIXED)).top, fixed0.top - 100);
    dlg.SendMessage(WM_VSCROLL, SB_TOP, 0);
    // Back at offset 0 the item stands where it was first measured, so the moves of 16 and 84
    // pixels are undone in full.
    EXPECT_EQ(rect_in_parent(dlg.GetDlgItem(ID_FIXED)).top, fixed0.top);
    dlg.DestroyWindow();
}

}  // namespace
