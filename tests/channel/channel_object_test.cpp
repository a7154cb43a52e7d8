// The HART channel object: its numbers and name, the frame callback, resource texts, the
// initialised flag, the channel events and the services that reach the parent.
#include "channel_test_support.h"

#include "platform/resource.h"

#include <gtest/gtest.h>

namespace {

using namespace vkq::test;
using channel_object = channel_test;

CFdtVariant ui4(ULONG value) { return CFdtVariant(value); }
// Writes the type tag and the value by hand, which gives the tests a signed VT_I4 to offer where
// the channel or its parent expects another integer type.
CFdtVariant i4(LONG value)
{
    CFdtVariant v;
    v.value().vt = VT_I4;
    v.value().lVal = value;
    return v;
}

TEST_F(channel_object, channel_info_reads_module_and_channel)
{
    // Both outputs start at -1, so reading back 0 proves that the call wrote them.
    LONG module = -1;
    LONG number = -1;
    EXPECT_EQ(channel->GetChannelInfo(&module, &number), S_OK);
    EXPECT_EQ(module, 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(channel->GetChannelInfo(nullptr, &number), E_INVALIDARG);
    EXPECT_EQ(channel->GetChannelInfo(&module, nullptr), E_INVALIDARG);

    // The module is stored as a single byte and comes back widened to a LONG: a VT_UI1 of 3 gives
    // module 3.
    CFdtVariant three;
    three.value().vt = VT_UI1;
    three.value().bVal = 3;
    ASSERT_EQ(channel->SetParameterValue(ui4(PARAM_CHANNEL_MODULE), three), S_OK);
    EXPECT_EQ(channel->GetChannelInfo(&module, &number), S_OK);
    EXPECT_EQ(module, 3);
    // A value stored under another type is refused.
    ASSERT_EQ(channel->SetValueRaw(PARAM_CHANNEL_NUMBER, i4(1)), S_OK);
    // The module is still a valid VT_UI1 of 3, so the refusal comes from the number's VT_I4 alone:
    // one badly typed value fails the whole call.
    EXPECT_EQ(channel->GetChannelInfo(&module, &number), E_UNEXPECTED);
}

TEST_F(channel_object, channel_name)
{
    CComBSTR name;
    EXPECT_EQ(channel->GetChannelName(nullptr), E_INVALIDARG);
    ASSERT_EQ(channel->GetChannelName(&name), S_OK);
    EXPECT_EQ(narrow_bstr(name), "Module 01 Channel 2");
    // A channel straight from make_channel has no name yet, and GetChannelName reports that as
    // E_OUTOFMEMORY, not as an empty text.
    ChannelPtr unnamed = make_channel();
    CComBSTR none;
    EXPECT_EQ(unnamed->GetChannelName(&none), E_OUTOFMEMORY);
}

TEST_F(channel_object, frame_callback_without_container_callback_is_refused)
{
    // An object without the wanted interface is turned down with the same code as null, and
    // neither refusal leaves a frame behind.
    fake_unknown notFrame;
    EXPECT_EQ(channel->SetFrameCallback(&notFrame), E_NOINTERFACE);
    EXPECT_EQ(channel->SetFrameCallback(nullptr), E_NOINTERFACE);
    EXPECT_FALSE(channel->GetChannelFrame());
    EXPECT_EQ(channel->SetFrameCallback(frame), S_OK);
    EXPECT_TRUE(channel->HasSchemaCache());
}

constexpr platform::string_resource kChannelStrings[] = {{7301, u"Channel text"}};

TEST_F(channel_object, resource_strings_by_id_or_text)
{
    // The table has to be registered before the lookup by id. The same array goes to the
    // unregister call at the end, so that later tests do not find its text.
    platform::register_string_table(kChannelStrings);
    CComBSTR text;
    EXPECT_EQ(channel->LoadResourceString(kofdt::ResourceText::FromId(7301), &text), S_OK);
    EXPECT_EQ(narrow_bstr(text), "Channel text");
    CComBSTR copied;
    EXPECT_EQ(channel->LoadResourceString(kofdt::ResourceText::FromText("a narrow text"), &copied), S_OK);
    EXPECT_EQ(narrow_bstr(copied), "a narrow text");
    // An id that no table holds is a failed lookup (E_FAIL), while a ResourceText with neither id
    // nor text, or no place for the result, is a bad argument (E_INVALIDARG).
    CComBSTR missing;
    EXPECT_EQ(channel->LoadResourceString(kofdt::ResourceText::FromId(7302), &missing), E_FAIL);
    EXPECT_EQ(channel->LoadResourceString(kofdt::ResourceText(), &missing), E_INVALIDARG);
    EXPECT_EQ(channel->LoadResourceString(kofdt::ResourceText::FromId(7301), nullptr), E_INVALIDARG);
    platform::unregister_string_table(kChannelStrings);
}

TEST_F(channel_object, initialised_exactly_while_the_worker_runs)
{
    EXPECT_FALSE(channel->IsInitialised());
    // A failed start must leave nothing half done: the flag stays false and no worker exists, so
    // the same channel can be started once it has its frame.
    EXPECT_EQ(channel->InitChannel(), E_FAIL);  // no frame callback yet
    EXPECT_FALSE(channel->IsInitialised());
    EXPECT_FALSE(channel->HasWorkerThread());
    keep_frame();
    EXPECT_EQ(channel->InitChannel(), S_OK);
    EXPECT_TRUE(channel->IsInitialised());
    VARIANT_BOOL released = VARIANT_FALSE;
    // The refused call does not use up the release: the one after it still succeeds and ends both
    // the flag and the worker thread.
    EXPECT_EQ(channel->ReleaseChannel(nullptr), E_POINTER);
    EXPECT_EQ(channel->ReleaseChannel(&released), S_OK);
    EXPECT_EQ(released, VARIANT_TRUE);
    EXPECT_FALSE(channel->IsInitialised());
    EXPECT_FALSE(channel->HasWorkerThread());
}

TEST_F(channel_object, channel_events)
{
    struct row {
        const char* what;
        ULONG id;
        CFdtVariant data;
        HRESULT expected;
    };
    // The rows run in order on one channel, so what one row leaves behind is still there for the
    // next row and for the checks after the loop.
    const row rows[] = {
        {"unknown id", 0x2701, ui4(1), S_FALSE},
        {"user level", 0x2704, ui4(4), S_OK},
        {"user level of another type is ignored", 0x2704, CFdtVariant(u"2"), S_OK},
        {"frame version", 0x2716, CFdtVariant(u"1"), S_OK},
        {"frame version that does not convert", 0x2716, CFdtVariant(u"x"), DISP_E_TYPEMISMATCH},
        {"release communication of another type", 0x2705, CFdtVariant(u"h"), E_INVALIDARG},
        {"connection released of another type", 0x2706, ui4(1), E_INVALIDARG},
        {"start scan that does not convert", 1036, CFdtVariant(u"x"), DISP_E_TYPEMISMATCH},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(channel->OnChannelEvent(ui4(r.id), r.data), r.expected);
    }
    // Level 4 comes from the second row; the text "2" in the third was answered with S_OK but
    // changed nothing. Likewise flag 1 comes from frame version "1", and the "x" that does not
    // convert leaves it alone.
    EXPECT_EQ(channel->GetUserLevel(), 4u);
    EXPECT_EQ(channel->GetFdt121Flag(), 1);
    // The badly typed 0x2705 was refused without moving the worker state, which the well-formed
    // one further down does change.
    EXPECT_EQ(channel->GetWorkerState(), WorkerStateStopped);
    // The event id is converted to a number as well, so a text id fails even when the data is in
    // order.
    EXPECT_EQ(channel->OnChannelEvent(CFdtVariant(u"not a number"), ui4(1)), DISP_E_TYPEMISMATCH);

    // 0x2702 sets the parent online.
    EXPECT_EQ(channel->OnChannelEvent(ui4(0x2702), CFdtVariant()), S_OK);
    EXPECT_EQ(parent->state.load(), 12);
    // 0x2705 keeps its handle and releases the communication.
    EXPECT_EQ(channel->OnChannelEvent(ui4(0x2705), ui4(77)), S_OK);
    // 77 is just a number here: it is kept but not used, because no connection-released event
    // follows in this test.
    EXPECT_EQ(channel->GetReleaseEventHandle(), 77u);
    EXPECT_EQ(channel->GetWorkerState(), WorkerStateCommunicationReleased);
}

TEST_F(channel_object, query_parent_event)
{
    IUnknown* got = nullptr;
    // This VARIANT owns nothing. VT_BYREF makes it point at got, and the channel writes the
    // parent's pointer through ppunkVal.
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_UNKNOWN;
    reference.ppunkVal = &got;
    EXPECT_EQ(channel->OnChannelEvent(ui4(0x2703), reference), S_OK);
    // The assertion stops the test before Release could run on a null pointer. The pointer handed
    // out carries its own reference, which the receiver must give back.
    ASSERT_EQ(got, parent->GetUnknown());
    got->Release();
    // With the right type but no target the event is an error, whereas data of another type is
    // passed over.
    reference.ppunkVal = nullptr;
    EXPECT_EQ(channel->OnChannelEvent(ui4(0x2703), reference), E_POINTER);
    EXPECT_EQ(channel->OnChannelEvent(ui4(0x2703), ui4(1)), S_OK);  // other data: nothing

    // Both events work on the parent, so a channel without one answers E_FAIL although the data is
    // well formed.
    ChannelPtr orphan = make_channel();
    reference.ppunkVal = &got;
    EXPECT_EQ(orphan->OnChannelEvent(ui4(0x2703), reference), E_FAIL);
    EXPECT_EQ(orphan->OnChannelEvent(ui4(0x2702), CFdtVariant()), E_FAIL);
}

// The background scan comes with the scans; this one only counts how it was reached.
class scan_probe : public CHARTCommChannel {
public:
    using interfaces = platform::interface_table<scan_probe, platform::entry_chain<CHARTCommChannel>>;
    // Stands in for the real scan through the virtual call: full selects which counter goes up, so
    // a test can see how the event's data was read.
    HRESULT BackgroundScan(bool full) override
    {
        (full ? fullScans : partialScans)++;
        return S_OK;
    }
    int fullScans = 0;
    int partialScans = 0;
};

TEST_F(channel_object, start_scan_event_reaches_the_background_scan)
{
    CComObject<scan_probe>* raw = nullptr;
    ASSERT_EQ(CComObject<scan_probe>::CreateInstance(&raw), S_OK);
    // The smart pointer takes the reference that keeps the probe alive, since CreateInstance hands
    // out the object without one.
    CComPtr<CComObject<scan_probe>> probe(raw);
    EXPECT_EQ(probe->OnChannelEvent(ui4(1036), ui4(1)), S_OK);
    // The data is converted, not matched by type: ui4(1) asks for a full scan, and the text "0"
    // becomes zero and asks for a partial one.
    EXPECT_EQ(probe->OnChannelEvent(ui4(1036), CFdtVariant(u"0")), S_OK);
    EXPECT_EQ(probe->fullScans, 1);
    EXPECT_EQ(probe->partialScans, 1);
}

TEST_F(channel_object, device_list_changes_count_only_a_ui4_revision)
{
    parent->set_value(1004, ui4(5));
    channel->SignalDeviceListChanged();
    EXPECT_EQ(parent->value(1004).value().ulVal, 6u);
    parent->set_value(1004, i4(5));
    channel->SignalDeviceListChanged();
    // Only the first signal wrote: 5 became 6. The signed 5 was left alone, and the values put in
    // through set_value do not count as writes.
    EXPECT_EQ(parent->writes().size(), 1u);
    ChannelPtr orphan = make_channel();
    orphan->SignalDeviceListChanged();  // nothing without parent
}

TEST_F(channel_object, traces_reach_the_parent_cut_to_their_buffer)
{
    channel->ReportChannelTrace("%s %d", "text", 5);
    // Longer than the trace buffer: of the 5000 characters the first 4095 arrive, so a long trace
    // is shortened and not dropped.
    const std::string longText(5000, 'x');
    channel->ReportChannelTrace("%s", longText.c_str());
    // A text from outside is an argument, never a format.
    channel->ReportChannelTrace("%s", "100%s");
    const auto texts = trace_texts(*parent);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "text 5");
    EXPECT_EQ(texts[1], std::string(4095, 'x'));
    EXPECT_EQ(texts[2], "100%s");
}

TEST_F(channel_object, progress_reaches_the_parent_as_event_18)
{
    CComBSTR title(u"scan");
    EXPECT_EQ(channel->FireProgressEvent(title.m_str, 40, VARIANT_TRUE), S_OK);
    const auto events = parent->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 18u);
    SProgressEvent progress;
    // The text, the percentage and the show flag travel packed in one variant, so the receiver has
    // to unpack them before reading any of them.
    ASSERT_TRUE(progress.Unpack(events[0].data.value()));
    EXPECT_EQ(narrow_bstr(progress.bsText), "scan");
    EXPECT_EQ(progress.lPercent, 40);
    EXPECT_TRUE(progress.bShow);
    ChannelPtr orphan = make_channel();
    EXPECT_EQ(orphan->FireProgressEvent(title.m_str, 40, VARIANT_TRUE), E_FAIL);
}

