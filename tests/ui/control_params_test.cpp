// The parameter layer of the control base over the real parameter model: rows and binding,
// display and entry by item kind and type, checks and stores, row states, colours and focus.
#include "control_test_support.h"
#include "param_test_owner.h"

#include "platform/locale.h"

#include <cmath>
#include <limits>

// Drives the parameter layer of a dialog-based control against a real parameter model and checks
// what reaches the dialog items, the row flags and the model. A test passes rows to make(), which
// parks them in g_rows, creates the control whose map function turns them into its parameter map,
// sets the user level and, unless told otherwise, attaches the model. Attaching binds the hosted
// controls and refreshes the rows, so values flow from the model to the items, and reads, checks
// and stores take them back. Hosted controls are recorders found through a window message; both
// write into one log, which makes the order of calls comparable. A test that needs them sets
// g_hosted_first or g_hosted_second before the attach, because binding happens there.
inline constexpr CLSID CLSID_ParamTestControl = platform::make_guid("0E4C1D7B-6A2F-4B90-8D3E-2C5F7A1B9E64");

namespace vkq::test {
namespace {

constexpr int kParamDialog = 9002;
constexpr UINT ID_P_EDIT = 2001;
constexpr UINT ID_P_STATIC = 2002;
constexpr UINT ID_P_COMBO = 2003;
constexpr UINT ID_P_LIST = 2004;
constexpr UINT ID_P_CHECK = 2005;
constexpr UINT ID_P_HOSTED = 2006;
constexpr UINT ID_P_UNIT = 2007;
constexpr UINT ID_P_LABEL = 2008;
constexpr UINT ID_P_EDIT2 = 2009;
constexpr UINT ID_P_HOSTED2 = 2011;

// The window class of an item decides how the layer reads and writes it, so the edit, static,
// combo, list and button cases need an item each. The list takes several selections because a bit
// enumeration can have several bits set.
constexpr platform::dialog_item kParamItems[] = {
    {ID_P_EDIT, u"Edit", u"", 5, 5, 60, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL},
    {ID_P_STATIC, u"Static", u"", 70, 5, 60, 14, WS_VISIBLE},
    {ID_P_COMBO, u"ComboBox", u"", 5, 25, 60, 60, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST},
    {ID_P_LIST, u"ListBox", u"", 70, 25, 60, 40, WS_VISIBLE | WS_TABSTOP | LBS_MULTIPLESEL | LBS_NOTIFY},
    {ID_P_CHECK, u"Button", u"check", 5, 70, 60, 14, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
    {ID_P_HOSTED, u"VkqTestParamHost", u"", 140, 5, 40, 14, WS_VISIBLE},
    {ID_P_UNIT, u"Static", u"unit", 140, 25, 30, 14, WS_VISIBLE},
    {ID_P_LABEL, u"Static", u"label", 140, 45, 30, 14, WS_VISIBLE},
    {ID_P_EDIT2, u"Edit", u"", 5, 90, 60, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER},
    {ID_P_HOSTED2, u"VkqTestParamHost", u"", 140, 65, 40, 14, WS_VISIBLE},
};
constexpr platform::dialog_template kParamTemplate{WS_CHILD | DS_CONTROL | DS_SETFONT, 0, 0, 0, 200, 110,
                                                   u"MS Shell Dlg", 8, u"", kParamItems};
constexpr platform::typed_resource kParamResources[] = {platform::dialog_resource(kParamDialog, kParamTemplate)};

// Parameters of the test model: one of each type and check kind.
constexpr ULONG P_R8 = 100;
constexpr ULONG P_R4 = 101;
constexpr ULONG P_BYTES = 102;
constexpr ULONG P_I4 = 103;
constexpr ULONG P_BOOL = 104;
constexpr ULONG P_TEXT = 105;
constexpr ULONG P_DATE = 106;
constexpr ULONG P_ENUM = 107;
constexpr ULONG P_BITS = 108;
constexpr ULONG P_READ_ONLY = 109;
constexpr ULONG P_EMPTY = 110;
constexpr ULONG P_WITH_UNIT = 111;
// No definition carries this id, so a row with it stands for a parameter the model does not know.
constexpr LONG P_UNKNOWN = 999;

// Each entry is a code, a semicolon and the shown text, and the empty string ends the list. Code 2
// is therefore shown as "Two".
constexpr const char* kEnumTexts[] = {"1;One", "2;Two", "3;Three", ""};
// The codes are bit values: 5 is 1 plus 4 and reads "X | Z". The entry for 0 names the state
// without bits and gets no line in a list box.
constexpr const char* kBitTexts[] = {"0;none", "1;X", "2;Y", "4;Z", ""};

void define_test_parameters(param_test_owner& owner)
{
    // The parameters are gathered in a local collection and handed to the owner in one swap at the
    // end.
    CParamCollection c;
    // The two numbers after the type are the limits, and the last number before TRUE is the
    // starting value. Tests count on these: P_R8 starts at 2.5, P_I4 at 7 with the upper limit
    // 1000.
    owner.AddNumericParameter(&c, 0, P_R8, -1, "R8", 0, VT_R8, 0, 100, 0, 2.5, TRUE, 0x71);
    owner.AddNumericParameter(&c, 0, P_R4, -1, "R4", 0, VT_R4, -1e9, 1e9, 0, 0, TRUE, 0x71);
    owner.AddStringParameter(&c, 0, P_BYTES, -1, "Bytes", 0, VT_ARRAY | VT_UI1, "", "", "", "", TRUE, 0x71);
    owner.AddNumericParameter(&c, 0, P_I4, -1, "I4", 0, VT_I4, 0, 1000, 0, 7, TRUE, 0x71);
    owner.AddNumericParameter(&c, 0, P_BOOL, -1, "Bool", 0, VT_BOOL, 0, 0, 0, 0, TRUE, 0x71);
    owner.AddStringParameter(&c, 0, P_TEXT, -1, "Text", 0, VT_BSTR, "", "", "", "abc", TRUE, 0x71);
    owner.AddNumericParameter(&c, 0, P_DATE, -1, "Date", 0, VT_DATE, 0, 0, 0, 0, TRUE, 0x71);
    owner.AddNumericParameter(&c, 0, P_ENUM, -1, "Enum", 0, VT_I4, 0, 0, 0, 1, TRUE, 0x71, 1, 0, nullptr, 0, nullptr,
                              PCK_ENUMERATION, kEnumTexts);
    owner.AddNumericParameter(&c, 0, P_BITS, -1, "Bits", 0, VT_UI4, 0, 0, 0, 0, TRUE, 0x71, 1, 0, nullptr, 0, nullptr,
                              PCK_BIT_ENUMERATION, kBitTexts);
    // The flags 0x70 lack the lowest bit that 0x71 has. That bit is the writable one, so a row of
    // this parameter starts read-only.
    owner.AddNumericParameter(&c, 0, P_READ_ONLY, -1, "ReadOnly", 0, VT_I4, 0, 100, 0, 5, TRUE, 0x70);
    owner.AddStringParameter(&c, 0, P_EMPTY, -1, "Empty", 0, VT_EMPTY, "", "", "", "", TRUE, 0x71);
    // Its unit is the enumeration parameter's entry text.
    owner.AddNumericParameter(&c, 0, P_WITH_UNIT, -1, "WithUnit", 0, VT_I4, 0, 100, 0, 4, TRUE, 0x71, 1, 0, nullptr, 0,
                              nullptr, PCK_RANGE, nullptr, static_cast<LONG>(P_ENUM));
    owner.SwapParamCollection(c);
}

// One row of the next test control's map.
struct row_spec {
    LONG id;
    // Zero gives a row without a dialog item, which watches its parameter but has nothing to show
    // or read.
    UINT control = 0;
    // Held as a plain pointer, so the text must outlive the row; the tests pass string literals.
    const char* format = "";
    // The default leaves the row to the system colours. A test of the layer's own colours passes 0
    // instead.
    DWORD options = 0x80000000u;
    // TRUE asks for a marker window beside the item.
    BOOL marker = FALSE;
    // Limits the state bits a row can take: with ~kRowWritable, a state of 0x71 loses its lowest
    // bit. The default lets every bit through.
    DWORD mask = 0xFFFFFFFFu;
    UINT unit = 0;
    UINT label = 0;
};
// The map function of the control is static and has no object to ask, so the rows travel through
// this global. It must be filled before the control is created.
std::vector<row_spec> g_rows;

// A hosted parameter control that records its calls into one log shared by all of them.
std::vector<std::string> g_hosted_log;
// Each entry is the object's name, the call and its arguments, such as "first bind 103 %d". Calls
// that matter to no test answer E_NOTIMPL or leave no entry. The three public members let a test
// steer the answers.
class recording_param_control final
    : public counted_dispatch<recording_param_control, IkoFDTParamControl, IkoFdtTranslationEvent> {
public:
    explicit recording_param_control(std::string name) : m_name(std::move(name)) {}
    HRESULT AttachDtm(IUnknown*, VARIANT_BOOL* ok) override { return answer("attach", ok); }
    HRESULT BindParameter(LONG id, BSTR, BSTR format, VARIANT_BOOL* ok) override
    {
        return answer("bind " + std::to_string(id) + " " + platform::to_utf8(platform::bstr_view(format)), ok);
    }
    HRESULT Method3() override { return E_NOTIMPL; }
    HRESULT Method4() override { return E_NOTIMPL; }
    HRESULT ShowValue(LONG id, VARIANT value) override
    {
        // The value is turned into text so that a test can compare whole log entries, for example
        // "first show 103 12" for an integer 12.
        platform::unique_bstr text;
        VariantToText(&value, text.put());
        log("show " + std::to_string(id) + " " + platform::to_utf8(platform::bstr_view(text.get())));
        return S_OK;
    }
    HRESULT ShowState(LONG id, LONG flags) override
    {
        // The call is logged before the chosen result goes back, so a failing call still leaves
        // its trace.
        log("state " + std::to_string(id) + " " + std::to_string(flags));
        return state_result;
    }
    HRESULT GetEnteredValue(LONG id, VARIANT* value) override
    {
        log("entered " + std::to_string(id));
        // VariantCopy clears the target first and then gives the caller a copy of its own, so the
        // caller must pass an initialised variant.
        return VariantCopy(value, &entered.value());
    }
    HRESULT SetHost(LONG controlId, IUnknown*, VARIANT_BOOL* ok) override { return answer("host " + std::to_string(controlId), ok); }
    // Reports an invalid entry whatever it is asked, and leaves no log entry.
    HRESULT HasInvalidEntry(LONG, VARIANT, VARIANT_BOOL* invalid) override
    {
        *invalid = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT Method10() override { return E_NOTIMPL; }
    HRESULT DetachDtm(VARIANT_BOOL* ok) override { return answer("detach", ok); }
    HRESULT OnTranslationChanged(LCID lcid) override
    {
        log("language " + std::to_string(lcid));
        return S_OK;
    }

    std::string refuse;  // the call (its first word) that answers ok false
    HRESULT state_result = S_OK;
    CFdtVariant entered;

private:
    void log(const std::string& entry) { g_hosted_log.push_back(m_name + " " + entry); }
    // A refusal travels in ok while the result stays S_OK, so the caller has to look at both. The
    // test is for a prefix: refuse "host" matches "host 2006" but not "attach". An empty refuse
    // would be a prefix of any entry, hence the extra check that keeps it from refusing
    // everything.
    HRESULT answer(const std::string& entry, VARIANT_BOOL* ok)
    {
        log(entry);
        *ok = entry.rfind(refuse, 0) == 0 && !refuse.empty() ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    std::string m_name;
};
// While one of these is null, its host window answers the query without an object and the item
// counts as having no control behind it.
recording_param_control* g_hosted_first = nullptr;
recording_param_control* g_hosted_second = nullptr;

// The layer finds the object behind a child window by sending it a query message. The item id
// picks the recorder, and the cast settles which of its two interfaces is handed out. Other
// messages go to the default procedure.
LRESULT CALLBACK param_host_proc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == platform::control_query_message()) {
        recording_param_control* object = GetDlgCtrlID(h) == static_cast<int>(ID_P_HOSTED) ? g_hosted_first : g_hosted_second;
        return platform::answer_control_query(object ? static_cast<IkoFDTParamControl*>(object) : nullptr);
    }
    return DefWindowProcA(h, m, w, l);
}

// The base parts do the parameter work under test. This class supplies the map, records error
// texts and Apply requests, and opens single rows and items to the tests. Its interface table
// chains the entries of the three parts behind IDispatch.
class CParamTestControl : public IDispatchImpl<IDispatch>,
                          public CComObjectRootEx<CComSingleThreadModel>,
                          public CComCoClass<CParamTestControl, &CLSID_ParamTestControl>,
                          public CkoFDT_IDtmActiveXControlImpl<CParamTestControl, &CLSID_ParamTestControl>,
                          public CkoFDT_BaseActiveXImplEx<CParamTestControl, &CLSID_ParamTestControl>,
                          public CkoFDT_ActiveXTranslationImpl<CParamTestControl, &CLSID_ParamTestControl> {
public:
    // Names the dialog resource, which SetUp must have registered before the window is created.
    enum { IDD = kParamDialog };
    using control_part = CkoFDT_IDtmActiveXControlImpl<CParamTestControl, &CLSID_ParamTestControl>;
    using window_part = CkoFDT_BaseActiveXImplEx<CParamTestControl, &CLSID_ParamTestControl>;
    using translation_part = CkoFDT_ActiveXTranslationImpl<CParamTestControl, &CLSID_ParamTestControl>;
    using interfaces =
        platform::interface_table<CParamTestControl, platform::entry_as<IDispatch, IDispatchImpl<IDispatch>>,
                                  platform::entry_chain<control_part>, platform::entry_chain<window_part>,
                                  platform::entry_chain<translation_part>>;
    // The tests create the object directly through CComObject, so it needs no registry entry.
    DECLARE_NO_REGISTRY()

    static CActXParInfo* GetParameterMap(ULONG* count, BOOL)
    {
        // The extra element stays default-constructed and serves as the end row. Without rows the
        // table holds just that one, which makes an empty map with count 0.
        std::vector<CActXParInfo> table(g_rows.size() + 1);
        for (size_t i = 0; i < g_rows.size(); ++i) {
            const row_spec& wanted = g_rows[i];
            table[i].m_lId = wanted.id;
            table[i].m_pszName = "row";
            table[i].m_uControlId = wanted.control;
            table[i].m_pszFormat = wanted.format;
            table[i].m_dwOptions = wanted.options;
            table[i].m_bHasMarker = wanted.marker;
            table[i].m_dwStateMask = wanted.mask;
            table[i].m_uUnitItemId = wanted.unit;
            table[i].m_uLabelItemId = wanted.label;
        }
        // The map gets a copy of the table, because the local vector dies on return. The count
        // leaves out the end row: two rows in g_rows make a table of three and a count of 2.
        return kofdt::ParameterMapOf(table, count, TRUE);
    }
    static const UINT* GetStatusBarIds() { return kNoStatusBarIds; }
    HRESULT ShowErrorText(BSTR text) override
    {
        // Kept so that a test can compare the reported texts.
        reports.push_back(platform::to_utf8(platform::bstr_view(text)));
        return E_NOTIMPL;
    }
    HRESULT EnableApplyButton(BOOL enable) override
    {
        // The request is noted before it is passed on, so it is counted whatever the base makes of
        // it.
        applies.push_back(enable);
        return window_part::EnableApplyButton(enable);
    }
    // The step every control adds: a change of the user asks for Apply.
    LRESULT OnControlChange(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override
    {
        // The base handles the change first, so the row is already checked when Apply is asked
        // for. Text set by the layer itself raises the same change notification as typing does;
        // the two flags tell these apart and keep a refresh or a write from asking for Apply.
        const LRESULT result = window_part::OnControlChange(message, wParam, lParam, handled);
        if (!m_bRefreshing && !m_bWriting)
            static_cast<void>(EnableApplyButton(TRUE));
        return result;
    }

    // Gives the row itself, without a range check. Tests use it to force flags that the normal
    // calls would not produce.
    CActXParInfo& Row(ULONG row) { return m_pParamMap[row]; }
    HWND Item(UINT id) { return ::GetDlgItem(m_hWnd, static_cast<int>(id)); }
    std::vector<std::string> reports;
    std::vector<BOOL> applies;
};

std::string text_of(HWND window)
{
    // Up to 511 characters fit beside the terminating zero; the longest text expected here has
    // 255.
    char buffer[512] = {};
    GetWindowTextA(window, buffer, static_cast<int>(sizeof(buffer)));
    return buffer;
}

class ParamLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::register_display_classes());
        WNDCLASSA wc{};
        wc.lpfnWndProc = param_host_proc;
        wc.lpszClassName = "VkqTestParamHost";
        // The result is not looked at: from the second test on the class already exists in the
        // process, and registering it again fails without harm.
        RegisterClassA(&wc);
        platform::register_resource_table(kParamResources);
        // The log is global and would otherwise carry the entries of the test before.
        g_hosted_log.clear();
        first = make_fake<recording_param_control>("first");
        second = make_fake<recording_param_control>("second");
        // Both recorders exist in each test but stay unknown to the host windows until the test
        // assigns them here.
        g_hosted_first = nullptr;
        g_hosted_second = nullptr;
        // The frame has to be visible, because IsWindowVisible also looks at the parents and would
        // call each item hidden under a hidden frame.
        parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        owner = param_test_owner::create();
        define_test_parameters(*owner);
    }
    void TearDown() override
    {
        // Null when a test ends without a successful make(). The release pairs with the AddRef
        // there.
        if (object)
            object->Release();
        g_rows.clear();
        DestroyWindow(parent);
        platform::run_until_idle();
        // The pointers are emptied after the messages have been worked off and before the
        // recorders are released, so no query can hand out a released object.
        g_hosted_first = g_hosted_second = nullptr;
        first->Release();
        second->Release();
    }
    // The control over the rows, its window made and shown, attached to the model when asked.
    void make(std::vector<row_spec> rows, bool attach = true)
    {
        // Stored first, since the control's map function reads them from here.
        g_rows = std::move(rows);
        ASSERT_EQ(CComObject<CParamTestControl>::CreateInstance(&object), S_OK);
        // CreateInstance of CComObject hands out an object with a count of zero. This reference
        // keeps it alive until TearDown.
        object->AddRef();
        RECT place{0, 0, 300, 200};
        ASSERT_NE(object->Create(parent, place), nullptr);
        // A user who may edit.
        object->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventUserLevel), CFdtVariant(static_cast<ULONG>(8)));
        // The user level is set by now, so the refresh that attaching sets off already works with
        // a user who may edit. Tests that need a look at the detached state pass false.
        if (attach) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            ASSERT_EQ(object->AttachDtm(owner->GetControllingUnknown(), &ok), S_OK);
        }
    }
    CFdtVariant value_of(ULONG id)
    {
        // Asks the model directly, past the control, so a test sees what was really stored.
        CFdtVariant value;
        EXPECT_EQ(owner->GetParameterValue(CFdtVariant(id), &value.value()), S_OK);
        return value;
    }
    DWORD flags(ULONG row) { return object->Row(row).m_dwFlags; }

    param_test_owner_ptr owner;
    recording_param_control* first = nullptr;
    recording_param_control* second = nullptr;
    CComObject<CParamTestControl>* object = nullptr;
    HWND parent = nullptr;
};

