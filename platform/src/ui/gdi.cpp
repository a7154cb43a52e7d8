// GDI objects that record instead of drawing: the object table, stock objects, system colours,
// device contexts, text metrics and the paint records of the controls.
#include "ui_internal.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <variant>

namespace platform::detail {

namespace {

struct brush_data {
    COLORREF color = 0;
    bool hollow = false;
};
struct pen_data {
    COLORREF color = 0;
};
// Fonts are stored in the wide form; the A functions convert on the way in and out.
struct font_data {
    LOGFONTW logfont{};
};
struct bitmap_data {
    pixel_image image;
};
struct icon_data {
    pixel_image image;
    std::vector<bool> mask;
};
// Holds the current selections and, below them, a trace of the latest fill and text drawing.
// FillRect and DrawTextW write the trace and paint_control reads it. The selected handles are
// plain values: selecting an object does not keep it alive.
struct dc_data {
    HWND window = nullptr;
    bool memory = false;
    HGDIOBJ font = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ bitmap = nullptr;
    COLORREF text_color = RGB(0, 0, 0);
    COLORREF bk_color = RGB(255, 255, 255);
    int bk_mode = OPAQUE;
    // What was drawn, for the control's paint record.
    HBRUSH filled_with = nullptr;
    // CLR_INVALID here means that nothing has been filled yet.
    COLORREF filled_color = CLR_INVALID;
    std::u16string drawn_text;
    COLORREF drawn_text_color = CLR_INVALID;
    COLORREF drawn_bk_color = CLR_INVALID;
    int drawn_bk_mode = 0;
    HGDIOBJ drawn_font = nullptr;
};

using gdi_payload = std::variant<brush_data, pen_data, font_data, bitmap_data, icon_data, dc_data>;

// The stock flag makes erase() refuse the object and keeps it out of the count. Shared bitmaps and
// icons carry it too.
struct gdi_object {
    gdi_payload data;
    bool stock = false;
};

// System colours: one fixed table, indexed by COLOR_*.
constexpr std::array<COLORREF, 31> k_sys_colors = {
    RGB(200, 200, 200),  // COLOR_SCROLLBAR
    RGB(0, 0, 0),        // COLOR_BACKGROUND
    RGB(153, 180, 209),  // COLOR_ACTIVECAPTION
    RGB(191, 205, 219),  // COLOR_INACTIVECAPTION
    RGB(240, 240, 240),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(100, 100, 100),  // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(0, 0, 0),        // COLOR_CAPTIONTEXT
    RGB(180, 180, 180),  // COLOR_ACTIVEBORDER
    RGB(244, 247, 252),  // COLOR_INACTIVEBORDER
    RGB(171, 171, 171),  // COLOR_APPWORKSPACE
    RGB(0, 120, 215),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(240, 240, 240),  // COLOR_BTNFACE
    RGB(160, 160, 160),  // COLOR_BTNSHADOW
    RGB(109, 109, 109),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(0, 0, 0),        // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(105, 105, 105),  // COLOR_3DDKSHADOW
    RGB(227, 227, 227),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(0, 0, 0),        // (unused)
    RGB(0, 102, 204),    // COLOR_HOTLIGHT
    RGB(185, 209, 234),  // COLOR_GRADIENTACTIVECAPTION
    RGB(215, 228, 242),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(0, 120, 215),    // COLOR_MENUHILIGHT
    RGB(240, 240, 240),  // COLOR_MENUBAR
};
// The position in the table is the colour index, so a row added or dropped would shift the colours
// after it; this check stops a wrong row count at compile time.
static_assert(k_sys_colors.size() == COLOR_MENUBAR + 1);

// Handle values: stock objects from stock_base (one per stock id, then one per system colour
// brush), counted objects from object_base on. Never 0 and never reused.
constexpr uintptr_t stock_base = 0x100;
// System colour n has the brush handle 0x140 + n, so COLOR_WINDOW (5) is 0x145. The ranges must
// not overlap, and they must stay above 31, because FillRect reads the values 1 to 31 as colour
// numbers.
constexpr uintptr_t sys_brush_base = stock_base + 0x40;
constexpr uintptr_t object_base = 0x10000;

// One lock guards the objects, the next handle value, the count and the paint records. It is not
// recursive, so code that holds it must not call insert(), find() or erase(), nor send messages,
// since a window procedure may call back into these functions.
struct gdi_table {
    std::mutex lock;
    // Shared ownership lets a caller that has looked an object up go on using it after another
    // call has removed it from the table.
    std::unordered_map<uintptr_t, std::shared_ptr<gdi_object>> objects;
    uintptr_t next = object_base;
    // Number of live objects without the stock flag: insert() raises it and erase() lowers it.
    size_t counted = 0;
    std::unordered_map<uintptr_t, paint_record> paints;
};

LOGFONTW make_logfont(LONG height, std::u16string_view face)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    // Cuts the name to 31 units, so the last element of the zeroed array remains the terminator.
    const size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
    std::copy_n(face.data(), n, lf.lfFaceName);
    return lf;
}

gdi_table& table()
{
    // Built once, on first use; the language makes other threads wait for the initialiser, so
    // filling the table needs no lock. It is allocated and not deleted, so handles still resolve
    // while static objects are being destroyed at exit.
    static gdi_table* t = [] {
        auto* g = new gdi_table;
        auto stock = [&](int id, gdi_payload data) {
            g->objects.emplace(stock_base + static_cast<uintptr_t>(id),
                               std::make_shared<gdi_object>(gdi_object{std::move(data), true}));
        };
        stock(WHITE_BRUSH, brush_data{RGB(255, 255, 255), false});
        stock(LTGRAY_BRUSH, brush_data{RGB(192, 192, 192), false});
        stock(GRAY_BRUSH, brush_data{RGB(128, 128, 128), false});
        stock(DKGRAY_BRUSH, brush_data{RGB(64, 64, 64), false});
        stock(BLACK_BRUSH, brush_data{RGB(0, 0, 0), false});
        stock(NULL_BRUSH, brush_data{0, true});
        stock(WHITE_PEN, pen_data{RGB(255, 255, 255)});
        stock(BLACK_PEN, pen_data{RGB(0, 0, 0)});
        stock(NULL_PEN, pen_data{0});
        for (int id : {OEM_FIXED_FONT, ANSI_FIXED_FONT, SYSTEM_FIXED_FONT})
            stock(id, font_data{make_logfont(-11, u"Courier New")});
        for (int id : {ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT, DEFAULT_GUI_FONT})
            stock(id, font_data{make_logfont(-11, u"MS Shell Dlg")});
        // Creates the system colour brushes up front, which lets GetSysColorBrush compute a handle
        // without a lookup.
        for (size_t i = 0; i < k_sys_colors.size(); ++i)
            g->objects.emplace(sys_brush_base + i,
                               std::make_shared<gdi_object>(gdi_object{brush_data{k_sys_colors[i], false}, true}));
        return g;
    }();
    return *t;
}

uintptr_t key_of(const void* h) { return reinterpret_cast<uintptr_t>(h); }

template <typename H>
H handle_of(uintptr_t v)
{
    return reinterpret_cast<H>(v);
}

// Puts a new object in the table and returns its handle; the first is 0x10000, the next 0x10004.
// With stock true the object is permanent: it is not counted, and erase() will refuse it.
template <typename H>
H insert(gdi_payload data, bool stock = false)
{
    gdi_table& t = table();
    std::lock_guard guard(t.lock);
    const uintptr_t v = t.next;
    t.next += 4;
    t.objects.emplace(v, std::make_shared<gdi_object>(gdi_object{std::move(data), stock}));
    if (!stock)
        ++t.counted;
    return handle_of<H>(v);
}

// The lock covers the lookup alone, not later use of the object's contents. Null, unknown and
// already deleted handles give an empty pointer.
std::shared_ptr<gdi_object> find(const void* h)
{
    if (!h)
        return nullptr;
    gdi_table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(key_of(h));
    return it == t.objects.end() ? nullptr : it->second;
}

// Gives null both for a missing object and for one of another kind, so one test in the caller
// covers unknown and mismatched handles. The result points into the object, so the caller's
// shared_ptr must stay alive while it is used.
template <typename T>
T* payload(const std::shared_ptr<gdi_object>& o)
{
    return o ? std::get_if<T>(&o->data) : nullptr;
}

bool erase(const void* h)
{
    gdi_table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(key_of(h));
    // Stock and shared objects stop here, which is why the count can be lowered below without
    // asking whether the object was counted.
    if (it == t.objects.end() || it->second->stock)
        return false;
    t.objects.erase(it);
    --t.counted;
    return true;
}

HGDIOBJ stock_object(int id) { return handle_of<HGDIOBJ>(stock_base + static_cast<uintptr_t>(id)); }

// The DC a handle names (guarded by the caller's use on one thread, as on the platform).
dc_data* dc_of(HDC hdc, std::shared_ptr<gdi_object>& keep)
{
    // The caller owns keep, and the returned pointer is good for as long as keep holds the object.
    keep = find(hdc);
    return payload<dc_data>(keep);
}

}  // namespace

