// The device DTM as the hub of its events: the DTM events it answers, the workers that carry
// notices to the frame and the controls, the error texts, the refresh lists, the frame's change
// notices and the uploads that events start.
#include "dtm_life_fixture.h"

#include "runtime/koFdtRecords.h"

#include <mutex>
#include <thread>

using vkq::test::dtm_life;

namespace {

CFdtVariant bstr(const char16_t* text) { return CFdtVariant(static_cast<LPCOLESTR>(text)); }
CFdtVariant i4(LONG value)
{
    CFdtVariant v;
    v.value().vt = VT_I4;
    v.value().lVal = value;
    return v;
}

// A VT_ARRAY | VT_VARIANT of the given elements.
platform::unique_variant array_of(std::initializer_list<CFdtVariant> elements)
{
    platform::unique_variant out;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(elements.size()));
    LONG index = 0;
    for (const CFdtVariant& e : elements) {
        SafeArrayPutElement(array, &index, const_cast<VARIANT*>(&e.value()));
        ++index;
    }
    out.vt = VT_ARRAY | VT_VARIANT;
    out.parray = array;
    return out;
}

bool contains(const std::vector<std::string>& all, const std::string& entry)
{
    return std::find(all.begin(), all.end(), entry) != all.end();
}

// The DTM thread object wrapped so that the refresh-timer operations it executes are recorded
// with the thread they run on.
std::mutex g_opsLock;
std::vector<std::string> g_ops;
std::atomic<DWORD> g_loopThread{0};

class recording_thread final : public vkq::test::counted<recording_thread, IkoFdtDtmThread> {
public:
    explicit recording_thread(IkoFdtDtmThread* inner) : m_inner(inner) {}
    HRESULT GetTypeInfoCount(UINT* n) override { return m_inner->GetTypeInfoCount(n); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT Execute(VARIANT code, VARIANT argument, VARIANT* result) override
    {
        if (code.vt == VT_UI4 && code.ulVal >= 6 && code.ulVal <= 8) {
            SParamUpdateInfo info;
            static const char* const kNames[] = {"add", "remove", "change"};
            if (info.Unpack(argument)) {
                std::lock_guard guard(g_opsLock);
                g_ops.push_back(std::string(kNames[code.ulVal - 6]) + " " + std::to_string(info.ulParamId) + " " +
                                std::to_string(info.ulInterval) +
                                (GetCurrentThreadId() == g_loopThread.load() ? "" : " (not on the DTM thread)"));
            }
        }
        return m_inner->Execute(code, argument, result);
    }
    HRESULT Run() override
    {
        g_loopThread.store(GetCurrentThreadId());
        return m_inner->Run();
    }
    HRESULT SetTimerInterval(VARIANT milliseconds) override { return m_inner->SetTimerInterval(milliseconds); }

private:
    CComPtr<IkoFdtDtmThread> m_inner;
};

HRESULT recording_creator(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer)
        return CLASS_E_NOAGGREGATION;
    CComPtr<IkoFdtDtmThread> inner;
    RETURN_IF_FAILED(CreateDtmThreadInstance(nullptr, IID_IkoFdtDtmThread, reinterpret_cast<void**>(&inner)));
    recording_thread* wrapper = vkq::test::make_fake<recording_thread>(inner.p);
    const HRESULT hr = wrapper->QueryInterface(riid, ppv);
    wrapper->Release();
    return hr;
}

}  // namespace

