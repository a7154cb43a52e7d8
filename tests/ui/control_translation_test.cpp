// The controls in the DTM's language: item texts by id and by name, the image of a bitmap static
// from a file below the translation folder, parameter descriptions as tooltips, the class names
// read back from the registry, and a language event with the German translation file.
#include "ConfigAx.h"
#include "SetAddressCtrl.h"
#include "SlaveConfigCtrl.h"
#include "resources/RegistryScripts.h"

#include "control_test_support.h"

#include "platform/atlhost.h"
#include "platform/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Tests the translation side of an ActiveX control against a fake DTM. A small control class over
// the real base templates supplies a parameter map, a table of item names and a dialog. The
// fixture registers the window classes and the user type, and open() then gives the control its
// DTM and its window. Each translation run starts from a language flag or event. It draws on the
// texts or the document held by the fake DTM, and the tests read the results back from the
// windows. The registered class name is part of every entry path, so registry state and expected
// texts belong together.
inline constexpr CLSID CLSID_TranslatedControl = platform::make_guid("6B0C1E55-2D3A-4C77-9E21-5F0A7D9C3B42");

namespace {

using vkq::test::fake_control_dtm;
using vkq::test::fake_schema_frame;
using vkq::test::function_call;
using vkq::test::register_user_type;

constexpr int kDialog = 9002;
constexpr int ID_LOGO = 2001;
constexpr int ID_ADDRESS = 2002;
constexpr int ID_MODE = 2003;
constexpr int ID_APPLY = 2004;
constexpr int ID_LABEL = 2005;
constexpr int ID_KEEP = 2006;
constexpr int ID_HOSTED = 106;
constexpr int ID_STATUS = 107;
constexpr ULONG kAddress = 1;
constexpr ULONG kMode = 2;
// No test gives this id a description, so the fixture's attribute hook answers that the parameter
// does not exist.
constexpr ULONG kMissing = 3;

// The hosted item: answers the control query with the listener it was given at creation.
class fake_listener final : public vkq::test::counted_dispatch<fake_listener, IkoFdtTranslationEvent> {
public:
    HRESULT OnTranslationChanged(LCID lcid) override
    {
        flags.push_back(lcid);
        return S_OK;
    }
    // One element per call, in order, so a test can tell a single notification from repeated ones
    // as well as check the LCID.
    std::vector<LCID> flags;
};
// Global because the window procedure gets no object of its own to answer with. The tests share
// it, so SetUp empties its flags.
fake_listener g_listener;

// Only the control query is special. It hands out g_listener, which is how the control under test
// reaches the listener through a plain window.
LRESULT CALLBACK listener_proc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == platform::control_query_message())
        return platform::answer_control_query(&g_listener);
    return DefWindowProcA(h, m, w, l);
}

// The styles matter to the tests. SS_BITMAP lets the logo answer STM_GETIMAGE with a bitmap, and
// CBS_DROPDOWN gives the combo box a child edit field that needs a tooltip of its own. A dialog
// cannot create an item whose window class is not registered, so SetUp registers the classes
// first.
constexpr platform::dialog_item kItems[] = {
    {ID_LOGO, u"Static", u"", 5, 5, 20, 20, WS_VISIBLE | SS_BITMAP},
    {ID_ADDRESS, u"Edit", u"", 30, 5, 60, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER},
    {ID_MODE, u"ComboBox", u"", 30, 25, 60, 60, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWN},
    {ID_APPLY, u"Button", u"Apply", 5, 45, 50, 14, WS_VISIBLE | WS_TABSTOP},
    {ID_LABEL, u"Static", u"Source", 60, 45, 40, 8, WS_VISIBLE},
    {ID_KEEP, u"Static", u"Keep", 100, 45, 40, 8, WS_VISIBLE},
    {ID_HOSTED, u"VkqTestTranslationListener", u"", 5, 60, 100, 10, WS_VISIBLE},
    {ID_STATUS, u"DisplayStatusBar", u"", 0, 75, 200, 12},
};
constexpr platform::dialog_template kTemplate{WS_CHILD | DS_CONTROL | DS_SETFONT, 0, 0, 0, 200, 90,
                                              u"MS Shell Dlg", 8, u"", kItems};
constexpr platform::typed_resource kResources[] = {platform::dialog_resource(kDialog, kTemplate)};

