// A picture of a window for a person to look at: the window and its visible children as one SVG
// document.
//
// Every window is a <g> element with its class (data-class), its control id (data-id) and its
// state (data-state: checked, indeterminate, selected, readonly, disabled), placed at its rectangle
// in its parent's client area, holding its background and frame, its text, and what it shows:
// list entries, the selected entry of a combo box, tree items with their buttons and images,
// list-view columns and rows with their sub-items and images, a progress bar's bar, a static's icon.
// A control is drawn in the colours it last painted with, that is the brush and text colour its
// parent answered to WM_CTLCOLOR* (windows that need painting are painted first). Images are
// drawn pixel by pixel (runs of one colour); transparent pixels are left out.
//
// The same windows in the same state give the same bytes: no handle or address is written, and
// every text is escaped. A window's element is on lines of its own (its children's nested inside),
// so a change to one item changes only the lines of its element.
#pragma once

#include "platform/user.h"

#include <string>

namespace platform {

// The document for root and every visible window below it; empty when root is not a window.
std::string render_svg(HWND root);

}  // namespace platform
