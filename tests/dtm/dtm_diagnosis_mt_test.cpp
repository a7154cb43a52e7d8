// The terminal DTM's diagnosis: verify, the compare with a second DTM that the frame stand-in
// hands out, the online compare and the device status, with their level and state gates.
#include "dtm/koFdtChannelCollection.h"

#include "dtm_life_fixture.h"
#include "fake_channel.h"
#include "second_dtm.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using vkq::test::dtm_life;

constexpr const char16_t* kFakeClass = u"6B1B0C36-7D43-4C0E-9C57-3E1D8A2F4B10";
constexpr const char* kInvalidParameters = "There are invalid parameters in the data set";

class dtm_diagnosis : public dtm_life {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_classes.registered());
        dtm_life::SetUp();
    }
    CComPtr<IDtmDiagnosis> diagnosis() { return as<IDtmDiagnosis>(); }
    CComPtr<IDtmOnlineDiagnosis> online() { return as<IDtmOnlineDiagnosis>(); }
    // The DTM's own channel container with fake channels (none: an empty collection).
    void with_channels(std::initializer_list<const char16_t*> names)
    {
        outer->own_channels = false;
        create_channels(kFakeClass, names);
    }
    std::string device_status()
    {
        CComBSTR document;
        EXPECT_EQ(online()->GetDeviceStatus(&document.m_str), S_OK);
        return vkq::test::narrow(document.m_str);
    }
    static bool has_text(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    size_t invalid_traces()
    {
        size_t n = 0;
        for (const auto& call : frame->CallsOf("IFrameDtmEvents::OnErrorMessage"))
            n += call.arguments.at(1).find(kInvalidParameters) != std::string::npos;
        return n;
    }

    CkoFdtChannelClassRegistration m_classes;
    vkq::test::fake_channel_class m_fakes;
};

// A device-value reader with a value per parameter id; failId fails its read.
class fake_reader final : public vkq::test::counted_dispatch<fake_reader, IDeviceValueReader> {
public:
    HRESULT ReadDeviceValue(VARIANT id, VARIANT* value) override
    {
        std::lock_guard guard(lock);
        reads.push_back(id.ulVal);
        if (id.ulVal == failId)
            return E_FAIL;
        VariantInit(value);
        value->vt = VT_UI4;
        value->ulVal = values[id.ulVal];
        return S_OK;
    }
    std::mutex lock;
    std::map<ULONG, ULONG> values;
    ULONG failId = 0;
    std::vector<ULONG> reads;
};

// A DTM without parameter access.
class plain_dtm final : public vkq::test::counted_dispatch<plain_dtm, IkoFdtDtmEvents> {
public:
    HRESULT OnDtmEvent(VARIANT, VARIANT) override { return S_OK; }
};

// A DTM of the project for the compare, handed out by the stand-in under "DTM2".
class dtm_compare : public dtm_diagnosis {
protected:
    void SetUp() override
    {
        dtm_diagnosis::SetUp();
        to_environment();
        to_configured();
        ASSERT_TRUE(partner.configure(frame->GetControllingUnknown(), u"DTM2"));
        frame->Script([&](auto& s) { s.dtms[u"DTM2"] = partner.unknown(); });
    }
    void TearDown() override
    {
        frame->Script([](auto& s) { s.dtms.clear(); });
        dtm_diagnosis::TearDown();
    }
    VARIANT_BOOL compare()
    {
        VARIANT_BOOL equal = VARIANT_TRUE;
        EXPECT_EQ(diagnosis()->Compare(&equal), S_OK);
        return equal;
    }
    VARIANT_BOOL init(const char16_t* tag)
    {
        CComBSTR text(tag);
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(diagnosis()->InitCompare(text.m_str, &ok), S_OK);
        return ok;
    }
    VARIANT_BOOL release()
    {
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(diagnosis()->ReleaseCompare(&ok), S_OK);
        return ok;
    }

    vkq::test::second_dtm partner;
};

}  // namespace

