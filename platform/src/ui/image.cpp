// Bitmaps and icons from BMP and ICO files (LoadImage).
#include "ui_internal.h"

#include "platform/fs.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

namespace platform::detail {

namespace {

// Images larger than this are refused rather than allocated.
constexpr int max_side = 16384;
// read_file compares the file's size with this limit before it sizes its buffer; the value is 64
// MiB.
constexpr size_t max_file = 64u << 20;

// Little-endian access to the raw bytes. Only fits checks bounds: u16, u32 and s32 index straight
// into the span, so a caller must have covered the offset with fits first.
struct reader {
    std::span<const unsigned char> bytes;
    // Comparing n with what is left after `at`, instead of adding the two, cannot wrap around for
    // huge offsets. With 50 bytes, fits(40, 10) holds and fits(40, 11) does not.
    bool fits(size_t at, size_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
    uint32_t u16(size_t at) const { return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8)); }
    uint32_t u32(size_t at) const
    {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
    }
    int32_t s32(size_t at) const { return static_cast<int32_t>(u32(at)); }
};

// Rows are padded to a multiple of four bytes. Ten pixels of 24 bits make 240 bits, so (240 + 31)
// / 32 gives 7 full units plus a part, rounded to 8, and a stride of 32 bytes instead of 30.
size_t row_bytes(int width, int bits) { return ((static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32) * 4; }

// A device-independent bitmap: its header at `at` (BITMAPINFOHEADER or a later form), the
// palette after it and the pixel rows at `bits_at` (0: right after the palette). `rows` is the
// height to read (an icon's header counts its mask too); `mask` receives the AND mask after the
// rows when given.
std::optional<pixel_image> parse_dib(const reader& r, size_t at, size_t bits_at, std::optional<int> rows,
                                     std::vector<bool>* mask)
{
    if (!r.fits(at, 40))
        return std::nullopt;
    const uint32_t header = r.u32(at);
    const int32_t width = r.s32(at + 4);
    int32_t height = r.s32(at + 8);
    const uint32_t bits = r.u16(at + 14);
    const uint32_t compression = r.u32(at + 16);
    const uint32_t colors_used = r.u32(at + 32);
    // The lower bound on height also keeps the negation below defined, since the smallest 32-bit
    // value has no positive counterpart. Fields past the first 40 header bytes are accepted but
    // not read.
    if (header < 40 || header > 1024 || width <= 0 || width > max_side || height == 0 || height < -max_side ||
        height > max_side)
        return std::nullopt;
    if (compression != 0 && !(compression == 3 && bits == 32))
        return std::nullopt;  // only uncompressed rows (and plain 32-bit bit fields)
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return std::nullopt;
    const bool top_down = height < 0;
    if (top_down)
        height = -height;
    // An icon stored as 64 high is asked for with 32 rows, so h is 32 while height stays 64. A
    // negative icon height halves to a negative or zero h and is refused here, so icons that get
    // through are bottom-up.
    const int h = rows ? *rows : height;
    if (h <= 0 || h > height)
        return std::nullopt;

    // A 40-byte header with bit fields is followed by three 4-byte colour masks, which are stepped
    // over. They are not consulted: 32-bit pixels are read in the same blue, green, red order as
    // 24-bit ones.
    size_t palette_at = at + header + (compression == 3 && header == 40 ? 12 : 0);
    std::vector<COLORREF> palette;
    if (bits <= 8) {
        // A stored count of 0 means the full palette for the depth, such as 16 entries at 4 bits.
        // A shorter palette is allowed, which is why pixel indexes are checked against its real
        // size further down.
        const size_t count = colors_used ? colors_used : (size_t{1} << bits);
        if (count > 256 || !r.fits(palette_at, count * 4))
            return std::nullopt;
        for (size_t i = 0; i < count; ++i) {
            const size_t p = palette_at + i * 4;
            palette.push_back(RGB(r.bytes[p + 2], r.bytes[p + 1], r.bytes[p]));
        }
        palette_at += count * 4;
    }
    const size_t start = bits_at ? bits_at : palette_at;
    const size_t stride = row_bytes(width, static_cast<int>(bits));
    // This check comes before the pixel buffer is allocated and covers all h rows, so the loops
    // below index without testing bounds for each pixel.
    if (!r.fits(start, stride * static_cast<size_t>(h)))
        return std::nullopt;

    pixel_image image;
    image.width = width;
    image.height = h;
    image.bits_per_pixel = static_cast<int>(bits);
    image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
        // Bottom-up data stores the lowest display row first: with h at 32, y 0 reads stored row
        // 31.
        const size_t row = start + stride * static_cast<size_t>(top_down ? y : h - 1 - y);
        for (int x = 0; x < width; ++x) {
            const auto ux = static_cast<size_t>(x);
            COLORREF c = 0;
            if (bits == 24 || bits == 32) {
                const size_t p = row + ux * (bits / 8);
                c = RGB(r.bytes[p + 2], r.bytes[p + 1], r.bytes[p]);
            } else {
                const size_t bit = ux * bits;
                const unsigned byte = r.bytes[row + bit / 8];
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x 3 starts
                // at bit 12, so it is in byte 1 with shift 8 - 4 - 4 = 0; at 1 bit, x 10 is in
                // byte 1 with shift 5.
                const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
                const unsigned index = (byte >> shift) & ((1u << bits) - 1);
                if (index >= palette.size())
                    return std::nullopt;
                c = palette[index];
            }
            image.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + ux] = c;
        }
    }
    if (mask) {
        const size_t mask_stride = row_bytes(width, 1);
        const size_t mask_at = start + stride * static_cast<size_t>(h);
        mask->assign(image.pixels.size(), false);
        // Data that ends before a complete mask is not an error; the mask then stays false for the
        // whole image.
        if (r.fits(mask_at, mask_stride * static_cast<size_t>(h))) {
            for (int y = 0; y < h; ++y) {
                const size_t row = mask_at + mask_stride * static_cast<size_t>(h - 1 - y);
                for (int x = 0; x < width; ++x) {
                    const auto ux = static_cast<size_t>(x);
                    (*mask)[static_cast<size_t>(y) * static_cast<size_t>(width) + ux] =
                        ((r.bytes[row + ux / 8] >> (7 - ux % 8)) & 1) != 0;
                }
            }
        }
    }
    return image;
}

