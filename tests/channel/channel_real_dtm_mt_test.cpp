// A HART channel below the terminal's real DTM: its worker reaching the DTM online, and its
// progress and traces reaching the frame through the DTM.
#include "real_channel_fixture.h"

#include "HARTCommChannel.h"
#include "dtm/koFdtChannelCollection.h"

#include "platform/stream.h"

#include <gtest/gtest.h>

namespace {

using vkq::test::dtm_life;
using ChannelPtr = CComPtr<CComObject<CHARTCommChannel>>;

// CreateInstance hands out the object with no reference counted yet, so the returned smart pointer
// takes the first one and from then on owns the channel. If creation fails, raw stays null and the
// caller gets an empty pointer, because EXPECT records the failure without leaving the function.
ChannelPtr make_channel()
{
    CComObject<CHARTCommChannel>* raw = nullptr;
    EXPECT_EQ(CComObject<CHARTCommChannel>::CreateInstance(&raw), S_OK);
    return ChannelPtr(raw);
}

// Fails if a channel below a configured DTM cannot start its worker, or its worker's reset does
// not bring the DTM online through the DTM it took over.
TEST_F(dtm_life, a_channel_started_in_state_8_brings_its_dtm_online)
{
    to_environment();
    to_configured();
    ChannelPtr channel = make_channel();
    ASSERT_EQ(channel->SetParentDtm(unknown()), S_OK);
    ASSERT_EQ(channel->SetFrameCallback(frame->GetControllingUnknown()), S_OK);
    ASSERT_EQ(channel->InitChannel(), S_OK);
    EXPECT_TRUE(channel->IsInitialised());
    // The state is set by hand because this test never drives the DTM through its communication
    // setup. It has to be in place before the event is posted, as the worker may handle the event
    // at once on its own thread.
    dtm().SetState(DtmStateGoingOnline);
    ASSERT_EQ(channel->PostChannelEvent(CFdtVariant(static_cast<ULONG>(0x2702)), CFdtVariant()), S_OK);
    // The worker runs on another thread, so the state is polled: at most 4000 rounds of 5 ms,
    // about 20 seconds. The loop ends without a verdict of its own, and the check after it tells a
    // success from a timeout.
    for (int i = 0; i < 4000 && state() != DtmStateOnline; ++i)
        Sleep(5);
    EXPECT_EQ(state(), DtmStateOnline);
    VARIANT_BOOL released = VARIANT_FALSE;
    EXPECT_EQ(channel->ReleaseChannel(&released), S_OK);
    EXPECT_EQ(released, VARIANT_TRUE);
}

// Fails if a channel's progress report loses its fields on the way through the DTM to the frame.
TEST_F(dtm_life, a_channels_progress_reaches_the_frame)
{
    to_environment();
    ChannelPtr channel = make_channel();
    ASSERT_EQ(channel->SetParentDtm(unknown()), S_OK);
    CComBSTR title(u"Scanning channel");
    ASSERT_EQ(channel->FireProgressEvent(title.m_str, 40, VARIANT_TRUE), S_OK);
    // The assertion also guards the index below: without at least one recorded call, reports[0]
    // would read past the end of an empty vector.
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnProgress", 1));
    const auto reports = frame->CallsOf("IFrameDtmEvents::OnProgress");
    // The channel passes only title, percent and show flag. The leading "DTM1" is added on the way
    // to the frame, so the arguments prove that the report went through the DTM and was not sent
    // by the channel itself.
    EXPECT_EQ(reports[0].arguments, (std::vector<std::string>{"DTM1", "Scanning channel", "40", "TRUE"}));
}

class hart_channels_online : public vkq::test::real_channel_life {
protected:
    // Channel creation takes the class as text, so the CLSID is converted first. The names given
    // here are the keys that channel() later looks up, and they must match exactly what a test
    // asks for.
    void with_channels(std::initializer_list<const char16_t*> names)
    {
        platform::unique_bstr classText;
        ASSERT_EQ(GuidToString(&CLSID_HARTCommChannel, classText.put()), S_OK);
        create_channels(classText.get(), names);
    }
    // Finds a channel by name and casts from the interface down to the concrete class, so tests
    // can call methods the interface lacks. The cast is unchecked and holds only because
    // with_channels creates objects of this class. A failed lookup gives a null pointer, since
    // casting null stays null, which is why callers assert the result before using it.
    CComPtr<CComObject<CHARTCommChannel>> channel(const char16_t* name)
    {
        CComVariant key(name);
        CComPtr<IUnknown> object;
        EXPECT_EQ(dtm().GetChannelFromCollection(&key, &object), S_OK);
        CComQIPtr<IHARTCommChannel> hart(object);
        return CComPtr<CComObject<CHARTCommChannel>>(static_cast<CComObject<CHARTCommChannel>*>(
            static_cast<CHARTCommChannel*>(static_cast<IHARTCommChannel*>(hart.p))));
    }
};

// Fails if the container's HART channels are not initialised when the DTM goes online, or their
// workers do not bring the DTM to 12.
TEST_F(hart_channels_online, two_channels_take_the_dtm_online)
{
    to_environment();
    with_channels({u"Module 01 Channel 1", u"Module 01 Channel 2"});
    // The channels must already be in the collection when the DTM moves on, since the test expects
    // going online to initialise them without any InitChannel call of its own.
    to_configured();
    ASSERT_TRUE(vkq::frame::DriveSetCommunication(unknown()).succeeded());
    ASSERT_TRUE(wait_state(DtmStateOnline));
    for (const char16_t* name : {u"Module 01 Channel 1", u"Module 01 Channel 2"}) {
        auto hart = channel(name);
        ASSERT_TRUE(hart);
        EXPECT_TRUE(hart->IsInitialised());
        CComBSTR path;
        EXPECT_EQ(hart->GetChannelPath(&path), S_OK);
        EXPECT_EQ(vkq::test::narrow(path), "DTM1/" + vkq::test::narrow(name));
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->PrepareToReleaseCommunication(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // Going offline is asynchronous like going online. Only after the DTM has fallen back to this
    // state may the test expect the channel to be uninitialised; checking straight after the call
    // could still see a running worker.
    ASSERT_TRUE(wait_state(DtmStateCommunicationSet));
    EXPECT_FALSE(channel(u"Module 01 Channel 1")->IsInitialised());
    // The channels hold their parent until the DTM lets them go.
    ASSERT_EQ(as<IDtm>()->ReleaseCommunication(&ok), S_OK);
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
}

// Fails if the channel part of the data set loses a HART channel's parameters 1001 to 1003.
TEST_F(hart_channels_online, the_channel_part_keeps_each_channels_parameters)
{
    to_environment();
    with_channels({u"Module 01 Channel 1", u"Module 02 Channel 2"});
    CFdtVariant module;
    module.value().vt = VT_UI1;
    module.value().bVal = 1;
    CFdtVariant number;
    number.value().vt = VT_UI1;
    number.value().bVal = 1;
    auto second = channel(u"Module 02 Channel 2");
    // Only the second channel gets parameters. The first keeps what it was created with, so the
    // checks at the end can also show values leaking from one channel into the other.
    ASSERT_EQ(second->SetParameterValue(CFdtVariant(PARAM_CHANNEL_TAG), CFdtVariant(u"Second")), S_OK);
    ASSERT_EQ(second->SetParameterValue(CFdtVariant(PARAM_CHANNEL_MODULE), module), S_OK);
    ASSERT_EQ(second->SetParameterValue(CFdtVariant(PARAM_CHANNEL_NUMBER), number), S_OK);
    CComPtr<IStream> stream;
    ASSERT_EQ(platform::create_memory_stream(&stream.p), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm().SaveChannels(stream, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);

    // Rebuilding the collection drops the channels set up above, so what the lookup finds
    // afterwards comes from the stream. The pointer named second still keeps the old object alive,
    // but the collection no longer leads to it.
    ASSERT_EQ(dtm().BuildChannelCollection(&ok), S_OK);
    LARGE_INTEGER start{};
    // Saving leaves the stream position behind the written data. Without the seek, loading would
    // start at the end and find nothing.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(dtm().LoadChannels(stream, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    auto loaded = channel(u"Module 02 Channel 2");
    ASSERT_TRUE(loaded);
    platform::unique_variant tag;
    ASSERT_EQ(loaded->GetParameterValue(CFdtVariant(PARAM_CHANNEL_TAG), tag.get()), S_OK);
    EXPECT_EQ(vkq::test::narrow(tag.get()->bstrVal), "Second");
    LONG m = 0;
    LONG c = 0;
    EXPECT_EQ(loaded->GetChannelInfo(&m, &c), S_OK);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(loaded->IsDirty(), S_FALSE);
    auto first = channel(u"Module 01 Channel 1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetChannelInfo(&m, &c), S_OK);
    EXPECT_EQ(m, 0);
}


// Fails if a whole data set, saved through the stream or the property bag, loses a HART channel or
// one of its parameters 1001 to 1003 on the way into a new DTM.
TEST_F(hart_channels_online, a_data_set_with_two_hart_channels_round_trips)
{
    ASSERT_EQ(as<IPersistStreamInit>()->InitNew(), S_OK);
    ASSERT_TRUE(vkq::frame::DriveEnvironment(unknown(), frame->GetControllingUnknown(), u"DTM1", false).succeeded());
    // The first row uses module 0 and number 0, the second nonzero values, so the round trip
    // covers both a value equal to zero and one that must really be carried over.
    const struct {
        const char16_t* name;
        const char16_t* tag;
        BYTE module;
        BYTE number;
    } kChannels[] = {{u"Module 01 Channel 0", u"First", 0, 0}, {u"Module 03 Channel 2", u"Second", 2, 2}};
    with_channels({kChannels[0].name, kChannels[1].name});
    for (const auto& c : kChannels) {
        auto hart = channel(c.name);
        ASSERT_TRUE(hart);
        CFdtVariant module;
        module.value().vt = VT_UI1;
        module.value().bVal = c.module;
        CFdtVariant number;
        number.value().vt = VT_UI1;
        number.value().bVal = c.number;
        ASSERT_EQ(hart->SetParameterValue(CFdtVariant(PARAM_CHANNEL_TAG), CFdtVariant(c.tag)), S_OK);
        ASSERT_EQ(hart->SetParameterValue(CFdtVariant(PARAM_CHANNEL_MODULE), module), S_OK);
        ASSERT_EQ(hart->SetParameterValue(CFdtVariant(PARAM_CHANNEL_NUMBER), number), S_OK);
    }
    to_configured();

    CComPtr<IStream> stream;
    ASSERT_EQ(platform::create_memory_stream(&stream.p), S_OK);
    ASSERT_EQ(as<IPersistStreamInit>()->Save(stream, TRUE), S_OK);
    CComPtr<IPropertyBag> bag;
    ASSERT_EQ(platform::create_property_bag(&bag.p), S_OK);
    ASSERT_EQ(as<IPersistPropertyBag>()->Save(bag, TRUE, FALSE), S_OK);

    // The loader is a parameter, so the stream and the property bag are judged by the same checks.
    // An ASSERT that fails in here leaves only this lambda, and the other form is still tested.
    const auto check = [&](const char* form, auto load) {
        SCOPED_TRACE(form);
        CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
        ASSERT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw), S_OK);
        CComPtr<CComObject<CVKQ_UDP_Dtm>> other(raw);
        ASSERT_EQ(load(other->GetControllingUnknown()), S_OK);
        ULONG count = 0;
        ASSERT_EQ(CComQIPtr<IDtmChannel>(other->GetControllingUnknown())->GetChannelCount(&count), S_OK);
        EXPECT_EQ(count, 2u);
        for (const auto& c : kChannels) {
            SCOPED_TRACE(vkq::test::narrow(c.name));
            CComVariant key(c.name);
            CComPtr<IUnknown> object;
            ASSERT_EQ(other->GetChannelFromCollection(&key, &object), S_OK);
            CComQIPtr<IHARTCommChannel> hart(object);
            ASSERT_TRUE(hart);
            auto* loaded = static_cast<CHARTCommChannel*>(static_cast<IHARTCommChannel*>(hart.p));
            platform::unique_variant tag;
            ASSERT_EQ(loaded->GetParameterValue(CFdtVariant(PARAM_CHANNEL_TAG), tag.get()), S_OK);
            EXPECT_EQ(vkq::test::narrow(tag.get()->bstrVal), vkq::test::narrow(c.tag));
            // Both start at -1 because 0 is a valid expected value for the first channel; a call
            // that left them untouched would otherwise pass.
            LONG m = -1;
            LONG n = -1;
            EXPECT_EQ(loaded->GetChannelInfo(&m, &n), S_OK);
            EXPECT_EQ(m, c.module);
            EXPECT_EQ(n, c.number);
            EXPECT_EQ(loaded->IsDirty(), S_FALSE);
        }
        // The channels hold their parent: dropping the collection lets both go.
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(other->BuildChannelCollection(&ok), S_OK);
    };
    check("stream", [&](IUnknown* other) {
        LARGE_INTEGER start{};
        // This has to be EXPECT: the lambda returns an HRESULT, and a failing ASSERT can only
        // leave a function that returns void.
        EXPECT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
        return CComQIPtr<IPersistStreamInit>(other)->Load(stream);
    });
    check("property bag", [&](IUnknown* other) { return CComQIPtr<IPersistPropertyBag>(other)->Load(bag, nullptr); });

    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
}

}  // namespace
