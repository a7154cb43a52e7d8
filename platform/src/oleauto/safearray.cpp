// SAFEARRAY: a descriptor with the bounds stored right-most dimension first, and a separate data
// block in which the left-most index varies fastest. The element VARTYPE lives in the 32-bit word
// just before the descriptor (FADF_HAVEVARTYPE). Arrays of BSTR, VARIANT and interfaces own their
// elements.
#include "platform/oleauto.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Room before the descriptor; the VARTYPE word sits at its end. 16 bytes keeps the descriptor aligned.
constexpr size_t header_size = 16;
// SafeArrayLock refuses to count past this, so cLocks cannot wrap round to 0 and make a locked
// array look free to SafeArrayDestroy or SafeArrayRedim.
constexpr ULONG max_locks = 0xFFFF;

// Returns 0 for a type that no array may hold. create_stored refuses such a type, so cbElements is
// not 0 in an array made here and SafeArrayRedim can divide by it.
size_t element_size(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// These flags, not the stored VARTYPE, decide how elements are freed and copied in clear_elements,
// copy_element and SafeArrayPutElement. A new element type that owns something needs a flag here
// and a branch in each of those three.
USHORT features_for(VARTYPE vt)
{
    USHORT f = FADF_HAVEVARTYPE;
    switch (vt) {
    case VT_BSTR: f |= FADF_BSTR; break;
    case VT_VARIANT: f |= FADF_VARIANT; break;
    case VT_UNKNOWN: f |= FADF_UNKNOWN; break;
    case VT_DISPATCH: f |= FADF_DISPATCH; break;
    default: break;
    }
    return f;
}

// Counts from the offset of rgsabound rather than from sizeof(SAFEARRAY), so the bounds are
// counted exactly once whatever length the struct declares for that array.
size_t descriptor_size(UINT cDims) { return offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND); }

// The pointer that calloc returned in allocate_descriptor. The descriptor must be freed through
// this, since psa itself points 16 bytes into the block.
unsigned char* block_of(SAFEARRAY* psa) { return reinterpret_cast<unsigned char*>(psa) - header_size; }

void store_vartype(SAFEARRAY* psa, VARTYPE vt)
{
    const DWORD word = vt;
    std::memcpy(reinterpret_cast<unsigned char*>(psa) - sizeof(DWORD), &word, sizeof(DWORD));
}

VARTYPE stored_vartype(SAFEARRAY* psa)
{
    DWORD word = 0;
    std::memcpy(&word, reinterpret_cast<unsigned char*>(psa) - sizeof(DWORD), sizeof(DWORD));
    return static_cast<VARTYPE>(word);
}

// Element count over all dimensions, or false when it does not fit in memory.
bool element_count(const SAFEARRAYBOUND* bounds, UINT cDims, size_t elemsize, size_t* count)
{
    // Each product is tested by division before it is made, so n cannot wrap. The c != 0 test
    // avoids dividing by zero; an empty dimension makes the count 0, which is a valid result. The
    // last test also keeps the byte size within half the range of size_t.
    size_t n = 1;
    for (UINT i = 0; i < cDims; ++i) {
        const size_t c = bounds[i].cElements;
        if (c != 0 && n > std::numeric_limits<size_t>::max() / c)
            return false;
        n *= c;
    }
    if (elemsize != 0 && n > (std::numeric_limits<size_t>::max() / 2) / elemsize)
        return false;
    *count = n;
    return true;
}

size_t total_elements(SAFEARRAY* psa)
{
    // Multiplies without an overflow test, relying on the bounds having passed element_count at
    // creation or the size check in SafeArrayRedim.
    size_t n = 1;
    for (UINT i = 0; i < psa->cDims; ++i)
        n *= psa->rgsabound[i].cElements;
    return n;
}