CFdtVariant r8(double v)
{
    // The type is set by hand and no conversion takes place, so a comparison also pins the type.
    CFdtVariant x;
    x.value().vt = VT_R8;
    x.value().dblVal = v;
    return x;
}
CFdtVariant r4(float v)
{
    CFdtVariant x;
    x.value().vt = VT_R4;
    x.value().fltVal = v;
    return x;
}
CFdtVariant bytes(std::vector<BYTE> b)
{
    CFdtVariant x;
    // An empty input gives an array of length zero, which still has the array type and differs
    // from an empty variant.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(b.size()));
    for (LONG i = 0; i < static_cast<LONG>(b.size()); ++i)
        SafeArrayPutElement(array, &i, &b[static_cast<size_t>(i)]);
    x.value().vt = VT_ARRAY | VT_UI1;
    // The variant now holds the array; the elements were copied, so the vector can go.
    x.value().parray = array;
    return x;
}
CFdtVariant typed(VARTYPE vt, LONG v)
{
    CFdtVariant x = kofdt::ControlI4(v);
    // Converts in place. A 1 turned into VT_BOOL becomes VARIANT_TRUE, which is -1, and that is
    // why the BOOL case below expects the text "-1".
    EXPECT_EQ(VariantChangeType(&x.value(), &x.value(), 0, vt), S_OK);
    return x;
}

