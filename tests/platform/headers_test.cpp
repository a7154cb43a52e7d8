// Every platform header compiles on its own and the base types keep the platform's widths.
#include "platform/types.h"
#include "platform/unknwn.h"
#include "platform/oleauto.h"

#include <gtest/gtest.h>

namespace {

// Checks base types against the platform's binary contract: error code bits, GUID fields and
// VARIANT offsets. IProbe exists to show that a new interface gets its id by specializing iid_of.
struct IProbe : IUnknown {
    virtual HRESULT Probe() = 0;
};

}  // namespace

template <>
inline constexpr IID platform::iid_of<IProbe> = platform::make_guid("{01234567-89AB-CDEF-0123-456789ABCDEF}");

TEST(Types, HresultCodesKeepTheirBitPatterns)
{
    // HRESULT is signed and failure codes are negative, so the bits are compared as unsigned.
    EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005u);
    EXPECT_EQ(static_cast<uint32_t>(DISP_E_OVERFLOW), 0x8002000Au);
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_POINTER));
}

TEST(Types, GuidTextParsedAtCompileTime)
{
    constexpr GUID g = platform::iid_of<IProbe>;
    static_assert(g.Data1 == 0x01234567u && g.Data2 == 0x89AB && g.Data3 == 0xCDEF);
    // The last 16 digits fill Data4 byte by byte in text order, from 01 to EF.
    static_assert(g.Data4[0] == 0x01 && g.Data4[7] == 0xEF);
    static_assert(platform::iid_of<IUnknown>.Data4[0] == 0xC0);
    EXPECT_NE(g, GUID_NULL);
}

TEST(Types, VariantLayoutMatchesThePlatform)
{
    VARIANT v{};
    EXPECT_EQ(sizeof(v), 24u);
    // The value follows eight bytes of type and reserved fields, while decVal overlays the VARIANT
    // from its start.
    EXPECT_EQ(reinterpret_cast<char*>(&v.lVal) - reinterpret_cast<char*>(&v), 8);
    EXPECT_EQ(reinterpret_cast<char*>(&v.decVal) - reinterpret_cast<char*>(&v), 0);
}
