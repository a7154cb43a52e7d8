// The standard controls: edit notifications and typed-text rules, GetDlgItemInt, sorted and
// drop-down combo boxes, multiple selection, the colours a control asks its parent for, and the
// window texts through the text layer's decoder.
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::dialog_item;
using platform::dialog_template;

// The ids must stay distinct, because item() finds a control by its id and codes_of() sorts the
// recorded notifications by it. 9999 must stay unused, since the number test reads it as a missing
// item.
constexpr int ID_TEXT = 301;
constexpr int ID_DIGITS = 302;
constexpr int ID_READONLY = 303;
constexpr int ID_LIST = 304;
constexpr int ID_CHOICE = 305;
constexpr int ID_DROPDOWN = 306;
constexpr int ID_LABEL = 307;
constexpr int ID_CHECK = 308;
constexpr int ID_NOTES = 309;
constexpr int ID_LAMP = 310;

// The styles decide which rule a test can exercise: ES_NUMBER filters typing, CBS_SORT reorders
// entries, LBS_NOTIFY makes the list box report selections, and ES_WANTRETURN keeps Return from
// the dialog. No button here has a default style, which the test of Return relies on.
constexpr dialog_item k_items[] = {
    {ID_TEXT, u"Edit", u"", 5, 5, 80, 14, WS_VISIBLE | WS_TABSTOP},
    {ID_DIGITS, u"Edit", u"", 5, 25, 30, 14, WS_VISIBLE | WS_TABSTOP | ES_NUMBER},
    {ID_READONLY, u"Edit", u"fixed", 5, 45, 80, 14, WS_VISIBLE | ES_READONLY},
    {ID_LIST, u"ListBox", u"", 100, 5, 60, 50, WS_VISIBLE | WS_TABSTOP | LBS_MULTIPLESEL | LBS_NOTIFY},
    {ID_CHOICE, u"ComboBox", u"", 100, 60, 60, 80, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT},
    {ID_DROPDOWN, u"ComboBox", u"", 100, 80, 60, 80, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWN},
    {ID_LABEL, u"Static", u"Label", 5, 65, 40, 8},
    {ID_CHECK, u"Button", u"Check", 5, 80, 40, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
    {ID_NOTES, u"Edit", u"", 5, 95, 80, 20, WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN},
    {ID_LAMP, u"Static", u"", 170, 5, 10, 10, WS_VISIBLE | SS_ICON},
};
constexpr dialog_template k_dialog{WS_POPUP | WS_VISIBLE, 0, 0, 0, 200, 120, u"MS Sans Serif", 8, u"", k_items};

// The edit and static colours differ in both text and background, so a recorded paint shows which
// branch of controls_proc answered it.
constexpr COLORREF k_edit_text = RGB(0, 0, 255);
constexpr COLORREF k_edit_back = RGB(255, 255, 255);
constexpr COLORREF k_static_text = RGB(255, 0, 0);
constexpr COLORREF k_static_back = RGB(200, 200, 200);

// One WM_COMMAND as the dialog received it. The text is the control's text at that moment, not at
// the time a test looks at it.
struct command {
    int id;
    WORD code;
    std::string text;
};
// Filled by controls_proc in order of arrival. It is global because the dialog procedure is a
// plain callback without access to the fixture, so SetUp has to empty it for each test.
std::vector<command> g_commands;
// The fixture creates and deletes both brushes. controls_proc only lends them to the controls, so
// they must live as long as the dialog does.
HBRUSH g_edit_brush = nullptr;
HBRUSH g_static_brush = nullptr;
HWND g_colour_window = nullptr;  // the control that last asked for colours

INT_PTR CALLBACK controls_proc(HWND, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND: {
        char text[64]{};
        // Reading the text inside the notification lets a test prove that a change was already in
        // place when its code arrived. The zeroed buffer keeps the text empty if nothing is
        // written, and texts over 63 characters are cut.
        GetWindowTextA(reinterpret_cast<HWND>(lParam), text, sizeof text);
        g_commands.push_back({LOWORD(wParam), HIWORD(wParam), text});
        return TRUE;
    }
    // For the WM_CTLCOLOR messages a dialog procedure returns the brush itself as its result, not
    // TRUE with a separate message result.
    case WM_CTLCOLOREDIT:
        g_colour_window = reinterpret_cast<HWND>(lParam);
        SetTextColor(reinterpret_cast<HDC>(wParam), k_edit_text);
        SetBkColor(reinterpret_cast<HDC>(wParam), k_edit_back);
        return reinterpret_cast<INT_PTR>(g_edit_brush);
    // Read-only and disabled edits arrive here as well as real statics, so this branch also
    // decides their colours.
    case WM_CTLCOLORSTATIC:
        g_colour_window = reinterpret_cast<HWND>(lParam);
        SetTextColor(reinterpret_cast<HDC>(wParam), k_static_text);
        SetBkColor(reinterpret_cast<HDC>(wParam), k_static_back);
        return reinterpret_cast<INT_PTR>(g_static_brush);
    default:
        return FALSE;
    }
}

