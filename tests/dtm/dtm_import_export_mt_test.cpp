// The terminal DTM's import and export (IDtmImportExport, reached through the class): the stream
// form, the refusals, a round trip into a second DTM, and corrupt streams refused before anything
// large is allocated.
#include "dtm_life_fixture.h"
#include "second_dtm.h"

#include "platform/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using vkq::test::dtm_life;

class dtm_import_export : public dtm_life {
protected:
    void SetUp() override
    {
        dtm_life::SetUp();
        to_environment();
        to_configured();
    }
    static CComPtr<IStream> stream_of(const std::vector<BYTE>& bytes)
    {
        CComPtr<IStream> stream;
        EXPECT_EQ(platform::create_memory_stream(std::span<const BYTE>(bytes), &stream), S_OK);
        return stream;
    }
    static std::vector<BYTE> content(IStream* stream)
    {
        std::vector<BYTE> bytes;
        EXPECT_EQ(platform::stream_content(stream, bytes), S_OK);
        return bytes;
    }
    // A stored length followed by the bytes of text (its terminating zero only when asked for).
    static std::vector<BYTE> stored(ULONG length, std::u16string_view text, bool zero)
    {
        std::vector<BYTE> bytes(4);
        std::memcpy(bytes.data(), &length, 4);
        std::u16string body(text);
        if (zero)
            body.push_back(u'\0');
        const auto* raw = reinterpret_cast<const BYTE*>(body.data());
        bytes.insert(bytes.end(), raw, raw + body.size() * sizeof(char16_t));
        return bytes;
    }
    std::u16string value_text(CVKQ_UDP_Dtm& target, ULONG id)
    {
        platform::unique_variant value;
        EXPECT_EQ(target.GetParameterValue(CFdtVariant(id), value.get()), S_OK);
        platform::unique_variant text;
        EXPECT_EQ(VariantChangeType(text.get(), value.get(), 0, VT_BSTR), S_OK);
        return std::u16string(platform::bstr_view(text.get()->bstrVal));
    }
    HRESULT import(IStream* stream, VARIANT_BOOL* ok) { return dtm().Import(stream, ok); }
};

}  // namespace

