// The test control on the control base, with a small dialog, a recording status bar and a
// recorded report sink; a fake DTM offering the interfaces the base asks for, with switchable
// answers and a call log; a fake frame naming a schema folder; and the fixture that holds them.
#pragma once

#include "controls/koFDT_BaseActiveXImplEx.h"
#include "dtm/koFdtChannelInterfaces.h"
#include "dtm/koFdtFunctionContainer.h"
#include "runtime/koFdtTranslation.h"

#include "dtm_double.h"
#include "fake_unknown.h"
#include "parameter_handler_stubs.h"
#include "test_support.h"

#include "platform/commctrl.h"
#include "platform/display.h"
#include "platform/holder.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

inline constexpr CLSID CLSID_TestControl = platform::make_guid("6B0C1E55-2D3A-4C77-9E21-5F0A7D9C3B41");

namespace vkq::test {

inline constexpr int kTestDialog = 9001;
inline constexpr int ID_TEST_EDIT = 1001;
inline constexpr int ID_TEST_BUTTON = 1002;
inline constexpr int ID_TEST_TAKER = 1003;
inline constexpr int ID_TEST_STATUS = 107;
// The key that the hosted "taker" control uses up when it is offered through WM_FORWARDMSG.
inline constexpr WPARAM kTakenKey = 'K';

// The key-down messages that reached the taker's window procedure.
inline int g_taker_keys = 0;

// A hosted control that takes one key when the dialog's filter forwards it.
inline LRESULT CALLBACK taker_proc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_KEYDOWN)
        ++g_taker_keys;
    if (m == WM_FORWARDMSG) {
        const MSG* msg = reinterpret_cast<const MSG*>(l);
        return msg && msg->message == WM_KEYDOWN && msg->wParam == kTakenKey ? 1 : 0;
    }
    if (m == WM_GETDLGCODE)
        return DLGC_WANTCHARS;
    return DefWindowProcA(h, m, w, l);
}

inline constexpr platform::dialog_item kTestItems[] = {
    {ID_TEST_EDIT, u"Edit", u"", 5, 5, 60, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER},
    {ID_TEST_TAKER, u"VkqTestKeyTaker", u"", 70, 5, 40, 14, WS_VISIBLE | WS_TABSTOP},
    {ID_TEST_BUTTON, u"Button", u"Apply", 5, 25, 50, 14, WS_VISIBLE | WS_TABSTOP},
    {ID_TEST_STATUS, u"DisplayStatusBar", u"", 0, 45, 200, 12},
};
inline constexpr platform::dialog_template kTestTemplate{WS_CHILD | DS_CONTROL | DS_SETFONT, 0, 0, 0, 200, 60,
                                                         u"MS Shell Dlg", 8, u"", kTestItems};
inline constexpr platform::typed_resource kTestResources[] = {platform::dialog_resource(kTestDialog, kTestTemplate)};

// The interfaces a fake DTM refuses: asked before its table, they answer E_NOINTERFACE.
class refused_interfaces {
public:
    HRESULT before_table(REFIID riid, void**)
    {
        for (const IID& refused : m_refused)
            if (refused == riid)
                return E_NOINTERFACE;
        return S_FALSE;
    }
    void refuse(const IID& iid) { m_refused.push_back(iid); }

private:
    std::vector<IID> m_refused;
};

// A fake translation's texts, by XPath.
using translation_texts = std::map<std::u16string, std::u16string>;
// GetText over the texts: a copy and TRUE for an XPath they hold, else null, FALSE and S_FALSE.
inline HRESULT TextOf(const translation_texts& texts, BSTR xpath, BSTR* text, VARIANT_BOOL* found)
{
    *found = VARIANT_FALSE;
    *text = nullptr;
    auto hit = texts.find(std::u16string(platform::bstr_view(xpath)));
    if (hit == texts.end())
        return S_FALSE;
    *text = SysAllocString(hit->second.c_str());
    *found = VARIANT_TRUE;
    return S_OK;
}
// HasEntry over the texts: S_OK and TRUE for an XPath they hold, else S_FALSE and FALSE.
inline HRESULT HasTextEntry(const translation_texts& texts, BSTR xpath, VARIANT_BOOL* exists)
{
    *exists = texts.count(std::u16string(platform::bstr_view(xpath))) ? VARIANT_TRUE : VARIANT_FALSE;
    return *exists ? S_OK : S_FALSE;
}