// A shared bitmap is stored as a stock object, so DeleteObject returns FALSE for it and it stays
// out of gdi_object_count.
HBITMAP make_bitmap(pixel_image image, bool shared) { return insert<HBITMAP>(bitmap_data{std::move(image)}, shared); }

HICON make_icon(pixel_image image, std::vector<bool> mask, bool shared)
{
    return insert<HICON>(icon_data{std::move(image), std::move(mask)}, shared);
}

bool icon_size(HICON icon, SIZE& size)
{
    auto o = find(icon);
    auto* i = payload<icon_data>(o);
    if (!i)
        return false;
    size = SIZE{i->image.width, i->image.height};
    return true;
}

// Copies the pixels out, so later changes to the object do not reach the caller. A bitmap has no
// mask of its own and reports false for each pixel. On failure out and mask are left untouched.
bool image_pixels(HGDIOBJ image, pixel_image& out, std::vector<bool>* mask)
{
    auto o = find(image);
    if (auto* b = payload<bitmap_data>(o)) {
        out = b->image;
        if (mask)
            mask->assign(out.pixels.size(), false);
        return true;
    }
    if (auto* i = payload<icon_data>(o)) {
        out = i->image;
        if (mask)
            *mask = i->mask;
        return true;
    }
    return false;
}

