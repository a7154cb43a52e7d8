// The COM runtime: the class table, task memory, GUID and ProgID texts, and the HRESULT flow helpers.
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/comcat.h"
#include "platform/xml.h"

#include "fake_unknown.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Plays the client of the COM runtime: create_probe is registered under a test-only CLSID, objects
// are made through CoCreateInstance and class objects, and reference and live counts show whether
// each one was given back. The ProgIds tests write registry keys and read them back through the
// lookup functions, with a registry reset around each test. The HresultFlow tests install a hook
// that fills g_trace while counted tallies evaluations. Both records are globals, so they are
// cleared before a scenario that counts on them.
constexpr CLSID CLSID_Probe = platform::make_guid("2F0C9E41-7A3B-4B8E-9D10-5C7A6B3E0001");

// The new object starts with one reference, and a successful query adds the caller's. The Release
// drops the first one, so a failed query destroys the object at once. The aggregation path leaves
// ppv untouched, so the null the test expects there has to come from the runtime.
HRESULT create_probe(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* object = vkq::test::make_fake<vkq::test::fake_unknown>();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

TEST(ClassTable, CreatesRegisteredClassesUntilRevoked)
{
    const DWORD cookie = platform::register_class(CLSID_Probe, &create_probe);
    ASSERT_NE(cookie, 0u);
    IUnknown* object = nullptr;
    // The context does not narrow the lookup: even CLSCTX_LOCAL_SERVER reaches the function
    // registered in this process.
    for (DWORD context : {DWORD(CLSCTX_INPROC_SERVER), DWORD(CLSCTX_ALL), DWORD(CLSCTX_LOCAL_SERVER)}) {
        ASSERT_EQ(CoCreateInstance(CLSID_Probe, nullptr, context, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
        // Zero shows that the caller held the only reference.
        EXPECT_EQ(object->Release(), 0u);
    }
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_Probe, CLSCTX_ALL, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    // object still holds the address of the last probe released in the loop, so the null checked
    // next proves that a failed call clears its output.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    factory->Release();

    // Starts as a non-null value, so that the clearing checked below can be seen.
    void* p = reinterpret_cast<void*>(1);
    // object is null by now, so this is no aggregation attempt; the missing output pointer alone
    // is refused.
    EXPECT_EQ(CoCreateInstance(CLSID_Probe, object, CLSCTX_ALL, IID_IUnknown, nullptr), E_INVALIDARG);
    auto* outer = vkq::test::make_fake<vkq::test::fake_unknown>();
    EXPECT_EQ(CoCreateInstance(CLSID_Probe, outer, CLSCTX_ALL, IID_IClassFactory, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    outer->Release();

    EXPECT_EQ(platform::revoke_class(cookie), S_OK);
    // A cookie is good for one revocation; the second finds no entry.
    EXPECT_EQ(platform::revoke_class(cookie), CO_E_OBJNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    // Covers the outer object and the probe whose query for IID_IClassFactory failed, as well as
    // those released by hand.
    EXPECT_EQ(vkq::test::fake_unknown::live(), 0);
}

TEST(ClassTable, ThePlatformsOwnClassesAreServed)
{
    // The test registers none of these, so the class table has to know them beforehand.
    for (const CLSID* clsid : {&CLSID_DOMDocument, &CLSID_XMLSchemaCache, &CLSID_StdComponentCategoriesMgr}) {
        IUnknown* object = nullptr;
        ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
        object->Release();
    }
    IXMLDOMDocument2* document = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&document)), S_OK);
    document->Release();
}

TEST(ClassTable, RegisteredClassObjectIsHeldUntilRevoked)
{
    auto* object = vkq::test::make_fake<vkq::test::fake_unknown>();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Probe, object, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    // One reference is the test's, the other is the class table's.
    EXPECT_EQ(object->refs(), 2u);
    IUnknown* got = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_Probe, CLSCTX_ALL, nullptr, IID_IUnknown, reinterpret_cast<void**>(&got)), S_OK);
    EXPECT_EQ(got, object);
    // Gives back the reference added by CoGetClassObject; without this the last count would be 2
    // instead of 1.
    got->Release();
    {
        // The guard takes over the cookie and revokes it at the end of the block, which drops the
        // table's reference.
        platform::unique_class_registration registration(cookie);
    }
    EXPECT_EQ(object->refs(), 1u);
    object->Release();
}

TEST(TaskMemory, AllocReallocFree)
{
    // A block of size zero is still a real block and has to be freed.
    void* zero = CoTaskMemAlloc(0);
    EXPECT_NE(zero, nullptr);
    CoTaskMemFree(zero);
    CoTaskMemFree(nullptr);
    // Reallocating null allocates. Four bytes hold "abc" and its terminator, and the contents must
    // survive the growth to 4096 even if the block moves.
    auto* bytes = static_cast<char*>(CoTaskMemRealloc(nullptr, 4));
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, "abc", 4);
    bytes = static_cast<char*>(CoTaskMemRealloc(bytes, 4096));
    ASSERT_NE(bytes, nullptr);
    EXPECT_STREQ(bytes, "abc");
    // Size zero frees the block and returns null, so bytes must not be freed again.
    EXPECT_EQ(CoTaskMemRealloc(bytes, 0), nullptr);
    platform::unique_cotaskmem<int> held(static_cast<int*>(CoTaskMemAlloc(sizeof(int))));
    EXPECT_TRUE(held);
}

