// The DTM's state changes and events in the control base and its window layer, the answers after
// release, and the events of hosted parameter controls.
#include "control_test_support.h"

namespace {

using vkq::test::control_base;

// Gives a VT_UI2 variant, the type the data-set state event asks for: the table below sends the
// same event with a VT_I4 and expects E_INVALIDARG.
CComVariant ui2(USHORT value) { return CComVariant(value); }
CComVariant boolean(bool value)
{
    // The type is set by hand so that the payload is a VT_BOOL holding VARIANT_TRUE (-1) or
    // VARIANT_FALSE (0). A plain CComVariant(1) is a VT_I4, and the table's "as a number" rows
    // expect it to be refused.
    CComVariant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
// [id, value] as the DTM sends parameter events.
CComVariant pair_of(const CComVariant& id, const VARIANT& value)
{
    // The variant owns the array from the moment parray is set, so its destructor frees the array
    // together with the copied elements. The id keeps the variant type it came with, which lets a
    // test send an id of the wrong type.
    CComVariant array;
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    CComVariant first(id);
    LONG i = 0;
    // SafeArrayPutElement copies the VARIANT into the array, so first and value stay with their
    // owners. Its parameter is a non-const void*, hence the const_cast for the second element.
    SafeArrayPutElement(array.parray, &i, &first);
    i = 1;
    SafeArrayPutElement(array.parray, &i, const_cast<VARIANT*>(&value));
    return array;
}
// A ULONG makes the id a VT_UI4. Tests that need another id type call pair_of directly.
CComVariant pair(ULONG id, const VARIANT& value) { return pair_of(CComVariant(id), value); }

// One event with its expected effects. Both call lists are compared whole and in order, so an
// empty list demands that the event caused no such call, while a null members makes no claim about
// the control.
struct event_case {
    const char* name;
    CComVariant id;
    CComVariant data;
    HRESULT hr;
    std::function<bool(vkq::test::CTestControl&)> members;  // null: not looked at
    std::vector<std::string> bar;                           // status-bar calls
    std::vector<std::string> dtm;                           // DTM calls
};

// The rows run in order on one attached control with a window; each row's members are checked
// after it. Fails if an event's answer, its effect on the members, the status bar or the DTM
// differs from its row.
TEST_F(control_base, EachEventIsAnsweredAndTakenAsItsRowSays)
{
    // The window has to exist before the events are sent, because the status bar whose calls are
    // compared is a child of it.
    HWND window = create();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(init(), S_OK);
    using ctl = vkq::test::CTestControl;
    // State carries over from row to row, so moving or removing one can break those after it. User
    // level 1 makes the control an observer: the next "editable" event unlocks the data set, yet
    // EditAllowed stays 0 and property 3 becomes 2. After user level 8 the same event allows
    // editing and property 3 becomes 1. Rows with a wrong payload type rely on this too:
    // "translation folder as a number" expects the folder that the row before it stored.
    const std::vector<event_case> cases = {
        {"language", CComVariant(kofdt::kCtlEventLanguage), CComVariant(1031), S_OK,
         [](ctl& c) { return c.GetLanguage() == 1031; }, {"SetTranslation(interface)"}, {}},
        {"language as text", CComVariant(kofdt::kCtlEventLanguage), CComVariant(u"1033"), S_OK,
         [](ctl& c) { return c.GetLanguage() == 1033; }, {"SetTranslation(interface)"}, {}},
        {"value of a parameter not shown", CComVariant(kofdt::kCtlEventParameterValue), pair(990, CComVariant(5)), S_OK,
         nullptr, {}, {"GetParameterAttribute 990 1"}},
        {"value without a pair", CComVariant(kofdt::kCtlEventParameterValue), CComVariant(5), E_UNEXPECTED, nullptr, {},
         {}},
        {"user level 1", CComVariant(kofdt::kCtlEventUserLevel), CComVariant(1u), S_OK,
         [](ctl& c) { return c.IsObserver() && c.GetUserLevel() == 1; }, {}, {}},
        {"editable for an observer", CComVariant(kofdt::kCtlEventDataSetEditable), boolean(true), S_OK,
         [](ctl& c) { return !c.IsDataSetLocked() && c.EditAllowed() == 0; },
         {"SetProperty(6, 2)", "SetProperty(3, 2)"}, {}},
        {"user level 8", CComVariant(kofdt::kCtlEventUserLevel), CComVariant(8u), S_OK,
         [](ctl& c) { return !c.IsObserver() && c.GetUserLevel() == 8; }, {}, {}},
        {"editable", CComVariant(kofdt::kCtlEventDataSetEditable), boolean(true), S_OK,
         [](ctl& c) { return c.EditAllowed() != 0; }, {"SetProperty(6, 2)", "SetProperty(3, 1)"}, {}},
        {"locked elsewhere", CComVariant(kofdt::kCtlEventDataSetEditable), boolean(false), S_OK,
         [](ctl& c) { return c.IsDataSetLocked() && c.EditAllowed() == 0; },
         {"SetProperty(6, 2)", "SetProperty(3, 2)"}, {}},
        {"editable as a number", CComVariant(kofdt::kCtlEventDataSetEditable), CComVariant(1), E_INVALIDARG, nullptr, {},
         {}},
        {"flags of a parameter not shown", CComVariant(kofdt::kCtlEventParameterFlags), pair(990, CComVariant()), S_OK,
         nullptr, {}, {}},
        {"translation folder", CComVariant(kofdt::kCtlEventTranslationPath), CComVariant(u".\\htm"), S_OK,
         [](ctl& c) { return c.GetTranslationFolder() == u".\\htm"; }, {}, {}},
        {"translation folder as a number", CComVariant(kofdt::kCtlEventTranslationPath), CComVariant(3), S_FALSE,
         [](ctl& c) { return c.GetTranslationFolder() == u".\\htm"; }, {}, {}},
        {"device value", CComVariant(kofdt::kCtlEventDeviceValue), pair(990, CComVariant(1)), S_OK, nullptr, {}, {}},
        {"private dialog", CComVariant(kofdt::kCtlEventPrivateDialogEnabled), boolean(true), S_OK,
         [](ctl& c) { return c.IsPrivateDialogEnabled() == TRUE; }, {}, {}},
        {"private dialog as a number", CComVariant(kofdt::kCtlEventPrivateDialogEnabled), CComVariant(0), E_INVALIDARG,
         [](ctl& c) { return c.IsPrivateDialogEnabled() == TRUE; }, {}, {}},
        {"data-set state 3", CComVariant(static_cast<LONG>(kofdt::kCtlEventDataSetState)), ui2(3), S_OK, nullptr,
         {"SetProperty(4, 3)"}, {}},
        {"data-set state 7", CComVariant(kofdt::kCtlEventDataSetState), ui2(7), S_OK, nullptr, {}, {}},
        {"data-set state as VT_I4", CComVariant(kofdt::kCtlEventDataSetState), CComVariant(1), E_INVALIDARG, nullptr, {},
         {}},
        {"enumeration of a parameter not shown", CComVariant(kofdt::kCtlEventEnumerationChanged),
         pair(990, CComVariant(1)), S_OK, nullptr, {}, {}},
        {"enumeration without a pair", CComVariant(kofdt::kCtlEventEnumerationChanged), CComVariant(), E_UNEXPECTED,
         nullptr, {}, {}},
        {"control message", CComVariant(kofdt::kCtlEventActiveXMessage), CComVariant(7u), S_OK, nullptr, {}, {}},
        {"parameter notice", CComVariant(kofdt::kCtlEventParameterNotify), CComVariant(990u), S_OK, nullptr, {}, {}},
        {"parameter notice as VT_I4", CComVariant(kofdt::kCtlEventParameterNotify), CComVariant(990), E_INVALIDARG,
         nullptr, {}, {}},
        {"schema folder", CComVariant(kofdt::kCtlEventSchemaPath),
         CComVariant(platform::to_utf16(vkq::test::fixture_path("schemas")).c_str()), S_OK,
         [](ctl& c) { return c.reports.empty(); }, {}, {}},
        {"event no control takes", CComVariant(10011u), CComVariant(), S_FALSE, nullptr, {}, {}},
        {"id that is no number", CComVariant(u"abc"), CComVariant(), DISP_E_TYPEMISMATCH, nullptr, {}, {}},
    };
    HWND bar = GetDlgItem(window, vkq::test::ID_TEST_STATUS);
    CComPtr<IkoFdtActiveX4> activeX = control.as<IkoFdtActiveX4>();
    for (const event_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The status bar's record keeps growing over the whole test, so its length before the
        // event marks where this row's calls begin. The DTM's log can simply be cleared instead.
        const size_t before = platform::status_bar_calls(bar).size();
        dtm.log.clear();
        EXPECT_EQ(activeX->OnActiveXEvent(c.id, c.data), c.hr);
        // An empty std::function tests as false; calling it would throw std::bad_function_call.
        if (c.members) {
            EXPECT_TRUE(c.members(*control.object));
        }
        std::vector<std::string> calls = platform::status_bar_calls(bar);
        // Drops the calls of creation, Init and earlier rows, leaving those this event caused.
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(calls, c.bar);
        EXPECT_EQ(dtm.log, c.dtm);
    }
}

// Fails if a parameter value is taken without the DTM's parameter information.
TEST_F(control_base, AParameterValueNeedsTheDtmsParameterInformation)
{
    ASSERT_EQ(init(), S_OK);
    // The refusal comes after Init, so it is the event itself that meets the missing interface.
    // With the interface present, the table above expects S_OK for the same pair.
    dtm.refuse(IID_IkoFdtParameterInfo);
    EXPECT_EQ(control.as<IkoFdtActiveX4>()->OnActiveXEvent(CComVariant(kofdt::kCtlEventParameterValue),
                                                             pair(990, CComVariant(5))),
              E_FAIL);
}

// Fails if the state sequence 9, 10, 12, 11, 9 does not give status-bar property 1 the values
// 4, 1, 2, 3, 4 and the online mode 0, 0, 9, 8, 8.
TEST_F(control_base, StatesSetTheStatusBarAndTheOnlineMode)
{
    HWND window = create();
    ASSERT_EQ(init(), S_OK);
    HWND bar = GetDlgItem(window, vkq::test::ID_TEST_STATUS);
    CComPtr<IkoFdtActiveX4> activeX = control.as<IkoFdtActiveX4>();
    std::vector<std::string> state_values;
    std::vector<LONG> modes;
    // State 9 stands at both ends so that it is seen once on a fresh control and once after an
    // online state.
    for (LONG state : {9, 10, 12, 11, 9}) {
        const size_t before = platform::status_bar_calls(bar).size();
        EXPECT_EQ(activeX->OnDtmStateChanged(state), S_OK);
        EXPECT_EQ(control->GetDtmState(), state);
        modes.push_back(control->GetOnlineMode());
        std::vector<std::string> calls = platform::status_bar_calls(bar);
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
        // Must be an ASSERT, since the lines below index up to calls[3] and a shorter list would
        // be read out of bounds.
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0], "SetProperty(6, 2)");
        EXPECT_EQ(calls[3], "SetProperty(2, 2)") << "the pending status last";
        state_values.push_back(calls[2]);
    }
    EXPECT_EQ(state_values, (std::vector<std::string>{"SetProperty(1, 4)", "SetProperty(1, 1)", "SetProperty(1, 2)",
                                                      "SetProperty(1, 3)", "SetProperty(1, 4)"}));
    // The mode does not follow from the state alone: 9 gives 0 at the start but 8 after state 11.
    // In between, 10 leaves 0, 12 gives 9 and 11 gives 8.
    EXPECT_EQ(modes, (std::vector<LONG>{0, 0, 9, 8, 8}));
}