// ---------------------------------------------------------------------------------------------
// Rows and binding
// ---------------------------------------------------------------------------------------------
// Fails if a copy lacks its end row, or a map without a count pointer is refused.
TEST(ParamMap, CopyHoldsCountPlusOneRowsWithADefaultLast)
{
    // Two filled rows and a default one: the count must be 2 while the copy has three elements.
    std::vector<CActXParInfo> table(3);
    table[0].m_lId = 5;
    table[0].m_pszName = "a";
    table[1].m_lId = 6;
    table[1].m_pszName = "b";
    table[1].m_dwFlags = 0x3;
    ULONG count = 0;
    CActXParInfo* copy = kofdt::ParameterMapOf(table, &count, TRUE);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(copy[1].m_lId, 6);
    EXPECT_EQ(copy[1].m_dwFlags, 0x3u);
    EXPECT_EQ(copy[2].m_pszName, nullptr) << "the end row";
    // The end row has the id -1, which is why a search for -1 must not succeed.
    EXPECT_EQ(copy[2].m_lId, -1);
    EXPECT_EQ(copy[2].m_dwFlags, kRowDefaultFlags);
    // The copy belongs to the caller and was made as an array, so it goes with delete[].
    delete[] copy;
    CActXParInfo* uncounted = kofdt::ParameterMapOf(table, nullptr, TRUE);
    ASSERT_NE(uncounted, nullptr);
    EXPECT_EQ(uncounted[0].m_lId, 5);
    delete[] uncounted;
}

// Fails if -1 is taken for a parameter id.
TEST_F(ParamLayer, FindParameterIndexNeverFindsMinusOne)
{
    // Row 0 really has the id -1, so a plain comparison would answer 0 for it. The search needs
    // the map alone, hence no attach.
    make({{-1, 0}, {static_cast<LONG>(P_I4), 0}}, false);
    EXPECT_EQ(object->FindParameterIndex(-1), -1);
    EXPECT_EQ(object->FindParameterIndex(static_cast<LONG>(P_I4)), 1);
    EXPECT_EQ(object->FindParameterIndex(4711), -1);
}