class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the brushes and the dialog exist, so that TearDown can detect any GDI
        // object that a test or the dialog leaves behind.
        baseline_ = platform::gdi_object_count();
        g_edit_brush = CreateSolidBrush(k_edit_back);
        g_static_brush = CreateSolidBrush(k_static_back);
        dlg_ = CreateDialogIndirectParamW(nullptr, &k_dialog, nullptr, controls_proc, 0);
        ASSERT_NE(dlg_, nullptr);
        // Lets the visible dialog paint, which gives the colour tests their first paint records.
        // The notifications caused by creation are then dropped, so each test starts with an empty
        // list.
        platform::run_until_idle();
        g_commands.clear();
    }
    void TearDown() override
    {
        // The dialog goes first because its controls may still use the brushes. The count is
        // compared only after everything made in SetUp is gone.
        DestroyWindow(dlg_);
        DeleteObject(g_edit_brush);
        DeleteObject(g_static_brush);
        EXPECT_EQ(platform::gdi_object_count(), baseline_);
    }
    HWND item(int id) const { return GetDlgItem(dlg_, id); }
    std::string text_of(HWND h) const
    {
        char buf[256]{};
        GetWindowTextA(h, buf, sizeof buf);
        return buf;
    }
    // Keeps the order of arrival, so a test can compare whole sequences and not just check that a
    // code occurred.
    std::vector<WORD> codes_of(int id) const
    {
        std::vector<WORD> out;
        for (const command& c : g_commands)
            if (c.id == id)
                out.push_back(c.code);
        return out;
    }

    HWND dlg_ = nullptr;
    size_t baseline_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Edit
// ---------------------------------------------------------------------------------------------

TEST_F(Controls, SetWindowTextOnAnEditSendsEnChangeBeforeItReturns)
{
    ASSERT_TRUE(SetWindowTextA(item(ID_TEXT), "new"));
    // No messages are pumped between the call and this check, so both notifications must have been
    // sent directly, not posted.
    ASSERT_EQ(codes_of(ID_TEXT), (std::vector<WORD>{EN_UPDATE, EN_CHANGE}));
    EXPECT_EQ(g_commands.back().text, "new") << "the text is in place when EN_CHANGE arrives";
    EXPECT_FALSE(SendMessageW(item(ID_TEXT), EM_GETMODIFY, 0, 0)) << "a program's text is no user's change";
}

TEST_F(Controls, TypedTextKeepsToEsNumberAndTheLimit)
{
    ASSERT_TRUE(platform::type_text(item(ID_DIGITS), "1a2b3"));
    EXPECT_EQ(text_of(item(ID_DIGITS)), "123");

    SendMessageW(item(ID_TEXT), EM_LIMITTEXT, 4, 0);
    g_commands.clear();
    ASSERT_TRUE(platform::type_text(item(ID_TEXT), "abcdef"));
    EXPECT_EQ(text_of(item(ID_TEXT)), "abcd");
    const auto codes = codes_of(ID_TEXT);
    // Of "abcdef", the four characters that fit give one EN_CHANGE each, and the refused "e" and
    // "f" give one EN_MAXTEXT each.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EN_CHANGE), 4);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EN_MAXTEXT), 2);
    EXPECT_TRUE(SendMessageW(item(ID_TEXT), EM_GETMODIFY, 0, 0));

    // The limit binds typing only, not the program's text.
    SetWindowTextA(item(ID_TEXT), "longer text");
    EXPECT_EQ(text_of(item(ID_TEXT)), "longer text");
    // Backspace removes the character before the caret; a read-only edit takes nothing.
    platform::press_key(VK_END);
    // Key presses name no window and go to the focus, which typing left on this edit. End has put
    // the caret behind the last character, so Backspace removes the final "t".
    platform::press_key(VK_BACK);
    EXPECT_EQ(text_of(item(ID_TEXT)), "longer tex");
    platform::type_text(item(ID_READONLY), "x");
    EXPECT_EQ(text_of(item(ID_READONLY)), "fixed");
}

