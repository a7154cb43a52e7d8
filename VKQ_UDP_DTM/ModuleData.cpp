/*
 * Turns a terminal's comma-separated module reply into a record, and a list of such records into
 * one VARIANT array. The constructor does the parsing; packing goes through each record's
 * Serialize.
 */
#include "ModuleData.h"

#include <cctype>

#include "platform/holder.h"

namespace {

// A decimal number as the terminal writes it: leading blanks and a sign accepted, conversion stops
// at the first other character, no digits give 0. At most 49 characters are looked at.
ULONG parse_module_number(std::string_view text)
{
    text = text.substr(0, 49);
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    // Masking at each step keeps the value modulo 2^32: "4294967297" gives 1, and "-1" ends as
    // 0xFFFFFFFF.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + static_cast<uint64_t>(text[i] - '0')) & 0xFFFFFFFFu;  // wraps as a 32-bit field
    const auto bits = static_cast<ULONG>(value);
    return negative ? static_cast<ULONG>(0u - bits) : bits;
}

}  // namespace

CModuleData::CModuleData(std::string_view reply)
{
    const size_t first = reply.find(',');
    if (first == std::string_view::npos)
        return;
    // A number counts only when a comma follows it. "1,2,ab,c,d" gives 1, 2, "ab" and "c,d", while
    // "1,2" sets Number1 alone.
    Number1 = parse_module_number(reply.substr(0, first));
    const size_t second = reply.find(',', first + 1);
    if (second == std::string_view::npos)
        return;
    Number2 = parse_module_number(reply.substr(first + 1, second - first - 1));
    const size_t third = reply.find(',', second + 1);
    if (third == std::string_view::npos)
        return;
    Text1 = std::string(reply.substr(second + 1, third - second - 1));
    Text2 = std::string(reply.substr(third + 1));
}

bool PackModuleDataVector(const std::vector<CModuleData>& modules, VARIANT* out)
{
    if (out == nullptr)
        return false;
    platform::unique_safearray array(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(modules.size())));
    if (!array)
        return false;
    for (size_t i = 0; i < modules.size(); ++i) {
        // Packing needs a record that is not const, hence the copy. SafeArrayPutElement copies the
        // element too, so each one is freed at the end of its turn.
        CModuleData record(modules[i]);
        platform::unique_variant element;
        LONG index = static_cast<LONG>(i);
        if (!record.Pack(element.get()) || FAILED(SafeArrayPutElement(array.get(), &index, element.get())))
            return false;
    }
    // Reached only once every record is stored. out must be an initialised VARIANT, and it takes
    // over the array here.
    VariantClear(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array.release();
    return true;
}
