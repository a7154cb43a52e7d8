// The SVG picture of a window and its visible children.
#include "platform/svg.h"

#include "platform/atlwin.h"
#include "platform/commctrl.h"
#include "platform/display.h"
#include "ui_internal.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace platform::detail {

namespace {

// COLORREF keeps red in its lowest byte, so 0x000000FF becomes "#FF0000", the order SVG expects.
// The top byte is dropped: markers such as CLR_NONE or CLR_DEFAULT would come out as ordinary
// colours, so callers must replace or skip them first.
std::string hex(COLORREF c)
{
    // Room for '#', six hex digits and the terminating null.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// Makes text fit for both element content and quoted attributes, hence the two quote characters.
// Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole.
std::string escape(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Characters XML does not allow (and line breaks of multi-line texts) become blanks.
            out += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
        }
    }
    return out;
}

std::string num(long v) { return std::to_string(v); }

// The buffer starts zeroed, so a failed call gives an empty name. The result may be a superclass's
// own name; draw_window maps it to the base control before choosing how to draw.
std::string class_of(HWND h)
{
    char buf[64]{};
    GetClassNameA(h, buf, sizeof buf);
    return buf;
}

// Window class names ignore case, so "BUTTON" and "Button" must match here too.
bool class_is(const std::string& cls, const char* name)
{
    return platform::equals_ignore_case(std::string_view(cls), std::string_view(name));
}

std::string text_of(HWND h) { return to_utf8(window_text(h)); }

// The writer: one line per element, indented by depth.
struct svg_writer {
    std::string out;
    // Nesting level, two blanks each. Whoever opens a group raises it and must lower it again
    // before writing the closing tag.
    int depth = 0;

    void line(const std::string& s)
    {
        out.append(static_cast<size_t>(depth) * 2, ' ');
        out += s;
        out += '\n';
    }
    // Negative sizes become 0, because SVG does not allow them and callers subtract borders
    // without checking: a list box 1 wide asks for a selection bar of -1. The strings go in
    // unescaped, so pass only literals or results of hex().
    void rect(int x, int y, int w, int h, const std::string& fill, const std::string& stroke = "none",
              const std::string& cls = {})
    {
        line("<rect" + (cls.empty() ? std::string() : " class=\"" + cls + "\"") + " x=\"" + num(x) + "\" y=\"" + num(y) +
             "\" width=\"" + num(std::max(w, 0)) + "\" height=\"" + num(std::max(h, 0)) + "\" fill=\"" + fill +
             "\" stroke=\"" + stroke + "\"/>");
    }
    // y is the baseline, not the top of the text. The anchor says which part of the text x marks:
    // its start, middle or end.
    void text(int x, int y, std::string_view s, COLORREF color, const char* anchor = "start")
    {
        if (s.empty())
            return;
        line("<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" fill=\"" + hex(color) + "\" text-anchor=\"" + anchor + "\">" +
             escape(s) + "</text>");
    }
    // An image, pixel by pixel: runs of one colour in a row are one rectangle.
    void image(int x, int y, int cx, int cy, const std::function<COLORREF(int, int)>& pixel)
    {
        // The group's translate lets the pixel rectangles use the image's own coordinates. The
        // whole image is gathered in one string and so becomes a single output line.
        std::string s = "<g class=\"image\" transform=\"translate(" + num(x) + "," + num(y) + ")\">";
        for (int row = 0; row < cy; ++row) {
            int col = 0;
            while (col < cx) {
                // CLR_NONE stands for a transparent pixel. A row of red, red, CLR_NONE, blue gives
                // a rectangle at x 0 of width 2 and one at x 3 of width 1; the transparent run is
                // passed over without output.
                const COLORREF c = pixel(col, row);
                int end = col + 1;
                while (end < cx && pixel(end, row) == c)
                    ++end;
                if (c != CLR_NONE)
                    s += "<rect x=\"" + num(col) + "\" y=\"" + num(row) + "\" width=\"" + num(end - col) +
                         "\" height=\"1\" fill=\"" + hex(c) + "\"/>";
                col = end;
            }
        }
        s += "</g>";
        line(s);
    }
};

