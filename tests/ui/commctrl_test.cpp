// The common controls: tree view, list view in report view, IP address, tooltips, image lists and
// the progress bar, driven as the controls' code and a user drive them.
#include "platform/atlctrls.h"
#include "platform/commctrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::dialog_item;
using platform::dialog_template;

constexpr int ID_TREE = 401;
constexpr int ID_LIST = 402;
constexpr int ID_IP = 403;
constexpr int ID_BAR = 404;
constexpr int ID_NOTE = 405;

// Later tests depend on these styles: TVS_LINESATROOT and TVS_HASBUTTONS give top-level items an
// indent with a button in it, LVS_SINGLESEL limits the list to one selected row, and
// LVS_SHAREIMAGELISTS is left out so that the list view owns its image lists.
constexpr dialog_item k_items[] = {
    {ID_TREE, u"SysTreeView32", u"", 0, 0, 100, 80,
     WS_VISIBLE | WS_TABSTOP | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS},
    {ID_LIST, u"SysListView32", u"", 110, 0, 180, 80, WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS},
    {ID_IP, u"SysIPAddress32", u"", 0, 90, 100, 15, WS_VISIBLE | WS_TABSTOP},
    {ID_BAR, u"msctls_progress32", u"", 110, 90, 100, 10, WS_VISIBLE},
    {ID_NOTE, u"Static", u"note", 220, 90, 50, 10, WS_VISIBLE},
};
constexpr dialog_template k_dialog{WS_POPUP | WS_VISIBLE, 0, 0, 0, 300, 120, u"MS Shell Dlg", 8, u"", k_items};

// What the dialog was told, one record per notification.
struct note {
    int id;
    UINT code;
    LPARAM item_data;  // itemNew.lParam (tree), lParam (list), or the field and value (IP)
    // Filled for the tree's notifications; 0 for the others.
    UINT action;
    // For the tree, 1 when there is a new item and 0 when there is none; for a click in the list,
    // the row, or -1 beside the rows; for the IP control, the field's value before any override.
    int value;
};
// Global because the dialog procedure is a plain function without access to the fixture. SetUp
// empties it, and tests clear it again to count the effects of one step.
std::vector<note> g_notes;
// The window that was clicked, and the packed screen point as it came in lParam.
std::vector<std::pair<HWND, LPARAM>> g_context_menus;
int g_ip_override = -2;  // a value the dialog gives back in IPN_FIELDCHANGED (-2: none)

INT_PTR CALLBACK dialog_proc(HWND, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_CONTEXTMENU:
        g_context_menus.emplace_back(reinterpret_cast<HWND>(wParam), lParam);
        return TRUE;
    case WM_NOTIFY: {
        // Every WM_NOTIFY structure begins with an NMHDR, so the code can be read first and the
        // matching larger type chosen afterwards.
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        note n{static_cast<int>(hdr->idFrom), hdr->code, 0, 0, 0};
        if (hdr->code == TVN_SELCHANGED || hdr->code == TVN_ITEMEXPANDED || hdr->code == TVN_DELETEITEM) {
            auto* tv = reinterpret_cast<NMTREEVIEW*>(lParam);
            // A deleted item is described in itemOld, whereas a selection or expansion names its
            // item in itemNew.
            n.item_data = hdr->code == TVN_DELETEITEM ? tv->itemOld.lParam : tv->itemNew.lParam;
            n.action = tv->action;
            n.value = tv->itemNew.hItem ? 1 : 0;
        } else if (hdr->code == NM_CLICK && hdr->idFrom == ID_LIST) {
            // The id is tested along with the code because the tree sends NM_CLICK too, with a
            // bare NMHDR. Reading that as NMITEMACTIVATE would run past the end of the structure.
            auto* ia = reinterpret_cast<NMITEMACTIVATE*>(lParam);
            n.item_data = ia->lParam;
            n.value = ia->iItem;
        } else if (hdr->code == IPN_FIELDCHANGED) {
            auto* ip = reinterpret_cast<NMIPADDRESS*>(lParam);
            n.item_data = ip->iField;
            n.value = ip->iValue;
            // The note took the value one line earlier, so it keeps what the control sent, while
            // the control reads back the override. With 255 sent and 10 given back, the note says
            // 255 and the field holds 10.
            if (g_ip_override != -2)
                ip->iValue = g_ip_override;
        } else if (hdr->code == LVN_ITEMCHANGED) {
            n.item_data = reinterpret_cast<NMLISTVIEW*>(lParam)->lParam;
        }
        // Codes without a branch above are recorded as well, with zeros for their data, so tests
        // can still count them, as they do with NM_RCLICK.
        g_notes.push_back(n);
        // FALSE leaves the notification to default processing, so the ones that ask leave before a
        // selection or expansion do not block it.
        return FALSE;
    }
    default:
        return FALSE;
    }
}

class CommonControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The control classes must be registered before the dialog is created, or its template
        // would name classes that do not exist.
        INITCOMMONCONTROLSEX icc{sizeof icc, 0x9FF};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        // Taken before the dialog exists, so that TearDown can tell whether the test left an image
        // list behind.
        lists_ = platform::image_list_count();
        dlg_ = CreateDialogIndirectParamA(nullptr, &k_dialog, nullptr, dialog_proc, 0);
        ASSERT_NE(dlg_, nullptr);
        // The queue is drained before the records are cleared, so that notifications from creating
        // the dialog do not count towards a test. The override is reset because one test leaves it
        // at 10.
        platform::run_until_idle();
        g_notes.clear();
        g_context_menus.clear();
        g_ip_override = -2;
    }
    void TearDown() override
    {
        DestroyWindow(dlg_);
        // Compared after the dialog is destroyed, since the list view frees the image lists it
        // owns only when it goes away itself.
        EXPECT_EQ(platform::image_list_count(), lists_);
    }
    HWND item(int id) const { return GetDlgItem(dlg_, id); }
    // Returns copies in order of arrival, so a result stays valid after g_notes is cleared. It is
    // a snapshot: tests call it again to see later notifications.
    std::vector<note> notes(int id, UINT code) const
    {
        std::vector<note> out;
        for (const note& n : g_notes)
            if (n.id == id && n.code == code)
                out.push_back(n);
        return out;
    }
    HTREEITEM add(HTREEITEM parent, const char* text, LPARAM data)
    {
        TVINSERTSTRUCT tis{};
        tis.hParent = parent;
        // TVI_LAST keeps siblings in the order of the calls, which the tests rely on when they
        // expect Beta to follow Alpha.
        tis.hInsertAfter = TVI_LAST;
        tis.item.mask = TVIF_TEXT | TVIF_PARAM;
        tis.item.pszText = const_cast<LPSTR>(text);
        tis.item.lParam = data;
        return reinterpret_cast<HTREEITEM>(SendMessage(item(ID_TREE), TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&tis)));
    }
    RECT item_rect(HTREEITEM h, bool text_only) const
    {
        RECT rc{};
        // TVM_GETITEMRECT reads the item handle from the start of the same RECT that it then
        // fills. Copying the bytes avoids writing a handle through a pointer to LONG.
        std::memcpy(&rc, &h, sizeof h);
        EXPECT_TRUE(SendMessage(item(ID_TREE), TVM_GETITEMRECT, text_only, reinterpret_cast<LPARAM>(&rc)));
        return rc;
    }
    // Relations such as TVGN_NEXT or TVGN_CHILD start at the given item; TVGN_ROOT and TVGN_CARET
    // need none, hence the null default.
    HTREEITEM next(WPARAM code, HTREEITEM from = nullptr) const
    {
        return reinterpret_cast<HTREEITEM>(SendMessage(item(ID_TREE), TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
    }

    HWND dlg_ = nullptr;
    size_t lists_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Tree view
// ---------------------------------------------------------------------------------------------

// Fails if children do not hang below their parent, if expanding does not show them in the
// visible order, or if TVN_SELCHANGED comes after the select returns or without the item data.
TEST_F(CommonControls, TreeInsertsExpandsAndSelectsWithTheItemData)
{
    // Each item gets different data, so a notification that carries 11 can only mean "Alpha one".
    HTREEITEM a = add(TVI_ROOT, "Alpha", 10);
    HTREEITEM b = add(TVI_ROOT, "Beta", 20);
    HTREEITEM a1 = add(a, "Alpha one", 11);
    ASSERT_TRUE(a && b && a1);
    EXPECT_EQ(SendMessage(item(ID_TREE), TVM_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(next(TVGN_ROOT), a);
    EXPECT_EQ(next(TVGN_NEXT, a), b);
    EXPECT_EQ(next(TVGN_CHILD, a), a1);
    EXPECT_EQ(next(TVGN_PARENT, a1), a);
    EXPECT_EQ(next(TVGN_NEXTVISIBLE, a), b) << "a collapsed item hides its children";

    EXPECT_TRUE(SendMessage(item(ID_TREE), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a)));
    EXPECT_EQ(next(TVGN_NEXTVISIBLE, a), a1);
    ASSERT_EQ(notes(ID_TREE, TVN_ITEMEXPANDED).size(), 1u);

    EXPECT_TRUE(SendMessage(item(ID_TREE), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a1)));
    // Read straight after SendMessage without running the queue, so the notification must have
    // been sent while the select was still in progress.
    auto changed = notes(ID_TREE, TVN_SELCHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].item_data, 11);
    EXPECT_EQ(next(TVGN_CARET), a1);

    char text[32]{};
    TVITEM tv{};
    tv.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
    tv.hItem = a1;
    tv.pszText = text;
    tv.cchTextMax = sizeof text;
    // Limits the returned state to the selected bit. Without the mask, other state bits could make
    // the exact comparison below fail.
    tv.stateMask = TVIS_SELECTED;
    ASSERT_TRUE(SendMessage(item(ID_TREE), TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv)));
    EXPECT_STREQ(text, "Alpha one");
    EXPECT_EQ(tv.lParam, 11);
    EXPECT_EQ(tv.state, TVIS_SELECTED);

    // Collapsing the parent of the selection moves it up; deleting it leaves none and says so.
    SendMessage(item(ID_TREE), TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(a));
    // The collapse hides "Alpha one", and a hidden item cannot stay selected, so the caret goes to
    // its parent.
    EXPECT_EQ(next(TVGN_CARET), a);
    // Drops the notes of the earlier select and collapse, so the counts below belong to the
    // deletion alone.
    g_notes.clear();
    SendMessage(item(ID_TREE), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a));
    EXPECT_EQ(next(TVGN_CARET), nullptr);
    // Deleting Alpha takes its child along, and each of the two items is told separately. Beta is
    // the one item left in the count.
    EXPECT_EQ(notes(ID_TREE, TVN_DELETEITEM).size(), 2u);
    changed = notes(ID_TREE, TVN_SELCHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].value, 0) << "no new item";
    EXPECT_EQ(SendMessage(item(ID_TREE), TVM_GETCOUNT, 0, 0), 1);
    TVITEM stale{};
    stale.mask = TVIF_PARAM;
    stale.hItem = a1;
    EXPECT_FALSE(SendMessage(item(ID_TREE), TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&stale))) << "a deleted handle";
}

