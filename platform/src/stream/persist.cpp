// The stream form of objects: a class id of 16 bytes (as GUID lies in memory, little-endian)
// followed by the object's own data.
#include "stream_internal.h"

#include "platform/com.h"

#include <algorithm>

HRESULT WriteClassStm(IStream* pStm, REFCLSID rclsid)
{
    if (!pStm)
        return E_INVALIDARG;
    ULONG written = 0;
    const HRESULT hr = pStm->Write(&rclsid, sizeof(CLSID), &written);
    if (FAILED(hr))
        return hr;
    return written == sizeof(CLSID) ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadClassStm(IStream* pStm, CLSID* pclsid)
{
    if (!pStm || !pclsid)
        return E_INVALIDARG;
    *pclsid = CLSID_NULL;
    CLSID read{};
    ULONG got = 0;
    const HRESULT hr = pStm->Read(&read, sizeof(CLSID), &got);
    if (FAILED(hr))
        return hr;
    if (got != sizeof(CLSID))
        return STG_E_READFAULT;
    *pclsid = read;
    return S_OK;
}

HRESULT OleSaveToStream(IPersistStream* pPStm, IStream* pStm)
{
    if (!pStm)
        return E_INVALIDARG;
    if (!pPStm)
        return WriteClassStm(pStm, CLSID_NULL);
    CLSID clsid{};
    HRESULT hr = pPStm->GetClassID(&clsid);
    if (FAILED(hr))
        return hr;
    hr = WriteClassStm(pStm, clsid);
    if (FAILED(hr))
        return hr;
    return pPStm->Save(pStm, TRUE);
}

HRESULT OleLoadFromStream(IStream* pStm, REFIID iidInterface, void** ppvObj)
{
    // Stored data never chooses what gets created here: a caller that expects objects names the
    // classes it accepts through platform::OleLoadFromStreamAllowed.
    return platform::OleLoadFromStreamAllowed(pStm, {}, iidInterface, ppvObj);
}

HRESULT platform::OleLoadFromStreamAllowed(IStream* pStm, std::span<const CLSID> allowed, REFIID iidInterface,
                                           void** ppvObj)
{
    if (!ppvObj)
        return E_POINTER;
    *ppvObj = nullptr;
    if (!pStm)
        return E_INVALIDARG;
    CLSID clsid{};
    const HRESULT hr = ReadClassStm(pStm, &clsid);
    if (FAILED(hr))
        return hr;
    if (clsid == CLSID_NULL || std::find(allowed.begin(), allowed.end(), clsid) == allowed.end())
        return REGDB_E_CLASSNOTREG;
    IUnknown* object = nullptr;
    HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (FAILED(created))
        return created;
    // The writer side saves through IPersistStream or IPersistStreamInit; either loads the data.
    IPersistStream* persist = nullptr;
    HRESULT loaded = object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
    if (FAILED(loaded))
        loaded = object->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(loaded)) {
        loaded = persist->Load(pStm);
        persist->Release();
    }
    if (SUCCEEDED(loaded))
        loaded = object->QueryInterface(iidInterface, ppvObj);
    object->Release();
    return loaded;
}
