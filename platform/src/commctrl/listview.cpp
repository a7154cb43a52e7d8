// "SysListView32" in report view: columns, rows of sub-items with texts and images, item data,
// selection, hit tests and rectangles by the fixed metrics.
#include "commctrl_internal.h"

#include <algorithm>
#include <vector>

namespace platform::detail {

namespace {

// Keeps the rows and columns of a report list in a list_state per window and answers the list
// messages from it. Mouse and keyboard input goes through hit_test and select_only to set_state,
// which asks the parent before a change and tells it afterwards. Those notifications run the
// parent's code in the middle of an operation, and it may add or delete rows, so row indexes are
// checked again after them. Positions follow from the fixed heights and the column widths; there
// is no scroll offset, so row 0 is directly below the header.
constexpr int header_height = 20;
constexpr int row_height = 17;
// Space between the small image and the text. It is part of image_width and is taken off again for
// the icon rectangle.
constexpr int image_gap = 3;
constexpr int autosize_margin = 12;

struct column {
    std::string text;
    int width = 0;
    int fmt = LVCFMT_LEFT;
};

// The default cell, with no text and image -1, also stands for a cell that a row has not stored
// yet.
struct cell {
    std::string text;
    int image = -1;
};

// The data, state and indent belong to the row as a whole and are reached through sub-item 0.
struct row {
    std::vector<cell> cells;  // by column, grown as needed
    LPARAM data = 0;
    UINT state = 0;
    int indent = 0;