class CTranslatedControl : public IDispatchImpl<IDispatch>,
                           public CComObjectRootEx<CComSingleThreadModel>,
                           public CComCoClass<CTranslatedControl, &CLSID_TranslatedControl>,
                           public CkoFDT_IDtmActiveXControlImpl<CTranslatedControl, &CLSID_TranslatedControl>,
                           public CkoFDT_BaseActiveXImplEx<CTranslatedControl, &CLSID_TranslatedControl>,
                           public CkoFDT_ActiveXTranslationImpl<CTranslatedControl, &CLSID_TranslatedControl> {
public:
    enum { IDD = kDialog };
    using control_part = CkoFDT_IDtmActiveXControlImpl<CTranslatedControl, &CLSID_TranslatedControl>;
    using window_part = CkoFDT_BaseActiveXImplEx<CTranslatedControl, &CLSID_TranslatedControl>;
    using translation_part = CkoFDT_ActiveXTranslationImpl<CTranslatedControl, &CLSID_TranslatedControl>;
    using interfaces =
        platform::interface_table<CTranslatedControl, platform::entry_as<IDispatch, IDispatchImpl<IDispatch>>,
                                  platform::entry_chain<control_part>, platform::entry_chain<window_part>,
                                  platform::entry_chain<translation_part>>;
    DECLARE_NO_REGISTRY()

    static CActXParInfo* GetParameterMap(ULONG* count, BOOL)
    {
        // Four entries for three parameters: the loop fills 0 to 2 and the last stays as
        // constructed.
        std::vector<CActXParInfo> table(4);
        const ULONG ids[] = {kAddress, kMode, kMissing};
        // The third parameter sits on the "Keep" static, so that item shows both an unchanged text
        // and the absence of a tooltip.
        const UINT items[] = {ID_ADDRESS, ID_MODE, ID_KEEP};
        const char* names[] = {"Address", "Mode", "Missing"};
        for (size_t i = 0; i < 3; ++i) {
            table[i].m_lId = static_cast<LONG>(ids[i]);
            table[i].m_pszName = names[i];
            table[i].m_uControlId = items[i];
        }
        return kofdt::ParameterMapOf(table, count, TRUE);
    }
    // Links resource ids to the names used in @name entries. ID_APPLY, for example, is also found
    // as "IDC_BtnApply". The pair of 0 and nullptr ends the list, and the static storage keeps the
    // returned pointer valid after the call.
    static const kofdt::SControlName* GetControlNameTable()
    {
        static constexpr kofdt::SControlName names[] = {
            {ID_LOGO, "IDC_Logo"},   {ID_APPLY, "IDC_BtnApply"}, {ID_LABEL, "IDC_Static_Label"},
            {ID_KEEP, "IDC_Static_Keep"}, {ID_HOSTED, "IDC_KOFDTPARAMIDENTCTRL"}, {0, nullptr},
        };
        return names;
    }
    // Nothing to create: the hosted item is an ordinary window class that the dialog template
    // already makes.
    HRESULT CreateActiveXControls(UINT) override { return S_OK; }
    // Only records the row, so a test can compare exactly which rows were refreshed and in what
    // order.
    HRESULT UpdateEnumerationDisplay(ULONG row) override
    {
        enumerations.push_back(row);
        return S_OK;
    }
    std::vector<ULONG> enumerations;
};

std::string text_of(HWND item)
{
    char buffer[256] = {};
    GetWindowTextA(item, buffer, static_cast<int>(sizeof(buffer)));
    return buffer;
}

// The classname here must equal the user type registered in SetUp; changing one without the other
// makes every entry path miss.
constexpr const char16_t* kEntry = u"localization/ActiveXList/ActiveX[@classname=\"TranslatedCtrl Class\"]";
std::u16string by_id(int id)
{
    // by_id(2004) ends in /Control[@resId = "2004"]. The blanks around the equals sign are part of
    // the key under which the tests store texts, although the classname condition has none.
    return std::u16string(kEntry) + u"/Control[@resId = \"" + platform::to_utf16(std::to_string(id)) + u"\"]";
}
std::u16string by_name(const char16_t* name) { return std::u16string(kEntry) + u"/Control[@name = \"" + name + u"\"]"; }