TEST_F(Controls, GetDlgItemIntReadsSignedAndUnsignedNumbers)
{
    struct row {
        const char* text;
        BOOL is_signed;
        UINT value;
        BOOL translated;
    };
    // A failed conversion gives 0 and FALSE, so only the flag tells it from a real zero. Spaces
    // around the number are accepted, but trailing letters are not. The limits are tested on both
    // sides: 4294967295 is the largest unsigned value and one more fails; 2147483648 fails as
    // signed, while -2147483648 still fits.
    const row rows[] = {
        {"42", FALSE, 42, TRUE},
        {"  7 ", FALSE, 7, TRUE},
        {"-42", TRUE, static_cast<UINT>(-42), TRUE},
        {"-42", FALSE, 0, FALSE},
        {"", TRUE, 0, FALSE},
        {"12x", FALSE, 0, FALSE},
        {"-", TRUE, 0, FALSE},
        {"4294967295", FALSE, 4294967295u, TRUE},
        {"4294967296", FALSE, 0, FALSE},
        {"2147483647", TRUE, 2147483647u, TRUE},
        {"2147483648", TRUE, 0, FALSE},
        {"-2147483648", TRUE, 0x80000000u, TRUE},
    };
    for (const row& r : rows) {
        SetDlgItemTextA(dlg_, ID_TEXT, r.text);
        // Starts as neither TRUE nor FALSE, so a call that leaves the flag unwritten fails the
        // comparison in every row.
        BOOL translated = -1;
        EXPECT_EQ(GetDlgItemInt(dlg_, ID_TEXT, &translated, r.is_signed), r.value) << '"' << r.text << '"';
        EXPECT_EQ(translated, r.translated) << '"' << r.text << '"';
    }
    BOOL translated = TRUE;
    EXPECT_EQ(GetDlgItemInt(dlg_, 9999, &translated, TRUE), 0u);
    EXPECT_FALSE(translated);
    SetDlgItemInt(dlg_, ID_TEXT, static_cast<UINT>(-5), TRUE);
    EXPECT_EQ(text_of(item(ID_TEXT)), "-5");
    // The same 32 bits read without a sign: 4294967296 - 5 = 4294967291.
    SetDlgItemInt(dlg_, ID_TEXT, static_cast<UINT>(-5), FALSE);
    EXPECT_EQ(text_of(item(ID_TEXT)), "4294967291");
}

// ---------------------------------------------------------------------------------------------
// Combo boxes and list boxes
// ---------------------------------------------------------------------------------------------

TEST_F(Controls, ASortedComboBoxKeepsItemDataWithItsEntriesAndNotifiesOnlyTheUsersChoice)
{
    HWND combo = item(ID_CHOICE);
    const char* texts[] = {"beta", "Gamma", "alpha"};
    for (LPARAM i = 0; i < 3; ++i) {
        // The returned index is where sorting put the entry, and it holds only until the next
        // insertion. "beta" lands at 0 with 100, "Gamma" at 1 with 101, then "alpha" at 0 with 102
        // and pushes the others down. The data must move along, giving 102, 100, 101.
        const LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(texts[i]));
        SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), 100 + i);
    }
    char text[32]{};
    // The order ignores case; by character code "Gamma" would come first.
    const char* sorted[] = {"alpha", "beta", "Gamma"};
    const LPARAM data[] = {102, 100, 101};
    for (WPARAM i = 0; i < 3; ++i) {
        SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, sorted[i]);
        EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, i, 0), data[i]);
    }
    // A start index of -1 searches the list from its beginning, and the match on the whole string
    // ignores case.
    EXPECT_EQ(SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("GAMMA")), 2);

    EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 1, 0), 1);
    EXPECT_TRUE(codes_of(ID_CHOICE).empty()) << "CB_SETCURSEL sends nothing";
    EXPECT_EQ(text_of(combo), "beta");

    ASSERT_TRUE(platform::choose_entry(combo, 2));
    const auto codes = codes_of(ID_CHOICE);
    EXPECT_NE(std::find(codes.begin(), codes.end(), CBN_SELCHANGE), codes.end());
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(text_of(combo), "Gamma");
    // Only indexes 0 to 2 exist. An index out of range is reported as an error and also clears the
    // selection made before.
    EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 7, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(Controls, ADropDownComboBoxTypesIntoItsChildEdit)
{
    HWND combo = item(ID_DROPDOWN);
    // Only a combo box with an edit field has this child; a CBS_DROPDOWNLIST box shows its
    // selection without one.
    HWND edit = GetDlgItem(combo, COMBO_EDIT_ID);
    ASSERT_NE(edit, nullptr);
    char cls[16]{};
    GetClassNameA(edit, cls, sizeof cls);
    EXPECT_STREQ(cls, "Edit");
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first"));

    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    SetWindowTextA(combo, "set");
    EXPECT_EQ(text_of(edit), "set");
    EXPECT_TRUE(codes_of(ID_DROPDOWN).empty()) << "the program's texts are no edit changes";

    ASSERT_TRUE(platform::type_text(combo, "!"));
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(text_of(combo), "set!");
    const auto codes = codes_of(ID_DROPDOWN);
    // The full sequence is compared, so the program's changes above must have added nothing.
    // CBN_SETFOCUS comes first because typing moves the focus into the edit.
    EXPECT_EQ(codes, (std::vector<WORD>{CBN_SETFOCUS, CBN_EDITUPDATE, CBN_EDITCHANGE}));
}