COLORREF brush_color(HBRUSH brush)
{
    auto o = find(brush);
    auto* b = payload<brush_data>(o);
    // CLR_INVALID cannot be mistaken for a created brush, since CreateSolidBrush clears the top
    // byte. FillRect relies on this to reject handles that are not brushes.
    return b ? b->color : CLR_INVALID;
}

// Each call adds a counted object, which lives until EndPaint, ReleaseDC or DeleteDC. The bitmap
// slot stays null, so GetPixel and SetPixel on a window DC return CLR_INVALID.
HDC make_window_dc(HWND hwnd)
{
    dc_data dc;
    dc.window = hwnd;
    dc.font = window_font(hwnd);
    dc.brush = stock_object(WHITE_BRUSH);
    dc.pen = stock_object(BLACK_PEN);
    return insert<HDC>(std::move(dc));
}

HFONT window_font(HWND hwnd)
{
    // Runs the window's own procedure, so it must not be called with the table lock held.
    auto f = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    return f ? f : reinterpret_cast<HFONT>(stock_object(SYSTEM_FONT));
}

TEXTMETRICW font_metrics(HFONT font)
{
    auto o = find(font);
    auto* f = payload<font_data>(o);
    // An unknown font is measured like the stock fonts, with height -11 and normal weight.
    LONG height = -11;
    LONG weight = FW_NORMAL;
    if (f) {
        height = f->logfont.lfHeight;
        weight = f->logfont.lfWeight ? f->logfont.lfWeight : FW_NORMAL;
    }
    TEXTMETRICW tm{};
    // A negative height is a character height, scaled so that -11 gives exactly base_unit_y and
    // -22 gives twice that. A positive height is taken as the cell height itself, and 0 gives
    // base_unit_y.
    tm.tmHeight = height < 0 ? MulDiv(-height, base_unit_y, 11) : (height > 0 ? height : base_unit_y);
    tm.tmDescent = MulDiv(tm.tmHeight, 2, base_unit_y);
    tm.tmAscent = tm.tmHeight - tm.tmDescent;
    // For a negative height the leading is the cell height less the character height: the -11 font
    // gets base_unit_y - 11.
    tm.tmInternalLeading = height < 0 ? tm.tmHeight + height : MulDiv(tm.tmHeight, 2, base_unit_y);
    // Keeps the ratio of the base units, so a font of height base_unit_y is base_unit_x wide on
    // average.
    tm.tmAveCharWidth = MulDiv(tm.tmHeight, base_unit_x, base_unit_y);
    tm.tmMaxCharWidth = tm.tmAveCharWidth * 2;
    tm.tmWeight = weight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmCharSet = DEFAULT_CHARSET;
    return tm;
}