class control_translation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before register_user_type, since a reset afterwards would remove the name
        // again.
        platform::registry_reset_for_test("");
        ASSERT_TRUE(platform::register_display_classes());
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        WNDCLASSA wc{};
        wc.lpfnWndProc = listener_proc;
        wc.lpszClassName = "VkqTestTranslationListener";
        // The result is not checked because the class stays registered after a test, and
        // registering it again in the same process fails harmlessly.
        RegisterClassA(&wc);
        platform::register_resource_table(kResources);
        g_listener.flags.clear();
        register_user_type(CLSID_TranslatedControl, "TranslatedCtrl Class");
        ASSERT_EQ(CComObject<CTranslatedControl>::CreateInstance(&control), S_OK);
        // CreateInstance returns an object with a reference count of zero; this is the fixture's
        // own reference, given back in TearDown.
        control->AddRef();
        parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        dtm.frame = &frame;
        dtm.attribute_hook = [this](ULONG id, ULONG attribute, VARIANT* value) -> HRESULT {
            // Clearing first leaves an empty variant for attributes the hook does not know and for
            // a description that is not there.
            VariantClear(value);
            if (attribute == PIF_EXISTS) {
                value->vt = VT_BOOL;
                // Existence is simply membership in descriptions, so a test makes a parameter
                // exist by giving it a text.
                value->boolVal = descriptions.count(id) ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
            // The count check has to come before the indexing. descriptions[id] would insert an
            // empty text for an unknown id, and the parameter would exist from then on.
            if (attribute == PIF_DESCRIPTION && descriptions.count(id)) {
                value->vt = VT_BSTR;
                value->bstrVal = SysAllocString(descriptions[id].c_str());
            }
            return S_OK;
        };
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, so both control and parent may
        // still be null.
        if (control)
            std::exchange(control, nullptr)->Release();
        if (parent)
            DestroyWindow(parent);
        platform::run_until_idle();
        platform::registry_reset_for_test("");
    }

    // Init with the fake DTM and the control's window.
    void open()
    {
        CComPtr<IDtmActiveXControl> activeX;
        ASSERT_EQ(control->GetControllingUnknown()->QueryInterface(IID_IDtmActiveXControl,
                                                                   reinterpret_cast<void**>(&activeX.p)),
                  S_OK);
        CComBSTR id(u"INV");
        CComBSTR call(function_call(1).c_str());
        VARIANT_BOOL ok = VARIANT_FALSE;
        // Init precedes Create, so the control already has its DTM when the dialog and its items
        // come up.
        ASSERT_EQ(activeX->Init(id, call, static_cast<IDtm*>(&dtm), &ok), S_OK);
        RECT place{0, 0, 300, 100};
        ASSERT_NE(control->Create(parent, place), nullptr);
    }
    HWND item(int id) const { return GetDlgItem(control->m_hWnd, id); }
    // The text of an item's tooltip; "<none>" without a tooltip window.
    std::string tooltip(HWND window) const
    {
        HWND tip = control->GetToolTipWindow(window);
        if (!tip)
            return "<none>";
        char buffer[256] = {};
        TOOLINFOA tool{};
        tool.cbSize = sizeof(tool);
        // A tool is identified by its window together with uId. uId stays 0 here, so the text is
        // found only if the tooltip was added for the item's own window with that id.
        tool.hwnd = window;
        tool.lpszText = buffer;
        SendMessageA(tip, TTM_GETTEXTA, sizeof(buffer), reinterpret_cast<LPARAM>(&tool));
        return buffer;
    }
    HANDLE image() const { return reinterpret_cast<HANDLE>(SendMessageA(item(ID_LOGO), STM_GETIMAGE, IMAGE_BITMAP, 0)); }
    // Sends the folder as an event, the way the control receives it in use. The tests pass it both
    // with and without a closing slash.
    void set_folder(const std::string& folder)
    {
        CComVariant path(platform::to_utf16(folder).c_str());
        ASSERT_EQ(control->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventTranslationPath), path), S_OK);
    }

    fake_schema_frame frame;
    fake_control_dtm dtm;
    HWND parent = nullptr;
    CComObject<CTranslatedControl>* control = nullptr;
    std::map<ULONG, std::u16string> descriptions;
};

