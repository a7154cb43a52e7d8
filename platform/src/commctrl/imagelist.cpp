// Image lists: images of one size kept as pixels with a transparency mask.
#include "commctrl_internal.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

using platform::detail::pixel_image;

// Stores image lists as plain pixel and mask arrays and cuts bitmaps into images of a list's
// width. An HIMAGELIST is a number looked up in a process-wide table, not a pointer. ImageList_Add
// and ImageList_AddMasked share add_cut and differ only in the rule that makes a pixel
// transparent; the load functions create a list sized from a bitmap and fill it through them. The
// table's mutex guards the handle map, and lookups return shared ownership, so a list destroyed
// during a call lives until that call ends.
struct image {
    std::vector<COLORREF> pixels;  // cx * cy, top row first
    std::vector<bool> transparent;
};

struct image_list {
    int cx = 0;
    int cy = 0;
    UINT flags = 0;
    std::vector<image> images;
};

struct list_table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<image_list>> lists;
    uintptr_t next = 0x20000;  // never reused, so a destroyed list's handle stays invalid
};

list_table& table()
{
    // Never deleted, so handles can still be looked up while static objects are destroyed at exit.
    static auto* t = new list_table;
    return *t;
}

// Unknown, destroyed and null handles all answer null. The returned copy keeps the list alive
// after the lock is gone.
std::shared_ptr<image_list> find(HIMAGELIST himl)
{
    list_table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.lists.find(reinterpret_cast<uintptr_t>(himl));
    return it == t.lists.end() ? nullptr : it->second;
}

// Cuts the bitmap into images of the list's width; `transparent_at` decides each pixel's mask.
template <class Mask>
int add_cut(HIMAGELIST himl, HBITMAP bitmap, Mask transparent_at)
{
    auto list = find(himl);
    pixel_image src;
    if (!list || !platform::detail::image_pixels(bitmap, src) || src.width <= 0 || src.height <= 0)
        return -1;
    const int first = static_cast<int>(list->images.size());
    // Only full widths are cut: a 40-pixel bitmap in a 16-pixel list gives images at 0 and 16, and
    // the last 8 columns are dropped.
    for (int left = 0; left + list->cx <= src.width; left += list->cx) {
        image img;
        // Each image starts out fully transparent, so a bitmap lower than the list leaves the
        // bottom rows transparent. Rows beyond the list's height are ignored.
        img.pixels.assign(static_cast<size_t>(list->cx * list->cy), CLR_NONE);
        img.transparent.assign(img.pixels.size(), true);
        for (int y = 0; y < std::min(list->cy, src.height); ++y)
            for (int x = 0; x < list->cx; ++x) {
                const size_t at = static_cast<size_t>(y * src.width + left + x);
                const size_t to = static_cast<size_t>(y * list->cx + x);
                img.pixels[to] = src.pixels[at];
                img.transparent[to] = transparent_at(left + x, y, src.pixels[at]);
            }
        list->images.push_back(std::move(img));
    }
    // Answers the index of the first new image, or -1 when the bitmap was narrower than one image
    // and nothing was added.
    return static_cast<int>(list->images.size()) > first ? first : -1;
}

// Takes ownership of the bitmap and deletes it whether or not a list is made. The bitmap's full
// height becomes the image height, and cx must be positive because it is the cutting width.
HIMAGELIST load_list(HANDLE bitmap, int cx, COLORREF crMask)
{
    if (!bitmap)
        return nullptr;
    auto hbm = static_cast<HBITMAP>(bitmap);
    pixel_image src;
    HIMAGELIST himl = nullptr;
    if (platform::detail::image_pixels(hbm, src) && cx > 0) {
        himl = ImageList_Create(cx, src.height, ILC_COLOR32 | (crMask == CLR_NONE ? 0 : ILC_MASK), 0, 1);
        if (crMask == CLR_NONE)
            ImageList_Add(himl, hbm, nullptr);
        else
            ImageList_AddMasked(himl, hbm, crMask);
    }
    // The list holds copies of the pixels, so it does not need the bitmap any more.
    DeleteObject(hbm);
    return himl;
}

}  // namespace

// The last two parameters are ignored, since the image vector grows as needed.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int)
{
    if (cx <= 0 || cy <= 0)
        return nullptr;
    auto list = std::make_shared<image_list>();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    list_table& t = table();
    std::lock_guard guard(t.lock);
    const uintptr_t h = t.next++;
    t.lists.emplace(h, std::move(list));
    return reinterpret_cast<HIMAGELIST>(h);
}

