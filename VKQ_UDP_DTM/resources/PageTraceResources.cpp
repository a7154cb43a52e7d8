// The resources of the trace page: dialog 252, the row images 250, the lamps 253 and 254, and its
// texts. The images are drawn here as character maps and turned into their bytes at compile time.
#include "PageTrace.h"
#include "resources/ModuleResources.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace {

using namespace trace_page;

// ---------------------------------------------------------------------------------------------
// Dialog 252
// ---------------------------------------------------------------------------------------------
constexpr platform::dialog_item kItems[] = {
    {IDC_TRACE_LAMP_OVERFLOW, u"Static", u"", 6, 6, 20, 20, WS_VISIBLE | SS_ICON},
    {IDC_TRACE_TEXT_OVERFLOW, u"Static", u"Memory full/ Overflow", 20, 7, 84, 8},
    {IDC_TRACE_LAMP_STOPPED, u"Static", u"", 6, 18, 20, 20, WS_VISIBLE | SS_ICON},
    {IDC_TRACE_TEXT_STOPPED, u"Static", u"Trace stopped", 20, 19, 174, 8},
    {IDC_TRACE_LIST, u"SysListView32", u"", 0, 32, 309, 113,
     WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER},
    {IDC_TRACE_LAST_REFRESH, u"Static", u"Time since last refresh: hh:mm:ss", 0, 145, 309, 8},
    {IDC_TRACE_REFRESH, u"Button", u"Refresh", 6, 159, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
    {IDC_TRACE_CLEAR, u"Button", u"Clear", 60, 159, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
};
// Without WS_VISIBLE the page is created hidden and has to be shown by its host. Positions and
// sizes are dialog units, which scale with the font named here, so another font or size changes
// the page's pixel size.
constexpr platform::dialog_template kDialog{WS_CHILD | DS_CONTROL | DS_SETFONT, 0, 0, 0, 309, 176, u"MS Shell Dlg", 8, u"",
                                            kItems};

// ---------------------------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------------------------
// '.' is the background: magenta in the bitmap (its top-left colour, transparent in the image
// list), masked out in the icons.
constexpr COLORREF colour_of(char c)
{
    // The mapping is by character only: one that has no case of its own gets the same magenta as
    // '.', but make_icon masks out '.' alone. A new colour therefore needs its own case here
    // before a map uses it.
    switch (c) {
    case 'k': return RGB(0, 0, 0);
    case 'w': return RGB(255, 255, 255);
    case 'a': return RGB(160, 160, 160);
    case 'r': return RGB(220, 30, 30);
    case 'g': return RGB(30, 170, 60);
    default: return RGB(255, 0, 255);
    }
}

// Bytes in one stored row, rounded up to whole 32-bit units as the bitmap format requires. For 42
// pixels of 24 bits: 1008 bits, (1008 + 31) / 32 = 32 units, 128 bytes, of which 126 hold pixels
// and 2 are padding. A 16-pixel row takes 48 bytes at 24 bits and 4 bytes at 1 bit.
constexpr size_t row_stride(size_t width, size_t bits) { return (width * bits + 31) / 32 * 4; }

// Writes the low byte first whatever the host's byte order, as bitmap and icon files expect. The
// caller provides room for two bytes.
constexpr void put_u16(unsigned char* at, unsigned value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}
// Stores the low 32 bits, lowest byte first, so 40 becomes 28 00 00 00 in hexadecimal. Higher bits
// of a wider unsigned long are dropped.
constexpr void put_u32(unsigned char* at, unsigned long value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// A BITMAPINFOHEADER of a 24-bit image, `rows` high as stored, then the pixel rows bottom first.
template <size_t W, size_t H>
constexpr void put_dib(unsigned char* at, const std::array<std::string_view, H>& art, size_t rows)
{
    // Only the non-zero header fields are written. The rest, among them the compression field,
    // where 0 means uncompressed, rely on the caller passing a zero-filled buffer.
    put_u32(at, 40);
    put_u32(at + 4, W);
    // A positive height tells readers that the rows are stored bottom-up, which is the order the
    // loop below produces.
    put_u32(at + 8, rows);
    put_u16(at + 12, 1);
    put_u16(at + 14, 24);
    unsigned char* bits = at + 40;
    for (size_t y = 0; y < H; ++y) {
        // Map row 0 is the top of the picture and goes last: with H = 16 and a stride of 128 it
        // starts at 15 * 128 = 1920. Padding bytes at the end of a row stay zero.
        unsigned char* row = bits + row_stride(W, 24) * (H - 1 - y);
        for (size_t x = 0; x < W; ++x) {
            const COLORREF c = colour_of(art[y][x]);
            // A 24-bit pixel is stored blue, green, red. The lamp's 'r', RGB(220, 30, 30), becomes
            // the bytes 30, 30, 220.
            row[3 * x] = GetBValue(c);
            row[3 * x + 1] = GetGValue(c);
            row[3 * x + 2] = GetRValue(c);
        }
    }
}

template <size_t W, size_t H>
constexpr bool rows_fit(const std::array<std::string_view, H>& art)
{
    // Also catches a forgotten row: an array given fewer than H rows is filled up with empty
    // views, whose size 0 differs from W.
    for (std::string_view row : art)
        if (row.size() != W)
            return false;
    return true;
}

// The RT_BITMAP bytes of a character map.
template <size_t W, size_t H>
constexpr auto make_bitmap(const std::array<std::string_view, H>& art)
{
    // Header plus pixels, with no file header in front, since an RT_BITMAP resource starts at its
    // info header. For the 42 by 16 map this is 40 + 128 * 16 = 2088 bytes.
    std::array<unsigned char, 40 + row_stride(W, 24) * H> bytes{};
    put_dib<W, H>(bytes.data(), art, H);
    return bytes;
}

// The RT_ICON bytes (a whole ICO file of one image) of a character map; '.' is transparent.
template <size_t W, size_t H>
constexpr auto make_icon(const std::array<std::string_view, H>& art)
{
    // Header, colour rows and the one-bit mask rows. For 16 by 16 pixels: 40 + 768 + 64 = 872
    // bytes, and 894 with the 6-byte file header and the 16-byte directory entry.
    constexpr size_t image = 40 + row_stride(W, 24) * H + row_stride(W, 1) * H;
    std::array<unsigned char, 6 + 16 + image> bytes{};
    put_u16(&bytes[2], 1);  // an icon
    put_u16(&bytes[4], 1);  // one image
    // The directory entry holds width and height in one byte each, so this form suits icons of at
    // most 255 pixels a side.
    bytes[6] = static_cast<unsigned char>(W);
    bytes[7] = static_cast<unsigned char>(H);
    put_u16(&bytes[10], 1);
    put_u16(&bytes[12], 24);
    // The directory entry ends with the image's byte count and its offset from the start of the
    // file: 22 = 6 + 16, right behind the entry itself.
    put_u32(&bytes[14], image);
    put_u32(&bytes[18], 22);
    put_dib<W, H>(&bytes[22], art, 2 * H);  // the height counts the mask too
    // The mask follows the colour rows directly; for a 16 by 16 icon it starts at byte 22 + 40 +
    // 768 = 830.
    unsigned char* mask = &bytes[22 + 40 + row_stride(W, 24) * H];
    // One bit a pixel, leftmost pixel in the highest bit, rows bottom-up like the colours. For x =
    // 10, y = 0 the byte is 4 * 15 + 1 = 61 of the mask and the bit 0x80 >> 2 = 0x20. Pixels of
    // the lamp itself keep their zero bit.
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x)
            if (art[y][x] == '.')
                mask[row_stride(W, 1) * (H - 1 - y) + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return bytes;
}

// Bitmap 250: three row images of 14 pixels: neutral, a diagnosis, no error.
constexpr std::array<std::string_view, 16> kRowImagesArt{
    "..........................................",
    "..........................................",
    ".....kkkk..........kkkk..........kkkk.....",
    "...kkaaaakk......kkrrrrkk......kkggggkk...",
    "..kaaaaaaaak....krrrwwrrrk....kggggggggk..",
    "..kaaaaaaaak....krrrwwrrrk....kggggggggk..",
    ".kaaaaaaaaaak..krrrrwwrrrrk..kgggggggwwgk.",
    ".kaaaaaaaaaak..krrrrwwrrrrk..kggggggwwggk.",
    ".kaaaaaaaaaak..krrrrwwrrrrk..kggwwgwwgggk.",
    ".kaaaaaaaaaak..krrrrwwrrrrk..kgggwwwggggk.",
    "..kaaaaaaaak....krrrrrrrrk....kgggwggggk..",
    "..kaaaaaaaak....krrrwwrrrk....kggggggggk..",
    "...kkaaaakk......kkrrrrkk......kkggggkk...",
    ".....kkkk..........kkkk..........kkkk.....",
    "..........................................",
    "..........................................",
};

// Icon 253: the lamp on.
constexpr std::array<std::string_view, 16> kLampOnArt{
    "................",
    ".....kkkkkk.....",
    "....kkrrrrkk....",
    "...krrrrrrrrk...",
    "..krrwwrrrrrrk..",
    ".kkrwwrrrrrrrkk.",
    ".krrrrrrrrrrrrk.",
    ".krrrrrrrrrrrrk.",
    ".krrrrrrrrrrrrk.",
    ".krrrrrrrrrrrrk.",
    ".kkrrrrrrrrrrkk.",
    "..krrrrrrrrrrk..",
    "...krrrrrrrrk...",
    "....kkrrrrkk....",
    ".....kkkkkk.....",
    "................",
};

// Icon 254: the lamp off.
constexpr std::array<std::string_view, 16> kLampOffArt{
    "................",
    ".....kkkkkk.....",
    "....kkaaaakk....",
    "...kaaaaaaaak...",
    "..kaaaaaaaaaak..",
    ".kkaaaaaaaaaakk.",
    ".kaaaaaaaaaaaak.",
    ".kaaaaaaaaaaaak.",
    ".kaaaaaaaaaaaak.",
    ".kaaaaaaaaaaaak.",
    ".kkaaaaaaaaaakk.",
    "..kaaaaaaaaaak..",
    "...kaaaaaaaak...",
    "....kkaaaakk....",
    ".....kkkkkk.....",
    "................",
};

// Has to hold before the maps are converted: put_dib reads exactly W characters of each row, so a
// longer row would lose its end unnoticed and a shorter one would be read past its end. 42 is
// three images of 14 pixels.
static_assert(rows_fit<42, 16>(kRowImagesArt) && rows_fit<16, 16>(kLampOnArt) && rows_fit<16, 16>(kLampOffArt));
constexpr auto kRowImages = make_bitmap<42, 16>(kRowImagesArt);
constexpr auto kLampOn = make_icon<16, 16>(kLampOnArt);
constexpr auto kLampOff = make_icon<16, 16>(kLampOffArt);

constexpr platform::typed_resource kResources[] = {
    platform::dialog_resource(IDD_PAGE_TRACE, kDialog),
    platform::image_resource(platform::resource_type_bitmap, IDB_TRACE_IMAGES, kRowImages),
    platform::image_resource(platform::resource_type_icon, IDI_LAMP_ON, kLampOn),
    platform::image_resource(platform::resource_type_icon, IDI_LAMP_OFF, kLampOff),
};

// ---------------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------------
constexpr platform::string_resource kStrings[] = {
    {IDS_TimeFormat, u"%d Days, %02d:%02d:%02d.%03d"},
    {IDS_O_Channel, u"O%d"},
    {IDS_I_Channel, u"I%d"},
    {IDS_UnknownError, u"Unknown Error"},
    {IDS_SystemStart, u"System Start"},
    {IDS_LastRefreshTime, u"Time of last refresh:"},
    {IDS_NoRefresh, u"no data yet"},
};

}  // namespace

// The returned spans point at the constant tables above, which live as long as the library, so the
// result may be kept and copied freely while it is loaded.
ModuleResourceArea PageTraceResources()
{
    return {kResources, kStrings};
}
