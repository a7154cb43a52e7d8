// The records of a DTM's function table, which the DTM class supplies and its function container
// keeps a copy of, and the text-or-resource-id that names, labels and help texts are given as.
#pragma once

#include "platform/fs.h"
#include "platform/oleauto.h"

#include <string_view>

namespace kofdt {

// A text given either as a string-resource id of the module or as an 8-bit text, told apart by a
// tag rather than by squeezing a pointer into 32 bits. The empty value is neither.
class ResourceText {
public:
    constexpr ResourceText() noexcept = default;
    // A string-resource id (0 is no id).
    static constexpr ResourceText FromId(UINT id) noexcept { return ResourceText(id, nullptr); }
    // An 8-bit text; null is the empty value.
    static constexpr ResourceText FromText(const char* text) noexcept { return ResourceText(0, text); }

    constexpr bool IsId() const noexcept { return m_text == nullptr && m_id != 0; }
    constexpr bool IsText() const noexcept { return m_text != nullptr; }
    constexpr bool IsEmpty() const noexcept { return !IsId() && !IsText(); }
    constexpr UINT Id() const noexcept { return m_id; }
    constexpr const char* Text() const noexcept { return m_text; }

private:
    constexpr ResourceText(UINT id, const char* text) noexcept : m_id(id), m_text(text) {}
    UINT m_id = 0;
    const char* m_text = nullptr;
};

// The string resource of id in module (null: the module holding this code), or the text itself,
// as a new BSTR. E_INVALIDARG for a null out pointer or the empty value; E_FAIL for an id the
// module's string table lacks.
HRESULT LoadResourceText(HINSTANCE module, const ResourceText& text, BSTR* result);

}  // namespace kofdt

// What a record of the function table stands for (0 ends the table).
enum FunctionRecordKind : LONG {
    frk_end = 0,
    frk_function = 1,
    frk_function_with_ui = 2,
    frk_standard_function = 3,
    frk_document = 4,
    frk_functions_group_begin = 5,
    frk_functions_group_end = 6,
    frk_standard_group_begin = 7,
    frk_standard_group_end = 8,
    frk_separator = 9,
};

// Status bits of a function record.
inline constexpr ULONG kFunctionEnabled = 0x1;
inline constexpr ULONG kFunctionHidden = 0x2;
inline constexpr ULONG kFunctionToggle = 0x4;
inline constexpr ULONG kFunctionChecked = 0x8;
inline constexpr ULONG kFunctionKeepsNoLock = 0x10;

// The handler of a function without user interface: run on the DTM object (its controlling
// IUnknown), synchronously in the frame's call.
using FunctionHandler = HRESULT (*)(IUnknown* dtm);

// One record of a function table.
struct SFunctionTableEntry {
    LONG kind = frk_end;
    LONG applicationId = 0;
    LONG functionId = 0;
    kofdt::ResourceText name;
    kofdt::ResourceText label;
    kofdt::ResourceText help;
    kofdt::ResourceText iconName;
    ULONG status = 0;
    ULONG minimumUserLevel = 0;
    ULONG phaseMask = 0;
    ULONG reserved = 0;
    FunctionHandler handler = nullptr;
    const GUID* clsid = nullptr;
    const char* progId = nullptr;
    BOOL printable = FALSE;
    BOOL resizable = FALSE;
    kofdt::ResourceText documentPath;
    const char* program = nullptr;
    const char* mimeType = nullptr;
};