std::optional<pixel_image> parse_bmp_file(const reader& r)
{
    if (!r.fits(0, 14) || r.bytes[0] != 'B' || r.bytes[1] != 'M')
        return std::nullopt;
    const uint32_t bits_at = r.u32(10);
    // The lower bound also rules out 0, which parse_dib would take as a request to look for the
    // rows right after the palette.
    if (bits_at < 14 || bits_at >= r.bytes.size())
        return std::nullopt;
    return parse_dib(r, 14, bits_at, std::nullopt, nullptr);
}

// The entry of an ICO file nearest the size asked (0: the first).
HICON parse_ico_file(const reader& r, int cx, int cy, bool shared)
{
    if (!r.fits(0, 6) || r.u16(0) != 0 || r.u16(2) != 1)
        return nullptr;
    const uint32_t count = r.u16(4);
    if (count == 0 || !r.fits(6, static_cast<size_t>(count) * 16))
        return nullptr;
    size_t best = 0;
    // A negative value means no candidate yet. With no size asked, the distance is the index
    // itself, so entry 0 wins. For 32 by 32, square entries of 16, 32 and 48 score 32, 0 and 32.
    // The strict comparison keeps the earlier entry on a tie.
    long best_distance = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = 6 + static_cast<size_t>(i) * 16;
        // Each side is stored in one byte, so 256 is written as 0.
        const int w = r.bytes[e] ? r.bytes[e] : 256;
        const int h = r.bytes[e + 1] ? r.bytes[e + 1] : 256;
        const long distance = (cx || cy) ? std::labs(w - cx) + std::labs(h - cy) : static_cast<long>(i);
        if (best_distance < 0 || distance < best_distance) {
            best = e;
            best_distance = distance;
        }
    }
    const uint32_t size = r.u32(best + 8);
    const uint32_t offset = r.u32(best + 12);
    if (!r.fits(offset, size) || !r.fits(offset, 40))
        return nullptr;
    // The entry gets a reader of its own, so parse_dib counts offsets from the start of this image
    // and its fits checks stop at the entry's end, not the file's.
    const reader image_bytes{r.bytes.subspan(offset, size)};
    const int32_t stored_height = image_bytes.s32(8);
    std::vector<bool> mask;
    auto image = parse_dib(image_bytes, 0, 0, stored_height / 2, &mask);
    if (!image)
        return nullptr;
    // The chosen entry keeps its own size; unlike a bitmap, an icon is not scaled to cx by cy
    // here.
    return make_icon(std::move(*image), std::move(mask), shared);
}

// Resizes by picking one source pixel for each target pixel, without blending. The integer
// division rounds down: going from 2 columns to 4 reads 0, 0, 1, 1, and going from 4 to 2 reads 0
// and 2.
pixel_image scaled(const pixel_image& in, int cx, int cy)
{
    pixel_image out;
    out.width = cx;
    out.height = cy;
    out.bits_per_pixel = in.bits_per_pixel;
    out.pixels.resize(static_cast<size_t>(cx) * static_cast<size_t>(cy));
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x)
            out.pixels[static_cast<size_t>(y) * static_cast<size_t>(cx) + static_cast<size_t>(x)] =
                in.pixels[static_cast<size_t>(y * in.height / cy) * static_cast<size_t>(in.width) +
                          static_cast<size_t>(x * in.width / cx)];
    return out;
}

// Fails when the file cannot be opened, measured or read in full, or exceeds max_file. An empty
// file succeeds with no bytes and is refused later by the format checks.
bool read_file(const std::string& path, std::vector<unsigned char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0 || static_cast<size_t>(size) > max_file)
        return false;
    in.seekg(0);
    bytes.resize(static_cast<size_t>(size));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