// The colours a control is drawn with. The last field tells whether they come from a recorded
// paint or are system defaults, which decides if some kinds get a background at all.
struct colours {
    COLORREF back;
    COLORREF fore;
    bool painted;
};

// Prefers what the control used when it last painted, provided its brush had a known colour; a
// missing text colour alone falls back to the system's. default_back is a COLOR_* index, not a
// colour. The record is current because draw_window updates the window first.
colours colours_of(HWND h, int default_back)
{
    paint_record rec;
    if (last_paint(h, rec) && rec.brush_color != CLR_INVALID)
        return {rec.brush_color, rec.text_color != CLR_INVALID ? rec.text_color : GetSysColor(COLOR_WINDOWTEXT), true};
    return {GetSysColor(default_back), GetSysColor(COLOR_WINDOWTEXT), false};
}

// Puts text roughly in the vertical middle for the font size of 11 set in render_svg: a height of
// 20 gives a baseline of 14.
int baseline(int height) { return height / 2 + 4; }

// A null list, an index out of range (controls use negative ones for "no image") or an unknown
// icon size draws nothing.
void draw_list_image(svg_writer& w, HIMAGELIST list, int index, int x, int y)
{
    int cx = 0;
    int cy = 0;
    if (!list || index < 0 || index >= ImageList_GetImageCount(list) || !ImageList_GetIconSize(list, &cx, &cy))
        return;
    w.image(x, y, cx, cy, [&](int px, int py) { return image_list_pixel(list, index, px, py); });
}

// Turns the transparency mask into CLR_NONE, the marker that svg_writer::image leaves out. Draws
// nothing for a null handle or one whose pixels cannot be read.
void draw_gdi_image(svg_writer& w, HANDLE image, int x, int y)
{
    pixel_image pixels;
    std::vector<bool> mask;
    if (!image || !image_pixels(image, pixels, &mask))
        return;
    w.image(x, y, pixels.width, pixels.height, [&](int px, int py) {
        // Pixels are stored row by row from the top, so in an image 16 wide the pixel at column 3
        // of row 2 is number 35.
        const size_t at = static_cast<size_t>(py * pixels.width + px);
        return at < mask.size() && mask[at] ? CLR_NONE : pixels.pixels[at];
    });
}

void draw_button(svg_writer& w, HWND h, DWORD style, int cx, int cy, const colours& c)
{
    const std::string text = text_of(h);
    // The button kinds are values of a masked field, not separate bits, so they must be compared
    // whole and never tested with a single &.
    const DWORD type = style & BS_TYPEMASK;
    const auto check = SendMessageW(h, BM_GETCHECK, 0, 0);
    const COLORREF fore = (style & WS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT) : c.fore;
    switch (type) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: {
        // Centres the 13-pixel box: a height of 17 gives top 2, and the tick below then runs
        // through y 9, 12 and 5.
        const int top = (cy - 13) / 2;
        w.rect(0, top, 13, 13, "#FFFFFF", "#333333");
        if (check == BST_CHECKED)
            w.line("<path d=\"M3 " + num(top + 7) + " L6 " + num(top + 10) + " L10 " + num(top + 3) +
                   "\" fill=\"none\" stroke=\"#000000\"/>");
        else if (check == BST_INDETERMINATE)
            w.rect(3, top + 3, 7, 7, "#808080");
        w.text(17, baseline(cy), text, fore);
        break;
    }
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        w.line("<circle cx=\"6\" cy=\"" + num(cy / 2) + "\" r=\"6\" fill=\"#FFFFFF\" stroke=\"#333333\"/>");
        if (check == BST_CHECKED)
            w.line("<circle cx=\"6\" cy=\"" + num(cy / 2) + "\" r=\"3\" fill=\"#000000\"/>");
        w.text(17, baseline(cy), text, fore);
        break;
    case BS_GROUPBOX:
        // The frame starts 6 pixels down so that its top edge runs through the caption's height,
        // whose baseline is at 10.
        w.rect(0, 6, cx, cy - 6, "none", "#A0A0A0");
        w.text(8, 10, text, fore);
        break;
    default:
        w.rect(0, 0, cx, cy, hex(c.back), type == BS_DEFPUSHBUTTON ? "#0078D7" : "#ADADAD");
        w.text(cx / 2, baseline(cy), text, fore, "middle");
        break;
    }
}

