// The terminal DTM's audit trail against the frame stand-in: transactions opened and closed once,
// entries only inside one, the three documents (every text escaped), and the entries that the
// parameter model and the function container write.
#include "dtm_life_fixture.h"
#include "fake_control.h"

#include "dtm/koFdtAuditTrail.h"
#include "dtm/koFdtFunctionTable.h"

#include <gtest/gtest.h>

namespace {

using vkq::test::control_thread;
using vkq::test::dtm_life;

constexpr const char* kAuditEvent = "IFrameAuditTrail::AuditTrailEvent";

class dtm_audit_trail : public dtm_life {
protected:
    bool controls_stand_in() override { return false; }
    void SetUp() override
    {
        dtm_life::SetUp();
        to_environment();
    }
    CComPtr<IkoFdtAuditTrail> trail() { return as<IkoFdtAuditTrail>(); }
    void open()
    {
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(trail()->SetTransaction(TRUE, &ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
    }
    // The documents the frame received, in order.
    std::vector<std::string> documents()
    {
        std::vector<std::string> out;
        for (const auto& call : frame->CallsOf(kAuditEvent))
            out.push_back(call.arguments.at(1));
        return out;
    }
    // Whether the DTM's own document loader (with the FDT schemas) takes the text.
    bool loads(const std::string& text)
    {
        CComBSTR xml(platform::to_utf16(text).c_str());
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        return SUCCEEDED(dtm().LoadXMLDocument(xml.m_str, &document, &loaded)) && loaded == VARIANT_TRUE;
    }
    static CFdtVariant ui4(ULONG v) { return CFdtVariant(v); }
};

}  // namespace

// Fails if an entry outside a transaction reaches the frame or fails.
TEST_F(dtm_audit_trail, OutsideATransactionNothingIsSent)
{
    EXPECT_EQ(trail()->VariableEvent(nullptr, u"Tag", u"a", u"b"), S_OK);
    EXPECT_EQ(trail()->FunctionEvent(u"Function started", u"Configuration"), S_OK);
    EXPECT_EQ(trail()->DeviceStatusEvent(nullptr, ui4(0), ui4(0), nullptr, nullptr), S_OK);
    CComBSTR document(u"<x/>");
    EXPECT_EQ(trail()->SendAuditTrailDocument(document.m_str), S_OK);
    EXPECT_EQ(count_calls(kAuditEvent), 0u);
    EXPECT_EQ(trail()->VariableEvent(nullptr, nullptr, u"a", u"b"), E_INVALIDARG);
}

// Fails if opening an open transaction or closing a closed one calls the frame again, or if a
// refused open lets entries through.
TEST_F(dtm_audit_trail, TheFrameIsCalledOncePerChangeOfTheTransaction)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(trail()->SetTransaction(TRUE, nullptr), E_UNEXPECTED);
    EXPECT_EQ(trail()->SetTransaction(FALSE, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    open();
    open();
    EXPECT_EQ(count_calls("IFrameAuditTrail::StartTransaction"), 1u);
    EXPECT_EQ(frame->CallsOf("IFrameAuditTrail::StartTransaction")[0].arguments[0], "DTM1");
    ASSERT_EQ(trail()->SetTransaction(FALSE, &ok), S_OK);
    ASSERT_EQ(trail()->SetTransaction(FALSE, &ok), S_OK);
    EXPECT_EQ(count_calls("IFrameAuditTrail::EndTransaction"), 1u);

    frame->Script([](auto& s) { s.auditTransactionAnswer = VARIANT_FALSE; });
    ok = VARIANT_TRUE;
    EXPECT_EQ(trail()->SetTransaction(TRUE, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(trail()->FunctionEvent(nullptr, u"dropped"), S_OK);
    EXPECT_EQ(count_calls(kAuditEvent), 0u);
    frame->Script([](auto& s) { s.auditTransactionAnswer = VARIANT_TRUE; });
    open();
    EXPECT_EQ(trail()->FunctionEvent(nullptr, u"sent"), S_OK);
    EXPECT_EQ(count_calls(kAuditEvent), 1u);
}

// Fails if the variable event's texts are not escaped, an absent text is not empty, or the event
// attribute without a descriptor is not a single blank.
TEST_F(dtm_audit_trail, TheVariableEventDocument)
{
    open();
    ASSERT_EQ(trail()->VariableEvent(nullptr, u"Tag (VT_BSTR)", u"a<b", nullptr), S_OK);
    ASSERT_EQ(documents().size(), 1u);
    EXPECT_EQ(documents()[0],
              "<?xml version=\"1.0\"?>\n<FDT xmlns\t\t=\"x-schema:DTMAuditTrailSchema.xml\"\n     xmlns:fdt\t="
              "\"x-schema:FDTDataTypesSchema.xml\">\n\t<AuditTrailEvent  >\n\t\t<AuditTrailVariableEvent "
              "fdt:name=\"Tag (VT_BSTR)\">\n\t\t\t<ChangedFrom>\n\t\t\t\t<AuditTrailVariable "
              "fdt:display=\"a&lt;b\"/>\n\t\t\t</ChangedFrom>\n\t\t\t<ChangedTo>\n\t\t\t\t<AuditTrailVariable "
              "fdt:display=\"\"/>\n\t\t\t</ChangedTo>\n\t\t</AuditTrailVariableEvent>\n\t</AuditTrailEvent>\n</FDT>\n");
    EXPECT_EQ(frame->CallsOf(kAuditEvent)[0].arguments[0], "DTM1");
    ASSERT_EQ(trail()->VariableEvent(u"why \"so\"", u"n", u"", u"x&y"), S_OK);
    EXPECT_NE(documents()[1].find("<AuditTrailEvent  fdt:descriptor=\"why &quot;so&quot;\" >"), std::string::npos);
    EXPECT_TRUE(loads(documents()[1]));
}

// Fails if a function or device-status event with "&" in its texts is not a document, or an
// unknown status is sent.
TEST_F(dtm_audit_trail, FunctionAndDeviceStatusEventsAreDocuments)
{
    open();
    ASSERT_EQ(trail()->FunctionEvent(u"Function started", u"Set & store"), S_OK);
    ASSERT_EQ(trail()->DeviceStatusEvent(u"a&b", ui4(2), ui4(3), u"Short & open", u"<wire>"), S_OK);
    ASSERT_EQ(trail()->DeviceStatusEvent(nullptr, ui4(0), ui4(0), nullptr, nullptr), S_OK);
    const auto docs = documents();
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_NE(docs[0].find("<AuditTrailFunctionEvent fdt:display=\"Set &amp; store\"/>"), std::string::npos);
    EXPECT_NE(docs[1].find("fdt:statusFlag=\"error\""), std::string::npos);
    EXPECT_NE(docs[1].find("<fdt:EnumeratorEntry index=\"3\" name=\"Short &amp; open\"  descriptor=\"&lt;wire&gt;\"  />"),
              std::string::npos);
    EXPECT_NE(docs[2].find("fdt:statusFlag=\"ok\">\n\t\t\t \n"), std::string::npos);
    for (const std::string& doc : docs)
        EXPECT_TRUE(loads(doc)) << doc;

    EXPECT_TRUE(FAILED(trail()->DeviceStatusEvent(nullptr, ui4(5), ui4(0), nullptr, nullptr)));
    EXPECT_EQ(count_calls(kAuditEvent), 3u);
}

// Fails if a frame without the audit trail is not told apart: entries E_FAIL, transactions FALSE.
TEST_F(dtm_audit_trail, AFrameWithoutTheAuditTrail)
{
    open();
    frame->SetOffered(vkq::frame::fi_audit_trail, false);
    EXPECT_EQ(trail()->FunctionEvent(nullptr, u"x"), E_FAIL);
    EXPECT_EQ(trail()->VariableEvent(nullptr, u"n", u"a", u"b"), E_FAIL);
    CComBSTR document(u"<x/>");
    EXPECT_EQ(trail()->SendAuditTrailDocument(document.m_str), E_FAIL);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(trail()->SetTransaction(FALSE, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
}

// Fails if event 52 does not open and close the frame's transaction, or a value set inside it
// does not reach the frame as its variable event (escaped once).
TEST_F(dtm_audit_trail, Event52BracketsTheEntriesOfASetParameter)
{
    to_configured();
    CFdtVariant on;
    on.value().vt = VT_BOOL;
    on.value().boolVal = VARIANT_TRUE;
    ASSERT_EQ(as<IkoFdtDtmEvents>()->OnDtmEvent(ui4(52), on), S_OK);
    EXPECT_EQ(count_calls("IFrameAuditTrail::StartTransaction"), 1u);
    ASSERT_EQ(as<IkoFdtParameterHandler4>()->SetParameterValue(ui4(PARAM_TAG), CFdtVariant(u"new <tag>")), S_OK);
    on.value().boolVal = VARIANT_FALSE;
    ASSERT_EQ(as<IkoFdtDtmEvents>()->OnDtmEvent(ui4(52), on), S_OK);
    EXPECT_EQ(count_calls("IFrameAuditTrail::EndTransaction"), 1u);
    const auto docs = documents();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_NE(docs[0].find("fdt:name=\"Tag (VT_BSTR)\""), std::string::npos);
    EXPECT_NE(docs[0].find("fdt:display=\"VKQ-Terminal DTM\""), std::string::npos);
    EXPECT_NE(docs[0].find("fdt:display=\"new &lt;tag&gt;\""), std::string::npos);

    // Outside the transaction a set writes no entry.
    ASSERT_EQ(as<IkoFdtParameterHandler4>()->SetParameterValue(ui4(PARAM_TAG), CFdtVariant(u"later")), S_OK);
    EXPECT_EQ(count_calls(kAuditEvent), 1u);
}

// Fails if a control opened for function 2 does not write "Function started" when it registers
// and "Function finished" when it goes.
TEST_F(dtm_audit_trail, AFunctionsControlWritesItsStartAndEnd)
{
    to_configured();
    open();
    control_thread ui;
    CComBSTR call;
    ASSERT_EQ(kofdt::BuildFunctionCallXml(FUNCTION_CONFIGURATION, &call.m_str), S_OK);
    ui.control->function_call = std::u16string(platform::bstr_view(call.m_str));
    ASSERT_EQ(ui.Register(unknown(), u"INVOKE1"), S_OK);
    ASSERT_EQ(ui.Unregister(unknown(), u"INVOKE1"), S_OK);
    const auto docs = documents();
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_NE(docs[0].find("fdt:descriptor=\"Function started\""), std::string::npos);
    EXPECT_NE(docs[1].find("fdt:descriptor=\"Function finished\""), std::string::npos);
    EXPECT_NE(docs[0].find("<AuditTrailFunctionEvent fdt:display=\""), std::string::npos);
    EXPECT_EQ(docs[0].find("fdt:display=\"\""), std::string::npos) << "the function's label is the display";
}
