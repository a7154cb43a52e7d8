// The device DTM's channel container, through the terminal's DTM with fake channels and the frame
// stand-in: records and their states, events, references, the ChannelCollection document, the
// channel part of the data set, and the process channels.
#include "VKQ_UDP_Dtm.h"
#include "dtm/koFdtChannelCollection.h"

#include "fake_channel.h"
#include "test_support.h"

#include "frame_standin/frame_standin.h"

#include "platform/stream.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vkq::test::CLSID_FakeChannel;
using vkq::test::fake_channel;
using vkq::test::fake_channel_class;
using DtmPtr = CComPtr<CComObject<CVKQ_UDP_Dtm>>;

// Class texts are written without braces. ABadClassTextFails passes this same text in braces and
// expects CreateChannel to fail.
constexpr const char16_t* kFakeClass = u"6B1B0C36-7D43-4C0E-9C57-3E1D8A2F4B10";
constexpr const char16_t* kHartClass = u"A0660300-89F3-4EF5-AE10-9669631F15D3";
constexpr const char16_t* kTag = u"DTM1";

std::string narrow(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }

// The classes of the container and a DTM in a state, with the frame stand-in and a system tag.
class channel_container : public ::testing::Test {
protected:
    // The registration is asserted before a DTM is made, so a failed registration ends the setup
    // here and not in a later, less clear failure.
    void SetUp() override
    {
        ASSERT_TRUE(m_classes.registered());
        frame = vkq::frame::CFrameCallback::Create();
        dtm = make_dtm();
    }
    // Each DTM made here shares the fixture's frame and the tag DTM1. Tests make a second one to
    // load or import what the first saved or exported. The checks are EXPECT because gtest's
    // ASSERT macros can't be used in a function that returns a value.
    DtmPtr make_dtm()
    {
        // CreateInstance hands out an object with a reference count of zero; the DtmPtr below
        // takes the first reference, so no Release is owed for raw.
        CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
        EXPECT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw), S_OK);
        DtmPtr made(raw);
        CComBSTR tag(kTag);
        made->SetSystemTag(tag.m_str);
        made->SetFrame(frame->GetControllingUnknown());
        CComBSTR schemas(platform::to_utf16(vkq::test::fixture_path("schemas")).c_str());
        EXPECT_EQ(made->InitializeSchemaCache(schemas.m_str), S_OK);
        return made;
    }
    // A collection, then the state.
    void Prepare(CComObject<CVKQ_UDP_Dtm>* target, LONG state)
    {
        VARIANT_BOOL ok = VARIANT_FALSE;
        // The collection comes first because configured state alone isn't enough: without one,
        // GetChannels gives E_UNEXPECTED and ResetChannels too. An ASSERT that fails here leaves
        // only this helper; the test body goes on.
        ASSERT_EQ(target->BuildChannelCollection(&ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        ASSERT_EQ(target->SetState(state), S_OK);
    }
    // Hands back the flag, not the HRESULT: a duplicate name or too early a state still gives
    // S_OK, and only the flag tells that no channel was made. A test that expects a failing
    // HRESULT must call CreateChannel itself.
    VARIANT_BOOL Create(CComObject<CVKQ_UDP_Dtm>* target, const char16_t* name, const char16_t* clsid = kFakeClass)
    {
        CComBSTR channel(name);
        CComBSTR classText(clsid);
        VARIANT_BOOL created = VARIANT_FALSE;
        EXPECT_EQ(target->CreateChannel(channel.m_str, classText.m_str, &created), S_OK);
        return created;
    }
    ULONG Count(CComObject<CVKQ_UDP_Dtm>* target)
    {
        ULONG count = 0;
        EXPECT_EQ(target->GetChannelCount(&count), S_OK);
        return count;
    }
    // The names come in record order, so comparing the whole vector checks the order as well as
    // the set.
    std::vector<std::string> Names(CComObject<CVKQ_UDP_Dtm>* target)
    {
        std::vector<std::string> names;
        for (const SChannelEntry& entry : target->Records())
            names.push_back(platform::to_utf8(entry.name));
        return names;
    }
    // Expects S_OK even where the save goes wrong: a channel that fails to save shows up as
    // VARIANT_FALSE in ok, so callers must look at ok before they use the bytes.
    std::vector<BYTE> Saved(CComObject<CVKQ_UDP_Dtm>* target, VARIANT_BOOL* ok)
    {
        CComPtr<IStream> stream;
        EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        EXPECT_EQ(target->SaveChannels(stream, ok), S_OK);
        return Bytes(stream);
    }
    static std::vector<BYTE> Bytes(IStream* stream)
    {
        HGLOBAL block = nullptr;
        // The block still belongs to the stream, which was created to free it on its last release,
        // so it is only locked and copied here, not freed.
        EXPECT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
        STATSTG stat{};
        EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
        const BYTE* data = static_cast<const BYTE*>(GlobalLock(block));
        // The length comes from Stat because the memory block may be larger than the data written
        // to it. The bytes are copied before the unlock, after which the pointer must not be used.
        std::vector<BYTE> bytes(data, data + stat.cbSize.QuadPart);
        GlobalUnlock(block);
        return bytes;
    }
    // Returns the HRESULT of the load unchecked, since the tests of broken data expect it to fail.
    static HRESULT LoadBytes(CComObject<CVKQ_UDP_Dtm>* target, const std::vector<BYTE>& bytes, VARIANT_BOOL* ok)
    {
        CComPtr<IStream> stream;
        EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        ULONG written = 0;
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
        LARGE_INTEGER zero{};
        // Writing leaves the position at the end of the stream; without going back to the start
        // the load would find no data.
        EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
        return target->LoadChannels(stream, ok);
    }

    // Members are destroyed in reverse order, so the fixture lets go of the DTM first, then of the
    // frame, and the class registration ends last. Keep this order when adding members.
    CkoFdtChannelClassRegistration m_classes;
    vkq::frame::frame_callback_ptr frame;
    DtmPtr dtm;
};

// The bytes of a text in the stored form (count with terminator, UTF-16LE, terminator).
void AppendText(std::vector<BYTE>& bytes, const std::u16string& text)
{
    // The count is in bytes and includes the terminator: "Ch1" gives (3 + 1) * 2 = 8, stored as 08
    // 00 00 00, then 43 00 68 00 31 00 and 00 00. An empty text is the four zero bytes of its
    // count alone, with no terminator.
    const ULONG count = text.empty() ? 0 : static_cast<ULONG>((text.size() + 1) * 2);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<BYTE>(count >> (8 * i)));
    if (count == 0)
        return;
    // The bytes are split by hand, low byte first, so the expected data doesn't depend on the byte
    // order of the machine.
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}
// A number is stored as a two-byte type and four value bytes, low byte first: VT_I4 with 2 gives
// 03 00 02 00 00 00. The high type byte is written as zero, so vt must be below 256. A negative
// number is passed as its two's complement, 0xFFFFFFFF for -1.
void AppendLong(std::vector<BYTE>& bytes, VARTYPE vt, ULONG value)
{
    bytes.push_back(static_cast<BYTE>(vt));
    bytes.push_back(0);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
}

