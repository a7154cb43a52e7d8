// The device DTM's data set: the state rules of IPersistStreamInit and IPersistPropertyBag, the
// byte layout (written here by hand), round trips, and data sets that must be refused without
// changing the DTM.
#include "dtm_life_fixture.h"

#include "dtm/koFdtChannelCollection.h"
#include "dtm/koFdtPersist.h"
#include "runtime/koFdtVariant.h"
#include "platform/stream.h"

#include <cstring>
#include <functional>
#include <span>

namespace vkq::test {
namespace {

// A data set built byte by byte, in the stored forms.
class data_set_bytes {
public:
    // Numbers go in as the host lays them out in memory, so the hand-written layout is
    // little-endian only because the machine is. The writers put no padding between items.
    data_set_bytes& u16(USHORT v) { return raw(&v, sizeof(v)); }
    data_set_bytes& u32(ULONG v) { return raw(&v, sizeof(v)); }
    // A text item: byte count with the terminator, UTF-16, terminator; null as the count 0.
    data_set_bytes& text(const char16_t* t)
    {
        // Null and empty text are different items. Null is the bare count 0, four bytes in total,
        // while u"" is the count 2 followed by a zero terminator, six bytes in total.
        if (!t)
            return u32(0);
        const std::u16string s(t);
        // The count is in bytes and includes the terminator: "PV1" has 3 characters, so the count
        // is (3 + 1) * 2 = 8 and the whole item takes 4 + 8 = 12 bytes.
        u32(static_cast<ULONG>((s.size() + 1) * 2));
        raw(s.c_str(), (s.size() + 1) * 2);
        return *this;
    }
    // The tagged writers put a 2-byte VT tag before the value, so a VT_UI4 or VT_I4 item takes 6
    // bytes and the bare u32() takes 4. Mixing up the two forms shifts everything behind the item.
    data_set_bytes& vt_bstr(const char16_t* t) { return u16(VT_BSTR).text(t); }
    data_set_bytes& vt_ui4(ULONG v) { return u16(VT_UI4).u32(v); }
    // The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF under the VT_I4 tag.
    data_set_bytes& vt_i4(LONG v) { return u16(VT_I4).u32(static_cast<ULONG>(v)); }
    // The source must not lie inside m_bytes, because insert() may move the vector's storage while
    // it copies. Counts and lengths are not checked against the data, which lets the refusal tests
    // write contradictory items.
    data_set_bytes& raw(const void* p, size_t n)
    {
        const BYTE* b = static_cast<const BYTE*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
        return *this;
    }
    data_set_bytes& append(const std::vector<BYTE>& more)
    {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    // The reference is good for the lifetime of the builder. A call such as
    // append(channel_part().bytes()) works because the temporary lives to the end of the full
    // expression; keeping the reference longer would leave it dangling.
    const std::vector<BYTE>& bytes() const { return m_bytes; }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<BYTE> m_bytes;
};

constexpr const char16_t* kStoredDeviceType = u"<fdt:DtmDeviceType stored=\"1\"/>";
constexpr const char16_t* kFormatId = u"BBFD660F-40F4-43CB-8560-E387694A6FCA";
constexpr ULONG kStoredAddress = 0x7F000009;  // 127.0.0.9
// An arbitrary pattern that the load test expects back unchanged in the parameter's record.
constexpr ULONG kStoredFlags = 0x31;
constexpr ULONG kStoredState = 2;

// Items 1 to 4 with a format id.
data_set_bytes head(const char16_t* formatId = kFormatId)
{
    data_set_bytes b;
    // The first two items are untagged texts and the last two are tagged ones. With the default
    // format id the sizes are 68 + 78 + 14 + 8 = 168 bytes, which is where a refused foreign data
    // set must stop being read.
    b.text(kStoredDeviceType).text(formatId).vt_bstr(u"0.1").vt_bstr(u"");
    return b;
}
// A parameter part of two parameters: the tag (1) and the terminal address (1006).
data_set_bytes parameter_part(const char16_t* tag = u"Valve island 7")
{
    data_set_bytes b;
    // The count is tagged VT_I4, whereas ids and flags are VT_UI4. A parameter is the triple id,
    // value, flags, and the value carries its own tag. With the default tag text the part takes 6
    // + 48 + 18 = 72 bytes.
    b.vt_i4(2);
    b.vt_ui4(1).vt_bstr(tag).vt_ui4(kStoredFlags);
    b.vt_ui4(1006).vt_ui4(kStoredAddress).vt_ui4(kStoredFlags);
    return b;
}
constexpr const char16_t* kProcessChannelClass = u"EDDC1C1F-9F28-4DC1-85D5-1AF4A55436DC";
// A packed process-channel record: name, two values, the mark.
data_set_bytes process_record(const char16_t* name, ULONG first, LONG second)
{
    data_set_bytes b;
    // The record is itself one array value: the array tag, the element count 4, then four elements
    // with their own tags. The mark is a VT_BOOL of 0, two bytes wide. For "PV1" this gives 2 + 4
    // + 14 + 6 + 6 + 4 = 36 bytes.
    b.u16(VT_ARRAY | VT_VARIANT).u32(4).vt_bstr(name).vt_ui4(first).vt_i4(second).u16(VT_BOOL).u16(0);
    return b;
}
// A channel part of one process channel "PV1" on the terminal address.
data_set_bytes channel_part(const char16_t* channelClass = kProcessChannelClass)
{
    data_set_bytes b;
    b.vt_i4(1);
    // The channel's name appears here and again as the first element of its record, and the two
    // must agree: a refusal case below differs in just that. The id 1006 is likewise stored both
    // here and in the record.
    b.text(u"PV1").text(channelClass).text(nullptr).vt_ui4(1006);
    b.append(process_record(u"PV1", 1006, 7).bytes());
    return b;
}
// Items 1 to 8 and, for the stream form, the stream version.
std::vector<BYTE> golden(bool streamVersion = true)
{
    // The parts add up to 168 + 72 + 142 + 6 = 388 bytes, and the stream version makes it 392. The
    // form without the version is what LoadFromStream and the property bag work with, and also the
    // base for tests that add a version of their own.
    data_set_bytes b = head();
    b.append(parameter_part().bytes()).append(channel_part().bytes()).vt_ui4(kStoredState);
    if (streamVersion)
        b.u32(0x00000C00);
    return b.bytes();
}

CComPtr<IStream> stream_of(const std::vector<BYTE>& bytes)
{
    CComPtr<IStream> s;
    // Helpers that return a value use EXPECT, because gtest's fatal ASSERT macros return without
    // one and do not compile in such a function. The tests count on the new stream standing at
    // offset 0.
    EXPECT_EQ(platform::create_memory_stream(std::span<const BYTE>(bytes), &s), S_OK);
    return s;
}
std::vector<BYTE> content_of(IStream* s)
{
    std::vector<BYTE> bytes;
    EXPECT_EQ(platform::stream_content(s, bytes), S_OK);
    return bytes;
}
ULONGLONG position_of(IStream* s)
{
    ULONGLONG at = 0;
    EXPECT_EQ(kofdt::GetStreamPosition(s, &at), S_OK);
    return at;
}

// A memory stream whose writes fail from a given offset on (a full medium).
class failing_stream final : public counted<failing_stream, IStream> {
public:
    using interfaces = platform::interface_table<failing_stream, platform::entry<IStream>,
                                                 platform::entry_as<ISequentialStream, IStream>>;
    explicit failing_stream(ULONGLONG failAt) : m_failAt(failAt) { platform::create_memory_stream(&m_inner); }

