// Dialogs from templates: the unit rule, clicks and the queue, the dialog keys and tab order over
// nested control parents, focus notifications, failure of an unknown class, and no GDI object left.
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::dialog_item;
using platform::dialog_template;

// These ids only have to differ from each other and from IDOK and IDCANCEL, because the tests find
// a control by its id and match WM_COMMAND events on it.
constexpr int ID_NAME = 101;
constexpr int ID_ADDRESS = 102;
constexpr int ID_APPLY = 103;
constexpr int ID_OFF = 104;
constexpr int ID_HIDDEN = 105;
constexpr int ID_NOTE = 106;
constexpr int ID_INNER_A = 201;
constexpr int ID_INNER_B = 202;
// Private messages of an application begin at WM_APP, so this one cannot collide with a system
// message that the dialog manager handles itself.
constexpr UINT WM_TEST_POSTED = WM_APP + 7;

// The array order is the creation order and so the tab order: name, address, Off, hidden, note,
// Apply, OK, Cancel. Off is disabled, the hidden field lacks WS_VISIBLE and the note has no
// WS_TABSTOP, so Tab goes from the address straight to Apply. Moving a row changes what the
// keyboard tests expect.
constexpr dialog_item k_items[] = {
    {ID_NAME, u"Edit", u"", 10, 20, 50, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL},
    {ID_ADDRESS, u"Edit", u"", 70, 20, 24, 14, WS_VISIBLE | WS_TABSTOP | ES_NUMBER},
    {ID_OFF, u"Button", u"Off", 10, 40, 50, 14, WS_VISIBLE | WS_TABSTOP | WS_DISABLED},
    {ID_HIDDEN, u"Edit", u"", 70, 40, 50, 14, WS_TABSTOP},
    {ID_NOTE, u"Static", u"Note", 3, 3, 40, 8},
    {ID_APPLY, u"Button", u"Apply", 120, 60, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_NOTIFY},
    {IDOK, u"Button", u"OK", 120, 80, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {IDCANCEL, u"Button", u"Cancel", 175, 80, 50, 14, WS_VISIBLE | WS_TABSTOP},
};
// Positions and sizes are dialog units, not pixels. The popup has no border or caption, so 240 x
// 100 units become a client area of 360 x 163 pixels and the window rectangle has the same size.
constexpr dialog_template k_dialog{WS_POPUP | WS_VISIBLE | DS_SETFONT, 0, 0, 0, 240, 100, u"MS Shell Dlg", 8, u"Test",
                                   k_items};

constexpr dialog_item k_inner_items[] = {
    {ID_INNER_A, u"Edit", u"", 5, 5, 40, 14, WS_VISIBLE | WS_TABSTOP},
    {ID_INNER_B, u"Edit", u"", 5, 25, 40, 14, WS_VISIBLE | WS_TABSTOP},
};
// DS_CONTROL makes this child dialog act as part of its parent for the keyboard. The tab test
// expects WS_EX_CONTROLPARENT on the created window, although the style list here does not ask for
// it.
constexpr dialog_template k_inner{WS_CHILD | WS_VISIBLE | DS_CONTROL, 0, 10, 60, 100, 40, u"MS Shell Dlg", 8, u"",
                                  k_inner_items};

// The valid Edit comes first on purpose of the order: by the time the unknown class fails, a child
// already exists and has to be undone.
constexpr dialog_item k_broken_items[] = {
    {1, u"Edit", u"", 0, 0, 10, 10},
    {2, u"NoSuchClass", u"", 0, 0, 10, 10},
};
constexpr dialog_template k_broken{WS_POPUP, 0, 0, 0, 50, 50, u"MS Shell Dlg", 8, u"", k_broken_items};

// One message as the dialog procedure saw it; id and code stay 0 for messages other than
// WM_COMMAND.
struct event {
    UINT message;
    int id;
    WORD code;
    std::string text;  // the control's text when the dialog procedure was told
};
// Shared by all tests of this file because a dialog procedure is a plain function without a
// fixture pointer. SetUp empties it, and tests clear it again just before the action they measure.
std::vector<event> g_events;

INT_PTR CALLBACK record_proc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    // TRUE leaves the choice of the first focus to the dialog manager, which
    // InitDialogGivesTheFirstTabStopTheFocus relies on.
    case WM_INITDIALOG:
        g_events.push_back({msg, 0, 0, {}});
        return TRUE;
    // The low word of wParam is the control id and the high word its notification code; lParam is
    // the control's window. Without a window there is no text to read and the event keeps an empty
    // string. Text beyond 63 characters is cut to fit the buffer.
    case WM_COMMAND: {
        char text[64]{};
        if (lParam)
            GetWindowTextA(reinterpret_cast<HWND>(lParam), text, sizeof text);
        g_events.push_back({msg, LOWORD(wParam), HIWORD(wParam), text});
        return TRUE;
    }
    case WM_TEST_POSTED:
        g_events.push_back({msg, 0, 0, {}});
        return TRUE;
    default:
        (void)hDlg;
        return FALSE;
    }
}