// Fails if an entry by id does not win, an entry by name is not used when there is none by id,
// a text equal to its own XPath counts as a text, or an item without an entry changes.
TEST_F(control_translation, ItemsTakeTheirEntryByIdElseByName)
{
    open();
    // The button has an entry by id and one by name with different texts, so the result shows
    // which of them wins. The label below has only the entry by name.
    dtm.texts[by_id(ID_APPLY) + u"/Text"] = u"\u00dcbernehmen";
    dtm.texts[by_id(ID_APPLY)] = u"";
    dtm.texts[by_name(u"IDC_BtnApply") + u"/Text"] = u"by name";
    dtm.texts[by_name(u"IDC_BtnApply")] = u"";
    dtm.texts[by_name(u"IDC_Static_Label")] = u"";
    dtm.texts[by_name(u"IDC_Static_Label") + u"/Text"] = u"Quelle";
    dtm.texts[by_name(u"IDC_Static_Label") + u"/Tooltip"] = u"Woher";
    // Stores the path as its own text, standing for a lookup that merely returns the question.
    // "Keep" must then stay.
    const std::u16string echo = by_id(ID_KEEP) + u"/Text";
    dtm.texts[by_id(ID_KEEP)] = u"";
    dtm.texts[echo] = echo;
    EXPECT_EQ(control->OnTranslationChanged(1031), S_OK);
    // The expected text is the UTF-8 form of U+00DC, the bytes C3 9C. The literal is split because
    // b is a hexadecimal digit and would otherwise be read as part of the escape.
    EXPECT_EQ(text_of(item(ID_APPLY)), "\xc3\x9c" "bernehmen");
    EXPECT_EQ(text_of(item(ID_LABEL)), "Quelle");
    EXPECT_EQ(tooltip(item(ID_LABEL)), "Woher");
    EXPECT_EQ(text_of(item(ID_KEEP)), "Keep") << "a text equal to its XPath is no text";
    EXPECT_EQ(tooltip(item(ID_KEEP)), "<none>");
    EXPECT_EQ(g_listener.flags, std::vector<LCID>{1031}) << "the hosted item is told";
}

// Fails if a loadable file does not become the static's image with its tooltip, or if a missing
// file, a URL, or a name leading outside the translation folder changes the image or gives a tooltip.
TEST_F(control_translation, ABitmapStaticTakesOnlyAFileBelowTheTranslationFolder)
{
    open();
    set_folder(vkq::test::fixture_path("translation/controls") + "/");
    dtm.texts[by_id(ID_LOGO)] = u"";
    dtm.texts[by_id(ID_LOGO) + u"/Tooltip"] = u"Logo";
    const std::string outside = vkq::test::fixture_path("translation/outside/logo.bmp");
    // Four kinds of refusal: a file that is not there, a URL, a relative name climbing out with
    // "..", and a full path to a file outside the folder.
    const std::u16string refused[] = {u"images\\missing.bmp", u"http://127.0.0.1/logo.bmp", u"..\\outside\\logo.bmp",
                                      platform::to_utf16(outside)};
    // The refused names run while the static is still empty. After a successful load, a null image
    // would no longer show that a name was turned down.
    for (const std::u16string& name : refused) {
        dtm.texts[by_id(ID_LOGO) + u"/Text"] = name;
        EXPECT_EQ(control->OnTranslationChanged(1031), S_OK);
        EXPECT_EQ(image(), nullptr) << platform::to_utf8(name);
        // The tooltip entry exists throughout, so its absence shows that the tooltip depends on
        // the image having loaded.
        EXPECT_EQ(tooltip(item(ID_LOGO)), "<none>") << platform::to_utf8(name);
    }
    dtm.texts[by_id(ID_LOGO) + u"/Text"] = u"images\\LOGO_DE.bmp";
    EXPECT_EQ(control->OnTranslationChanged(1031), S_OK);
    HANDLE logo = image();
    ASSERT_NE(logo, nullptr);
    BITMAP bits{};
    ASSERT_NE(GetObjectA(logo, sizeof(bits), &bits), 0);
    // The static is 20 by 20 dialog units, so 3 by 2 pixels shows that the bitmap was not
    // stretched to the item.
    EXPECT_EQ(bits.bmWidth, 3) << "natural size";
    EXPECT_EQ(bits.bmHeight, 2);
    EXPECT_EQ(tooltip(item(ID_LOGO)), "Logo");
    DeleteObject(logo);
}