// Fails if an id or a data shape is answered with another code than the event table gives.
TEST_F(dtm_life, DtmEventsAnswerByIdAndDataShape)
{
    to_environment();
    to_configured();
    platform::unique_variant shortArray = array_of({bstr(u"only")});
    platform::unique_variant wrongProgress = array_of({bstr(u"title"), i4(5), bstr(u"x")});
    platform::unique_variant wrongValues = array_of({i4(5), bstr(u"title"), bstr(u"x")});
    platform::unique_variant shortValues = array_of({CFdtVariant(), bstr(u"title")});
    CFdtVariant nullArray;
    nullArray.value().vt = VT_ARRAY | VT_VARIANT;
    nullArray.value().parray = nullptr;
    struct row {
        const char* what;
        CFdtVariant id;
        CFdtVariant data;
        HRESULT hr;
    };
    const row rows[] = {
        {"69 is not an event of the DTM", CFdtVariant(69UL), CFdtVariant(), S_FALSE},
        {"10008 protocol event", CFdtVariant(10008UL), CFdtVariant(), E_NOINTERFACE},
        {"10009 protocol event", i4(10009), bstr(u"x"), E_NOINTERFACE},
        {"10004 with a number", CFdtVariant(10004UL), i4(4), E_UNEXPECTED},
        {"10004 with a text", CFdtVariant(10004UL), bstr(u"trace"), S_OK},
        {"10005 with a number", CFdtVariant(10005UL), i4(4), E_UNEXPECTED},
        {"10005 with two elements", CFdtVariant(10005UL), CFdtVariant(*shortValues.get()), E_UNEXPECTED},
        {"10005 with the wrong types", CFdtVariant(10005UL), CFdtVariant(*wrongValues.get()), E_UNEXPECTED},
        {"18 with a number", CFdtVariant(18UL), i4(4), E_FAIL},
        {"18 with the wrong fields", CFdtVariant(18UL), CFdtVariant(*wrongProgress.get()), E_FAIL},
        {"51 with a text", CFdtVariant(51UL), bstr(u"list"), E_INVALIDARG},
        {"51 with one element", CFdtVariant(51UL), CFdtVariant(*shortArray.get()), E_INVALIDARG},
        {"0x10017 with a text that is no truth value", CFdtVariant(0x10017UL), bstr(u"perhaps"), E_FAIL},
        {"52 opens an audit transaction", CFdtVariant(52UL), i4(-1), S_OK},
        {"53 outside state 12", CFdtVariant(53UL), bstr(u"INV1"), E_FAIL},
    };
    CComPtr<IkoFdtDtmEvents> events = as<IkoFdtDtmEvents>();
    for (const row& r : rows)
        EXPECT_EQ(events->OnDtmEvent(r.id.value(), r.data.value()), r.hr) << r.what;
    // A VT_ARRAY without its array (such a VARIANT cannot be copied into the table).
    EXPECT_EQ(events->OnDtmEvent(CFdtVariant(10005UL).value(), nullArray.value()), E_UNEXPECTED);
    EXPECT_EQ(events->OnDtmEvent(CFdtVariant(51UL).value(), nullArray.value()), E_INVALIDARG);
    EXPECT_EQ(events->OnDtmEvent(CFdtVariant(18UL).value(), nullArray.value()), E_FAIL);
    // An id that is no number fails in its conversion.
    EXPECT_TRUE(FAILED(events->OnDtmEvent(bstr(u"eighteen"), CFdtVariant())));
    // 53 in state 9 does not ask for the lock.
    EXPECT_EQ(count_calls("IFrameContainerCallback::LockDataSet"), 0u);
    EXPECT_EQ(dtm().GetDataSetLockCount(), 0);

    // 0x10017 opens and closes a batch; 48 sets the transfer-abort flag.
    CFdtVariant on;
    on.value().vt = VT_BOOL;
    on.value().boolVal = VARIANT_TRUE;
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(0x10017UL), on), S_OK);
    EXPECT_TRUE(dtm().IsBatchOpen());
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(0x10017UL), i4(0)), S_OK);
    EXPECT_FALSE(dtm().IsBatchOpen());
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(48UL), i4(7)), S_OK);
    EXPECT_TRUE(dtm().GetTransferAbort());
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(48UL), i4(0)), S_OK);
    EXPECT_FALSE(dtm().GetTransferAbort());
}

// Fails if a state message does not reach the controls as event 10003 through a worker, or a
// channel's progress record loses a field on the way to the frame.
TEST_F(dtm_life, StateMessagesAndProgressReachTheirReceivers)
{
    to_environment();
    CComPtr<IkoFdtDtmEvents> events = as<IkoFdtDtmEvents>();
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(65UL), i4(7)), S_OK);
    EXPECT_EQ(dtm().PostActiveXMessage(69, CFdtVariant()), E_INVALIDARG);
    for (int i = 0; i < 2000 && !contains(outer->controls.entries(), "FireActiveXEvent VT_UI4 10003 VT_UI4 65"); ++i)
        Sleep(5);
    EXPECT_TRUE(contains(outer->controls.entries(), "FireActiveXEvent VT_UI4 10003 VT_UI4 65"));

    SProgressEvent progress(u"Scanning", 40, true);
    platform::unique_variant packed;
    ASSERT_TRUE(progress.Pack(&packed));
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(18UL), *packed.get()), S_OK);
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnProgress", 1));
    // The next report waits for the first worker; it is a hide (show FALSE).
    CFdtVariant percent;
    percent.value().vt = VT_I2;
    percent.value().iVal = 100;
    CFdtVariant hide;
    hide.value().vt = VT_BOOL;
    hide.value().boolVal = VARIANT_FALSE;
    platform::unique_variant values = array_of({percent, bstr(u"Done"), hide});
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(10005UL), *values.get()), S_OK);
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnProgress", 2));
    const auto reports = frame->CallsOf("IFrameDtmEvents::OnProgress");
    EXPECT_EQ(reports[0].arguments, (std::vector<std::string>{"DTM1", "Scanning", "40", "TRUE"}));
    EXPECT_EQ(reports[1].arguments, (std::vector<std::string>{"DTM1", "Done", "100", "FALSE"}));
}

