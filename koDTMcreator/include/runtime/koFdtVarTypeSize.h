// Storage sizes of the VARTYPEs of the parameter model: bytes as stored in the variant stream
// form, bits as the online transfer counts them.
#pragma once

#include <iterator>

#include "platform/oleauto.h"

namespace kofdt::detail {

struct VarTypeSize {
    VARTYPE vt;
    ULONG bytes;  // 0: not a fixed-size type of the stream form
    ULONG bits;   // 0: no bit size
};

inline constexpr VarTypeSize kVarTypeSizes[] = {
    {VT_I1, 1, 8},    {VT_UI1, 1, 8},  {VT_I2, 2, 16},      {VT_BOOL, 2, 16},  {VT_UI2, 2, 16},
    {VT_I4, 4, 32},   {VT_R4, 4, 32},  {VT_ERROR, 4, 0},    {VT_UI4, 4, 32},   {VT_INT, 4, 32},
    {VT_UINT, 4, 32}, {VT_R8, 8, 64},  {VT_CY, 8, 0},       {VT_DATE, 8, 48},  {VT_I8, 8, 64},
    {VT_UI8, 8, 64},  {VT_HRESULT, 0, 32}, {VT_DECIMAL, 0, 96},
};

constexpr const VarTypeSize* find_var_type_size(VARTYPE vt)
{
    for (const VarTypeSize& row : kVarTypeSizes)
        if (row.vt == vt)
            return &row;
    return nullptr;
}

constexpr bool var_type_sizes_unique()
{
    for (size_t i = 0; i < std::size(kVarTypeSizes); ++i)
        for (size_t j = i + 1; j < std::size(kVarTypeSizes); ++j)
            if (kVarTypeSizes[i].vt == kVarTypeSizes[j].vt)
                return false;
    return true;
}
static_assert(var_type_sizes_unique());

}  // namespace kofdt::detail

// Bytes of a fixed-size value; 0 for every other type.
constexpr ULONG VarTypeByteSize(VARTYPE vt)
{
    const auto* row = kofdt::detail::find_var_type_size(vt);
    return row ? row->bytes : 0;
}

// Bits of a value for the online transfer (VT_DATE counts 48); E_FAIL for a type without one.
constexpr HRESULT VarTypeBitSize(VARTYPE vt, ULONG* size)
{
    if (size == nullptr)
        return E_INVALIDARG;
    const auto* row = kofdt::detail::find_var_type_size(vt);
    if (row == nullptr || row->bits == 0)
        return E_FAIL;
    *size = row->bits;
    return S_OK;
}