TEST_F(Controls, AListBoxOfSeveralSelectionsTogglesEntries)
{
    HWND list = item(ID_LIST);
    for (const char* t : {"one", "two", "three"})
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 0, 0), LB_ERR) << "no single selection in this list";
    ASSERT_TRUE(platform::choose_entry(list, 0));
    ASSERT_TRUE(platform::choose_entry(list, 2));
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 2);
    int selected[4]{};
    ASSERT_EQ(SendMessageA(list, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(selected)), 2);
    EXPECT_EQ(selected[0], 0);
    EXPECT_EQ(selected[1], 2);
    // Choosing a selected entry again deselects it. The three choices therefore leave only entry 2
    // selected, yet each of them sends LBN_SELCHANGE.
    ASSERT_TRUE(platform::choose_entry(list, 0));
    EXPECT_EQ(SendMessageA(list, LB_GETSEL, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list, LB_GETSEL, 2, 0), 1);
    const auto codes = codes_of(ID_LIST);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LBN_SELCHANGE), 3);
    // An index of -1 applies the change to all entries.
    SendMessageA(list, LB_SETSEL, TRUE, -1);
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 3);
    const auto later = codes_of(ID_LIST);
    EXPECT_EQ(std::count(later.begin(), later.end(), LBN_SELCHANGE), 3) << "LB_SETSEL sends nothing";
    EXPECT_FALSE(platform::choose_entry(list, 3));
}

