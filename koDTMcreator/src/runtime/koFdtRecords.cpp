/*
 * Manages the strings and VARIANTs held by the record types and converts a list of
 * SParamUpdateInfo to and from an array of VARIANTs. In that array each element is itself the
 * array made by the record's Pack, and Unpack reads it back. The constructors copy the texts they
 * are given and the destructors free them, so a record does not depend on its caller's strings.
 * Failed copies raise a COM error, while the list functions report failures they detect as
 * HRESULTs.
 */
#include "runtime/koFdtRecords.h"

#include "platform/com.h"
#include "platform/comutil.h"

namespace {

BSTR copy_text(const OLECHAR* text)
{
    if (text == nullptr)
        return nullptr;
    BSTR copy = SysAllocString(text);
    if (copy == nullptr)
        _com_issue_error(E_OUTOFMEMORY);
    return copy;
}

// Copies by stored length, so embedded zeros survive, and null stays null instead of becoming an
// empty text.
BSTR copy_bstr(BSTR text)
{
    if (text == nullptr)
        return nullptr;
    BSTR copy = SysAllocStringLen(text, SysStringLen(text));
    if (copy == nullptr)
        _com_issue_error(E_OUTOFMEMORY);
    return copy;
}

void copy_variant(VARIANT& target, const VARIANT& source)
{
    const HRESULT hr = VariantCopy(&target, &source);
    if (FAILED(hr))
        _com_issue_error(hr);
}

}  // namespace

// The list is taken over and emptied before anything is checked, so the caller's records are gone
// even when the call fails. The output is replaced only once the whole array has been built.
HRESULT PackParamUpdateInfoList(std::vector<SParamUpdateInfo>& list, VARIANT* out)
{
    std::vector<SParamUpdateInfo> records = std::move(list);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    list.clear();
    if (out == nullptr)
        return E_POINTER;
    platform::unique_safearray array(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(records.size())));
    if (!array)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < records.size(); ++i) {
        platform::unique_variant element;
        LONG index = static_cast<LONG>(i);
        if (!records[i].Pack(element.get()) || FAILED(SafeArrayPutElement(array.get(), &index, element.get())))
            return E_FAIL;
    }
    VariantClear(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array.release();
    return S_OK;
}

// VT_EMPTY stands for an empty list. If an element fails, the records read before it stay in the
// list.
HRESULT UnpackParamUpdateInfoList(std::vector<SParamUpdateInfo>& list, const VARIANT& value)
{
    list.clear();
    if (value.vt == VT_EMPTY)
        return S_OK;
    if (value.vt != (VT_ARRAY | VT_VARIANT) || value.parray == nullptr)
        return E_INVALIDARG;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(value.parray, 1, &upper)))
        return E_INVALIDARG;
    // The bounds come from the array, so it need not start at 0. An empty one has upper = lower -
    // 1 and the loop does not run.
    for (LONG index = lower; index <= upper; ++index) {
        platform::unique_variant element;
        RETURN_IF_FAILED(SafeArrayGetElement(value.parray, &index, element.get()));
        SParamUpdateInfo record;
        if (element.get()->vt != (VT_ARRAY | VT_VARIANT) || !record.Unpack(*element.get()))
            return E_FAIL;
        list.push_back(record);
    }
    return S_OK;
}

SOnlineParamData::SOnlineParamData(const OLECHAR* invokeId, const OLECHAR* request)
    : bsInvokeId(copy_text(invokeId)), bsRequest(copy_text(request))
{
}

SOnlineParamData::SOnlineParamData(const SOnlineParamData& other)
    : CkoVAPacker(other), bsInvokeId(copy_bstr(other.bsInvokeId)), bsRequest(copy_bstr(other.bsRequest)),
      bFlag(other.bFlag)
{
}

SOnlineParamData& SOnlineParamData::operator=(const SOnlineParamData& other)
{
    if (this != &other) {
        // Both copies are made before the old texts are freed, so a failed allocation leaves the
        // fields as they were.
        BSTR invokeId = copy_bstr(other.bsInvokeId);
        BSTR request = copy_bstr(other.bsRequest);
        SysFreeString(bsInvokeId);
        SysFreeString(bsRequest);
        bsInvokeId = invokeId;
        bsRequest = request;
        bFlag = other.bFlag;
    }
    return *this;
}

SOnlineParamData::~SOnlineParamData()
{
    SysFreeString(bsInvokeId);
    SysFreeString(bsRequest);
}

SProgressEvent::SProgressEvent(const OLECHAR* text, LONG percent, bool show)
    : bsText(copy_text(text)), lPercent(percent), bShow(show)
{
}

SProgressEvent::~SProgressEvent() { SysFreeString(bsText); }

SkoFDT_InstanceDataRequest::SkoFDT_InstanceDataRequest(const OLECHAR* invokeId, const OLECHAR* document)
    : bsInvokeId(copy_text(invokeId)), bsDocument(copy_text(document))
{
}

SkoFDT_InstanceDataRequest::~SkoFDT_InstanceDataRequest()
{
    SysFreeString(bsInvokeId);
    SysFreeString(bsDocument);
}

SMinProcChannel::SMinProcChannel()
{
    // VariantCopy clears its target first, so both members must be valid VARIANTs before the other
    // constructors copy into them.
    VariantInit(&vFirst);
    VariantInit(&vSecond);
}

SMinProcChannel::SMinProcChannel(const OLECHAR* name, const VARIANT& first, const VARIANT& second)
    : SMinProcChannel()
{
    // The delegated constructor has already finished here, so if a copy below throws, the
    // destructor runs and frees what was copied so far.
    bsName = copy_text(name);
    copy_variant(vFirst, first);
    copy_variant(vSecond, second);
}

SMinProcChannel::SMinProcChannel(const SMinProcChannel& other) : SMinProcChannel()
{
    *this = other;
}

SMinProcChannel& SMinProcChannel::operator=(const SMinProcChannel& other)
{
    if (this != &other) {
        BSTR name = copy_bstr(other.bsName);
        SysFreeString(bsName);
        bsName = name;
        copy_variant(vFirst, other.vFirst);
        copy_variant(vSecond, other.vSecond);
        bMarked = other.bMarked;
    }
    return *this;
}

SMinProcChannel::~SMinProcChannel()
{
    SysFreeString(bsName);
    VariantClear(&vFirst);
    VariantClear(&vSecond);
}
