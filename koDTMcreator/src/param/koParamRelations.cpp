#include "param/koParamRelations.h"

#include <cstdint>
#include <limits>

namespace kofdt::relation {
namespace {

bool IsSpace(char16_t c) noexcept
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The next token from pos: up to the next "," anywhere in the rest, else the next ")", else the
// end. pos moves past the separator. False when the list ends after this token (no separator, or
// the separator was the text's last character).
bool NextToken(std::u16string_view text, size_t& pos, std::u16string_view& token) noexcept
{
    const std::u16string_view rest = text.substr(pos);
    size_t separator = rest.find(u',');
    if (separator == std::u16string_view::npos)
        separator = rest.find(u')');
    if (separator == std::u16string_view::npos) {
        token = rest;
        pos = text.size();
        return false;
    }
    token = rest.substr(0, separator);
    pos += separator + 1;
    return pos < text.size();
}

}  // namespace

DWORD ReadNumber(std::u16string_view token) noexcept
{
    size_t i = 0;
    while (i < token.size() && IsSpace(token[i]))
        ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == u'+' || token[i] == u'-')) {
        negative = token[i] == u'-';
        ++i;
    }
    // Accumulated in 64 bits and held just beyond the 32-bit range, so long digit runs cannot wrap.
    constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 2;
    int64_t magnitude = 0;
    for (; i < token.size() && token[i] >= u'0' && token[i] <= u'9'; ++i) {
        magnitude = magnitude * 10 + (token[i] - u'0');
        if (magnitude > kCap)
            magnitude = kCap;
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max())
        value = std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        value = std::numeric_limits<int32_t>::min();
    return static_cast<DWORD>(static_cast<int32_t>(value));
}

HRESULT ParseUpdateList(std::u16string_view text, std::vector<DWORD>& ids)
{
    const size_t key = text.find(kUpdateKey);
    if (key == std::u16string_view::npos || text.size() <= kUpdateKey.size())
        return E_INVALIDARG;
    size_t pos = key + kUpdateKey.size();
    std::u16string_view token;
    bool more = true;
    while (more) {
        more = NextToken(text, pos, token);
        ids.push_back(ReadNumber(token));
    }
    return S_OK;
}

HRESULT ParseRelationList(std::u16string_view text, std::vector<SRelationPair>& pairs)
{
    const size_t key = text.find(kRelationKey);
    if (key == std::u16string_view::npos)
        return E_INVALIDARG;
    size_t pos = key + kRelationKey.size();
    for (;;) {
        const size_t comma = text.find(u',', pos);
        if (comma == std::u16string_view::npos || comma + 1 == text.size())
            return S_OK;
        const DWORD kind = ReadNumber(text.substr(pos, comma - pos));
        pos = comma + 1;
        std::u16string_view token;
        const bool more = NextToken(text, pos, token);
        pairs.push_back({kind, ReadNumber(token)});
        if (!more)
            return S_OK;
    }
}

std::u16string_view ExpressionText(const VARIANT& expression) noexcept
{
    if (expression.vt != VT_BSTR || !expression.bstrVal)
        return {};
    return {expression.bstrVal, SysStringLen(expression.bstrVal)};
}

bool CRelationState::Record(DWORD kind, DWORD relatedId, DWORD reason, DWORD ownerId)
{
    if (!IsKnownKind(kind))
        return false;
    std::vector<SPendingRelation>& list = m_pending[kind - 1];
    if (kind == kNotify10011) {
        if (!list.empty())
            return false;
    } else {
        for (const SPendingRelation& pending : list)
            if (pending.relatedId == relatedId)
                return false;
    }
    list.push_back({relatedId, reason, ownerId});
    return true;
}

void CRelationState::ClearPending() noexcept
{
    for (auto& list : m_pending)
        list.clear();
}

}  // namespace kofdt::relation