// Fails if rows are not 16 pixels apart, if a child does not indent by 19, or if a hit test
// names the wrong item or part.
TEST_F(CommonControls, TreeItemRectanglesAndHitTestsFollowTheFixedMetrics)
{
    HTREEITEM a = add(TVI_ROOT, "Alpha", 1);
    HTREEITEM a1 = add(a, "Kid", 2);
    SendMessage(item(ID_TREE), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
    EXPECT_EQ(SendMessage(item(ID_TREE), TVM_GETITEMHEIGHT, 0, 0), 16);
    EXPECT_EQ(SendMessage(item(ID_TREE), TVM_GETINDENT, 0, 0), 19);

    // "Alpha" has 5 characters, so its label runs from 19 to 19 + 30 + 4 = 53. "Kid" sits one
    // level deeper and runs from 38 to 38 + 18 + 4 = 60.
    const RECT ra = item_rect(a, true);
    const RECT rk = item_rect(a1, true);
    // Lines at the root indent the top level once; the label is 6 pixels a character and 2 each side.
    EXPECT_EQ(ra.left, 19);
    EXPECT_EQ(ra.top, 0);
    EXPECT_EQ(ra.right, 19 + 5 * 6 + 4);
    EXPECT_EQ(rk.left, 38);
    EXPECT_EQ(rk.top, 16);
    EXPECT_EQ(rk.bottom, 32);
    RECT client{};
    GetClientRect(item(ID_TREE), &client);
    // With text_only false the rectangle covers the whole row, from the left edge to the client
    // width, whatever the indent.
    const RECT full = item_rect(a1, false);
    EXPECT_EQ(full.left, 0);
    EXPECT_EQ(full.right, client.right);

    struct row {
        POINT pt;
        HTREEITEM item;
        UINT flags;
    };
    // The points follow from the rectangles: x 25 lies in Alpha's label (19 to 53) and x 5 in its
    // button area. On the child's row, x 45 is in the label (38 to 60), x 10 before it and x 100
    // behind it. The rows end at y 32, so y 40 hits nothing, and x -1 is outside the control.
    const row rows[] = {
        {{25, 5}, a, TVHT_ONITEMLABEL},  {{5, 5}, a, TVHT_ONITEMBUTTON}, {{45, 20}, a1, TVHT_ONITEMLABEL},
        {{10, 20}, a1, TVHT_ONITEMINDENT}, {{100, 20}, a1, TVHT_ONITEMRIGHT}, {{10, 40}, nullptr, TVHT_NOWHERE},
        {{-1, 5}, nullptr, TVHT_TOLEFT},
    };
    for (const row& r : rows) {
        // Only the point is input; the control fills in the flags and the item, and returns the
        // item as well.
        TVHITTESTINFO hit{r.pt, 0, nullptr};
        EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessage(item(ID_TREE), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))),
                  r.item)
            << r.pt.x << "," << r.pt.y;
        EXPECT_EQ(hit.flags, r.flags) << r.pt.x << "," << r.pt.y;
    }
}

