// "SysTreeView32": items with texts, images and item data in a tree, selection, expansion, hit
// tests and item rectangles by the fixed metrics.
#include "commctrl_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace platform::detail {

namespace {

// Rows have one fixed height and no scroll offset enters the arithmetic, so row r covers client y
// from r * 16 up to but not including (r + 1) * 16; y = 40 falls in row 2. label_rect, hit_test
// and TVM_GETITEMRECT have to share this constant, or clicks and reported rectangles stop
// agreeing.
constexpr int item_height = 16;
constexpr int default_indent = 19;
constexpr int image_gap = 3;
constexpr int text_margin = 2;

// One item. Links to the parent and the children are ids, not pointers, so a link can be checked
// against tree_state::nodes before it is followed. An item is both a key of that map and an entry
// in its parent's children; insert and delete_items change the two together.
struct node {
    uintptr_t id = 0;
    uintptr_t parent = 0;  // 0: the root
    std::vector<uintptr_t> children;
    std::string text;
    int image = 0;
    int selected_image = 0;
    // A positive value makes has_children answer true while the list is still empty, which lets
    // the parent window announce children first and add them when TVN_ITEMEXPANDING arrives.
    int children_flag = 0;  // cChildren as given
    LPARAM data = 0;
    // The TVIS_SELECTED bit mirrors tree_state::selected and is written by select alone; insert
    // and set_item mask it out of what callers pass.
    UINT state = 0;
};

// The map owns the items through unique_ptr, so a node keeps its address when an insertion
// rehashes the map, and loses it when delete_items erases the entry. The root stays outside the
// map, which is why TVM_GETCOUNT can answer with nodes.size().
struct tree_state {
    HFONT font = nullptr;
    node root;  // id 0
    std::unordered_map<uintptr_t, std::unique_ptr<node>> nodes;
    uintptr_t next_id = 1;  // handles are never reused within one tree
    uintptr_t selected = 0;
    int indent = default_indent;
    HIMAGELIST images = nullptr;
    HIMAGELIST state_images = nullptr;
};

// The handle given to callers is the id itself, not an address, so a stale handle ends in a failed
// map lookup and not in a read of freed memory. Ids start at 1, which leaves the null handle free
// to mean "none".
HTREEITEM handle_of(uintptr_t id) { return reinterpret_cast<HTREEITEM>(id); }
uintptr_t id_of(HTREEITEM h) { return reinterpret_cast<uintptr_t>(h); }

// Gives null for the null handle, for TVI_ROOT and for an unknown handle alike. Callers for whom
// the root is a valid target (insert, next_item, TVM_DELETEITEM) must tell these cases apart by
// looking at the handle again.
node* find_node(tree_state& s, HTREEITEM h)
{
    if (!h || h == TVI_ROOT)
        return nullptr;
    auto it = s.nodes.find(id_of(h));
    return it == s.nodes.end() ? nullptr : it->second.get();
}

// Unlike find_node this needs an id that exists: at() throws std::out_of_range for an unknown one.
// Id 0 gives the root, so code that wants an item's sibling list needs no special case for
// top-level items.
node& node_or_root(tree_state& s, uintptr_t id)
{
    if (id == 0)
        return s.root;
    return *s.nodes.at(id);
}

// Counts the steps up to the root: 0 for a top-level item, 1 for its child, 2 for a grandchild.
int depth_of(tree_state& s, const node& n)
{
    int d = 0;
    for (uintptr_t p = n.parent; p != 0; p = node_or_root(s, p).parent)
        ++d;
    return d;
}

bool has_children(const node& n) { return !n.children.empty() || n.children_flag > 0; }

// The items shown, in order from the top: the root's children and, below each expanded item, its own.
void visible_rows(tree_state& s, const node& from, std::vector<uintptr_t>& out)
{
    for (uintptr_t c : from.children) {
        out.push_back(c);
        const node& n = *s.nodes.at(c);
        if (n.state & TVIS_EXPANDED)
            visible_rows(s, n, out);
    }
}
// Built anew on each call, so insertions, deletions and expansions have no cached order to update;
// the price is a walk over the shown items for every row lookup.
std::vector<uintptr_t> visible_rows(tree_state& s)
{
    std::vector<uintptr_t> out;
    visible_rows(s, s.root, out);
    return out;
}

// The result is -1 when a collapsed ancestor hides the item; TVM_GETITEMRECT turns that into
// FALSE.
int row_of(tree_state& s, uintptr_t id)
{
    const std::vector<uintptr_t> rows = visible_rows(s);
    auto it = std::find(rows.begin(), rows.end(), id);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

// Left edge of an item's image (or of its label without images).
int item_left(HWND hwnd, tree_state& s, const node& n)
{
    // With the default indent of 19 a top-level item starts at 0 and its child at 19;
    // TVS_LINESATROOT adds one level, giving 19 and 38. That extra level is the strip in which
    // hit_test finds the button of a top-level item.
    const int levels = depth_of(s, n) + ((window_style(hwnd) & TVS_LINESATROOT) ? 1 : 0);
    return levels * s.indent;
}

// The gap counts only along with an image: icons 16 wide give 16 + 3 = 19. Without a list, or when
// its size can't be read, the label starts right at item_left.
int image_width(tree_state& s)
{
    int cx = 0;
    int cy = 0;
    return s.images && ImageList_GetIconSize(s.images, &cx, &cy) ? cx + image_gap : 0;
}

RECT label_rect(HWND hwnd, tree_state& s, const node& n, int row)
{
    const int left = item_left(hwnd, s, n) + image_width(s);
    // For a child in row 2 with TVS_LINESATROOT, 16 wide icons and text 40 wide: left is 38 + 19 =
    // 57, right is 57 + 40 + 4 = 101, top is 32 and bottom is 48.
    return RECT{left, row * item_height, left + text_width(hwnd, n.text) + 2 * text_margin, (row + 1) * item_height};
}

// Copies plain values, so the result stays usable after the node is erased, which delete_items
// relies on. For a null node everything but the mask is zero, and the null hItem tells the
// receiver that there is no item.
TVITEMA notify_item(const node* n)
{
    TVITEMA item{};
    item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    if (n) {
        item.hItem = handle_of(n->id);
        item.state = n->state;
        item.lParam = n->data;
    }
    return item;
}

// Passes on the parent's answer. select and expand take a nonzero answer to TVN_SELCHANGING or
// TVN_ITEMEXPANDING as a refusal and ignore the answer to the notifications sent after the change.
LRESULT notify_tree(HWND hwnd, UINT code, UINT action, const node* old_item, const node* new_item, POINT drag = {})
{
    NMTREEVIEWA nm{};
    nm.action = action;
    nm.itemOld = notify_item(old_item);
    nm.itemNew = notify_item(new_item);
    nm.ptDrag = drag;
    return send_notify(hwnd, nm.hdr, code);
}

// Makes `id` (0: none) the selection: TVN_SELCHANGING (a nonzero answer keeps the old one), then
// TVN_SELCHANGED before it returns.
bool select(HWND hwnd, tree_state& s, uintptr_t id, UINT action)
{
    // Selecting the current item again counts as success and sends nothing.
    if (id == s.selected)
        return true;
    const uintptr_t old_id = s.selected;
    if (notify_tree(hwnd, TVN_SELCHANGING, action, old_id ? s.nodes.at(old_id).get() : nullptr,
                    id ? s.nodes.at(id).get() : nullptr))
        return false;
    // The parent may have changed the tree meanwhile.
    if (s.nodes.count(s.selected))
        s.nodes.at(s.selected)->state &= ~TVIS_SELECTED;
    // If the handler deleted the item about to be selected, the selection becomes empty; the call
    // still succeeds and TVN_SELCHANGED carries a zeroed new item.
    if (id && !s.nodes.count(id))
        id = 0;
    // Looked up after the first notification, because a pointer taken before it would dangle if
    // the handler deleted the old item.
    const node* old_node = s.nodes.count(old_id) ? s.nodes.at(old_id).get() : nullptr;
    // The id and the state bit are both updated before TVN_SELCHANGED goes out, so a handler that
    // asks for TVGN_CARET or for the item's state sees the new selection.
    s.selected = id;
    if (id)
        s.nodes.at(id)->state |= TVIS_SELECTED;
    InvalidateRect(hwnd, nullptr, TRUE);
    notify_tree(hwnd, TVN_SELCHANGED, action, old_node, id ? s.nodes.at(id).get() : nullptr);
    return true;
}

// An item does not count as below itself, and id 0 is below nothing. Collapsing the selected item
// therefore leaves the selection where it is.
bool is_below(tree_state& s, uintptr_t id, uintptr_t ancestor)
{
    for (uintptr_t p = id ? s.nodes.at(id)->parent : 0; p != 0; p = s.nodes.at(p)->parent)
        if (p == ancestor)
            return true;
    return false;
}

// Answers TRUE if the item already is in the wanted state, without notifying. An unknown code, an
// item without children or a refusal by the parent gives FALSE.
BOOL expand(HWND hwnd, tree_state& s, node& n, WPARAM code)
{
    const bool expanded = (n.state & TVIS_EXPANDED) != 0;
    bool want = expanded;
    // The low four bits pick the action and higher flag bits have no effect here: 0x8001 collapses
    // just as 1 does.
    switch (code & 0xF) {
    case TVE_EXPAND:
        want = true;
        break;
    case TVE_COLLAPSE:
        want = false;
        break;
    case TVE_TOGGLE:
        want = !expanded;
        break;
    default:
        return FALSE;
    }
    if (!has_children(n))
        return FALSE;
    if (want == expanded)
        return TRUE;
    // A toggle is reported as what it amounts to, so the handler receives TVE_EXPAND or
    // TVE_COLLAPSE and not TVE_TOGGLE.
    const UINT action = want ? static_cast<UINT>(TVE_EXPAND) : static_cast<UINT>(TVE_COLLAPSE);
    if (notify_tree(hwnd, TVN_ITEMEXPANDING, action, nullptr, &n))
        return FALSE;
    const uintptr_t id = n.id;
    if (!s.nodes.count(id))
        return FALSE;
    node& now = *s.nodes.at(id);
    if (want)
        now.state |= TVIS_EXPANDED;
    else
        now.state &= ~TVIS_EXPANDED;
    InvalidateRect(hwnd, nullptr, TRUE);
    notify_tree(hwnd, TVN_ITEMEXPANDED, action, nullptr, s.nodes.count(id) ? s.nodes.at(id).get() : nullptr);
    // A selection that the collapse hides moves up to the collapsed item.
    if (!want && s.nodes.count(id) && is_below(s, s.selected, id))
        select(hwnd, s, id, TVC_UNKNOWN);
    return TRUE;
}

void ensure_visible(HWND hwnd, tree_state& s, uintptr_t id)
{
    // The ancestors are gathered as ids before any is expanded, because expand notifies the
    // parent, which may delete items on the way. For an item under P under G the list is P, G;
    // walking it backwards opens G first, then P. A refused expansion isn't reported, and the item
    // then stays hidden.
    std::vector<uintptr_t> above;
    for (uintptr_t p = s.nodes.at(id)->parent; p != 0; p = s.nodes.at(p)->parent)
        above.push_back(p);
    for (auto it = above.rbegin(); it != above.rend(); ++it)
        if (s.nodes.count(*it))
            expand(hwnd, s, *s.nodes.at(*it), TVE_EXPAND);
}

HTREEITEM insert(HWND hwnd, tree_state& s, const TVINSERTSTRUCTA* tis)
{
    if (!tis)
        return nullptr;
    node* parent_node = find_node(s, tis->hParent);
    // A null parent and TVI_ROOT both mean top level; any other handle that isn't found is an
    // error and must not fall through to the root.
    if (tis->hParent && tis->hParent != TVI_ROOT && !parent_node)
        return nullptr;
    node& parent = parent_node ? *parent_node : s.root;
    auto n = std::make_unique<node>();
    n->id = s.next_id++;
    n->parent = parent.id;
    const TVITEMA& item = tis->item;
    // LPSTR_TEXTCALLBACKA is a marker value, not the address of a string, so it has to be filtered
    // out before the assignment reads it. The item then starts with empty text.
    if ((item.mask & TVIF_TEXT) && item.pszText && item.pszText != LPSTR_TEXTCALLBACKA)
        n->text = item.pszText;
    if (item.mask & TVIF_IMAGE)
        n->image = item.iImage;
    if (item.mask & TVIF_SELECTEDIMAGE)
        n->selected_image = item.iSelectedImage;
    if (item.mask & TVIF_PARAM)
        n->data = item.lParam;
    // A caller can't insert an item as selected: the bit would be set without tree_state::selected
    // following it.
    if (item.mask & TVIF_STATE)
        n->state = item.state & item.stateMask & ~TVIS_SELECTED;
    if (item.mask & TVIF_CHILDREN)
        n->children_flag = item.cChildren;

    auto& siblings = parent.children;
    // The end is the default. It serves TVI_LAST, a null handle, and a handle that isn't among
    // this parent's children.
    size_t at = siblings.size();
    if (tis->hInsertAfter == TVI_FIRST) {
        at = 0;
    } else if (tis->hInsertAfter == TVI_SORT) {
        at = 0;
        // Stops at the first sibling that compares greater, so equal texts keep their order of
        // insertion: "b" added to "A", "B", "C" lands at index 2, after "B". The result is sorted
        // only if the siblings already were.
        while (at < siblings.size() &&
               platform::compare_ignore_case(std::u16string_view(to_utf16(s.nodes.at(siblings[at])->text)),
                                             std::u16string_view(to_utf16(n->text))) <= 0)
            ++at;
    } else if (tis->hInsertAfter != TVI_LAST && tis->hInsertAfter) {
        auto it = std::find(siblings.begin(), siblings.end(), id_of(tis->hInsertAfter));
        if (it != siblings.end())
            at = static_cast<size_t>(it - siblings.begin()) + 1;
    }
    // Kept in a local because n is moved into the map before the handle is returned.
    const uintptr_t id = n->id;
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), id);
    s.nodes.emplace(id, std::move(n));
    InvalidateRect(hwnd, nullptr, TRUE);
    return handle_of(id);
}

