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
#include "param/koParamRecords.h"
#include "runtime/koFdtTranslation.h"
#include "runtime/koFdtTranslationInterfaces.h"

#include "platform/atlcom.h"
#include "platform/atlhost.h"
#include "platform/commctrl.h"
#include "platform/holder.h"
#include "platform/text.h"
#include "platform/ui.h"

#include <map>
#include <string>
#include <string_view>

namespace kofdt {

// One row of a control-name table: a dialog item and the name the translation may know it by.
struct SControlName {
    UINT id;
    const char* name;
};

// The toolkit message from the translation (when it has one), else the built-in text, else null.
HRESULT ControlToolkitMessage(IkoFdtTranslation* translation, ULONG id, BSTR* text);

// The text at xpath + suffix from the translation; false for a failed read, none found, or a
// text equal to the XPath asked for (what a translation answers for an entry it lacks).
bool ReadControlText(IkoFdtTranslation* translation, BSTR xpath, const char16_t* suffix, std::u16string& text);

// The file that a translation names as the image of a bitmap static: a relative name is taken
// below folder (else below the default translation folder). A URL, or a name that leads outside
// that folder or to no file, gives false; the image comes from outside.
bool ControlImageFile(std::u16string_view folder, std::u16string_view name, std::string& path);

// True for an item of the window class "Static" (any case) with the bitmap style.
bool IsBitmapStatic(HWND item);

// The entry XPath of a control class and the XPaths of its items by id and by name.
HRESULT ControlEntryXPath(BSTR className, BSTR* xpath);
HRESULT ControlItemXPath(BSTR entry, UINT id, BSTR* xpath);
HRESULT ControlItemXPath(BSTR entry, const char* name, BSTR* xpath);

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

    // The DTM's translation is in force (non-zero) or goes (0: the tooltips are removed). The
    // items of the control-name table take their texts from the control's entry; a hosted item
    // that listens for translations is told instead.
    HRESULT OnTranslationChanged(LCID lcid) override
    {
        if (lcid == 0) {
            RemoveTooltips();
            return S_OK;
        }
        CComPtr<IkoFdtTranslation> translation;
        if (FAILED(QueryTranslation(IID_IkoFdtTranslation, reinterpret_cast<void**>(&translation.p))))
            return S_OK;
        SetParameterTooltips();
        CComBSTR className;
        const HRESULT named = GetControlClassName(&className.m_str);
        if (FAILED(named))
            return named;
        platform::unique_bstr entry;
        if (named == S_OK)
            RETURN_IF_FAILED(kofdt::ControlEntryXPath(className.m_str, entry.put()));
        HWND window = Final().m_hWnd;
        HRESULT result = S_OK;
        for (const kofdt::SControlName* row = T::GetControlNameTable(); row && row->id != 0; ++row) {
            HWND item = window ? ::GetDlgItem(window, static_cast<int>(row->id)) : nullptr;
            CComPtr<IUnknown> hosted;
            if (item && SUCCEEDED(AtlAxGetControl(item, &hosted.p)) && hosted) {
                CComQIPtr<IkoFdtTranslationEvent> listener(hosted);
                if (listener) {
                    result = listener->OnTranslationChanged(lcid);
                    continue;
                }
            }
            if (!entry)
                continue;
            platform::unique_bstr xpath;
            RETURN_IF_FAILED(kofdt::ControlItemXPath(entry.get(), row->id, xpath.put()));
            if (!HasEntry(translation, xpath.get())) {
                xpath.reset();
                RETURN_IF_FAILED(kofdt::ControlItemXPath(entry.get(), row->name ? row->name : "", xpath.put()));
                if (!HasEntry(translation, xpath.get()))
                    continue;
            }
            TranslateControl(row->id, xpath.get());
        }
        return result;
    }

