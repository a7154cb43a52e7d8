// The resources of the device list page: dialog 255, the row images (bitmap 256) and the texts of
// its "in use" column.
#include "resources/ModuleResources.h"

#include "PageDeviceList.h"

#include "platform/commctrl.h"
#include "platform/ui.h"

#include <array>
#include <string_view>

namespace {

constexpr platform::dialog_item kItems[] = {
    {IDC_DEVICELIST_LIST, u"SysListView32", u"", 0, 0, 309, 127,
     WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS},
    {IDC_DEVICELIST_CHANGE_DTM, u"Button", u"Change DTM Tag/Address ...", 7, 136, 108, 14, WS_VISIBLE | WS_TABSTOP},
    {IDC_DEVICELIST_CHANGE_SLAVE, u"Button", u"Change Slave Address ...", 139, 136, 108, 14, WS_VISIBLE | WS_TABSTOP},
    {IDC_DEVICELIST_SCAN, u"Button", u"Scan", 7, 159, 50, 14, WS_VISIBLE | WS_TABSTOP},
    {IDC_DEVICELIST_FULLSCAN, u"Button", u"Full Scan", 65, 159, 50, 14, WS_VISIBLE | WS_TABSTOP},
    // The scan progress: shown only while a scan runs.
    {IDC_DEVICELIST_PROGRESS, u"Edit", u"", 141, 158, 161, 14, WS_BORDER | ES_READONLY | ES_AUTOHSCROLL},
};
constexpr platform::dialog_template kDialog{WS_CHILD | DS_CONTROL | DS_SETFONT, 0, 0, 0, 309, 176, u"MS Shell Dlg", 8,
                                            u"", kItems};

// ---- The row images -------------------------------------------------------------------------
// Four images of 32 by 16 pixels side by side, drawn as text, one character a pixel: 0 is unused,
// 1 a field device without a DTM, 2 a device with its DTM, 3 a DTM without a found device. The
// top-left pixel's colour ('.') is the transparent one.
constexpr int kImageWidth = 32;
constexpr int kImageCount = 4;
constexpr int kWidth = kImageWidth * kImageCount;
constexpr int kHeight = 16;

// A field transmitter (left half of an image) and a DTM's document (right half).
constexpr std::string_view kDevice[kHeight] = {
    "................", ".....kkkkkk.....", "....kwwwwwwk....", "...kwwbbbbwwk...",
    "...kwbwwwwbwk...", "...kwbwkkwbwk...", "...kwbwwwwbwk...", "...kwwbbbbwwk...",
    "....kwwwwwwk....", ".....kkkkkk.....", ".......kk.......", "......kggk......",
    "....kkkkkkkk....", "....kggggggk....", "....kkkkkkkk....", "................",
};
constexpr std::string_view kDocument[kHeight] = {
    "................", "...kkkkkkkk.....", "...kwwwwwwkk....", "...kwwwwwwkwk...",
    "...kwbbbbwkkkk..", "...kwwwwwwwwwk..", "...kwbbbbbbbwk..", "...kwwwwwwwwwk..",
    "...kwbbbbbbbwk..", "...kwwwwwwwwwk..", "...kwbbbbbwwwk..", "...kwwwwwwwwwk..",
    "...kwGGGGGGGwk..", "...kwwwwwwwwwk..", "...kkkkkkkkkkk..", "................",
};
constexpr std::string_view kBlank = "................";

// The palette, by the character that stands for each colour: {blue, green, red}.
constexpr std::string_view kPaletteKeys = ".kwgbG";
constexpr unsigned char kPalette[][3] = {
    {255, 0, 255},  // '.' magenta, transparent
    {0, 0, 0},      // 'k' black
    {255, 255, 255},  // 'w' white
    {192, 192, 192},  // 'g' light grey
    {192, 0, 0},    // 'b' blue
    {0, 160, 0},    // 'G' green
};
static_assert(std::size(kPalette) == kPaletteKeys.size());

constexpr unsigned char palette_index(char c)
{
    const size_t at = kPaletteKeys.find(c);
    if (at == std::string_view::npos)
        throw "a pixel of an unknown colour";  // stops the compilation
    return static_cast<unsigned char>(at);
}

// Pixel x (0 to 127) of row y, counted from the top.
constexpr char pixel(int x, int y)
{
    const int image = x / kImageWidth;
    const int inImage = x % kImageWidth;
    const bool left = inImage < kImageWidth / 2;
    const std::string_view half = image == 1   ? (left ? kDevice[y] : kBlank)
                                  : image == 2 ? (left ? kDevice[y] : kDocument[y])
                                  : image == 3 ? (left ? kBlank : kDocument[y])
                                               : kBlank;
    if (half.size() != kImageWidth / 2)
        throw "a drawn row of the wrong length";
    return half[static_cast<size_t>(inImage % (kImageWidth / 2))];
}

// A device-independent bitmap of four bits a pixel: the 40-byte header, 16 palette entries, then the
// rows bottom-up, each 64 bytes (a multiple of four, as the format asks).
constexpr size_t kRowBytes = kWidth / 2;
constexpr size_t kPaletteBytes = 16 * 4;
constexpr size_t kBitmapBytes = 40 + kPaletteBytes + kRowBytes * kHeight;
static_assert(kRowBytes % 4 == 0);

constexpr void put32(std::array<unsigned char, kBitmapBytes>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr std::array<unsigned char, kBitmapBytes> make_bitmap()
{
    std::array<unsigned char, kBitmapBytes> b{};
    put32(b, 0, 40);
    put32(b, 4, kWidth);
    put32(b, 8, kHeight);
    b[12] = 1;  // planes
    b[14] = 4;  // bits a pixel
    put32(b, 16, 0);  // no compression
    put32(b, 20, static_cast<uint32_t>(kRowBytes * kHeight));
    put32(b, 32, 16);  // palette entries
    for (size_t i = 0; i < std::size(kPalette); ++i) {
        b[40 + i * 4] = kPalette[i][0];
        b[40 + i * 4 + 1] = kPalette[i][1];
        b[40 + i * 4 + 2] = kPalette[i][2];
    }
    for (int y = 0; y < kHeight; ++y) {
        const size_t row = 40 + kPaletteBytes + static_cast<size_t>(kHeight - 1 - y) * kRowBytes;
        for (int x = 0; x < kWidth; x += 2) {
            const unsigned char high = palette_index(pixel(x, y));
            const unsigned char low = palette_index(pixel(x + 1, y));
            b[row + static_cast<size_t>(x / 2)] = static_cast<unsigned char>((high << 4) | low);
        }
    }
    return b;
}
constexpr std::array<unsigned char, kBitmapBytes> kBitmap = make_bitmap();

constexpr platform::typed_resource kResources[] = {
    platform::dialog_resource(IDD_PAGE_DEVICELIST, kDialog),
    platform::image_resource(platform::resource_type_bitmap, IDB_DEVICELIST_IMAGES, kBitmap),
};

constexpr platform::string_resource kStrings[] = {
    {IDS_InUse, u"yes"},
    {IDS_NotInUse, u"no"},
};

}  // namespace

ModuleResourceArea PageDeviceListResources()
{
    return {kResources, kStrings};
}