// Reduces the recorded events to (id, code) pairs in arrival order, dropping WM_INITDIALOG and the
// posted test message, so that a test can compare a whole sequence at once.
std::vector<std::pair<int, WORD>> commands()
{
    std::vector<std::pair<int, WORD>> out;
    for (const event& e : g_events)
        if (e.message == WM_COMMAND)
            out.emplace_back(e.id, e.code);
    return out;
}

class Dialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_events.clear();
        // Taken before the dialog exists, so that the font the dialog creates counts as something
        // it must give back.
        baseline_ = platform::gdi_object_count();
        dlg_ = CreateDialogIndirectParamW(nullptr, &k_dialog, nullptr, record_proc, 0);
        ASSERT_NE(dlg_, nullptr);
        // Creation leaves messages and focus notifications behind. They are run here and then
        // cleared, so a test starts with an empty queue and an empty event list.
        platform::run_until_idle();
        g_events.clear();
    }
    void TearDown() override
    {
        // The handle is null if creation failed in SetUp, and a test may have destroyed the window
        // itself.
        if (IsWindow(dlg_))
            DestroyWindow(dlg_);
        // The count is compared after the queue has run, so that work left over from the
        // destruction is finished first.
        platform::run_until_idle();
        EXPECT_EQ(platform::gdi_object_count(), baseline_) << "a GDI object outlived its dialog";
    }
    HWND item(int id) const { return GetDlgItem(dlg_, id); }

    HWND dlg_ = nullptr;
    size_t baseline_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------------------------

TEST_F(Dialog, ItemsStandAtThePixelRectanglesOfTheUnitRule)
{
    struct row {
        int id;
        // The corners are scaled, not the size. For the name field the bottom is (20 + 14) * 13 /
        // 8 = 55.25, so 55; scaling the height alone would give 23 and a bottom of 33 + 23 = 56.
        // For Cancel, 175 * 6 / 4 = 262.5 rounds to 263.
        RECT expected;  // x * 6 / 4, y * 13 / 8, rounded half away from zero
    };
    const row rows[] = {
        {ID_NAME, {15, 33, 90, 55}},
        {ID_ADDRESS, {105, 33, 141, 55}},
        {IDCANCEL, {263, 130, 338, 153}},
    };
    for (const row& r : rows) {
        RECT rc{};
        POINT origin{0, 0};
        // GetWindowRect answers in screen coordinates. Subtracting the screen position of the
        // client origin makes the rectangle relative to the dialog, as the table has it.
        ClientToScreen(dlg_, &origin);
        ASSERT_TRUE(GetWindowRect(item(r.id), &rc));
        OffsetRect(&rc, -origin.x, -origin.y);
        EXPECT_TRUE(EqualRect(&rc, &r.expected)) << "item " << r.id << ": " << rc.left << "," << rc.top << ","
                                                 << rc.right << "," << rc.bottom;
    }
    RECT client{};
    GetClientRect(dlg_, &client);
    EXPECT_EQ(client.right, 360);
    EXPECT_EQ(client.bottom, 163);
    // One base unit cell, 4 x 8 dialog units, must map to the average character width and the
    // height of the font, 6 x 13 pixels.
    RECT units{0, 0, 4, 8};
    MapDialogRect(dlg_, &units);
    EXPECT_EQ(units.right, 6);
    EXPECT_EQ(units.bottom, 13);
}