// Fails if an export or import runs outside state 8, for an observer or without a stream, or a
// refused export writes anything.
TEST_F(dtm_import_export, RefusalsWriteAndReadNothing)
{
    CComPtr<IStream> target;
    ASSERT_EQ(platform::create_memory_stream(&target), S_OK);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(dtm().Export(target, nullptr), E_POINTER);
    EXPECT_EQ(dtm().Import(target, nullptr), E_POINTER);
    EXPECT_EQ(dtm().Export(nullptr, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    ok = VARIANT_TRUE;
    EXPECT_EQ(dtm().Import(nullptr, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);

    dtm().SetState(DtmStateCommunicationSet);
    EXPECT_EQ(dtm().Export(target, &ok), S_FALSE);
    EXPECT_EQ(dtm().Import(target, &ok), S_FALSE);
    EXPECT_TRUE(content(target).empty());
    dtm().SetState(DtmStateConfigured);
    ASSERT_EQ(dtm().Export(target, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
}

TEST_F(dtm_import_export, AnObserverMayNotExport)
{
    vkq::test::second_dtm other;
    other->SetState(DtmStateNewDataSet);
    ASSERT_TRUE(vkq::frame::DriveEnvironment(other.unknown(), frame->GetControllingUnknown(), u"DTM2", false).succeeded());
    ASSERT_TRUE(vkq::frame::DriveInitNew(other.unknown()).succeeded());
    ASSERT_TRUE(vkq::frame::DriveConfig(other.unknown(), u"observer").succeeded());
    CComPtr<IStream> target;
    ASSERT_EQ(platform::create_memory_stream(&target), S_OK);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(other->Export(target, &ok), S_FALSE);
    EXPECT_EQ(other->Import(target, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
}

// Fails if the stream form is not a byte length with the terminating zero followed by the text, or
// an export imported into another DTM does not give it the same values.
TEST_F(dtm_import_export, AnExportImportedIntoAnotherDtmGivesItTheSameValues)
{
    ASSERT_EQ(dtm().SetParameterValue(CFdtVariant(PARAM_TAG), CFdtVariant(u"Exported <&> tag")), S_OK);
    ASSERT_EQ(dtm().SetParameterValue(CFdtVariant(PARAM_TERMINAL_IP), CFdtVariant(0x7F000005UL)), S_OK);
    CComPtr<IStream> target;
    ASSERT_EQ(platform::create_memory_stream(&target), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm().Export(target, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);

    const std::vector<BYTE> bytes = content(target);
    ASSERT_GE(bytes.size(), 6u);
    ULONG length = 0;
    std::memcpy(&length, bytes.data(), 4);
    EXPECT_EQ(length, bytes.size() - 4);
    std::u16string text(length / 2, u'\0');
    std::memcpy(text.data(), bytes.data() + 4, length);
    EXPECT_EQ(text.back(), u'\0');
    EXPECT_EQ(text.rfind(u"<?xml version=\"1.0\"?> \r\n<PARAMETERS> \r\n", 0), 0u);

    vkq::test::second_dtm other;
    ASSERT_TRUE(other.configure(frame->GetControllingUnknown(), u"DTM2"));
    EXPECT_NE(value_text(*other, PARAM_TAG), u"Exported <&> tag");
    LARGE_INTEGER start{};
    ASSERT_EQ(target->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ok = VARIANT_FALSE;
    ASSERT_EQ(other->Import(target, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(value_text(*other, PARAM_TAG), u"Exported <&> tag");
    EXPECT_EQ(value_text(*other, PARAM_TERMINAL_IP), value_text(dtm(), PARAM_TERMINAL_IP));
}

// Fails if a stored length is believed beyond the stream, an odd length or a text without its zero
// is taken, or a text that does not load counts as imported; the data set stays as it was.
TEST_F(dtm_import_export, CorruptStreamsAreRefused)
{
    const std::u16string document = u"<PARAMETERS><Parameter id=\"1\" type=\"VT_BSTR\" value=\"x\"/></PARAMETERS>";
    const ULONG good = static_cast<ULONG>((document.size() + 1) * 2);
    struct row {
        const char* what;
        std::vector<BYTE> bytes;
    } rows[] = {
        {"odd length", stored(good - 1, document, true)},
        {"length beyond the stream", stored(good + 2, document, true)},
        {"no terminating zero", stored(good - 2, document, false)},
        {"length 0xFFFFFFFF", stored(0xFFFFFFFFu, u"ab", true)},
        {"a cut length", std::vector<BYTE>{0x10, 0x00}},
        {"no text", stored(0, u"", false)},
        {"a text that does not load", stored(12, u"<Expo", true)},
    };
    const std::u16string before = value_text(dtm(), PARAM_TAG);
    for (const row& r : rows) {
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(import(stream_of(r.bytes), &ok), S_FALSE) << r.what;
        EXPECT_EQ(ok, VARIANT_FALSE) << r.what;
        EXPECT_EQ(value_text(dtm(), PARAM_TAG), before) << r.what;
    }
    // The same document in its proper form is taken.
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(import(stream_of(stored(good, document, true)), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(value_text(dtm(), PARAM_TAG), u"x");
}

// Fails if an export without export-selected parameters is not the header alone: the length 50,
// then the 24 characters and the terminating zero.
TEST_F(dtm_import_export, AnEmptyExportIsTheHeaderAlone)
{
    ULONG count = 0;
    ASSERT_EQ(dtm().GetParInfoCount(&count), S_OK);
    for (ULONG index = 0; index < count; ++index) {
        ParInfo record;
        ASSERT_EQ(dtm().GetParInfoByIndex(static_cast<LONG>(index), &record), S_OK);
        record.persistent = FALSE;
        ASSERT_EQ(dtm().SetParInfoFields(record.id, PIF_PERSISTENT, record), S_OK);
    }
    CComPtr<IStream> target;
    ASSERT_EQ(platform::create_memory_stream(&target), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm().Export(target, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(content(target), stored(50, u"<?xml version=\"1.0\"?> \r\n", true));
}