// Fails if a user's click does not select by mouse, if the button does not toggle, or if a right
// click selects anything or sends no WM_CONTEXTMENU with the screen point.
TEST_F(CommonControls, TreeClicksSelectAndRightClicksAskForAContextMenuOnly)
{
    HTREEITEM a = add(TVI_ROOT, "Alpha", 1);
    HTREEITEM b = add(TVI_ROOT, "Beta", 2);
    add(a, "Kid", 3);
    HWND tree = item(ID_TREE);
    // Alpha is still collapsed, so Beta has the second row, y 16 to 32, and its label begins at x
    // 19.
    ASSERT_TRUE(platform::click_at(tree, 25, 20));
    EXPECT_EQ(next(TVGN_CARET), b);
    auto changed = notes(ID_TREE, TVN_SELCHANGED);
    ASSERT_EQ(changed.size(), 1u);
    // TVC_BYMOUSE separates a user's click from a selection made by a message, so code that
    // handles the notification can treat the two differently.
    EXPECT_EQ(changed[0].action, TVC_BYMOUSE);
    EXPECT_EQ(notes(ID_TREE, NM_CLICK).size(), 1u);

    ASSERT_TRUE(platform::click_at(tree, 5, 5));  // the button of Alpha
    EXPECT_EQ(next(TVGN_NEXTVISIBLE, a), next(TVGN_CHILD, a));
    EXPECT_EQ(next(TVGN_CARET), b) << "the button does not select";

    g_notes.clear();
    // The last argument asks for the right button. The point is on Alpha while Beta is selected,
    // so a selection by the right click would show.
    ASSERT_TRUE(platform::click_at(tree, 25, 5, true));
    EXPECT_EQ(next(TVGN_CARET), b) << "a right click selects nothing itself";
    EXPECT_EQ(notes(ID_TREE, NM_RCLICK).size(), 1u);
    ASSERT_EQ(g_context_menus.size(), 1u);
    EXPECT_EQ(g_context_menus[0].first, tree);
    // WM_CONTEXTMENU carries screen coordinates, so the client point of the click has to be
    // converted before the comparison.
    POINT screen{25, 5};
    ClientToScreen(tree, &screen);
    EXPECT_EQ(g_context_menus[0].second, MAKELPARAM(screen.x, screen.y));

    // Keys go to the window with the focus. A context menu asked for by key has no mouse point and
    // reports -1, -1 instead.
    SetFocus(tree);
    platform::press_key(VK_APPS);
    ASSERT_EQ(g_context_menus.size(), 2u);
    EXPECT_EQ(g_context_menus[1].second, MAKELPARAM(-1, -1));
    // Alpha was expanded by its button, so the visible order is Alpha, Kid, Beta, and one step up
    // from Beta is Kid.
    platform::press_key(VK_UP);
    EXPECT_EQ(next(TVGN_CARET), next(TVGN_CHILD, a)) << "up from Beta goes to the last visible item above it";
}

// ---------------------------------------------------------------------------------------------
// List view
// ---------------------------------------------------------------------------------------------

