// The device DTM's diagnosis: IDtmDiagnosis (verify the data set, compare it with the data set of
// another DTM of the frame's project) and IDtmOnlineDiagnosis (compare it with the device, the
// device status), with the class operations behind them. Function templates over the generic
// device DTM, which calls each from its method of the same name.
//
// Dtm contract (the generic device DTM, dtm/koFdtBaseDtm.h): GetUserLevel, GetState, the handler's
// record operations and Validate, GetFrameContainerCallback, GetDtmUnknown, PostToDtmThread,
// GetOnlineEvent, m_goOnlineTimeout, m_stateTimeout, ReportProgress, Trace and CompareState.
//
// Device values come from an optional IDeviceValueReader of the DTM object; without one the read
// loops only report progress, so an online DTM's status is "ok" and its online compare "notEqual".
//
// The compare partner is held under the compare state's lock only while it is read or changed; the
// partner and the frame are called without it. A compare that runs keeps its own reference, so a
// release meanwhile (refused while it runs) cannot pull the partner from under it.
#pragma once

#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "param/koParamInterfaces.h"
#include "param/koParamList.h"
#include "param/koParamRecords.h"
#include "runtime/koFdtTranslation.h"
#include "runtime/koFdtTypeNames.h"
#include "runtime/koFdtVariant.h"
#include "thread/koFdtWorker.h"

#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/kernel.h"

#include <atomic>
#include <mutex>
#include <string>

