// A two-level tree-view control as the tests read it (the configuration page's module tree).
#pragma once

#include "platform/atlctrls.h"

#include <string>
#include <vector>

namespace vkq::test {

// One line per item, a child indented by two spaces; withData ends each line in " #" and the
// item's data.
inline std::vector<std::string> tree_view_lines(HWND window, bool withData)
{
    CTreeViewCtrl tree(window);
    std::vector<std::string> lines;
    auto line = [&](HTREEITEM it, const char* indent) {
        char text[256] = {};
        TVITEMA tv{};
        tv.mask = TVIF_TEXT | TVIF_PARAM;
        tv.hItem = it;
        tv.pszText = text;
        tv.cchTextMax = sizeof text;
        tree.GetItem(&tv);
        lines.push_back(std::string(indent) + text + (withData ? " #" + std::to_string(tv.lParam) : std::string()));
    };
    for (HTREEITEM root = tree.GetRootItem(); root; root = tree.GetNextSiblingItem(root)) {
        line(root, "");
        for (HTREEITEM child = tree.GetChildItem(root); child; child = tree.GetNextSiblingItem(child))
            line(child, "  ");
    }
    return lines;
}

// The child'th child of the parent'th root item (both from 0); null when either is missing.
inline HTREEITEM tree_view_child(HWND window, int parent, int child)
{
    CTreeViewCtrl tree(window);
    HTREEITEM root = tree.GetRootItem();
    for (int i = 0; root && i < parent; ++i)
        root = tree.GetNextSiblingItem(root);
    HTREEITEM item = root ? tree.GetChildItem(root) : nullptr;
    for (int i = 0; item && i < child; ++i)
        item = tree.GetNextSiblingItem(item);
    return item;
}

}  // namespace vkq::test
