// One row of a control's parameter map (`CActXParInfo`) and the life of a map: each control class
// builds its table once, keeps it for the life of the library, and hands every control object a
// heap copy of count + 1 rows whose last row is a default row (null name).
#pragma once

#include "platform/oleauto.h"
#include "platform/user.h"

#include <span>

// Row flags beside the parameter's own flag bits.
inline constexpr DWORD kRowWritable = 0x1;
inline constexpr DWORD kRowModified = 0x2;
inline constexpr DWORD kRowInvalid = 0x4;
inline constexpr DWORD kRowExcluded = 0x8;
inline constexpr DWORD kRowShownReadOnly = 0x80;
inline constexpr DWORD kRowUnconfirmed = 0x400;
inline constexpr DWORD kRowDefaultFlags = 0x71;
inline constexpr DWORD kRowDefaultOptions = 0x80000000u;

class CActXParInfo {
public:
    // A default row (no parameter, no name, no item).
    CActXParInfo() noexcept { VariantInit(&m_vEnumeration); }
    CActXParInfo(const CActXParInfo&) = delete;
    CActXParInfo& operator=(const CActXParInfo&) = delete;
    // Frees the name when the row owns it and clears the enumeration.
    virtual ~CActXParInfo();

    // Copies every field into target (whose own name and enumeration are freed first); an owned
    // name is copied onto the heap. The failure of the enumeration's copy fails the whole copy.
    HRESULT CopyTo(CActXParInfo& target) const;

    LONG m_lId = -1;
    const char* m_pszName = nullptr;
    BOOL m_bOwnsName = FALSE;
    UINT m_uControlId = 0;
    const char* m_pszFormat = nullptr;
    DWORD m_dwFlags = kRowDefaultFlags;
    BOOL m_bHasMarker = FALSE;
    HWND m_hControl = nullptr;
    HWND m_hMarker = nullptr;
    DWORD m_dwOptions = kRowDefaultOptions;
    USHORT m_usCheckKind = 0;
    VARIANT m_vEnumeration;
    DWORD m_dwStateMask = 0xFFFFFFFFu;
    ULONG m_ulRefreshInterval = 0;
    UINT m_uUnitItemId = 0;
    UINT m_uLabelItemId = 0;
};

namespace kofdt {

// Fills a row of a class's table: the parameter, its name, its dialog item (0 for none) and its
// format; every other field keeps the row default.
inline void SetParameterRow(CActXParInfo& row, ULONG id, const char* name, UINT controlId, const char* format) noexcept
{
    row.m_lId = static_cast<LONG>(id);
    row.m_pszName = name;
    row.m_uControlId = controlId;
    row.m_pszFormat = format;
}

// The number of rows of a table before its end row (the first row with a null name).
ULONG CountParameterRows(std::span<const CActXParInfo> table) noexcept;

// GetParameterMap over a class's table: the row count in *count (when given); the table itself
// without copy; with copy a new array of count + 1 rows (the last a default row), or null when
// memory or a row's copy fails. The caller deletes a copy with delete[].
CActXParInfo* ParameterMapOf(std::span<CActXParInfo> table, ULONG* count, BOOL copy);

}  // namespace kofdt