namespace kofdt {

inline constexpr const char16_t* kOnlineCompareFormat =
    u"<?xml version=\"1.0\"?> <FDT xmlns=\"x-schema:DTMOnlineCompareSchema.xml\" "
    u"\t\txmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"> \t%s </FDT> ";
inline constexpr const char16_t* kCompareResultFormat = u"<CompareResult statusFlag=\"%s\"/> ";
inline constexpr const char16_t* kDtmSpecificCommunicationError =
    u"<fdt:CommunicationError communicationError=\"dtmSpecific\" tag=\"tag\"/>";
inline constexpr const char16_t* kDeviceStatusFormat =
    u"<?xml version=\"1.0\"?> <FDT xmlns=\"x-schema:DTMDeviceStatusSchema.xml\" "
    u"\t\txmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"> \t<DtmDeviceStatus fdt:statusFlag=\"%s\"/> </FDT> ";
inline constexpr ULONG kDeviceStatusOk = 0;
inline constexpr ULONG kDeviceStatusError = 2;
inline constexpr ULONG kFirstOperatorLevel = 2;
inline constexpr DWORD kOpGoOnlineForRequest = 10;

// The compare partner of IDtmDiagnosis and its marks.
struct CCompareState {
    std::mutex lock;  // guards active, tag and partner
    bool active = false;
    std::u16string tag;
    CComPtr<IkoFdtParameterInfo> partner;
    std::atomic<bool> running{false};
};

namespace detail {

inline bool in_states(LONG state, LONG first, LONG last) { return state >= first && state <= last; }

template <class Dtm>
LONG state_of(Dtm& dtm)
{
    LONG state = 0;
    static_cast<void>(dtm.GetState(&state));
    return state;
}

inline bool online_request_state(LONG state) { return state == 9 || state == 10 || state == 12; }

template <class Dtm>
CComPtr<IFrameTopology> frame_topology(Dtm& dtm)
{
    CComPtr<IFrameContainerCallback> callback;
    if (FAILED(dtm.GetFrameContainerCallback(&callback.p)) || !callback)
        return {};
    CComQIPtr<IFrameTopology> topology(callback.p);
    return CComPtr<IFrameTopology>(topology);
}

template <class Dtm>
CComPtr<IDeviceValueReader> device_value_reader(Dtm& dtm)
{
    CComQIPtr<IDeviceValueReader> reader(dtm.GetDtmUnknown());
    return CComPtr<IDeviceValueReader>(reader);
}

template <class Dtm>
void report_progress(Dtm& dtm, ULONG percent, bool show)
{
    platform::unique_bstr empty = platform::make_bstr(u"");
    static_cast<void>(dtm.ReportProgress(empty.get(), static_cast<SHORT>(percent), show ? VARIANT_TRUE : VARIANT_FALSE));
}

// IsVariantEqual, and for one-dimensional arrays of VARIANT element by element: the platform
// comparison answers no array equal, so a data set holding one (the terminal's module list) would
// never compare equal to itself.
inline bool values_equal(const VARIANT& a, const VARIANT& b, int depth = 0)
{
    if (a.vt != (VT_ARRAY | VT_VARIANT) || b.vt != a.vt || depth > 8)
        return IsVariantEqual(a, b);
    if (!a.parray || !b.parray)
        return a.parray == b.parray;
    if (SafeArrayGetDim(a.parray) != 1 || SafeArrayGetDim(b.parray) != 1)
        return false;
    LONG aLower = 0, aUpper = -1, bLower = 0, bUpper = -1;
    if (FAILED(SafeArrayGetLBound(a.parray, 1, &aLower)) || FAILED(SafeArrayGetUBound(a.parray, 1, &aUpper)) ||
        FAILED(SafeArrayGetLBound(b.parray, 1, &bLower)) || FAILED(SafeArrayGetUBound(b.parray, 1, &bUpper)) ||
        aUpper - aLower != bUpper - bLower)
        return false;
    for (LONG i = 0; i <= aUpper - aLower; ++i) {
        platform::unique_variant left;
        platform::unique_variant right;
        LONG aIndex = aLower + i;
        LONG bIndex = bLower + i;
        if (FAILED(SafeArrayGetElement(a.parray, &aIndex, left.get())) ||
            FAILED(SafeArrayGetElement(b.parray, &bIndex, right.get())) ||
            !values_equal(*left.get(), *right.get(), depth + 1))
            return false;
    }
    return true;
}

// Marks a compare running for its scope.
class compare_running {
public:
    explicit compare_running(CCompareState& state) : m_state(state) { m_state.running.store(true); }
    compare_running(const compare_running&) = delete;
    compare_running& operator=(const compare_running&) = delete;
    ~compare_running() { m_state.running.store(false); }

private:
    CCompareState& m_state;
};

// The compare calls are for operators and above, in states 8 to 12.
template <class Dtm>
bool compare_allowed(Dtm& dtm)
{
    return dtm.GetUserLevel() >= kFirstOperatorLevel && in_states(state_of(dtm), 8, 12);
}

// One attribute (a PIF_ field) of parameter id, asked through the parameter-info interface.
inline HRESULT parameter_attribute(IkoFdtParameterInfo& info, ULONG id, DWORD which, VARIANT* value)
{
    CFdtVariant field;
    field.value().vt = VT_I4;
    field.value().lVal = static_cast<LONG>(which);
    return info.GetParameterAttribute(CFdtVariant(id), field, value);
}

// One parameter of a comparison with the device: only readable, export-selected device
// parameters take part; each is reported as progress, read and compared.
enum class device_compare { skipped, equal, differs, read_failed };
template <class Dtm>
device_compare compare_with_device(Dtm& dtm, IDeviceValueReader* reader, const ParInfo& record, ULONG index, ULONG count)
{
    if (record.kind != PK_DEVICE || !(record.flags & PF_DEVICE_READ) || !record.persistent)
        return device_compare::skipped;
    report_progress(dtm, index * 100 / count, true);
    if (!reader)
        return device_compare::skipped;
    platform::unique_variant value;
    if (FAILED(reader->ReadDeviceValue(CFdtVariant(record.id), value.get())))
        return device_compare::read_failed;
    return values_equal(*value.get(), record.value) ? device_compare::equal : device_compare::differs;
}

}  // namespace detail

// In state 9 the DTM first goes online (operation 10 with an event of its own, awaited up to
// m_goOnlineTimeout); then the online event is awaited up to m_stateTimeout. false when going
// online could not be posted. Neither wait's outcome decides: the caller looks at the state.
template <class Dtm>
bool GoOnlineForRequest(Dtm& dtm)
{
    if (detail::state_of(dtm) == 9) {
        platform::unique_handle wentOnline(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!wentOnline)
            return false;
        // The event may be signalled after the wait gave up and closed it: that fails harmlessly.
        if (FAILED(dtm.PostToDtmThread(kOpGoOnlineForRequest, CFdtVariant(platform::handle_value(wentOnline.get())))))
            return false;
        static_cast<void>(WaitPumpingMessagesTimeout(wentOnline.get(), dtm.m_goOnlineTimeout));
    }
    static_cast<void>(WaitPumpingMessagesTimeout(dtm.GetOnlineEvent(), dtm.m_stateTimeout));
    return true;
}

// Validates every parameter's data-set value; the first invalid one traces toolkit message 2002
// once. *valid TRUE when none is invalid. A record that cannot be read or validated is answered.
template <class Dtm>
HRESULT ValidateDataSet(Dtm& dtm, VARIANT_BOOL* valid)
{
    if (!valid)
        return E_INVALIDARG;
    *valid = VARIANT_FALSE;
    ULONG count = 0;
    RETURN_IF_FAILED(dtm.GetParInfoCount(&count));
    for (ULONG index = 0; index < count; ++index) {
        ParInfo record;
        RETURN_IF_FAILED(dtm.GetParInfoByIndex(static_cast<LONG>(index), &record));
        DWORD status = 0;
        RETURN_IF_FAILED(dtm.Validate(CFdtVariant(record.id), record.value, &status));
        if (status & PF_INVALID) {
            platform::unique_bstr text;
            static_cast<void>(GetToolkitMessageText(dtm.GetDtmUnknown(), tkm_invalid_parameters, text.put()));
            dtm.Trace("%s", platform::to_utf8(platform::bstr_view(text.get())).c_str());
            return S_OK;
        }
    }
    *valid = VARIANT_TRUE;
    return S_OK;
}

// IDtmDiagnosis Verify: the validation in states 8 to 12 (for every user level).
template <class Dtm>
HRESULT Verify(Dtm& dtm, VARIANT_BOOL* valid)
{
    if (!valid)
        return E_INVALIDARG;
    *valid = VARIANT_FALSE;
    if (!detail::in_states(detail::state_of(dtm), 8, 12))
        return S_FALSE;
    return ValidateDataSet(dtm, valid);
}

// IDtmDiagnosis InitCompare: the frame's DTM of systemTag becomes the compare partner when it has
// IkoFdtParameterInfo (otherwise it is given back).
template <class Dtm>
HRESULT InitCompare(Dtm& dtm, BSTR systemTag, VARIANT_BOOL* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    if (!detail::compare_allowed(dtm))
        return S_FALSE;
    CCompareState& compare = dtm.CompareState();
    {
        std::lock_guard guard(compare.lock);
        if (compare.active || compare.partner)
            return S_OK;
    }
    CComPtr<IFrameTopology> topology = detail::frame_topology(dtm);
    if (!topology)
        return E_POINTER;
    CComPtr<IUnknown> other;
    RETURN_IF_FAILED(topology->GetDtmForSystemTag(systemTag, &other.p));
    if (!other)
        return S_OK;
    CComQIPtr<IkoFdtParameterInfo> info(other.p);
    if (!info) {
        VARIANT_BOOL released = VARIANT_FALSE;
        RETURN_IF_FAILED(topology->ReleaseDtmForSystemTag(systemTag, &released));
        return S_OK;
    }
    bool taken = false;
    {
        std::lock_guard guard(compare.lock);
        if (!compare.active) {
            compare.tag.assign(platform::bstr_view(systemTag));
            compare.partner = info;
            compare.active = true;
            taken = true;
        }
    }
    if (!taken) {
        // Another InitCompare won meanwhile: this partner goes back.
        info.Release();
        other.Release();
        VARIANT_BOOL released = VARIANT_FALSE;
        static_cast<void>(topology->ReleaseDtmForSystemTag(systemTag, &released));
        return S_OK;
    }
    *result = VARIANT_TRUE;
    return S_OK;
}

// IDtmDiagnosis Compare: positional; the same ids in the same order, and equal values of the own
// export-selected parameters.
template <class Dtm>
HRESULT Compare(Dtm& dtm, VARIANT_BOOL* equal)
{
    if (!equal)
        return E_INVALIDARG;
    *equal = VARIANT_FALSE;
    if (!detail::compare_allowed(dtm))
        return S_FALSE;
    CCompareState& compare = dtm.CompareState();
    CComPtr<IkoFdtParameterInfo> partner;
    {
        std::lock_guard guard(compare.lock);
        if (!compare.active)
            return S_OK;
        partner = compare.partner;
    }
    if (!partner)
        return E_POINTER;
    detail::compare_running running(compare);
    platform::unique_variant partnerCount;
    RETURN_IF_FAILED(partner->GetParameterCountInfo(partnerCount.get()));
    ULONG count = 0;
    RETURN_IF_FAILED(dtm.GetParInfoCount(&count));
    if (partnerCount.vt != VT_UI4 || partnerCount.ulVal != count)
        return S_OK;
    for (ULONG index = 0; index < count; ++index) {
        platform::unique_variant partnerId;
        RETURN_IF_FAILED(partner->GetParameterIdAt(CFdtVariant(index), partnerId.get()));
        ParInfo record;
        RETURN_IF_FAILED(dtm.GetParInfoByIndex(static_cast<LONG>(index), &record));
        if (partnerId.vt != VT_UI4 || partnerId.ulVal != record.id)
            return S_OK;
        if (!record.persistent)
            continue;
        platform::unique_variant value;
        RETURN_IF_FAILED(detail::parameter_attribute(*partner, record.id, PIF_VALUE, value.get()));
        if (!detail::values_equal(*value.get(), record.value))
            return S_OK;
    }
    *equal = VARIANT_TRUE;
    return S_OK;
}

// IDtmDiagnosis ReleaseCompare: the partner given back to the frame.
template <class Dtm>
HRESULT ReleaseCompare(Dtm& dtm, VARIANT_BOOL* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    if (!detail::compare_allowed(dtm))
        return S_FALSE;
    CCompareState& compare = dtm.CompareState();
    platform::unique_bstr tag;
    {
        std::lock_guard guard(compare.lock);
        if (!compare.active || compare.running.load())
            return S_OK;
        tag = platform::make_bstr(compare.tag);
    }
    CComPtr<IFrameTopology> topology = detail::frame_topology(dtm);
    if (!topology)
        return E_POINTER;
    RETURN_IF_FAILED(topology->ReleaseDtmForSystemTag(tag.get(), result));
    if (*result != VARIANT_FALSE) {
        CComPtr<IkoFdtParameterInfo> partner;
        std::lock_guard guard(compare.lock);
        partner.Attach(compare.partner.Detach());
        compare.active = false;
        compare.tag.clear();
    }
    return S_OK;
}

// Reads every readable device parameter through the device-value reader; *status 2 at the first
// failed read, else 0. Progress is reported per parameter and closed.
template <class Dtm>
HRESULT ReadOnlineParametersFromDevice(Dtm& dtm, LONG* status)
{
    if (!status)
        return E_POINTER;
    *status = 0;
    ULONG count = 0;
    RETURN_IF_FAILED(dtm.GetParInfoCount(&count));
    CComPtr<IDeviceValueReader> reader = detail::device_value_reader(dtm);
    for (ULONG index = 0; index < count; ++index) {
        ParInfo record;
        if (FAILED(dtm.GetParInfoByIndex(static_cast<LONG>(index), &record)))
            continue;
        if (record.kind != PK_DEVICE || !(record.flags & PF_DEVICE_READ))
            continue;
        detail::report_progress(dtm, index * 100 / count, true);
        if (!reader)
            continue;
        platform::unique_variant value;
        if (FAILED(reader->ReadDeviceValue(CFdtVariant(record.id), value.get()))) {
            *status = static_cast<LONG>(kDeviceStatusError);
            break;
        }
    }
    detail::report_progress(dtm, 0, false);
    return S_OK;
}

// Compares the readable, export-selected device parameters with the device; *error holds the
// communication error of a failed read. *equal stays FALSE without a device-value reader.
template <class Dtm>
HRESULT CompareWithDevice(Dtm& dtm, BSTR* error, VARIANT_BOOL* equal)
{
    if (!error || !equal)
        return E_INVALIDARG;
    *equal = VARIANT_FALSE;
    *error = nullptr;
    ULONG count = 0;
    RETURN_IF_FAILED(dtm.GetParInfoCount(&count));
    CComPtr<IDeviceValueReader> reader = detail::device_value_reader(dtm);
    platform::unique_bstr errorText;
    VARIANT_BOOL same = VARIANT_FALSE;
    for (ULONG index = 0; index < count; ++index) {
        ParInfo record;
        if (FAILED(dtm.GetParInfoByIndex(static_cast<LONG>(index), &record)))
            continue;
        const detail::device_compare outcome = detail::compare_with_device(dtm, reader.p, record, index, count);
        if (outcome == detail::device_compare::skipped)
            continue;
        if (outcome == detail::device_compare::read_failed) {
            errorText = platform::make_bstr(kDtmSpecificCommunicationError);
            break;
        }
        same = outcome == detail::device_compare::equal ? VARIANT_TRUE : VARIANT_FALSE;
        if (same == VARIANT_FALSE)
            break;
    }
    detail::report_progress(dtm, 0, false);
    *equal = same;
    *error = errorText.release();
    return S_OK;
}

// The comparison of CompareWithDevice for the members of one named list and, recursively, the
// lists derived from it. It goes on with a comparison in progress: with an error text already set
// or *equal already FALSE it answers at once, so the first caller starts with TRUE and no error.
template <class Dtm>
HRESULT CompareSelectionWithDevice(Dtm& dtm, const VARIANT& listName, BSTR* error, VARIANT_BOOL* equal, int depth = 0)
{
    if (!error || !equal)
        return E_INVALIDARG;
    if (*error || *equal == VARIANT_FALSE || depth > 32)
        return S_OK;
    CComQIPtr<IkoFDTParamList> lists(dtm.GetDtmUnknown());
    if (!lists)
        return E_POINTER;
    platform::unique_variant members;
    VARIANT_BOOL ok = VARIANT_FALSE;
    RETURN_IF_FAILED(lists->GetMembers(listName, members.get(), &ok));
    CComPtr<IDeviceValueReader> reader = detail::device_value_reader(dtm);
    ULONG count = 0;
    LONG lower = 0;
    if (members.vt == (VT_ARRAY | VT_VARIANT) && FAILED(GetVariantArrayBounds(&count, &lower, *members.get())))
        count = 0;
    for (ULONG index = 0; reader && index < count; ++index) {
        platform::unique_variant member;
        LONG position = lower + static_cast<LONG>(index);
        ULONG id = 0;
        ParInfo record;
        if (FAILED(SafeArrayGetElement(members.parray, &position, member.get())) ||
            FAILED(VariantToUInt(member.get(), &id)) || FAILED(dtm.GetParInfo(id, &record)))
            continue;
        const detail::device_compare outcome = detail::compare_with_device(dtm, reader.p, record, index, count);
        if (outcome == detail::device_compare::skipped)
            continue;
        if (outcome == detail::device_compare::read_failed) {
            *error = SysAllocString(kDtmSpecificCommunicationError);
            *equal = VARIANT_FALSE;
            break;
        }
        *equal = outcome == detail::device_compare::equal ? VARIANT_TRUE : VARIANT_FALSE;
        if (*equal == VARIANT_FALSE)
            break;
    }
    if (*equal != VARIANT_FALSE && !*error) {
        platform::unique_variant derived;
        RETURN_IF_FAILED(lists->GetDerivedListNames(listName, derived.get(), &ok));
        ULONG names = 0;
        LONG first = 0;
        if (derived.vt == (VT_ARRAY | VT_VARIANT) && SUCCEEDED(GetVariantArrayBounds(&names, &first, *derived.get()))) {
            for (ULONG index = 0; index < names && *equal != VARIANT_FALSE && !*error; ++index) {
                platform::unique_variant name;
                LONG position = first + static_cast<LONG>(index);
                if (FAILED(SafeArrayGetElement(derived.parray, &position, name.get())))
                    continue;
                RETURN_IF_FAILED(CompareSelectionWithDevice(dtm, *name.get(), error, equal, depth + 1));
            }
        }
    }
    detail::report_progress(dtm, 0, false);
    return S_OK;
}

// IDtmOnlineDiagnosis OnlineCompare: the DTMOnlineCompareSchema document (a communication error
// when the DTM is not online after the waits).
template <class Dtm>
HRESULT OnlineCompare(Dtm& dtm, BSTR* document)
{
    if (!document)
        return E_INVALIDARG;
    *document = nullptr;
    if (dtm.GetUserLevel() < kFirstOperatorLevel || !detail::online_request_state(detail::state_of(dtm)))
        return S_FALSE;
    if (!GoOnlineForRequest(dtm))
        return S_FALSE;
    if (detail::state_of(dtm) != 12)
        return FormatBstr(document, kOnlineCompareFormat, kDtmSpecificCommunicationError);
    platform::unique_bstr error;
    VARIANT_BOOL equal = VARIANT_FALSE;
    RETURN_IF_FAILED(CompareWithDevice(dtm, error.put(), &equal));
    if (error)
        return FormatBstr(document, kOnlineCompareFormat, error.get());
    platform::unique_bstr result;
    RETURN_IF_FAILED(FormatBstr(result.put(), kCompareResultFormat, equal ? u"equal" : u"notEqual"));
    return FormatBstr(document, kOnlineCompareFormat, result.get());
}

// IDtmOnlineDiagnosis GetDeviceStatus: "ok" when online and every device value could be read,
// otherwise "error".
template <class Dtm>
HRESULT GetDeviceStatus(Dtm& dtm, BSTR* document)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    if (dtm.GetUserLevel() < kFirstOperatorLevel || !detail::online_request_state(detail::state_of(dtm)))
        return S_FALSE;
    if (!GoOnlineForRequest(dtm))
        return S_FALSE;
    LONG status = static_cast<LONG>(kDeviceStatusError);
    if (detail::state_of(dtm) == 12 && FAILED(ReadOnlineParametersFromDevice(dtm, &status)))
        status = static_cast<LONG>(kDeviceStatusError);
    platform::unique_bstr name;
    RETURN_IF_FAILED(GetStatusFlagName(static_cast<ULONG>(status), name.put()));
    return FormatBstr(document, kDeviceStatusFormat, name.get());
}

}  // namespace kofdt