// Fails if texts traced before state 7 are lost or reordered, a text is not cut to 4095
// characters, or a text from an event is used as a format.
TEST_F(dtm_life, TracesWaitForStateSevenAndKeepTheirText)
{
    dtm().Trace("first %d", 1);
    dtm().Trace("second");
    dtm().Trace("%s", "third");
    to_environment();
    drain_dtm_thread();
    EXPECT_EQ(count_calls("IFrameDtmEvents::OnErrorMessage"), 0u);  // not before state 7
    ASSERT_TRUE(vkq::frame::DriveInitNew(unknown()).succeeded());
    drain_dtm_thread();
    std::vector<std::string> texts;
    for (const auto& call : frame->CallsOf("IFrameDtmEvents::OnErrorMessage"))
        texts.push_back(call.arguments.at(1));
    const auto first = std::find(texts.begin(), texts.end(), "first 1");
    ASSERT_NE(first, texts.end());
    ASSERT_GE(texts.end() - first, 3);
    EXPECT_EQ(*(first + 1), "second");
    EXPECT_EQ(*(first + 2), "third");

    // From now on texts go out at once: a long one cut, event texts unchanged.
    frame->ClearCalls();
    dtm().Trace("%s", std::string(5000, 'x').c_str());
    CComPtr<IkoFdtDtmEvents> events = as<IkoFdtDtmEvents>();
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(10004UL), bstr(u"100%s done %d%n")), S_OK);
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(16UL), bstr(u"channel %x")), S_OK);
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnErrorMessage", 3));
    const auto calls = frame->CallsOf("IFrameDtmEvents::OnErrorMessage");
    EXPECT_EQ(calls[0].arguments.at(1), std::string(4095, 'x'));
    EXPECT_EQ(calls[1].arguments.at(1), "100%s done %d%n");
    EXPECT_EQ(calls[2].arguments.at(1), "channel %x");
}

// Fails if a control's new refresh list is not mirrored into the DTM thread's timers as adds,
// changes and removes in that order, or a list removed for an unknown control posts anything.
TEST_F(dtm_life, RefreshListsAreMirroredIntoTheDtmThread)
{
    platform::unique_class_registration recording(platform::register_class(CLSID_DtmThread, &recording_creator));
    {
        std::lock_guard guard(g_opsLock);
        g_ops.clear();
    }
    to_environment();
    CComBSTR control(u"ConfigAx");
    const std::vector<SParamUpdateInfo> first = {{5, 1000}, {6, 500}};
    const std::vector<SParamUpdateInfo> second = {{5, 2000}};
    ASSERT_EQ(dtm().UpdateRefreshTimers(control, first), S_OK);
    ASSERT_EQ(dtm().UpdateRefreshTimers(control, second), S_OK);
    const auto stored = dtm().GetRefreshList(control);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].ulParamId, 5u);
    EXPECT_EQ(stored[0].ulInterval, 2000u);

    // Event 2 for a control without a list: an empty list, nothing posted.
    ASSERT_EQ(as<IkoFdtDtmEvents>()->OnDtmEvent(CFdtVariant(2UL), bstr(u"SetAddressCtrl")), S_OK);
    CComBSTR other(u"SetAddressCtrl");
    bool exists = false;
    EXPECT_TRUE(dtm().GetRefreshList(other, &exists).empty());
    EXPECT_TRUE(exists);
    // Event 2 for the first control removes what it had.
    ASSERT_EQ(as<IkoFdtDtmEvents>()->OnDtmEvent(CFdtVariant(2UL), bstr(u"ConfigAx")), S_OK);
    EXPECT_TRUE(dtm().GetRefreshList(control).empty());

    std::lock_guard guard(g_opsLock);
    EXPECT_EQ(g_ops, (std::vector<std::string>{"add 5 1000", "add 6 500", "change 5 2000", "remove 6 500",
                                               "remove 5 2000"}));
}