TEST_F(Dialog, EveryItemHasTheDialogFontOfEightPointsAndItsMetrics)
{
    const auto font = reinterpret_cast<HFONT>(SendMessageW(dlg_, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    // The handles themselves are compared: the controls share the dialog's one font and do not get
    // copies. The sample covers an edit, a disabled button, a static and the default button.
    for (int id : {ID_NAME, ID_OFF, ID_NOTE, IDOK})
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(item(id), WM_GETFONT, 0, 0)), font) << id;
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
    // 8 points at 96 dots per inch are 8 * 96 / 72 = 10.67 pixels, rounded to 11. The minus sign
    // means character height without internal leading, which is why tmHeight below is larger.
    EXPECT_EQ(lf.lfHeight, -11);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"MS Shell Dlg");
    HDC dc = GetDC(dlg_);
    SelectObject(dc, font);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, 13);
    EXPECT_EQ(tm.tmAveCharWidth, 6);
    ReleaseDC(dlg_, dc);
}

TEST_F(Dialog, InitDialogGivesTheFirstTabStopTheFocus)
{
    EXPECT_EQ(GetFocus(), item(ID_NAME));
}

// Does not use the fixture, since no dialog comes into being. Besides the GDI objects it counts
// the live handles, so a first Edit or a dialog window left behind would show.
TEST(DialogCreation, AnItemOfAnUnknownClassFailsTheDialogWithTheLastErrorAndLeavesNothing)
{
    const size_t gdi = platform::gdi_object_count();
    const size_t handles = platform::live_handle_count();
    // Cleared so that an error left by an earlier call cannot pass for the one expected here.
    SetLastError(0);
    EXPECT_EQ(CreateDialogIndirectParamW(nullptr, &k_broken, nullptr, record_proc, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    EXPECT_EQ(platform::gdi_object_count(), gdi);
    EXPECT_EQ(platform::live_handle_count(), handles);
}

// ---------------------------------------------------------------------------------------------
// Clicks and the queue
// ---------------------------------------------------------------------------------------------

TEST_F(Dialog, AClickReachesTheDialogProcedureAndADisabledButtonIsNotClickable)
{
    EXPECT_TRUE(platform::click(item(ID_APPLY)));
    EXPECT_FALSE(platform::click(item(ID_OFF)));
    // Sends the click straight to the button, past the check that made platform::click answer
    // false. The disabled button itself must ignore it.
    SendMessageW(item(ID_OFF), BM_CLICK, 0, 0);
    const auto got = commands();
    // The click also moves the focus, and Apply has BS_NOTIFY, so focus notifications may come
    // before the click. Only the last command is compared.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (std::pair<int, WORD>{ID_APPLY, BN_CLICKED}));
    for (const auto& [id, code] : got)
        EXPECT_NE(id, ID_OFF);
    EXPECT_EQ(GetFocus(), item(ID_APPLY)) << "a clicked button takes the focus";
}

TEST_F(Dialog, APostedMessageIsHandledOnlyWhenTheQueueRuns)
{
    PostMessageW(dlg_, WM_TEST_POSTED, 0, 0);
    EXPECT_TRUE(g_events.empty());
    // The return value is the number of messages handled. It is exactly 1 because SetUp has
    // already drained the queue.
    EXPECT_EQ(platform::run_until_idle(), 1u);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].message, WM_TEST_POSTED);
}

// ---------------------------------------------------------------------------------------------
// Dialog keys
// ---------------------------------------------------------------------------------------------

