// `CkoFDT_ActiveXTranslationImpl<T, pclsid>`: a control's IkoFdtTranslationEvent, the DTM's
// translation handed out as the control's own IkoFdtTranslation (QueryTranslation), the toolkit
// question texts, and the tooltip windows of dialog items, which it owns.
//
// T derives from CkoFDT_BaseActiveXImplEx<T, pclsid> too (the kept parameter handler, the
// parameter map and the control window come from there) and may declare a control-name table:
//
//     static const kofdt::SControlName* GetControlNameTable();   // ended by a row with id 0
//
// A tooltip window belongs to the item it describes (its owner) and goes with it; the map from
// item to tooltip goes with the control.
#pragma once

#include "controls/koFdtActXParInfo.h"
#include "controls/koFdtControlInterfaces.h"
#include "param/koParamInterfaces.h"
#include "runtime/koFdtTranslation.h"
#include "runtime/koFdtTranslationInterfaces.h"

#include "platform/atlcom.h"
#include "platform/commctrl.h"
#include "platform/holder.h"
#include "platform/text.h"

#include <map>
#include <string>

namespace kofdt {

// One row of a control-name table: a dialog item and the name the translation may know it by.
struct SControlName {
    UINT id;
    const char* name;
};

// The toolkit message from the translation (when it has one), else the built-in text, else null.
HRESULT ControlToolkitMessage(IkoFdtTranslation* translation, ULONG id, BSTR* text);

}  // namespace kofdt

template <class T, const CLSID* pclsid>
class CkoFDT_ActiveXTranslationImpl : public IDispatchImpl<IkoFdtTranslationEvent> {
public:
    CkoFDT_ActiveXTranslationImpl() = default;
    CkoFDT_ActiveXTranslationImpl(const CkoFDT_ActiveXTranslationImpl&) = delete;
    CkoFDT_ActiveXTranslationImpl& operator=(const CkoFDT_ActiveXTranslationImpl&) = delete;
    virtual ~CkoFDT_ActiveXTranslationImpl() = default;

    // The DTM's translation, queried from the kept parameter handler: E_NOINTERFACE before the
    // control has one or when the DTM refuses; E_INVALIDARG for a null out pointer.
    HRESULT QueryTranslation(REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_INVALIDARG;
        *ppv = nullptr;
        IkoFdtParameterHandler4* handler = Final().GetParameterHandler();
        if (!handler)
            return E_NOINTERFACE;
        const HRESULT hr = handler->QueryInterface(riid, ppv);
        if (FAILED(hr) || !*ppv)
            return E_NOINTERFACE;
        return S_OK;
    }

    using interfaces = platform::interface_table<
        CkoFDT_ActiveXTranslationImpl, platform::entry<IkoFdtTranslationEvent>,
        platform::entry_func<IkoFdtTranslation, &CkoFDT_ActiveXTranslationImpl::QueryTranslation>>;

    // The DTM's translation is in force (non-zero) or goes (0: the tooltips are removed).
    HRESULT OnTranslationChanged(LCID lcid) override
    {
        if (lcid == 0) {
            RemoveTooltips();
            return S_OK;
        }
        CComPtr<IkoFdtTranslation> translation;
        if (FAILED(QueryTranslation(IID_IkoFdtTranslation, reinterpret_cast<void**>(&translation.p))))
            return S_OK;
        return S_OK;
    }

    // A toolkit question text: from the DTM's translation when it has the entry, else the
    // built-in English text, else null. E_POINTER for a null out pointer.
    HRESULT GetToolkitMessage(ULONG id, BSTR* text)
    {
        CComPtr<IkoFdtTranslation> translation;
        static_cast<void>(QueryTranslation(IID_IkoFdtTranslation, reinterpret_cast<void**>(&translation.p)));
        return kofdt::ControlToolkitMessage(translation.p, id, text);
    }

    // Sets or changes the tooltip of a dialog item; nothing for an item that is not there.
    void SetToolTip(UINT id, const char* text)
    {
        HWND window = Final().m_hWnd;
        if (!window)
            return;
        SetWindowToolTip(::GetDlgItem(window, static_cast<int>(id)), text);
    }
    // The first tooltip of a window creates its tooltip window; a later one changes the text of
    // the tool it has.
    void SetWindowToolTip(HWND item, const char* text)
    {
        if (!item || !::IsWindow(item))
            return;
        HINSTANCE instance = Instance();
        TOOLINFOA tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = item;
        tool.uId = 0;
        ::GetClientRect(item, &tool.rect);
        tool.hinst = instance;
        std::string buffer(text ? text : "");
        tool.lpszText = buffer.data();
        auto found = m_tooltips.find(item);
        if (found != m_tooltips.end() && ::IsWindow(found->second)) {
            ::SendMessageA(found->second, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&tool));
            return;
        }
        HWND tip = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, item, nullptr,
                                     instance, nullptr);
        if (!tip)
            return;
        ::SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        m_tooltips[item] = tip;
        ::SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, 300);
        ::SendMessageA(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool));
    }
    // The tooltip window kept for an item's window; null when there is none.
    HWND GetToolTipWindow(HWND item) const
    {
        auto found = m_tooltips.find(item);
        return found == m_tooltips.end() ? nullptr : found->second;
    }
    // The tooltips of the parameter map's items and of the control-name table's go.
    void RemoveTooltips()
    {
        HWND window = Final().m_hWnd;
        if (!window)
            return;
        const ULONG rows = Final().GetParameterCount();
        for (ULONG row = 0; row < rows; ++row)
            if (UINT id = Final().GetParameterRow(row).m_uControlId)
                RemoveTooltip(::GetDlgItem(window, static_cast<int>(id)));
        for (const kofdt::SControlName* entry = T::GetControlNameTable(); entry && entry->id != 0; ++entry)
            RemoveTooltip(::GetDlgItem(window, static_cast<int>(entry->id)));
    }

    // No control-name table unless the class declares one.
    static const kofdt::SControlName* GetControlNameTable() { return nullptr; }

private:
    T& Final() noexcept { return *static_cast<T*>(this); }
    static HINSTANCE Instance()
    {
        CComModule* module = atl_module();
        return module ? module->GetModuleInstance() : nullptr;
    }
    void RemoveTooltip(HWND item)
    {
        if (!item)
            return;
        auto found = m_tooltips.find(item);
        if (found == m_tooltips.end())
            return;
        if (::IsWindow(found->second)) {
            TOOLINFOA tool{};
            tool.cbSize = sizeof(tool);
            tool.hwnd = item;
            tool.uId = 0;
            ::SendMessageA(found->second, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&tool));
            ::DestroyWindow(found->second);
        }
        m_tooltips.erase(found);
    }

    std::map<HWND, HWND> m_tooltips;
};