TEST_F(channel_container, GetChannelsOnlyFromState7AndCountsTheChannels)
{
    Prepare(dtm, DtmStateEnvironmentSet);
    fake_channel_class fakes;
    ASSERT_EQ(Create(dtm, u"Ch1"), VARIANT_TRUE);
    CComPtr<IFdtChannelCollection> collection;
    // Too early a state is no error: the call gives S_FALSE and leaves the pointer null, so a
    // caller that tests only SUCCEEDED would go on with a null collection.
    EXPECT_EQ(dtm->GetChannels(&collection), S_FALSE);
    EXPECT_EQ(collection, nullptr);
    ASSERT_EQ(dtm->SetState(DtmStateConfigured), S_OK);
    ASSERT_EQ(dtm->GetChannels(&collection), S_OK);
    LONG count = 0;
    EXPECT_EQ(collection->Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    CComPtr<IDispatch> item;
    EXPECT_EQ(collection->Item(CComVariant(u"Ch1"), &item), S_OK);
    CComPtr<IDispatch> byIndex;
    // Numeric indexes start at 1, so the only channel is item 1. The final check compares
    // pointers: name and index must lead to the same object.
    EXPECT_EQ(collection->Item(CComVariant(1), &byIndex), S_OK);
    EXPECT_EQ(item, byIndex);
}

TEST_F(channel_container, GetChannelsWithoutACollectionIsUnexpected)
{
    // The state can be set without a collection, so the state is high enough here and E_UNEXPECTED
    // can come only from the missing collection. In a lower state the answer is S_FALSE instead.
    ASSERT_EQ(dtm->SetState(DtmStateConfigured), S_OK);
    CComPtr<IFdtChannelCollection> collection;
    EXPECT_EQ(dtm->GetChannels(&collection), E_UNEXPECTED);
}

// The value 1 stands for a channel that exists and 0 for one that doesn't; "ch1" gives 0 because
// the case differs. With a child below the channel the word becomes 3, as the removal test shows.
TEST_F(channel_container, FindChannelGivesTheFlagWord)
{
    Prepare(dtm, DtmStateConfigured);
    fake_channel_class fakes;
    ASSERT_EQ(Create(dtm, u"Ch1"), VARIANT_TRUE);
    // std::pair{...} turns each literal into a const char16_t*, so the three pairs have one type
    // although their texts differ in length, which the list needs.
    for (const auto& [name, expected] : {std::pair{u"Ch1", 1UL}, std::pair{u"ch1", 0UL}, std::pair{u"Other", 0UL}}) {
        CComVariant flags;
        CComBSTR channel(name);
        ASSERT_EQ(dtm->FindChannel(channel.m_str, &flags), S_OK);
        EXPECT_EQ(flags.vt, VT_UI4);
        EXPECT_EQ(flags.ulVal, expected) << platform::to_utf8(name);
    }
}

// Fails if a channel is made before state 2, initialised before the DTM is, or not at once later.
TEST_F(channel_container, CreationDependsOnTheState)
{
    // One row for each state: the flag Create must return, the number of records afterwards, and
    // whether the channel was called at once. In states 2 and 6 a record exists but its channel
    // has heard nothing yet.
    struct row {
        LONG state;
        VARIANT_BOOL created;
        ULONG records;
        bool initialised;
    };
    for (const row& r : {row{DtmStateCreated, VARIANT_FALSE, 0, false}, row{DtmStateNewDataSet, VARIANT_TRUE, 1, false},
                         row{DtmStateEnvironmentSet, VARIANT_TRUE, 1, false}, row{DtmStateInitialized, VARIANT_TRUE, 1, true},
                         row{DtmStateOnline, VARIANT_TRUE, 1, true}}) {
        // Registration and DTM are new for every row, so no record or state carries over from the
        // row before.
        fake_channel_class fakes;
        DtmPtr target = make_dtm();
        Prepare(target, r.state);
        EXPECT_EQ(Create(target, u"Ch1"), r.created) << r.state;
        EXPECT_EQ(Count(target), r.records) << r.state;
        // The order matters: the channel gets its parent, the frame and its name before the first
        // event, which is why the event's entry already carries the name Ch1.
        const std::vector<std::string> expected =
            r.initialised ? std::vector<std::string>{"SetParentDtm", "SetFrameCallback", "SetChannelName Ch1",
                                                     "OnChannelEvent Ch1 9984 I4 1033"}
                          : std::vector<std::string>{};
        EXPECT_EQ(fake_channel::log().entries(), expected) << r.state;
    }
}

TEST_F(channel_container, ChannelsMadeEarlyAreInitialisedWithTheDtm)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateLoaded);
    ASSERT_EQ(Create(dtm, u"Ch1"), VARIANT_TRUE);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The log isn't cleared after Create, so the comparison below covers both calls and shows that
    // each step was taken just once.
    ASSERT_EQ(dtm->InitializeChannels(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // In state 5 (loaded) the channels also rebuild their child lists.
    EXPECT_EQ(fake_channel::log().entries(),
              (std::vector<std::string>{"SetParentDtm", "SetFrameCallback", "SetChannelName Ch1",
                                        "OnChannelEvent Ch1 9984 I4 1033", "OnChannelEvent Ch1 9991"}));
    EXPECT_EQ(dtm->InitializeChannels(nullptr), E_INVALIDARG);
}

TEST_F(channel_container, ACreatedChannelMarksTheDataSetAndTheExport)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateConfigured);
    ASSERT_EQ(Create(dtm, u"Ch1"), VARIANT_TRUE);
    EXPECT_TRUE(dtm->IsDataModified());
    EXPECT_TRUE(dtm->GetChannelPersistFlag());
    // Exactly one notice: the new channel must not report the change to the frame twice.
    EXPECT_EQ(frame->CallsOf("IFrameContainerCallback::DataModified").size(), 1u);
}