void store_paint(HWND hwnd, paint_record record)
{
    gdi_table& t = table();
    std::lock_guard guard(t.lock);
    // Replaces the window's earlier record; only the latest painting is kept.
    t.paints[key_of(hwnd)] = std::move(record);
}

void forget_paint(HWND hwnd)
{
    gdi_table& t = table();
    std::lock_guard guard(t.lock);
    t.paints.erase(key_of(hwnd));
}

// Stands in when the parent gives no brush: it sets the DC's colours and returns a system colour
// brush, window colour for edits and list boxes and button face for other messages. That brush is
// a stock object, so nobody has to delete it.
LRESULT default_ctl_color(UINT message, HDC hdc)
{
    const bool window_kind = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(hdc, GetSysColor(window_kind ? COLOR_WINDOW : COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(window_kind ? COLOR_WINDOW : COLOR_BTNFACE));
}

// Paints a control and records the outcome. The parent gets the DC first and may set its colours
// and answer with a brush; the fill and the text then leave their traces in the DC, from which the
// record is built.
void paint_control(HWND hwnd, UINT message, std::u16string_view text)
{
    PAINTSTRUCT ps{};
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    HWND parent = GetParent(hwnd);
    LRESULT answer = parent ? SendMessageW(parent, message, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(hwnd))
                            : 0;
    // Zero means there is no parent or it returned no brush; the defaults then also overwrite any
    // text and background colour it set.
    if (!answer)
        answer = default_ctl_color(message, hdc);
    auto brush = reinterpret_cast<HBRUSH>(answer);
    RECT rc{};
    GetClientRect(hwnd, &rc);
    FillRect(hdc, &rc, brush);
    const std::u16string drawn(text);
    DrawTextW(hdc, drawn.c_str(), static_cast<int>(drawn.size()), &rc, DT_LEFT | DT_NOPREFIX);

    paint_record rec;
    rec.ctlcolor_message = message;
    {
        std::shared_ptr<gdi_object> keep;
        // Must come before EndPaint, which removes the DC and the traces in it. The record reports
        // what was really drawn with: brush is null and brush_color CLR_INVALID if the fill was
        // refused.
        if (dc_data* dc = dc_of(hdc, keep)) {
            rec.brush = dc->filled_with;
            rec.brush_color = dc->filled_color;
            rec.text_color = dc->drawn_text_color;
            rec.bk_color = dc->drawn_bk_color;
            rec.bk_mode = dc->drawn_bk_mode;
            rec.font = reinterpret_cast<HFONT>(dc->drawn_font);
        }
    }
    rec.text = to_utf8(drawn);
    EndPaint(hwnd, &ps);
    store_paint(hwnd, std::move(rec));
}

}  // namespace platform::detail

using namespace platform::detail;

// ---------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------
DWORD GetSysColor(int nIndex)
{
    // Returns 0 out of range, which is also black; GetSysColorBrush tells the two apart by
    // returning null.
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= k_sys_colors.size())
        return 0;
    return k_sys_colors[static_cast<size_t>(nIndex)];
}

HBRUSH GetSysColorBrush(int nIndex)
{
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= k_sys_colors.size())
        return nullptr;
    return handle_of<HBRUSH>(sys_brush_base + static_cast<uintptr_t>(nIndex));
}

// The lookup weeds out ids for which the table holds nothing, such as DEFAULT_PALETTE.
HGDIOBJ GetStockObject(int i) { return find(stock_object(i)) ? stock_object(i) : nullptr; }

HBRUSH CreateSolidBrush(COLORREF color) { return insert<HBRUSH>(brush_data{color & 0x00FFFFFFu, false}); }

