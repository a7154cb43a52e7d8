// `CkoFDT_IDtmActiveXControlImpl<T, pclsid>`: the FDT control interface IDtmActiveXControl of
// the three controls (Init, PrepareToRelease), what Init was called with, and the close request
// that goes to the DTM.
//
// T derives from CkoFDT_BaseActiveXImplEx<T, pclsid> too; Init and PrepareToRelease reach the
// base through T (the XML handler, the parameter handler, AttachDtm and DetachDtm through the
// control's own IkoFdtActiveX4, the mode flags and the question texts).
//
// Once Init has registered the control with the DTM, every later failure of Init detaches the
// control (when it was attached), undoes the registration the way it was made and frees what Init
// kept, so that the DTM's list of open controls is as before and Init may run again.
#pragma once

#include "controls/koFdtControlInterfaces.h"
#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtDtmEvents.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTranslation.h"

#include "platform/atlcom.h"
#include "platform/holder.h"
#include "platform/ui.h"

template <class T, const CLSID* pclsid>
class CkoFDT_IDtmActiveXControlImpl : public IDispatchImpl<IDtmActiveXControl> {
public:
    using interfaces =
        platform::interface_table<CkoFDT_IDtmActiveXControlImpl, platform::entry<IDtmActiveXControl>>;

    CkoFDT_IDtmActiveXControlImpl() = default;
    CkoFDT_IDtmActiveXControlImpl(const CkoFDT_IDtmActiveXControlImpl&) = delete;
    CkoFDT_IDtmActiveXControlImpl& operator=(const CkoFDT_IDtmActiveXControlImpl&) = delete;
    virtual ~CkoFDT_IDtmActiveXControlImpl() { Forget(); }

    // 7: S_OK with TRUE when attached and ready; E_POINTER for a null result, E_FAIL when the
    // DTM's function list does not load, S_FALSE for every other refusal.
    HRESULT Init(BSTR invokeId, BSTR functionCall, IUnknown* dtm, VARIANT_BOOL* result) override
    {
        return platform::com_boundary(E_FAIL, [&] { return InitSteps(invokeId, functionCall, dtm, result); });
    }
    // 8: S_OK with TRUE when the control may go; S_FALSE when the user cancels (the control stays
    // attached and registered), when detaching or UnregisterActiveX fails; E_FAIL without a way to
    // unregister; the container's failure.
    HRESULT PrepareToRelease(VARIANT_BOOL* result) override
    {
        return platform::com_boundary(E_FAIL, [&] { return ReleaseSteps(result); });
    }

    // Asks the DTM to close the function: S_OK when it agreed, S_FALSE when it refused,
    // E_NOINTERFACE without its container, or its failure.
    HRESULT RequestClose()
    {
        CComQIPtr<IkoFdtActiveXContainer> container(m_pDtm);
        if (!container)
            return E_NOINTERFACE;
        VARIANT_BOOL closed = VARIANT_FALSE;
        RETURN_IF_FAILED_EXPECTED(container->CloseFunctionRequest(m_bstrInvokeId, &closed));
        return closed != VARIANT_FALSE ? S_OK : S_FALSE;
    }

    // Undoes a successful Init for a final class whose own Init steps failed after it: detached,
    // unregistered the way Init registered, and forgotten, so that the DTM keeps no control the
    // frame then drops and Init may run again. *result FALSE (when given); answers `answer`.
    HRESULT AbandonInit(VARIANT_BOOL* result, HRESULT answer)
    {
        if (result)
            *result = VARIANT_FALSE;
        if (m_registration == registration::none)
            return answer;
        return Undo(m_registration, true, answer);
    }

    // What Init was called with and what it read.
    BSTR GetInvokeId() const noexcept { return m_bstrInvokeId; }
    BSTR GetFunctionCall() const noexcept { return m_bstrFunctionCall; }
    BSTR GetFunctionName() const noexcept { return m_bstrFunctionName; }
    IUnknown* GetDtm() const noexcept { return m_pDtm; }
    IDtm* GetIDtm() const noexcept { return m_pIDtm; }
    ULONG GetApplicationId() const noexcept { return m_ulApplicationId; }
    ULONG GetOperationPhase() const noexcept { return m_ulOperationPhase; }
    LONG GetFunctionId() const noexcept { return m_lFunctionId; }
    // The DTM's IDtm that GetInfo's array form hands over.
    void ReplaceDtm(IDtm* dtm)
    {
        dtm->AddRef();
        if (m_pIDtm)
            m_pIDtm->Release();
        m_pIDtm = dtm;
    }

private:
    enum class registration { none, management, container };

    T& Final() noexcept { return *static_cast<T*>(this); }
    IkoFdtActiveX4* OwnActiveX() noexcept { return static_cast<IkoFdtActiveX4*>(&Final()); }