BOOL ImageList_Destroy(HIMAGELIST himl)
{
    list_table& t = table();
    std::lock_guard guard(t.lock);
    // Removes the table's share of the list; destroying the same handle again answers FALSE.
    return t.lists.erase(reinterpret_cast<uintptr_t>(himl)) ? TRUE : FALSE;
}

int ImageList_GetImageCount(HIMAGELIST himl)
{
    auto list = find(himl);
    return list ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy)
{
    auto list = find(himl);
    if (!list || !cx || !cy)
        return FALSE;
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

int ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask)
{
    pixel_image mask;
    const bool masked = hbmMask && platform::detail::image_pixels(hbmMask, mask);
    return add_cut(himl, hbmImage, [&](int x, int y, COLORREF) {
        // Pixels outside the mask, or all of them when there is no readable mask, are opaque.
        if (!masked || x >= mask.width || y >= mask.height)
            return false;
        // Any non-black mask pixel means transparent. The top byte is no part of the colour and is
        // left out of the test.
        return (mask.pixels[static_cast<size_t>(y * mask.width + x)] & 0x00FFFFFFu) != 0;
    });
}

int ImageList_AddMasked(HIMAGELIST himl, HBITMAP hbmImage, COLORREF crMask)
{
    if (crMask == CLR_DEFAULT) {
        pixel_image src;
        if (!platform::detail::image_pixels(hbmImage, src) || src.pixels.empty())
            return -1;
        // CLR_DEFAULT takes the bitmap's first pixel as the transparent colour.
        crMask = src.pixels.front();
    }
    const COLORREF key = crMask & 0x00FFFFFFu;
    // CLR_NONE needs its own test: its low 24 bits are 0xFFFFFF, so without the test white pixels
    // would become transparent.
    return add_cut(himl, hbmImage, [&](int, int, COLORREF c) { return crMask != CLR_NONE && (c & 0x00FFFFFFu) == key; });
}

BOOL ImageList_Remove(HIMAGELIST himl, int i)
{
    auto list = find(himl);
    if (!list)
        return FALSE;
    // An index of -1 empties the list but keeps its handle valid.
    if (i == -1) {
        list->images.clear();
        return TRUE;
    }
    if (i < 0 || static_cast<size_t>(i) >= list->images.size())
        return FALSE;
    // Later images move down by one: after removing image 1, the former image 2 is image 1, so
    // indexes held by callers shift.
    list->images.erase(list->images.begin() + i);
    return TRUE;
}

HIMAGELIST ImageList_LoadImageA(HINSTANCE hi, LPCSTR lpbmp, int cx, int, COLORREF crMask, UINT uType, UINT uFlags)
{
    if (uType != IMAGE_BITMAP)
        return nullptr;
    // LR_SHARED is taken out because load_list deletes the bitmap, and a shared one must not be
    // deleted by its user.
    return load_list(LoadImageA(hi, lpbmp, IMAGE_BITMAP, 0, 0, uFlags & ~LR_SHARED), cx, crMask);
}

HIMAGELIST ImageList_LoadImageW(HINSTANCE hi, LPCWSTR lpbmp, int cx, int, COLORREF crMask, UINT uType, UINT uFlags)
{
    if (uType != IMAGE_BITMAP)
        return nullptr;
    // The shared flag is removed for the same reason as in the ANSI variant.
    return load_list(LoadImageW(hi, lpbmp, IMAGE_BITMAP, 0, 0, uFlags & ~LR_SHARED), cx, crMask);
}

// Counts lists created and not yet destroyed, not the images in them.
size_t platform::image_list_count()
{
    list_table& t = table();
    std::lock_guard guard(t.lock);
    return t.lists.size();
}

// CLR_NONE answers both a transparent pixel and a bad handle, index or position, so the caller
// cannot tell them apart.
COLORREF platform::image_list_pixel(HIMAGELIST himl, int index, int x, int y)
{
    auto list = find(himl);
    if (!list || index < 0 || static_cast<size_t>(index) >= list->images.size() || x < 0 || y < 0 || x >= list->cx ||
        y >= list->cy)
        return CLR_NONE;
    const image& img = list->images[static_cast<size_t>(index)];
    // Row by row from the top: with cx 16, the point (3, 2) is element 35.
    const size_t at = static_cast<size_t>(y * list->cx + x);
    return img.transparent[at] ? CLR_NONE : img.pixels[at];
}