// IkoFdtTranslation over a fake's texts, by XPath, with no languages and no document to load.
// Listed among a counted fake's bases in place of the interface; QueryInterface answers it under
// the interface's IID.
class texts_translation : public IkoFdtTranslation {
public:
    translation_texts texts;

    HRESULT GetText(BSTR xpath, BSTR* text, VARIANT_BOOL* found) override { return TextOf(texts, xpath, text, found); }
    HRESULT GetLanguageCount(ULONG* count) override
    {
        *count = 0;
        return S_FALSE;
    }
    HRESULT GetLanguageLcid(ULONG, ULONG*) override { return S_FALSE; }
    HRESULT SetLanguage(LCID, VARIANT_BOOL*) override { return S_FALSE; }
    HRESULT LoadTranslationXml(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT HasEntry(BSTR xpath, VARIANT_BOOL* exists) override { return HasTextEntry(texts, xpath, exists); }
};

// IDtmChannel with everything but GetChannels refused (E_NOTIMPL); listed among a counted fake's
// bases in place of the interface.
class channel_stubs : public IDtmChannel {
public:
    HRESULT GetChannelTopology(BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetChannelFlags(BSTR, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetChannelCount(ULONG*) override { return E_NOTIMPL; }
    HRESULT AddChannelObject(BSTR, VARIANT, VARIANT, bool*) override { return E_NOTIMPL; }
    HRESULT OnChannelSetChanged() override { return E_NOTIMPL; }
    HRESULT CreateProcessChannelForParameter(VARIANT) override { return E_NOTIMPL; }
    HRESULT ReadChannelProtocols(IXMLDOMNode*) override { return E_NOTIMPL; }
};

}  // namespace vkq::test

template <>
inline constexpr IID platform::iid_of<vkq::test::texts_translation> = platform::iid_of<IkoFdtTranslation>;
template <>
inline constexpr IID platform::iid_of<vkq::test::channel_stubs> = platform::iid_of<IDtmChannel>;

namespace vkq::test {

// The rows the next test control copies into its map (by id and refresh interval).
struct test_row {
    LONG id;
    ULONG interval;
    UINT control = 0;
};
inline std::vector<test_row> g_test_rows;
// What the next test control's CreateActiveXControls answers.
inline HRESULT g_create_controls = S_OK;
// The status-bar items of the test control.
inline constexpr UINT kStatusBarIds[] = {107, 0};
inline constexpr UINT kNoStatusBarIds[] = {108, 0};
inline const UINT* g_status_bar_ids = kStatusBarIds;

class CTestControl : public IDispatchImpl<IDispatch>,
                     public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<CTestControl, &CLSID_TestControl>,
                     public CkoFDT_IDtmActiveXControlImpl<CTestControl, &CLSID_TestControl>,
                     public CkoFDT_BaseActiveXImplEx<CTestControl, &CLSID_TestControl>,
                     public CkoFDT_ActiveXTranslationImpl<CTestControl, &CLSID_TestControl> {
public:
    enum { IDD = kTestDialog };
    using control_part = CkoFDT_IDtmActiveXControlImpl<CTestControl, &CLSID_TestControl>;
    using window_part = CkoFDT_BaseActiveXImplEx<CTestControl, &CLSID_TestControl>;
    using translation_part = CkoFDT_ActiveXTranslationImpl<CTestControl, &CLSID_TestControl>;
    using interfaces = platform::interface_table<CTestControl, platform::entry_as<IDispatch, IDispatchImpl<IDispatch>>,
                                                 platform::entry_chain<control_part>, platform::entry_chain<window_part>,
                                                 platform::entry_chain<translation_part>>;
    DECLARE_NO_REGISTRY()

    static CActXParInfo* GetParameterMap(ULONG* count, BOOL)
    {
        static std::vector<std::string> names;
        names.clear();
        std::vector<CActXParInfo> table(g_test_rows.size() + 1);
        names.reserve(g_test_rows.size());
        for (size_t i = 0; i < g_test_rows.size(); ++i) {
            names.push_back("row " + std::to_string(i));
            table[i].m_lId = g_test_rows[i].id;
            table[i].m_pszName = names.back().c_str();
            table[i].m_ulRefreshInterval = g_test_rows[i].interval;
            table[i].m_uControlId = g_test_rows[i].control;
        }
        // Always a copy: the table is this call's (the base asks for one).
        return kofdt::ParameterMapOf(table, count, TRUE);
    }

    HRESULT CreateActiveXControls(UINT) override { return g_create_controls; }
    static const UINT* GetStatusBarIds() { return g_status_bar_ids; }

    // The report sink records what reaches it (and answers as the controls do).
    HRESULT ShowErrorText(BSTR text) override
    {
        reports.push_back(platform::to_utf8(platform::bstr_view(text)));
        return E_NOTIMPL;
    }
    HRESULT SetModeFlags(DWORD flags) override
    {
        calls.push_back("SetModeFlags " + std::to_string(flags));
        return window_part::SetModeFlags(flags);
    }
    HRESULT GetInfo(VARIANT request, VARIANT* result) override
    {
        if (request.vt == VT_I4 && request.lVal == 32)
            calls.push_back("Pending");
        return window_part::GetInfo(request, result);
    }

    // Seams for the tests.
    void SetChanged(BOOL dataSet, BOOL device)
    {
        m_bDataSetChanged = dataSet;
        m_bDeviceChanged = device;
    }
    LONG EditAllowed() const { return m_lEditAllowed; }

    std::vector<std::string> reports;
    std::vector<std::string> calls;
};

// The control in an object with one reference (the test's); released by the holder.
struct control_holder {
    control_holder()
    {
        EXPECT_EQ(CComObject<CTestControl>::CreateInstance(&object), S_OK);
        object->AddRef();
    }
    ~control_holder() { release(); }
    control_holder(const control_holder&) = delete;
    control_holder& operator=(const control_holder&) = delete;
    void release()
    {
        if (object)
            std::exchange(object, nullptr)->Release();
    }
    CTestControl* operator->() const { return object; }
    IUnknown* unknown() const { return object->GetControllingUnknown(); }
    template <class I>
    CComPtr<I> as() const
    {
        CComPtr<I> p;
        EXPECT_EQ(unknown()->QueryInterface(platform::iid_of<I>, reinterpret_cast<void**>(&p.p)), S_OK);
        return p;
    }
    CComObject<CTestControl>* object = nullptr;
};

// The frame: names a schema folder (or fails).
class fake_schema_frame final : public counted_dispatch<fake_schema_frame, IFrameContainerCallback> {
public:
    explicit fake_schema_frame(std::string folder = fixture_path("schemas")) : m_folder(std::move(folder)) {}
    HRESULT DataModified(BSTR, VARIANT_BOOL* ok) override { return yes(ok); }
    HRESULT LockDataSet(BSTR, VARIANT_BOOL* ok) override { return yes(ok); }
    HRESULT UnlockDataSet(BSTR, VARIANT_BOOL* ok) override { return yes(ok); }
    HRESULT GetSchemaPath(BSTR* path) override
    {
        if (FAILED(path_result))
            return path_result;
        *path = SysAllocString(platform::to_utf16(m_folder).c_str());
        return S_OK;
    }
    HRESULT path_result = S_OK;

private:
    static HRESULT yes(VARIANT_BOOL* ok)
    {
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    std::string m_folder;
};

inline std::u16string function_call(LONG id, const char16_t* phase = nullptr)
{
    std::u16string text =
        u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:DTMFunctionCallSchema.xml\" "
        u"xmlns:func=\"x-schema:DTMFunctionsSchema.xml\" xmlns:ops=\"x-schema:FDTOperationPhaseSchema.xml\">"
        u"<FDTFunctionCall func:functionId=\"" +
        platform::to_utf16(std::to_string(id)) + u"\"";
    if (phase)
        text += u" ops:operationPhase=\"" + std::u16string(phase) + u"\"";
    return text + u"/></FDT>";
}

// The function list of the fake DTM: 1 a configuration, 13 "MainOperation" without an application
// id, 7 a function that takes its group's, 8 a diagnosis, 9 a function without a name.
inline constexpr const char16_t* kTestFunctions =
    u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:DTMFunctionsSchema.xml\" "
    u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" xmlns:appId=\"x-schema:FDTApplicationIdSchema.xml\">"
    u"<Functions label=\"Functions\" fdt:name=\"\"><appId:ApplicationId applicationId=\"fdtObserve\"/>"
    u"<StandardFunctions fdt:name=\"Standard\">"
    u"<StandardFunction fdt:name=\"Configuration\" functionId=\"1\"><appId:ApplicationId "
    u"applicationId=\"fdtConfiguration\"/></StandardFunction>"
    u"<StandardFunction fdt:name=\"MainOperation\" functionId=\"13\"/></StandardFunctions>"
    u"<Function fdt:name=\"Child\" functionId=\"7\"/>"
    u"<Function fdt:name=\"Diagnosis\" functionId=\"8\"><appId:ApplicationId applicationId=\"fdtDiagnosis\"/></Function>"
    u"<Function functionId=\"9\"/>"
    u"</Functions></FDT>";

// The DTM as a control sees it. Every call is logged; refused interfaces answer E_NOINTERFACE.
// Parameter values and the channel collection are served only when a test asks for them
// (serve_values, channels); otherwise the handler's value methods answer E_NOTIMPL.
class fake_control_dtm final
    : public counted_dispatch<fake_control_dtm, IDtm, IkoFdtActiveXManagement, IkoFdtActiveXContainer, IkoFdtDtmEvents,
                              parameter_handler_stubs, IkoFdtParameterInfo, texts_translation, channel_stubs>,
      public refused_interfaces {
public:
    // ---- Switches ---------------------------------------------------------------------------
    IFrameContainerCallback* frame = nullptr;  // handed to a registering control
    bool announce = false;                     // the state and the first events at registration
    LONG state = 8;
    HRESULT register_result = S_OK;
    HRESULT unregister_result = S_OK;
    HRESULT set_control_result = S_OK;
    std::u16string functions = kTestFunctions;
    HRESULT event_result = S_OK;
    HRESULT close_result = S_OK;
    VARIANT_BOOL close_answer = VARIANT_TRUE;
    std::function<void()> on_close;
    LONG message_answer = IDNO;

    // ---- Records ----------------------------------------------------------------------------
    std::vector<std::string> log;
    std::set<std::u16string> registered;
    std::vector<std::string> questions;  // "caption|text|type"

    // IDtm
    HRESULT Environment(BSTR, IUnknown*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT InitNew(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Config(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetCommunication(IUnknown*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ReleaseCommunication(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToRelease(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToReleaseCommunication(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetLanguage(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetFunctions(BSTR request, BSTR* document) override
    {
        log.push_back("GetFunctions");
        last_function_request = std::u16string(platform::bstr_view(request));
        *document = SysAllocString(functions.c_str());
        return S_OK;
    }
    HRESULT InvokeFunctionRequest(BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrivateDialogEnabled(VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
    std::u16string last_function_request;

    // IkoFdtActiveXManagement
    HRESULT RegisterActiveX(BSTR name, IUnknown* control, LONG flags) override
    {
        log.push_back("RegisterActiveX " + narrow(name) + " " + std::to_string(flags));
        if (FAILED(register_result))
            return register_result;
        registered.insert(std::u16string(platform::bstr_view(name)));
        call_back(control);
        return S_OK;
    }
    HRESULT UnregisterActiveX(BSTR name) override
    {
        log.push_back("UnregisterActiveX " + narrow(name));
        if (FAILED(unregister_result))
            return unregister_result;
        registered.erase(std::u16string(platform::bstr_view(name)));
        return S_OK;
    }

    // IkoFdtActiveXContainer
    HRESULT GetFunctionInfo(BSTR* entries) override
    {
        *entries = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetActiveXControl(BSTR name, IUnknown* control) override
    {
        log.push_back("SetActiveXControl " + narrow(name) + (control ? " control" : " null"));
        if (FAILED(set_control_result))
            return set_control_result;
        if (control) {
            registered.insert(std::u16string(platform::bstr_view(name)));
            call_back(control);
        } else {
            registered.erase(std::u16string(platform::bstr_view(name)));
        }
        return S_OK;
    }
    HRESULT NotifyStateToActiveX(LONG) override { return E_NOTIMPL; }
    HRESULT BroadcastToActiveX(VARIANT, BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT FireActiveXEvent(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT CloseFunctionRequest(BSTR name, VARIANT_BOOL* result) override
    {
        log.push_back("CloseFunctionRequest " + narrow(name));
        if (on_close)
            on_close();
        if (FAILED(close_result))
            return close_result;
        *result = close_answer;
        return S_OK;
    }
    HRESULT OpenFunctionRequest(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetFunctionEnabled(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT ShowUserMessage(BSTR text, BSTR title, VARIANT style, LONG* result) override
    {
        questions.push_back(narrow(title) + "|" + narrow(text) + "|" + std::to_string(style.vt == VT_UI4 ? style.ulVal : 0));
        log.push_back("ShowUserMessage");
        *result = message_answer;
        return S_OK;
    }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT GetFunctionText(const kofdt::ResourceText&, LONG, const char*, BSTR* text) override
    {
        *text = nullptr;
        return E_NOTIMPL;
    }

    // IkoFdtDtmEvents
    HRESULT OnDtmEvent(VARIANT id, VARIANT data) override
    {
        std::string entry = "OnDtmEvent " + std::to_string(id.vt == VT_I4 ? id.lVal : static_cast<LONG>(id.ulVal));
        if (data.vt == VT_BSTR)
            entry += " \"" + narrow(data.bstrVal) + "\"";
        log.push_back(entry);
        return event_result;
    }

    // IkoFdtParameterHandler4
    HRESULT GetParameterValue(VARIANT id, VARIANT* value) override
    {
        if (!serve_values)
            return E_NOTIMPL;
        const ULONG key = parameter_key(id);
        log.push_back("GetParameterValue " + std::to_string(key));
        if (auto failure = read_results.find(key); failure != read_results.end())
            return failure->second;
        VariantClear(value);
        if (auto hit = values.find(key); hit != values.end())
            return VariantCopy(value, &hit->second);
        return S_OK;
    }
    HRESULT SetParameterValue(VARIANT id, VARIANT value) override
    {
        if (!serve_values)
            return E_NOTIMPL;
        const ULONG key = parameter_key(id);
        log.push_back("SetParameterValue " + std::to_string(key));
        if (FAILED(write_result))
            return write_result;
        values[key] = value;
        return S_OK;
    }
    HRESULT GetParameterInfo(VARIANT id, VARIANT*, BSTR*, VARTYPE* vt, VARIANT*, VARIANT*, VARIANT*,
                             VARIANT* flags) override
    {
        if (!serve_values)
            return E_NOTIMPL;
        const ULONG key = parameter_key(id);
        if (vt)
            *vt = values.count(key) ? values[key].vt : static_cast<VARTYPE>(VT_EMPTY);
        if (flags) {
            VariantClear(flags);
            flags->vt = VT_UI4;
            flags->ulVal = parameter_flags;
        }
        return S_OK;
    }
    bool serve_values = false;
    std::map<ULONG, CComVariant> values;
    std::map<ULONG, HRESULT> read_results;
    HRESULT write_result = S_OK;
    ULONG parameter_flags = 0x71;

    // IDtmChannel
    HRESULT GetChannels(IFdtChannelCollection** collection) override
    {
        log.push_back("GetChannels");
        if (on_get_channels)
            on_get_channels();
        *collection = channels;
        if (!channels)
            return S_FALSE;
        channels->AddRef();
        return S_OK;
    }
    IFdtChannelCollection* channels = nullptr;  // not held: the test keeps it alive
    std::function<void()> on_get_channels;

    // IkoFdtParameterInfo
    HRESULT GetParameterCountInfo(VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetParameterIdAt(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetParameterAttribute(VARIANT id, VARIANT attribute, VARIANT* value) override
    {
        log.push_back("GetParameterAttribute " + std::to_string(id.ulVal) + " " + std::to_string(attribute.lVal));
        if (attribute_hook)
            return attribute_hook(id.ulVal, attribute.ulVal, value);
        VariantClear(value);
        value->vt = VT_UI4;
        value->ulVal = 1;
        return attribute_result;
    }
    HRESULT SetParameterAttribute(VARIANT, VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT attribute_result = S_OK;
    // Answers the attribute queries in place of the default (VT_UI4 1) when set.
    std::function<HRESULT(ULONG id, ULONG attribute, VARIANT* value)> attribute_hook;
    // A loaded translation document answers the texts in place of the map when set.
    kofdt::TranslationDocument* translation_document = nullptr;

    // IkoFdtTranslation, over the texts unless a document is set
    HRESULT GetText(BSTR xpath, BSTR* text, VARIANT_BOOL* found) override
    {
        if (translation_document)
            return translation_document->LocalizedText(translation_document->LanguageCode(), xpath, text, found);
        return TextOf(texts, xpath, text, found);
    }
    HRESULT HasEntry(BSTR xpath, VARIANT_BOOL* exists) override
    {
        if (translation_document)
            return translation_document->HasEntry(xpath, exists);
        return HasTextEntry(texts, xpath, exists);
    }

private:
    static ULONG parameter_key(const VARIANT& id) { return id.vt == VT_I4 ? static_cast<ULONG>(id.lVal) : id.ulVal; }

    // What the DTM's container does with a registering control: the frame, then (announce) the
    // state and the first events.
    void call_back(IUnknown* control)
    {
        CComQIPtr<IkoFdtActiveXInfo> info(control);
        if (info && frame)
            info->SetFrameCallback(frame);
        if (!announce)
            return;
        CComQIPtr<IkoFdtActiveX4> activeX(control);
        if (!activeX)
            return;
        activeX->OnDtmStateChanged(state);
        activeX->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventUserLevel), CFdtVariant(static_cast<ULONG>(8)));
        activeX->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventLanguage), kofdt::ControlI4(1031));
    }
};

// The fixture: the classes and resources, a parent window, the fake DTM and its frame.
class control_base : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::register_display_classes());
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        WNDCLASSA wc{};
        wc.lpfnWndProc = taker_proc;
        wc.lpszClassName = "VkqTestKeyTaker";
        RegisterClassA(&wc);
        platform::register_resource_table(kTestResources);
        g_test_rows.clear();
        g_create_controls = S_OK;
        g_status_bar_ids = kStatusBarIds;
        g_taker_keys = 0;
        parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        dtm.frame = &frame;
    }
    void TearDown() override
    {
        control.release();
        g_test_rows.clear();
        if (parent)
            DestroyWindow(parent);
        platform::run_until_idle();
    }

    // Init with the fake DTM and the call of a function id; the answer, *ok the result.
    HRESULT init(LONG functionId = 1, VARIANT_BOOL* ok = nullptr, const char16_t* invoke = u"INV")
    {
        CComBSTR id(invoke);
        CComBSTR call(function_call(functionId).c_str());
        VARIANT_BOOL result = VARIANT_FALSE;
        const HRESULT hr = control.as<IDtmActiveXControl>()->Init(id, call, static_cast<IDtm*>(&dtm), &result);
        if (ok)
            *ok = result;
        return hr;
    }
    HWND create()
    {
        RECT place{0, 0, 300, 100};
        return control->Create(parent, place);
    }
    std::vector<std::string> status_calls() const
    {
        return platform::status_bar_calls(GetDlgItem(control->m_hWnd, ID_TEST_STATUS));
    }

    fake_schema_frame frame;
    fake_control_dtm dtm;
    HWND parent = nullptr;
    control_holder control;
};

// The bytes of a file as text; empty when it cannot be read.
inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Loads a translation file below the fixture folder into the document and selects German (1031);
// a fatal failure when either does not work.
inline void load_german(kofdt::TranslationDocument& document, const std::string& fixture)
{
    CComBSTR xml(platform::to_utf16(read_file(fixture_path(fixture))).c_str());
    CComPtr<IXMLDOMDocument2> rejected;
    ASSERT_EQ(document.LoadXml(xml, &rejected), S_OK);
    VARIANT_BOOL selected = VARIANT_FALSE;
    ASSERT_TRUE(SUCCEEDED(document.SelectLanguage(1031, &selected)));
    ASSERT_EQ(selected, VARIANT_TRUE);
}

// Gives the class its user type name (the default value of its CLSID key), which names its entry
// in a translation file.
inline void register_user_type(const CLSID& clsid, const char* name)
{
    const std::string key = "CLSID\\" + platform::guid_to_string(clsid, true);
    platform::unique_hkey hkey;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, hkey.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(hkey.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                             static_cast<DWORD>(std::strlen(name) + 1)),
              ERROR_SUCCESS);
}

// The ids of a dialog's items in tab order, once round from the first tab stop (ten at most).
inline std::vector<int> tab_order(HWND dialog)
{
    std::vector<int> order;
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    for (HWND at = first; at; at = GetNextDlgTabItem(dialog, at, FALSE)) {
        order.push_back(GetDlgCtrlID(at));
        if (order.size() > 10 || GetNextDlgTabItem(dialog, at, FALSE) == first)
            break;
    }
    return order;
}

}  // namespace vkq::test