// Fails if descriptions do not become tooltips (the combo box's edit field too), a parameter that
// does not exist gets one, the enumerations are not refreshed, the tooltips survive the flag 0, or
// anything changes without the DTM's translation.
TEST_F(control_translation, ParameterDescriptionsAreTooltipsUntilTheTranslationGoes)
{
    open();
    descriptions[kAddress] = u"Address of the terminal";
    descriptions[kMode] = u"How it runs";
    EXPECT_EQ(control->OnTranslationChanged(1031), S_OK);
    EXPECT_EQ(tooltip(item(ID_ADDRESS)), "Address of the terminal");
    EXPECT_EQ(tooltip(item(ID_MODE)), "How it runs");
    // The first child of a drop-down combo box is its edit field. It receives the mouse itself, so
    // a tooltip on the combo box alone would not appear over it.
    HWND comboEdit = GetWindow(item(ID_MODE), GW_CHILD);
    ASSERT_NE(comboEdit, nullptr);
    EXPECT_EQ(tooltip(comboEdit), "How it runs");
    EXPECT_EQ(tooltip(item(ID_KEEP)), "<none>") << "a parameter that does not exist";
    // These are rows of the parameter map, not ids: 0 is kAddress and 1 is kMode. Row 2, kMissing,
    // is left out because it does not exist.
    EXPECT_EQ(control->enumerations, (std::vector<ULONG>{0, 1}));

    // The handle is kept from before the flag 0, so the test can tell a destroyed tooltip window
    // from one the control has merely forgotten.
    HWND tip = control->GetToolTipWindow(item(ID_ADDRESS));
    ASSERT_TRUE(IsWindow(tip));
    EXPECT_EQ(control->OnTranslationChanged(0), S_OK);
    EXPECT_FALSE(IsWindow(tip));
    EXPECT_EQ(control->GetToolTipWindow(item(ID_ADDRESS)), nullptr);
    EXPECT_EQ(control->GetToolTipWindow(item(ID_MODE)), nullptr);

    // The two earlier calls may have left flags here, and the check at the end needs a list that
    // only the refused run could fill.
    g_listener.flags.clear();
    // From here the DTM does not give out its translation interface. Texts and descriptions are
    // both available, so an unchanged button and missing tooltips can only come from the refusal,
    // which still counts as S_OK.
    dtm.refuse(IID_IkoFdtTranslation);
    dtm.texts[by_id(ID_APPLY)] = u"";
    dtm.texts[by_id(ID_APPLY) + u"/Text"] = u"\u00dcbernehmen";
    EXPECT_EQ(control->OnTranslationChanged(1031), S_OK);
    EXPECT_EQ(text_of(item(ID_APPLY)), "Apply");
    EXPECT_EQ(control->GetToolTipWindow(item(ID_ADDRESS)), nullptr);
    EXPECT_TRUE(g_listener.flags.empty());
}

// Fails if a registry that cannot be read does not fail the translation, or a class without a
// name is not S_FALSE and E_POINTER is not given for a null out pointer.
TEST_F(control_translation, TheClassNameIsTheRegisteredUserType)
{
    CComBSTR name;
    EXPECT_EQ(control->GetControlClassName(&name.m_str), S_OK);
    EXPECT_EQ(platform::bstr_view(name), u"TranslatedCtrl Class");
    EXPECT_EQ(control->GetControlClassName(nullptr), E_POINTER);
    platform::registry_reset_for_test("");
    // Frees the first name before its pointer is used as an out parameter again; otherwise the
    // string would be lost.
    name.Empty();
    EXPECT_EQ(control->GetControlClassName(&name.m_str), S_FALSE);
    EXPECT_EQ(name.m_str, nullptr);

    // A store file that cannot be read answers every registry call with a failure.
    const std::string broken = vkq::test::temp_path("vkq_broken_registry");
    {
        std::ofstream out(broken, std::ios::binary);
        out << "not a registry";
    }
    platform::registry_reset_for_test(broken);
    // An unreadable registry is kept apart from a class without a name, which gives S_FALSE.
    EXPECT_EQ(control->GetControlClassName(&name.m_str), REGDB_E_READREGDB);
    // Opening must still work with the unreadable registry. Only the translation fails, passing on
    // the error from the class name it needs for its entries.
    open();
    EXPECT_EQ(control->OnTranslationChanged(1031), REGDB_E_READREGDB);
    // Moves the registry off the broken file before the file is deleted.
    platform::registry_reset_for_test("");
    std::remove(broken.c_str());
}