TEST_F(channel_container, ADuplicateNameCreatesNothing)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateConfigured);
    ASSERT_EQ(Create(dtm, u"Ch1"), VARIANT_TRUE);
    // The refusal is seen in the flag alone, as Create expects S_OK. The live count of 1 shows
    // that no second channel object was left behind.
    EXPECT_EQ(Create(dtm, u"Ch1"), VARIANT_FALSE);
    EXPECT_EQ(Count(dtm), 1u);
    EXPECT_EQ(fake_channel::live(), 1);
    // Names are compared case-sensitively.
    EXPECT_EQ(Create(dtm, u"CH1"), VARIANT_TRUE);
    EXPECT_EQ(Count(dtm), 2u);
}

TEST_F(channel_container, ABadClassTextFails)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateConfigured);
    CComBSTR channel(u"Ch1");
    // This differs from kFakeClass only by its braces, and the class is registered, so the failure
    // comes from the form of the text and not from a class that can't be found.
    CComBSTR classText(u"{6B1B0C36-7D43-4C0E-9C57-3E1D8A2F4B10}");
    // Starts as TRUE so that the check below proves the failing call wrote FALSE.
    VARIANT_BOOL created = VARIANT_TRUE;
    EXPECT_TRUE(FAILED(dtm->CreateChannel(channel.m_str, classText.m_str, &created)));
    EXPECT_EQ(created, VARIANT_FALSE);
    EXPECT_EQ(Count(dtm), 0u);
}

// Fails if a channel with a child DTM below it can be removed.
TEST_F(channel_container, RemovalIsRefusedWhileTheFrameListsAChild)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateConfigured);
    ASSERT_EQ(Create(dtm, u"Ch1"), VARIANT_TRUE);
    frame->Script([](auto& s) {
        s.childLists[kTag] =
            u"<FDT><DtmChildList><DtmSystemTagList><DtmSystemTag tag=\"child\"/></DtmSystemTagList></DtmChildList></FDT>";
    });
    CComBSTR channel(u"Ch1");
    CComVariant flags;
    ASSERT_EQ(dtm->FindChannel(channel.m_str, &flags), S_OK);
    // 3 is 1 | 2: the channel exists and has a child below it.
    EXPECT_EQ(flags.ulVal, 3u);
    VARIANT_BOOL removed = VARIANT_TRUE;
    // A refusal is a normal answer, S_OK with FALSE. Callers that look only at the HRESULT would
    // take the channel for removed.
    EXPECT_EQ(dtm->RemoveChannel(channel.m_str, &removed), S_OK);
    EXPECT_EQ(removed, VARIANT_FALSE);
    EXPECT_EQ(Count(dtm), 1u);
    const auto asked = frame->CallsOf("IFrameTopology::GetChildNodes");
    ASSERT_FALSE(asked.empty());
    // The frame is asked with the DTM's tag and the path made of tag, slash and channel name, so
    // children are looked up for this one channel.
    EXPECT_EQ(asked.back().arguments, (std::vector<std::string>{"DTM1", "DTM1/Ch1"}));

    // With the child list gone the same call succeeds, and the live count of 0 shows that the
    // container gave up its last reference to the channel object.
    frame->Script([](auto& s) { s.childLists.clear(); });
    EXPECT_EQ(dtm->RemoveChannel(channel.m_str, &removed), S_OK);
    EXPECT_EQ(removed, VARIANT_TRUE);
    EXPECT_EQ(Count(dtm), 0u);
    EXPECT_EQ(fake_channel::live(), 0);
}