// Fails if an unknown parameter stops the others' refresh, is left shown, or if a second row of
// one id is not refreshed.
TEST_F(ParamLayer, AttachHidesAnUnknownRowAndRefreshesEveryRowOfAnId)
{
    // The unknown row stands between two rows of one parameter. A walk that stopped there would
    // leave the second edit empty, and a refresh that ended at the first match would leave it at
    // its old text.
    make({{static_cast<LONG>(P_R8), ID_P_EDIT, "%.2f"}, {P_UNKNOWN, ID_P_STATIC, "%d", 0x80000000u, FALSE, 0xFFFFFFFFu, ID_P_UNIT, ID_P_LABEL},
          {static_cast<LONG>(P_R8), ID_P_EDIT2, "%.1f"}});
    // The row keeps its writable bit; it is the excluded bit that hides the item and its unit.
    EXPECT_EQ(flags(1) & 0xF, kRowExcluded | kRowInvalid | kRowWritable);
    EXPECT_FALSE(IsWindowVisible(object->Item(ID_P_STATIC)));
    EXPECT_FALSE(IsWindowVisible(object->Item(ID_P_UNIT)));
    EXPECT_EQ(text_of(object->Item(ID_P_EDIT)), "2.50");
    EXPECT_EQ(text_of(object->Item(ID_P_EDIT2)), "2.5");
    // This changes the model alone. The items follow with the refresh by id below.
    ASSERT_EQ(owner->SetParameterValue(CFdtVariant(P_R8), r8(3.25)), S_OK);
    EXPECT_EQ(object->RefreshParameterByID(static_cast<LONG>(P_R8)), S_OK);
    EXPECT_EQ(text_of(object->Item(ID_P_EDIT)), "3.25");
    // 3.25 is exact in binary and lies halfway between 3.2 and 3.3, so one decimal rounds to the
    // even digit and gives "3.2".
    EXPECT_EQ(text_of(object->Item(ID_P_EDIT2)), "3.2");
    // The map has three rows, so 3 is the first index outside it.
    EXPECT_EQ(object->UpdateParameterInfo(3), E_INVALIDARG);
    EXPECT_EQ(object->InitParameterControl(7), E_INVALIDARG);
    EXPECT_EQ(object->UpdateEnumerationDisplay(3), E_INVALIDARG);
    EXPECT_EQ(object->UpdateEnumerationDisplay(0), S_OK) << "a range row";
}

// Fails if a parameter without a value is not marked unconfirmed and invalid.
TEST_F(ParamLayer, AnEmptyValueMarksTheRowUnconfirmed)
{
    make({{static_cast<LONG>(P_EMPTY), ID_P_EDIT, "%s"}});
    // Both bits must be set, which a test for non-zero would not show.
    EXPECT_EQ(flags(0) & 0x404, 0x404u);
    // Unlike an unknown parameter, one without a value stays visible.
    EXPECT_EQ(flags(0) & kRowExcluded, 0u);
}

// Fails if the unit parameter's entry text does not reach the unit item, or an id without a row
// shows anything.
TEST_F(ParamLayer, TheUnitTextComesFromTheUnitParameter)
{
    make({{static_cast<LONG>(P_WITH_UNIT), ID_P_EDIT, "%d", 0x80000000u, FALSE, 0xFFFFFFFFu, ID_P_UNIT}});
    // The unit parameter is P_ENUM with the value 1, whose entry text is "One".
    EXPECT_EQ(text_of(object->Item(ID_P_UNIT)), "One");
    EXPECT_EQ(text_of(object->Item(ID_P_EDIT)), "4");
    // A text of the test's own shows whether a later call touches the item.
    SetWindowTextA(object->Item(ID_P_UNIT), "kept");
    EXPECT_EQ(object->WriteParameterTextByID(static_cast<LONG>(P_R8)), S_OK) << "no unit";
    EXPECT_TRUE(FAILED(object->WriteParameterTextByID(4711))) << "an id the model lacks";
    EXPECT_EQ(text_of(object->Item(ID_P_UNIT)), "kept");
}

// Fails if the device value is not the one shown and stored, or a new list loses the user's choice.
TEST_F(ParamLayer, DeviceValuesAndANewEnumerationList)
{
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d"}, {static_cast<LONG>(P_ENUM), ID_P_COMBO}});
    // The device value is an attribute beside the data set value, which stays at 7 all through
    // this test.
    ASSERT_EQ(owner->SetParameterAttribute(CFdtVariant(P_I4), CFdtVariant(PIF_DEVICE_VALUE), typed(VT_I4, 33).value()), S_OK);
    // Set by hand, so that the refresh can be seen to clear it.
    object->Row(0).m_dwFlags |= kRowInvalid;
    EXPECT_EQ(object->RefreshDeviceValueByID(static_cast<LONG>(P_I4)), S_OK);
    EXPECT_EQ(text_of(object->Item(ID_P_EDIT)), "33");
    EXPECT_EQ(flags(0) & (kRowInvalid | kRowModified), 0u);
    // A text set from outside counts as an entry, and 44 is what the store must read back from the
    // item.
    SetWindowTextA(object->Item(ID_P_EDIT), "44");
    EXPECT_EQ(object->StoreDeviceValue(static_cast<LONG>(P_I4)), S_OK);
    CFdtVariant device;
    ASSERT_EQ(object->GetDeviceValue(static_cast<LONG>(P_I4), &device.value()), S_OK);
    EXPECT_TRUE(IsVariantEqual(device.value(), typed(VT_I4, 44).value()));
    EXPECT_TRUE(IsVariantEqual(value_of(P_I4).value(), typed(VT_I4, 7).value())) << "the data set is left alone";

    HWND combo = object->Item(ID_P_COMBO);
    ASSERT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 3);
    // CB_SETCURSEL sends no notification to the parent, so the choice lives in the combo alone.
    // The update that refills the list must save index 2 and set it again.
    SendMessageA(combo, CB_SETCURSEL, 2, 0);
    EXPECT_EQ(object->UpdateEnumerationDisplay(1), S_OK);
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 2);
    CFdtVariant low;
    CFdtVariant high;
    EXPECT_EQ(object->GetParameterLimits(static_cast<LONG>(P_I4), &low.value(), &high.value()), S_OK);
    EXPECT_TRUE(IsVariantEqual(high.value(), typed(VT_I4, 1000).value()));
    // The missing target is refused although the other one is valid.
    EXPECT_EQ(object->GetParameterLimits(static_cast<LONG>(P_I4), nullptr, &high.value()), E_POINTER);
}

// Fails if a refresh while editing is refused leaves the row writable.
TEST_F(ParamLayer, RefreshWhileEditingIsRefusedShowsTheRowReadOnly)
{
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d"}});
    // The parameter is writable in the model, so the row starts with the writable bit and without
    // the read-only mark.
    EXPECT_EQ(flags(0) & (kRowWritable | kRowShownReadOnly), kRowWritable);
    ASSERT_EQ(object->UpdateEditMode(FALSE), S_OK);
    // The refresh reads the writable parameter again and must not bring the bit back while editing
    // is refused.
    ASSERT_EQ(object->RefreshParameterByID(static_cast<LONG>(P_I4)), S_OK);
    EXPECT_EQ(flags(0) & (kRowWritable | kRowShownReadOnly), kRowShownReadOnly);
}

// Fails if the walk runs without a DTM or leaves the refreshing flag set after an error.
TEST_F(ParamLayer, RefreshAllNeedsADtmAndClearsItsFlagAfterAnError)
{
    // The failing row comes first, so an empty edit afterwards proves that the walk ended there.
    make({{P_UNKNOWN, ID_P_HOSTED}, {static_cast<LONG>(P_I4), ID_P_EDIT, "%d"}}, false);
    EXPECT_EQ(object->RefreshAllParameterInfo(), E_INVALIDARG);
    // The window already exists at this point; the object is asked for when the attach binds the
    // controls.
    g_hosted_first = first;
    first->state_result = E_FAIL;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The failure of ShowState must come through as the answer of the attach itself.
    EXPECT_EQ(object->AttachDtm(owner->GetControllingUnknown(), &ok), E_FAIL);
    EXPECT_FALSE(object->IsRefreshing());
    EXPECT_EQ(text_of(object->Item(ID_P_EDIT)), "") << "the walk ended at the failing row";
}