    // Grows the row up to cell i, so it also works for a column nobody has filled. Growing may
    // move the cells, so a reference from an earlier call must not be used after it. i must not
    // come from a negative number.
    cell& at(size_t i)
    {
        if (cells.size() <= i)
            cells.resize(i + 1);
        return cells[i];
    }
};

struct list_state {
    HFONT font = nullptr;
    std::vector<column> columns;
    std::vector<row> rows;
    DWORD ex_style = 0;
    // Indexed by the LVSIL_ values; the small list is the one that affects the layout.
    HIMAGELIST images[3] = {};
    int pressed_item = -1;
};

// The sign is tested before the cast, so -1, the answer for "no row", is refused.
bool valid_row(const list_state& s, int i) { return i >= 0 && static_cast<size_t>(i) < s.rows.size(); }

int top_of_rows(HWND hwnd) { return (window_style(hwnd) & LVS_NOCOLUMNHEADER) ? 0 : header_height; }

int columns_width(const list_state& s)
{
    int w = 0;
    for (const column& c : s.columns)
        w += c.width;
    return w;
}

// The room taken before the text in column 0: 16-pixel images give 16 + 3 = 19. Without a small
// image list, or when its size can't be read, it is 0.
int image_width(const list_state& s)
{
    int cx = 0;
    int cy = 0;
    return s.images[LVSIL_SMALL] && ImageList_GetIconSize(s.images[LVSIL_SMALL], &cx, &cy) ? cx + image_gap : 0;
}

// Returns the parent's answer, which matters for LVN_ITEMCHANGING and LVN_DELETEALLITEMS.
LRESULT notify_list(HWND hwnd, UINT code, int item, int sub_item, UINT new_state, UINT old_state, UINT changed,
                    LPARAM data, POINT pt = {})
{
    NMLISTVIEW nm{};
    nm.iItem = item;
    nm.iSubItem = sub_item;
    nm.uNewState = new_state;
    nm.uOldState = old_state;
    nm.uChanged = changed;
    nm.ptAction = pt;
    nm.lParam = data;
    return send_notify(hwnd, nm.hdr, code);
}

// Changes the state bits of `mask` of one row, with LVN_ITEMCHANGING (a nonzero answer keeps them)
// and LVN_ITEMCHANGED; a selection in a single-selection list first clears the others.
void set_state(HWND hwnd, list_state& s, int i, UINT state, UINT mask)
{
    if (!valid_row(s, i))
        return;
    // The others are cleared by calls with state 0, which do not enter this branch again. The row
    // count is read anew in each round because the parent may delete rows meanwhile.
    if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (window_style(hwnd) & LVS_SINGLESEL))
        for (int j = 0; j < static_cast<int>(s.rows.size()); ++j)
            if (j != i && (s.rows[static_cast<size_t>(j)].state & LVIS_SELECTED))
                set_state(hwnd, s, j, 0, LVIS_SELECTED);
    // The focus moves in the same way, whatever the selection style.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
        for (int j = 0; j < static_cast<int>(s.rows.size()); ++j)
            if (j != i && (s.rows[static_cast<size_t>(j)].state & LVIS_FOCUSED))
                set_state(hwnd, s, j, 0, LVIS_FOCUSED);
    // The notifications for the other rows may have removed this one.
    if (!valid_row(s, i))
        return;
    const UINT old_state = s.rows[static_cast<size_t>(i)].state;
    // Bits outside the mask stay. A focused row (1) that gets state 2 with mask 2 becomes 3; with
    // state 0 and mask 1 it becomes 0.
    const UINT new_state = (old_state & ~mask) | (state & mask);
    // Setting what is already set sends no notifications.
    if (new_state == old_state)
        return;
    // Copied before the parent is called, so LVN_ITEMCHANGED can carry it without looking at the
    // row again.
    const LPARAM data = s.rows[static_cast<size_t>(i)].data;
    if (notify_list(hwnd, LVN_ITEMCHANGING, i, 0, new_state, old_state, LVIF_STATE, data))
        return;
    if (!valid_row(s, i))
        return;
    s.rows[static_cast<size_t>(i)].state = new_state;
    InvalidateRect(hwnd, nullptr, TRUE);
    notify_list(hwnd, LVN_ITEMCHANGED, i, 0, new_state, old_state, LVIF_STATE, data);
}

// The caller has checked i. The mask of the item selects what is written, and the rest of the row
// is kept.
void apply_item(HWND hwnd, list_state& s, int i, const LVITEMA& item, bool notify_state)
{
    row& r = s.rows[static_cast<size_t>(i)];
    cell& c = r.at(static_cast<size_t>(std::max(item.iSubItem, 0)));
    // The callback marker is not a readable string, so it leaves the stored text alone. A null
    // pointer empties it.
    if ((item.mask & LVIF_TEXT) && item.pszText != LPSTR_TEXTCALLBACKA)
        c.text = item.pszText ? item.pszText : "";
    if (item.mask & LVIF_IMAGE)
        c.image = item.iImage;
    if (item.iSubItem != 0)
        return;
    if (item.mask & LVIF_PARAM)
        r.data = item.lParam;
    if (item.mask & LVIF_INDENT)
        r.indent = item.iIndent;
    if (item.mask & LVIF_STATE) {
        // Last in the function, since the parent may change the rows during set_state and leave r
        // and c dangling.
        if (notify_state)
            set_state(hwnd, s, i, item.state, item.stateMask);
        else
            r.state = item.state & item.stateMask;
    }
}

// Returns the index where the row ended up, or -1. A row can't be created through a sub-item.
int insert_item(HWND hwnd, list_state& s, const LVITEMA* item)
{
    if (!item || item->iSubItem != 0)
        return -1;
    // An index past the end appends, so callers may pass a very large number.
    int at = std::clamp(item->iItem, 0, static_cast<int>(s.rows.size()));
    const DWORD style = window_style(hwnd);
    // A sort style overrides the requested index, provided there is real text to compare.
    if ((style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) && (item->mask & LVIF_TEXT) && item->pszText &&
        item->pszText != LPSTR_TEXTCALLBACKA) {
        const std::u16string text = to_utf16(item->pszText);
        at = 0;
        while (at < static_cast<int>(s.rows.size())) {
            const int c = platform::compare_ignore_case(std::u16string_view(to_utf16(s.rows[static_cast<size_t>(at)].at(0).text)),
                                                        std::u16string_view(text));
            // Stops at the first row that belongs after the new one, so equal texts keep their
            // order of insertion: ascending, "b" goes into a, b, c at index 2.
            if ((style & LVS_SORTASCENDING) ? c > 0 : c < 0)
                break;
            ++at;
        }
    }
    s.rows.insert(s.rows.begin() + at, row{});
    LVITEMA copy = *item;
    // The state is held back until the row exists and has been announced. It then goes through
    // set_state, which clears other selections where needed and sends the change notifications.
    const UINT wanted = (copy.mask & LVIF_STATE) ? copy.state & copy.stateMask : 0;
    copy.mask &= ~LVIF_STATE;
    apply_item(hwnd, s, at, copy, false);
    InvalidateRect(hwnd, nullptr, TRUE);
    notify_list(hwnd, LVN_INSERTITEM, at, 0, 0, 0, 0, s.rows[static_cast<size_t>(at)].data);
    // The parent may have deleted rows while it handled LVN_INSERTITEM.
    if (wanted && valid_row(s, at))
        set_state(hwnd, s, at, wanted, wanted);
    return at;
}

BOOL get_item(list_state& s, LVITEMA* item)
{
    if (!item || !valid_row(s, item->iItem) || item->iSubItem < 0)
        return FALSE;
    row& r = s.rows[static_cast<size_t>(item->iItem)];
    // Reads without growing the row; a cell not stored yet answers with empty text and image -1.
    const cell c = static_cast<size_t>(item->iSubItem) < r.cells.size() ? r.cells[static_cast<size_t>(item->iSubItem)] : cell{};
    if (item->mask & LVIF_TEXT)
        copy_text_out(c.text, item->pszText, item->cchTextMax);
    if (item->mask & LVIF_IMAGE)
        item->iImage = c.image;
    // For other sub-items the row-wide fields of the caller's record stay untouched.
    if (item->iSubItem == 0) {
        if (item->mask & LVIF_PARAM)
            item->lParam = r.data;
        // The caller gets just the bits it asked for in stateMask.
        if (item->mask & LVIF_STATE)
            item->state = r.state & item->stateMask;
        if (item->mask & LVIF_INDENT)
            item->iIndent = r.indent;
    }
    return TRUE;
}

void delete_all(HWND hwnd, list_state& s)
{
    if (s.rows.empty())
        return;
    // A nonzero answer means that the parent does not want one LVN_DELETEITEM per row. The rows go
    // in either case, and they stay in place during the notifications so that the parent can still
    // query them.
    if (!notify_list(hwnd, LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, 0))
        for (int i = 0; i < static_cast<int>(s.rows.size()); ++i)
            notify_list(hwnd, LVN_DELETEITEM, i, 0, 0, 0, 0, s.rows[static_cast<size_t>(i)].data);
    s.rows.clear();
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Fills in the caller's record and returns the row, or -1. On a miss iItem is -1 and iSubItem is
// 0, and the flags say why.
int hit_test(HWND hwnd, list_state& s, LVHITTESTINFO* info)
{
    if (!info)
        return -1;
    RECT client{};
    GetClientRect(hwnd, &client);
    const POINT pt = info->pt;
    info->flags = 0;
    info->iItem = -1;
    info->iSubItem = 0;
    if (pt.x < 0)
        info->flags |= LVHT_TOLEFT;
    if (pt.x >= client.right)
        info->flags |= LVHT_TORIGHT;
    if (pt.y < 0)
        info->flags |= LVHT_ABOVE;
    if (pt.y >= client.bottom)
        info->flags |= LVHT_BELOW;
    // Outside the client area the direction flags are the whole answer; a corner can set two of
    // them.
    if (info->flags)
        return -1;
    const int top = top_of_rows(hwnd);
    // Points in the header are sorted out first, because integer division rounds toward zero: y =
    // 19 would give (19 - 20) / 17 = 0 and hit row 0. y = 40 gives 20 / 17, row 1.
    const int i = pt.y < top ? -1 : (pt.y - top) / row_height;
    const bool full_row = (s.ex_style & LVS_EX_FULLROWSELECT) != 0;
    // Right of the last column a row is hit only with full-row selection.
    if (!valid_row(s, i) || (pt.x >= columns_width(s) && !full_row)) {
        info->flags = LVHT_NOWHERE;
        return -1;
    }
    int left = 0;
    // Walks the column edges: with widths 100 and 50, x = 120 is in sub-item 1. Past the last
    // column iSubItem stays 0.
    for (size_t c = 0; c < s.columns.size(); ++c) {
        if (pt.x < left + s.columns[c].width) {
            info->iSubItem = static_cast<int>(c);
            break;
        }
        left += s.columns[c].width;
    }
    info->flags = (info->iSubItem == 0 && pt.x < image_width(s)) ? LVHT_ONITEMICON : LVHT_ONITEMLABEL;
    info->iItem = i;
    return i;
}

// On input rc->left names the wanted part, so it is read before the rectangle is written. With a
// first column of 100 and 16-pixel images, the icon covers 0 to 16 and the label 19 to 100.
BOOL item_rect(HWND hwnd, list_state& s, int i, RECT* rc)
{
    if (!rc || !valid_row(s, i))
        return FALSE;
    const int top = top_of_rows(hwnd) + i * row_height;
    const int first = s.columns.empty() ? 0 : s.columns.front().width;
    switch (rc->left) {
    case LVIR_ICON:
        *rc = RECT{0, top, image_width(s) > 0 ? image_width(s) - image_gap : 0, top + row_height};
        break;
    // The right edge is never left of the left one, even when the column is narrower than the
    // image.
    case LVIR_LABEL:
        *rc = RECT{image_width(s), top, std::max(first, image_width(s)), top + row_height};
        break;
    default:
        *rc = RECT{0, top, columns_width(s), top + row_height};
        break;
    }
    return TRUE;
}

// With i = -1, as after a click on empty space, the selection is cleared and the focus bit stays
// where it was.
void select_only(HWND hwnd, list_state& s, int i)
{
    for (int j = 0; j < static_cast<int>(s.rows.size()); ++j)
        if (j != i)
            set_state(hwnd, s, j, 0, LVIS_SELECTED);
    // Both bits in one call, so the parent gets one pair of notifications for the row.
    if (valid_row(s, i))
        set_state(hwnd, s, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Also sent when no row was hit, with item -1 and data 0.
void click_notify(HWND hwnd, list_state& s, UINT code, LPARAM lParam)
{
    NMITEMACTIVATE nm{};
    LVHITTESTINFO info{{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 0, -1, 0};
    hit_test(hwnd, s, &info);
    nm.iItem = info.iItem;
    nm.iSubItem = info.iItem >= 0 ? info.iSubItem : 0;
    nm.ptAction = info.pt;
    nm.lParam = valid_row(s, info.iItem) ? s.rows[static_cast<size_t>(info.iItem)].data : 0;
    send_notify(hwnd, nm.hdr, code);
}

// The widest text of the column plus the margin. In column 0 the image is added to each row: a
// text of 30 with 16-pixel images gives 30 + 19 + 12 = 61. Without rows or header text the margin
// alone remains.
int autosize(HWND hwnd, list_state& s, size_t c, bool use_header)
{
    int w = use_header ? text_width(hwnd, s.columns[c].text) : 0;
    for (row& r : s.rows)
        w = std::max(w, text_width(hwnd, r.at(c).text) + (c == 0 ? image_width(s) : 0));
    return w + autosize_margin;
}

}  // namespace

LRESULT CALLBACK listview_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        attach_state<list_state>(hwnd);
    list_state* s = control_state<list_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    // Row and column indexes arrive in wParam; the cast brings back the sign, so that -1 can be
    // recognized.
    const auto index = static_cast<int>(static_cast<intptr_t>(wParam));
    // Messages answered here do not reach the switch below.
    if (LRESULT answer = 0; answer_view_message(hwnd, msg, wParam, s->font, &answer))
        return answer;
    switch (msg) {
    case WM_DESTROY:
        // Done while the state is still attached, so the parent gets its LVN_DELETEITEM and can
        // release what the item data refers to.
        delete_all(hwnd, *s);
        return 0;
    case WM_NCDESTROY:
        // Unless the style says they are shared, the list owns its image lists and destroys them
        // with itself.
        if (!(window_style(hwnd) & LVS_SHAREIMAGELISTS))
            for (HIMAGELIST& l : s->images)
                if (l)
                    ImageList_Destroy(std::exchange(l, nullptr));
        forget_paint(hwnd);
        // s must not be used after this.
        release_state<list_state>(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case LVM_GETIMAGELIST:
        return wParam < 3 ? reinterpret_cast<LRESULT>(s->images[wParam]) : 0;
    case LVM_SETIMAGELIST:
        if (wParam >= 3)
            return 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        // The previous list goes back to the caller and is not destroyed here.
        return reinterpret_cast<LRESULT>(std::exchange(s->images[wParam], reinterpret_cast<HIMAGELIST>(lParam)));
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(s->ex_style);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        // A mask of 0 means all bits. From 0x20, setting 0x1 with mask 0x1 gives 0x21, and with
        // mask 0 gives 0x1.
        const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
        const DWORD old = s->ex_style;
        s->ex_style = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    case LVM_GETSTRINGWIDTHA:
        return lParam ? text_width(hwnd, reinterpret_cast<LPCSTR>(lParam)) : 0;
    case LVM_INSERTCOLUMNA: {
        const auto* col = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (!col)
            return -1;
        column c;
        if ((col->mask & LVCF_TEXT) && col->pszText)
            c.text = col->pszText;
        if (col->mask & LVCF_WIDTH)
            c.width = std::max(0, col->cx);
        if (col->mask & LVCF_FMT)
            c.fmt = col->fmt;
        // An index past the last column appends. Rows that have no cell at this index need no
        // shift, since missing cells read as empty.
        const int at = std::clamp(index, 0, static_cast<int>(s->columns.size()));
        s->columns.insert(s->columns.begin() + at, std::move(c));
        // Sub-items follow their column.
        for (row& r : s->rows)
            if (static_cast<size_t>(at) < r.cells.size())
                r.cells.insert(r.cells.begin() + at, cell{});
        InvalidateRect(hwnd, nullptr, TRUE);
        return at;
    }
    case LVM_DELETECOLUMN:
        if (index < 0 || static_cast<size_t>(index) >= s->columns.size())
            return FALSE;
        // The cells of the column go too, so later sub-items move down by one. Deleting column 0
        // makes the old sub-item 1 the item text, while data and state of the row stay.
        s->columns.erase(s->columns.begin() + index);
        for (row& r : s->rows)
            if (static_cast<size_t>(index) < r.cells.size())
                r.cells.erase(r.cells.begin() + index);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETCOLUMNA:
    case LVM_SETCOLUMNA: {
        auto* col = reinterpret_cast<LVCOLUMNA*>(lParam);
        if (!col || index < 0 || static_cast<size_t>(index) >= s->columns.size())
            return FALSE;
        column& c = s->columns[static_cast<size_t>(index)];
        if (msg == LVM_GETCOLUMNA) {
            if (col->mask & LVCF_TEXT)
                copy_text_out(c.text, col->pszText, col->cchTextMax);
            if (col->mask & LVCF_WIDTH)
                col->cx = c.width;
            if (col->mask & LVCF_FMT)
                col->fmt = c.fmt;
            if (col->mask & LVCF_SUBITEM)
                col->iSubItem = index;
            return TRUE;
        }
        if ((col->mask & LVCF_TEXT) && col->pszText)
            c.text = col->pszText;
        if (col->mask & LVCF_WIDTH)
            c.width = std::max(0, col->cx);
        if (col->mask & LVCF_FMT)
            c.fmt = col->fmt;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
        return index >= 0 && static_cast<size_t>(index) < s->columns.size() ? s->columns[static_cast<size_t>(index)].width : 0;
    case LVM_SETCOLUMNWIDTH: {
        if (index < 0 || static_cast<size_t>(index) >= s->columns.size())
            return FALSE;
        // The width is the signed low word, so 0xFFFF and 0xFFFE arrive as -1 and -2, the two
        // autosize requests. Other negative widths become 0.
        const int cx = static_cast<int>(static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(lParam))));
        int& w = s->columns[static_cast<size_t>(index)].width;
        if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER)
            w = autosize(hwnd, *s, static_cast<size_t>(index), cx == LVSCW_AUTOSIZE_USEHEADER);
        else
            w = std::max(0, cx);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETITEMCOUNT:
        return static_cast<LRESULT>(s->rows.size());
    case LVM_INSERTITEMA:
        return insert_item(hwnd, *s, reinterpret_cast<const LVITEMA*>(lParam));
    case LVM_SETITEMA: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item || !valid_row(*s, item->iItem) || item->iSubItem < 0)
            return FALSE;
        apply_item(hwnd, *s, item->iItem, *item, true);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETITEMA:
        return get_item(*s, reinterpret_cast<LVITEMA*>(lParam));
    case LVM_SETITEMTEXTA: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        // The row comes from wParam here; the iItem in the record is not read.
        if (!item || !valid_row(*s, index) || item->iSubItem < 0)
            return FALSE;
        s->rows[static_cast<size_t>(index)].at(static_cast<size_t>(item->iSubItem)).text = item->pszText ? item->pszText : "";
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETITEMTEXTA: {
        auto* item = reinterpret_cast<LVITEMA*>(lParam);
        if (!item || !valid_row(*s, index) || item->iSubItem < 0)
            return 0;
        return copy_text_out(s->rows[static_cast<size_t>(index)].at(static_cast<size_t>(item->iSubItem)).text, item->pszText,
                             item->cchTextMax);
    }
    case LVM_DELETEITEM: {
        if (!valid_row(*s, index))
            return FALSE;
        // Sent before the row goes, while its data can still be passed on. The parent may delete
        // rows itself, hence the second check.
        notify_list(hwnd, LVN_DELETEITEM, index, 0, 0, 0, 0, s->rows[static_cast<size_t>(index)].data);
        if (!valid_row(*s, index))
            return FALSE;
        s->rows.erase(s->rows.begin() + index);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_DELETEALLITEMS:
        delete_all(hwnd, *s);
        return TRUE;
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item)
            return FALSE;
        // -1 addresses all rows, one set_state for each.
        if (index == -1) {
            for (int i = 0; i < static_cast<int>(s->rows.size()); ++i)
                set_state(hwnd, *s, i, item->state, item->stateMask);
            return TRUE;
        }
        if (!valid_row(*s, index))
            return FALSE;
        set_state(hwnd, *s, index, item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMSTATE:
        return valid_row(*s, index) ? static_cast<LRESULT>(s->rows[static_cast<size_t>(index)].state & static_cast<UINT>(lParam)) : 0;
    case LVM_GETNEXTITEM: {
        // Other search flags are dropped. With none left, each row matches and the next index is
        // returned.
        const auto flags = static_cast<UINT>(lParam) & (LVNI_SELECTED | LVNI_FOCUSED);
        // Starts after the given row, so -1 begins at the top and feeding each result back in
        // visits all matches.
        for (int i = index + 1; i < static_cast<int>(s->rows.size()); ++i)
            if ((s->rows[static_cast<size_t>(i)].state & flags) == flags)
                return i;
        return -1;
    }
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(s->rows.begin(), s->rows.end(), [](const row& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_GETITEMRECT:
        return item_rect(hwnd, *s, index, reinterpret_cast<RECT*>(lParam));
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST:
        return hit_test(hwnd, *s, reinterpret_cast<LVHITTESTINFO*>(lParam));
    case LVM_ENSUREVISIBLE:
        // With no scrolling there is nothing to move; the answer just tells whether the row
        // exists.
        return valid_row(*s, index) ? TRUE : FALSE;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        SetFocus(hwnd);
        LVHITTESTINFO info{{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 0, -1, 0};
        // Both buttons select the row under the point, and a click on empty space deselects all.
        select_only(hwnd, *s, hit_test(hwnd, *s, &info));
        return 0;
    }
    case WM_LBUTTONUP:
        click_notify(hwnd, *s, NM_CLICK, lParam);
        return 0;
    case WM_RBUTTONUP: {
        NMITEMACTIVATE nm{};
        LVHITTESTINFO info{{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 0, -1, 0};
        // The hit test must come first, as it fills in the sub-item read next.
        nm.iItem = hit_test(hwnd, *s, &info);
        nm.iSubItem = info.iSubItem;
        nm.ptAction = info.pt;
        // A nonzero answer means the parent has dealt with the click, and no context menu is
        // requested.
        if (!send_notify(hwnd, nm.hdr, NM_RCLICK))
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd),
                         screen_point(hwnd, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    }
    case WM_KEYDOWN: {
        const int vk = static_cast<int>(wParam);
        if (vk == VK_APPS || (vk == VK_F10 && (GetKeyState(VK_SHIFT) & 0x8000))) {
            // The position -1, -1 marks a menu asked for by keyboard.
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(-1, -1));
            return 0;
        }
        // Without a focused row this stays -1, so Down goes to row 0 and Up does nothing. At the
        // last of five rows Down gives min(5, 4) and stays there. In an empty list last is -1,
        // which selects nothing.
        int focus = -1;
        for (int i = 0; i < static_cast<int>(s->rows.size()); ++i)
            if (s->rows[static_cast<size_t>(i)].state & LVIS_FOCUSED)
                focus = i;
        const int last = static_cast<int>(s->rows.size()) - 1;
        if (vk == VK_DOWN)
            select_only(hwnd, *s, std::min(focus + 1, last));
        else if (vk == VK_UP && focus > 0)
            select_only(hwnd, *s, focus - 1);
        else if (vk == VK_HOME && last >= 0)
            select_only(hwnd, *s, 0);
        else if (vk == VK_END && last >= 0)
            select_only(hwnd, *s, last);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace platform::detail