TEST_F(channel_container, FlagsOfAChannelNeedTheFrameTopology)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateConfigured);
    ASSERT_EQ(Create(dtm, u"Ch1"), VARIANT_TRUE);
    frame->SetOffered(vkq::frame::fi_topology, false);
    CComBSTR channel(u"Ch1");
    DWORD flags = 7;
    EXPECT_EQ(dtm->GetChannelFlags(channel.m_str, &flags), E_POINTER);
    VARIANT_BOOL removed = VARIANT_TRUE;
    // If the frame can't be asked about children, removal fails and the record stays. The unknown
    // answer must not be taken for "no child", which would allow the removal.
    EXPECT_EQ(dtm->RemoveChannel(channel.m_str, &removed), E_POINTER);
    EXPECT_EQ(Count(dtm), 1u);
}

TEST_F(channel_container, ResetChannelsResults)
{
    fake_channel_class fakes;
    EXPECT_EQ(dtm->ResetChannels(), E_UNEXPECTED);  // no collection
    Prepare(dtm, DtmStateConfigured);
    EXPECT_EQ(dtm->ResetChannels(), S_FALSE);  // empty: nobody will report online
    ASSERT_EQ(Create(dtm, u"Ch1"), VARIANT_TRUE);
    ASSERT_EQ(Create(dtm, u"Ch2"), VARIANT_TRUE);
    // The script applies to all fake channels, so both refuse. No PostChannelEvent entry may
    // follow, as a channel that didn't accept InitChannel must not get the reset event.
    fake_channel::script().initChannel = E_FAIL;
    EXPECT_EQ(dtm->ResetChannels(), E_FAIL);  // none accepted
    EXPECT_EQ(fake_channel::log().count("PostChannelEvent"), 0u);
}

TEST_F(channel_container, ResetChannelsSendsTheResetEventAndTheChannelsSetTheDtmOnline)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateConfigured);
    ASSERT_EQ(Create(dtm, u"Ch1"), VARIANT_TRUE);
    // Drops the entries from creating the channel, so the last check sees only what the reset did.
    fake_channel::log().clear();
    // The DTM is put into the going-online state before the reset, and then nothing in the test
    // sets it online: the channel's answer to the reset has to do that.
    ASSERT_EQ(dtm->SetState(DtmStateGoingOnline), S_OK);
    EXPECT_EQ(dtm->ResetChannels(), S_OK);
    // The state is read only after the online event, since ResetChannels may return before the
    // channel has reported. The wait is bounded, so a missing report fails the test and doesn't
    // hang it.
    EXPECT_EQ(WaitForSingleObject(dtm->GetOnlineEvent(), vkq::test::message_bound_ms), WAIT_OBJECT_0);
    LONG state = 0;
    EXPECT_EQ(dtm->GetState(&state), S_OK);
    EXPECT_EQ(state, DtmStateOnline);
    EXPECT_EQ(fake_channel::log().entries(), (std::vector<std::string>{"InitChannel Ch1", "PostChannelEvent Ch1 9986"}));
}

TEST_F(channel_container, OneRefusingChannelKeepsAllChannels)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateConfigured);
    ASSERT_EQ(Create(dtm, u"Ch1"), VARIANT_TRUE);
    ASSERT_EQ(Create(dtm, u"Ch2"), VARIANT_TRUE);
    // Ch2 is the second record, so a container that released channels as it asked them would
    // already have lost Ch1. The count of 2 below shows that all are asked before one is released.
    fake_channel::script().refuseRelease = {u"Ch2"};
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(dtm->CanReleaseChannels(&ok), E_UNEXPECTED);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(dtm->ReleaseAllChannels(&ok), E_UNEXPECTED);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(Count(dtm), 2u);

    fake_channel::script().refuseRelease.clear();
    EXPECT_EQ(dtm->ReleaseAllChannels(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(Count(dtm), 0u);
    EXPECT_EQ(fake_channel::live(), 0);
    // Releasing all channels also drops the collection: the reset gives E_UNEXPECTED as it does
    // before one is built, not the S_FALSE of an empty one.
    EXPECT_EQ(dtm->ResetChannels(), E_UNEXPECTED);
}

TEST_F(channel_container, FireChannelEventGoesToTheChannelsInRecordOrder)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateNewDataSet);
    // The names are created out of alphabetical order, so the second half can tell record order
    // from sorted order.
    for (const char16_t* name : {u"B", u"A", u"C"})
        ASSERT_EQ(Create(dtm, name), VARIANT_TRUE);
    EXPECT_EQ(dtm->FireChannelEvent(CComVariant(42UL), CComVariant()), S_OK);
    // In state 2 the channels haven't been given their names, so the entries have an empty name
    // between two spaces. Events still reach channels that aren't initialised.
    EXPECT_EQ(fake_channel::log().entries(), (std::vector<std::string>{"OnChannelEvent  42", "OnChannelEvent  42",
                                                                        "OnChannelEvent  42"}));
    fake_channel::log().clear();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm->InitializeChannels(&ok), S_OK);
    // Initialising sends events of its own; they are cleared so that only the entries of event 42
    // are compared.
    fake_channel::log().clear();
    EXPECT_EQ(dtm->FireChannelEvent(CComVariant(42UL), CComVariant()), S_OK);
    EXPECT_EQ(fake_channel::log().entries(), (std::vector<std::string>{"OnChannelEvent B 42", "OnChannelEvent A 42",
                                                                        "OnChannelEvent C 42"}));
}