HFONT CreateFontIndirectW(const LOGFONTW* lplf)
{
    if (!lplf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LOGFONTW lf = *lplf;
    // Forces a terminator, because get_object later reads the name as a terminated string.
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return insert<HFONT>(font_data{lf});
}

HFONT CreateFontIndirectA(const LOGFONTA* lplf)
{
    if (!lplf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LOGFONTW lf{};
    // LOGFONTA and LOGFONTW have the same layout up to the face name, so that part is copied as
    // one block and the name is converted separately. strnlen copes with a name that fills its
    // array without a terminator.
    std::memcpy(&lf, lplf, offsetof(LOGFONTA, lfFaceName));
    const std::u16string face = platform::to_utf16(std::string_view(lplf->lfFaceName, strnlen(lplf->lfFaceName, LF_FACESIZE)));
    std::copy_n(face.data(), std::min<size_t>(face.size(), LF_FACESIZE - 1), lf.lfFaceName);
    return insert<HFONT>(font_data{lf});
}

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT, UINT nBitCount, const void* lpBits)
{
    // Bounds each side to 32768, so the pixel count stays at or below 2^30. A side of 0 passes and
    // gives an image without pixels.
    if (nWidth < 0 || nHeight < 0 || nWidth > 0x8000 || nHeight > 0x8000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    pixel_image image;
    image.width = nWidth;
    image.height = nHeight;
    image.bits_per_pixel = nBitCount == 0 ? 32 : static_cast<int>(nBitCount);
    image.pixels.assign(static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight), 0);
    // Source bits are read at 32 bits per pixel; with another depth, or no bits, the image starts
    // as zeros.
    if (lpBits && nBitCount == 32) {
        const auto* src = static_cast<const uint32_t*>(lpBits);
        for (size_t i = 0; i < image.pixels.size(); ++i) {
            const uint32_t bgra = src[i];
            // Swaps red and blue and drops the top byte: 0x00112233 has red 0x11, green 0x22 and
            // blue 0x33, and is stored as the COLORREF 0x00332211.
            image.pixels[i] = RGB(static_cast<BYTE>(bgra >> 16), static_cast<BYTE>(bgra >> 8), static_cast<BYTE>(bgra));
        }
    }
    return make_bitmap(std::move(image));
}

HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) { return CreateBitmap(cx, cy, 1, 32, nullptr); }

BOOL DeleteObject(HGDIOBJ ho)
{
    auto o = find(ho);
    // DCs and icons are left to DeleteDC and DestroyIcon.
    if (!o || payload<dc_data>(o) || payload<icon_data>(o))
        return FALSE;
    // A DC that still has the object selected keeps the handle value. As values are not reused, it
    // then resolves to nothing rather than to some newer object.
    return erase(ho) ? TRUE : FALSE;
}

DWORD GetObjectType(HGDIOBJ h)
{
    auto o = find(h);
    if (!o)
        return 0;
    if (payload<brush_data>(o))
        return OBJ_BRUSH;
    if (payload<pen_data>(o))
        return OBJ_PEN;
    if (payload<font_data>(o))
        return OBJ_FONT;
    if (payload<bitmap_data>(o))
        return OBJ_BITMAP;
    if (auto* dc = payload<dc_data>(o))
        return dc->memory ? OBJ_MEMDC : OBJ_DC;
    // Reached by icons, which are valid handles but have no OBJ_ type.
    return 0;
}

