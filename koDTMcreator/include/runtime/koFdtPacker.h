// Records that pack themselves, field by field, into a VARIANT holding a one-dimensional SAFEARRAY
// of VARIANT (one element per field), so they can cross threads and live in parameter values.
#pragma once

#include "platform/oleauto.h"

// Base of every packable record. A record lists its fields once, in Serialize(), by calling one
// element function per field; the base runs that list to count, to pack and to unpack.
class CkoVAPacker {
public:
    virtual ~CkoVAPacker() = default;

    // Packs the record into *out (VT_ARRAY | VT_VARIANT); false leaves *out untouched.
    bool Pack(VARIANT* out);
    // Fills the record from a packed VARIANT, read in place. Element types must match exactly;
    // elements beyond the last field are ignored. A failed unpack may leave the record partly filled.
    bool Unpack(const VARIANT& in);

protected:
    CkoVAPacker() = default;
    CkoVAPacker(const CkoVAPacker&) : CkoVAPacker() {}
    CkoVAPacker& operator=(const CkoVAPacker&) { return *this; }

    // Calls one element function per field in the record's fixed order; false as soon as one fails.
    virtual bool Serialize() = 0;

    bool PackInt(LONG& field);
    bool PackUInt(ULONG& field);
    bool PackByte(BYTE& field);
    // Packs as VARIANT_TRUE/VARIANT_FALSE; any non-zero VT_BOOL unpacks as true.
    bool PackBool(bool& field);
    // The field owns its BSTR: unpacking frees the old text and keeps a copy; null stays null.
    bool PackBstr(BSTR& field);
    // Any element type. Unpacking throws the COM support exception when the copy into the field fails.
    bool PackVariant(VARIANT& field);
    // A nested record as a nested array. A nested pack that fails stores VT_EMPTY and goes on; an
    // element that is not an array leaves the nested record unchanged.
    bool PackRecord(CkoVAPacker& record);
    // True while Unpack runs Serialize: a record whose nested record depends on a field read
    // before it replaces that nested record here.
    bool IsUnpacking() const noexcept { return m_mode == ModeUnpack; }

private:
    enum Mode : ULONG { ModeCount = 0, ModePack = 1, ModeUnpack = 2 };

    // Stores a copy of the element (pack) at the current index and moves on.
    bool PutElement(VARIANT& element);
    // Fetches a copy of the element at the current index into an empty VARIANT and moves on.
    bool GetElement(VARIANT& element);

    // One field of an exact element type: counts it, stores the element make() fills in, or hands
    // a fetched element of that type to take().
    template <class Make, class Take>
    bool PackTyped(VARTYPE vt, Make make, Take take);
    // The element functions of fixed-size fields differ only in VARTYPE and VARIANT member.
    template <VARTYPE Vt, typename Field, typename Member>
    bool PackScalar(Field& field, Member VARIANT::*member);

    ULONG m_mode = ModeCount;
    ULONG m_index = 0;
    SAFEARRAY* m_array = nullptr;  // not owned
};
