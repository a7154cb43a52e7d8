// The device DTM as a frame creates it: through DllGetClassObject of the loaded library, without
// a terminal, and the interfaces its table offers and refuses.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "dtm/koFdtActiveXContainer.h"
#include "dtm/koFdtAuditTrail.h"
#include "dtm/koFdtDtmContract.h"
#include "param/koParamDeviceAccess.h"
#include "param/koParamList.h"
#include "param/koParamInterfaces.h"
#include "runtime/koFdtTranslationInterfaces.h"

#include "platform/atlbase.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

// Each test gets its own load of the library and one DTM made through the class factory, so the
// object under test comes out of the same export a frame would use, not from a class linked into
// the test.
class DtmObject : public testing::Test {
protected:
    void SetUp() override
    {
        platform::registry_reset_for_test("");
        // RTLD_NOW resolves every symbol at load, so a missing one fails here with the dlerror
        // text and not later in the middle of a call. RTLD_LOCAL keeps the library's symbols out
        // of the global lookup, which is why the entry point is fetched through this handle.
        m_library = dlopen(VKQ_DTM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(m_library, "DllGetClassObject"));
        ASSERT_NE(getClassObject, nullptr);
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(CLSID_VKQ_UDP_Dtm, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        // The null outer makes the DTM stand alone, so its IUnknown is its own. The factory
        // reference ends with this scope, well before the library is unloaded.
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&m_dtm)), S_OK);
    }
    // The order matters: the DTM's code and vtables live in the library, so the last reference
    // must go before dlclose. This also runs after a failed assertion in SetUp, when either member
    // may still be null.
    void TearDown() override
    {
        m_dtm.Release();
        if (m_library)
            dlclose(m_library);
        platform::registry_reset_for_test("");
    }

    void* m_library = nullptr;
    CComPtr<IUnknown> m_dtm;
};

// One table row; the name only labels a failure message, the reference is what gets queried.
struct offered {
    const char* name;
    const IID& iid;
};

}  // namespace

TEST_F(DtmObject, ANewDtmIsCreatedInStateOneWithLanguage1033)
{
    CComQIPtr<IkoFdtBaseDTM> base(m_dtm);
    ASSERT_TRUE(base);
    LONG state = 0;
    EXPECT_EQ(base->GetState(&state), S_OK);
    EXPECT_EQ(state, 1);
    LCID lcid = 0;
    EXPECT_EQ(base->GetLanguage(&lcid), S_OK);
    EXPECT_EQ(lcid, 1033u);
    EXPECT_EQ(base->GetState(nullptr), E_INVALIDARG);
    // Starts as a non-null dummy so the check below proves that the method wrote null itself. A
    // raw BSTR is used because an owning wrapper would try to free the dummy.
    BSTR tag = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(base->GetSystemTag(&tag), S_OK);
    EXPECT_EQ(tag, nullptr);  // no environment yet
}