// Frees the owned content of `count` elements starting at `data`; the memory is left zeroed.
void clear_elements(SAFEARRAY* psa, void* data, size_t count)
{
    if (!data || count == 0)
        return;
    // Null entries need no special case for BSTR, as SysFreeString ignores null, but interface
    // pointers are tested before Release. Zeroing afterwards means that a second pass over the
    // same slots frees nothing twice.
    if (psa->fFeatures & FADF_BSTR) {
        auto* p = static_cast<BSTR*>(data);
        for (size_t i = 0; i < count; ++i)
            SysFreeString(p[i]);
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* p = static_cast<IUnknown**>(data);
        for (size_t i = 0; i < count; ++i)
            if (p[i])
                p[i]->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* p = static_cast<VARIANT*>(data);
        for (size_t i = 0; i < count; ++i)
            VariantClear(&p[i]);
    }
    std::memset(data, 0, count * psa->cbElements);
}

// Copies one element from `from` into the empty slot `to`, duplicating what the array owns.
HRESULT copy_element(SAFEARRAY* psa, void* to, const void* from)
{
    // The old content of the slot is overwritten without being released, which is why it must be
    // empty. The BSTR is copied by byte length, so embedded NUL characters and an odd last byte
    // survive.
    if (psa->fFeatures & FADF_BSTR) {
        BSTR source = *static_cast<const BSTR*>(from);
        BSTR copy = nullptr;
        if (source) {
            copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(to) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* source = *static_cast<IUnknown* const*>(from);
        if (source)
            source->AddRef();
        *static_cast<IUnknown**>(to) = source;
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* target = static_cast<VARIANT*>(to);
        VariantInit(target);
        return VariantCopy(target, static_cast<const VARIANT*>(from));
    } else {
        std::memcpy(to, from, psa->cbElements);
    }
    return S_OK;
}

// Address of the element at rgIndices (rgIndices[0] names the left-most dimension).
HRESULT element_address(SAFEARRAY* psa, const LONG* rgIndices, void** out)
{
    // The stride starts at 1 for the left-most dimension and grows by each dimension's size. With
    // 3 by 4 elements and lower bounds of 0, indices (2, 1) give 2 * 1 + 1 * 3 = element 5.
    size_t offset = 0;
    size_t stride = 1;
    for (UINT d = 0; d < psa->cDims; ++d) {
        // The left-most dimension is stored last.
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
        // Computed in 64 bits because the difference of two LONGs may not fit in a LONG, for
        // example with a lower bound far below zero.
        const int64_t rel = static_cast<int64_t>(rgIndices[d]) - b.lLbound;
        if (rel < 0 || rel >= static_cast<int64_t>(b.cElements))
            return DISP_E_BADINDEX;
        offset += static_cast<size_t>(rel) * stride;
        stride *= b.cElements;
    }
    *out = static_cast<unsigned char*>(psa->pvData) + offset * psa->cbElements;
    return S_OK;
}

// The element's address with the array locked, as the platform does while an element is copied in
// or out, so that a concurrent Destroy or Redim fails; the caller unlocks.
HRESULT lock_element(SAFEARRAY* psa, const LONG* rgIndices, void** element)
{
    // The index is checked before the lock is taken, so a failure from either step leaves no lock
    // for the caller to undo.
    const HRESULT hr = element_address(psa, rgIndices, element);
    if (FAILED(hr))
        return hr;
    return SafeArrayLock(psa);
}

SAFEARRAY* allocate_descriptor(VARTYPE vt, UINT cDims)
{
    auto* block = static_cast<unsigned char*>(std::calloc(1, header_size + descriptor_size(cDims)));
    if (!block)
        return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + header_size);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = features_for(vt);
    psa->cbElements = static_cast<ULONG>(element_size(vt));
    store_vartype(psa, vt);
    return psa;
}

// Creates an array whose bounds are given already in stored order (right-most first).
SAFEARRAY* create_stored(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* stored)
{
    // The dimension limit comes from cDims being stored as a USHORT. The bounds are checked before
    // anything is allocated.
    const size_t elemsize = element_size(vt);
    size_t count = 0;
    if (elemsize == 0 || cDims == 0 || cDims > 0xFFFF || !element_count(stored, cDims, elemsize, &count))
        return nullptr;
    SAFEARRAY* psa = allocate_descriptor(vt, cDims);
    if (!psa)
        return nullptr;
    std::memcpy(psa->rgsabound, stored, cDims * sizeof(SAFEARRAYBOUND));
    // An array without elements keeps a null pvData. Otherwise calloc gives null BSTRs and
    // interface pointers and VT_EMPTY VARIANTs, so a new array can be destroyed or written to at
    // once.
    if (count != 0) {
        psa->pvData = std::calloc(count, elemsize);
        if (!psa->pvData) {
            std::free(block_of(psa));
            return nullptr;
        }
    }
    return psa;
}