class ProgIds : public ::testing::Test {
protected:
    void SetUp() override { platform::registry_reset_for_test(""); }
    void TearDown() override { platform::registry_reset_for_test(""); }

    // Writes the key's default value, creating the key and its parents as needed. The stored size
    // includes the terminator. A failed ASSERT leaves only this helper, so the calling test
    // carries on without the key.
    static void write(const char* path, const char* text)
    {
        platform::unique_hkey key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1)),
                  ERROR_SUCCESS);
    }
};

TEST_F(ProgIds, ClsidTextsAndProgIdsRoundTrip)
{
    // The runtime allocates the text and the caller owns it, hence the CoTaskMemFree once it has
    // been parsed back.
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(CLSID_Probe, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{2F0C9E41-7A3B-4B8E-9D10-5C7A6B3E0001}");
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, CLSID_Probe);
    CoTaskMemFree(text);
    EXPECT_EQ(IIDFromString(u"2F0C9E41-7A3B-4B8E-9D10-5C7A6B3E0001", &back), E_INVALIDARG) << "braces are required";
    EXPECT_EQ(CLSIDFromString(u"{2F0C9E41-7A3B-4B8E-9D10}", &back), CO_E_CLASSSTRING);

    // The two directions use separate keys: the ProgID's CLSID subkey leads to the class, and the
    // class's ProgID subkey leads back.
    write("Vendor.Probe.1\\CLSID", "{2F0C9E41-7A3B-4B8E-9D10-5C7A6B3E0001}");
    write("CLSID\\{2F0C9E41-7A3B-4B8E-9D10-5C7A6B3E0001}\\ProgID", "Vendor.Probe.1");
    // Cleared so that a match cannot be left over from the earlier parse.
    back = CLSID_NULL;
    EXPECT_EQ(CLSIDFromProgID(u"vendor.probe.1", &back), S_OK) << "key names compare without regard to case";
    EXPECT_EQ(back, CLSID_Probe);
    back = CLSID_NULL;
    // Text that is not a braced GUID is looked up as a ProgID.
    EXPECT_EQ(CLSIDFromString(u"Vendor.Probe.1", &back), S_OK);
    EXPECT_EQ(back, CLSID_Probe);
    ASSERT_EQ(ProgIDFromCLSID(CLSID_Probe, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"Vendor.Probe.1");
    CoTaskMemFree(text);

    EXPECT_EQ(CLSIDFromProgID(u"Vendor.Missing", &back), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"Vendor.Probe.1\\CLSID", &back), CO_E_CLASSSTRING) << "a ProgID names one key";
    write("Vendor.Bad\\CLSID", "not a guid");
    EXPECT_EQ(CLSIDFromProgID(u"Vendor.Bad", &back), CO_E_CLASSSTRING);
    EXPECT_EQ(ProgIDFromCLSID(CLSID_NULL, &text), REGDB_E_CLASSNOTREG);
    // text held the pointer freed above, so the failed call must have overwritten it.
    EXPECT_EQ(text, nullptr);
}