    HRESULT Read(void* pv, ULONG cb, ULONG* read) override { return m_inner->Read(pv, cb, read); }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override
    {
        // The limit is checked against the end of the write, so a write ending exactly at the
        // limit passes and one that would cross it is refused whole. With a limit of 382, a 2-byte
        // write at 380 succeeds and the next at 382 fails, since 384 > 382. The position is asked
        // for anew each time, so seeks are taken into account.
        if (position_of(m_inner) + cb > m_failAt)
            return STG_E_MEDIUMFULL;
        return m_inner->Write(pv, cb, written);
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override { return m_inner->Seek(move, origin, at); }
    HRESULT SetSize(ULARGE_INTEGER size) override { return m_inner->SetSize(size); }
    HRESULT CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
    {
        return m_inner->CopyTo(to, cb, read, written);
    }
    HRESULT Commit(DWORD flags) override { return m_inner->Commit(flags); }
    HRESULT Revert() override { return m_inner->Revert(); }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override { return m_inner->Stat(stat, flags); }
    HRESULT Clone(IStream** clone) override
    {
        *clone = nullptr;
        return E_NOTIMPL;
    }

private:
    CComPtr<IStream> m_inner;
    ULONGLONG m_failAt;
};

// The helpers reach the DTM through its COM interfaces, as a frame would, and through dtm() for
// what those do not offer. In the void helpers a failed ASSERT leaves the helper but not the
// calling test.
class data_set : public dtm_life {
protected:
    void SetUp() override
    {
        dtm_life::SetUp();
        outer->own_channels = false;  // the DTM's own container keeps the channel part
    }
    ULONG channel_count()
    {
        // 99 is a count no test expects, so a call that succeeds without writing its result still
        // shows up. The other helpers start their out values in the same way.
        ULONG n = 99;
        EXPECT_EQ(as<IDtmChannel>()->GetChannelCount(&n), S_OK);
        return n;
    }
    // The container's channel part as it would be saved now.
    std::vector<BYTE> stored_channels()
    {
        // Saving to a fresh stream makes the channels comparable byte for byte with
        // channel_part(), including their order and private data, which the mere count in a
        // snapshot cannot show.
        CComPtr<IStream> channels;
        EXPECT_EQ(platform::create_memory_stream(&channels), S_OK);
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(as<IkoFdtChannelContainer4>()->SaveChannels(channels, &ok), S_OK);
        return content_of(channels);
    }
    void add_process_channel(const char16_t* name, ULONG first, LONG second)
    {
        CComBSTR text(name);
        // CComVariant's int constructor gives VT_I4, the tag process_record() writes for the
        // second value.
        CComVariant secondValue(static_cast<int>(second));
        bool added = false;
        // The first value ends up in two places of the stored channel: as the id behind the class
        // and as the second element of the record. Adding "PV1", 1006, 7 therefore gives exactly
        // the bytes of channel_part().
        ASSERT_EQ(as<IDtmChannel>()->AddChannelObject(text.m_str, CFdtVariant(first), secondValue, &added), S_OK);
        ASSERT_TRUE(added);
    }
    CComVariant value_of(ULONG id)
    {
        CComVariant v;
        EXPECT_EQ(as<IkoFdtParameterHandler4>()->GetParameterValue(CFdtVariant(id), &v), S_OK);
        return v;
    }
    void set_value(ULONG id, const VARIANT& v)
    {
        EXPECT_EQ(as<IkoFdtParameterHandler4>()->SetParameterValue(CFdtVariant(id), v), S_OK);
    }
    DWORD data_set_state()
    {
        DWORD s = 99;
        EXPECT_EQ(dtm().GetDataSetState(&s), S_OK);
        return s;
    }
    std::u16string device_type()
    {
        // The BSTR returned is owned by the caller; unique_bstr frees it once the text has been
        // copied.
        platform::unique_bstr xml(dtm().GetDeviceTypeXml());
        return std::u16string(platform::bstr_view(xml.get()));
    }
    // What a refused data set must leave as it was.
    struct snapshot {
        std::u16string tag;
        ULONG address;
        DWORD dataSetState;
        std::u16string deviceType;
        LONG state;
        ULONG channels;
        // The defaulted comparison takes in every member, so a member added here is checked by all
        // refusal tests as soon as take() fills it. Channels are compared by number alone; tests
        // that care about their content also compare stored_channels().
        bool operator==(const snapshot&) const = default;
    };
    // The union members are read without looking at vt, so parameter 1 must hold a text and
    // parameter 1006 a VT_UI4 whenever this is called.
    snapshot take()
    {
        const CComVariant tag = value_of(1);
        const CComVariant address = value_of(1006);
        return {std::u16string(platform::bstr_view(tag.bstrVal)), address.ulVal, data_set_state(), device_type(), state(),
                channel_count()};
    }
    // The new data set and the frame's usual sequence up to state 8, with the DTM thread running.
    void to_configured_from_new()
    {
        ASSERT_EQ(as<IPersistStreamInit>()->InitNew(), S_OK);
        const auto environment = vkq::frame::DriveEnvironment(unknown(), frame->GetControllingUnknown(), u"DTM1", false);
        ASSERT_TRUE(environment.succeeded()) << std::hex << environment.hr;
        to_configured();
    }
    // The OnParameterChanged documents the frame has received once the DTM thread ran its queue.
    std::vector<std::string> reports()
    {
        // The events are delivered from the DTM thread's queue, so reading the frame's calls
        // before it has drained would miss some.
        drain_dtm_thread();
        // The list covers the calls since the last ClearCalls(), not since the last reports(), so
        // the counts in a test add up.
        std::vector<std::string> documents;
        for (const auto& call : frame->CallsOf("IFrameDtmEvents::OnParameterChanged"))
            documents.push_back(call.arguments.size() > 1 ? call.arguments[1] : "");
        return documents;
    }

private:
    CkoFdtChannelClassRegistration m_classes;
};

using DtmPtr = CComPtr<CComObject<CVKQ_UDP_Dtm>>;
DtmPtr make_dtm()
{
    CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
    EXPECT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw), S_OK);
    // CreateInstance hands out the object with a reference count of 0. The smart pointer takes the
    // first reference, and its release destroys the DTM.
    return DtmPtr(raw);
}

// ---------------------------------------------------------------------------------------------
// State rules and the small methods
// ---------------------------------------------------------------------------------------------

// Fails if a data set is created, loaded or saved in a state that must refuse it, or if a refused
// call touches the stream.
TEST_F(data_set, NewAndLoadOnlyInStatesOneAndThreeSaveOnlyInEightToTwelve)
{
    CComPtr<IPersistStreamInit> persist = as<IPersistStreamInit>();
    CComPtr<IPersistPropertyBag> bagPersist = as<IPersistPropertyBag>();
    for (LONG s = 1; s <= 12; ++s) {
        SCOPED_TRACE("state " + std::to_string(s));
        const bool takes = s == 1 || s == 3;
        const bool saves = s >= 8;

        // An accepted InitNew or Load moves the DTM to another state, so the state under test is
        // set again before each call; otherwise the later calls would be judged in the wrong one.
        dtm().SetState(s);
        EXPECT_EQ(persist->InitNew(), takes ? S_OK : S_FALSE);
        EXPECT_EQ(state(), takes ? DtmStateNewDataSet : s);
        dtm().SetState(s);
        EXPECT_EQ(bagPersist->InitNew(), takes ? S_OK : S_FALSE);

        dtm().SetState(s);
        CComPtr<IStream> source = stream_of(golden());
        // A refusal is S_FALSE, which SUCCEEDED() counts as success. The tests therefore compare
        // with the exact code throughout.
        EXPECT_EQ(persist->Load(source), takes ? S_OK : S_FALSE);
        EXPECT_EQ(state(), takes ? DtmStateLoaded : s);
        // An accepted load must end behind the stream version, at 392 of 392 bytes, so it neither
        // leaves a rest nor reads on into what might follow in a shared stream.
        EXPECT_EQ(position_of(source), takes ? golden().size() : 0u) << "a refused load reads nothing";

        dtm().SetState(s);
        CComPtr<IStream> target;
        ASSERT_EQ(platform::create_memory_stream(&target), S_OK);
        EXPECT_EQ(persist->Save(target, TRUE), saves ? S_OK : S_FALSE);
        EXPECT_EQ(content_of(target).empty(), !saves) << "a refused save writes nothing";
        EXPECT_EQ(state(), s);

        CComPtr<IPropertyBag> bag;
        ASSERT_EQ(platform::create_property_bag(&bag), S_OK);
        EXPECT_EQ(bagPersist->Save(bag, TRUE, FALSE), saves ? S_OK : S_FALSE);
        CComVariant stored;
        // The bag is new in each round, so finding DTM_DATA proves that this very save wrote it,
        // and not finding it proves that the refused one wrote nothing.
        EXPECT_EQ(SUCCEEDED(bag->Read(u"DTM_DATA", &stored, nullptr)), saves);
    }
}

TEST_F(data_set, ClassIdSizeAndTheRequiresSaveFlag)
{
    CComPtr<IPersistStreamInit> persist = as<IPersistStreamInit>();
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VKQ_UDP_Dtm);
    EXPECT_EQ(as<IPersistPropertyBag>()->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VKQ_UDP_Dtm);
    // The two interfaces answer a null out pointer differently: E_POINTER here, E_INVALIDARG from
    // GetStorageFlag below.
    EXPECT_EQ(persist->GetClassID(nullptr), E_POINTER);
    ULARGE_INTEGER size{};
    size.QuadPart = 99;
    EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 4u);
    EXPECT_EQ(persist->GetSizeMax(nullptr), E_POINTER);
    BOOL flag = TRUE;
    EXPECT_EQ(as<IkoFdtStorageState>()->GetStorageFlag(&flag), S_OK);
    EXPECT_EQ(flag, FALSE);
    EXPECT_EQ(as<IkoFdtStorageState>()->GetStorageFlag(nullptr), E_INVALIDARG);