// Fails if an observer may compare or ask the device, or Verify is refused to an observer.
TEST_F(dtm_diagnosis, AnObserverOnlyVerifies)
{
    to_environment();
    to_configured(u"observer");
    CComBSTR tag(u"DTM2");
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(diagnosis()->InitCompare(tag.m_str, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(diagnosis()->Compare(&ok), S_FALSE);
    EXPECT_EQ(diagnosis()->ReleaseCompare(&ok), S_FALSE);
    dtm().SetState(DtmStateCommunicationSet);
    CComBSTR document;
    EXPECT_EQ(online()->OnlineCompare(&document.m_str), S_FALSE);
    EXPECT_EQ(online()->GetDeviceStatus(&document.m_str), S_FALSE);
    EXPECT_EQ(document.m_str, nullptr);
    EXPECT_EQ(diagnosis()->Verify(&ok), S_OK);
    EXPECT_EQ(count_calls("IFrameTopology::GetDtmForSystemTag"), 0u);
}

// Fails if a method answers outside its states, or a null result is not refused as its own.
TEST_F(dtm_diagnosis, StateGatesAndNullResults)
{
    to_environment();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(diagnosis()->Verify(&ok), S_FALSE) << "state 6";
    EXPECT_EQ(ok, VARIANT_FALSE);
    to_configured();
    CComBSTR document;
    EXPECT_EQ(online()->OnlineCompare(&document.m_str), S_FALSE) << "state 8";
    EXPECT_EQ(online()->GetDeviceStatus(&document.m_str), S_FALSE) << "state 8";
    EXPECT_EQ(diagnosis()->Verify(nullptr), E_INVALIDARG);
    EXPECT_EQ(diagnosis()->InitCompare(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(diagnosis()->Compare(nullptr), E_INVALIDARG);
    EXPECT_EQ(diagnosis()->ReleaseCompare(nullptr), E_INVALIDARG);
    EXPECT_EQ(online()->OnlineCompare(nullptr), E_INVALIDARG);
    EXPECT_EQ(online()->GetDeviceStatus(nullptr), E_POINTER);
    EXPECT_EQ(diagnosis()->Verify(&ok), S_OK);
}

// Fails if invalid parameters are not found, or their message is traced more than once a call.
TEST_F(dtm_diagnosis, ValidateDataSetTracesItsMessageOnce)
{
    to_environment();
    to_configured();
    VARIANT_BOOL valid = VARIANT_FALSE;
    ASSERT_EQ(dtm().ValidateDataSet(&valid), S_OK);
    ASSERT_EQ(valid, VARIANT_TRUE);
    drain_dtm_thread();
    EXPECT_EQ(invalid_traces(), 0u);

    const VARIANT empty{};
    ASSERT_EQ(dtm().SetValueRaw(PARAM_TAG, empty), S_OK);
    ASSERT_EQ(dtm().SetValueRaw(PARAM_DEVICE, empty), S_OK);
    ASSERT_EQ(dtm().ValidateDataSet(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnErrorMessage", 1));
    drain_dtm_thread();
    EXPECT_EQ(invalid_traces(), 1u);
    EXPECT_EQ(dtm().ValidateDataSet(nullptr), E_INVALIDARG);
}

// Fails if the compare is not positional over the ids, looks at values that are not export
// selected, takes two equal module lists for different, or a partner is not given back.
TEST_F(dtm_compare, ComparesWithTheFramesSecondDtm)
{
    EXPECT_EQ(release(), VARIANT_FALSE) << "no InitCompare yet";
    EXPECT_EQ(compare(), VARIANT_FALSE) << "no compare active";
    EXPECT_EQ(count_calls("IFrameTopology::ReleaseDtmForSystemTag"), 0u);

    ASSERT_EQ(init(u"DTM2"), VARIANT_TRUE);
    EXPECT_EQ(frame->HandedOutDtms(u"DTM2"), 1);
    EXPECT_EQ(init(u"DTM2"), VARIANT_FALSE) << "a partner is held";
    EXPECT_EQ(frame->HandedOutDtms(u"DTM2"), 1);
    EXPECT_EQ(compare(), VARIANT_TRUE);
    // Only a parameter without export selection differs.
    ASSERT_EQ(partner->SetParameterValue(CFdtVariant(PARAM_SYSTEM_LABEL), CFdtVariant(u"other label")), S_OK);
    EXPECT_EQ(compare(), VARIANT_TRUE);
    // An export-selected one differs.
    ASSERT_EQ(partner->SetParameterValue(CFdtVariant(PARAM_TAG), CFdtVariant(u"other tag")), S_OK);
    EXPECT_EQ(compare(), VARIANT_FALSE);
    ASSERT_EQ(partner->SetParameterValue(CFdtVariant(PARAM_TAG), CFdtVariant(u"VKQ-Terminal DTM")), S_OK);
    EXPECT_EQ(compare(), VARIANT_TRUE);
    // The module lists are compared by their elements.
    platform::unique_variant modules;
    ASSERT_EQ(AppendToVariantArray(CFdtVariant(7UL), modules.get()), S_OK);
    ASSERT_EQ(partner->SetValueRaw(PARAM_MODULE_DATA, *modules.get()), S_OK);
    EXPECT_EQ(compare(), VARIANT_FALSE);
    ASSERT_EQ(dtm().SetValueRaw(PARAM_MODULE_DATA, *modules.get()), S_OK);
    EXPECT_EQ(compare(), VARIANT_TRUE);
    // One parameter more.
    ParInfo extra;
    extra.id = 5000;
    extra.varType = VT_UI4;
    ASSERT_EQ(partner->PutParInfo(extra), S_OK);
    EXPECT_EQ(compare(), VARIANT_FALSE);

    EXPECT_EQ(release(), VARIANT_TRUE);
    EXPECT_EQ(frame->HandedOutDtms(u"DTM2"), 0);
    EXPECT_EQ(frame->CallsOf("IFrameTopology::ReleaseDtmForSystemTag")[0].arguments[0], "DTM2");
    EXPECT_EQ(release(), VARIANT_FALSE);
    EXPECT_EQ(compare(), VARIANT_FALSE);
}

// Fails if a DTM without parameter access is kept, a missing DTM is not answered FALSE, a frame
// that keeps its DTM leaves the compare released, or a frame without topology is not E_POINTER.
TEST_F(dtm_compare, PartnersThatCannotCompare)
{
    auto* plain = vkq::test::make_fake<plain_dtm>();
    frame->Script([&](auto& s) { s.dtms[u"PLAIN"] = static_cast<IkoFdtDtmEvents*>(plain); });
    plain->Release();
    EXPECT_EQ(init(u"PLAIN"), VARIANT_FALSE);
    EXPECT_EQ(frame->HandedOutDtms(u"PLAIN"), 0) << "given back at once";
    EXPECT_EQ(init(u"NONE"), VARIANT_FALSE);

    ASSERT_EQ(init(u"DTM2"), VARIANT_TRUE);
    frame->Script([](auto& s) { s.dtmReleased = VARIANT_FALSE; });
    EXPECT_EQ(release(), VARIANT_FALSE);
    EXPECT_EQ(compare(), VARIANT_TRUE) << "the partner is still held";
    frame->Script([](auto& s) { s.dtmReleased = VARIANT_TRUE; });
    EXPECT_EQ(release(), VARIANT_TRUE);
    EXPECT_EQ(frame->HandedOutDtms(u"DTM2"), 0);

    frame->SetOffered(vkq::frame::fi_topology, false);
    CComBSTR tag(u"DTM2");
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(diagnosis()->InitCompare(tag.m_str, &ok), E_POINTER);
    EXPECT_EQ(ok, VARIANT_FALSE);
}

// Fails if the online compare in state 12 is not "notEqual" (no device value is read), or its
// document differs from the schema's text.
TEST_F(dtm_diagnosis, TheOnlineCompareInStateTwelve)
{
    to_environment();
    to_configured();
    dtm().SetState(DtmStateCommunicationSet);
    dtm().SetState(DtmStateOnline);
    CComBSTR document;
    ASSERT_EQ(online()->OnlineCompare(&document.m_str), S_OK);
    EXPECT_EQ(vkq::test::narrow(document.m_str),
              "<?xml version=\"1.0\"?> <FDT xmlns=\"x-schema:DTMOnlineCompareSchema.xml\" \t\txmlns:fdt="
              "\"x-schema:FDTDataTypesSchema.xml\"> \t<CompareResult statusFlag=\"notEqual\"/>  </FDT> ");
    EXPECT_EQ(device_status(),
              "<?xml version=\"1.0\"?> <FDT xmlns=\"x-schema:DTMDeviceStatusSchema.xml\" \t\txmlns:fdt="
              "\"x-schema:FDTDataTypesSchema.xml\"> \t<DtmDeviceStatus fdt:statusFlag=\"ok\"/> </FDT> ");
}

// Fails if the device status in state 9 does not take the DTM online first, or a DTM that cannot
// go online is not reported "error" (and the online compare its communication error).
TEST_F(dtm_diagnosis, TheDeviceStatusGoesOnlineFirst)
{
    to_environment();
    with_channels({u"Ch1"});
    to_configured();
    dtm().SetState(DtmStateCommunicationSet);
    EXPECT_NE(device_status().find("fdt:statusFlag=\"ok\""), std::string::npos);
    EXPECT_EQ(state(), DtmStateOnline);
}

TEST_F(dtm_diagnosis, WithoutChannelsTheDeviceStatusIsError)
{
    to_environment();
    with_channels({});
    to_configured();
    dtm().SetState(DtmStateCommunicationSet);
    EXPECT_NE(device_status().find("fdt:statusFlag=\"error\""), std::string::npos);
    EXPECT_EQ(state(), DtmStateCommunicationSet);
    CComBSTR document;
    ASSERT_EQ(online()->OnlineCompare(&document.m_str), S_OK);
    EXPECT_NE(vkq::test::narrow(document.m_str).find("communicationError=\"dtmSpecific\""), std::string::npos);
}

// Fails if the device reads skip the reader, read what is not a readable device parameter, miss a
// difference or a failed read, or a list compare does not follow its derived lists.
TEST_F(dtm_diagnosis, WithADeviceValueReader)
{
    to_environment();
    to_configured();
    for (ULONG id : {5000UL, 5001UL}) {
        ParInfo record;
        record.kind = PK_DEVICE;
        record.id = id;
        record.varType = VT_UI4;
        record.value.vt = VT_UI4;
        record.value.ulVal = 5;
        record.persistent = id == 5000 ? TRUE : FALSE;
        ASSERT_EQ(dtm().PutParInfo(record), S_OK);
    }
    auto* reader = vkq::test::make_fake<fake_reader>();
    reader->values = {{5000, 5}, {5001, 99}};
    outer->device_values = static_cast<IDeviceValueReader*>(reader);
    dtm().SetState(DtmStateCommunicationSet);
    dtm().SetState(DtmStateOnline);
    auto online_compare = [&] {
        CComBSTR document;
        EXPECT_EQ(online()->OnlineCompare(&document.m_str), S_OK);
        return vkq::test::narrow(document.m_str);
    };
    EXPECT_TRUE(has_text(online_compare(), "statusFlag=\"equal\""));
    EXPECT_EQ(reader->reads, std::vector<ULONG>{5000}) << "only the export-selected device parameter";
    EXPECT_NE(device_status().find("\"ok\""), std::string::npos);
    reader->values[5000] = 7;
    EXPECT_TRUE(has_text(online_compare(), "statusFlag=\"notEqual\""));
    reader->failId = 5001;
    EXPECT_NE(device_status().find("\"error\""), std::string::npos);
    reader->failId = 5000;
    EXPECT_TRUE(has_text(online_compare(), "communicationError=\"dtmSpecific\""));

    // A list and one derived from it.
    reader->failId = 0;
    reader->values[5000] = 5;
    CComQIPtr<IkoFDTParamList> lists(unknown());
    VARIANT_BOOL ok = VARIANT_FALSE;
    platform::unique_variant members;
    ASSERT_EQ(AppendToVariantArray(CFdtVariant(5000UL), members.get()), S_OK);
    ASSERT_EQ(lists->CreateList(CFdtVariant(u"L"), VARIANT{}, VARIANT{}, VARIANT{}, &ok), S_OK);
    ASSERT_EQ(lists->CreateList(CFdtVariant(u"D"), CFdtVariant(u"L"), VARIANT{}, VARIANT{}, &ok), S_OK);
    ASSERT_EQ(lists->AddMembers(CFdtVariant(u"D"), *members.get(), &ok), S_OK);
    reader->reads.clear();
    CComBSTR error;
    VARIANT_BOOL equal = VARIANT_TRUE;
    ASSERT_EQ(dtm().CompareSelectionWithDevice(CFdtVariant(u"L"), &error.m_str, &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    EXPECT_EQ(reader->reads, std::vector<ULONG>{5000}) << "read through the derived list";
    reader->values[5000] = 8;
    ASSERT_EQ(dtm().CompareSelectionWithDevice(CFdtVariant(u"L"), &error.m_str, &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
    EXPECT_EQ(error.m_str, nullptr);
    const size_t reads = reader->reads.size();
    ASSERT_EQ(dtm().CompareSelectionWithDevice(CFdtVariant(u"L"), &error.m_str, &equal), S_OK);
    EXPECT_EQ(reader->reads.size(), reads) << "a comparison already unequal goes no further";
    EXPECT_EQ(dtm().CompareSelectionWithDevice(CFdtVariant(u"L"), nullptr, &equal), E_INVALIDARG);

    outer->device_values = nullptr;
    reader->Release();
}