// Fails if a data-set state query does not tell the controls the state or leaves the control's
// refresh list unfetched.
TEST_F(dtm_life, ADataSetStateQueryTellsTheStateAndFetchesTheList)
{
    to_environment();
    // No control of that name is open: the state goes out, but there is no list to fetch.
    EXPECT_EQ(as<IkoFdtDtmEvents>()->OnDtmEvent(CFdtVariant(1UL), bstr(u"ConfigAx")), E_FAIL);
    EXPECT_TRUE(contains(outer->controls.entries(), "FireActiveXEvent VT_I4 9999 VT_UI2 0"));
    CComBSTR control(u"ConfigAx");
    bool exists = true;
    dtm().GetRefreshList(control, &exists);
    EXPECT_FALSE(exists);
}

// Fails if the frame's change notice does not bring its PARAMETERS into the data set, or a
// notice that does not load is taken.
TEST_F(dtm_life, TheFramesChangeNoticeIsImported)
{
    to_environment();
    to_configured();
    ASSERT_EQ(dtm().SetParameterValue(CFdtVariant(1UL), bstr(u"Alpha")), S_OK);
    platform::unique_bstr parameters;
    ASSERT_EQ(dtm().ExportParametersXml(nullptr, FALSE, FALSE, parameters.put()), S_OK);
    ASSERT_EQ(dtm().SetParameterValue(CFdtVariant(1UL), bstr(u"Beta")), S_OK);
    const std::u16string notice = u"<OnParameterChangedDocument>" + std::u16string(platform::bstr_view(parameters.get())) +
                                  u"</OnParameterChangedDocument>";
    EXPECT_EQ(vkq::frame::SendParameterChanged(unknown(), u"DTM1", notice.c_str()), S_OK);
    platform::unique_variant value;
    ASSERT_EQ(dtm().GetParameterValue(CFdtVariant(1UL), value.get()), S_OK);
    EXPECT_EQ(vkq::test::describe(*value.get()), "VT_BSTR Alpha");
    EXPECT_EQ(vkq::frame::SendParameterChanged(unknown(), u"DTM1", u"<OnParameterChangedDocument>"), S_FALSE);
}

// Fails if the change notice of a stored data set does not reach the frame as its exact document,
// through the DTM thread.
TEST_F(dtm_life, AStoredChangeReachesTheFrameAsItsDocument)
{
    to_environment();
    to_configured();
    ASSERT_EQ(dtm().SetParameterValue(CFdtVariant(1UL), bstr(u"Gamma")), S_OK);
    platform::unique_bstr changed;
    ASSERT_EQ(dtm().ExportParametersXml(nullptr, TRUE, TRUE, changed.put()), S_OK);
    ASSERT_GT(SysStringLen(changed.get()), 0u);
    platform::unique_bstr expected;
    ASSERT_EQ(FormatBstr(expected.put(), kofdt::kParameterChangedDocumentFormat, changed.get()), S_OK);
    frame->ClearCalls();
    ASSERT_EQ(dtm().SetDataModified(false), S_OK);
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnParameterChanged", 1));
    const auto notices = frame->CallsOf("IFrameDtmEvents::OnParameterChanged");
    EXPECT_EQ(notices[0].arguments.at(0), "DTM1");
    EXPECT_EQ(notices[0].arguments.at(1), platform::to_utf8(platform::bstr_view(expected.get())));
    EXPECT_NE(notices[0].thread, GetCurrentThreadId());
}

