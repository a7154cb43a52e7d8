// The control base's FDT control interface: Init over a fake DTM (its answers and the calls it
// sees), PrepareToRelease, the information requests, the frame callback, and where the class
// virtuals sit in the control's table.
#include "control_test_support.h"

#include "runtime/koFdtRecords.h"

namespace {

using vkq::test::control_base;
using vkq::test::control_holder;
using vkq::test::fake_schema_frame;
using vkq::test::function_call;

struct init_case {
    const char* name;
    std::function<void(vkq::test::fake_control_dtm&)> setup;
    LONG functionId;  // -1: a function call without an id
    HRESULT hr;
    bool ok;
    std::vector<std::string> log;
    bool registered;  // after Init
};

// Fails if a refusal is answered otherwise than its row says, if the DTM sees other calls than the
// row's (a registration left behind after a later failure shows as a missing unregistration), or
// if a failed Init leaves the control in the DTM's list of open controls.
TEST_F(control_base, InitAnswersAndCallsTheDtmAsEachCaseAsks)
{
    using dtm_t = vkq::test::fake_control_dtm;
    const std::vector<init_case> cases = {
        {"management", [](dtm_t&) {}, 1, S_OK, true,
         {"RegisterActiveX INV 0", "GetFunctions", "OnDtmEvent 4"}, true},
        {"container only", [](dtm_t& d) { d.refuse(IID_IkoFdtActiveXManagement); }, 1, S_OK, true,
         {"SetActiveXControl INV control", "GetFunctions"}, true},
        {"neither", [](dtm_t& d) {
             d.refuse(IID_IkoFdtActiveXManagement);
             d.refuse(IID_IkoFdtActiveXContainer);
         },
         1, S_FALSE, false, {}, false},
        {"refused registration", [](dtm_t& d) { d.register_result = E_FAIL; }, 1, S_FALSE, false,
         {"RegisterActiveX INV 0"}, false},
        {"refused container", [](dtm_t& d) {
             d.refuse(IID_IkoFdtActiveXManagement);
             d.set_control_result = E_FAIL;
         },
         1, S_FALSE, false, {"SetActiveXControl INV control"}, false},
        {"no function id", [](dtm_t&) {}, -1, S_FALSE, false, {"RegisterActiveX INV 0", "UnregisterActiveX INV"},
         false},
        {"function list does not load", [](dtm_t& d) { d.functions = u"<FDT"; }, 1, E_FAIL, false,
         {"RegisterActiveX INV 0", "GetFunctions", "UnregisterActiveX INV"}, false},
        {"function without a name", [](dtm_t&) {}, 9, S_FALSE, false,
         {"RegisterActiveX INV 0", "GetFunctions", "UnregisterActiveX INV"}, false},
        {"attach refused", [](dtm_t& d) { d.refuse(IID_IkoFdtParameterHandler4); }, 1, S_FALSE, false,
         {"RegisterActiveX INV 0", "GetFunctions", "UnregisterActiveX INV"}, false},
        {"attach refused, container", [](dtm_t& d) {
             d.refuse(IID_IkoFdtParameterHandler4);
             d.refuse(IID_IkoFdtActiveXManagement);
         },
         1, S_FALSE, false, {"SetActiveXControl INV control", "GetFunctions", "SetActiveXControl INV null"}, false},
        {"lock refused", [](dtm_t& d) { d.event_result = E_FAIL; }, 1, S_FALSE, false,
         {"RegisterActiveX INV 0", "GetFunctions", "OnDtmEvent 4", "UnregisterActiveX INV"}, false},
        {"lock without events", [](dtm_t& d) { d.refuse(IID_IkoFdtDtmEvents); }, 1, S_FALSE, false,
         {"RegisterActiveX INV 0", "GetFunctions", "UnregisterActiveX INV"}, false},
        {"id not in the list", [](dtm_t&) {}, 99, S_OK, true, {"RegisterActiveX INV 0", "GetFunctions", "OnDtmEvent 4"},
         true},
    };
    for (const init_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_schema_frame own_frame;
        vkq::test::fake_control_dtm fake;
        fake.frame = &own_frame;
        c.setup(fake);
        control_holder fresh;
        CComBSTR id(u"INV");
        CComBSTR call(c.functionId < 0 ? u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:DTMFunctionCallSchema.xml\">"
                                         u"<FDTFunctionCall/></FDT>"
                                       : function_call(c.functionId).c_str());
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(fresh.as<IDtmActiveXControl>()->Init(id, call, static_cast<IDtm*>(&fake), &ok), c.hr);
        EXPECT_EQ(ok != VARIANT_FALSE, c.ok);
        EXPECT_EQ(fake.log, c.log);
        EXPECT_EQ(fake.registered.count(u"INV") == 1, c.registered);
        if (!c.ok) {
            EXPECT_EQ(fresh->GetInvokeId(), nullptr) << "a failed Init keeps nothing";
            EXPECT_EQ(fresh->GetParameterHandler(), nullptr);
            EXPECT_EQ(fresh->GetDtm(), nullptr);
        }
        fresh.release();
    }
}

// Fails if a refused argument reaches the DTM or a second Init changes what the first kept.
TEST_F(control_base, InitRefusesBadArgumentsAndASecondCall)
{
    CComPtr<IDtmActiveXControl> init = control.as<IDtmActiveXControl>();
    CComBSTR id(u"INV");
    CComBSTR empty(u"");
    CComBSTR call(function_call(1).c_str());
    EXPECT_EQ(init->Init(id, call, static_cast<IDtm*>(&dtm), nullptr), E_POINTER);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(init->Init(nullptr, call, static_cast<IDtm*>(&dtm), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(init->Init(id, nullptr, static_cast<IDtm*>(&dtm), &ok), S_FALSE);
    EXPECT_EQ(init->Init(id, call, nullptr, &ok), S_FALSE);
    EXPECT_EQ(init->Init(empty, call, static_cast<IDtm*>(&dtm), &ok), S_FALSE);
    EXPECT_TRUE(dtm.log.empty());

    ASSERT_EQ(init->Init(id, call, static_cast<IDtm*>(&dtm), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    dtm.log.clear();
    CComBSTR other(u"OTHER");
    CComBSTR otherCall(function_call(8).c_str());
    EXPECT_EQ(init->Init(other, otherCall, static_cast<IDtm*>(&dtm), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_TRUE(dtm.log.empty());
    EXPECT_EQ(platform::bstr_view(control->GetInvokeId()), u"INV");
    EXPECT_EQ(control->GetFunctionId(), 1);
    EXPECT_EQ(control->GetApplicationId(), 4u);
    EXPECT_EQ(dtm.last_function_request,
              u"<?xml version=\"1.0\" ?><FDT xmlns=\"x-schema:FDTOperationPhaseSchema.xml\"\t\toperationPhase=\"notSupported\"/>");
}

struct mode_case {
    LONG functionId;
    const char16_t* phase;
    ULONG applicationId;
    const char16_t* name;
    ULONG operationPhase;
    std::vector<std::string> calls;  // of the control during Init
};

// Fails if the application id is not read from the entry, its ancestors or the name
// "MainOperation", if the operation phase is misread, or if the mode table's steps differ (the
// last "SetModeFlags 2" is AttachDtm's own).
TEST_F(control_base, InitReadsTheFunctionEntryAndSetsTheModeByTheApplicationId)
{
    const std::vector<mode_case> cases = {
        {1, nullptr, 4, u"Configuration", 0, {"SetModeFlags 2", "Pending", "SetModeFlags 2"}},
        {13, u"engineering", 13, u"MainOperation", 1, {"SetModeFlags 2", "SetModeFlags 2"}},
        {7, u"runtime", 8, u"Child", 4, {"Pending", "SetModeFlags 2"}},
        {8, u"nonsense", 5, u"Diagnosis", 0, {"Pending", "SetModeFlags 2"}},
        {99, nullptr, 0, u"", 0, {"SetModeFlags 2"}},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.functionId);
        fake_schema_frame own_frame;
        vkq::test::fake_control_dtm fake;
        fake.frame = &own_frame;
        control_holder fresh;
        CComBSTR id(u"INV");
        CComBSTR call(function_call(c.functionId, c.phase).c_str());
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(fresh.as<IDtmActiveXControl>()->Init(id, call, static_cast<IDtm*>(&fake), &ok), S_OK);
        EXPECT_EQ(fresh->GetApplicationId(), c.applicationId);
        EXPECT_EQ(platform::bstr_view(fresh->GetFunctionName()), c.name);
        EXPECT_EQ(fresh->GetOperationPhase(), c.operationPhase);
        EXPECT_EQ(fresh->calls, c.calls);
        fresh.release();
    }
}

// Fails if the DTM's calls back during the registration (frame, state, events) do not reach
// the control before Init goes on.
TEST_F(control_base, TheDtmsCallsDuringTheRegistrationReachTheControl)
{
    dtm.announce = true;
    dtm.state = 12;
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(init(1, &ok), S_OK);
    EXPECT_EQ(control->GetFrameCallback(), static_cast<IFrameContainerCallback*>(&frame));
    EXPECT_EQ(control->GetDtmState(), 12);
    EXPECT_EQ(control->GetOnlineMode(), 9);
    EXPECT_EQ(control->GetUserLevel(), 8u);
    EXPECT_EQ(control->IsObserver(), FALSE);
    EXPECT_EQ(control->GetLanguage(), 1031);
    EXPECT_TRUE(control->reports.empty()) << control->reports.front();
}

struct release_case {
    const char* name;
    LONG state;
    BOOL dataSet;
    BOOL device;
    LONG answer;
    HRESULT hr;
    bool ok;
    std::vector<std::string> log;  // after Init
    std::vector<std::string> questions;
};

// Fails if the question is asked in state 8 or lower, if the texts, caption or event do not follow
// which flag is set (the device first), if Cancel releases the control, or if No sends an event.
TEST_F(control_base, PrepareToReleaseOffersTheTransferOfChangesFromState9On)
{
    const std::string upload = "Upload Parameters|Parameter changed in the device, do you want to load the changes to "
                               "the DTM?|291";
    const std::string download = "Download Parameters|Parameter changed in the DTM, do you want to store the changes to "
                                 "the device?|291";
    const std::vector<release_case> cases = {
        {"state 8", 8, TRUE, TRUE, IDYES, S_OK, true, {"UnregisterActiveX INV"}, {}},
        {"nothing changed", 12, FALSE, FALSE, IDYES, S_OK, true, {"UnregisterActiveX INV"}, {}},
        {"device yes", 12, TRUE, TRUE, IDYES, S_OK, true,
         {"ShowUserMessage", "OnDtmEvent 49 \"\"", "UnregisterActiveX INV"}, {upload}},
        {"data set yes", 9, TRUE, FALSE, IDYES, S_OK, true,
         {"ShowUserMessage", "OnDtmEvent 50 \"\"", "UnregisterActiveX INV"}, {download}},
        {"no", 10, TRUE, FALSE, IDNO, S_OK, true, {"ShowUserMessage", "UnregisterActiveX INV"}, {download}},
        {"cancel", 11, FALSE, TRUE, IDCANCEL, S_FALSE, false, {"ShowUserMessage"}, {upload}},
    };
    for (const release_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_schema_frame own_frame;
        vkq::test::fake_control_dtm fake;
        fake.frame = &own_frame;
        fake.message_answer = c.answer;
        control_holder fresh;
        CComBSTR id(u"INV");
        CComBSTR call(function_call(1).c_str());
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(fresh.as<IDtmActiveXControl>()->Init(id, call, static_cast<IDtm*>(&fake), &ok), S_OK);
        fresh.as<IkoFdtActiveX4>()->OnDtmStateChanged(c.state);
        fresh->SetChanged(c.dataSet, c.device);
        fake.log.clear();
        ok = VARIANT_TRUE;
        EXPECT_EQ(fresh.as<IDtmActiveXControl>()->PrepareToRelease(&ok), c.hr);
        EXPECT_EQ(ok != VARIANT_FALSE, c.ok);
        EXPECT_EQ(fake.log, c.log);
        EXPECT_EQ(fake.questions, c.questions);
        EXPECT_EQ(fake.registered.count(u"INV") == 0, c.ok);
        EXPECT_EQ(fresh->GetParameterHandler() == nullptr, c.ok) << "released: detached; cancelled: still attached";
        EXPECT_EQ(fresh->GetOnlineMode() == 4, c.ok);
        if (!c.ok) {
            // Still attached and receiving events.
            EXPECT_EQ(fresh.as<IkoFdtActiveX4>()->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventTranslationPath),
                                                                 CFdtVariant(u"x")),
                      S_OK);
        }
        fresh.release();
    }
}

// Fails if either way of unregistering is not taken as Init registered, or a failure of it is
// answered otherwise than S_FALSE (management), the container's failure, or E_FAIL (neither).
TEST_F(control_base, PrepareToReleaseUnregistersTheWayTheDtmOffers)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    dtm.refuse(IID_IkoFdtActiveXManagement);
    ASSERT_EQ(init(1, &ok), S_OK);
    dtm.set_control_result = E_ACCESSDENIED;
    EXPECT_EQ(control.as<IDtmActiveXControl>()->PrepareToRelease(&ok), E_ACCESSDENIED);
    dtm.set_control_result = S_OK;
    dtm.log.clear();
    EXPECT_EQ(control.as<IDtmActiveXControl>()->PrepareToRelease(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(dtm.log, std::vector<std::string>{"SetActiveXControl INV null"});
    EXPECT_TRUE(dtm.registered.empty());

    fake_schema_frame frame2;
    vkq::test::fake_control_dtm managed;
    managed.frame = &frame2;
    control_holder second;
    CComBSTR id(u"TWO");
    CComBSTR call(function_call(1).c_str());
    ASSERT_EQ(second.as<IDtmActiveXControl>()->Init(id, call, static_cast<IDtm*>(&managed), &ok), S_OK);
    managed.unregister_result = E_FAIL;
    EXPECT_EQ(second.as<IDtmActiveXControl>()->PrepareToRelease(&ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(second.as<IDtmActiveXControl>()->PrepareToRelease(nullptr), E_POINTER);
    second.release();

    control_holder unused;
    EXPECT_EQ(unused.as<IDtmActiveXControl>()->PrepareToRelease(&ok), E_FAIL) << "no DTM: neither way";
}

// Fails if a request code is answered otherwise than its table says.
TEST_F(control_base, GetInfoAnswersTheFunctionCallTheIdsAndTheRefreshList)
{
    vkq::test::g_test_rows = {{990, 0}, {1006, 500}, {1007, 0}, {1004, 1000}};
    control_holder rows;
    CComPtr<IkoFdtActiveXInfo> info = rows.as<IkoFdtActiveXInfo>();

    CComVariant answer;
    EXPECT_EQ(info->GetInfo(CComVariant(1), &answer), S_OK);
    EXPECT_EQ(answer.vt, VT_BSTR);
    EXPECT_EQ(answer.bstrVal, nullptr) << "no function call before Init";
    answer.Clear();

    EXPECT_EQ(info->GetInfo(CComVariant(16), &answer), S_OK);
    ASSERT_EQ(answer.vt, VT_ARRAY | VT_UI4);
    std::vector<ULONG> ids;
    for (LONG i = 0; i < 4; ++i) {
        ULONG v = 0;
        ASSERT_EQ(SafeArrayGetElement(answer.parray, &i, &v), S_OK);
        ids.push_back(v);
    }
    EXPECT_EQ(ids, (std::vector<ULONG>{990, 1006, 1007, 1004}));
    answer.Clear();

    EXPECT_EQ(info->GetInfo(CComVariant(32), &answer), S_OK);
    std::vector<SParamUpdateInfo> list;
    ASSERT_EQ(UnpackParamUpdateInfoList(list, answer), S_OK);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ulParamId, 1006u);
    EXPECT_EQ(list[0].ulInterval, 500u);
    EXPECT_EQ(list[1].ulParamId, 1004u);
    answer.Clear();

    answer = 7;
    EXPECT_EQ(info->GetInfo(CComVariant(99), &answer), S_FALSE);
    EXPECT_EQ(answer.vt, VT_I4) << "untouched";
    EXPECT_EQ(info->GetInfo(CComVariant(1), nullptr), E_POINTER);
    EXPECT_EQ(info->SetInfo(CComVariant(1), CComVariant(2)), S_FALSE);
    rows.release();

    // A map without rows: an empty id array and an empty packed list.
    CComVariant empty;
    EXPECT_EQ(control.as<IkoFdtActiveXInfo>()->GetInfo(CComVariant(32), &empty), S_OK);
    ASSERT_EQ(empty.vt, VT_ARRAY | VT_VARIANT);
    LONG upper = 0;
    SafeArrayGetUBound(empty.parray, 1, &upper);
    EXPECT_EQ(upper, -1);
}

// Fails if the array form does not take the DTM's IDtm from element 1, or answers a wrong form
// otherwise than its rule says.
TEST_F(control_base, GetInfoInTheArrayFormReplacesTheKeptDtm)
{
    vkq::test::fake_control_dtm other;
    ASSERT_EQ(init(), S_OK);
    auto request = [](VARIANT first, VARIANT second) {
        CComVariant array;
        array.vt = VT_ARRAY | VT_VARIANT;
        array.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        LONG i = 0;
        SafeArrayPutElement(array.parray, &i, &first);
        i = 1;
        SafeArrayPutElement(array.parray, &i, &second);
        return array;
    };
    CComPtr<IkoFdtActiveXInfo> info = control.as<IkoFdtActiveXInfo>();
    CComVariant answer;
    CComVariant unknown(static_cast<IUnknown*>(static_cast<IDtm*>(&other)));
    EXPECT_EQ(info->GetInfo(request(CComVariant(1), unknown), &answer), S_OK);
    EXPECT_EQ(answer.vt, VT_BSTR);
    EXPECT_EQ(control->GetIDtm(), static_cast<IDtm*>(&other));
    answer.Clear();
    EXPECT_EQ(info->GetInfo(request(CComVariant(1), CComVariant(5)), &answer), S_OK);
    EXPECT_EQ(answer.vt, VT_EMPTY) << "element 1 of another type: no result";
    EXPECT_EQ(info->GetInfo(request(CComVariant(), unknown), &answer), S_OK);
    EXPECT_EQ(answer.vt, VT_EMPTY);
    vkq::test::fake_unknown plain;
    CComVariant notDtm(static_cast<IUnknown*>(&plain));
    EXPECT_EQ(info->GetInfo(request(CComVariant(1), notDtm), &answer), E_POINTER);
    CComVariant wrong;
    wrong.vt = VT_ARRAY | VT_UI4;
    wrong.parray = SafeArrayCreateVector(VT_UI4, 0, 2);
    EXPECT_EQ(info->GetInfo(wrong, &answer), E_INVALIDARG);
    info.Release();
    control.release();
}

// Fails if a null frame keeps the callback, a folder without schemas is not reported, or a good
// folder does not give a schema cache.
TEST_F(control_base, SetFrameCallbackKeepsTheFrameAndLoadsTheSchemaCache)
{
    CComPtr<IkoFdtActiveXInfo> info = control.as<IkoFdtActiveXInfo>();
    fake_schema_frame missing(vkq::test::fixture_path("no-such-folder"));
    EXPECT_EQ(info->SetFrameCallback(&missing), S_FALSE);
    ASSERT_FALSE(control->reports.empty());
    EXPECT_NE(control->reports.front().find("Problems while loading schema \"FDTDataTypesSchema.xml\""), std::string::npos)
        << control->reports.front();
    EXPECT_EQ(control->GetFrameCallback(), static_cast<IFrameContainerCallback*>(&missing));

    control->reports.clear();
    EXPECT_EQ(info->SetFrameCallback(&frame), S_FALSE);
    EXPECT_TRUE(control->reports.empty());
    EXPECT_EQ(control->GetFrameCallback(), static_cast<IFrameContainerCallback*>(&frame));
    EXPECT_TRUE(control->HasSchemaCache());
    EXPECT_EQ(missing.refs(), 1u) << "the previous callback is released";

    frame.path_result = E_ACCESSDENIED;
    fake_schema_frame failing;
    failing.path_result = E_ACCESSDENIED;
    EXPECT_EQ(info->SetFrameCallback(&failing), E_ACCESSDENIED);

    EXPECT_EQ(info->SetFrameCallback(nullptr), S_FALSE);
    EXPECT_EQ(control->GetFrameCallback(), nullptr);
    EXPECT_EQ(failing.refs(), 1u);
}

// Fails if the class virtuals are not where the later layers and the controls call them: slot 17
// SetModified, slots 64 and 65 the online mode, counted on the control's IkoFdtActiveX4.
TEST_F(control_base, TheClassVirtualsFollowTheToolkitMethodsInTheirOrder)
{
    CComPtr<IkoFdtActiveX4> activeX = control.as<IkoFdtActiveX4>();
    void** vtable = *reinterpret_cast<void***>(activeX.p);
    using set_fn = HRESULT (*)(IkoFdtActiveX4*, LONG);
    using get_fn = LONG (*)(IkoFdtActiveX4*);
    EXPECT_EQ(reinterpret_cast<set_fn>(vtable[65])(activeX.p, 9), S_OK);
    EXPECT_EQ(reinterpret_cast<get_fn>(vtable[64])(activeX.p), 9);
    EXPECT_EQ(control->GetOnlineMode(), 9);
    EXPECT_EQ(reinterpret_cast<set_fn>(vtable[17])(activeX.p, TRUE), S_OK);
    EXPECT_EQ(control->IsModified(), TRUE);
    EXPECT_EQ(reinterpret_cast<set_fn>(vtable[15])(activeX.p, 0), S_OK) << "the slot that does nothing";
}

// Fails if a report longer than its limit is not cut (at a character boundary), or a message's
// per-cent sign is taken for a directive.
TEST_F(control_base, ReportsAreCutAtTheirLimitsAndMessagesStayAsTheyAre)
{
    control->ReportError("%s", std::string(5000, 'x'));
    ASSERT_EQ(control->reports.size(), 1u);
    EXPECT_EQ(control->reports[0].size(), 4095u);
    control->ReportMessage("%s", std::string(510, 'y') + "\xC3\xA4");
    EXPECT_EQ(control->reports[1], std::string(510, 'y')) << "a character is not cut in two";
    CComBSTR text(u"100%s done %d");
    EXPECT_EQ(control.as<IkoFdtActiveX4>()->OnDtmMessage(CComVariant(), text, CComVariant()), S_OK);
    EXPECT_EQ(control->reports[2], "100%s done %d");
}

}  // namespace
