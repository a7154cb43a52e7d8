/*
 * Reads and operates dialogs from outside, through their window handles. Reading uses window
 * messages, which return texts of edits, combo boxes, trees and lists; acting goes through the
 * platform's click, key and typing calls. The functions that pick an entry first find it by its
 * text or row, then act on its index or on a point inside its rectangle. Null handles are answered
 * with false or an empty result, so lookups can be passed on without a check between.
 */
#include "dialog_driver.h"

#include "platform/commctrl.h"
#include "platform/svg.h"
#include "platform/ui.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace vkq::frame_run {

namespace {

std::string class_of(HWND window)
{
    char name[64] = {};
    GetClassNameA(window, name, static_cast<int>(sizeof name));
    return name;
}

// Depth first: a window is tested before its children, and a child's whole subtree before the next
// sibling. The window in except is not returned itself, but its children are still searched.
HWND find_class(HWND root, const std::string& className, HWND except)
{
    if (!root)
        return nullptr;
    if (root != except && class_of(root) == className)
        return root;
    for (HWND child = GetWindow(root, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (HWND found = find_class(child, className, except))
            return found;
    return nullptr;
}

std::string tree_item_text(HWND tree, HTREEITEM item)
{
    // Zeroed beforehand, so an item that cannot be read gives an empty string; longer texts are
    // cut to 511 characters.
    char text[512] = {};
    TVITEMA tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = static_cast<int>(sizeof text);
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
    return text;
}

HTREEITEM next_item(HWND tree, HTREEITEM item, WPARAM how)
{
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

// Visits each item before its children and stops everything as soon as visit returns true, which
// it passes up through the recursion. A visitor that wants the whole tree returns false each time.
template <class F>
bool walk_tree(HWND tree, HTREEITEM first, int depth, F&& visit)
{
    for (HTREEITEM item = first; item; item = next_item(tree, item, TVGN_NEXT)) {
        if (visit(item, depth))
            return true;
        if (walk_tree(tree, next_item(tree, item, TVGN_CHILD), depth + 1, visit))
            return true;
    }
    return false;
}

}  // namespace

std::string text_of_class(HWND window) { return class_of(window); }

HWND item_of(HWND root, int id) { return root ? platform::find_item(root, id) : nullptr; }

HWND first_of_class(HWND root, const std::string& className, HWND except)
{
    return find_class(root, className, except);
}

std::string text_of(HWND window)
{
    if (!window)
        return {};
    const int length = GetWindowTextLengthA(window);
    // One byte more than the length, for the terminator that GetWindowTextA writes. The string is
    // then cut to the count really copied, as the text may have changed between the two calls.
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    const int got = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

// IsWindowVisible also looks at the parents, so a control on a hidden page counts as not visible.
bool visible(HWND window) { return window && IsWindowVisible(window); }
bool enabled(HWND window) { return window && IsWindowEnabled(window); }

bool click_window(HWND window) { return window && platform::click(window); }

bool type_into(HWND window, const std::string& text) { return window && platform::type_text(window, text); }

bool retype(HWND edit, const std::string& text)
{
    if (!edit || !platform::click(edit))
        return false;
    // The click leaves the caret at the end: Backspace over what the field holds, then type.
    const std::string old = text_of(edit);
    // One Backspace for each byte of the old text; a key that cannot be delivered ends the attempt
    // with the field partly cleared.
    for (size_t i = 0; i < old.size(); ++i)
        if (!platform::press_key(VK_BACK, false, false, edit))
            return false;
    return platform::type_text(edit, text);
}

std::vector<std::string> combo_entries(HWND combo)
{
    std::vector<std::string> entries;
    // A window that is no combo box may answer with a negative count, and the loop then does not
    // run.
    const LRESULT count = combo ? SendMessageA(combo, CB_GETCOUNT, 0, 0) : 0;
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // An error length of -1 is raised to 0, so the buffer has at least room for the
        // terminator.
        std::string text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
        SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        // Cuts off the terminator and anything behind it, so that comparisons in choose_combo see
        // the bare text.
        text.resize(std::strlen(text.c_str()));
        entries.push_back(text);
    }
    return entries;
}

bool choose_combo(HWND combo, const std::string& text)
{
    const std::vector<std::string> entries = combo_entries(combo);
    // The match is exact and the first equal entry wins; its position is what the platform call
    // needs.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == text)
            return platform::choose_entry(combo, static_cast<int>(i));
    return false;
}

std::vector<std::string> tree_texts(HWND tree)
{
    std::vector<std::string> texts;
    if (!tree)
        return texts;
    walk_tree(tree, next_item(tree, nullptr, TVGN_ROOT), 0, [&](HTREEITEM item, int depth) {
        // Two spaces for each level, so a grandchild of a root item starts with four.
        // click_tree_item compares without this indent and needs the bare text.
        texts.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + tree_item_text(tree, item));
        return false;
    });
    return texts;
}

// Takes the first item with this text in the order of tree_texts; items of the same name further
// down cannot be reached this way.
bool click_tree_item(HWND tree, const std::string& text)
{
    HTREEITEM found = nullptr;
    if (!tree || !walk_tree(tree, next_item(tree, nullptr, TVGN_ROOT), 0, [&](HTREEITEM item, int) {
            if (tree_item_text(tree, item) != text)
                return false;
            found = item;
            return true;
        }))
        return false;
    // TVM_GETITEMRECT reads the item's handle from the start of the rectangle it then fills. TRUE
    // asks for the text's bounds, so the middle lies on the label. Under a collapsed parent the
    // item has no rectangle and the result is false.
    RECT rect{};
    *reinterpret_cast<HTREEITEM*>(&rect) = found;
    if (!SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rect)))
        return false;
    return platform::click_at(tree, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
}

std::string selected_tree_text(HWND tree)
{
    HTREEITEM item = tree ? next_item(tree, nullptr, TVGN_CARET) : nullptr;
    return item ? tree_item_text(tree, item) : std::string();
}

std::vector<std::vector<std::string>> list_rows(HWND list)
{
    std::vector<std::vector<std::string>> rows;
    if (!list)
        return rows;
    LRESULT columns = 0;
    for (;; ++columns) {
        LVCOLUMNA column{};
        column.mask = LVCF_WIDTH;
        // The list is not asked for a count: columns are tried from 0 until one does not exist,
        // and that index is the number of columns.
        if (!SendMessageA(list, LVM_GETCOLUMNA, static_cast<WPARAM>(columns), reinterpret_cast<LPARAM>(&column)))
            break;
    }
    const LRESULT count = SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT r = 0; r < count; ++r) {
        std::vector<std::string> row;
        // At least one text is read per row, so a list without columns still gives its item
        // labels.
        for (LRESULT c = 0; c < std::max<LRESULT>(columns, 1); ++c) {
            char text[512] = {};
            LVITEMA lv{};
            lv.iSubItem = static_cast<int>(c);
            lv.pszText = text;
            lv.cchTextMax = static_cast<int>(sizeof text);
            SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&lv));
            row.emplace_back(text);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool click_list_row(HWND list, int row)
{
    if (!list || row < 0 || row >= SendMessageA(list, LVM_GETITEMCOUNT, 0, 0))
        return false;
    RECT rect{};
    // The field is input here: it tells LVM_GETITEMRECT which part of the row to measure, and is
    // overwritten with the result.
    rect.left = LVIR_BOUNDS;
    if (!SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rect)))
        return false;
    // The first column is the image's: the click goes to the second, where the row's texts begin.
    return platform::click_at(list, std::min(rect.left + 60, rect.right - 1), (rect.top + rect.bottom) / 2);
}

// Returns the reason for a failure and an empty string on success; path is set on success alone.
// The picture is drawn first, so a window that cannot be drawn leaves no folder behind.
std::string write_picture(HWND window, const std::string& folder, const std::string& name, std::string* path)
{
    if (!window)
        return "no window to draw";
    const std::string svg = platform::render_svg(window);
    if (svg.empty())
        return "the window cannot be drawn";
    // Makes one level, so the parent folder must exist. A folder that is already there is fine.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return "the folder " + folder + " cannot be made: " + std::strerror(errno);
    const std::string file = folder + "/" + name + ".svg";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << svg;
    // Closed before the check, because a full disk may show up only when the buffered text is
    // written out.
    out.close();
    if (!out)
        return file + " cannot be written";
    if (path)
        *path = file;
    return {};
}

}  // namespace vkq::frame_run