// Fails if event 51's elements are taken in the other order: the list name names the list, the
// invoke id goes to the device read.
TEST_F(dtm_life, UploadingAListTakesTheNameThenTheInvokeId)
{
    outer->offers_device = true;
    to_environment();
    to_configured();
    CComPtr<IkoFDTParamList> lists = as<IkoFDTParamList>();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(lists->CreateList(bstr(u"Ident"), CFdtVariant(), CFdtVariant(), CFdtVariant(), &ok), S_OK);
    platform::unique_variant members = array_of({CFdtVariant(1UL)});
    ASSERT_EQ(lists->AddMembers(bstr(u"Ident"), *members.get(), &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    dtm().SetState(DtmStateOnline);
    dtm().SetTransferAbort(true);
    platform::unique_variant data = array_of({bstr(u"Ident"), bstr(u"INV51")});
    EXPECT_EQ(as<IkoFdtDtmEvents>()->OnDtmEvent(CFdtVariant(51UL), *data.get()), S_OK);
    EXPECT_EQ(outer->device.entries(), (std::vector<std::string>{"ReadDataSet INV51 0"}));
    EXPECT_TRUE(dtm().GetTransferAbort());  // restored after the read
    EXPECT_EQ(dtm().GetDataSetLockCount(), 0);
}

// Fails if the upload of the device parameters gives back a lock it did not take.
TEST_F(dtm_life, UploadingTheDeviceParametersReleasesOnlyItsOwnLock)
{
    to_environment();
    to_configured();
    dtm().SetState(DtmStateOnline);
    frame->Script([](vkq::frame::frame_script& s) { s.lockGranted = VARIANT_FALSE; });
    ASSERT_EQ(dtm().LockDataSet(true), S_OK);  // another holder, refused too
    frame->ClearCalls();
    EXPECT_EQ(as<IkoFdtDtmEvents>()->OnDtmEvent(CFdtVariant(53UL), bstr(u"INV53")), E_FAIL);
    EXPECT_EQ(dtm().GetDataSetLockCount(), 1);
    EXPECT_EQ(count_calls("IFrameContainerCallback::UnlockDataSet"), 0u);
    EXPECT_EQ(dtm().ReleaseDataSetLock(), S_OK);

    // A control asking for the lock while the frame refuses learns the data set is not editable.
    ASSERT_EQ(as<IkoFdtDtmEvents>()->OnDtmEvent(CFdtVariant(4UL), CFdtVariant()), S_OK);
    EXPECT_TRUE(contains(outer->controls.entries(), "FireActiveXEvent VT_I4 9993 VT_BOOL FALSE"));
    EXPECT_EQ(dtm().GetDataSetLockCount(), 1);
    EXPECT_EQ(dtm().ReleaseDataSetLock(), S_OK);
}

namespace {

// A DTM whose data-set lock cannot be taken, for the upload of the device parameters alone.
struct no_lock_dtm {
    int releases = 0;
    HRESULT GetState(LONG* state)
    {
        *state = 12;
        return S_OK;
    }
    HRESULT LockDataSet(bool) { return E_POINTER; }
    bool IsDataSetLocked() const { return false; }
    HRESULT ReleaseDataSetLock()
    {
        ++releases;
        return S_OK;
    }
    HRESULT ReportProgress(BSTR, SHORT, VARIANT_BOOL) { return S_OK; }
};
struct idle_handler {
    void SetLastProgress(LONG) {}
    bool GetTransferAbort() const { return false; }
    void SetNoDataChangeBatch(bool) {}
    HRESULT OnDataChangeBatch(bool) { return S_OK; }
    template <class I>
    HRESULT QueryOwnerInterface(I** p)
    {
        *p = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT BuildUploadList(VARIANT*) { return E_FAIL; }
    HRESULT UploadWithEvents(VARIANT, BSTR, VARIANT_BOOL*) { return E_FAIL; }
};

}  // namespace

// Fails if a lock that could not be taken is given back (it would release another holder's).
TEST(DtmUploadEvent, ALockThatFailedIsNotReleased)
{
    no_lock_dtm dtm;
    idle_handler handler;
    CComBSTR invokeId(u"INV");
    EXPECT_EQ(kofdt::OnUploadDeviceParametersEvent(dtm, handler, invokeId.m_str), E_FAIL);
    EXPECT_EQ(dtm.releases, 0);
}

// Fails if a closed function or a DTM text does not reach the frame through the DTM thread, or
// data that is no text is posted.
TEST_F(dtm_life, FunctionClosedAndDtmTextsGoThroughTheDtmThread)
{
    to_environment();
    CComPtr<IkoFdtDtmEvents> events = as<IkoFdtDtmEvents>();
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(17UL), bstr(u"INV17")), S_OK);
    ASSERT_EQ(events->OnDtmEvent(CFdtVariant(19UL), bstr(u"a text")), S_OK);
    CFdtVariant unknownData;
    unknownData.value().vt = VT_UNKNOWN;
    unknownData.value().punkVal = nullptr;
    EXPECT_TRUE(FAILED(events->OnDtmEvent(CFdtVariant(17UL).value(), unknownData.value())));
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnDtmText", 1));
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnFunctionClosed", 1));
    EXPECT_EQ(frame->CallsOf("IFrameDtmEvents::OnFunctionClosed")[0].arguments, std::vector<std::string>{"INV17"});
    EXPECT_EQ(frame->CallsOf("IFrameDtmEvents::OnDtmText")[0].arguments,
              (std::vector<std::string>{"DTM1", "a text"}));
    EXPECT_NE(frame->CallsOf("IFrameDtmEvents::OnDtmText")[0].thread, GetCurrentThreadId());
}