// Lists children before their parent: A with children B and C gives B, C, A. The root has no map
// entry and no handle, so id 0 is left out of the result.
void collect_subtree(tree_state& s, uintptr_t id, std::vector<uintptr_t>& out)
{
    for (uintptr_t c : node_or_root(s, id).children)
        collect_subtree(s, c, out);
    if (id != 0)
        out.push_back(id);
}

// Deletes an item and the items below it (id 0: every item), telling the parent of each.
BOOL delete_items(HWND hwnd, tree_state& s, uintptr_t id)
{
    std::vector<uintptr_t> gone;
    collect_subtree(s, id, gone);
    // The notifications go out before this function removes anything, so a handler can still query
    // the items. The lookup by id skips those that a handler has deleted itself.
    for (uintptr_t g : gone)
        if (s.nodes.count(g))
            notify_tree(hwnd, TVN_DELETEITEM, TVC_UNKNOWN, s.nodes.at(g).get(), nullptr);
    const bool lost_selection = std::find(gone.begin(), gone.end(), s.selected) != gone.end();
    node* old_sel = lost_selection && s.nodes.count(s.selected) ? s.nodes.at(s.selected).get() : nullptr;
    // Taken before the nodes are erased, since TVN_SELCHANGED is sent afterwards and still has to
    // describe the lost item.
    TVITEMA old_item = notify_item(old_sel);
    if (id == 0) {
        s.root.children.clear();
    } else if (s.nodes.count(id)) {
        // Only the top of the deleted subtree sits in a list that survives; the lists further down
        // vanish with their nodes.
        auto& siblings = node_or_root(s, s.nodes.at(id)->parent).children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    }
    for (uintptr_t g : gone)
        s.nodes.erase(g);
    InvalidateRect(hwnd, nullptr, TRUE);
    // Losing the selection by deletion can't be refused, so TVN_SELCHANGING is not sent and the
    // selection simply becomes empty.
    if (lost_selection) {
        s.selected = 0;
        NMTREEVIEWA nm{};
        nm.action = TVC_UNKNOWN;
        nm.itemOld = old_item;
        nm.itemNew = notify_item(nullptr);
        send_notify(hwnd, nm.hdr, TVN_SELCHANGED);
    }
    return TRUE;
}

