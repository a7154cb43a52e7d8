/*
 * Converts a record to a VARIANT that holds an array of VARIANTs, and back, with one Serialize
 * routine serving both directions. Pack runs Serialize twice, first to count the slots and then to
 * fill them; Unpack runs it once to read. The field methods act according to m_mode and share
 * m_index and m_array, so the order in which Serialize calls them decides which slot a field gets.
 * m_array is only borrowed for the length of a run.
 */
#include "runtime/koFdtPacker.h"

#include "platform/comutil.h"
#include "platform/holder.h"

// The target is cleared and written only after both passes succeed, so on failure it keeps its old
// value.
bool CkoVAPacker::Pack(VARIANT* out)
{
    if (out == nullptr)
        return false;

    m_mode = ModeCount;
    m_index = 0;
    m_array = nullptr;
    if (!Serialize())
        return false;

    // After the counting pass m_index is the number of slots: three counted fields give an array
    // with indexes 0 to 2.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, m_index);
    if (array == nullptr)
        return false;
    platform::unique_variant packed;
    packed.get()->vt = VT_ARRAY | VT_VARIANT;
    packed.get()->parray = array;

    m_mode = ModePack;
    // The second pass must start at slot 0 again, or the first put would already lie beyond the
    // array.
    m_index = 0;
    m_array = array;
    const bool ok = Serialize();
    m_array = nullptr;
    if (!ok)
        return false;

    VariantClear(out);
    *out = packed.release();
    return true;
}

// Fields read before a failure keep their new values. Elements left over after Serialize are not
// reported.
bool CkoVAPacker::Unpack(const VARIANT& in)
{
    if (in.vt != (VT_ARRAY | VT_VARIANT) || in.parray == nullptr)
        return false;
    m_mode = ModeUnpack;
    m_index = 0;
    m_array = in.parray;
    const bool ok = Serialize();
    m_array = nullptr;
    return ok;
}

bool CkoVAPacker::PutElement(VARIANT& element)
{
    LONG index = static_cast<LONG>(m_index);
    if (FAILED(SafeArrayPutElement(m_array, &index, &element)))
        return false;
    ++m_index;
    return true;
}

bool CkoVAPacker::GetElement(VARIANT& element)
{
    LONG index = static_cast<LONG>(m_index);
    if (FAILED(SafeArrayGetElement(m_array, &index, &element)))
        return false;
    ++m_index;
    return true;
}

template <class Make, class Take>
bool CkoVAPacker::PackTyped(VARTYPE vt, Make make, Take take)
{
    switch (m_mode) {
    case ModeCount:
        ++m_index;
        return true;
    case ModePack: {
        // SafeArrayPutElement copies the element, so make() may lend it the field's own text.
        VARIANT element;
        VariantInit(&element);
        element.vt = vt;
        make(element);
        return PutElement(element);
    }
    // Reading demands the exact type: a VT_I2 element is refused for a VT_I4 field, not converted.
    // GetElement yields a copy, so the source array is left unchanged.
    default: {
        platform::unique_variant element;
        if (!GetElement(*element.get()) || element.get()->vt != vt)
            return false;
        take(*element.get());
        return true;
    }
    }
}

template <VARTYPE Vt, typename Field, typename Member>
bool CkoVAPacker::PackScalar(Field& field, Member VARIANT::*member)
{
    return PackTyped(
        Vt, [&](VARIANT& element) { element.*member = static_cast<Member>(field); },
        [&](VARIANT& element) { field = static_cast<Field>(element.*member); });
}

bool CkoVAPacker::PackInt(LONG& field) { return PackScalar<VT_I4>(field, &VARIANT::lVal); }
bool CkoVAPacker::PackUInt(ULONG& field) { return PackScalar<VT_UI4>(field, &VARIANT::ulVal); }
bool CkoVAPacker::PackByte(BYTE& field) { return PackScalar<VT_UI1>(field, &VARIANT::bVal); }

bool CkoVAPacker::PackBool(bool& field)
{
    return PackTyped(
        VT_BOOL, [&](VARIANT& element) { element.boolVal = field ? VARIANT_TRUE : VARIANT_FALSE; },
        [&](VARIANT& element) { field = element.boolVal != 0; });
}

bool CkoVAPacker::PackBstr(BSTR& field)
{
    return PackTyped(
        VT_BSTR, [&](VARIANT& element) { element.bstrVal = field; },
        [&](VARIANT& element) {
            SysFreeString(field);
            field = element.bstrVal;
            element.vt = VT_EMPTY;  // the text now belongs to the field
        });
}

// Accepts a value of whatever type it holds. A failed copy into the field raises a COM error
// instead of returning false.
bool CkoVAPacker::PackVariant(VARIANT& field)
{
    switch (m_mode) {
    case ModeCount:
        ++m_index;
        return true;
    case ModePack:
        return PutElement(field);
    default: {
        platform::unique_variant element;
        if (!GetElement(*element.get()))
            return false;
        const HRESULT hr = VariantCopy(&field, element.get());
        if (FAILED(hr))
            _com_issue_error(hr);
        return true;
    }
    }
}

// A nested record takes one slot in the parent whatever its own field count, because its Pack and
// Unpack work with the record's own index and array.
bool CkoVAPacker::PackRecord(CkoVAPacker& record)
{
    switch (m_mode) {
    case ModeCount:
        ++m_index;
        return true;
    case ModePack: {
        platform::unique_variant element;
        record.Pack(element.get());  // a failed nested pack leaves the element empty
        return PutElement(*element.get());
    }
    default: {
        platform::unique_variant element;
        if (!GetElement(*element.get()))
            return false;
        if (element.get()->vt == (VT_ARRAY | VT_VARIANT))
            record.Unpack(*element.get());  // its answer does not count, as for a failed nested pack
        return true;
    }
    }
}
