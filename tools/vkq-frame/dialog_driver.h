// A user's hands and eyes on the controls' dialogs, over the platform's driver: find a window,
// read its text, click it, type into it, pick an entry of a combo box, a tree item or a list-view
// row by its text, and write a picture of a window. Everything runs on the windows' own thread.
#pragma once

#include "platform/user.h"

#include <string>
#include <vector>

namespace vkq::frame_run {

// The window with the id at or below root; null when there is none.
HWND item_of(HWND root, int id);
// The first window of the class at or below root (depth first) that is not `except`.
HWND first_of_class(HWND root, const std::string& className, HWND except = nullptr);
std::string text_of(HWND window);
// The window's class name.
std::string text_of_class(HWND window);
bool visible(HWND window);
bool enabled(HWND window);

// A click on a button (or any window) as the mouse gives it; false when it is hidden or disabled.
bool click_window(HWND window);
// Types the text into the window (it takes the focus first).
bool type_into(HWND window, const std::string& text);
// Replaces an edit field's text as a user does: Backspace over it, then the new text.
bool retype(HWND edit, const std::string& text);

// The entries of a combo box; the user's choice of the one whose text is `text`.
std::vector<std::string> combo_entries(HWND combo);
bool choose_combo(HWND combo, const std::string& text);

// The texts of a tree's items, depth first, each indented by two blanks a level.
std::vector<std::string> tree_texts(HWND tree);
// A click on the tree item whose text is `text` (the first, depth first); false when none is.
bool click_tree_item(HWND tree, const std::string& text);
// The text of the selected item; empty when none is selected.
std::string selected_tree_text(HWND tree);

// The rows of a list view, each its sub-item texts.
std::vector<std::vector<std::string>> list_rows(HWND list);
// A click on row `row` of a list view; false when it has no such row.
bool click_list_row(HWND list, int row);

// The picture of a window (SVG) written to folder/name.svg; empty on success, else why not.
std::string write_picture(HWND window, const std::string& folder, const std::string& name, std::string* path);

}  // namespace vkq::frame_run