BOOL get_item(tree_state& s, TVITEMA* item)
{
    node* n = item ? find_node(s, item->hItem) : nullptr;
    if (!n)
        return FALSE;
    if (item->mask & TVIF_TEXT)
        copy_text_out(n->text, item->pszText, item->cchTextMax);
    if (item->mask & TVIF_IMAGE)
        item->iImage = n->image;
    if (item->mask & TVIF_SELECTEDIMAGE)
        item->iSelectedImage = n->selected_image;
    if (item->mask & TVIF_PARAM)
        item->lParam = n->data;
    // A zero stateMask is read as "all bits", so a caller that sets TVIF_STATE and forgets the
    // mask gets the full state.
    if (item->mask & TVIF_STATE)
        item->state = n->state & (item->stateMask ? item->stateMask : 0xFFFFFFFFu);
    // Reports 1 or 0 from has_children, not the stored cChildren: an item given 0 that has real
    // children answers 1.
    if (item->mask & TVIF_CHILDREN)
        item->cChildren = has_children(*n) ? 1 : 0;
    return TRUE;
}

BOOL set_item(HWND hwnd, tree_state& s, const TVITEMA* item)
{
    node* n = item ? find_node(s, item->hItem) : nullptr;
    if (!n)
        return FALSE;
    // A null pointer or the callback marker leaves the present text unchanged.
    if ((item->mask & TVIF_TEXT) && item->pszText && item->pszText != LPSTR_TEXTCALLBACKA)
        n->text = item->pszText;
    if (item->mask & TVIF_IMAGE)
        n->image = item->iImage;
    if (item->mask & TVIF_SELECTEDIMAGE)
        n->selected_image = item->iSelectedImage;
    if (item->mask & TVIF_PARAM)
        n->data = item->lParam;
    if (item->mask & TVIF_STATE) {
        // Bits outside the mask keep their value. With stateMask 0x22 (TVIS_EXPANDED and
        // TVIS_SELECTED) the mask becomes 0x20, so the expansion changes and the selection does
        // not. No expansion notification is sent on this path.
        const UINT mask = item->stateMask & ~TVIS_SELECTED;
        n->state = (n->state & ~mask) | (item->state & mask);
    }
    if (item->mask & TVIF_CHILDREN)
        n->children_flag = item->cChildren;
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

HTREEITEM next_item(tree_state& s, WPARAM code, HTREEITEM from)
{
    node* n = find_node(s, from);
    auto sibling = [&](int step) -> HTREEITEM {
        if (!n)
            return nullptr;
        const auto& sib = node_or_root(s, n->parent).children;
        auto it = std::find(sib.begin(), sib.end(), n->id);
        // Signed, so that one step back from index 0 gives -1 and fails the range test before the
        // cast to size_t.
        const std::ptrdiff_t i = (it - sib.begin()) + step;
        return i >= 0 && i < static_cast<std::ptrdiff_t>(sib.size()) ? handle_of(sib[static_cast<size_t>(i)]) : nullptr;
    };
    auto visible = [&](int step) -> HTREEITEM {
        const std::vector<uintptr_t> rows = visible_rows(s);
        if (!n)
            return nullptr;
        auto it = std::find(rows.begin(), rows.end(), n->id);
        // An item below a collapsed ancestor has no row and so no visible neighbour.
        if (it == rows.end())
            return nullptr;
        const std::ptrdiff_t i = (it - rows.begin()) + step;
        return i >= 0 && i < static_cast<std::ptrdiff_t>(rows.size()) ? handle_of(rows[static_cast<size_t>(i)]) : nullptr;
    };
    switch (code) {
    // Without scrolling the first row is always the first top-level item, so both codes share an
    // answer.
    case TVGN_ROOT:
    case TVGN_FIRSTVISIBLE:
        return s.root.children.empty() ? nullptr : handle_of(s.root.children.front());
    case TVGN_NEXT:
        return sibling(1);
    case TVGN_PREVIOUS:
        return sibling(-1);
    case TVGN_PARENT:
        return n && n->parent ? handle_of(n->parent) : nullptr;
    case TVGN_CHILD: {
        const node& p = n ? *n : s.root;
        // Null and TVI_ROOT ask for the first top-level item; an unknown handle must not be
        // answered as if it were the root.
        if (!n && from && from != TVI_ROOT)
            return nullptr;
        return p.children.empty() ? nullptr : handle_of(p.children.front());
    }
    case TVGN_NEXTVISIBLE:
        return visible(1);
    case TVGN_PREVIOUSVISIBLE:
        return visible(-1);
    case TVGN_CARET:
        return s.selected ? handle_of(s.selected) : nullptr;
    case TVGN_LASTVISIBLE: {
        const std::vector<uintptr_t> rows = visible_rows(s);
        return rows.empty() ? nullptr : handle_of(rows.back());
    }
    default:
        return nullptr;
    }
}

HTREEITEM hit_test(HWND hwnd, tree_state& s, TVHITTESTINFO* info)
{
    if (!info)
        return nullptr;
    RECT client{};
    GetClientRect(hwnd, &client);
    const POINT pt = info->pt;
    info->hItem = nullptr;
    info->flags = 0;
    // These flags can combine: a point left of and above the client area gets TVHT_TOLEFT and
    // TVHT_ABOVE. Any of them ends the test without an item.
    if (pt.x < 0)
        info->flags |= TVHT_TOLEFT;
    if (pt.x >= client.right)
        info->flags |= TVHT_TORIGHT;
    if (pt.y < 0)
        info->flags |= TVHT_ABOVE;
    if (pt.y >= client.bottom)
        info->flags |= TVHT_BELOW;
    if (info->flags)
        return nullptr;
    const std::vector<uintptr_t> rows = visible_rows(s);
    // Negative y was turned away above; otherwise the division, which rounds toward zero, would
    // put y = -5 in row 0.
    const int row = pt.y / item_height;
    if (row >= static_cast<int>(rows.size())) {
        info->flags = TVHT_NOWHERE;
        return nullptr;
    }
    const node& n = *s.nodes.at(rows[static_cast<size_t>(row)]);
    const int left = item_left(hwnd, s, n);
    const RECT label = label_rect(hwnd, s, n, row);
    // Zones from left to right. With left at 38 and an indent of 19, x from 19 to 37 is the button
    // and 0 to 18 the indent; without TVS_HASBUTTONS or without children both ranges are indent.
    if (pt.x < left)
        info->flags = ((window_style(hwnd) & TVS_HASBUTTONS) && has_children(n) && pt.x >= left - s.indent)
                          ? TVHT_ONITEMBUTTON
                          : TVHT_ONITEMINDENT;
    else if (pt.x < label.left)
        info->flags = TVHT_ONITEMICON;
    else if (pt.x < label.right)
        info->flags = TVHT_ONITEMLABEL;
    else
        info->flags = TVHT_ONITEMRIGHT;
    info->hItem = handle_of(n.id);
    return info->hItem;
}

void context_menu(HWND hwnd, LPARAM point) { SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), point); }

}  // namespace