// Fails if a bit-enumeration list offers the "nothing set" entry or loses the codes.
TEST_F(ParamLayer, ABitEnumerationListHasNoEntryForZero)
{
    make({{static_cast<LONG>(P_BITS), ID_P_LIST}});
    HWND list = object->Item(ID_P_LIST);
    // The texts list 0, 1, 2 and 4. Without the zero entry three remain, and entry i carries the
    // code 1 << i, so the last one carries 4.
    ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0), LRESULT{1} << i);
}

// Fails if binding skips a step, goes on after a refusal, detaching forgets a control, or a
// control is handed the language more than once per refresh.
TEST_F(ParamLayer, HostedControlsAreBoundInOrderAndDetached)
{
    g_hosted_first = first;
    g_hosted_second = second;
    // Two rows share the item 2006, so this control goes through its three steps twice, while the
    // language must reach it once.
    make({{static_cast<LONG>(P_I4), ID_P_HOSTED, "%d"}, {static_cast<LONG>(P_R8), ID_P_HOSTED, "%f"},
          {static_cast<LONG>(P_TEXT), ID_P_HOSTED2, "%s"}});
    const std::vector<std::string> bound = {"first attach", "first host 2006", "first bind 103 %d", "first attach",
                                            "first host 2006", "first bind 100 %f", "second attach",
                                            "second host 2011", "second bind 105 %s"};
    ASSERT_GE(g_hosted_log.size(), bound.size());
    // The first nine entries are the binding; those of the refresh follow and are left out of the
    // comparison.
    EXPECT_EQ(std::vector<std::string>(g_hosted_log.begin(), g_hosted_log.begin() + 9), bound);
    EXPECT_EQ(std::count(g_hosted_log.begin(), g_hosted_log.end(), "first language 1033"), 1);
    EXPECT_EQ(std::count(g_hosted_log.begin(), g_hosted_log.end(), "second language 1033"), 1);
    g_hosted_log.clear();
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(object->DetachDtm(&ok), S_OK);
    // Detaching goes by rows, so the shared control gets the call twice.
    EXPECT_EQ(std::count(g_hosted_log.begin(), g_hosted_log.end(), "first detach"), 2);
    EXPECT_EQ(std::count(g_hosted_log.begin(), g_hosted_log.end(), "second detach"), 1);

    g_hosted_log.clear();
    // With the host step refused, the bind step of this row is skipped and the other rows are not
    // reached, so two entries remain.
    first->refuse = "host";
    EXPECT_EQ(object->BindParameterControls(), S_OK) << "a refusal answers the refused call's answer";
    EXPECT_EQ(std::vector<std::string>(g_hosted_log.begin(), g_hosted_log.end()),
              (std::vector<std::string>{"first attach", "first host 2006"}));
}

// ---------------------------------------------------------------------------------------------
// Display and entry
// ---------------------------------------------------------------------------------------------
struct write_case {
    const char* name;
    ULONG id;
    UINT control;
    const char* format;
    LCID locale;
    CFdtVariant value;
    // A null pointer tells the loop to compare the selection or check state instead.
    const char* text;      // the item's text after the write (for edit and static items)
    LRESULT selection = 0; // CB_GETCURSEL, or the check state
};

TEST_F(ParamLayer, WriteDisplayByKindAndType)
{
    // One row serves for the whole table: each case points it at another parameter, item and
    // format.
    make({{static_cast<LONG>(P_R8), ID_P_EDIT, "%.2f"}});
    // The format %0300d turns 1 into 299 zeros and a 1. The text is cut to 255 characters, so just
    // zeros are left.
    const std::string longText(255, '0');
    // Locale 1031 is German and writes a decimal comma, 1033 is US English and writes a point.
    // Bytes appear as two hexadecimal digits with a blank after each, the last included. A
    // selection of -1 means that the combo has no entry for the value.
    const write_case cases[] = {
        {"R8 under a comma", P_R8, ID_P_EDIT, "%.2f", 1031, r8(2.5), "2,50"},
        {"R8 under a point", P_R8, ID_P_EDIT, "%.2f", 1033, r8(2.5), "2.50"},
        {"I2 sign-extended", P_I4, ID_P_EDIT, "%d", 1033, typed(VT_I2, -3), "-3"},
        {"BOOL as -1", P_BOOL, ID_P_STATIC, "%d", 1033, typed(VT_BOOL, 1), "-1"},
        {"bounded text", P_I4, ID_P_EDIT, "%0300d", 1033, typed(VT_I4, 1), longText.c_str()},
        {"text", P_TEXT, ID_P_EDIT, "<%s>", 1033, CFdtVariant(u"abc"), "<abc>"},
        {"bytes", P_BYTES, ID_P_EDIT, "", 1033, bytes({0x01, 0xA2, 0xFF}), "01 A2 FF "},
        {"no bytes", P_BYTES, ID_P_EDIT, "", 1033, bytes({}), ""},
        {"a date shows nothing", P_DATE, ID_P_EDIT, "%f", 1033, typed(VT_DATE, 2), "kept"},
        {"enumeration without entry", P_ENUM, ID_P_STATIC, "", 1033, typed(VT_I4, 9), "<Out of Range>"},
        {"enumeration entry", P_ENUM, ID_P_EDIT, "", 1033, typed(VT_I4, 2), "Two"},
        {"combo without entry", P_ENUM, ID_P_COMBO, "", 1033, typed(VT_I4, 9), nullptr, -1},
        {"combo entry", P_ENUM, ID_P_COMBO, "", 1033, typed(VT_I4, 3), nullptr, 2},
        {"bits 5", P_BITS, ID_P_STATIC, "", 1033, typed(VT_UI4, 5), "X | Z"},
        {"no bits", P_BITS, ID_P_EDIT, "", 1033, typed(VT_UI4, 0), ""},
        {"check box", P_BOOL, ID_P_CHECK, "", 1033, typed(VT_BOOL, 1), nullptr, BST_CHECKED},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set back at the end of each pass, so no case inherits the locale of the one before.
        platform::scoped_default_lcid locale(c.locale);
        CActXParInfo& row = object->Row(0);
        row.m_lId = static_cast<LONG>(c.id);
        row.m_uControlId = c.control;
        row.m_pszFormat = c.format;
        // The row now names another parameter, so its entries are read anew and then its item is
        // set up. The combo case needs its three entries in place before the write can select
        // index 2.
        ASSERT_EQ(object->UpdateParameterEnumeration(0), S_OK);
        ASSERT_EQ(object->InitParameterControl(0), S_OK);
        HWND item = object->Item(c.control);
        // Tells a write that shows nothing from one that shows an empty text: the date leaves
        // "kept" standing, the empty byte array removes it.
        SetWindowTextA(item, "kept");
        EXPECT_EQ(object->WriteParameterDisplay(0, c.value.value()), S_OK);
        if (c.text)
            EXPECT_EQ(text_of(item), c.text);
        else if (c.control == ID_P_COMBO)
            EXPECT_EQ(SendMessageA(item, CB_GETCURSEL, 0, 0), c.selection);
        else
            EXPECT_EQ(SendMessageA(item, BM_GETCHECK, 0, 0), c.selection);
    }
    // The map has one row, so index 1 lies outside.
    EXPECT_EQ(object->WriteParameterDisplay(1, r8(1).value()), E_INVALIDARG);
    // The point is replaced by a separator of one character; for any longer one the text stays as
    // it is.
    EXPECT_EQ(kofdt::WithDecimalSeparator("2.50", ",,"), "2.50") << "a separator of two characters";
}

