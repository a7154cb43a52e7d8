// The stream form of objects: a class id of 16 bytes (as GUID lies in memory, little-endian)
// followed by the object's own data.
#include "stream_internal.h"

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
    // Creating an allowed class needs the in-process class table, which CoCreateInstance brings.
    static_cast<void>(iidInterface);
    return E_NOTIMPL;
}