    // Unregisters the way Init registered.
    HRESULT Unregister(registration way)
    {
        if (way == registration::management) {
            CComQIPtr<IkoFdtActiveXManagement> management(m_pDtm);
            return management ? management->UnregisterActiveX(m_bstrInvokeId) : E_FAIL;
        }
        CComQIPtr<IkoFdtActiveXContainer> container(m_pDtm);
        return container ? container->SetActiveXControl(m_bstrInvokeId, nullptr) : E_FAIL;
    }
    // A failure of Init after the registration: detached (when attached), unregistered, forgotten.
    HRESULT Undo(registration way, bool attached, HRESULT answer)
    {
        if (attached) {
            VARIANT_BOOL detached = VARIANT_FALSE;
            static_cast<void>(OwnActiveX()->DetachDtm(&detached));
        }
        static_cast<void>(Unregister(way));
        Forget();
        Final().SetParameterHandler(nullptr);
        return answer;
    }
    // Frees the texts and releases the DTM pointers.
    void Forget() noexcept
    {
        SysFreeString(std::exchange(m_bstrInvokeId, nullptr));
        SysFreeString(std::exchange(m_bstrFunctionCall, nullptr));
        SysFreeString(std::exchange(m_bstrFunctionName, nullptr));
        if (IUnknown* dtm = std::exchange(m_pDtm, nullptr))
            dtm->Release();
        if (IDtm* idtm = std::exchange(m_pIDtm, nullptr))
            idtm->Release();
        m_lFunctionId = -1;
        m_ulApplicationId = 0;
        m_ulOperationPhase = 0;
        m_registration = registration::none;
    }
    HRESULT InitSteps(BSTR invokeId, BSTR functionCall, IUnknown* dtm, VARIANT_BOOL* result);
    HRESULT ReleaseSteps(VARIANT_BOOL* result);
    // The question before release: changed values offered for transfer in states 9 and above.
    // S_FALSE when the user cancels.
    HRESULT AskTransfer();

    BSTR m_bstrInvokeId = nullptr;
    BSTR m_bstrFunctionCall = nullptr;
    IUnknown* m_pDtm = nullptr;
    IDtm* m_pIDtm = nullptr;
    BSTR m_bstrFunctionName = nullptr;
    ULONG m_ulApplicationId = 0;
    ULONG m_ulOperationPhase = 0;
    LONG m_lFunctionId = -1;
    // How the last successful Init registered; none before and after it was undone.
    registration m_registration = registration::none;
};