// Fails if the string width does not follow the fixed metrics or a column keeps the wrong width.
TEST_F(CommonControls, ListColumnsTakeTheHeaderWidthPlus15ThenTheGivenWidth)
{
    HWND list = item(ID_LIST);
    // The empty header covers the smallest case: its text width is 0 and the column becomes 15.
    // "Time" gives 24 + 15 = 39 and "Diagnosis" 54 + 15 = 69.
    const char* headers[] = {"", "Time", "Diagnosis"};
    // None of these equals the width computed for its header, so a column that ignored the second
    // setting would be noticed.
    const int widths[] = {20, 120, 180};
    for (int i = 0; i < 3; ++i) {
        const auto w = static_cast<int>(SendMessage(list, LVM_GETSTRINGWIDTH, 0, reinterpret_cast<LPARAM>(headers[i])));
        EXPECT_EQ(w, 6 * static_cast<int>(std::strlen(headers[i])));
        LVCOLUMN col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        col.fmt = LVCFMT_LEFT;
        col.cx = w + 15;
        col.pszText = const_cast<LPSTR>(headers[i]);
        EXPECT_EQ(SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col)), i);
        EXPECT_EQ(SendMessage(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0), w + 15);
        SendMessage(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), widths[i]);
        EXPECT_EQ(SendMessage(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0), widths[i]);
    }
    char text[16]{};
    LVCOLUMN col{};
    col.mask = LVCF_TEXT;
    col.pszText = text;
    col.cchTextMax = sizeof text;
    ASSERT_TRUE(SendMessage(list, LVM_GETCOLUMN, 2, reinterpret_cast<LPARAM>(&col)));
    EXPECT_STREQ(text, "Diagnosis");
    const DWORD ex = LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_FULLROWSELECT;
    // A mask of 0 in wParam means that all the given style bits apply.
    SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(ex));
    EXPECT_EQ(static_cast<DWORD>(SendMessage(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0)), ex);
}