TEST_F(ProgIds, UserTypeNamesFallBackToTheFullName)
{
    // Copies the text before freeing it and turns a null into "<null>", which tells a missing
    // result from an empty name.
    const auto userType = [](DWORD form, std::u16string& name) {
        LPOLESTR text = nullptr;
        const HRESULT hr = OleRegGetUserType(CLSID_Probe, form, &text);
        name = text ? std::u16string(text) : u"<null>";
        CoTaskMemFree(text);
        return hr;
    };
    std::u16string name;
    EXPECT_EQ(userType(USERCLASSTYPE_FULL, name), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(name, u"<null>");
    // Writing the subkey also creates the class key above it, but gives that key no default value.
    write("CLSID\\{2F0C9E41-7A3B-4B8E-9D10-5C7A6B3E0001}\\ProgID", "Vendor.Probe.1");
    EXPECT_EQ(userType(USERCLASSTYPE_FULL, name), REGDB_E_CLASSNOTREG) << "a class key without a name";
    write("CLSID\\{2F0C9E41-7A3B-4B8E-9D10-5C7A6B3E0001}", "Probe Class");
    write("CLSID\\{2F0C9E41-7A3B-4B8E-9D10-5C7A6B3E0001}\\AuxUserType\\2", "Probe");
    // Only form 2 has its own AuxUserType entry so far, so the application name falls back to the
    // class key's "Probe Class" until entry 3 is written.
    const struct {
        DWORD form;
        const char16_t* name;
    } cases[] = {{USERCLASSTYPE_FULL, u"Probe Class"}, {USERCLASSTYPE_SHORT, u"Probe"}, {USERCLASSTYPE_APPNAME, u"Probe Class"}};
    for (const auto& c : cases) {
        EXPECT_EQ(userType(c.form, name), S_OK) << c.form;
        EXPECT_EQ(name, c.name) << c.form;
    }
    write("CLSID\\{2F0C9E41-7A3B-4B8E-9D10-5C7A6B3E0001}\\AuxUserType\\3", "Probe Suite");
    EXPECT_EQ(userType(USERCLASSTYPE_APPNAME, name), S_OK);
    EXPECT_EQ(name, u"Probe Suite");
    EXPECT_EQ(userType(4, name), E_INVALIDARG);
    EXPECT_EQ(OleRegGetUserType(CLSID_Probe, USERCLASSTYPE_FULL, nullptr), E_INVALIDARG);
}

struct trace_record {
    HRESULT hr = S_OK;
    std::string file;
    int line = 0;
    std::string expression;
    int calls = 0;
};
trace_record g_trace;

void record_failure(HRESULT hr, const char* file, int line, const char* expression)
{
    // The old count is read before the assignment replaces the record, so calls goes up while the
    // other fields describe the latest failure.
    g_trace = {hr, file, line, expression, g_trace.calls + 1};
}

int g_evaluations = 0;
HRESULT counted(HRESULT hr)
{
    ++g_evaluations;
    return hr;
}

// A failing first step returns before the second, giving one evaluation; a good one gives two.
// S_FALSE in the second step does not return early, so the result is S_OK.
HRESULT two_steps(HRESULT first)
{
    RETURN_IF_FAILED(counted(first));
    RETURN_IF_FAILED(counted(S_FALSE));
    return S_OK;
}

HRESULT expected_step(HRESULT hr)
{
    RETURN_IF_FAILED_EXPECTED(counted(hr));
    return S_OK;
}

TEST(HresultFlow, ReturnIfFailedEvaluatesOnceAndReportsWhere)
{
    // The hook is process-wide, so the earlier one is kept and put back at the end.
    const auto old = platform::set_failure_trace_hook(&record_failure);
    g_evaluations = 0;
    g_trace = {};
    EXPECT_EQ(two_steps(S_OK), S_OK);
    EXPECT_EQ(g_evaluations, 2);
    EXPECT_EQ(g_trace.calls, 0) << "success and S_FALSE are not failures";

    g_evaluations = 0;
    EXPECT_EQ(two_steps(E_ACCESSDENIED), E_ACCESSDENIED);
    // One evaluation shows both that the second step was skipped and that the macro uses its
    // argument once, though it tests, reports and returns the value.
    EXPECT_EQ(g_evaluations, 1);
    EXPECT_EQ(g_trace.calls, 1);
    EXPECT_EQ(g_trace.hr, E_ACCESSDENIED);
    EXPECT_NE(g_trace.file.find("com_test.cpp"), std::string::npos);
    EXPECT_GT(g_trace.line, 0);
    EXPECT_EQ(g_trace.expression, "counted(first)");

    // Fails if an expected failure is reported, or is evaluated twice.
    g_evaluations = 0;
    g_trace = {};
    EXPECT_EQ(expected_step(E_NOINTERFACE), E_NOINTERFACE);
    EXPECT_EQ(expected_step(S_FALSE), S_OK);
    // Two calls, one evaluation each.
    EXPECT_EQ(g_evaluations, 2);
    EXPECT_EQ(g_trace.calls, 0);
    platform::set_failure_trace_hook(old);
}

// The first argument is the result for exceptions without a better match: bad_alloc becomes
// E_OUTOFMEMORY and a COM error keeps its own code, while runtime_error gets the fallback. A
// callable returning nothing counts as S_OK.
TEST(HresultFlow, BoundaryMapsExceptions)
{
    EXPECT_EQ(platform::com_boundary(E_INVALIDARG, [] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(platform::com_boundary(E_INVALIDARG, [] {}), S_OK);
    EXPECT_EQ(platform::com_boundary(E_INVALIDARG, []() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(platform::com_boundary(E_INVALIDARG, []() -> HRESULT { throw std::runtime_error("x"); }), E_INVALIDARG);
    EXPECT_EQ(platform::com_boundary(E_INVALIDARG, []() -> HRESULT { _com_issue_error(DISP_E_OVERFLOW); }), DISP_E_OVERFLOW);
}

}  // namespace
