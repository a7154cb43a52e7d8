// The two VARTYPE size tables.
#include "runtime/koFdtVarTypeSize.h"

#include <gtest/gtest.h>

// Checks byte and bit sizes separately, since neither follows from the other: VT_DATE has 8 bytes
// but 48 bits, and VT_HRESULT has 0 bytes but 32 bits.
TEST(VarTypeSize, BytesAndBitsByType)
{
    struct Row {
        VARTYPE vt;
        ULONG bytes;
        HRESULT bitsResult;
        ULONG bits;
    };
    const Row rows[] = {
        {VT_I1, 1, S_OK, 8},       {VT_BOOL, 2, S_OK, 16},   {VT_ERROR, 4, E_FAIL, 0}, {VT_UINT, 4, S_OK, 32},
        {VT_DATE, 8, S_OK, 48},    {VT_CY, 8, E_FAIL, 0},    {VT_UI8, 8, S_OK, 64},    {VT_HRESULT, 0, S_OK, 32},
        {VT_DECIMAL, 0, S_OK, 96}, {VT_BSTR, 0, E_FAIL, 0},  {VT_EMPTY, 0, E_FAIL, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(VarTypeByteSize(row.vt), row.bytes) << row.vt;
        ULONG bits = 0;
        EXPECT_EQ(VarTypeBitSize(row.vt, &bits), row.bitsResult) << row.vt;
        // On failure only the result code is checked, not what the output holds.
        if (row.bitsResult == S_OK) {
            EXPECT_EQ(bits, row.bits) << row.vt;
        }
    }
    EXPECT_EQ(VarTypeBitSize(VT_I4, nullptr), E_INVALIDARG);
}
