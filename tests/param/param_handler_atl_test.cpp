// The handler mixed into an object of the ATL stand-in, as the device DTM and the channels use it:
// the creator supplies IUnknown, the object root the controlling IUnknown.
#include <gtest/gtest.h>

#include "param/handler/koParamHandlerBodies.h"  // the handler of this test's own owner is compiled here
#include "platform/atlcom.h"
#include "platform/holder.h"

namespace {

class CAtlParamOwner : public CComObjectRootEx<CComMultiThreadModel>,
                       public CkoFDT_ParameterHandlerImpl<CAtlParamOwner> {
public:
    using interfaces = platform::interface_table<CAtlParamOwner, platform::entry<IkoFdtParameterHandler4>,
                                                 platform::entry_as<IDispatch, IkoFdtParameterHandler4>>;

    HRESULT FinalConstruct()
    {
        CParamCollection fresh;
        AddNumericParameter(&fresh, 0, 1006, -1, "IP", 0, VT_UI4, 0, 0, 0, 0x7F000001, TRUE, 0x30, 1);
        SwapParamCollection(fresh);
        return S_OK;
    }

    void OnParameterTrace(const char* text) { m_traces += text; }
    std::string m_traces;
};

TEST(HandlerInAtlObject, CreatedQueriedAndRead)
{
    CComObject<CAtlParamOwner>* object = nullptr;
    ASSERT_EQ(CComObject<CAtlParamOwner>::CreateInstance(&object), S_OK);
    object->AddRef();
    EXPECT_NE(object->m_traces.find("Init parameter IP"), std::string::npos);

    IkoFdtParameterHandler4* handler = nullptr;
    ASSERT_EQ(object->QueryOwnerInterface(&handler), S_OK);
    VARIANT id;
    VariantInit(&id);
    id.vt = VT_UI4;
    id.ulVal = 1006;
    platform::unique_variant value;
    EXPECT_EQ(handler->GetParameterValue(id, value.get()), S_OK);
    EXPECT_EQ(value.vt, VT_UI4);
    EXPECT_EQ(value.ulVal, 0x7F000001u);
    IUnknown* identity = nullptr;
    ASSERT_EQ(handler->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, object->GetControllingUnknown());
    identity->Release();
    handler->Release();
    EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