    // The full user-type name registered for the control's class. S_FALSE (and null) when none
    // is registered; E_POINTER for a null out pointer; a failing registry read is answered.
    HRESULT GetControlClassName(BSTR* name)
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        LPOLESTR text = nullptr;
        const HRESULT hr = OleRegGetUserType(*pclsid, USERCLASSTYPE_FULL, &text);
        if (hr == REGDB_E_CLASSNOTREG)
            return S_FALSE;
        if (FAILED(hr))
            return hr;
        *name = SysAllocString(text);
        CoTaskMemFree(text);
        return *name ? S_OK : E_OUTOFMEMORY;
    }

    // The text (or for a bitmap static its image) and the tooltip of one dialog item from the
    // translation node at xpath. An image that cannot be had leaves the static and its tooltip.
    void TranslateControl(UINT id, BSTR xpath)
    {
        CComPtr<IkoFdtTranslation> translation;
        if (FAILED(QueryTranslation(IID_IkoFdtTranslation, reinterpret_cast<void**>(&translation.p))))
            return;
        HWND window = Final().m_hWnd;
        HWND item = window ? ::GetDlgItem(window, static_cast<int>(id)) : nullptr;
        if (!item)
            return;
        std::u16string text;
        if (kofdt::ReadControlText(translation, xpath, u"/Text", text)) {
            if (kofdt::IsBitmapStatic(item)) {
                std::string file;
                if (!kofdt::ControlImageFile(Final().GetTranslationFolder(), text, file))
                    return;
                HANDLE image = ::LoadImageA(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
                if (!image)
                    return;
                ::SendMessageA(item, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
            } else {
                ::SetWindowTextA(item, platform::to_utf8(text).c_str());
            }
        }
        if (kofdt::ReadControlText(translation, xpath, u"/Tooltip", text))
            SetWindowToolTip(item, platform::to_utf8(text).c_str());
    }

    // The descriptions of the parameter map's parameters become the tooltips of their items (and
    // of a combo box's edit field); the enumeration texts follow the new language.
    void SetParameterTooltips()
    {
        IkoFdtParameterHandler4* handler = Final().GetParameterHandler();
        CComQIPtr<IkoFdtParameterInfo> info(handler);
        if (!info)
            return;
        HWND window = Final().m_hWnd;
        const ULONG rows = Final().GetParameterCount();
        for (ULONG row = 0; row < rows; ++row) {
            const CActXParInfo& parameter = Final().GetParameterRow(row);
            CComVariant id(static_cast<ULONG>(parameter.m_lId));
            CComVariant exists;
            if (FAILED(info->GetParameterAttribute(id, CComVariant(static_cast<ULONG>(PIF_EXISTS)), &exists)) ||
                exists.vt != VT_BOOL || exists.boolVal != VARIANT_TRUE)
                continue;
            CComVariant description;
            if (SUCCEEDED(info->GetParameterAttribute(id, CComVariant(static_cast<ULONG>(PIF_DESCRIPTION)), &description)) &&
                description.vt == VT_BSTR && parameter.m_uControlId != 0 && window) {
                HWND item = ::GetDlgItem(window, static_cast<int>(parameter.m_uControlId));
                const std::string tip = platform::to_utf8(platform::bstr_view(description.bstrVal));
                SetWindowToolTip(item, tip.c_str());
                if (item && IsComboBox(item))
                    SetWindowToolTip(::GetWindow(item, GW_CHILD), tip.c_str());
            }
            Final().UpdateEnumerationDisplay(row);
        }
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
    static bool HasEntry(IkoFdtTranslation* translation, BSTR xpath)
    {
        VARIANT_BOOL exists = VARIANT_FALSE;
        return SUCCEEDED(translation->HasEntry(xpath, &exists)) && exists != VARIANT_FALSE;
    }
    static bool IsComboBox(HWND item)
    {
        char name[16] = {};
        return ::GetClassNameA(item, name, static_cast<int>(sizeof(name))) > 0 && kofdt::ControlKindOfClass(name) == 4;
    }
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