// Fails if the registry scripts of the three controls do not write the names the translation
// files know them by.
TEST_F(control_translation, TheControlsAreKnownByTheirRegisteredNames)
{
    CComModule module;
    module.set_registry_scripts(kRegistryScripts);
    // Any address inside the test program would do; it only serves to find the module to register.
    ASSERT_EQ(module.Init(nullptr, platform::module_of_address(reinterpret_cast<const void*>(&register_user_type))), S_OK);
    ASSERT_EQ(CConfigAx::UpdateRegistry(TRUE), S_OK);
    ASSERT_EQ(CSetAddressCtrl::UpdateRegistry(TRUE), S_OK);
    ASSERT_EQ(CSlaveConfigCtrl::UpdateRegistry(TRUE), S_OK);
    // Generic because the three controls are different classes. It uses EXPECT since an ASSERT
    // returns without a value, which a lambda returning a string does not allow.
    const auto name = [](auto* object) {
        CComBSTR text;
        EXPECT_EQ(object->GetControlClassName(&text.m_str), S_OK);
        return platform::to_utf8(platform::bstr_view(text));
    };
    CComObject<CConfigAx>* config = nullptr;
    CComObject<CSetAddressCtrl>* address = nullptr;
    CComObject<CSlaveConfigCtrl>* slave = nullptr;
    ASSERT_EQ(CComObject<CConfigAx>::CreateInstance(&config), S_OK);
    // Takes the first reference to the new object. The raw pointer beside it is valid only as long
    // as this one is held.
    CComPtr<IUnknown> keepConfig(config->GetControllingUnknown());
    ASSERT_EQ(CComObject<CSetAddressCtrl>::CreateInstance(&address), S_OK);
    CComPtr<IUnknown> keepAddress(address->GetControllingUnknown());
    ASSERT_EQ(CComObject<CSlaveConfigCtrl>::CreateInstance(&slave), S_OK);
    CComPtr<IUnknown> keepSlave(slave->GetControllingUnknown());
    EXPECT_EQ(name(config), "ConfigAx Ctrl");
    EXPECT_EQ(name(address), "SetAddressCtrl Class");
    EXPECT_EQ(name(slave), "SlaveConfigCtrl Class");
    // The controls go before module.Term(), so none of them outlives the module.
    keepConfig.Release();
    keepAddress.Release();
    keepSlave.Release();
    module.Term();
}

// Fails if the language event does not translate the dialog from the German file, hand the status
// bar the translation again, or take a toolkit question from it; or if F1 is not answered.
TEST_F(control_translation, ALanguageEventTranslatesFromTheGermanFile)
{
    kofdt::TranslationDocument document;
    ASSERT_NO_FATAL_FAILURE(vkq::test::load_german(document, "translation/controls/de.xml"));
    dtm.translation_document = &document;
    open();
    set_folder(vkq::test::fixture_path("translation/controls"));
    // Opening may already have produced calls, so the search below starts after this count and
    // sees only those made by the event.
    const size_t before = platform::status_bar_calls(item(ID_STATUS)).size();

    // The LCID travels as a 32-bit integer variant, and 1031 is German (Germany). The texts now
    // come from the loaded document rather than from dtm.texts.
    EXPECT_EQ(control->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventLanguage), kofdt::ControlI4(1031)), S_OK);
    EXPECT_EQ(text_of(item(ID_APPLY)), "\xc3\x9c" "bernehmen");
    EXPECT_EQ(tooltip(item(ID_APPLY)), "Schreibt die Adresse");
    EXPECT_EQ(text_of(item(ID_LABEL)), "Quelle");
    EXPECT_EQ(text_of(item(ID_KEEP)), "Keep");
    EXPECT_NE(image(), nullptr);
    EXPECT_EQ(tooltip(item(ID_LOGO)), "Firmenzeichen");
    const std::vector<std::string> calls = platform::status_bar_calls(item(ID_STATUS));
    ASSERT_GT(calls.size(), before);
    EXPECT_NE(std::find(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(), "SetTranslation(interface)"),
              calls.end());

    CComBSTR text;
    // Asked after the event, so the answer shows that the loaded file also serves messages that
    // belong to no dialog item.
    EXPECT_EQ(control->GetToolkitMessage(1005, &text), S_OK);
    EXPECT_EQ(platform::bstr_view(text), u"Parameter im Ger\u00e4t ge\u00e4ndert, \u00c4nderungen in den DTM laden?");

    // F1 reaches a window as WM_HELP; TRUE means the control handled it.
    EXPECT_EQ(SendMessageA(control->m_hWnd, WM_HELP, 0, 0), TRUE);
    // The fake DTM belongs to the fixture and outlives this local document, so its pointer is
    // cleared before the document goes.
    dtm.translation_document = nullptr;
}

}  // namespace