TEST_F(channel_container, ReferencesAndTopologyTexts)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateConfigured);
    CComBSTR references;
    // Without channels the call succeeds with a null text and not with an empty ChannelReferences
    // element, so callers must expect null.
    EXPECT_EQ(dtm->GetChannelReferences(&references), S_OK);
    EXPECT_EQ(references.m_str, nullptr);
    // The name holds an ampersand and quotes, which would break the attribute if they went into
    // the text unescaped.
    ASSERT_EQ(Create(dtm, u"A&\"B\""), VARIANT_TRUE);
    ASSERT_EQ(Create(dtm, u"C"), VARIANT_TRUE);
    const std::string expected = "<fdt:ChannelReferences> <fdt:ChannelReference idref = \"A&amp;&quot;B&quot;\" />"
                                 "<fdt:ChannelReference idref = \"C\" /> </fdt:ChannelReferences>";
    // The texts must be the same whether the FDT 1.2.1 switch is on or off.
    for (bool fdt121 : {false, true}) {
        dtm->SetFdt121(fdt121);
        // The old text is freed first, because the call receives the address of the bare pointer
        // and would overwrite it.
        references.Empty();
        EXPECT_EQ(dtm->GetChannelReferences(&references), S_OK);
        EXPECT_EQ(narrow(references.m_str), expected) << fdt121;
        CComBSTR topologyReferences;
        CComBSTR internal;
        EXPECT_EQ(dtm->GetChannelTopology(&topologyReferences, &internal), S_OK);
        EXPECT_EQ(narrow(topologyReferences.m_str), expected) << fdt121;
        EXPECT_EQ(internal.m_str, nullptr);
    }
    // The parameter document takes the container's references.
    references.Empty();
    EXPECT_EQ(static_cast<CVKQ_UDP_Dtm*>(dtm)->GetChannelReferences(&references), S_OK);
    EXPECT_EQ(narrow(references.m_str), expected);
}

TEST_F(channel_container, ChannelsOfAModuleGoIntoTheInternalTopology)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateConfigured);
    // Set before the channel is created, so that it already reports module 3. The expected text
    // uses that number both as moduleId and as slot.
    fake_channel::script().module = 3;
    ASSERT_EQ(Create(dtm, u"M3"), VARIANT_TRUE);
    CComBSTR references;
    CComBSTR internal;
    EXPECT_EQ(dtm->GetChannelTopology(&references, &internal), S_OK);
    // The only channel belongs to a module, so nothing is left for the plain references; its
    // reference appears inside the Module element instead. A channel is listed in one place, not
    // both.
    EXPECT_EQ(references.m_str, nullptr);
    EXPECT_EQ(narrow(internal.m_str),
              "\t<InternalTopology fdt:readAccess=\"1\" fdt:writeAccess=\"0\">\n"
              "\t\t<InternalChannel fdt:readAccess=\"1\" fdt:writeAccess=\"0\">\n"
              "\t\t\t<Module moduleId=\"3\" moduleTypeId=\"0\" slot=\"3\" configurationData=\"\">\n"
              "\t\t\t\t<fdt:VersionInformation name=\"\"/>\n"
              "\t\t\t\t<fdt:ChannelReferences> <fdt:ChannelReference idref = \"M3\" /> </fdt:ChannelReferences>\n"
              "\t\t\t</Module>\n\t\t</InternalChannel>\n\n\t</InternalTopology>\n");
}

TEST_F(channel_container, TheExportIsEmptyWhileThePersistFlagIsClearAndEscapesNames)
{
    fake_channel_class fakes;
    Prepare(dtm, DtmStateNewDataSet);
    ASSERT_EQ(Create(dtm, u"A&\"B\""), VARIANT_TRUE);
    CComBSTR xml;
    EXPECT_EQ(dtm->GetChannelCollectionXml(&xml), S_OK);
    // Creating a channel in state 2 leaves the persist flag clear, unlike in the configured state,
    // so the export succeeds with a null text although there is a record.
    EXPECT_EQ(xml.m_str, nullptr);
    // The value 2 is neither VARIANT_TRUE nor VARIANT_FALSE. Any test of the flag against
    // VARIANT_TRUE would miss it; the export below shows that it counts as set.
    EXPECT_EQ(dtm->SetChannelPersistFlag(static_cast<VARIANT_BOOL>(2)), S_OK);
    EXPECT_EQ(dtm->GetChannelCollectionXml(&xml), S_OK);
    EXPECT_EQ(narrow(xml.m_str),
              "<ChannelCollection> <Channel name =\"A&amp;&quot;B&quot;\" clsid =\"6B1B0C36-7D43-4C0E-9C57-3E1D8A2F4B10\"> "
              "\r\n\t<PARAMETERS/> </Channel> </ChannelCollection> ");
}