namespace {

// A null buffer asks for the size needed. A buffer that is too small receives nothing and yields 0
// rather than a partial structure.
template <typename T>
int copy_object(const T& value, int c, LPVOID pv)
{
    if (!pv)
        return static_cast<int>(sizeof(T));
    if (c < static_cast<int>(sizeof(T)))
        return 0;
    std::memcpy(pv, &value, sizeof(T));
    return static_cast<int>(sizeof(T));
}

int get_object(HGDIOBJ h, int c, LPVOID pv, bool wide)
{
    auto o = find(h);
    if (auto* f = payload<font_data>(o)) {
        if (wide)
            return copy_object(f->logfont, c, pv);
        LOGFONTA lf{};
        std::memcpy(&lf, &f->logfont, offsetof(LOGFONTA, lfFaceName));
        const std::string face = platform::to_utf8(f->logfont.lfFaceName);
        // At most 31 bytes go into the zeroed array, so the name remains terminated.
        std::memcpy(lf.lfFaceName, face.data(), std::min<size_t>(face.size(), LF_FACESIZE - 1));
        return copy_object(lf, c, pv);
    }
    if (auto* b = payload<bitmap_data>(o)) {
        // Reports 32 bits and 4 bytes per pixel whatever depth the bitmap was created with,
        // matching how the pixels are held: a width of 10 gives 40 bytes per row. The pixel
        // pointer is null.
        BITMAP bm{0, b->image.width, b->image.height, b->image.width * 4, 1, 32, nullptr};
        return copy_object(bm, c, pv);
    }
    if (auto* br = payload<brush_data>(o))
        return copy_object(br->color, c, pv);
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

}  // namespace

int GetObjectA(HGDIOBJ h, int c, LPVOID pv) { return get_object(h, c, pv, false); }
int GetObjectW(HGDIOBJ h, int c, LPVOID pv) { return get_object(h, c, pv, true); }

// ---------------------------------------------------------------------------------------------
// Device contexts
// ---------------------------------------------------------------------------------------------
HDC CreateCompatibleDC(HDC)
{
    dc_data dc;
    // Marks the DC as one that accepts a bitmap in SelectObject; until one is selected it has no
    // pixels to read or set.
    dc.memory = true;
    dc.font = stock_object(SYSTEM_FONT);
    dc.brush = stock_object(WHITE_BRUSH);
    dc.pen = stock_object(BLACK_PEN);
    return insert<HDC>(std::move(dc));
}

BOOL DeleteDC(HDC hdc)
{
    auto o = find(hdc);
    if (!payload<dc_data>(o))
        return FALSE;
    return erase(hdc) ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    auto o = find(h);
    if (!dc || !o)
        return nullptr;
    // The kind of object picks the slot. Icons, DCs, and bitmaps offered to a window DC find none,
    // and the selection fails with null.
    HGDIOBJ* slot = nullptr;
    if (payload<brush_data>(o))
        slot = &dc->brush;
    else if (payload<font_data>(o))
        slot = &dc->font;
    else if (payload<pen_data>(o))
        slot = &dc->pen;
    else if (payload<bitmap_data>(o) && dc->memory)
        slot = &dc->bitmap;
    if (!slot)
        return nullptr;
    HGDIOBJ old = *slot;
    *slot = h;
    // The bitmap slot starts out null, so the first bitmap selected returns itself; null would
    // look like failure. A caller that later restores the returned value just selects the same
    // bitmap again.
    return old ? old : h;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    if (!dc)
        return nullptr;
    switch (type) {
    case OBJ_BRUSH:
        return dc->brush;
    case OBJ_FONT:
        return dc->font;
    case OBJ_PEN:
        return dc->pen;
    case OBJ_BITMAP:
        return dc->bitmap;
    default:
        return nullptr;
    }
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    if (!dc)
        return CLR_INVALID;
    return std::exchange(dc->text_color, color);
}

COLORREF GetTextColor(HDC hdc)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    return dc ? dc->text_color : CLR_INVALID;
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    if (!dc)
        return CLR_INVALID;
    return std::exchange(dc->bk_color, color);
}

COLORREF GetBkColor(HDC hdc)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    return dc ? dc->bk_color : CLR_INVALID;
}

int SetBkMode(HDC hdc, int mode)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    // Other modes are refused, so a result of 0 from SetBkMode or GetBkMode means failure and not
    // a stored mode.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    return std::exchange(dc->bk_mode, mode);
}

