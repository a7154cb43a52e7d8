// The out-of-line parts of the communication engine.
#include "channel/koFdtCommunication.h"

namespace kofdt {

// Makes, checks and compares the UUID texts used as communication references, and tests a parent's
// state. Comparison folds only ASCII letters, so it does not depend on the locale. Texts of any
// length but kReferenceChars never match, not even themselves.
bool SameReference(std::u16string_view a, std::u16string_view b) noexcept
{
    if (a.size() != kReferenceChars || b.size() != kReferenceChars)
        return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    for (size_t i = 0; i < kReferenceChars; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// uuid may be null when only the check is wanted, and it is written only on success.
bool IsUuidText(BSTR text, GUID* uuid)
{
    if (!text)
        return false;
    std::string narrow = platform::to_utf8(platform::bstr_view(text));
    GUID parsed{};
    if (UuidFromStringA(reinterpret_cast<RPC_CSTR>(narrow.data()), &parsed) != RPC_S_OK)
        return false;
    if (uuid)
        *uuid = parsed;
    return true;
}

HRESULT NewCommunicationReference(BSTR* reference)
{
    if (!reference)
        return E_POINTER;
    *reference = nullptr;
    UUID uuid{};
    const RPC_STATUS created = UuidCreate(&uuid);
    // RPC_S_UUID_LOCAL_ONLY still delivers a UUID, unique on this computer only, and is accepted.
    if (created != RPC_S_OK && created != RPC_S_UUID_LOCAL_ONLY)
        return E_FAIL;
    RPC_CSTR text = nullptr;
    if (UuidToStringA(&uuid, &text) != RPC_S_OK || !text)
        return E_FAIL;
    const std::u16string wide = platform::to_utf16(reinterpret_cast<const char*>(text));
    RpcStringFreeA(&text);
    if (wide.empty())
        return E_FAIL;
    *reference = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *reference ? S_OK : E_OUTOFMEMORY;
}

// Both bounds are inclusive; a null parent or a failed GetState gives false.
bool ParentStateIn(IDtm* parent, LONG first, LONG last)
{
    CComQIPtr<IkoFdtBaseDTM> base(parent);
    LONG state = 0;
    return base && SUCCEEDED(base->GetState(&state)) && state >= first && state <= last;
}

}  // namespace kofdt