// An import from another DTM's export gives the same channels with their parameters, drops the
// childless channels it does not list and passes over classes a data set may not hold.
TEST_F(channel_container, ImportRoundTripRemovesUnlistedAndSkipsForeignClasses)
{
    fake_channel_class fakes(CLSID_HARTCommChannel);
    // The second class is registered as well, so it could be created. When channel X is left out
    // below, the reason is its class and not a missing registration.
    fake_channel_class others(CLSID_FakeChannel);
    Prepare(dtm, DtmStateNewDataSet);
    ASSERT_EQ(Create(dtm, u"A&B", kHartClass), VARIANT_TRUE);
    ASSERT_EQ(Create(dtm, u"C", kHartClass), VARIANT_TRUE);
    ASSERT_EQ(dtm->SetChannelPersistFlag(VARIANT_TRUE), S_OK);
    CComBSTR exported;
    ASSERT_EQ(dtm->GetChannelCollectionXml(&exported), S_OK);

    DtmPtr target = make_dtm();
    Prepare(target, DtmStateConfigured);
    ASSERT_EQ(Create(target, u"Gone", kHartClass), VARIANT_TRUE);
    // Creating "Gone" in the configured state set the flag. It is cleared here so that the check
    // after the import shows whether the import itself set it.
    ASSERT_EQ(target->SetChannelPersistFlag(VARIANT_FALSE), S_OK);
    fake_channel::log().clear();
    ASSERT_EQ(target->SetChannelCollectionXml(exported.m_str), S_OK);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"A&B", "C"}));
    // Each of the two channels gets its own PARAMETERS element as a whole document, with an XML
    // declaration put in front.
    EXPECT_EQ(fake_channel::log().count("ImportParameters <?xml version=\"1.0\"?> \r\n<PARAMETERS/>"), 2u);
    EXPECT_FALSE(target->GetChannelPersistFlag());  // nothing notified

    // Four cases in one import: A&B is listed and stays, C isn't listed and goes, X has a class
    // that may not come from a data set, and Y has no class at all. The last two are passed over
    // without failing the import.
    const std::u16string foreign = u"<ChannelCollection><Channel name=\"A&amp;B\" clsid=\"A0660300-89F3-4EF5-AE10-9669631F15D3\"/>"
                                   u"<Channel name=\"X\" clsid=\"6B1B0C36-7D43-4C0E-9C57-3E1D8A2F4B10\"/>"
                                   u"<Channel name=\"Y\"/></ChannelCollection>";
    CComBSTR document(foreign.c_str());
    ASSERT_EQ(target->SetChannelCollectionXml(document.m_str), S_OK);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"A&B"}));

    // The document isn't well formed. It has to be refused before the records are touched,
    // otherwise A&B would be removed as unlisted.
    CComBSTR broken(u"<ChannelCollection>");
    EXPECT_TRUE(FAILED(target->SetChannelCollectionXml(broken.m_str)));
    EXPECT_EQ(Names(target), (std::vector<std::string>{"A&B"}));
}

// The frame's change notice hands its ChannelCollection to the container.
TEST_F(channel_container, TheFramesChangeNoticeImportsItsChannelCollection)
{
    fake_channel_class fakes(CLSID_HARTCommChannel);
    Prepare(dtm, DtmStateConfigured);
    ASSERT_EQ(Create(dtm, u"Gone", kHartClass), VARIANT_TRUE);
    const char16_t* notice = u"<OnParameterChangedDocument><ChannelCollection><Channel name=\"New\" "
                             u"clsid=\"A0660300-89F3-4EF5-AE10-9669631F15D3\"/></ChannelCollection>"
                             u"</OnParameterChangedDocument>";
    EXPECT_EQ(vkq::frame::SendParameterChanged(dtm->GetControllingUnknown(), kTag, notice), S_OK);
    // "New" is there and "Gone" is not, so a notice follows the same rule as a direct import: the
    // listed channels replace the childless ones.
    EXPECT_EQ(Names(dtm), (std::vector<std::string>{"New"}));
}

TEST_F(channel_container, AChannelWithAChildStaysThroughAnImport)
{
    fake_channel_class fakes(CLSID_HARTCommChannel);
    Prepare(dtm, DtmStateConfigured);
    ASSERT_EQ(Create(dtm, u"Kept", kHartClass), VARIANT_TRUE);
    frame->Script([](auto& s) {
        s.childLists[kTag] =
            u"<FDT><DtmChildList><DtmSystemTagList><DtmSystemTag tag=\"child\"/></DtmSystemTagList></DtmChildList></FDT>";
    });
    // The empty collection lists no channel, which would remove every childless one. Only the
    // child that the frame reports keeps the record.
    CComBSTR document(u"<ChannelCollection/>");
    ASSERT_EQ(dtm->SetChannelCollectionXml(document.m_str), S_OK);
    EXPECT_EQ(Names(dtm), (std::vector<std::string>{"Kept"}));
}