    // Checked before InitNew, because a DTM without any data set has nothing to save; the new data
    // set then turns the flag on.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    to_configured_from_new();
    EXPECT_EQ(persist->IsDirty(), S_OK) << "a new data set is to be saved";
    CComPtr<IStream> target;
    ASSERT_EQ(platform::create_memory_stream(&target), S_OK);
    EXPECT_EQ(persist->Save(target, FALSE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK) << "a save without clear-dirty keeps the flag";
    // Both saves go to the same stream one behind the other. That does not matter here, since the
    // content is not looked at and the flag is what counts.
    EXPECT_EQ(persist->Save(target, TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    set_value(1, CComVariant(u"changed"));
    EXPECT_EQ(persist->IsDirty(), S_OK) << "a change is to be saved again";

    // A second DTM is needed because the first is configured by now, a state in which Load is
    // refused.
    auto other = make_dtm();
    CComQIPtr<IPersistStreamInit> loaded(other->GetControllingUnknown());
    ASSERT_TRUE(loaded);
    CComPtr<IStream> source = stream_of(golden());
    EXPECT_EQ(loaded->Load(source), S_OK);
    EXPECT_EQ(loaded->IsDirty(), S_FALSE) << "a loaded data set is saved";
}

// ---------------------------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------------------------

// Fails if the reader takes another layout than the one written here, or if it leaves the DTM in
// another state than "loaded".
TEST_F(data_set, AHandWrittenDataSetLoads)
{
    CComPtr<IStream> source = stream_of(golden());
    ASSERT_EQ(as<IPersistStreamInit>()->Load(source), S_OK);
    EXPECT_EQ(state(), DtmStateLoaded);
    EXPECT_EQ(value_of(1), CComVariant(u"Valve island 7"));
    const CComVariant address = value_of(1006);
    EXPECT_EQ(address.vt, VT_UI4);
    EXPECT_EQ(address.ulVal, kStoredAddress);
    // The parameter value alone does not show the flags, so the record is read as well to prove
    // that the third item of the triple arrived.
    ParInfo record;
    ASSERT_EQ(dtm().GetParInfo(1006, &record), S_OK);
    EXPECT_EQ(record.flags, kStoredFlags);
    EXPECT_EQ(data_set_state(), kStoredState);
    EXPECT_EQ(device_type(), kStoredDeviceType);
    EXPECT_EQ(dtm().GetDataSetFormatId(), kFormatId);
    // The process channel with its own data, as stored.
    EXPECT_EQ(channel_count(), 1u);
    // The channel is compared as saved again, which shows that the class, the terminal id and the
    // record's two values all survived the load.
    EXPECT_EQ(stored_channels(), channel_part().bytes());
}

// Fails if a save writes another item, order or form than the reader takes.
TEST_F(data_set, ASavedDataSetHasTheLayoutItemByItem)
{
    to_configured_from_new();
    set_value(1, CComVariant(u"Saved tag"));
    add_process_channel(u"PV1", 1006, 7);
    platform::unique_bstr deviceType(dtm().GetDeviceTypeXml());
    ASSERT_GT(SysStringLen(deviceType.get()), 0u);
    DWORD dataSetState = 0;
    // Taken before the save, so that the expected bytes hold the state the DTM had when Save was
    // called.
    ASSERT_EQ(dtm().GetDataSetState(&dataSetState), S_OK);

    CComPtr<IStream> target;
    ASSERT_EQ(platform::create_memory_stream(&target), S_OK);
    ASSERT_EQ(as<IPersistStreamInit>()->Save(target, TRUE), S_OK);

    // The parameter part is the parameter model's own.
    CComPtr<IStream> parameters;
    ASSERT_EQ(platform::create_memory_stream(&parameters), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IkoFdtParameterHandler4>()->SaveParameters(parameters, &ok), S_OK);

    data_set_bytes expected;
    expected.text(deviceType.get()).text(kFormatId).vt_bstr(u"0.1").vt_bstr(u"");
    // Apart from the parameter part, the expected bytes come from the hand-written builder. A
    // mistake made alike in the reader and the writer would pass a round trip but fails here.
    expected.append(content_of(parameters)).append(channel_part().bytes()).vt_ui4(dataSetState).u32(0x00000C00);
    EXPECT_EQ(content_of(target), expected.bytes());
}

// ---------------------------------------------------------------------------------------------
// Round trips and the change report
// ---------------------------------------------------------------------------------------------

// Fails if a value, the data-set state or the device type is lost on the way through either form.
TEST_F(data_set, RoundTripsThroughAStreamAndAPropertyBag)
{
    to_configured_from_new();
    set_value(1, CComVariant(u"Round trip"));
    set_value(1006, CFdtVariant(ULONG{0x7F000011}));
    ASSERT_EQ(dtm().SetModifiedState(1), S_OK);
    // The channels are added against their alphabetical order, and this one has a negative second
    // value. A loader that reordered them or lost the sign would write other bytes when the loaded
    // DTM is saved again.
    add_process_channel(u"PV2", 2, -1);
    add_process_channel(u"PV1", 1006, 7);
    const std::u16string deviceType = device_type();

    CComPtr<IStream> stream;
    ASSERT_EQ(platform::create_memory_stream(&stream), S_OK);
    ASSERT_EQ(as<IPersistStreamInit>()->Save(stream, TRUE), S_OK);
    CComPtr<IPropertyBag> bag;
    ASSERT_EQ(platform::create_property_bag(&bag), S_OK);
    ASSERT_EQ(as<IPersistPropertyBag>()->Save(bag, TRUE, FALSE), S_OK);

    // The bag holds the stream's bytes without the stream version.
    CComVariant stored;
    ASSERT_EQ(bag->Read(u"DTM_DATA", &stored, nullptr), S_OK);
    ASSERT_EQ(stored.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(SafeArrayGetDim(stored.parray), 1u);
    std::vector<BYTE> streamBytes = content_of(stream);
    ASSERT_GT(streamBytes.size(), 4u);
    // The last 4 bytes are the stream version, which the stream form has and the bag form lacks.
    // What remains is the reference for the bag and for both reloaded DTMs.
    streamBytes.resize(streamBytes.size() - 4);
    CComPtr<IStream> bagBytes;
    ASSERT_EQ(kofdt::StreamFromBagValue(stored, &bagBytes), S_OK);
    EXPECT_EQ(content_of(bagBytes), streamBytes);

    // Both forms run through the same checks on a DTM of their own. A failed ASSERT leaves this
    // lambda only, so the other form is still tried.
    const auto check = [&](const char* form, const std::function<HRESULT(IUnknown*)>& load) {
        SCOPED_TRACE(form);
        auto other = make_dtm();
        ASSERT_EQ(load(other->GetControllingUnknown()), S_OK);
        CComVariant v;
        ASSERT_EQ(other->GetParameterValue(CFdtVariant(1UL), &v), S_OK);
        EXPECT_EQ(v, CComVariant(u"Round trip"));
        // A COM out parameter is overwritten without being freed, so the text from the first read
        // has to be released before the variant is used again.
        v.Clear();
        ASSERT_EQ(other->GetParameterValue(CFdtVariant(1006UL), &v), S_OK);
        EXPECT_EQ(v.ulVal, 0x7F000011u);
        DWORD s = 0;
        EXPECT_EQ(other->GetDataSetState(&s), S_OK);
        EXPECT_EQ(s, 1u);
        platform::unique_bstr xml(other->GetDeviceTypeXml());
        EXPECT_EQ(platform::bstr_view(xml.get()), deviceType);
        LONG st = 0;
        other->GetState(&st);
        EXPECT_EQ(st, DtmStateLoaded);
        // Saved again, the loaded DTM writes the same bytes: channels in order with their data.
        other->SetState(DtmStateConfigured);
        CComPtr<IStream> again;
        ASSERT_EQ(platform::create_memory_stream(&again), S_OK);
        // SaveToStream leaves out the stream version, so its output can be compared directly with
        // the shortened bytes.
        ASSERT_EQ(other->SaveToStream(again), S_OK);
        EXPECT_EQ(content_of(again), streamBytes);
        other->SetState(DtmStateCreated);
    };
    check("stream", [&](IUnknown* dtm) {
        // The save left the stream at its end. Without going back to 0, the load would run out of
        // data at item 1.
        EXPECT_EQ(kofdt::SetStreamPosition(stream, 0), S_OK);
        return CComQIPtr<IPersistStreamInit>(dtm)->Load(stream);
    });
    check("property bag", [&](IUnknown* dtm) { return CComQIPtr<IPersistPropertyBag>(dtm)->Load(bag, nullptr); });
}

// Fails if the frame is not told of the changed parameters after a save or a load, or if the
// marks outlive the report.
TEST_F(data_set, EveryLoadAndSaveReportsTheChangedParametersOnce)
{
    to_configured_from_new();
    // Configuring the DTM may itself have caused reports. The queue is drained first and the calls
    // cleared afterwards; in the other order a late report would be counted below.
    reports();
    frame->ClearCalls();
    set_value(1, CComVariant(u"Tag before the save"));
    CComPtr<IStream> target;
    ASSERT_EQ(platform::create_memory_stream(&target), S_OK);
    ASSERT_EQ(as<IkoFdtStorageState>()->SaveToStream(target), S_OK);
    auto documents = reports();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_NE(documents[0].find("Tag before the save"), std::string::npos) << documents[0];

    // A stored set of the terminal address alone: the tag changed before the load is reported.
    data_set_bytes addressOnly = head();
    // One parameter (1006), no channels, then the data-set state. The stream version is missing
    // because LoadFromStream does not expect one.
    addressOnly.vt_i4(1).vt_ui4(1006).vt_ui4(kStoredAddress).vt_ui4(kStoredFlags).vt_i4(0).vt_ui4(kStoredState);
    set_value(1, CComVariant(u"Tag before the load"));
    CComPtr<IStream> source = stream_of(addressOnly.bytes());
    // The DTM is in state 8 here, where IPersistStreamInit::Load would refuse. IkoFdtStorageState
    // loads in this state too, so the test goes through that interface.
    ASSERT_EQ(as<IkoFdtStorageState>()->LoadFromStream(source), S_OK);
    documents = reports();
    // The report of the save is still in the list, so the load's own report is the second, at
    // index 1.
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_NE(documents[1].find("Tag before the load"), std::string::npos) << documents[1];

    source = stream_of(addressOnly.bytes());
    ASSERT_EQ(as<IkoFdtStorageState>()->LoadFromStream(source), S_OK);
    // The count staying at 2 means that the second load added no report: the first had already
    // used up the mark on the tag.
    EXPECT_EQ(reports().size(), 2u) << "nothing is changed any more";
    EXPECT_EQ(value_of(1006).ulVal, kStoredAddress);
}

// ---------------------------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------------------------

// Fails if another DTM type's data set is read beyond item 4 or changes anything.
TEST_F(data_set, AForeignFormatIdIsRefusedAfterItemFour)
{
    const snapshot before = take();
    data_set_bytes foreign = head(u"00000000-0000-0000-0000-000000000001");
    // Taken before the rest is appended, this is the offset behind item 4, at 168 bytes. What
    // follows is valid, so the foreign id is the one reason to refuse.
    const size_t itemsOneToFour = foreign.size();
    foreign.append(parameter_part().bytes()).append(channel_part().bytes()).vt_ui4(kStoredState).u32(0x0C00);

    CComPtr<IStream> source = stream_of(foreign.bytes());
    EXPECT_EQ(as<IkoFdtStorageState>()->LoadFromStream(source), E_FAIL);
    EXPECT_EQ(position_of(source), itemsOneToFour);
    EXPECT_EQ(take(), before);

    source = stream_of(foreign.bytes());
    // The same refusal reaches the caller as E_FAIL from IkoFdtStorageState but as S_FALSE from
    // the IPersist interfaces.
    EXPECT_EQ(as<IPersistStreamInit>()->Load(source), S_FALSE);
    EXPECT_EQ(take(), before);
}

// Fails if a VT_I4 version is not read again as the reserved text.
TEST_F(data_set, AnIntegerVersionIsReadAgainAsTheReservedTextAndRefused)
{
    const snapshot before = take();
    data_set_bytes b;
    // Apart from the tag and value of item 3 these are the bytes of golden(false), so the refusal
    // can come from nothing but the integer version.
    b.text(kStoredDeviceType).text(kFormatId).vt_i4(1).vt_bstr(u"");
    b.append(parameter_part().bytes()).append(channel_part().bytes()).vt_ui4(kStoredState);
    CComPtr<IStream> source = stream_of(b.bytes());
    EXPECT_EQ(as<IkoFdtStorageState>()->LoadFromStream(source), E_FAIL);
    EXPECT_EQ(take(), before);
}

TEST_F(data_set, APropertyBagNeedsAOneDimensionalByteArray)
{
    const snapshot before = take();
    CComPtr<IkoFdtStorageState> storage = as<IkoFdtStorageState>();
    EXPECT_EQ(storage->LoadFromPropertyBag(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(storage->SaveToPropertyBag(nullptr), E_INVALIDARG);

    CComPtr<IPropertyBag> bag;
    ASSERT_EQ(platform::create_property_bag(&bag), S_OK);
    EXPECT_TRUE(FAILED(storage->LoadFromPropertyBag(bag, nullptr))) << "no DTM_DATA";

    CComVariant text(u"not bytes");
    // Each Write under the same name replaces the value before it, so the cases build on one bag.
    ASSERT_EQ(bag->Write(u"DTM_DATA", &text), S_OK);
    EXPECT_EQ(storage->LoadFromPropertyBag(bag, nullptr), E_FAIL);

    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    CComVariant square;
    square.vt = VT_ARRAY | VT_UI1;
    // A 2 by 2 array has the right element type and 4 bytes of data, so a check of the variant's
    // type alone would let it through; the number of dimensions has to be checked too. The
    // CComVariant owns the array and destroys it.
    square.parray = SafeArrayCreate(VT_UI1, 2, bounds);
    ASSERT_NE(square.parray, nullptr);
    ASSERT_EQ(bag->Write(u"DTM_DATA", &square), S_OK);
    EXPECT_EQ(storage->LoadFromPropertyBag(bag, nullptr), E_FAIL);
    EXPECT_EQ(as<IPersistPropertyBag>()->Load(bag, nullptr), S_FALSE);

    CComVariant empty;
    empty.vt = VT_ARRAY | VT_UI1;
    // An array with no elements is still a valid one-dimensional byte array. It passes the type
    // check and fails later, when the first item is read, hence the looser test for any failure
    // code.
    empty.parray = SafeArrayCreateVector(VT_UI1, 0, 0);
    ASSERT_EQ(bag->Write(u"DTM_DATA", &empty), S_OK);
    EXPECT_TRUE(FAILED(storage->LoadFromPropertyBag(bag, nullptr))) << "an empty data set ends at item 1";
    EXPECT_EQ(take(), before);
}

// Fails if a data set from a newer framework is taken, or if its refusal leaves what was read.
TEST_F(data_set, AStreamVersionAboveThe3072IsRefusedAfterTheDataSet)
{
    const snapshot before = take();
    std::vector<BYTE> bytes = golden(false);
    // 3073, one above the accepted 3072, so the test sits right on the limit. Everything before
    // the version is valid and has been read by the time the refusal is due.
    const ULONG newer = 0x00000C01;
    const BYTE* p = reinterpret_cast<const BYTE*>(&newer);
    bytes.insert(bytes.end(), p, p + 4);
    CComPtr<IStream> source = stream_of(bytes);
    EXPECT_EQ(as<IPersistStreamInit>()->Load(source), S_FALSE);
    EXPECT_EQ(take(), before);
    EXPECT_EQ(as<IPersistStreamInit>()->IsDirty(), S_FALSE);
}

// Fails if a corrupt data set changes the DTM, allocates what its counts claim, or keeps the
// following InitNew from building a clean DTM.
TEST_F(data_set, CorruptDataSetsAreRefusedAndLeaveTheDtmAsItWas)
{
    const snapshot before = take();
    std::vector<std::pair<std::string, std::vector<BYTE>>> cases;
    const std::vector<BYTE> whole = golden();
    // Every proper prefix of the 392 bytes is a case, from the empty stream up to one missing its
    // last byte, so the data ends once inside and once between all the items. The whole set is
    // left out because it would load.
    for (size_t cut = 0; cut < whole.size(); ++cut)
        cases.emplace_back("cut at " + std::to_string(cut), std::vector<BYTE>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    const auto with = [&](const char* name, const std::function<void(data_set_bytes&)>& build) {
        data_set_bytes b;
        build(b);
        cases.emplace_back(name, b.bytes());
    };
    // The count is even, so a check for odd lengths does not catch it; it has to be held against
    // the bytes that are left. Adding to it in 32 bits could also wrap round.
    with("huge device-type length", [](data_set_bytes& b) { b.u32(0xFFFFFFFE).raw(u"ab", 4); });
    // UTF-16 text needs an even number of bytes. The format id follows so that the stream does not
    // end right after the odd text.
    with("odd device-type length", [](data_set_bytes& b) { b.u32(3).raw("abc", 3).text(kFormatId); });
    with("huge format-id length", [](data_set_bytes& b) { b.text(kStoredDeviceType).u32(0x7FFFFFF0); });
    with("huge version length", [](data_set_bytes& b) { b.text(kStoredDeviceType).text(kFormatId).u16(VT_BSTR).u32(0x40000000); });
    with("reserved item not a text", [](data_set_bytes& b) {
        b.text(kStoredDeviceType).text(kFormatId).vt_bstr(u"0.1").vt_ui4(0);
    });
    with("huge parameter count", [](data_set_bytes& b) {
        b = head();
        // The count claims 0x7FFFFFFF parameters and one follows. Reserving room by the count
        // would ask for gigabytes before the end of the stream is noticed.
        b.vt_i4(0x7FFFFFFF).vt_ui4(1).vt_bstr(u"x").vt_ui4(0);
    });
    with("huge array in a value", [](data_set_bytes& b) {
        b = head();
        // With VARIANTs of 16 bytes, 0x10000000 elements come to exactly 4 GiB, which is 0 in
        // 32-bit arithmetic, so a size computed that way would look harmless.
        b.vt_i4(1).vt_ui4(1007).u16(VT_ARRAY | VT_VARIANT).u32(0x10000000);
    });
    with("odd text length in a value", [](data_set_bytes& b) {
        b = head();
        b.vt_i4(1).vt_ui4(1).u16(VT_BSTR).u32(5).raw("abcde", 5).vt_ui4(0);
    });
    with("foreign channel class", [](data_set_bytes& b) {
        b = head();
        // Only the class id differs from the golden data set, so the parameters have already been
        // read when the channel part is refused.
        b.append(parameter_part().bytes()).append(channel_part(u"915C7283-FC88-49BF-AF72-291BEB91661D").bytes());
        b.vt_ui4(kStoredState).u32(0x0C00);
    });
    with("huge channel count", [](data_set_bytes& b) {
        b = head();
        b.append(parameter_part().bytes()).vt_i4(0x7FFFFFFF).text(u"PV1");
    });
    with("process record under another name", [](data_set_bytes& b) {
        b = head();
        b.append(parameter_part().bytes()).vt_i4(1).text(u"PV1").text(kProcessChannelClass).text(nullptr).vt_ui4(1);
        // The channel is called PV1 and its record PV9. Both are well formed, so it takes a
        // comparison of the two names to refuse this.
        b.append(process_record(u"PV9", 1, 0).bytes()).vt_ui4(kStoredState).u32(0x0C00);
    });
    with("data-set state not a number", [](data_set_bytes& b) {
        b = head();
        // The wrong item comes after the parameters and channels, so this case also needs both of
        // them undone.
        b.append(parameter_part().bytes()).append(channel_part().bytes()).vt_bstr(u"valid").u32(0x0C00);
    });

    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        CComPtr<IStream> source = stream_of(bytes);
        EXPECT_EQ(as<IPersistStreamInit>()->Load(source), S_FALSE);
        // ASSERT stops at the first case that changes the DTM, since later cases would be compared
        // with a DTM that is already altered.
        ASSERT_EQ(take(), before);
        // LoadFromStream does not read the stream version, so the cut at 388 bytes is a complete
        // data set for it and would load. The condition admits sizes up to 387 and leaves out the
        // four cuts inside the version, as well as the longer built cases.
        if (bytes.size() + 4 < whole.size()) {
            source = stream_of(bytes);
            EXPECT_NE(as<IkoFdtStorageState>()->LoadFromStream(source), S_OK);
            ASSERT_EQ(take(), before);
        }
    }
    EXPECT_EQ(as<IPersistStreamInit>()->InitNew(), S_OK);
    EXPECT_EQ(state(), DtmStateNewDataSet);
}

// Fails if a load refused after its channel part loses the channels the DTM had before it.
TEST_F(data_set, ARefusedLoadPutsBackTheChannelsItReplaced)
{
    ASSERT_EQ(as<IPersistStreamInit>()->InitNew(), S_OK);
    add_process_channel(u"Kept", 2, 3);
    // InitNew has moved the DTM to a state in which Load is refused before it reads anything, and
    // the test would then pass without replacing a channel. This state accepts both the load and
    // the final InitNew.
    dtm().SetState(DtmStatePreparedToRelease);
    const snapshot before = take();
    ASSERT_EQ(before.channels, 1u);
    data_set_bytes kept;
    // The channel added as "Kept", 2, 3, written by hand: the 2 stands both behind the class and
    // in the record. Comparing it before the load makes sure the later comparison starts from the
    // right bytes.
    kept.vt_i4(1).text(u"Kept").text(kProcessChannelClass).text(nullptr).vt_ui4(2).append(process_record(u"Kept", 2, 3).bytes());
    ASSERT_EQ(stored_channels(), kept.bytes());

    std::vector<BYTE> bytes = golden(false);
    const ULONG newer = 0x00000C01;
    // The version is refused last, after the golden channel "PV1" has been read, so the channel
    // "Kept" has to be restored and not merely left alone.
    bytes.insert(bytes.end(), reinterpret_cast<const BYTE*>(&newer), reinterpret_cast<const BYTE*>(&newer) + 4);
    CComPtr<IStream> source = stream_of(bytes);
    EXPECT_EQ(as<IPersistStreamInit>()->Load(source), S_FALSE);
    EXPECT_EQ(take(), before);
    EXPECT_EQ(stored_channels(), kept.bytes());

    // A following new data set keeps the channel it had, and nothing of the refused one.
    EXPECT_EQ(as<IPersistStreamInit>()->InitNew(), S_OK);
    EXPECT_EQ(stored_channels(), kept.bytes());
}

// Fails if a stored object is created from the data set.
TEST_F(data_set, AStoredObjectValueLoadsAsANullObject)
{
    data_set_bytes b = head();
    // An object value is stored as its tag and the 16 raw bytes of a class id. The reader must
    // step over all 16 to find the flags behind them, so the successful load also proves that the
    // length was right.
    b.vt_i4(1).vt_ui4(1).u16(VT_UNKNOWN).raw(&CLSID_VKQ_UDP_Dtm, sizeof(CLSID)).vt_ui4(kStoredFlags);
    b.vt_i4(0).vt_ui4(kStoredState).u32(0x0C00);
    CComPtr<IStream> source = stream_of(b.bytes());
    ASSERT_EQ(as<IPersistStreamInit>()->Load(source), S_OK);
    ParInfo record;
    ASSERT_EQ(dtm().GetParInfo(1, &record), S_OK);
    EXPECT_EQ(record.value.vt, VT_UNKNOWN);
    EXPECT_EQ(record.value.punkVal, nullptr);
}

// Fails if a failed write of the data-set state is reported as a saved data set.
TEST_F(data_set, ASaveWhoseDataSetStateCannotBeWrittenFails)
{
    to_configured_from_new();
    CComPtr<IStream> good;
    ASSERT_EQ(platform::create_memory_stream(&good), S_OK);
    ASSERT_EQ(as<IkoFdtStorageState>()->SaveToStream(good), S_OK);
    // Item 7 is the 6 bytes before the further data (none) at the end.
    const ULONGLONG itemSeven = content_of(good).size() - 6;

    failing_stream target(itemSeven);
    EXPECT_EQ(as<IkoFdtStorageState>()->SaveToStream(&target), STG_E_MEDIUMFULL);
    // A fresh stream is used because the first is already filled up to its limit, and a save into
    // it would fail at item 1 instead of item 7.
    failing_stream again(itemSeven);
    EXPECT_EQ(as<IPersistStreamInit>()->Save(&again, TRUE), S_FALSE);
    EXPECT_EQ(as<IPersistStreamInit>()->IsDirty(), S_OK) << "a failed save leaves the data set to be saved";
}

}  // namespace
}  // namespace vkq::test