struct read_case {
    const char* name;
    ULONG id;
    UINT control;
    const char* format;
    LCID locale;
    const char* entry;     // typed into an edit or static item
    HRESULT answer;
    CFdtVariant expected;  // VT_EMPTY: nothing read
};

TEST_F(ParamLayer, ReadEntryByKindAndType)
{
    // As in the write test, one row is pointed at each case in turn.
    make({{static_cast<LONG>(P_R8), ID_P_EDIT, "%.2f"}});
    // A comma is read as the decimal sign under both locales, and a point under the comma locale
    // too. The format also limits the value: "3,1416" under %.2f gives 3.14. A missing mantissa
    // counts as 1, so "e2" is 100. A lone last hexadecimal digit is the high half of its byte, so
    // "1" gives 0x10 and "f" gives 0xF0. An enumeration with a format is scanned for its code, one
    // without is looked up by its text.
    const read_case cases[] = {
        {"R4 e2", P_R4, ID_P_EDIT, "%.1f", 1033, "e2", S_OK, r4(100.0f)},
        {"R4 infinity", P_R4, ID_P_EDIT, "%.1f", 1033, "1.#INF", S_OK, r4(std::numeric_limits<float>::infinity())},
        {"R4 comma", P_R4, ID_P_EDIT, "%.2f", 1033, "3,1416", S_OK, r4(3.14f)},
        {"R4 no number", P_R4, ID_P_EDIT, "%.2f", 1033, "abc", E_FAIL, CFdtVariant()},
        {"R8 point under comma", P_R8, ID_P_EDIT, "%.2f", 1031, "1.5", S_OK, r8(1.5)},
        {"R8 comma under comma", P_R8, ID_P_EDIT, "%.2f", 1031, "1,5", S_OK, r8(1.5)},
        {"bytes with blanks", P_BYTES, ID_P_EDIT, "", 1033, "0a bc 1", S_OK, bytes({0x0A, 0xBC, 0x10})},
        {"bytes with colons", P_BYTES, ID_P_EDIT, "", 1033, "01:a2:f", S_OK, bytes({0x01, 0xA2, 0xF0})},
        {"no hexadecimal", P_BYTES, ID_P_EDIT, "", 1033, "zq", E_INVALIDARG, CFdtVariant()},
        {"no bytes", P_BYTES, ID_P_EDIT, "", 1033, "", S_OK, CFdtVariant()},
        {"integer", P_I4, ID_P_EDIT, "%d", 1033, "42", S_OK, typed(VT_I4, 42)},
        {"bits back", P_BITS, ID_P_EDIT, "", 1033, "X | Z", S_OK, typed(VT_UI4, 5)},
        {"enumeration text", P_ENUM, ID_P_STATIC, "", 1033, "Three", S_OK, typed(VT_I4, 3)},
        {"enumeration unknown text", P_ENUM, ID_P_STATIC, "", 1033, "Four", S_FALSE, CFdtVariant()},
        {"enumeration by format", P_ENUM, ID_P_EDIT, "code %d", 1033, "code 2", S_OK, typed(VT_I4, 2)},
        {"format does not scan", P_ENUM, ID_P_EDIT, "code %d", 1033, "two", E_FAIL, CFdtVariant()},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::scoped_default_lcid locale(c.locale);
        CActXParInfo& row = object->Row(0);
        row.m_lId = static_cast<LONG>(c.id);
        row.m_uControlId = c.control;
        row.m_pszFormat = c.format;
        // Needed before the read, because the texts of the enumeration cases are looked up in
        // these entries. The item itself needs no set-up here, as the cases use just edit and
        // static items.
        ASSERT_EQ(object->UpdateParameterEnumeration(0), S_OK);
        SetWindowTextA(object->Item(c.control), c.entry);
        CFdtVariant read;
        EXPECT_EQ(object->ReadParameterDisplay(0, &read.value()), c.answer);
        // Compared apart from the value, so a failed read must leave the variant empty and a good
        // one must have the parameter's own type.
        EXPECT_EQ(read.value().vt, c.expected.value().vt);
        EXPECT_TRUE(IsVariantEqual(read.value(), c.expected.value()));
    }
    CFdtVariant out;
    // A read outside the map answers S_FALSE, where a write answers E_INVALIDARG.
    EXPECT_EQ(object->ReadParameterDisplay(1, &out.value()), S_FALSE);
    EXPECT_EQ(object->ReadParameterDisplayByID(-1, &out.value()), E_INVALIDARG);
}