TEST_F(channel_container, TheChannelPartOfNoRecordsAndOfTwo)
{
    fake_channel_class fakes(CLSID_HARTCommChannel);
    Prepare(dtm, DtmStateNewDataSet);
    VARIANT_BOOL ok = VARIANT_FALSE;
    std::vector<BYTE> expected;
    // An empty container still writes its count, so the whole part is six bytes: type VT_I4 and
    // the value 0.
    AppendLong(expected, VT_I4, 0);
    EXPECT_EQ(Saved(dtm, &ok), expected);
    EXPECT_EQ(ok, VARIANT_TRUE);

    ASSERT_EQ(Create(dtm, u"Ch1", kHartClass), VARIANT_TRUE);
    ASSERT_EQ(Create(dtm, u"Ch2", kHartClass), VARIANT_TRUE);
    expected.clear();
    AppendLong(expected, VT_I4, 2);
    // All records come first, each with name, class text, an empty text and a VT_UI4 value of 0.
    // The channels' own data follows only after the last record, so a reader must have the full
    // list before it can hand out that data.
    for (const char16_t* name : {u"Ch1", u"Ch2"}) {
        AppendText(expected, name);
        AppendText(expected, kHartClass);
        AppendText(expected, u"");
        AppendLong(expected, VT_UI4, 0);
    }
    // The fake channel's own data is a two-byte VT_BSTR type and the text "mark": count (4 + 1) *
    // 2 = 10, ten bytes of text, 16 bytes in all for each channel.
    for (int i = 0; i < 2; ++i) {
        expected.insert(expected.end(), {VT_BSTR, 0});
        AppendText(expected, u"mark");
    }
    const std::vector<BYTE> bytes = Saved(dtm, &ok);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(ok, VARIANT_TRUE);

    DtmPtr target = make_dtm();
    // No collection is built for this DTM; the load has to manage without one.
    ASSERT_EQ(target->SetState(DtmStateLoaded), S_OK);
    fake_channel::log().clear();
    ASSERT_EQ(LoadBytes(target, bytes, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"Ch1", "Ch2"}));
    EXPECT_EQ(fake_channel::log().count("Load mark"), 2u);

    // No records load into an empty container with a fresh collection.
    std::vector<BYTE> empty;
    AppendLong(empty, VT_I4, 0);
    // The target still holds the two channels from the first load. The count of 0 afterwards shows
    // that a load replaces the records and doesn't add to them.
    ASSERT_EQ(LoadBytes(target, empty, &ok), S_OK);
    EXPECT_EQ(Count(target), 0u);
    ASSERT_EQ(target->SetState(DtmStateConfigured), S_OK);
    CComPtr<IFdtChannelCollection> collection;
    EXPECT_EQ(target->GetChannels(&collection), S_OK);
}