// The state lives from WM_NCCREATE to WM_NCDESTROY, and messages outside that span go to
// DefWindowProcA. Notifications are answered while a message is still being handled, so the parent
// can send further tree messages from inside insert-free steps such as select, expand and
// delete_items.
LRESULT CALLBACK treeview_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        attach_state<tree_state>(hwnd);
    tree_state* s = control_state<tree_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    if (LRESULT answer = 0; answer_view_message(hwnd, msg, wParam, s->font, &answer))
        return answer;
    switch (msg) {
    // The items go while the window and its state still exist, so the parent gets TVN_DELETEITEM
    // and can free what it keeps in the item data.
    case WM_DESTROY:
        delete_items(hwnd, *s, 0);
        return 0;
    case WM_NCDESTROY:
        forget_paint(hwnd);
        release_state<tree_state>(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case TVM_INSERTITEMA:
        return reinterpret_cast<LRESULT>(insert(hwnd, *s, reinterpret_cast<const TVINSERTSTRUCTA*>(lParam)));
    case TVM_DELETEITEM: {
        auto h = reinterpret_cast<HTREEITEM>(lParam);
        // A null handle clears the whole tree just as TVI_ROOT does, while an unknown one is
        // refused.
        if (!h || h == TVI_ROOT)
            return delete_items(hwnd, *s, 0);
        node* n = find_node(*s, h);
        return n ? delete_items(hwnd, *s, n->id) : FALSE;
    }
    case TVM_EXPAND: {
        node* n = find_node(*s, reinterpret_cast<HTREEITEM>(lParam));
        return n ? expand(hwnd, *s, *n, wParam) : FALSE;
    }
    case TVM_GETITEMRECT: {
        auto* rc = reinterpret_cast<RECT*>(lParam);
        if (!rc)
            return FALSE;
        // By the convention of TVM_GETITEMRECT the caller stores the handle in the first bytes of
        // the rectangle to be filled, so it must be read before *rc is written.
        HTREEITEM h{};
        std::memcpy(&h, rc, sizeof h);
        node* n = find_node(*s, h);
        const int row = n ? row_of(*s, n->id) : -1;
        if (row < 0)
            return FALSE;
        // Nonzero wParam asks for the label alone, zero for the full width of the row.
        if (wParam) {
            *rc = label_rect(hwnd, *s, *n, row);
        } else {
            RECT client{};
            GetClientRect(hwnd, &client);
            *rc = RECT{0, row * item_height, client.right, (row + 1) * item_height};
        }
        return TRUE;
    }
    case TVM_GETCOUNT:
        return static_cast<LRESULT>(s->nodes.size());
    case TVM_GETINDENT:
        return s->indent;
    case TVM_SETINDENT:
        s->indent = std::max(0, static_cast<int>(wParam));
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case TVM_GETITEMHEIGHT:
        return item_height;
    case TVM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(wParam == TVSIL_STATE ? s->state_images : s->images);
    case TVM_SETIMAGELIST: {
        HIMAGELIST& slot = wParam == TVSIL_STATE ? s->state_images : s->images;
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(std::exchange(slot, reinterpret_cast<HIMAGELIST>(lParam)));
    }
    case TVM_GETNEXTITEM:
        return reinterpret_cast<LRESULT>(next_item(*s, wParam, reinterpret_cast<HTREEITEM>(lParam)));
    case TVM_SELECTITEM: {
        if (wParam != TVGN_CARET)
            return TRUE;
        auto h = reinterpret_cast<HTREEITEM>(lParam);
        node* n = find_node(*s, h);
        if (h && !n)
            return FALSE;
        if (n)
            ensure_visible(hwnd, *s, n->id);
        return select(hwnd, *s, n && s->nodes.count(n->id) ? n->id : 0, TVC_UNKNOWN) ? TRUE : FALSE;
    }
    case TVM_GETITEMA:
        return get_item(*s, reinterpret_cast<TVITEMA*>(lParam));
    case TVM_SETITEMA:
        return set_item(hwnd, *s, reinterpret_cast<const TVITEMA*>(lParam));
    case TVM_HITTEST:
        return reinterpret_cast<LRESULT>(hit_test(hwnd, *s, reinterpret_cast<TVHITTESTINFO*>(lParam)));
    case TVM_ENSUREVISIBLE: {
        node* n = find_node(*s, reinterpret_cast<HTREEITEM>(lParam));
        if (!n)
            return FALSE;
        ensure_visible(hwnd, *s, n->id);
        return TRUE;
    }
    case WM_LBUTTONDOWN: {
        SetFocus(hwnd);
        TVHITTESTINFO info{{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 0, nullptr};
        node* n = find_node(*s, hit_test(hwnd, *s, &info));
        if (!n)
            return 0;
        // A click on the button toggles without selecting. The image and the label select; the
        // indent and the space right of the label do so only with TVS_FULLROWSELECT.
        if (info.flags & TVHT_ONITEMBUTTON)
            expand(hwnd, *s, *n, TVE_TOGGLE);
        else if ((info.flags & TVHT_ONITEM) || (window_style(hwnd) & TVS_FULLROWSELECT))
            select(hwnd, *s, n->id, TVC_BYMOUSE);
        return 0;
    }
    case WM_LBUTTONUP:
        send_notify_code(hwnd, NM_CLICK);
        return 0;
    case WM_RBUTTONUP:
        // A nonzero answer to NM_RCLICK means the parent dealt with the click, and WM_CONTEXTMENU
        // is not sent.
        if (!send_notify_code(hwnd, NM_RCLICK))
            context_menu(hwnd, screen_point(hwnd, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        const int vk = static_cast<int>(wParam);
        const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        // Tested ahead of the WM_SYSKEYDOWN exit because F10 arrives as a system key. The point
        // -1, -1 marks a menu opened from the keyboard.
        if (vk == VK_APPS || (vk == VK_F10 && shift)) {
            context_menu(hwnd, MAKELPARAM(-1, -1));
            return 0;
        }
        if (msg == WM_SYSKEYDOWN)
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        const HTREEITEM current = s->selected ? handle_of(s->selected) : nullptr;
        node* n = s->selected ? s->nodes.at(s->selected).get() : nullptr;
        HTREEITEM target = nullptr;
        switch (vk) {
        case VK_UP:
            target = current ? next_item(*s, TVGN_PREVIOUSVISIBLE, current) : nullptr;
            break;
        case VK_DOWN:
            // With nothing selected, Down starts at the first top-level item while Up does
            // nothing.
            target = current ? next_item(*s, TVGN_NEXTVISIBLE, current) : next_item(*s, TVGN_ROOT, nullptr);
            break;
        case VK_LEFT:
            // The first press collapses an expanded item, the next one moves to its parent.
            // VK_RIGHT mirrors this: expand first, then go to the first child.
            if (n && (n->state & TVIS_EXPANDED))
                expand(hwnd, *s, *n, TVE_COLLAPSE);
            else if (n)
                target = next_item(*s, TVGN_PARENT, current);
            break;
        case VK_RIGHT:
            if (n && has_children(*n) && !(n->state & TVIS_EXPANDED))
                expand(hwnd, *s, *n, TVE_EXPAND);
            else if (n)
                target = next_item(*s, TVGN_CHILD, current);
            break;
        default:
            return 0;
        }
        if (target)
            select(hwnd, *s, id_of(target), TVC_BYKEYBOARD);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace platform::detail
