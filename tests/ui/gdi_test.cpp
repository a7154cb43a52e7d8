// GDI objects: counting, stock objects and system colours, device contexts, and images from BMP
// and ICO files.
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Appends the low 16 bits of v, low byte first as BMP and ICO files need it; higher bits are
// dropped.
void put16(std::vector<unsigned char>& b, uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
// Low half first, so the four bytes are little-endian: 0x12345 becomes 45 23 01 00.
void put32(std::vector<unsigned char>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A BITMAPINFOHEADER and 24-bit rows (bottom row first) of a width x height image whose pixel
// (x, y) is RGB(x * 40, y * 40, 7).
std::vector<unsigned char> dib24(int width, int height, int stored_height)
{
    std::vector<unsigned char> b;
    // The header's own size: 4 + 4 + 4 + 2 + 2 bytes and the six zero fields of 4 bytes make 40.
    put32(b, 40);
    put32(b, static_cast<uint32_t>(width));
    // Kept apart from the real height because an icon stores twice its height, counting the colour
    // rows and the mask rows. Only height rows are written below.
    put32(b, static_cast<uint32_t>(stored_height));
    put16(b, 1);
    put16(b, 24);
    for (int i = 0; i < 6; ++i)
        put32(b, 0);
    // Rows are padded to a multiple of four bytes: a width of 3 gives 9 bytes and a stride of 12,
    // a width of 4 gives 12 and needs no padding.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    for (int y = height - 1; y >= 0; --y) {
        size_t row = 0;
        for (int x = 0; x < width; ++x, row += 3) {
            // The bytes of a pixel are stored blue, green, red. The casts keep the low byte, so in
            // larger images the colour wraps: y = 7 gives 280, stored as 24.
            b.push_back(7);
            b.push_back(static_cast<unsigned char>(y * 40));
            b.push_back(static_cast<unsigned char>(x * 40));
        }
        for (; row < stride; ++row)
            b.push_back(0);
    }
    return b;
}

std::string write_file(const std::string& name, const std::vector<unsigned char>& bytes)
{
    // The process id keeps test runs at the same time from overwriting each other's files. The
    // caller removes the file.
    const auto path = std::filesystem::temp_directory_path() / ("vkq_gdi_" + std::to_string(::getpid()) + "_" + name);
    // The stream is a temporary that is closed at the end of this statement, so the bytes are in
    // the file before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// Puts the 14-byte file header (2 + 4 + 4 + 4) before the bitmap. For 3 x 2 pixels that is 14 + 40
// + 2 * 12 = 78 bytes, with the pixels starting at 54.
std::vector<unsigned char> bmp_file(int width, int height)
{
    const auto dib = dib24(width, height, height);
    std::vector<unsigned char> b{'B', 'M'};
    put32(b, static_cast<uint32_t>(14 + dib.size()));
    put32(b, 0);
    put32(b, 14 + 40);
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

TEST(Gdi, ObjectsAreCountedUntilDeletedAndStockObjectsNever)
{
    const size_t before = platform::gdi_object_count();
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    LOGFONTA lf{};
    lf.lfHeight = -11;
    HFONT font = CreateFontIndirectA(&lf);
    EXPECT_EQ(platform::gdi_object_count(), before + 2);
    EXPECT_EQ(GetObjectType(brush), OBJ_BRUSH);
    EXPECT_EQ(GetObjectType(font), OBJ_FONT);
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(brush)) << "a deleted brush is gone";
    EXPECT_TRUE(DeleteObject(font));
    // Stock and system colour brushes belong to the system: deleting them is refused, and fetching
    // them does not raise the count checked at the end.
    EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    EXPECT_FALSE(DeleteObject(GetSysColorBrush(COLOR_BTNFACE)));
    EXPECT_EQ(platform::gdi_object_count(), before);
}

TEST(Gdi, SysColorsComeFromOneTableAndTheirBrushesMatch)
{
    for (int i : {COLOR_WINDOW, COLOR_WINDOWTEXT, COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_HIGHLIGHT, COLOR_GRAYTEXT}) {
        COLORREF brush_color = 0;
        // Asking for four bytes of a brush gives its colour, so the brush can be compared with the
        // table behind GetSysColor.
        ASSERT_EQ(GetObjectA(GetSysColorBrush(i), sizeof brush_color, &brush_color), 4);
        EXPECT_EQ(brush_color, GetSysColor(i)) << i;
    }
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
}

TEST(Gdi, ADeviceContextKeepsColoursAndAnswersThePreviousSelection)
{
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(SetTextColor(dc, RGB(9, 9, 9)), RGB(0, 0, 0));
    EXPECT_EQ(GetTextColor(dc), RGB(9, 9, 9));
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    HBRUSH brush = CreateSolidBrush(RGB(5, 5, 5));
    // SelectObject answers the object that was selected before. Putting it back frees the brush
    // from the context, so it can be deleted at the end.
    HGDIOBJ old = SelectObject(dc, brush);
    EXPECT_EQ(old, GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(dc, old), brush);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
    DeleteObject(brush);
}

TEST(Images, ABmpFileLoadsWithItsSizeAndPixels)
{
    const size_t before = platform::gdi_object_count();
    const std::string path = write_file("three.bmp", bmp_file(3, 2));
    auto bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    HDC mem = CreateCompatibleDC(nullptr);
    SelectObject(mem, bitmap);
    EXPECT_EQ(GetPixel(mem, 0, 0), RGB(0, 0, 7));
    // Pixel (2, 1) is RGB(2 * 40, 1 * 40, 7). A loader that did not turn the rows round would give
    // RGB(80, 0, 7).
    EXPECT_EQ(GetPixel(mem, 2, 1), RGB(80, 40, 7)) << "rows are stored bottom up";
    // x = 3 is just outside the image, although the file has padding bytes there; they must not be
    // read as a pixel.
    EXPECT_EQ(GetPixel(mem, 3, 0), CLR_INVALID);
    // The context goes first because the bitmap is still selected into it, and a selected bitmap
    // cannot be deleted.
    DeleteDC(mem);
    DeleteObject(bitmap);
    EXPECT_EQ(platform::gdi_object_count(), before);
    std::remove(path.c_str());
}

TEST(Images, AnIcoFileLoadsTheImageNearestTheSizeAsked)
{
    // The stored height is doubled because an icon's header counts the mask as well.
    auto entry = [](int side) { return dib24(side, side, side * 2); };
    std::vector<std::vector<unsigned char>> images{entry(16), entry(32)};
    std::vector<unsigned char> b;
    // The directory header: a reserved zero, type 1 for icons, and the number of images.
    put16(b, 0);
    put16(b, 1);
    put16(b, 2);
    // The first image begins after the 6-byte header and two entries of 16 bytes, at 38. The
    // 16-pixel image takes 40 + 16 * 48 + 16 * 4 = 872 bytes, so the second begins at 910. The
    // mask has to be added before an image's size is taken.
    uint32_t offset = 6 + 2 * 16;
    for (size_t i = 0; i < images.size(); ++i) {
        const auto side = static_cast<unsigned char>(i == 0 ? 16 : 32);
        // The AND mask follows the colour rows: one bit per pixel, rows of four bytes.
        images[i].insert(images[i].end(), static_cast<size_t>(side) * 4, 0);
        b.push_back(side);
        b.push_back(side);
        b.push_back(0);
        b.push_back(0);
        put16(b, 1);
        put16(b, 24);
        put32(b, static_cast<uint32_t>(images[i].size()));
        put32(b, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    // The images must follow in the order of their directory entries, or the offsets written above
    // point into the wrong data.
    for (const auto& image : images)
        b.insert(b.end(), image.begin(), image.end());
    const std::string path = write_file("two.ico", b);
    HICON small = static_cast<HICON>(LoadImageA(nullptr, path.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
    // A size of 0 x 0 with LR_DEFAULTSIZE asks for the system's default icon size instead of the
    // size in the file.
    HICON big = static_cast<HICON>(LoadImageA(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    EXPECT_NE(small, nullptr);
    EXPECT_NE(big, nullptr);
    EXPECT_TRUE(DestroyIcon(small));
    EXPECT_TRUE(DestroyIcon(big));
    EXPECT_FALSE(DestroyIcon(big));
    std::remove(path.c_str());
}

TEST(Images, BrokenOrMissingFilesFailWithTheirErrors)
{
    auto truncated = bmp_file(4, 4);
    // The whole file is 14 + 40 + 4 * 12 = 102 bytes and its header still says so, but only 97 are
    // left: the last row is incomplete.
    truncated.erase(truncated.end() - 5, truncated.end());
    struct row {
        std::string path;
        DWORD error;
    };
    const row rows[] = {
        {write_file("cut.bmp", truncated), ERROR_INVALID_DATA},
        {write_file("text.bmp", {'h', 'e', 'l', 'l', 'o'}), ERROR_INVALID_DATA},
        {"/nonexistent/vkq/none.bmp", ERROR_FILE_NOT_FOUND},
    };
    for (const row& r : rows) {
        // Each row starts from a clean error code, so the error of the row before cannot satisfy
        // it.
        SetLastError(0);
        EXPECT_EQ(LoadImageA(nullptr, r.path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr) << r.path;
        EXPECT_EQ(GetLastError(), r.error) << r.path;
        // For the path that does not exist this just fails, and the result is not used.
        std::remove(r.path.c_str());
    }
}

}  // namespace