TEST_F(Controls, BmSetCheckSendsNothingAndAClickToggles)
{
    HWND check = item(ID_CHECK);
    SendMessageA(check, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_TRUE(g_commands.empty());
    EXPECT_EQ(IsDlgButtonChecked(dlg_, ID_CHECK), BST_CHECKED);
    ASSERT_TRUE(platform::click(check));
    EXPECT_EQ(IsDlgButtonChecked(dlg_, ID_CHECK), BST_UNCHECKED);
    // Checked before the space key is pressed, because that toggle counts as another click. The
    // braces make a vector of one element; BN_CLICKED is 0, so parentheses would make an empty
    // one.
    EXPECT_EQ(codes_of(ID_CHECK), std::vector<WORD>{BN_CLICKED});
    SetFocus(check);
    platform::press_key(VK_SPACE);
    EXPECT_EQ(IsDlgButtonChecked(dlg_, ID_CHECK), BST_CHECKED);
}

TEST_F(Controls, TheDialogAsksTheControlsDialogCodeBeforeTakingReturn)
{
    SetFocus(item(ID_NOTES));
    // The dialog sees the key before the edit does, and leaves it alone only because the edit's
    // dialog code asks for it.
    platform::press_key(VK_RETURN);
    EXPECT_EQ(text_of(item(ID_NOTES)), "\r\n") << "a multi-line edit with ES_WANTRETURN keeps Return";
    EXPECT_TRUE(codes_of(IDOK).empty());
    SetFocus(item(ID_TEXT));
    platform::press_key(VK_RETURN);
    EXPECT_EQ(codes_of(IDOK), std::vector<WORD>{BN_CLICKED}) << "without a default button Return means IDOK";
}

TEST_F(Controls, AStaticIconAnswersThePreviousImage)
{
    // STM_SETICON answers the handle it replaces. The template gives this control no image, so the
    // first answer is null. The test only compares handle values.
    HICON none = reinterpret_cast<HICON>(SendMessageA(item(ID_LAMP), STM_SETICON, 0x1234, 0));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(SendMessageA(item(ID_LAMP), STM_SETICON, 0x5678, 0), 0x1234);
    EXPECT_EQ(SendMessageA(item(ID_LAMP), STM_GETICON, 0, 0), 0x5678);
}

// ---------------------------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------------------------

TEST_F(Controls, PaintingRecordsTheColoursAndBrushTheParentChose)
{
    platform::paint_record rec;
    ASSERT_TRUE(platform::last_paint(item(ID_TEXT), rec));
    EXPECT_EQ(rec.ctlcolor_message, WM_CTLCOLOREDIT);
    EXPECT_EQ(rec.text_color, k_edit_text);
    EXPECT_EQ(rec.bk_color, k_edit_back);
    EXPECT_EQ(rec.brush, g_edit_brush);
    EXPECT_EQ(rec.brush_color, k_edit_back);
    // The controls must use the dialog's own font handle, not a copy of that font.
    EXPECT_EQ(rec.font, reinterpret_cast<HFONT>(SendMessageW(dlg_, WM_GETFONT, 0, 0)));

    ASSERT_TRUE(platform::last_paint(item(ID_READONLY), rec));
    EXPECT_EQ(rec.ctlcolor_message, WM_CTLCOLORSTATIC) << "a read-only edit paints as a static";
    EXPECT_EQ(rec.text_color, k_static_text);
    EXPECT_EQ(rec.brush_color, k_static_back);
    EXPECT_EQ(rec.text, "fixed");

    // Disabling an edit repaints it as a static.
    EnableWindow(item(ID_TEXT), FALSE);
    // The repaint happens only once messages run; before that, the last record is still the one
    // made while the edit was enabled.
    platform::run_until_idle();
    ASSERT_TRUE(platform::last_paint(item(ID_TEXT), rec));
    EXPECT_EQ(rec.ctlcolor_message, WM_CTLCOLORSTATIC);
    EXPECT_EQ(rec.brush, g_static_brush);

    // The combo box asks its parent for the colours of its edit field.
    ASSERT_TRUE(platform::last_paint(GetDlgItem(item(ID_DROPDOWN), COMBO_EDIT_ID), rec));
    // The edit's direct parent is the combo box, so the dialog's colours appear here only if the
    // combo box passes the question on.
    EXPECT_EQ(rec.ctlcolor_message, WM_CTLCOLOREDIT);
    EXPECT_EQ(rec.text_color, k_edit_text);
}

TEST_F(Controls, APaintWithoutAnAnswerTakesTheSystemColours)
{
    HWND lone = CreateWindowExA(0, "Static", "alone", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, dlg_, nullptr, nullptr, nullptr);
    // The procedure must go before messages run. Otherwise controls_proc would answer the new
    // control's first paint with the static colours. As a child of the dialog, the control is
    // destroyed with it in TearDown.
    SetWindowLongPtrW(dlg_, DWLP_DLGPROC, 0);
    platform::run_until_idle();
    platform::paint_record rec;
    ASSERT_TRUE(platform::last_paint(lone, rec));
    EXPECT_EQ(rec.text_color, GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(rec.brush, GetSysColorBrush(COLOR_BTNFACE));
    EXPECT_EQ(rec.brush_color, GetSysColor(COLOR_BTNFACE));
}

// ---------------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------------

TEST_F(Controls, WindowTextsTakeOneReplacementPerMaximalInvalidSequence)
{
    struct row {
        const char* utf8;
        std::u16string expected;
    };
    // C0 can start no sequence and AF is a lone continuation byte, so each counts alone. After E0
    // the next byte must be at least A0, so 80 does not belong to it and three bytes give three
    // replacements. E2 82 is a correct beginning that "z" cuts off, hence one. C3 A4 is valid: 3 *
    // 64 + 36 = E4.
    const row rows[] = {
        {"a\xC0\xAFz", u"a\uFFFD\uFFFDz"},       // an overlong form of '/': both bytes are invalid
        {"a\xE0\x80\xAFz", u"a\uFFFD\uFFFD\uFFFDz"},
        {"a\xE2\x82z", u"a\uFFFDz"},             // a cut sequence is one
        {"\xC3\xA4", u"\u00E4"},
    };
    for (const row& r : rows) {
        ASSERT_TRUE(SetWindowTextA(item(ID_LABEL), r.utf8));
        // The longest expected text has five units, so the buffer never cuts a result and hides a
        // surplus replacement.
        char16_t wide[16]{};
        GetWindowTextW(item(ID_LABEL), wide, 16);
        EXPECT_EQ(std::u16string(wide), r.expected) << r.utf8;
    }
}

}  // namespace