TEST_F(Dialog, TabSkipsDisabledAndHiddenItemsAndEntersANestedControlParent)
{
    // The nested dialog has no dialog procedure and is a child of dlg_, so destroying dlg_ in
    // TearDown destroys it too.
    HWND inner = CreateDialogIndirectParamW(nullptr, &k_inner, dlg_, nullptr, 0);
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(GetWindowLongPtrW(inner, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    // In the tab order right after the address field.
    SetWindowPos(inner, item(ID_HIDDEN), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetFocus(item(ID_NAME));
    platform::run_until_idle();

    // Inner sits behind the hidden field in the window order, and Off and the hidden field are
    // skipped, so its two fields follow the address directly. After Cancel the order wraps round
    // to the name.
    const std::vector<HWND> forward = {item(ID_ADDRESS), GetDlgItem(inner, ID_INNER_A), GetDlgItem(inner, ID_INNER_B),
                                       item(ID_APPLY),   item(IDOK),                    item(IDCANCEL),
                                       item(ID_NAME)};
    for (HWND expected : forward) {
        platform::press_key(VK_TAB);
        EXPECT_EQ(GetFocus(), expected) << platform::print_window_tree(dlg_);
    }
    platform::press_key(VK_TAB, /*shift*/ true);
    EXPECT_EQ(GetFocus(), item(IDCANCEL));
    // Stepping backwards from Apply must enter the nested dialog at its end, on field B and not on
    // A.
    EXPECT_EQ(GetNextDlgTabItem(dlg_, item(ID_APPLY), TRUE), GetDlgItem(inner, ID_INNER_B));
    EXPECT_EQ(GetNextDlgTabItem(dlg_, nullptr, FALSE), item(ID_NAME));
    // With a nonzero lParam, wParam is the window that gets the focus; with zero it would mean the
    // next or the previous control.
    SendMessageW(dlg_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(inner, ID_INNER_A)), TRUE);
    EXPECT_EQ(GetFocus(), GetDlgItem(inner, ID_INNER_A));
}

TEST_F(Dialog, FocusMovesWithKillFocusBeforeSetFocus)
{
    // Fixes the starting point. The list is cleared afterwards, so that a notification from this
    // call is not counted.
    SetFocus(item(ID_NAME));
    g_events.clear();
    platform::press_key(VK_TAB);
    platform::press_key(VK_TAB);  // onto the Apply button, which has BS_NOTIFY
    // The full sequence is compared, so an extra or swapped notification fails. Edits report focus
    // changes without a special style; the button reports BN_SETFOCUS because of BS_NOTIFY.
    EXPECT_EQ(commands(), (std::vector<std::pair<int, WORD>>{{ID_NAME, EN_KILLFOCUS},
                                                              {ID_ADDRESS, EN_SETFOCUS},
                                                              {ID_ADDRESS, EN_KILLFOCUS},
                                                              {ID_APPLY, BN_SETFOCUS}}));
}

TEST_F(Dialog, ReturnClicksTheDefaultButtonOrTheFocusedOneAndEscapeSendsCancel)
{
    struct row {
        int focus;
        int key;
        std::pair<int, WORD> expected;
    };
    // Return on an edit goes to the default button OK, but on a focused push button it goes to
    // that button. Escape gives IDCANCEL whatever has the focus, even OK.
    const row rows[] = {
        {ID_NAME, VK_RETURN, {IDOK, BN_CLICKED}},
        {ID_APPLY, VK_RETURN, {ID_APPLY, BN_CLICKED}},
        {ID_NAME, VK_ESCAPE, {IDCANCEL, BN_CLICKED}},
        {IDOK, VK_ESCAPE, {IDCANCEL, BN_CLICKED}},
    };
    for (const row& r : rows) {
        SetFocus(item(r.focus));
        g_events.clear();
        platform::press_key(r.key);
        auto got = commands();
        // Pressing a key may move the focus and add EN_ or BN_ focus codes. They are removed, so
        // what remains must be exactly one click.
        std::erase_if(got, [](const auto& c) { return c.second != BN_CLICKED; });
        const std::vector<std::pair<int, WORD>> expected{r.expected};
        EXPECT_EQ(got, expected) << "focus " << r.focus << " key " << r.key;
    }
    // A disabled default button is not pressed by Return.
    EnableWindow(item(IDOK), FALSE);
    SetFocus(item(ID_NAME));
    g_events.clear();
    platform::press_key(VK_RETURN);
    // Focus notifications are still allowed here, as long as the last command is not a click.
    EXPECT_TRUE(commands().empty() || commands().back().second != BN_CLICKED);
}

TEST_F(Dialog, AMessageFilterSeesKeysBeforeTheDialogManager)
{
    // A lambda without captures is needed for the conversion to a function pointer, and it can
    // still reach a static variable. The static outlives the test, hence the reset on the next
    // line.
    static int filtered = 0;
    filtered = 0;
    // TRUE means the message is consumed and goes no further; FALSE lets it pass on to the dialog
    // manager.
    auto eat_escape = [](void*, MSG* msg) -> BOOL {
        if (msg->message == WM_KEYDOWN && msg->wParam == static_cast<WPARAM>(VK_ESCAPE)) {
            ++filtered;
            return TRUE;
        }
        return FALSE;
    };
    // The filter ignores its value. The address is what push and pop share to name the same
    // registration.
    int context = 0;
    platform::push_message_filter(eat_escape, &context);
    SetFocus(item(ID_NAME));
    g_events.clear();
    platform::press_key(VK_ESCAPE);
    platform::pop_message_filter(&context);
    // Without the filter Escape would have recorded an IDCANCEL command, as the test before this
    // one shows.
    EXPECT_EQ(filtered, 1);
    EXPECT_TRUE(commands().empty());
}

TEST_F(Dialog, WindowTreeShowsEveryItemWithItsState)
{
    const std::string tree = platform::print_window_tree(dlg_);
    // Children are listed by class, id, text and pixel rectangle relative to the dialog, indented
    // by two spaces. Off runs from 40 * 13 / 8 = 65 to 54 * 13 / 8 = 87.75, rounded to 88.
    EXPECT_NE(tree.find("#32770 \"Test\" (0,0,360,163)"), std::string::npos) << tree;
    EXPECT_NE(tree.find("  Button #104 \"Off\" (15,65,90,88) disabled"), std::string::npos) << tree;
    EXPECT_NE(tree.find("  Edit #105 \"\" (105,65,180,88) hidden"), std::string::npos) << tree;
    EXPECT_NE(tree.find("Edit #101 \"\" (15,33,90,55) focus"), std::string::npos) << tree;
}

TEST_F(Dialog, SetWindowPosSendsWmSizeAndTheClientRectangleFollows)
{
    static std::vector<LPARAM> sizes;
    sizes.clear();
    auto proc = [](HWND, UINT msg, WPARAM, LPARAM lParam) -> INT_PTR {
        if (msg == WM_SIZE)
            sizes.push_back(lParam);
        return FALSE;
    };
    // Replaces record_proc for the rest of this test, so g_events gets nothing more. The lambda
    // has no captures, which is what allows the cast to DLGPROC.
    SetWindowLongPtrW(dlg_, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(static_cast<DLGPROC>(proc)));
    SetWindowPos(dlg_, nullptr, 0, 0, 200, 120, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(dlg_, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);  // a move alone is no WM_SIZE
    ASSERT_EQ(sizes.size(), 1u);
    // WM_SIZE carries the client width in the low word and the height in the high word. They equal
    // the size passed to SetWindowPos because the popup has no frame.
    EXPECT_EQ(sizes[0], MAKELPARAM(200, 120));
    RECT rc{};
    GetClientRect(dlg_, &rc);
    EXPECT_EQ(rc.right, 200);
    EXPECT_EQ(rc.bottom, 120);
}

// A window that skips BeginPaint does not validate its update region. If that alone produced
// further WM_PAINT messages, run_until_idle would never come to an end.
TEST(Painting, AWindowThatNeverCallsBeginPaintIsPaintedOnceNotForEver)
{
    static int paints = 0;
    paints = 0;
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_PAINT) {
            ++paints;
            return 0;  // neither BeginPaint nor DefWindowProc
        }
        return DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "VkqNeverPaints";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "VkqNeverPaints", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(w, nullptr);
    platform::run_until_idle();
    EXPECT_EQ(paints, 1);
    // A new invalidation earns one more paint. UpdateWindow sends it directly, so the count rises
    // without running the queue.
    InvalidateRect(w, nullptr, TRUE);
    UpdateWindow(w);
    EXPECT_EQ(paints, 2);
    DestroyWindow(w);
}

}  // namespace