void draw_static(svg_writer& w, HWND h, DWORD style, int cx, int cy, const colours& c)
{
    // Like the button kinds, the static kinds are numbers in a masked field. Frames, filled
    // rectangles and images return from the switch; what falls out of it is drawn as text.
    const DWORD type = style & SS_TYPEMASK;
    switch (type) {
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME:
    case SS_ETCHEDFRAME:
        w.rect(0, 0, cx, cy, "none", type == SS_WHITEFRAME ? "#FFFFFF" : type == SS_GRAYFRAME ? "#808080" : "#000000");
        return;
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT:
        w.rect(0, 0, cx, cy, type == SS_WHITERECT ? "#FFFFFF" : type == SS_GRAYRECT ? "#808080" : "#000000");
        return;
    case SS_ICON:
    case SS_BITMAP:
        draw_gdi_image(w, reinterpret_cast<HANDLE>(SendMessageW(h, STM_GETIMAGE, type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP, 0)),
                       0, 0);
        return;
    default:
        break;
    }
    // Without a recorded paint no background is drawn, so whatever the parent drew stays visible
    // behind the text.
    if (c.painted)
        w.rect(0, 0, cx, cy, hex(c.back));
    const COLORREF fore = (style & WS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT) : c.fore;
    const DWORD align = style & SS_TYPEMASK;
    if (align == SS_CENTER)
        w.text(cx / 2, 10, text_of(h), fore, "middle");
    else if (align == SS_RIGHT)
        w.text(cx, 10, text_of(h), fore, "end");
    else
        w.text(0, 10, text_of(h), fore);
}