// Fails if sub-items, images or item data are lost, if the single selection keeps two rows, or if a
// user's click does not select its row and tell NM_CLICK with it.
TEST_F(CommonControls, ListRowsKeepSubItemsImagesAndTheSelectedRow)
{
    HWND list = item(ID_LIST);
    for (int i = 0; i < 2; ++i) {
        LVCOLUMN col{};
        col.mask = LVCF_WIDTH;
        // Two columns of 60 make the row 120 wide, which the bounds check further down expects.
        col.cx = 60;
        SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
    }
    for (int i = 0; i < 3; ++i) {
        std::string first = "row " + std::to_string(i);
        LVITEM lvi{};
        lvi.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        lvi.iItem = i;
        lvi.pszText = first.data();
        // Image i + 1 and data 100 + i differ from the row index, so a value mixed up with the
        // index would show. Row 2 must give back image 3 and data 102.
        lvi.iImage = i + 1;
        lvi.lParam = 100 + i;
        ASSERT_EQ(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&lvi)), i);
        std::string second = "sub " + std::to_string(i);
        // An insert creates the row with its first column; the text of a further column needs a
        // separate set on the existing row.
        LVITEM sub{};
        sub.mask = LVIF_TEXT;
        sub.iItem = i;
        sub.iSubItem = 1;
        sub.pszText = second.data();
        ASSERT_TRUE(SendMessage(list, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&sub)));
    }
    EXPECT_EQ(SendMessage(list, LVM_GETITEMCOUNT, 0, 0), 3);
    char text[16]{};
    LVITEM get{};
    get.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    get.iItem = 2;
    get.pszText = text;
    get.cchTextMax = sizeof text;
    ASSERT_TRUE(SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&get)));
    EXPECT_STREQ(text, "row 2");
    EXPECT_EQ(get.iImage, 3);
    EXPECT_EQ(get.lParam, 102);
    LVITEM sub{};
    sub.iSubItem = 1;
    sub.pszText = text;
    sub.cchTextMax = sizeof text;
    // The row goes in wParam and the column in iSubItem; the answer is the text length, 5 for "sub
    // 1".
    EXPECT_EQ(SendMessage(list, LVM_GETITEMTEXT, 1, reinterpret_cast<LPARAM>(&sub)), 5);
    EXPECT_STREQ(text, "sub 1");

    LVITEM state{};
    // Both members are needed: stateMask says which bits may change and state gives their new
    // value.
    state.state = state.stateMask = LVIS_SELECTED;
    SendMessage(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    SendMessage(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
    // Starting at -1 searches from the first row. Row 0 was selected first, so an answer of 2 with
    // a count of 1 shows that the second selection released it.
    EXPECT_EQ(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
    EXPECT_EQ(SendMessage(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);

    // Row 1 lies below the 20-pixel header, 17 pixels a row.
    RECT r{};
    // On input, left says which part of the row is wanted; the call then overwrites it with the
    // result. Row 1 begins at 20 + 17 = 37.
    r.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessage(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(r.top, 37);
    EXPECT_EQ(r.right, 120);
    g_notes.clear();
    // Row 1 covers y 37 to 54, and x 70 lies in its second column, so the click must find the row
    // from a sub-item too.
    ASSERT_TRUE(platform::click_at(list, 70, 40));
    EXPECT_EQ(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
    auto clicks = notes(ID_LIST, NM_CLICK);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].value, 1);
    EXPECT_EQ(clicks[0].item_data, 101);

    // Three rows end at 20 + 3 * 17 = 71, so y 100 is below them. The click is still notified,
    // with -1 as its row.
    ASSERT_TRUE(platform::click_at(list, 70, 100));
    EXPECT_EQ(SendMessage(list, LVM_GETSELECTEDCOUNT, 0, 0), 0) << "a click beside the rows selects none";
    EXPECT_EQ(notes(ID_LIST, NM_CLICK).back().value, -1);

    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    EXPECT_EQ(SendMessage(list, LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), -1);
}

// Fails if a wrapper sends another message or reads its answer wrongly.
TEST_F(CommonControls, TheWtlWrappersDriveTheControls)
{
    CTreeViewCtrl tree(item(ID_TREE));
    HTREEITEM root = tree.InsertItem("Configuration", TVI_ROOT, TVI_LAST);
    ASSERT_TRUE(tree.SetItemData(root, 42));
    EXPECT_EQ(tree.GetItemData(root), 42u);
    EXPECT_EQ(tree.GetRootItem(), root);
    ASSERT_TRUE(tree.SelectItem(root));
    EXPECT_EQ(tree.GetSelectedItem(), root);
    RECT rc{};
    ASSERT_TRUE(tree.GetItemRect(root, &rc, TRUE));
    UINT flags = 0;
    // One pixel inside the corner that GetItemRect gave for the label, so the two wrappers must
    // agree on the geometry.
    EXPECT_EQ(tree.HitTest(POINT{rc.left + 1, rc.top + 1}, &flags), root);
    EXPECT_EQ(flags, TVHT_ONITEMLABEL);
    EXPECT_TRUE(tree.DeleteAllItems());
    EXPECT_EQ(tree.GetCount(), 0u);

    CListViewCtrl list(item(ID_LIST));
    EXPECT_EQ(list.InsertColumn(0, "Module", LVCFMT_LEFT, list.GetStringWidth("Module") + 15), 0);
    // "Module" is 6 characters of 6 pixels, and 36 + 15 is 51.
    EXPECT_EQ(list.GetColumnWidth(0), 51);
    list.SetColumnWidth(0, 50);
    EXPECT_EQ(list.GetColumnWidth(0), 50);
    // The row starts with an empty text and gets "row" afterwards, so the length 3 read below
    // comes from SetItemText and not from the insert.
    EXPECT_EQ(list.InsertItem(0, "", 3), 0);
    list.SetItemText(0, 0, "row");
    list.SetItemData(0, 7);
    list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list.GetSelectedIndex(), 0);
    EXPECT_EQ(list.GetItemData(0), 7u);
    char text[8]{};
    EXPECT_EQ(list.GetItemText(0, 0, text, sizeof text), 3);

    CIPAddressCtrl ip(item(ID_IP));
    ip.SetAddress(0x7F000002u);
    DWORD value = 0;
    // The answer is the number of filled fields, not a success flag. The address itself comes back
    // through the pointer.
    EXPECT_EQ(ip.GetAddress(&value), 4);
    EXPECT_EQ(value, 0x7F000002u);
}

// ---------------------------------------------------------------------------------------------
// IP address
// ---------------------------------------------------------------------------------------------

// Fails if the first octet is not the most significant byte, or a blank field counts as filled.
TEST_F(CommonControls, IpAddressRoundTripsWithTheFirstOctetHighest)
{
    HWND ip = item(ID_IP);
    EXPECT_TRUE(SendMessage(ip, IPM_ISBLANK, 0, 0));
    // 127 goes to the top byte and 2 to the lowest, which makes 0x7F000002.
    SendMessage(ip, IPM_SETADDRESS, 0, MAKEIPADDRESS(127, 0, 0, 2));
    DWORD value = 0;
    // Zero is a value like any other: the two middle fields hold 0 and still count as filled, so
    // the answer is 4.
    EXPECT_EQ(SendMessage(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)), 4);
    EXPECT_EQ(value, 0x7F000002u);
    char text[32]{};
    GetWindowTextA(ip, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.2");
    SendMessage(ip, IPM_CLEARADDRESS, 0, 0);
    EXPECT_EQ(SendMessage(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(g_notes.empty()) << "only a user's change notifies";
}

// Fails if typing does not fill the fields in turn, if a value above 255 stays, or if leaving a
// changed field does not send IPN_FIELDCHANGED (with the parent's answer taken).
TEST_F(CommonControls, IpAddressTypedByTheUserNotifiesEachChangedField)
{
    HWND ip = item(ID_IP);
    // Each dot moves on to the next field and so leaves a changed one, which gives three
    // notifications for the first three fields.
    ASSERT_TRUE(platform::type_text(ip, "127.0.0.2"));
    DWORD value = 0;
    EXPECT_EQ(SendMessage(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)), 4);
    EXPECT_EQ(value, 0x7F000002u);
    auto changed = notes(ID_IP, IPN_FIELDCHANGED);
    ASSERT_EQ(changed.size(), 3u) << "the last field is told when it is left";
    EXPECT_EQ(changed[0].item_data, 0);
    EXPECT_EQ(changed[0].value, 127);
    // Moving the focus away leaves the fourth field, index 3, and brings the notification that was
    // still due.
    SetFocus(item(ID_LIST));
    changed = notes(ID_IP, IPN_FIELDCHANGED);
    ASSERT_EQ(changed.size(), 4u);
    EXPECT_EQ(changed[3].item_data, 3);
    EXPECT_EQ(changed[3].value, 2);

    SendMessage(ip, IPM_CLEARADDRESS, 0, 0);
    g_notes.clear();
    g_ip_override = 10;
    // No dot is typed: the third digit completes the field and sends the notification. The control
    // first cuts 300 to 255, then takes the parent's 10, so one filled field reads as 0x0A000000.
    ASSERT_TRUE(platform::type_text(ip, "300"));
    changed = notes(ID_IP, IPN_FIELDCHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].value, 255) << "a larger typed value becomes 255";
    EXPECT_EQ(SendMessage(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)), 1);
    EXPECT_EQ(value, 0x0A000000u) << "the parent's answer is the field's value";
}

// ---------------------------------------------------------------------------------------------
// Tooltips, image lists, progress bar
// ---------------------------------------------------------------------------------------------

// Fails if an update adds a second tool, if a tool's text cannot be read, or if the tooltip
// outlives the window that owns it.
TEST_F(CommonControls, TooltipKeepsOneToolPerItemAndGoesWithItsOwner)
{
    HWND owner = item(ID_NOTE);
    HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    // The set returns the previous limit, and -1 means that there was none.
    EXPECT_EQ(SendMessage(tip, TTM_SETMAXTIPWIDTH, 0, 300), -1);
    EXPECT_EQ(SendMessage(tip, TTM_GETMAXTIPWIDTH, 0, 0), 300);
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    // With this flag the tooltip watches the owner's mouse messages itself, so the owner need not
    // pass them on.
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = owner;
    // The pair of hwnd and uId identifies a tool. The update and the delete find it again through
    // the same pair, and the second TOOLINFO below matches because its uId is zeroed.
    ti.uId = 0;
    GetClientRect(owner, &ti.rect);
    ti.lpszText = const_cast<LPSTR>("first");
    EXPECT_TRUE(SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)));
    ti.lpszText = const_cast<LPSTR>("second text");
    SendMessage(tip, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    char text[80]{};
    TOOLINFO get{};
    get.cbSize = sizeof get;
    get.hwnd = owner;
    get.lpszText = text;
    SendMessage(tip, TTM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(&get));
    EXPECT_STREQ(text, "second text");
    SendMessage(tip, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
    EXPECT_EQ(GetWindow(tip, GW_OWNER), owner);
    // A popup created with a parent window is owned by it, and Windows destroys owned windows
    // along with their owner.
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(tip));
}