bool valid_dimension(SAFEARRAY* psa, UINT nDim) { return nDim >= 1 && nDim <= psa->cDims; }

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    if (!rgsabound || cDims == 0 || cDims > 0xFFFF)
        return nullptr;
    // The caller lists the left-most dimension first; the descriptor keeps it last.
    auto* stored = static_cast<SAFEARRAYBOUND*>(std::malloc(cDims * sizeof(SAFEARRAYBOUND)));
    if (!stored)
        return nullptr;
    // With two dimensions, rgsabound[0] goes to stored[1] and rgsabound[1] to stored[0]. The
    // caller's own array is not changed.
    for (UINT i = 0; i < cDims; ++i)
        stored[cDims - 1 - i] = rgsabound[i];
    SAFEARRAY* psa = create_stored(vt, cDims, stored);
    std::free(stored);
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND bound{cElements, lLbound};
    return create_stored(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    // The lock test comes before any element is released, so a refused call leaves the array
    // whole. VariantClear depends on this to keep a locked array in its VARIANT.
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    clear_elements(psa, psa->pvData, total_elements(psa));
    std::free(psa->pvData);
    std::free(block_of(psa));
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

// Dimensions are numbered from 1 at the left-most, so nDim 1 of a two-dimensional array reads
// rgsabound[1] and nDim 2 reads rgsabound[0].
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (!valid_dimension(psa, nDim))
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (!valid_dimension(psa, nDim))
        return DISP_E_BADINDEX;
    // An empty dimension yields one less than its lower bound: lLbound 0 with 0 elements gives -1.
    // The sum is made in 64 bits so that adding the count cannot overflow on the way.
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
    *plUbound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + static_cast<int64_t>(b.cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks >= max_locks)
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData)
        return E_INVALIDARG;
    // A successful call holds one lock until SafeArrayUnaccessData, and SafeArrayDestroy and
    // SafeArrayRedim fail meanwhile. The pointer handed out is null for an array without elements.
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData)
{
    if (!psa || !rgIndices || !ppvData)
        return E_INVALIDARG;
    // No lock is taken here, so the address is good only until the array is resized or destroyed;
    // a caller that keeps it should hold a lock.
    return element_address(psa, rgIndices, ppvData);
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!psa || !rgIndices || !pv)
        return E_INVALIDARG;
    void* element = nullptr;
    HRESULT hr = lock_element(psa, rgIndices, &element);
    if (FAILED(hr))
        return hr;
    // A VARIANT target must already be initialised, because its old content is cleared. For other
    // types pv is plain storage that is overwritten, and the caller then owns the BSTR copy or the
    // added interface reference.
    if (psa->fFeatures & FADF_VARIANT)
        hr = VariantCopy(static_cast<VARIANT*>(pv), static_cast<const VARIANT*>(element));  // clears pv first
    else
        hr = copy_element(psa, pv, element);
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!psa || !rgIndices)
        return E_INVALIDARG;
    // BSTR and interface elements are passed by value (pv is the BSTR or the pointer, null allowed);
    // every other element type is passed by address.
    const bool by_value = (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) != 0;
    if (!by_value && !pv)
        return E_INVALIDARG;
    void* element = nullptr;
    HRESULT hr = lock_element(psa, rgIndices, &element);
    if (FAILED(hr))
        return hr;
    if (psa->fFeatures & FADF_BSTR) {
        auto source = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        // The copy is made before the old element is freed, so pv may be the very BSTR held in
        // this slot, and running out of memory leaves the slot unchanged.
        if (source) {
            copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
            if (!copy)
                hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            SysFreeString(*static_cast<BSTR*>(element));
            *static_cast<BSTR*>(element) = copy;
        }
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* source = static_cast<IUnknown*>(pv);
        // AddRef comes before the old pointer's Release, so storing the same object again cannot
        // destroy it. The slot already holds the new pointer when Release runs.
        if (source)
            source->AddRef();
        IUnknown* old = std::exchange(*static_cast<IUnknown**>(element), source);
        if (old)
            old->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
        hr = VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
    } else {
        std::memcpy(element, pv, psa->cbElements);
    }
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew)
{
    if (!psa || !psaboundNew)
        return E_INVALIDARG;
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    if (psa->fFeatures & FADF_FIXEDSIZE)
        return DISP_E_ARRAYISLOCKED;

    // The right-most dimension (stored first) varies slowest, so resizing it only cuts or extends
    // the end of the data.
    const size_t old_count = total_elements(psa);
    // The number of elements for one step of the right-most dimension. For a stored bound of 4
    // over an inner size of 3, going to 2 cuts the count from 12 to 6, and elements 6 to 11 are
    // released.
    size_t inner = 1;
    for (UINT i = 1; i < psa->cDims; ++i)
        inner *= psa->rgsabound[i].cElements;
    const size_t cells = psaboundNew->cElements;
    if (inner != 0 && cells > (std::numeric_limits<size_t>::max() / 2) / psa->cbElements / inner)
        return E_OUTOFMEMORY;
    const size_t new_count = cells * inner;

    if (new_count != old_count) {
        if (new_count < old_count)
            clear_elements(psa, static_cast<unsigned char*>(psa->pvData) + new_count * psa->cbElements,
                           old_count - new_count);
        void* data = nullptr;
        if (new_count != 0) {
            // On failure realloc leaves the old block in place, so pvData stays valid. The cut
            // slots were zeroed, so a later destroy that still counts them finds nothing to
            // release.
            data = std::realloc(psa->pvData, new_count * psa->cbElements);
            if (!data)
                return E_OUTOFMEMORY;  // cut elements are already gone; the bound is unchanged
            if (new_count > old_count)
                std::memset(static_cast<unsigned char*>(data) + old_count * psa->cbElements, 0,
                            (new_count - old_count) * psa->cbElements);
        } else {
            // Zero elements are handled without realloc, whose result for size 0 varies, and
            // pvData becomes null as in create_stored.
            std::free(psa->pvData);
        }
        psa->pvData = data;
    }
    // Done even when the element count is unchanged, since the lower bound may differ.
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    // Without a stored VARTYPE the type is inferred from the ownership flags. An array that has
    // neither gives E_INVALIDARG, and so cannot be copied by SafeArrayCopy.
    if (psa->fFeatures & FADF_HAVEVARTYPE)
        *pvt = stored_vartype(psa);
    else if (psa->fFeatures & FADF_BSTR)
        *pvt = VT_BSTR;
    else if (psa->fFeatures & FADF_UNKNOWN)
        *pvt = VT_UNKNOWN;
    else if (psa->fFeatures & FADF_DISPATCH)
        *pvt = VT_DISPATCH;
    else if (psa->fFeatures & FADF_VARIANT)
        *pvt = VT_VARIANT;
    else
        return E_INVALIDARG;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    VARTYPE vt = VT_EMPTY;
    HRESULT hr = SafeArrayGetVartype(psa, &vt);
    if (FAILED(hr))
        return hr;
    // The bounds are already in stored order, so this goes past SafeArrayCreate, which would
    // reverse them.
    SAFEARRAY* copy = create_stored(vt, psa->cDims, psa->rgsabound);
    if (!copy)
        return E_OUTOFMEMORY;
    const size_t count = total_elements(psa);
    for (size_t i = 0; i < count; ++i) {
        hr = copy_element(copy, static_cast<unsigned char*>(copy->pvData) + i * copy->cbElements,
                          static_cast<const unsigned char*>(psa->pvData) + i * psa->cbElements);
        // The slots not yet reached are still zero from calloc, so destroying the partial copy
        // releases just the elements duplicated so far.
        if (FAILED(hr)) {
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}
