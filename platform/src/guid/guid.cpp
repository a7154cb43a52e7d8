// UUIDs: random creation and the text forms.
#include "platform/guid.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Converts GUIDs to and from text and makes random ones, for the Windows-style calls and the
// platform functions alike. Output goes through write_plain, which fills exactly 36 characters and
// leaves braces, NUL and buffer size to its callers. Input goes through parse, which checks length
// and braces before parse_plain reads fixed positions. The templates serve narrow and UTF-16 text
// with the same code. Text from to_string is the caller's until it goes back through free_string.
constexpr char upper_digits[] = "0123456789ABCDEF";
constexpr char lower_digits[] = "0123456789abcdef";

// The 36-character form into `out` (no NUL).
template <typename Ch>
void write_plain(const GUID& g, Ch* out, const char* digits)
{
    int pos = 0;
    // Writes the low `count` hex digits of a value, highest first and zero-padded: 0x1A with count
    // 8 gives "0000001A".
    auto put = [&](uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            out[pos++] = static_cast<Ch>(digits[(value >> (4 * i)) & 0xF]);
    };
    put(g.Data1, 8);
    out[pos++] = Ch('-');
    put(g.Data2, 4);
    out[pos++] = Ch('-');
    put(g.Data3, 4);
    out[pos++] = Ch('-');
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    out[pos++] = Ch('-');
    for (int i = 2; i < 8; ++i)
        put(g.Data4[i], 2);
}

// The digit's value in either case, or -1 for any other character.
template <typename Ch>
int hex_value(Ch c)
{
    if (c >= Ch('0') && c <= Ch('9'))
        return static_cast<int>(c - Ch('0'));
    if (c >= Ch('a') && c <= Ch('f'))
        return static_cast<int>(c - Ch('a')) + 10;
    if (c >= Ch('A') && c <= Ch('F'))
        return static_cast<int>(c - Ch('A')) + 10;
    return -1;
}

// Reads up to s[35] with no length check, so the caller must supply 36 characters. `out` is
// written only on success.
template <typename Ch>
bool parse_plain(const Ch* s, GUID& out)
{
    GUID g{};
    uint64_t fields[11] = {};
    // Field layout: 8-4-4-2 2-2 2 2 2 2 2 (Data4 split into bytes).
    static constexpr int starts[11] = {0, 9, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    static constexpr int lengths[11] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
    if (s[8] != Ch('-') || s[13] != Ch('-') || s[18] != Ch('-') || s[23] != Ch('-'))
        return false;
    for (int f = 0; f < 11; ++f) {
        for (int i = 0; i < lengths[f]; ++i) {
            const int v = hex_value(s[starts[f] + i]);
            if (v < 0)
                return false;
            // Each digit shifts the earlier ones up by four bits: "1A" goes 0x1, then 0x1A. The
            // longest field has 8 digits, so the narrowing casts below lose nothing.
            fields[f] = (fields[f] << 4) | static_cast<uint64_t>(v);
        }
    }
    g.Data1 = static_cast<uint32_t>(fields[0]);
    g.Data2 = static_cast<uint16_t>(fields[1]);
    g.Data3 = static_cast<uint16_t>(fields[2]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(fields[3 + i]);
    out = g;
    return true;
}

// Length picks the form: 36 characters are plain, 38 are braced. A form other than plain or braced
// lets both through, and spaces or trailing text fail by length alone.
template <typename Ch>
bool parse(std::basic_string_view<Ch> text, GUID& guid, platform::guid_text_form form)
{
    if (text.size() == 36 && form != platform::guid_form_braced)
        return parse_plain(text.data(), guid);
    if (text.size() == 38 && form != platform::guid_form_plain && text.front() == Ch('{') && text.back() == Ch('}'))
        return parse_plain(text.data() + 1, guid);
    return false;
}

template <typename Ch>
size_t length_of(const Ch* s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

template <typename Ch>
RPC_STATUS from_string(const Ch* text, UUID* uuid)
{
    if (!uuid)
        return RPC_S_INVALID_ARG;
    // Null text is not an error: it yields the nil UUID.
    if (!text) {
        *uuid = GUID_NULL;
        return RPC_S_OK;
    }
    // The caller must pass plain text here, as braces are refused; on failure *uuid keeps its old
    // value.
    GUID g{};
    if (!parse(std::basic_string_view<Ch>(text, length_of(text)), g, platform::guid_form_plain))
        return RPC_S_INVALID_STRING_UUID;
    *uuid = g;
    return RPC_S_OK;
}

template <typename Ch>
RPC_STATUS to_string(const UUID* uuid, Ch** out)
{
    if (!uuid || !out)
        return RPC_S_INVALID_ARG;
    // Room for 36 characters and the NUL. It comes from malloc because free_string releases it
    // with free.
    auto* text = static_cast<Ch*>(std::malloc(37 * sizeof(Ch)));
    if (!text)
        return RPC_S_OUT_OF_MEMORY;
    write_plain(*uuid, text, lower_digits);
    text[36] = 0;
    *out = text;
    return RPC_S_OK;
}

// Frees what to_string handed out (std::malloc'd) and clears the caller's pointer.
template <typename Ch>
RPC_STATUS free_string(Ch** string)
{
    if (!string)
        return RPC_S_INVALID_ARG;
    // free accepts null, so a pointer that was already cleared can be passed again.
    std::free(*string);
    *string = nullptr;
    return RPC_S_OK;
}

}  // namespace

RPC_STATUS UuidCreate(UUID* Uuid)
{
    if (!Uuid)
        return RPC_S_INVALID_ARG;
    *Uuid = platform::new_guid();
    return RPC_S_OK;
}

RPC_STATUS UuidCreateNil(UUID* NilUuid)
{
    if (!NilUuid)
        return RPC_S_INVALID_ARG;
    *NilUuid = GUID_NULL;
    return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid) { return to_string(Uuid, StringUuid); }
RPC_STATUS UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid) { return to_string(Uuid, StringUuid); }

RPC_STATUS UuidFromStringA(RPC_CSTR StringUuid, UUID* Uuid)
{
    // The cast selects the char instantiation, since the parser works on plain characters.
    return from_string(reinterpret_cast<const char*>(StringUuid), Uuid);
}
RPC_STATUS UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid) { return from_string<char16_t>(StringUuid, Uuid); }