// Makes the image of the bytes: a BMP file (from_file) or a resource's DIB for a bitmap, an ICO
// file for an icon.
HANDLE make_image(std::span<const unsigned char> bytes, bool from_file, UINT type, int cx, int cy, UINT fuLoad)
{
    const reader r{bytes};
    const bool shared = (fuLoad & LR_SHARED) != 0;
    if (type == IMAGE_ICON) {
        if (fuLoad & LR_DEFAULTSIZE) {
            cx = cx ? cx : 32;
            cy = cy ? cy : 32;
        }
        HICON icon = parse_ico_file(r, cx, cy, shared);
        if (!icon)
            SetLastError(ERROR_INVALID_DATA);
        return icon;
    }
    // A resource bitmap has no 14-byte file header, so its DIB starts at offset 0 and the rows are
    // located from the palette's end.
    auto image = from_file ? parse_bmp_file(r) : parse_dib(r, 0, 0, std::nullopt, nullptr);
    if (!image) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // A side given as 0 keeps the image's own length, without preserving proportions: a 40 by 20
    // image asked for as 80 by 0 becomes 80 by 20.
    if ((cx && cx != image->width) || (cy && cy != image->height))
        image = scaled(*image, cx ? cx : image->width, cy ? cy : image->height);
    return make_bitmap(std::move(*image), shared);
}

HANDLE load_image_file(const std::string& path, UINT type, int cx, int cy, UINT fuLoad)
{
    std::vector<unsigned char> bytes;
    if (!read_file(platform::resolve_path(path), bytes)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Images from files never enter the shared list, so the flag is removed and make_image creates
    // an unshared handle on each call.
    return make_image(bytes, true, type, cx, cy, fuLoad & ~LR_SHARED);
}

// Identifies a shared image by what was asked for. The id can stand for the name because
// load_image lets only integer ids reach this point. The sizes are those requested, so 0 by 0 and
// 32 by 32 are separate keys even when LR_DEFAULTSIZE turns both into 32.
struct shared_key {
    HINSTANCE module;
    uintptr_t id;
    UINT type;
    int cx;
    int cy;
    bool operator==(const shared_key&) const = default;
};

HANDLE load_image_resource(HINSTANCE module, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    static std::mutex lock;
    static std::vector<std::pair<shared_key, HANDLE>> shared_images;
    const shared_key key{module, reinterpret_cast<uintptr_t>(name), type, cx, cy};
    if (fuLoad & LR_SHARED) {
        std::lock_guard guard(lock);
        for (const auto& [k, h] : shared_images)
            if (k == key)
                return h;
    }
    HRSRC found = FindResourceA(module, name, type == IMAGE_ICON ? RT_ICON : RT_BITMAP);
    if (!found)
        return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
    const DWORD size = SizeofResource(module, found);
    HANDLE image = make_image(std::span<const unsigned char>(bytes, size), false, type, cx, cy, fuLoad);
    // Only successful loads are remembered, so a failed one is tried again at the next request.
    if (image && (fuLoad & LR_SHARED)) {
        std::lock_guard guard(lock);
        shared_images.emplace_back(key, image);
    }
    return image;
}

HANDLE load_image(HINSTANCE module, LPCSTR name, const std::string* path, UINT type, int cx, int cy, UINT fuLoad)
{
    if (type != IMAGE_BITMAP && type != IMAGE_ICON) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (fuLoad & LR_LOADFROMFILE) {
        if (!path) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        return load_image_file(*path, type, cx, cy, fuLoad);
    }
    // File names were dealt with above, so a string name that gets here can only be a resource
    // name.
    if (!IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // resources are named by integer ids only
        return nullptr;
    }
    return load_image_resource(module, name, type, cx, cy, fuLoad);
}

}  // namespace

}  // namespace platform::detail

using namespace platform::detail;

HANDLE LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An integer id is a small number carried in the pointer, so it must not be read as a string;
    // load_image gets a null path instead.
    const std::string path = IS_INTRESOURCE(name) ? std::string() : std::string(name);
    return load_image(hInst, name, IS_INTRESOURCE(name) ? nullptr : &path, type, cx, cy, fuLoad);
}

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (IS_INTRESOURCE(name))
        return load_image(hInst, reinterpret_cast<LPCSTR>(name), nullptr, type, cx, cy, fuLoad);
    const std::string path = platform::to_utf8(name);
    return load_image(hInst, path.c_str(), &path, type, cx, cy, fuLoad);
}

HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName)
{
    // Sizes of 0 keep the bitmap's own size, and LR_SHARED makes repeated calls return the
    // remembered handle.
    return static_cast<HBITMAP>(LoadImageA(hInstance, lpBitmapName, IMAGE_BITMAP, 0, 0, LR_SHARED));
}
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName)
{
    return static_cast<HBITMAP>(LoadImageW(hInstance, lpBitmapName, IMAGE_BITMAP, 0, 0, LR_SHARED));
}
HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName)
{
    // With LR_DEFAULTSIZE, the zero sizes become 32 in make_image, so the entry nearest 32 by 32
    // is chosen.
    return static_cast<HICON>(LoadImageA(hInstance, lpIconName, IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
}
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName)
{
    return static_cast<HICON>(LoadImageW(hInstance, lpIconName, IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
}