// Entries are read through list box messages, and the drawing stops before the first row that
// would not fit whole.
void draw_listbox(svg_writer& w, HWND h, DWORD style, int cx, int cy, const colours& c)
{
    w.rect(0, 0, cx, cy, hex(c.back), "#828790");
    const auto count = SendMessageW(h, LB_GETCOUNT, 0, 0);
    const int row = font_metrics(window_font(h)).tmHeight + 2;
    const bool multi = (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
    const auto current = SendMessageW(h, LB_GETCURSEL, 0, 0);
    // With a font height of 13 a row is 15, so a box 50 high shows three rows: the fourth would
    // end at 60.
    for (LRESULT i = 0; i < count && (i + 1) * row <= cy; ++i) {
        // An error answer is negative, so it is raised to 0 before the conversion to size_t, where
        // it would become a huge length. The extra byte holds the terminating null, and the resize
        // after the read cuts the string there.
        std::string text(static_cast<size_t>(std::max<LRESULT>(SendMessageA(h, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0), 0)) + 1, '\0');
        SendMessageA(h, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(std::strlen(text.c_str()));
        // LB_GETSEL answers a negative error code as well as 0, hence the test for more than 0. In
        // a single-selection box LB_GETCURSEL gives -1 when nothing is chosen, which equals no
        // index.
        const bool selected = multi ? SendMessageW(h, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0 : i == current;
        const int top = static_cast<int>(i) * row;
        if (selected)
            w.rect(1, top + 1, cx - 2, row, hex(GetSysColor(COLOR_HIGHLIGHT)), "none", "selected");
        w.text(3, top + row - 3, text, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : c.fore);
    }
}

// Draws just the closed field with its arrow. The height comes from the font rather than from the
// window, which is why no height is passed in.
void draw_combobox(svg_writer& w, HWND h, DWORD style, int cx, const colours& c)
{
    const int height = font_metrics(window_font(h)).tmHeight + 8;
    w.rect(0, 0, cx, height, hex(c.back), "#7A7A7A");
    w.line("<path d=\"M" + num(cx - 12) + " " + num(height / 2 - 2) + " l4 4 l4 -4\" fill=\"none\" stroke=\"#000000\"/>");
    // The combo box kinds share two bits and CBS_DROPDOWNLIST has both set, so the masked value
    // must be compared, not just tested for nonzero. Other kinds get no text here.
    if ((style & 0x3) == CBS_DROPDOWNLIST) {
        const auto sel = SendMessageW(h, CB_GETCURSEL, 0, 0);
        // A negative answer means that nothing is selected; the field then stays empty.
        if (sel >= 0) {
            std::string text(static_cast<size_t>(std::max<LRESULT>(SendMessageA(h, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0), 0)) + 1, '\0');
            SendMessageA(h, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(text.data()));
            text.resize(std::strlen(text.c_str()));
            w.text(3, baseline(height), text, (style & WS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT) : c.fore);
        }
    }
}

// Walks the items from the root through TVGN_NEXTVISIBLE, which skips the children of collapsed
// items, and places each by the label rectangle the control reports. Icon and button positions are
// worked out leftwards from that label.
void draw_tree(svg_writer& w, HWND h, DWORD style, int cx, int cy, const colours& c)
{
    w.rect(0, 0, cx, cy, hex(c.back), (style & WS_BORDER) ? "#828790" : "none");
    auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(h, TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
    const auto indent = static_cast<int>(SendMessageW(h, TVM_GETINDENT, 0, 0));
    int icx = 0;
    int icy = 0;
    const bool has_images = images && ImageList_GetIconSize(images, &icx, &icy);
    for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(h, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
         item = reinterpret_cast<HTREEITEM>(SendMessageW(h, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(item)))) {
        RECT label{};
        // TVM_GETITEMRECT takes its item handle in the first bytes of the rectangle it fills, so
        // the handle must be copied in before each call. TRUE asks for the label's bounds instead
        // of the whole row's.
        std::memcpy(&label, &item, sizeof item);
        // The control refuses an item that is not in view; the loop then goes on to the next one.
        if (!SendMessageW(h, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label)))
            continue;
        char text[260]{};
        TVITEMA tv{};
        tv.mask = TVIF_TEXT | TVIF_STATE | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
        tv.hItem = item;
        tv.pszText = text;
        tv.cchTextMax = sizeof text;
        tv.stateMask = 0xFFFFFFFFu;
        SendMessageW(h, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
        const bool selected = (tv.state & TVIS_SELECTED) != 0;
        // The icon stands left of the label with a gap of 3 pixels, so this is the left edge of
        // icon and label together.
        const int left = label.left - (has_images ? icx + 3 : 0);
        std::string g = "<g class=\"item\"";
        if (selected)
            g += " data-state=\"selected\"";
        w.line(g + ">");
        ++w.depth;
        // The button needs a full indent column to the left of the item; an item with less room,
        // such as a root placed at the edge, gets none.
        if ((style & TVS_HASBUTTONS) && tv.cChildren && left >= indent) {
            // Centres the 9-pixel box in the indent column: with an indent of 19 and left at 38,
            // it lands at 19 + 5 = 24.
            const int bx = left - indent + (indent - 9) / 2;
            const int by = static_cast<int>(label.top) + 4;
            w.rect(bx, by, 9, 9, "#FFFFFF", "#808080");
            // The horizontal stroke alone is a minus, for an expanded item; a collapsed one also
            // gets the vertical stroke that makes it a plus.
            w.line("<path d=\"M" + num(bx + 2) + " " + num(by + 4) + " h5" +
                   ((tv.state & TVIS_EXPANDED) ? std::string() : " M" + num(bx + 4) + " " + num(by + 2) + " v5") +
                   "\" stroke=\"#000000\"/>");
        }
        if (has_images)
            draw_list_image(w, images, selected ? tv.iSelectedImage : tv.iImage, left, static_cast<int>(label.top));
        // The bar must come before the text, since later SVG elements cover earlier ones.
        if (selected)
            w.rect(label.left, label.top, label.right - label.left, label.bottom - label.top, hex(GetSysColor(COLOR_HIGHLIGHT)));
        w.text(label.left + 2, label.top + 12, text, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : c.fore);
        --w.depth;
        w.line("</g>");
    }
}

// Reads the columns first, because their widths place both the header cells and the cells of each
// row. Rows have a fixed height of 17 below a header of 20, so with a header row 2 starts at y 54.
void draw_listview(svg_writer& w, HWND h, DWORD style, int cx, int cy, const colours& c)
{
    w.rect(0, 0, cx, cy, hex(c.back), (style & WS_BORDER) ? "#828790" : "none");
    const auto ex = static_cast<DWORD>(SendMessageW(h, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(h, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    int icx = 0;
    int icy = 0;
    const bool has_images = images && ImageList_GetIconSize(images, &icx, &icy);
    std::vector<int> widths;
    std::vector<std::string> headers;
    // The number of columns is not asked for: the first index the control refuses ends the loop.
    // widths and headers grow together and share their indexes.
    for (int col = 0;; ++col) {
        char text[260]{};
        LVCOLUMNA lvc{};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH;
        lvc.pszText = text;
        lvc.cchTextMax = sizeof text;
        if (!SendMessageW(h, LVM_GETCOLUMNA, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&lvc)))
            break;
        widths.push_back(lvc.cx);
        headers.emplace_back(text);
    }
    const bool header = !(style & LVS_NOCOLUMNHEADER);
    const int top = header ? 20 : 0;
    if (header) {
        w.line("<g class=\"header\">");
        ++w.depth;
        int x = 0;
        for (size_t col = 0; col < widths.size(); ++col) {
            // A column of width 0 is hidden: it gets no cell here or in the rows, yet keeps its
            // index so that later columns still match their subitems.
            if (widths[col] > 0) {
                w.rect(x, 0, widths[col], top, "#FFFFFF", "#E5E5E5");
                w.text(x + 4, 14, headers[col], GetSysColor(COLOR_WINDOWTEXT));
            }
            x += widths[col];
        }
        --w.depth;
        w.line("</g>");
    }
    const auto rows = SendMessageW(h, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < rows; ++i) {
        const int y = top + static_cast<int>(i) * 17;
        const bool selected = (SendMessageW(h, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED) & LVIS_SELECTED) != 0;
        w.line(std::string("<g class=\"row\"") + (selected ? " data-state=\"selected\"" : "") + ">");
        ++w.depth;
        int total = 0;
        for (int wd : widths)
            total += wd;
        if (selected)
            w.rect(0, y, total, 17, hex(GetSysColor(COLOR_HIGHLIGHT)));
        if (ex & LVS_EX_GRIDLINES)
            w.line("<path d=\"M0 " + num(y + 17) + " h" + num(total) + "\" stroke=\"#F0F0F0\"/>");
        int x = 0;
        for (size_t col = 0; col < widths.size(); ++col) {
            char text[260]{};
            LVITEMA lvi{};
            lvi.mask = LVIF_TEXT | LVIF_IMAGE;
            lvi.iItem = static_cast<int>(i);
            lvi.iSubItem = static_cast<int>(col);
            lvi.pszText = text;
            lvi.cchTextMax = sizeof text;
            SendMessageW(h, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&lvi));
            if (widths[col] > 0) {
                int tx = x + 2;
                // Column 0 may show its image whenever there is a list; the others need
                // LVS_EX_SUBITEMIMAGES. A negative index means no image, and the text then keeps
                // its place at the left.
                if (has_images && lvi.iImage >= 0 && (col == 0 || (ex & LVS_EX_SUBITEMIMAGES))) {
                    draw_list_image(w, images, lvi.iImage, x + 1, y);
                    tx += icx + 3;
                }
                w.text(tx, y + 13, text, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : c.fore);
            }
            x += widths[col];
        }
        --w.depth;
        w.line("</g>");
    }
}

// Declared ahead because draw_window and draw_children call each other.
void draw_window(svg_writer& w, HWND h, bool root);

// GetWindow lists siblings from the top of the Z order down, so they are collected first and then
// walked backwards. A hidden child is skipped with its whole subtree, since the recursion never
// enters it.
void draw_children(svg_writer& w, HWND h)
{
    std::vector<HWND> children;
    for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        children.push_back(c);
    // The last in Z order is at the bottom: drawn first.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (GetWindowLongPtrW(*it, GWL_STYLE) & WS_VISIBLE)
            draw_window(w, *it, false);
}

// Builds the blank-separated data-state value in a fixed order, for example "checked disabled".
// cls must be the base control's class, or a superclassed button would lose its check state. The
// class tests matter because the low style bits mean different things in each class.
std::string state_of(HWND h, const std::string& cls, DWORD style)
{
    std::vector<std::string> states;
    if (class_is(cls, WC_BUTTONA)) {
        const auto check = SendMessageW(h, BM_GETCHECK, 0, 0);
        if (check == BST_CHECKED)
            states.emplace_back("checked");
        else if (check == BST_INDETERMINATE)
            states.emplace_back("indeterminate");
    }
    if (class_is(cls, WC_EDITA) && (style & ES_READONLY))
        states.emplace_back("readonly");
    if (style & WS_DISABLED)
        states.emplace_back("disabled");
    std::string out;
    for (const std::string& s : states)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// Opens a group for the window, draws the control by its base class, then its children inside the
// same group. The nesting carries the positions: each window states only its offset from its
// parent, and the translates add up.
void draw_window(svg_writer& w, HWND h, bool root)
{
    // Lets a pending paint happen now, so that colours_of finds the colours the window uses at
    // present.
    UpdateWindow(h);
    RECT r{};
    GetWindowRect(h, &r);
    POINT at{r.left, r.top};
    // Screen coordinates become the parent's client coordinates. The root is moved to the origin
    // instead, wherever it stands on the screen.
    if (!root)
        ScreenToClient(GetParent(h), &at);
    else
        at = POINT{0, 0};
    const int cx = r.right - r.left;
    const int cy = r.bottom - r.top;
    const std::string cls = class_of(h);
    // A superclass (a CWindowImpl over a control) is drawn as the control it is built on.
    const std::string drawn = platform::superclass_base(cls);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    std::string g = "<g data-class=\"" + escape(cls) + "\"";
    // Only a child window has a control id; for others that slot belongs to the menu.
    if (style & WS_CHILD)
        g += " data-id=\"" + num(GetDlgCtrlID(h)) + "\"";
    const std::string state = state_of(h, drawn, style);
    if (!state.empty())
        g += " data-state=\"" + state + "\"";
    g += " transform=\"translate(" + num(at.x) + "," + num(at.y) + ")\">";
    w.line(g);
    ++w.depth;

    // These kinds show content on the window colour by default; the rest fall back to the button
    // face. It matters only when no paint was recorded.
    const bool window_kind = class_is(drawn, WC_EDITA) || class_is(drawn, WC_LISTBOXA) || class_is(drawn, WC_TREEVIEWA) ||
                             class_is(drawn, WC_LISTVIEWA) || class_is(drawn, WC_IPADDRESSA) || class_is(drawn, WC_COMBOBOXA);
    const colours c = colours_of(h, window_kind ? COLOR_WINDOW : COLOR_BTNFACE);
    const COLORREF fore = (style & WS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT) : c.fore;
    if (class_is(drawn, WC_BUTTONA)) {
        draw_button(w, h, style, cx, cy, c);
    } else if (class_is(drawn, WC_STATICA)) {
        draw_static(w, h, style, cx, cy, c);
    } else if (class_is(drawn, WC_EDITA) || class_is(drawn, WC_IPADDRESSA)) {
        w.rect(0, 0, cx, cy, hex(c.back), "#7A7A7A");
        std::string text = text_of(h);
        // Each UTF-16 unit becomes one asterisk, so the text itself stays out of the picture.
        // Counting UTF-8 bytes would give two for "é". The IP address control shares this branch
        // but is left out of the style test, as the bit is the edit control's.
        if (class_is(drawn, WC_EDITA) && (style & ES_PASSWORD))
            text.assign(to_utf16(text).size(), '*');
        w.text(3, baseline(cy), text, fore);
    } else if (class_is(drawn, WC_LISTBOXA)) {
        draw_listbox(w, h, style, cx, cy, c);
    } else if (class_is(drawn, WC_COMBOBOXA)) {
        draw_combobox(w, h, style, cx, c);
    } else if (class_is(drawn, WC_TREEVIEWA)) {
        draw_tree(w, h, style, cx, cy, c);
    } else if (class_is(drawn, WC_LISTVIEWA)) {
        draw_listview(w, h, style, cx, cy, c);
    } else if (class_is(drawn, PROGRESS_CLASSA)) {
        const auto back = static_cast<COLORREF>(SendMessageW(h, PBM_GETBKCOLOR, 0, 0));
        const auto bar = static_cast<COLORREF>(SendMessageW(h, PBM_GETBARCOLOR, 0, 0));
        // TRUE asks for the low limit of the range, FALSE for the high one.
        const auto low = static_cast<int>(SendMessageW(h, PBM_GETRANGE, TRUE, 0));
        const auto high = static_cast<int>(SendMessageW(h, PBM_GETRANGE, FALSE, 0));
        const auto pos = static_cast<int>(SendMessageW(h, PBM_GETPOS, 0, 0));
        // CLR_DEFAULT means that no colour was set. It has to be replaced before hex(), which
        // would turn it into black.
        w.rect(0, 0, cx, cy, hex(back == CLR_DEFAULT ? GetSysColor(COLOR_BTNFACE) : back), "#BCBCBC");
        // A bar 200 wide with a range of 0 to 100 and position 25 is filled for 50 pixels. An
        // empty or reversed range gives 0 and avoids dividing by zero; MulDiv keeps the product
        // from overflowing.
        const int filled = high > low ? MulDiv(cx, pos - low, high - low) : 0;
        w.rect(0, 0, filled, cy, hex(bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : bar), "none", "bar");
    } else if (class_is(drawn, WC_DISPLAY_IDENT_HEADERA) || class_is(drawn, WC_DISPLAY_STATUS_BARA)) {
        w.rect(0, 0, cx, cy, hex(c.back), "#808080");
        w.text(4, baseline(cy), text_of(h), fore);
    } else if (c.painted || root) {
        w.rect(0, 0, cx, cy, hex(c.back));
    }
    // Children come after the window's own drawing so that they lie on top of it, and before the
    // group closes so that its translate applies to them.
    draw_children(w, h);
    --w.depth;
    w.line("</g>");
}

}  // namespace

}  // namespace platform::detail

// Returns an empty string for a handle that is not a window. Otherwise the root's window size sets
// both the picture size and the viewBox, so one SVG unit is one pixel. Rendering sends messages
// and may trigger painting, so it runs the windows' own code.
std::string platform::render_svg(HWND root)
{
    using namespace platform::detail;
    if (!IsWindow(root))
        return {};
    RECT r{};
    GetWindowRect(root, &r);
    const std::string w = num(r.right - r.left);
    const std::string h = num(r.bottom - r.top);
    svg_writer out;
    out.line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    out.line("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
             "\" font-family=\"sans-serif\" font-size=\"11\">");
    ++out.depth;
    draw_window(out, root, true);
    --out.depth;
    out.line("</svg>");
    return out.out;
}