int GetBkMode(HDC hdc)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    return dc ? dc->bk_mode : 0;
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* lptm)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    if (!dc || !lptm)
        return FALSE;
    *lptm = font_metrics(reinterpret_cast<HFONT>(dc->font));
    return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* lptm)
{
    TEXTMETRICW tm{};
    if (!lptm || !GetTextMetricsW(hdc, &tm))
        return FALSE;
    // Both structures agree up to tmFirstChar. From there the character fields are one byte wide
    // instead of two, so they are set one by one, with 0xFF as the last character because 0xFFFC
    // would not fit.
    std::memcpy(lptm, &tm, offsetof(TEXTMETRICA, tmFirstChar));
    lptm->tmFirstChar = 0x20;
    lptm->tmLastChar = 0xFF;
    lptm->tmDefaultChar = 0x1F;
    lptm->tmBreakChar = 0x20;
    lptm->tmItalic = tm.tmItalic;
    lptm->tmUnderlined = tm.tmUnderlined;
    lptm->tmStruckOut = tm.tmStruckOut;
    lptm->tmPitchAndFamily = tm.tmPitchAndFamily;
    lptm->tmCharSet = tm.tmCharSet;
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, SIZE* psizl)
{
    TEXTMETRICW tm{};
    if (!psizl || c < 0 || (c > 0 && !lpString) || !GetTextMetricsW(hdc, &tm))
        return FALSE;
    *psizl = SIZE{tm.tmAveCharWidth * c, tm.tmHeight};
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, SIZE* psizl)
{
    if (c < 0 || (c > 0 && !lpString))
        return FALSE;
    // Converts before measuring, so the width follows UTF-16 units and not bytes. A null string is
    // accepted when c is 0.
    const std::u16string text = platform::to_utf16(std::string_view(lpString ? lpString : "", static_cast<size_t>(c)));
    return GetTextExtentPoint32W(hdc, text.c_str(), static_cast<int>(text.size()), psizl);
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hDC, keep);
    if (!dc || !lprc)
        return 0;
    // A value up to COLOR_MENUBAR + 1 stands for a system colour, as on the platform.
    const auto v = reinterpret_cast<uintptr_t>(hbr);
    // The value is the colour index plus one: 6 becomes index 5, COLOR_WINDOW. Real handles start
    // at 0x100, so they cannot fall into this range.
    if (v > 0 && v <= k_sys_colors.size())
        hbr = GetSysColorBrush(static_cast<int>(v - 1));
    const COLORREF color = brush_color(hbr);
    if (color == CLR_INVALID)
        return 0;
    // Keeps the resolved brush handle and its colour; the rectangle is not recorded, and a later
    // fill replaces this one.
    dc->filled_with = hbr;
    dc->filled_color = color;
    return 1;
}

int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    if (!dc || !lpchText)
        return 0;
    // A negative count means the text is terminated by a zero.
    const size_t n = cchText < 0 ? platform::u16len(lpchText) : static_cast<size_t>(cchText);
    const TEXTMETRICW tm = font_metrics(reinterpret_cast<HFONT>(dc->font));
    // Measuring fills in the rectangle and records nothing, so it leaves an earlier drawing's
    // trace intact. Line breaks do not add height.
    if (format & DT_CALCRECT) {
        if (lprc) {
            lprc->right = lprc->left + tm.tmAveCharWidth * static_cast<LONG>(n);
            lprc->bottom = lprc->top + tm.tmHeight;
        }
        return tm.tmHeight;
    }
    // Copies the DC's settings as they are now, so changes made after the call do not alter the
    // record.
    dc->drawn_text.assign(lpchText, n);
    dc->drawn_text_color = dc->text_color;
    dc->drawn_bk_color = dc->bk_color;
    dc->drawn_bk_mode = dc->bk_mode;
    dc->drawn_font = dc->font;
    return tm.tmHeight;
}

int DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format)
{
    if (!lpchText)
        return 0;
    const std::string_view narrow = cchText < 0 ? std::string_view(lpchText) : std::string_view(lpchText, static_cast<size_t>(cchText));
    const std::u16string text = platform::to_utf16(narrow);
    return DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), lprc, format);
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    if (!dc)
        return CLR_INVALID;
    // A DC without a bitmap, or whose bitmap has been deleted, finds nothing here and takes the
    // same exit as a point outside the image.
    auto o = find(dc->bitmap);
    auto* b = payload<bitmap_data>(o);
    if (!b || x < 0 || y < 0 || x >= b->image.width || y >= b->image.height)
        return CLR_INVALID;
    // Rows lie one after another from the top: in an image 10 wide, (3, 2) is element 2 * 10 + 3 =
    // 23.
    return b->image.pixels[static_cast<size_t>(y) * static_cast<size_t>(b->image.width) + static_cast<size_t>(x)];
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    std::shared_ptr<gdi_object> keep;
    dc_data* dc = dc_of(hdc, keep);
    if (!dc)
        return CLR_INVALID;
    auto o = find(dc->bitmap);
    auto* b = payload<bitmap_data>(o);
    if (!b || x < 0 || y < 0 || x >= b->image.width || y >= b->image.height)
        return CLR_INVALID;
    // Writes into the bitmap object itself, so image_pixels on the same handle sees the change and
    // it outlives the DC.
    b->image.pixels[static_cast<size_t>(y) * static_cast<size_t>(b->image.width) + static_cast<size_t>(x)] = color;
    return color;
}