// Fails if stored data can make the container create a class a data set may not hold, or if a
// broken channel part loads or saves as if it were whole.
TEST_F(channel_container, BrokenChannelPartsAreRefused)
{
    fake_channel_class fakes(CLSID_HARTCommChannel);
    VARIANT_BOOL ok = VARIANT_TRUE;
    std::vector<BYTE> negative;
    // A count of -1. Taken as unsigned it would be over four thousand million records, so the sign
    // has to be checked before the count is used.
    AppendLong(negative, VT_I4, 0xFFFFFFFFu);
    EXPECT_EQ(LoadBytes(dtm, negative, &ok), E_FAIL);
    EXPECT_EQ(ok, VARIANT_FALSE);

    std::vector<BYTE> tooMany;
    // The stream ends right after this count, so none of the million announced records is there.
    AppendLong(tooMany, VT_I4, 1000000);
    EXPECT_EQ(LoadBytes(dtm, tooMany, &ok), E_FAIL);

    // With this class registered and the rest of the part complete, only the check of the class
    // can refuse it. The live count of 0 shows that no such channel is left.
    fake_channel_class foreignClass(CLSID_FakeChannel);
    std::vector<BYTE> foreign;
    AppendLong(foreign, VT_I4, 1);
    AppendText(foreign, u"Ch1");
    AppendText(foreign, kFakeClass);
    AppendText(foreign, u"");
    AppendLong(foreign, VT_UI4, 0);
    foreign.insert(foreign.end(), {VT_BSTR, 0});
    AppendText(foreign, u"mark");
    EXPECT_EQ(LoadBytes(dtm, foreign, &ok), E_FAIL);
    EXPECT_EQ(fake_channel::live(), 0);

    Prepare(dtm, DtmStateNewDataSet);
    ASSERT_EQ(Create(dtm, u"Ch1", kHartClass), VARIANT_TRUE);
    fake_channel::script().failSave = true;
    // The save returns S_OK, which Saved checks, and reports the failing channel through ok alone.
    // These bytes may be incomplete, so the test saves again for the load.
    const std::vector<BYTE> saved = Saved(dtm, &ok);
    EXPECT_EQ(ok, VARIANT_FALSE);
    fake_channel::script().failSave = false;
    const std::vector<BYTE> whole = Saved(dtm, &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
    fake_channel::script().failLoad = true;
    DtmPtr target = make_dtm();
    EXPECT_TRUE(FAILED(LoadBytes(target, whole, &ok)));
    EXPECT_EQ(ok, VARIANT_FALSE);
    // A channel that fails to load takes the whole part with it: no record stays behind half
    // loaded.
    EXPECT_EQ(Count(target), 0u);
}

TEST_F(channel_container, ProcessChannelQuestions)
{
    Prepare(dtm, DtmStateOnline);
    VARIANT_BOOL supported = VARIANT_TRUE;
    // "Not supported" is S_FALSE with the flag set to FALSE, while a null pointer is an error.
    EXPECT_EQ(dtm->QueryProcessChannelSupport(&supported), S_FALSE);
    EXPECT_EQ(supported, VARIANT_FALSE);
    EXPECT_EQ(dtm->QueryProcessChannelSupport(nullptr), E_INVALIDARG);

    CComBSTR channel(u"a&b");
    CComBSTR path;
    ASSERT_EQ(dtm->SetState(DtmStateEnvironmentSet), S_OK);
    EXPECT_EQ(dtm->GetChannelPath(channel.m_str, &path), S_FALSE);
    EXPECT_EQ(path.m_str, nullptr);
    ASSERT_EQ(dtm->SetState(DtmStateConfigured), S_OK);
    EXPECT_EQ(dtm->GetChannelPath(channel.m_str, &path), S_OK);
    // The path is the system tag, a slash and the channel name, and the ampersand stays as it is,
    // since this is no XML text. No channel of that name was created, so the call doesn't check
    // that it exists.
    EXPECT_EQ(narrow(path.m_str), "DTM1/a&b");
    EXPECT_EQ(dtm->GetChannelPath(channel.m_str, nullptr), E_INVALIDARG);
}

TEST_F(channel_container, RemoveUnmarkedChannelsMarksTheDataSet)
{
    Prepare(dtm, DtmStateConfigured);
    ASSERT_FALSE(dtm->IsDataModified());
    // There are no records to remove, yet the call marks both the export and the data set as
    // changed.
    EXPECT_EQ(dtm->RemoveUnmarkedChannels(), S_OK);
    EXPECT_TRUE(dtm->GetChannelPersistFlag());
    EXPECT_TRUE(dtm->IsDataModified());
}

TEST_F(channel_container, ProcessChannelsAreAddedOnceAndDescribed)
{
    Prepare(dtm, DtmStateConfigured);
    CComBSTR name(u"P&\"1\"");
    bool added = false;
    EXPECT_EQ(dtm->AddChannelObject(name.m_str, CComVariant(4711UL), CComVariant(), &added), S_OK);
    EXPECT_TRUE(added);
    // A second add under the same name is no error; only the flag tells. The first record stays
    // untouched, which is why the value checked below is 4711 and not 4712.
    EXPECT_EQ(dtm->AddChannelObject(name.m_str, CComVariant(4712UL), CComVariant(), &added), S_OK);
    EXPECT_FALSE(added);
    ASSERT_EQ(Count(dtm), 1u);
    const SChannelEntry entry = dtm->Records().front();
    EXPECT_EQ(entry.kind, kofdt::kChannelProcess);
    EXPECT_EQ(entry.value, 4711u);
    CComQIPtr<IkoFdtProcessChannel> object(entry.object);
    ASSERT_NE(object, nullptr);
    CComBSTR handed;
    EXPECT_EQ(object->GetProcessChannelName(&handed), S_OK);
    EXPECT_EQ(handed, name);

    // A process channel is not removed by name.
    VARIANT_BOOL removed = VARIANT_TRUE;
    EXPECT_EQ(dtm->RemoveChannel(name.m_str, &removed), S_OK);
    // Like the refusal for a child, this is S_OK with FALSE. Process channels need another way
    // out, which the end of this test uses.
    EXPECT_EQ(removed, VARIANT_FALSE);

    CComBSTR document;
    EXPECT_EQ(dtm->GetProcessChannelParameters(name.m_str, &document), S_OK);
    // The channel's name goes into the id attribute in escaped form, while the tag is a fixed
    // text.
    EXPECT_EQ(narrow(document.m_str),
              "<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:FDTBasicChannelParameterSchema.xml\"\n"
              "     xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n    <FDTChannelType>\n"
              "        <fdt:VersionInformation\n            name=\"empty channel (unsupported protocol)\"\n"
              "            vendor=\"Ubravo\"\n            version=\"$Revision: 4 $\"\n            date=\"2008-08-06\"/>\n"
              "    </FDTChannelType>\n    <FDTBasicChannel fdt:tag=\"no name\" fdt:id=\"P&amp;&quot;1&quot;\" />\n</FDT>");
    CComBSTR unknown(u"nope");
    // An unknown name is an error, but too low a state is only S_FALSE: the last call asks for a
    // channel that does exist and still gets no document.
    EXPECT_EQ(dtm->GetProcessChannelParameters(unknown.m_str, &document), E_INVALIDARG);
    ASSERT_EQ(dtm->SetState(DtmStateEnvironmentSet), S_OK);
    EXPECT_EQ(dtm->GetProcessChannelParameters(name.m_str, &document), S_FALSE);

    // Unmarked, it goes with RemoveUnmarkedChannels.
    ASSERT_EQ(dtm->SetState(DtmStateConfigured), S_OK);
    EXPECT_EQ(dtm->RemoveUnmarkedChannels(), S_OK);
    EXPECT_EQ(Count(dtm), 0u);
}

TEST_F(channel_container, AChannelPartWithAProcessChannelLoadsAndSaves)
{
    Prepare(dtm, DtmStateConfigured);
    CComBSTR name(u"P1");
    bool added = false;
    // The third argument is not empty here, so the round trip runs with a value in that place too.
    ASSERT_EQ(dtm->AddChannelObject(name.m_str, CComVariant(7UL), CComVariant(u"x"), &added), S_OK);
    ASSERT_TRUE(added);
    VARIANT_BOOL ok = VARIANT_FALSE;
    const std::vector<BYTE> bytes = Saved(dtm, &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);

    DtmPtr target = make_dtm();
    ASSERT_EQ(target->SetState(DtmStateLoaded), S_OK);
    ASSERT_EQ(LoadBytes(target, bytes, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    ASSERT_EQ(Count(target), 1u);
    const SChannelEntry entry = target->Records().front();
    EXPECT_EQ(entry.kind, kofdt::kChannelProcess);
    EXPECT_EQ(entry.value, 7u);
    // The kind must survive the load, as a process channel is answered for by name and isn't
    // created from a class text like the others.
    EXPECT_TRUE(target->IsProcessChannel(u"P1"));
    CComQIPtr<IkoFdtProcessChannel> object(entry.object);
    ASSERT_NE(object, nullptr);
    CComBSTR handed;
    EXPECT_EQ(object->GetProcessChannelName(&handed), S_OK);
    EXPECT_EQ(handed, name);
    // Saving the loaded DTM again must give the same bytes, which also covers stored parts that
    // the checks above don't look at one by one.
    EXPECT_EQ(Saved(target, &ok), bytes);
    EXPECT_EQ(ok, VARIANT_TRUE);
}

}  // namespace