// Fails if the table hands out an interface the DTM must not offer, or loses one of its own.
TEST_F(DtmObject, TheInterfaceTableOffersItsEntriesAndNothingElse)
{
    const offered rows[] = {
        {"IVKQ_UDP_Dtm", IID_IVKQ_UDP_Dtm},
        {"IDispatch", IID_IDispatch},
        {"IAgileObject", IID_IAgileObject},
        {"IkoFdtBaseDTM", IID_IkoFdtBaseDTM},
        {"IkoFdtDtmEvents", IID_IkoFdtDtmEvents},
        {"IDtm", IID_IDtm},
        {"IDtm2", IID_IDtm2},
        {"IDtmInformation", IID_IDtmInformation},
        {"IDtmInformation2", IID_IDtmInformation2},
        {"IDtmParameter", IID_IDtmParameter},
        {"IDtmDiagnosis", IID_IDtmDiagnosis},
        {"IDtmOnlineDiagnosis", IID_IDtmOnlineDiagnosis},
        {"IFdtEvents", IID_IFdtEvents},
        {"IkoFdtParameterHandler4", IID_IkoFdtParameterHandler4},
        {"IkoFdtParameterInfo", IID_IkoFdtParameterInfo},
        {"IkoFdtParameterValidation", IID_IkoFdtParameterValidation},
        {"IkoFdtParametersImportExport", IID_IkoFdtParametersImportExport},
        {"IkoFdtOnlineParameter", IID_IkoFdtOnlineParameter},
        {"IDtmSingleInstanceDataAccess", IID_IDtmSingleInstanceDataAccess},
        {"IkoSdaHandler", IID_IkoSdaHandler},
        {"IkoFDTParamList", IID_IkoFDTParamList},
        {"IkoFdtTranslation", IID_IkoFdtTranslation},
        {"IkoFdtTranslationEvent", IID_IkoFdtTranslationEvent},
        {"IkoFdtDtmTranslation", IID_IkoFdtDtmTranslation},
        {"IkoFDT_AboutInformations", IID_IkoFDT_AboutInformations},
        {"IDtmActiveXInformation", IID_IDtmActiveXInformation},
        {"IkoFdtActiveXContainer", IID_IkoFdtActiveXContainer},
        {"IkoFdtActiveXManagement", IID_IkoFdtActiveXManagement},
        {"IkoFdtAuditTrail", IID_IkoFdtAuditTrail},
        {"IDtmDocumentation", IID_IDtmDocumentation},
    };
    // COM identity: a query for IUnknown must give the same pointer whichever interface of the
    // object it is asked through. This one is the reference for every row below.
    CComPtr<IUnknown> identity;
    ASSERT_EQ(m_dtm->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    CComPtr<IUnknown> own;
    ASSERT_EQ(m_dtm->QueryInterface(IID_IVKQ_UDP_Dtm, reinterpret_cast<void**>(&own)), S_OK);
    EXPECT_EQ(identity.p, own.p) << "the identity is the DTM's own interface";
    for (const offered& row : rows) {
        CComPtr<IUnknown> p;
        EXPECT_EQ(m_dtm->QueryInterface(row.iid, reinterpret_cast<void**>(&p)), S_OK) << row.name;
        // The failure is already recorded, so skip the row and go on; one run then reports every
        // missing interface.
        if (!p)
            continue;
        // The way back catches an entry that is answered by some other object with an identity of
        // its own.
        CComPtr<IUnknown> back;
        ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK) << row.name;
        EXPECT_EQ(back.p, identity.p) << row.name;
    }

    const offered refused[] = {
        // implemented by the object, reached through its base, never handed out
        {"IDtmOnlineParameter", IID_IDtmOnlineParameter},
        {"IDtmImportExport", IID_IDtmImportExport},
        {"IDtmSingleDeviceDataAccess", IID_IDtmSingleDeviceDataAccess},
        {"IDtmApplication", IID_IDtmApplication},
        // offered by no class of the system
        {"IDeviceParameterAccess", IID_IDeviceParameterAccess},
        {"IDeviceParameterIo", IID_IDeviceParameterIo},
        {"IDeviceDataSetTransfer", IID_IDeviceDataSetTransfer},
        {"IDataSetDocumentHook", IID_IDataSetDocumentHook},
        {"IParameterDocumentHook", IID_IParameterDocumentHook},
    };
    for (const offered& row : refused) {
        // Preset to non-null because a refusing QueryInterface must also clear the out pointer;
        // with a null start that check would pass untested.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_dtm->QueryInterface(row.iid, &p), E_NOINTERFACE) << row.name;
        EXPECT_EQ(p, nullptr) << row.name;
    }
}

// A frame may hand the DTM to any thread: marshalling gives its own pointer.
TEST_F(DtmObject, TheDtmIsAgile)
{
    CComPtr<IStream> stream;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IkoFdtBaseDTM, m_dtm, &stream), S_OK);
    CComPtr<IkoFdtBaseDTM> unmarshalled;
    // Detach gives up the stream reference because this call releases the stream; keeping it in
    // the smart pointer would release it twice.
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream.Detach(), IID_IkoFdtBaseDTM, reinterpret_cast<void**>(&unmarshalled)),
              S_OK);
    // A proxy would have an address of its own, so equal pointers show that the interface came
    // through unwrapped.
    CComQIPtr<IkoFdtBaseDTM> direct(m_dtm);
    EXPECT_EQ(unmarshalled.p, direct.p);
}
