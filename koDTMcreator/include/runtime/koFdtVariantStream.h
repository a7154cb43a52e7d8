// The byte form in which stored data sets hold their values: each value as its VARTYPE (2 bytes,
// little-endian) followed by a body by type (fixed bytes, a counted UTF-16 text, hexadecimal text
// for byte arrays, an element count and the elements for other arrays, OLE's stream form for
// objects).
//
// Stored data is outside input: every count and length is checked against the bytes left in the
// stream before anything is allocated, arrays nest at most kMaxStreamNesting deep, and no object is
// ever created from a stored CLSID (every stored object reads as null, as a class that is not
// registered does).
#pragma once

#include "platform/oleauto.h"
#include "platform/stream.h"

inline constexpr int kMaxStreamNesting = 32;

// Writes any value, one-dimensional arrays included. A failure may leave a partly written value.
HRESULT WriteVariantToStream(IStream* stream, const VARIANT& value);
// Clears *out, then reads one value, arrays included. On failure *out is VT_EMPTY.
HRESULT ReadVariantFromStream(IStream* stream, VARIANT* out);

namespace kofdt::detail {

// What differs between the two families of readers and writers: the generic pair above, and the
// typed value's pair, which writes arrays other than byte arrays as text and converts texts back
// with the extended conversion.
struct VariantStreamRules {
    bool arrays;  // other arrays are written and read with an element count
    // Converts a text read back to the stored type.
    HRESULT (*convert_back)(VARIANT* converted, const VARIANT& text, VARTYPE stored);
    // Byte arrays: true reads an empty text as an array of 0 elements, false as VT_EMPTY with S_FALSE.
    bool empty_bytes_as_array;
};

HRESULT write_variant(IStream* stream, const VARIANT& value, const VariantStreamRules& rules, int depth);
HRESULT read_variant(IStream* stream, VARIANT* out, const VariantStreamRules& rules, int depth);

// The text form: a 4-byte byte count (characters and terminator), the UTF-16LE characters, a zero.
HRESULT write_text_form(IStream* stream, BSTR text);
// Reads a text form; on every failure the stream is set back to where the text began.
HRESULT read_text_form(IStream* stream, BSTR* text);

}  // namespace kofdt::detail