// A DIB of 42 x 16 pixels, 32 bits: a magenta ground with a square of red, green and blue in each
// 14-pixel image.
std::vector<unsigned char> three_image_dib()
{
    // A 40-byte header and 42 * 16 * 4 = 2688 bytes of pixels. At 32 bits a row is a multiple of 4
    // bytes, so no padding is needed.
    std::vector<unsigned char> dib(40 + 42 * 16 * 4, 0);
    // Writes the lowest byte first, as the header's fields are stored: 42 becomes 2A 00 00 00.
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            dib[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, 42);
    // A positive height means that the rows are stored from the bottom up, which the offset
    // computation below follows.
    put32(8, 16);
    dib[12] = 1;
    dib[14] = 32;
    const COLORREF squares[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 42; ++x) {
            const int image = x / 14;
            // The square covers x 4 to 9 and y 5 to 10 within each image. The corners stay
            // magenta, and a probe at 6, 7 falls inside.
            const bool inside = x % 14 >= 4 && x % 14 < 10 && y >= 5 && y < 11;
            const COLORREF c = inside ? squares[image] : RGB(255, 0, 255);
            // The top row, y 0, begins at 40 + 15 * 42 * 4 = 2560, and the bottom row, y 15,
            // directly after the header at 40.
            const size_t at = 40 + static_cast<size_t>(((15 - y) * 42 + x) * 4);  // bottom row first
            // Pixels are stored as blue, green, red; the fourth byte keeps the 0 from the
            // initialisation.
            dib[at] = GetBValue(c);
            dib[at + 1] = GetGValue(c);
            dib[at + 2] = GetRValue(c);
        }
    return dib;
}