// ---------------------------------------------------------------------------------------------
// Implementation
// ---------------------------------------------------------------------------------------------
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_IDtmActiveXControlImpl<T, pclsid>::InitSteps(BSTR invokeId, BSTR functionCall, IUnknown* dtm,
                                                             VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    if (!invokeId || !functionCall || !dtm)
        return S_FALSE;
    if (SysStringLen(m_bstrInvokeId) != 0)
        return S_FALSE;
    if (SysStringLen(invokeId) == 0)
        return S_FALSE;
    m_bstrInvokeId = SysAllocStringLen(invokeId, SysStringLen(invokeId));
    if (SysStringLen(m_bstrInvokeId) == 0) {
        Forget();
        return S_FALSE;
    }
    if (FAILED(dtm->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_pDtm))) || !m_pDtm) {
        Forget();
        return S_FALSE;
    }
    if (FAILED(m_pDtm->QueryInterface(IID_IDtm, reinterpret_cast<void**>(&m_pIDtm))))
        m_pIDtm = nullptr;
    m_bstrFunctionCall = SysAllocStringLen(functionCall, SysStringLen(functionCall));
    CComQIPtr<IkoFdtParameterHandler4> handler(m_pIDtm);
    Final().SetParameterHandler(handler);

    // Registration: the DTM calls back into the control while it runs (frame, state, events).
    registration way = registration::none;
    IUnknown* self = Final().GetControllingUnknown();
    if (CComQIPtr<IkoFdtActiveXManagement> management{m_pDtm}) {
        if (FAILED(management->RegisterActiveX(m_bstrInvokeId, self, 0))) {
            Forget();
            Final().SetParameterHandler(nullptr);
            return S_FALSE;
        }
        way = registration::management;
    } else {
        CComQIPtr<IkoFdtActiveXContainer> container(m_pDtm);
        if (!container || FAILED(container->SetActiveXControl(m_bstrInvokeId, self))) {
            Forget();
            Final().SetParameterHandler(nullptr);
            return S_FALSE;
        }
        way = registration::container;
    }

    CComPtr<IXMLDOMDocument2> call;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    LONG functionId = -1;
    if (FAILED(Final().LoadXMLDocument(m_bstrFunctionCall, &call, &loaded)) || loaded != VARIANT_TRUE || !call ||
        FAILED(kofdt::ReadFunctionCallId(call.p, &functionId)))
        return Undo(way, false, S_FALSE);
    m_lFunctionId = functionId;
    m_ulApplicationId = 0;

    CComPtr<IXMLDOMDocument2> functions;
    {
        platform::unique_bstr request = platform::make_bstr(kofdt::kFunctionListRequest);
        platform::unique_bstr list;
        loaded = VARIANT_FALSE;
        if (!m_pIDtm || FAILED(m_pIDtm->GetFunctions(request.get(), list.put())) || !list ||
            FAILED(Final().LoadXMLDocument(list.get(), &functions, &loaded)) || loaded != VARIANT_TRUE || !functions)
            return Undo(way, false, E_FAIL);
    }
    if (kofdt::FindFunctionEntry(functions.p, m_lFunctionId, &m_ulApplicationId, &m_bstrFunctionName) != S_OK)
        return Undo(way, false, S_FALSE);

    m_ulOperationPhase = 0;
    call.Release();
    loaded = VARIANT_FALSE;
    if (FAILED(Final().LoadXMLDocument(m_bstrFunctionCall, &call, &loaded)) || !call)
        return Undo(way, false, S_FALSE);
    if (kofdt::ReadOperationPhase(call.p, &m_ulOperationPhase) != S_OK)
        return Undo(way, false, S_FALSE);

    switch (m_ulApplicationId) {
    case 0:
        if (platform::bstr_view(m_bstrFunctionName) == u"MainOperation") {
            m_ulApplicationId = 13;
            static_cast<void>(Final().SetModeFlags(kofdt::kModeFlagsDataSet));
        }
        break;
    case 4:
    case 9:
    case 10:
        static_cast<void>(Final().SetModeFlags(kofdt::kModeFlagsDataSet));
        static_cast<void>(Final().UpdatePendingStatus());
        break;
    case 5:
    case 8:
    case 11:
    case 12:
        static_cast<void>(Final().UpdatePendingStatus());
        break;
    case 13:
        static_cast<void>(Final().SetModeFlags(kofdt::kModeFlagsDataSet));
        break;
    default:
        break;
    }

    VARIANT_BOOL attached = VARIANT_FALSE;
    if (FAILED(OwnActiveX()->AttachDtm(m_pDtm, &attached)) || attached == VARIANT_FALSE)
        return Undo(way, attached != VARIANT_FALSE, S_FALSE);

    if (way == registration::management) {
        CComQIPtr<IkoFdtDtmEvents> events(m_pDtm);
        if (!events || FAILED(events->OnDtmEvent(kofdt::ControlI4(static_cast<LONG>(kofdt::kDtmEventLockRequest)),
                                                 CFdtVariant())))
            return Undo(way, true, S_FALSE);
    }
    m_registration = way;
    *result = VARIANT_TRUE;
    return S_OK;
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_IDtmActiveXControlImpl<T, pclsid>::AskTransfer()
{
    if (Final().GetDtmState() < 9)
        return S_OK;
    ULONG text = 0;
    ULONG caption = 0;
    ULONG event = 0;
    if (Final().IsDeviceChanged()) {
        text = 1005;
        caption = 1002;
        event = kofdt::kDtmEventUploadRequest;
    } else if (Final().IsDataSetChanged()) {
        text = 1006;
        caption = 1004;
        event = kofdt::kDtmEventDownloadRequest;
    } else {
        return S_OK;
    }
    platform::unique_bstr question;
    platform::unique_bstr title;
    static_cast<void>(Final().GetToolkitMessage(text, question.put()));
    static_cast<void>(Final().GetToolkitMessage(caption, title.put()));
    const LONG answer = Final().ShowUserMessage(platform::to_utf8(platform::bstr_view(question.get())).c_str(),
                                                platform::to_utf8(platform::bstr_view(title.get())).c_str(),
                                                kofdt::kTransferQuestionType);
    if (answer == IDCANCEL)
        return S_FALSE;
    if (answer == IDYES)
        static_cast<void>(Final().SendDtmEvent(event, CFdtVariant(u"")));
    return S_OK;
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_IDtmActiveXControlImpl<T, pclsid>::ReleaseSteps(VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    if (AskTransfer() == S_FALSE)
        return S_FALSE;
    static_cast<void>(Final().SetOnlineMode(kofdt::kOnlineModeReleased));
    VARIANT_BOOL detached = VARIANT_FALSE;
    if (FAILED(OwnActiveX()->DetachDtm(&detached)) || detached == VARIANT_FALSE)
        return S_FALSE;
    if (CComQIPtr<IkoFdtActiveXManagement> management{m_pDtm}) {
        if (FAILED(management->UnregisterActiveX(m_bstrInvokeId)))
            return S_FALSE;
    } else {
        CComQIPtr<IkoFdtActiveXContainer> container(m_pDtm);
        if (!container)
            return E_FAIL;
        RETURN_IF_FAILED_EXPECTED(container->SetActiveXControl(m_bstrInvokeId, nullptr));
    }
    *result = VARIANT_TRUE;
    return S_OK;
}