// Fails if the base part takes an event after PrepareToRelease, or the window layer stops taking
// the user level and the data-set state.
TEST_F(control_base, AfterReleaseOnlyTheWindowLayerAnswers)
{
    HWND window = create();
    ASSERT_EQ(init(), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(control.as<IDtmActiveXControl>()->PrepareToRelease(&ok), S_OK);
    CComPtr<IkoFdtActiveX4> activeX = control.as<IkoFdtActiveX4>();
    // This event and the next two belong to the base part. While the control is attached, the
    // table above expects S_OK for the same kinds; here S_FALSE shows that no layer took them.
    EXPECT_EQ(activeX->OnActiveXEvent(CComVariant(kofdt::kCtlEventParameterValue), pair(990, CComVariant(1))), S_FALSE);
    EXPECT_EQ(activeX->OnActiveXEvent(CComVariant(kofdt::kCtlEventTranslationPath), CComVariant(u"x")), S_FALSE);
    EXPECT_EQ(activeX->OnActiveXEvent(CComVariant(kofdt::kCtlEventParameterNotify), CComVariant(1u)), S_FALSE);
    // S_OK comes from the window layer and does not mean that the value was stored, so the member
    // is checked as well. The data-set event below is the same case: answered S_OK, but the lock
    // flag stays clear.
    EXPECT_EQ(activeX->OnActiveXEvent(CComVariant(kofdt::kCtlEventLanguage), CComVariant(1031)), S_OK);
    EXPECT_EQ(control->GetLanguage(), 1033) << "the base part refused it";
    EXPECT_EQ(activeX->OnActiveXEvent(CComVariant(kofdt::kCtlEventDataSetEditable), boolean(false)), S_OK);
    EXPECT_FALSE(control->IsDataSetLocked());
    EXPECT_EQ(activeX->OnActiveXEvent(CComVariant(kofdt::kCtlEventUserLevel), CComVariant(8u)), S_OK);
    EXPECT_EQ(control->GetUserLevel(), 8u);
    // Counted only now, so that status-bar calls made by the events above do not enter the
    // difference.
    const size_t before = platform::status_bar_calls(GetDlgItem(window, vkq::test::ID_TEST_STATUS)).size();
    EXPECT_EQ(activeX->OnActiveXEvent(CComVariant(kofdt::kCtlEventDataSetState), ui2(1)), S_OK);
    EXPECT_EQ(platform::status_bar_calls(GetDlgItem(window, vkq::test::ID_TEST_STATUS)).size(), before + 1);
}

// Fails if an event of a hosted parameter control is answered otherwise than its kind's rule.
TEST_F(control_base, HostedParameterControlEventsAreCheckedByKind)
{
    // Init is not called here: the checks of type and row are expected to answer without a DTM.
    CComPtr<IkoFDTParamGroupDisplayEvent> events = control.as<IkoFDTParamGroupDisplayEvent>();
    CComVariant ids;
    // Kind 2 expects an array of VT_UI4. The single element is left at the zero
    // SafeArrayCreateVector gives it, as the type is what counts here; the scalar on the next call
    // is refused.
    ids.vt = VT_ARRAY | VT_UI4;
    ids.parray = SafeArrayCreateVector(VT_UI4, 0, 1);
    EXPECT_EQ(events->OnParamGroupDisplayEvent(106, 2, ids), S_OK);
    EXPECT_EQ(events->OnParamGroupDisplayEvent(106, 2, CComVariant(1)), E_UNEXPECTED);
    // The u suffix matters: 990u is a VT_UI4, passes the type check and fails at the row lookup
    // with E_FAIL. The plain 990 below is a VT_I4 and is refused as E_UNEXPECTED.
    EXPECT_EQ(events->OnParamGroupDisplayEvent(106, 3, CComVariant(990u)), E_FAIL) << "no such row";
    EXPECT_EQ(events->OnParamGroupDisplayEvent(106, 3, CComVariant(990)), E_UNEXPECTED);
    // Claims to be an array but has a null parray, which must be answered with E_POINTER rather
    // than read.
    VARIANT nullArray{};
    nullArray.vt = VT_ARRAY | VT_VARIANT;
    EXPECT_EQ(events->OnParamGroupDisplayEvent(106, 4, nullArray), E_POINTER);
    EXPECT_EQ(events->OnParamGroupDisplayEvent(106, 4, pair(990, CComVariant(1))), E_FAIL) << "no such row";
    EXPECT_EQ(events->OnParamGroupDisplayEvent(106, 4, pair_of(CComVariant(990), CComVariant(1))), E_UNEXPECTED)
        << "the id must be VT_UI4";
    // A kind without a rule is answered S_OK whatever its payload, unlike OnActiveXEvent, which
    // gives S_FALSE for an event no control takes.
    EXPECT_EQ(events->OnParamGroupDisplayEvent(106, 9, CComVariant()), S_OK);
}

}  // namespace