// Fails if the bitmap is not cut into three images of 14 pixels, or the top-left colour is not
// transparent.
TEST_F(CommonControls, ImageListCutsABitmapResourceWithTheTopLeftColourTransparent)
{
    static const std::vector<unsigned char> dib = three_image_dib();
    static const platform::typed_resource table[] = {platform::image_resource(platform::resource_type_bitmap, 250, dib)};
    platform::register_resource_table(table);
    // The width of 14 decides the cut: 42 / 14 gives three images. CLR_DEFAULT takes the colour of
    // the top-left pixel, magenta here, as the transparent one.
    HIMAGELIST list = ImageList_LoadImage(nullptr, MAKEINTRESOURCEA(250), 14, 0, CLR_DEFAULT, IMAGE_BITMAP, 0);
    platform::unregister_resource_table(table);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(list), 3);
    int cx = 0;
    int cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(cx, 14);
    EXPECT_EQ(cy, 16);
    const COLORREF squares[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
    for (int i = 0; i < 3; ++i) {
        // Both opposite corners are checked in each image, so a cut that is off by a column would
        // hit the neighbour or the square wrongly placed.
        EXPECT_EQ(platform::image_list_pixel(list, i, 0, 0), CLR_NONE) << i;
        EXPECT_EQ(platform::image_list_pixel(list, i, 13, 15), CLR_NONE) << i;
        EXPECT_EQ(platform::image_list_pixel(list, i, 6, 7), squares[i]) << i;
    }
    // A list view without LVS_SHAREIMAGELISTS destroys its image lists with itself.
    SendMessage(item(ID_LIST), LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list));
    // The list is still alive here, and the test does not destroy it because it now belongs to the
    // list view. TearDown expects the count to be back at lists_ once the dialog is gone.
    EXPECT_EQ(platform::image_list_count(), lists_ + 1);
}

TEST_F(CommonControls, ProgressBarKeepsItsColoursAndPosition)
{
    HWND bar = item(ID_BAR);
    // Setting a colour returns the previous one; CLR_DEFAULT says that none had been set.
    EXPECT_EQ(static_cast<COLORREF>(SendMessage(bar, PBM_SETBARCOLOR, 0, RGB(0, 0, 255))), CLR_DEFAULT);
    EXPECT_EQ(static_cast<COLORREF>(SendMessage(bar, PBM_SETBKCOLOR, 0, RGB(240, 240, 240))), CLR_DEFAULT);
    EXPECT_EQ(static_cast<COLORREF>(SendMessage(bar, PBM_GETBARCOLOR, 0, 0)), RGB(0, 0, 255));
    EXPECT_EQ(static_cast<COLORREF>(SendMessage(bar, PBM_GETBKCOLOR, 0, 0)), RGB(240, 240, 240));
    // No range was set, so the default of 0 to 100 applies and 150 is cut to 100.
    SendMessage(bar, PBM_SETPOS, 150, 0);
    EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 100) << "the position stays in the range";
}

}  // namespace
