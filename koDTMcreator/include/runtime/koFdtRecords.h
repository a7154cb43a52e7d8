// The packable records that the DTM runtime, the parameter model and the controls exchange
// across threads and in VARIANT parameters.
#pragma once

#include <vector>

#include "runtime/koFdtPacker.h"
#include "platform/holder.h"

// A parameter that an open function wants read cyclically, and how often.
struct SParamUpdateInfo : CkoVAPacker {
    ULONG ulParamId = 0;
    ULONG ulInterval = 0;  // ms

    SParamUpdateInfo() = default;
    SParamUpdateInfo(ULONG id, ULONG interval) : ulParamId(id), ulInterval(interval) {}

protected:
    bool Serialize() override { return PackUInt(ulParamId) && PackUInt(ulInterval); }
};

// Packs a list of update records into one VT_ARRAY | VT_VARIANT of packed records. The list is
// taken over (emptied). E_POINTER, E_OUTOFMEMORY, or E_FAIL with *out left as it was.
HRESULT PackParamUpdateInfoList(std::vector<SParamUpdateInfo>& list, VARIANT* out);
// Empties the list, then appends one record per element. VT_EMPTY is an empty list; another type
// than VT_ARRAY | VT_VARIANT gives E_INVALIDARG; the records read before a failure stay.
HRESULT UnpackParamUpdateInfoList(std::vector<SParamUpdateInfo>& list, const VARIANT& value);

// An online upload or download request for the DTM thread.
struct SOnlineParamData : CkoVAPacker {
    BSTR bsInvokeId = nullptr;
    BSTR bsRequest = nullptr;
    bool bFlag = false;

    // A null text gives a null BSTR.
    SOnlineParamData(const OLECHAR* invokeId = nullptr, const OLECHAR* request = nullptr);
    SOnlineParamData(const SOnlineParamData& other);
    SOnlineParamData& operator=(const SOnlineParamData& other);
    ~SOnlineParamData() override;

protected:
    bool Serialize() override { return PackBstr(bsInvokeId) && PackBstr(bsRequest) && PackBool(bFlag); }
};

// A progress report of a HART channel for its parent DTM (DTM event 18).
struct SProgressEvent : CkoVAPacker {
    BSTR bsText = nullptr;
    LONG lPercent = 0;
    bool bShow = false;

    SProgressEvent() = default;
    SProgressEvent(const OLECHAR* text, LONG percent, bool show);
    SProgressEvent(const SProgressEvent&) = delete;
    SProgressEvent& operator=(const SProgressEvent&) = delete;
    ~SProgressEvent() override;

protected:
    bool Serialize() override { return PackBstr(bsText) && PackInt(lPercent) && PackBool(bShow); }
};

// An asynchronous single-device read or write request: the invoke id and the item document.
struct SkoFDT_InstanceDataRequest : CkoVAPacker {
    BSTR bsInvokeId = nullptr;
    BSTR bsDocument = nullptr;

    SkoFDT_InstanceDataRequest() = default;
    SkoFDT_InstanceDataRequest(const OLECHAR* invokeId, const OLECHAR* document);
    SkoFDT_InstanceDataRequest(const SkoFDT_InstanceDataRequest&) = delete;
    SkoFDT_InstanceDataRequest& operator=(const SkoFDT_InstanceDataRequest&) = delete;
    ~SkoFDT_InstanceDataRequest() override;

protected:
    bool Serialize() override { return PackBstr(bsInvokeId) && PackBstr(bsDocument); }
};

// One process channel of the device DTM: its name, the two values it was added with, and the
// mark that keeps it through a channel rebuild.
struct SMinProcChannel : CkoVAPacker {
    BSTR bsName = nullptr;
    VARIANT vFirst;
    VARIANT vSecond;
    bool bMarked = false;

    SMinProcChannel();
    // Copies the name and both values; the mark starts cleared.
    SMinProcChannel(const OLECHAR* name, const VARIANT& first, const VARIANT& second);
    SMinProcChannel(const SMinProcChannel& other);
    SMinProcChannel& operator=(const SMinProcChannel& other);
    ~SMinProcChannel() override;

protected:
    bool Serialize() override
    {
        return PackBstr(bsName) && PackVariant(vFirst) && PackVariant(vSecond) && PackBool(bMarked);
    }
};