RPC_STATUS RpcStringFreeA(RPC_CSTR* String) { return free_string(String); }
RPC_STATUS RpcStringFreeW(RPC_WSTR* String) { return free_string(String); }

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    // 39 is 36 characters, two braces and the NUL. cchMax counts characters, not bytes, and a
    // smaller buffer is left untouched.
    if (!lpsz || cchMax < 39)
        return 0;
    lpsz[0] = u'{';
    write_plain(rguid, lpsz + 1, upper_digits);
    lpsz[37] = u'}';
    lpsz[38] = 0;
    // The count returned includes the NUL.
    return 39;
}

namespace platform {

std::string guid_to_string(const GUID& guid, bool braces)
{
    // Sized in full up front because write_plain stores through a raw pointer; with braces the
    // text starts one character in, leaving both ends free.
    std::string out(braces ? 38 : 36, '\0');
    write_plain(guid, out.data() + (braces ? 1 : 0), upper_digits);
    if (braces) {
        out.front() = '{';
        out.back() = '}';
    }
    return out;
}

std::u16string guid_to_u16string(const GUID& guid, bool braces)
{
    std::u16string out(braces ? 38 : 36, u'\0');
    write_plain(guid, out.data() + (braces ? 1 : 0), upper_digits);
    if (braces) {
        out.front() = u'{';
        out.back() = u'}';
    }
    return out;
}

bool try_parse_guid(std::string_view text, GUID& guid, guid_text_form form) { return parse(text, guid, form); }
bool try_parse_guid(std::u16string_view text, GUID& guid, guid_text_form form) { return parse(text, guid, form); }

GUID new_guid()
{
    // One source per thread: std::random_device is not safe to share between threads.
    thread_local std::random_device source;
    // Four 32-bit words fill the 16 bytes of a GUID, all of them random until the version and
    // variant bits are set.
    uint32_t words[4];
    for (uint32_t& w : words)
        w = source();
    GUID g{};
    std::memcpy(&g, words, sizeof g);
    // Only the top four bits are replaced: 0xABCD becomes 0x4BCD, so the third group of the text
    // starts with 4.
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4
    // Only the top two bits are fixed, to binary 10: 0xFF becomes 0xBF, so the fourth group starts
    // with 8, 9, A or B.
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // variant 1
    return g;
}

}  // namespace platform
