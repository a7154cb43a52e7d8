// A control of the system on its own user-interface thread, initialised and released with the
// terminal's DTM: what the DTM hands it while it registers, and the DTM's list of open controls
// after a release and after a failed Init.
#include "SetAddressCtrl.h"

#include "dtm_life_fixture.h"
#include "fake_control.h"

namespace {

using vkq::test::control_thread;
using vkq::test::dtm_life;

class dtm_control_base : public dtm_life {
protected:
    bool controls_stand_in() override { return false; }
};

struct seen {
    HRESULT hr = E_FAIL;
    VARIANT_BOOL ok = VARIANT_FALSE;
    bool frame = false;
    bool cache = false;
    LONG state = 0;
    ULONG userLevel = 0;
    LONG language = 0;
    ULONG applicationId = 0;
};

// Fails if Init does not get the frame callback (and with it the schema cache), the state and the
// first events while the DTM registers it, or if the DTM still lists the control after
// PrepareToRelease.
TEST_F(dtm_control_base, InitGetsItsContextFromTheDtmAndReleaseLeavesNoOpenControl)
{
    to_environment();
    to_configured();
    control_thread ui;
    CComObject<CSetAddressCtrl>* control = nullptr;
    seen s;
    ASSERT_EQ(ui.Run([&]() -> HRESULT {
        RETURN_IF_FAILED(CComObject<CSetAddressCtrl>::CreateInstance(&control));
        control->AddRef();
        CComBSTR id(u"INVOKE1");
        CComBSTR call;
        RETURN_IF_FAILED(kofdt::BuildFunctionCallXml(FUNCTION_CONFIGURATION, &call.m_str));
        // The toolkit's Init alone: the control's own steps look for a HART channel this DTM lacks.
        s.hr = control->CSetAddressCtrl::control_part::Init(id, call, unknown(), &s.ok);
        s.frame = control->GetFrameCallback() != nullptr;
        s.cache = control->HasSchemaCache();
        s.state = control->GetDtmState();
        s.userLevel = control->GetUserLevel();
        s.language = control->GetLanguage();
        s.applicationId = control->GetApplicationId();
        return S_OK;
    }),
              S_OK);
    EXPECT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.ok, VARIANT_TRUE);
    EXPECT_TRUE(s.frame);
    EXPECT_TRUE(s.cache);
    EXPECT_EQ(s.state, 8);
    EXPECT_EQ(s.userLevel, 8u);
    EXPECT_EQ(s.language, 1033);
    EXPECT_EQ(s.applicationId, 4u) << "the configuration's entry in the DTM's function list";
    EXPECT_EQ(dtm().GetOpenControlCount(), 1u);
    EXPECT_EQ(dtm().GetOpenFunctionCount(), 1);

    VARIANT_BOOL released = VARIANT_FALSE;
    ASSERT_EQ(ui.Run([&]() -> HRESULT {
        const HRESULT hr = control->PrepareToRelease(&released);
        control->Release();
        return hr;
    }),
              S_OK);
    EXPECT_EQ(released, VARIANT_TRUE);
    EXPECT_EQ(dtm().GetOpenControlCount(), 0u);
    EXPECT_EQ(dtm().GetOpenFunctionCount(), 0);
    drain_dtm_thread();
}

// Fails if an Init that fails after the registration leaves the control in the DTM's list.
TEST_F(dtm_control_base, AFailedInitLeavesNoOpenControl)
{
    to_environment();
    to_configured();
    control_thread ui;
    HRESULT answer = E_FAIL;
    VARIANT_BOOL ok = VARIANT_TRUE;
    ASSERT_EQ(ui.Run([&]() -> HRESULT {
        CComObject<CSetAddressCtrl>* control = nullptr;
        RETURN_IF_FAILED(CComObject<CSetAddressCtrl>::CreateInstance(&control));
        control->AddRef();
        CComBSTR id(u"INVOKE2");
        CComBSTR call(u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:DTMFunctionCallSchema.xml\"><FDTFunctionCall/></FDT>");
        answer = control->Init(id, call, unknown(), &ok);
        control->Release();
        return S_OK;
    }),
              S_OK);
    EXPECT_EQ(answer, S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(dtm().GetOpenControlCount(), 0u);
    EXPECT_EQ(dtm().GetOpenFunctionCount(), 0);
    drain_dtm_thread();
}

}  // namespace