// Fails if the selected entries of a bit list box are not added up, or a check box is misread.
TEST_F(ParamLayer, ReadListBoxSumAndCheckBox)
{
    make({{static_cast<LONG>(P_BITS), ID_P_LIST}, {static_cast<LONG>(P_BOOL), ID_P_CHECK}});
    HWND list = object->Item(ID_P_LIST);
    // The layer's entries are replaced by codes that overlap: 3 and 1 share a bit.
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    for (LPARAM data : {LPARAM{3}, LPARAM{1}, LPARAM{8}}) {
        const LRESULT index = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("entry"));
        SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(index), data);
    }
    // The two selected entries carry 3 and 1. Their sum is 4, while joining the bits would give 3,
    // so the result shows which of the two is done.
    SendMessageA(list, LB_SETSEL, TRUE, 0);
    SendMessageA(list, LB_SETSEL, TRUE, 1);
    CFdtVariant read;
    EXPECT_EQ(object->ReadParameterDisplay(0, &read.value()), S_OK);
    EXPECT_TRUE(IsVariantEqual(read.value(), typed(VT_UI4, 4).value()));
    SendMessageA(object->Item(ID_P_CHECK), BM_SETCHECK, BST_CHECKED, 0);
    CFdtVariant checked;
    EXPECT_EQ(object->ReadParameterDisplay(1, &checked.value()), S_OK);
    EXPECT_EQ(checked.value().vt, VT_BOOL);
    EXPECT_NE(checked.value().boolVal, VARIANT_FALSE);
    // Written back, the bits select the entries all of whose bits are set.
    EXPECT_EQ(object->WriteParameterDisplay(0, typed(VT_UI4, 9).value()), S_OK);
    // 9 is 8 plus 1. The entry with 3 also needs bit 2, which is missing, so it is not selected,
    // while those with 1 and 8 are.
    EXPECT_EQ(SendMessageA(list, LB_GETSEL, 0, 0), 0);
    EXPECT_GT(SendMessageA(list, LB_GETSEL, 1, 0), 0);
    EXPECT_GT(SendMessageA(list, LB_GETSEL, 2, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Checks, stores and device access
// ---------------------------------------------------------------------------------------------
// Fails if a typed entry is not checked, a bad one not marked, or a store keeps the modified mark.
TEST_F(ParamLayer, TypingChecksTheRowAndStoringClearsTheMark)
{
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d"}});
    // The requests made during the set-up would hide whether typing asks for Apply.
    object->applies.clear();
    HWND edit = object->Item(ID_P_EDIT);
    SetWindowTextA(edit, "");
    ASSERT_TRUE(platform::type_text(edit, "9"));
    EXPECT_EQ(text_of(edit), "9");
    // 9 lies within 0 to 1000 and differs from the stored 7, so the row is modified and not
    // invalid.
    EXPECT_EQ(flags(0) & (kRowModified | kRowInvalid), kRowModified);
    EXPECT_TRUE(object->IsModified());
    EXPECT_FALSE(object->applies.empty());
    EXPECT_EQ(object->StoreParameter(static_cast<LONG>(P_I4)), S_OK);
    EXPECT_EQ(flags(0) & kRowModified, 0u);
    EXPECT_TRUE(IsVariantEqual(value_of(P_I4).value(), typed(VT_I4, 9).value()));

    // A word does not scan under %d. The change notification alone must set the mark, before any
    // check is asked for.
    SetWindowTextA(edit, "nine");
    EXPECT_EQ(flags(0) & kRowInvalid, kRowInvalid);
    // Starts as true, so the false below must have been written by the call.
    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(object->CheckParameter(static_cast<LONG>(P_I4), &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    // E_FAIL says that an invalid row was found and given the focus.
    EXPECT_EQ(object->FocusInvalidParameter(), E_FAIL);
    EXPECT_EQ(GetFocus(), edit);
}

// Fails if storing a watched parameter (a row without an item) empties its value.
TEST_F(ParamLayer, StoringAWatchedParameterKeepsItsValue)
{
    // The row has no item to read from, so a store that took the missing entry for a value would
    // empty the parameter.
    make({{static_cast<LONG>(P_R8), 0}});
    EXPECT_EQ(object->StoreParameter(static_cast<LONG>(P_R8)), S_OK);
    EXPECT_TRUE(IsVariantEqual(value_of(P_R8).value(), r8(2.5).value()));
}

// Fails if the layer's own write is taken for an entry of the user.
TEST_F(ParamLayer, TheLayersOwnWriteNeitherChecksNorAsksForApply)
{
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d"}});
    object->applies.clear();
    // 500 differs from the stored 7, so a check set off by this write would add the modified mark
    // and change the flags.
    const DWORD before = flags(0);
    EXPECT_EQ(object->WriteParameterDisplay(0, typed(VT_I4, 500).value()), S_OK);
    EXPECT_EQ(text_of(object->Item(ID_P_EDIT)), "500");
    EXPECT_EQ(flags(0), before);
    EXPECT_FALSE(object->IsModified());
    EXPECT_TRUE(object->applies.empty());
}

// Fails if a read-only row takes a verdict, a hidden row is checked, a read-only parameter is
// stored, or a kind-1 check takes a bit enumeration.
TEST_F(ParamLayer, RowsThatAreNotCheckedOrStored)
{
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d"}, {static_cast<LONG>(P_READ_ONLY), ID_P_EDIT2, "%d"},
          {static_cast<LONG>(P_BITS), ID_P_STATIC}, {static_cast<LONG>(P_R8), 0}});
    // Not writable but marked invalid by hand, although the shown 7 is valid. A check that ran
    // would clear the mark.
    object->Row(0).m_dwFlags = 0x70 | kRowInvalid;
    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(object->CheckParameter(static_cast<LONG>(P_I4), &valid), S_OK);
    EXPECT_EQ(flags(0), 0x70u | kRowInvalid) << "a row that is not writable keeps its flags";
    EXPECT_EQ(valid, VARIANT_FALSE);

    // An excluded row is answered as not valid, though its value 2.5 lies within the limits.
    object->Row(3).m_dwFlags |= kRowExcluded;
    valid = VARIANT_TRUE;
    EXPECT_EQ(object->CheckParameter(static_cast<LONG>(P_R8), &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);

    // The row is made writable by hand, so what refuses the store is the parameter itself. The
    // valid entry 50 must not replace the 5.
    object->Row(1).m_dwFlags |= kRowWritable;
    SetWindowTextA(object->Item(ID_P_EDIT2), "50");
    EXPECT_EQ(object->StoreParameter(static_cast<LONG>(P_READ_ONLY)), S_FALSE);
    EXPECT_TRUE(IsVariantEqual(value_of(P_READ_ONLY).value(), typed(VT_I4, 5).value()));

    // Row 2 is a bit enumeration, which this check does not take.
    EXPECT_EQ(object->ValidateEnumParameterAt(2, &valid), E_INVALIDARG);
    EXPECT_EQ(object->ValidateEnumParameterAt(0, nullptr), E_POINTER);
    // Four rows make 4 the first index outside the map.
    EXPECT_EQ(object->ValidateParameterAt(4, &valid), E_INVALIDARG);
    EXPECT_EQ(object->CheckParameter(4711, &valid), E_INVALIDARG);
}

// Fails if the device operations report other texts or answer otherwise.
TEST_F(ParamLayer, DeviceAccessReportsItsFailures)
{
    // Without rows and without a model, the missing model is what gets reported.
    make({}, false);
    // The answer is S_OK even so; the failure shows in the reported text alone.
    EXPECT_EQ(object->ReadDeviceParameter(0), S_OK);
    ASSERT_EQ(object->reports.size(), 1u);
    EXPECT_EQ(object->reports[0], " Could not retrieve private interface of dtm!");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(object->AttachDtm(owner->GetControllingUnknown(), &ok), S_OK);
    object->reports.clear();
    // With the model attached the empty map comes to light, and each direction has its own text.
    // The texts are compared letter by letter.
    EXPECT_EQ(object->ReadDeviceParameter(0), S_FALSE);
    EXPECT_EQ(object->WriteDeviceParameter(0), S_FALSE);
    EXPECT_EQ(object->reports,
              (std::vector<std::string>{"No Parameter in Paramter Map!", "No Parameter Map in Parameter Map!"}));
}

// Fails if a row index outside the map reaches the DTM.
TEST_F(ParamLayer, DeviceAccessRefusesARowOutsideTheMap)
{
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d"}});
    EXPECT_EQ(object->ReadDeviceParameter(1), E_INVALIDARG);
    EXPECT_EQ(object->WriteDeviceParameter(5), E_INVALIDARG);
    // A wrong index in a filled map is answered by the result alone and reports nothing, unlike an
    // empty map.
    EXPECT_TRUE(object->reports.empty());
}

// ---------------------------------------------------------------------------------------------
// States, colours and focus
// ---------------------------------------------------------------------------------------------
struct style_case {
    // The low three bits of the row flags; the test adds 0x70 to them.
    DWORD state;
    COLORREF text;
    COLORREF background;
};

// Fails if a row state paints with another style, a read-only edit is disabled or stays writable.
TEST_F(ParamLayer, RowStatesPaintTheirStyles)
{
    // The options 0 switch on the layer's own colours, which the default of row_spec leaves off.
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d", 0}});
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // A COLORREF holds blue, green and red from the high byte down, so 0x000000FF is red and
    // 0x00FF0000 is blue. Even states lack the writable bit and look alike whatever else is set.
    // Of the writable ones, 3 is blue, 5 is red, and 7 is red as well, so the bit 4 wins over the
    // bit 2.
    const style_case cases[] = {
        {0, text, face}, {4, text, face}, {2, text, face}, {6, text, face},
        {1, text, window}, {5, 0x000000FF, window}, {3, 0x00FF0000, window}, {7, 0x000000FF, window},
    };
    HWND edit = object->Item(ID_P_EDIT);
    for (const style_case& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_EQ(object->SetParameterState(0, 0x70 | c.state), S_OK);
        platform::paint_record paint;
        // Takes what the edit was really painted with, so the test also fails if the new state
        // sets off no repaint.
        ASSERT_TRUE(platform::last_paint(edit, paint));
        EXPECT_EQ(paint.text_color, c.text);
        EXPECT_EQ(paint.brush_color, c.background);
        EXPECT_TRUE(IsWindowEnabled(edit)) << "a read-only edit stays selectable";
        EXPECT_EQ((static_cast<DWORD>(GetWindowLongA(edit, GWL_STYLE)) & ES_READONLY) != 0, (c.state & kRowWritable) == 0);
    }
    ASSERT_EQ(object->SetParameterState(0, 0x70), S_OK);
    EXPECT_EQ(object->SetParameterState(1, 0x70), E_INVALIDARG);
}

// Fails if a row left to the system colours is painted, or a state mask is not honoured.
TEST_F(ParamLayer, SystemColoursAndTheStateMask)
{
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d"}, {static_cast<LONG>(P_R8), ID_P_COMBO, "%f", 0x80000000u, FALSE, ~kRowWritable}});
    // Starts as TRUE, so the call itself must turn it off. With a brush of 0 the message then goes
    // on to the default handling.
    BOOL handled = TRUE;
    const LRESULT brush = object->OnCtlColorEdit(WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(GetDC(object->Item(ID_P_EDIT))),
                                                 reinterpret_cast<LPARAM>(object->Item(ID_P_EDIT)), handled);
    EXPECT_EQ(brush, 0);
    EXPECT_FALSE(handled);
    // Written straight into the row, which gives a known start without the writable bit.
    object->Row(1).m_dwFlags = 0x70;
    // 0x71 asks for the writable bit, and the mask of this row takes it out again.
    ASSERT_EQ(object->SetParameterState(1, 0x71), S_OK);
    EXPECT_EQ(flags(1) & kRowWritable, 0u);
    // A combo box has no read-only style as an edit has, so disabling it is how a read-only row
    // shows here.
    EXPECT_FALSE(IsWindowEnabled(object->Item(ID_P_COMBO))) << "a read-only list is greyed";
}

// Fails if excluding a row leaves one of its windows shown, or the marker is misplaced.
TEST_F(ParamLayer, ExcludedRowsHideTheirWindowsAndMarkersSitBesideTheControl)
{
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d", 0, TRUE, 0xFFFFFFFFu, ID_P_UNIT, ID_P_LABEL}});
    HWND edit = object->Item(ID_P_EDIT);
    HWND marker = object->Row(0).m_hMarker;
    // The marker is created for the row and has no item id, so the row is where its window is
    // found.
    ASSERT_NE(marker, nullptr);
    RECT control{};
    RECT mark{};
    GetWindowRect(edit, &control);
    GetWindowRect(marker, &mark);
    // The marker is sized from this height with whole-number division: 13 / 2 makes it 6 wide and
    // 13 / 4 puts it 3 to the right of the edit. Vertically it is centred on the edit.
    const int height = 13;  // the dialog font's text height
    EXPECT_EQ(mark.right - mark.left, height / 2);
    EXPECT_EQ(mark.bottom - mark.top, height);
    EXPECT_EQ(mark.left, control.right + height / 4);
    EXPECT_EQ(mark.top, control.top + (control.bottom - control.top - height) / 2);
    const HWND windows[] = {edit, object->Item(ID_P_UNIT), object->Item(ID_P_LABEL), marker};
    ASSERT_EQ(object->SetParameterState(0, 0x71 | kRowExcluded), S_OK);
    for (HWND window : windows)
        EXPECT_FALSE(IsWindowVisible(window));
    // Without the excluded bit each of the four windows must come back, not just the edit.
    ASSERT_EQ(object->SetParameterState(0, 0x71), S_OK);
    for (HWND window : windows)
        EXPECT_TRUE(IsWindowVisible(window));
}

// Fails if the focus moves without an invalid row.
TEST_F(ParamLayer, FocusInvalidParameterWithoutAnInvalidRow)
{
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d"}});
    EXPECT_EQ(object->FocusInvalidParameter(), S_OK);
    ASSERT_EQ(object->SetParameterState(0, 0x71 | kRowInvalid), S_OK);
    // 12345 lies above the upper limit 1000, so the check set off by this change cannot clear the
    // mark.
    SetWindowTextA(object->Item(ID_P_EDIT), "12345");
    // Takes the focus away, so finding it on the edit afterwards proves that the call moved it.
    SetFocus(nullptr);
    EXPECT_EQ(object->FocusInvalidParameter(), E_FAIL);
    EXPECT_EQ(GetFocus(), object->Item(ID_P_EDIT));
    // Both start with values that differ from the expected 0 and 5, so they must have been filled
    // in. The selection then covers the whole five-character text.
    DWORD start = 1;
    DWORD end = 0;
    SendMessageA(object->Item(ID_P_EDIT), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 5u);
}

TEST_F(ParamLayer, ControlKinds)
{
    // The kind follows from the window class alone, so neither rows nor a model are needed.
    make({}, false);
    // Class names are matched without regard to case: the template says "Edit".
    EXPECT_EQ(kofdt::ControlKindOfClass("EDIT"), kofdt::kKindEdit);
    EXPECT_EQ(kofdt::ControlKindOfClass("msctls_trackbar32"), 20);
    EXPECT_EQ(object->GetControlKind(object->Item(ID_P_EDIT)), kofdt::kKindEdit);
    EXPECT_EQ(object->GetControlKindByID(ID_P_LIST), kofdt::kKindListBox);
    // The dialog's own window has a class without a kind and answers 0, as a null window does.
    EXPECT_EQ(object->GetControlKind(object->m_hWnd), 0) << "#32770";
    EXPECT_EQ(object->GetControlKind(nullptr), 0);
}

// Fails if allowing editing again makes writable a row that was not shown read-only.
TEST_F(ParamLayer, EditModeRestoresOnlyTheRowsShownReadOnly)
{
    make({{static_cast<LONG>(P_I4), ID_P_EDIT, "%d"}, {static_cast<LONG>(P_READ_ONLY), ID_P_EDIT2, "%d"}});
    // This row was read-only from the start, so it has no writable bit to lose when editing is
    // refused.
    ASSERT_EQ(flags(1) & kRowWritable, 0u);
    ASSERT_EQ(object->UpdateEditMode(FALSE), S_OK);
    // The writable bit is traded for a mark that remembers it. Allowing editing again trades it
    // back for the marked rows, and row 1 has no such mark.
    EXPECT_EQ(flags(0) & (kRowWritable | kRowShownReadOnly), kRowShownReadOnly);
    ASSERT_EQ(object->UpdateEditMode(TRUE), S_OK);
    EXPECT_EQ(flags(0) & (kRowWritable | kRowShownReadOnly), kRowWritable);
    EXPECT_EQ(flags(1) & (kRowWritable | kRowShownReadOnly), 0u);
}

// ---------------------------------------------------------------------------------------------
// Events of hosted parameter controls
// ---------------------------------------------------------------------------------------------
// Fails if a hosted control's check or new value does not reach its row.
TEST_F(ParamLayer, HostedControlEventsCheckAndShowTheirRow)
{
    g_hosted_first = first;
    make({{static_cast<LONG>(P_I4), ID_P_HOSTED, "%d"}});
    // The recorder will report this as the user's entry when the layer asks for it.
    first->entered = typed(VT_I4, 77);
    g_hosted_log.clear();
    // Event 3 asks for a check: the layer fetches the entered value from the hosted control and
    // compares it with the model.
    EXPECT_EQ(object->OnParamGroupDisplayEvent(ID_P_HOSTED, 3, CFdtVariant(P_I4)), S_OK);
    EXPECT_EQ(g_hosted_log.front(), "first entered 103");
    EXPECT_TRUE(object->IsModified()) << "77 differs from the stored 7";
    // The row of P_I4 belongs to the item ID_P_HOSTED, so the same event from another item is
    // refused.
    EXPECT_EQ(object->OnParamGroupDisplayEvent(ID_P_EDIT, 3, CFdtVariant(P_I4)), E_FAIL);

    // Event 4 carries the parameter id and the new value in one array, in this order.
    CFdtVariant pair;
    ASSERT_EQ(AppendToVariantArray(CFdtVariant(P_I4).value(), &pair.value()), S_OK);
    ASSERT_EQ(AppendToVariantArray(typed(VT_I4, 12).value(), &pair.value()), S_OK);
    g_hosted_log.clear();
    EXPECT_EQ(object->OnParamGroupDisplayEvent(ID_P_HOSTED, 4, pair.value()), S_OK);
    // Searched for anywhere in the log, since other calls may stand before or after it.
    EXPECT_NE(std::find(g_hosted_log.begin(), g_hosted_log.end(), "first show 103 12"), g_hosted_log.end());
}

}  // namespace
}  // namespace vkq::test