BOOL DestroyIcon(HICON hIcon)
{
    auto o = find(hIcon);
    if (!payload<icon_data>(o))
        return FALSE;
    // A shared icon stays in the table, and the caller gets FALSE.
    return erase(hIcon) ? TRUE : FALSE;
}

// Counts DCs and icons as well as brushes, fonts and bitmaps, but not stock or shared objects.
// Comparing the value before and after some work shows whether it released what it made.
size_t platform::gdi_object_count()
{
    gdi_table& t = table();
    std::lock_guard guard(t.lock);
    return t.counted;
}

bool platform::last_paint(HWND hwnd, paint_record& out)
{
    gdi_table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.paints.find(key_of(hwnd));
    if (it == t.paints.end())
        return false;
    // Copied under the lock, so a repaint cannot change the caller's record; out is left alone
    // when the window has no record.
    out = it->second;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------------------------
namespace {

// Uses the window core's lock, not the table's, and lets go of it on return, so callers can send
// messages afterwards. False means that the handle names no window.
bool set_needs_paint(HWND hwnd, bool value)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hwnd);
    if (!w)
        return false;
    w->needs_paint = value;
    return true;
}

bool needs_paint(HWND hwnd)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hwnd);
    // Looks at the window's own visible bit; UpdateWindow also asks IsWindowVisible, which takes
    // the parents into account.
    return w && w->needs_paint && (w->style & WS_VISIBLE);
}

}  // namespace

// A window has one paint flag and no update region, so any rectangle marks the whole window.
BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) { return set_needs_paint(hWnd, true) ? TRUE : FALSE; }
BOOL ValidateRect(HWND hWnd, const RECT*) { return set_needs_paint(hWnd, false) ? TRUE : FALSE; }

BOOL UpdateWindow(HWND hWnd)
{
    if (!IsWindow(hWnd))
        return FALSE;
    // The flag is cleared by BeginPaint and not here, so a WM_PAINT handler that does not call it
    // leaves the window waiting for paint.
    if (needs_paint(hWnd) && IsWindowVisible(hWnd))
        SendMessageW(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL RedrawWindow(HWND hWnd, const RECT*, void*, UINT flags)
{
    if (!IsWindow(hWnd))
        return FALSE;
    // Gathers the windows first, parent before children, so that no paint handler runs during the
    // enumeration.
    std::vector<HWND> targets{hWnd};
    if (flags & RDW_ALLCHILDREN) {
        EnumChildWindows(
            hWnd,
            [](HWND child, LPARAM lp) -> BOOL {
                reinterpret_cast<std::vector<HWND>*>(lp)->push_back(child);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&targets));
    }
    // Marks the whole set before anything is painted. If both flags are given, validation comes
    // last and wins.
    for (HWND h : targets) {
        if (flags & RDW_INVALIDATE)
            set_needs_paint(h, true);
        if (flags & RDW_VALIDATE)
            set_needs_paint(h, false);
    }
    // A handler may destroy a window later in the list; UpdateWindow checks each handle again and
    // skips it.
    if (flags & RDW_UPDATENOW)
        for (HWND h : targets)
            UpdateWindow(h);
    return TRUE;
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    // Clears the flag before any drawing, so an InvalidateRect during the painting asks for
    // another one instead of being lost.
    if (!lpPaint || !set_needs_paint(hWnd, false))
        return nullptr;
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = make_window_dc(hWnd);
    lpPaint->fErase = TRUE;
    GetClientRect(hWnd, &lpPaint->rcPaint);
    return lpPaint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* lpPaint)
{
    if (!lpPaint)
        return FALSE;
    // Removes the DC made by BeginPaint, so a second EndPaint with the same structure returns
    // FALSE.
    return erase(lpPaint->hdc) ? TRUE : FALSE;
}

HDC GetDC(HWND hWnd)
{
    // A null window passes and gives a DC that belongs to no window.
    if (hWnd && !IsWindow(hWnd))
        return nullptr;
    return make_window_dc(hWnd);
}

int ReleaseDC(HWND, HDC hDC)
{
    auto o = find(hDC);
    auto* dc = payload<dc_data>(o);
    // Memory DCs are refused; they go through DeleteDC, which accepts both kinds.
    if (!dc || dc->memory)
        return 0;
    return erase(hDC) ? 1 : 0;
}
