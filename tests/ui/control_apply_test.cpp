// The control base's apply of the whole map (OK): which rows it stores and which it applies to
// the device, and the audit-trail batch around them, closed on every path once opened.
#include "control_test_support.h"

#include <algorithm>

namespace vkq::test {
namespace {

class ControlApply : public control_base {
protected:
    // The fixture's control again, with one row for parameter 1 (the map is copied at construction).
    void SetUp() override
    {
        control_base::SetUp();
        control.release();
        g_test_rows = {{1, 0}};
        ASSERT_EQ(CComObject<CTestControl>::CreateInstance(&control.object), S_OK);
        control.object->AddRef();
    }
    size_t batch_events() const
    {
        return static_cast<size_t>(std::count(dtm.log.begin(), dtm.log.end(), "OnDtmEvent 52"));
    }
    // The row of id marked modified (and, when asked, invalid) as an entry of the user leaves it.
    void modify(LONG id, DWORD extra = 0)
    {
        ASSERT_EQ(control->SetParameterStateByID(id, kRowWritable | kRowModified | extra), S_OK);
    }
};

// Fails if a row is stored or applied past an invalid one, or if the batch opens before the
// invalid row is found.
TEST_F(ControlApply, AnInvalidRowStopsBeforeTheBatch)
{
    ASSERT_EQ(init(), S_OK);
    modify(1, kRowInvalid);
    dtm.log.clear();
    EXPECT_EQ(control->ApplyParameters(), E_FAIL);
    EXPECT_EQ(batch_events(), 0u);
}

// Fails if a device parameter of a control that does not edit the data set is stored, if a
// parameter kept by the DTM is applied to the device, or if a failure leaves the batch open.
TEST_F(ControlApply, KindAndModeChooseStoreOrDeviceAndTheBatchCloses)
{
    struct row {
        const char* name;
        ULONG kind;           // attribute 1 of the row's parameter
        DWORD mode;           // the control's mode flags
        HRESULT attribute;    // the answer of the attribute read
        HRESULT expected;     // ApplyParameters' answer
        BOOL device_changed;
    };
    // The fake DTM has no definitions: a store fails when it reads the parameter's flags, so a
    // failure below shows the store path and S_OK the device path.
    const row rows[] = {
        {"kept by the DTM: stored", 0, 1, S_OK, E_NOTIMPL, FALSE},
        {"data-set editing: stored", 1, 2, S_OK, E_NOTIMPL, FALSE},
        {"device parameter, device editing: applied", 1, 1, S_OK, S_OK, TRUE},
        {"failed attribute read", 1, 1, E_ACCESSDENIED, E_ACCESSDENIED, FALSE},
    };
    ASSERT_EQ(init(), S_OK);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        control->SetChanged(FALSE, FALSE);
        ASSERT_EQ(control->SetModeFlags(r.mode), S_OK);
        modify(1);
        dtm.attribute_hook = [&](ULONG, ULONG attribute, VARIANT* value) {
            VariantClear(value);
            value->vt = VT_UI4;
            value->ulVal = attribute == 1 ? r.kind : 1;
            return attribute == 1 ? r.attribute : S_OK;
        };
        dtm.log.clear();
        EXPECT_EQ(control->ApplyParameters(), r.expected);
        EXPECT_EQ(batch_events(), 2u) << "opened and closed";
        EXPECT_EQ(control->IsDeviceChanged(), r.device_changed);
        EXPECT_EQ(control->IsDataSetChanged(), FALSE);
        dtm.attribute_hook = nullptr;
    }
}

// Fails if the apply needs no parameter information from the DTM.
TEST_F(ControlApply, WithoutParameterInformationNothingIsSent)
{
    dtm.refuse(IID_IkoFdtParameterInfo);
    ASSERT_EQ(init(), S_OK);
    modify(1);
    dtm.log.clear();
    EXPECT_EQ(control->ApplyParameters(), E_POINTER);
    EXPECT_EQ(batch_events(), 0u);
}

}  // namespace
}  // namespace vkq::test