TEST_F(channel_object, interfaces_it_hands_out)
{
    for (const IID* iid : {&IID_IHARTCommChannel, &IID_IDispatch, &IID_IkoFdtBaseChannel, &IID_IFdtChannel, &IID_IkoFdtParameterHandler4,
                           &IID_IkoFdtParameterInfo, &IID_IkoFdtParameterValidation,
                           &IID_IkoFdtParametersImportExport, &IID_IPersistStreamInit, &IID_IFdtChannelScan,
                           &IID_IFdtFunctionBlockData, &IID_IFdtCommunication, &IID_IFdtChannelSubTopology,
                           &IID_IFdtChannelSubTopology2, &IID_IkoFdtTranslationEvent}) {
        // Declared inside the loop so that the reference gained from each successful query is
        // released before the next one.
        CComPtr<IUnknown> answered;
        EXPECT_EQ(channel->QueryInterface(*iid, reinterpret_cast<void**>(&answered)), S_OK);
    }
    for (const IID* iid : {&IID_IkoFdtOnlineParameter, &IID_IkoFdtBaseDTM, &IID_IkoFdtDtmEvents}) {
        CComPtr<IUnknown> refused;
        EXPECT_EQ(channel->QueryInterface(*iid, reinterpret_cast<void**>(&refused)), E_NOINTERFACE);
    }
    // The translation is the parent's own.
    CComPtr<IkoFdtTranslation> translation;
    ASSERT_EQ(channel->QueryInterface(IID_IkoFdtTranslation, reinterpret_cast<void**>(&translation)), S_OK);
    // Both sides are cast to the same interface type, because one object can have a different
    // address for each interface it implements.
    EXPECT_EQ(static_cast<IkoFdtTranslation*>(translation), static_cast<IkoFdtTranslation*>(parent));
    // The answer to this query depends on the parent: the same class refuses the interface while
    // it has none.
    ChannelPtr orphan = make_channel();
    CComPtr<IkoFdtTranslation> none;
    EXPECT_EQ(orphan->QueryInterface(IID_IkoFdtTranslation, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
}

}  // namespace

namespace {

using namespace vkq::test;

// Without open connections the first connection-released event finds none left: the handle that
// the release kept is signalled once and forgotten.
TEST_F(channel_test, the_release_handle_is_signalled_when_no_connection_is_left)
{
    // A manual-reset event that starts unsignalled: once set it stays set, so the later wait sees
    // it no matter how much time has passed.
    platform::unique_handle released(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_EQ(channel->OnChannelEvent(CFdtVariant(static_cast<ULONG>(0x2705)),
                                      CFdtVariant(platform::handle_value(released.get()))),
              S_OK);
    // A timeout of 0 only polls. Keeping the handle must not signal it yet; that is left to the
    // connection-released event.
    EXPECT_EQ(WaitForSingleObject(released.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_EQ(channel->OnChannelEvent(CFdtVariant(static_cast<ULONG>(0x2706)), CFdtVariant(u"ref")), S_OK);
    // The wait still works on the handle, so the channel has signalled it without closing it;
    // closing stays with unique_handle.
    EXPECT_EQ(WaitForSingleObject(released.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(channel->GetReleaseEventHandle(), 0u);
}

}  // namespace
