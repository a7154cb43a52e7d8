// The ATL stand-in: creators, interface tables, aggregation, the module's class objects and lock
// count, smart pointers and texts.
#include "platform/atl.h"

#include "fake_unknown.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Derives from IDispatch, so a widget answers both IFoo and IDispatch with one base pointer; the
// other three interfaces sit directly on IUnknown.
struct IFoo : IDispatch {
    virtual HRESULT Foo(LONG* value) = 0;
};
struct IBar : IUnknown {
    virtual HRESULT Bar(LONG* value) = 0;
};
struct IBaz : IUnknown {
    virtual HRESULT Baz() = 0;
};
struct IChained : IUnknown {
    virtual HRESULT Chained(LONG* value) = 0;
};

}  // namespace

// An explicit specialization has to stand in a namespace that encloses platform, so the unnamed
// namespace is closed before these four and opened again after them.
template <>
inline constexpr IID platform::iid_of<IFoo> = platform::make_guid("6B1D4C4E-0F53-4E4B-9A83-0E7C2E1F0001");
template <>
inline constexpr IID platform::iid_of<IBar> = platform::make_guid("6B1D4C4E-0F53-4E4B-9A83-0E7C2E1F0002");
template <>
inline constexpr IID platform::iid_of<IBaz> = platform::make_guid("6B1D4C4E-0F53-4E4B-9A83-0E7C2E1F0003");
template <>
inline constexpr IID platform::iid_of<IChained> = platform::make_guid("6B1D4C4E-0F53-4E4B-9A83-0E7C2E1F0004");
// IDispatchImpl takes the address of this name as a template argument. Being a reference, it
// yields the address of the iid_of object itself, so no second copy of the id exists.
inline constexpr const IID& IID_IFoo = platform::iid_of<IFoo>;
inline constexpr const IID& IID_IBar = platform::iid_of<IBar>;
inline constexpr const IID& IID_IBaz = platform::iid_of<IBaz>;

namespace {

constexpr CLSID CLSID_Widget = platform::make_guid("6B1D4C4E-0F53-4E4B-9A83-0E7C2E1F1001");
constexpr CLSID CLSID_Broken = platform::make_guid("6B1D4C4E-0F53-4E4B-9A83-0E7C2E1F1002");
constexpr GUID LIBID_WidgetLib = platform::make_guid("6B1D4C4E-0F53-4E4B-9A83-0E7C2E1F2001");
constexpr CLSID CLSID_Outer = platform::make_guid("6B1D4C4E-0F53-4E4B-9A83-0E7C2E1F1003");

// Raised in the constructors and lowered in the destructors of all four test classes; TearDown
// expects zero, so a leaked reference in a test body shows up there.
std::atomic<int> g_live{0};
// Counted by CWidget and CBroken only, and not reset between tests, so a test saves the value
// first and compares against it.
std::atomic<int> g_final_releases{0};

// A base template with its own table, chained into the final class's, as the generic layers do.
template <class T>
class CChainedImpl : public IChained {
public:
    using interfaces = platform::interface_table<CChainedImpl<T>, platform::entry<IChained>>;
    // Reaches the final class by a static cast, so T must derive from CChainedImpl<T> and have an
    // accessible m_value. With the widget's 7 the result is 70.
    HRESULT Chained(LONG* value) override
    {
        *value = static_cast<T*>(this)->m_value * 10;
        return S_OK;
    }
};

// IUnknown is a base along three paths here (IFoo, IBar and IChained), so a direct cast to it is
// ambiguous; code must go through one interface, as the identity test does with IFoo.
class CWidget : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<CWidget, &CLSID_Widget>,
                public IDispatchImpl<IFoo, &IID_IFoo, &LIBID_WidgetLib>,
                public IBar,
                public CChainedImpl<CWidget> {
public:
    CWidget() { ++g_live; }
    ~CWidget() { --g_live; }

    HRESULT FinalConstruct()
    {
        // Runs under a reference: handing out and dropping one here must not end the object.
        IUnknown* self = GetControllingUnknown();
        self->AddRef();
        self->Release();
        // Set here and not in the initializer, which leaves 0, so reading 7 proves that
        // FinalConstruct ran. Foo then gives 7, Bar 8 and Chained 70.
        m_value = 7;
        return S_OK;
    }
    void FinalRelease() { ++g_final_releases; }

    HRESULT Foo(LONG* value) override
    {
        *value = m_value;
        return S_OK;
    }
    HRESULT Bar(LONG* value) override
    {
        *value = m_value + 1;
        return S_OK;
    }
    // Called by the interface table for IBaz, which the class does not implement. The refusal
    // differs from E_NOINTERFACE so that a test can tell this function's answer from a search that
    // found no entry.
    HRESULT QueryBaz(REFIID, void** ppv)
    {
        *ppv = nullptr;
        return m_baz_refusal;
    }

    BEGIN_COM_MAP(CWidget)
        COM_INTERFACE_ENTRY(IFoo)
        COM_INTERFACE_ENTRY2(IDispatch, IFoo)
        COM_INTERFACE_ENTRY(IBar)
        COM_INTERFACE_ENTRY_FUNC(IBaz, &CWidget::QueryBaz)
        COM_INTERFACE_ENTRY_CHAIN(CChainedImpl<CWidget>)
    END_COM_MAP()

    DECLARE_NO_REGISTRY()

    LONG m_value = 0;
    HRESULT m_baz_refusal = E_ACCESSDENIED;
};

// Fails in FinalConstruct after its constructor has run. It still counts FinalRelease calls, so
// that a test can show that none happens on this path.
class CBroken : public CComObjectRootEx<CComSingleThreadModel>, public CComCoClass<CBroken, &CLSID_Broken>, public IBar {
public:
    CBroken() { ++g_live; }
    ~CBroken() { --g_live; }
    HRESULT FinalConstruct() { return E_ACCESSDENIED; }
    void FinalRelease() { ++g_final_releases; }
    HRESULT Bar(LONG*) override { return E_UNEXPECTED; }

    using interfaces = platform::interface_table<CBroken, platform::entry<IBar>>;
    DECLARE_NO_REGISTRY()
};

// An outer object aggregating a CWidget and handing out its IFoo and IBar as its own.
class COuter : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<COuter, &CLSID_Outer>, public IBaz {
public:
    COuter() { ++g_live; }
    ~COuter() { --g_live; }
    // Passes its own controlling unknown as the outer and asks for IUnknown, the one interface an
    // aggregated creation may request. CLSID_Widget must already be registered through
    // _Module.Init; a failure here becomes the result of creating the outer.
    HRESULT FinalConstruct()
    {
        return CoCreateInstance(CLSID_Widget, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&m_inner));
    }
    // Ends the inner object while the outer is still whole, before the outer's members are
    // destroyed.
    void FinalRelease() { m_inner.Release(); }
    HRESULT Baz() override { return S_OK; }

    // Holds the inner's own IUnknown, which counts on the inner and not on the outer. A delegating
    // interface kept here would be a reference of the outer on itself, and neither object would
    // end.
    CComPtr<IUnknown> m_inner;

    BEGIN_COM_MAP(COuter)
        COM_INTERFACE_ENTRY(IBaz)
        COM_INTERFACE_ENTRY_AGGREGATE(IFoo, &COuter::m_inner)
        COM_INTERFACE_ENTRY_AGGREGATE(IBar, &COuter::m_inner)
    END_COM_MAP()
    DECLARE_NO_REGISTRY()
};

// A child that answers IBar with its parent's (as a channel answers with its DTM's translation).
class CChild : public CComObjectRootEx<CComSingleThreadModel>, public IBaz {
public:
    CChild() { ++g_live; }
    ~CChild() { --g_live; }
    HRESULT Baz() override { return S_OK; }

    // Must be declared before the interfaces alias, which names it. While it is empty, a query for
    // IBar ends in E_NOINTERFACE.
    CComPtr<IBar> m_parent;
    using interfaces = platform::interface_table<CChild, platform::entry<IBaz>, platform::entry_forward<IBar, &CChild::m_parent>,
                                                 platform::entry_agile>;
};

// CChild has no entry and no class id, so its test creates it through CComObject instead of
// CoCreateInstance.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Widget, CWidget)
OBJECT_ENTRY(CLSID_Broken, CBroken)
OBJECT_ENTRY(CLSID_Outer, COuter)
END_OBJECT_MAP()

CComModule _Module;

// Gives each test a freshly initialized module. The pointer and text tests further down create no
// module classes and do without this fixture.
class Atl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(_Module.Init(ObjectMap, nullptr), S_OK); }
    // Runs after the test body's local smart pointers are gone, so objects and locks still counted
    // here are real leaks.
    void TearDown() override
    {
        _Module.Term();
        EXPECT_EQ(g_live, 0) << "objects left alive";
        EXPECT_EQ(_Module.GetLockCount(), 0);
    }
};

// Reads the count by adding a reference and returning what Release reports: a count of 1 goes to 2
// and back, giving 1. The caller must hold a reference, or the Release would end the object.
template <class I>
ULONG refs_of(I* p)
{
    p->AddRef();
    return p->Release();
}

TEST_F(Atl, ClassFactoryCreatesAndCountsInTheModuleLock)
{
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(_Module.GetClassObject(CLSID_Widget, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // A class factory alone does not keep the module loaded; LockServer does.
    EXPECT_EQ(_Module.DllCanUnloadNow(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(_Module.DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);

    CComPtr<IFoo> foo;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&foo)), S_OK);
    LONG value = 0;
    EXPECT_EQ(foo->Foo(&value), S_OK);
    EXPECT_EQ(value, 7) << "FinalConstruct ran";
    EXPECT_EQ(refs_of(foo.p), 1u);
    // The one living widget accounts for this lock; the factory, still held, adds none.
    EXPECT_EQ(_Module.GetLockCount(), 1);
    EXPECT_EQ(_Module.DllCanUnloadNow(), S_FALSE);
    const int releases = g_final_releases;
    foo.Release();
    EXPECT_EQ(g_final_releases, releases + 1);
    EXPECT_EQ(_Module.DllCanUnloadNow(), S_OK);

    // A non-null start value shows that a failing call writes null to the out pointer instead of
    // leaving it alone.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(g_live, 0) << "an object whose interface could not be given is destroyed";
    // The outer is just a non-null address, not an object. The call must be refused because the
    // interface asked for is not IUnknown, before anything is called through that pointer.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&none), IID_IFoo, &none), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(_Module.GetClassObject(CLSID_NULL, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(Atl, ModuleClassesAreInTheClassTableUntilTerm)
{
    CComPtr<IBar> bar;
    ASSERT_EQ(bar.CoCreateInstance(CLSID_Widget), S_OK);
    bar.Release();
    // After this the class can't be found by CoCreateInstance, though ObjectMap itself still
    // exists. The Init below restores the state that TearDown's own Term expects.
    _Module.Term();
    EXPECT_EQ(bar.CoCreateInstance(CLSID_Widget), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(_Module.Init(ObjectMap, nullptr), S_OK);
}

TEST_F(Atl, FailedFinalConstructDestroysTheObject)
{
    const int releases = g_final_releases;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CBroken::_CreatorClass::CreateInstance(nullptr, IID_IBar, &p), E_ACCESSDENIED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(g_final_releases, releases) << "an object that never finished construction gets no FinalRelease";
    EXPECT_EQ(_Module.GetLockCount(), 0);
    // The second way to create an object, without an interface id, must clean up in the same way;
    // TearDown's live count covers this attempt.
    CComObject<CBroken>* direct = nullptr;
    EXPECT_EQ(CComObject<CBroken>::CreateInstance(&direct), E_ACCESSDENIED);
    EXPECT_EQ(direct, nullptr);
}

TEST_F(Atl, QueryInterfaceFollowsTheTable)
{
    CComObject<CWidget>* widget = nullptr;
    ASSERT_EQ(CComObject<CWidget>::CreateInstance(&widget), S_OK);
    // CreateInstance hands back an object without a reference for the caller, so keep takes the
    // first one and the count is 1. The raw widget pointer is valid only as long as a holder like
    // this exists.
    CComPtr<IUnknown> keep(widget->GetControllingUnknown());
    EXPECT_EQ(refs_of(keep.p), 1u);

    // Identity: IUnknown from any interface is the first entry's pointer.
    CComQIPtr<IBar> bar(keep);
    CComQIPtr<IChained> chained(keep);
    ASSERT_TRUE(bar && chained);
    CComPtr<IUnknown> a, b;
    ASSERT_EQ(bar->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(chained->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(a.p, static_cast<IUnknown*>(static_cast<IFoo*>(widget)));
    EXPECT_EQ(widget->GetControllingUnknown(), a.p);

    CComQIPtr<IDispatch> dispatch(keep);
    EXPECT_EQ(static_cast<IDispatch*>(dispatch), static_cast<IDispatch*>(static_cast<IFoo*>(widget)));
    // Starts at 5 so that the 0 expected below must have been written by the call.
    UINT count = 5;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);

    LONG value = 0;
    EXPECT_EQ(chained->Chained(&value), S_OK);
    EXPECT_EQ(value, 70);

    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(bar->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(bar->QueryInterface(IID_IBar, nullptr), E_POINTER);
    // A function entry's failure ends the search with it.
    EXPECT_EQ(bar->QueryInterface(IID_IBaz, &p), E_ACCESSDENIED);
    // The failed queries for IClassFactory and IBaz must not have left a reference behind, or the
    // count would be above six.
    EXPECT_EQ(refs_of(keep.p), 6u) << "one reference for each holder: keep, bar, chained, a, b, dispatch";
}

TEST_F(Atl, ForwardingEntryAnswersWithAnotherObjectsInterface)
{
    CComObject<CChild>* child = nullptr;
    ASSERT_EQ(CComObject<CChild>::CreateInstance(&child), S_OK);
    CComPtr<IBaz> keep(child);
    CComPtr<IBar> bar;
    EXPECT_EQ(keep->QueryInterface(&bar), E_NOINTERFACE) << "no parent yet";

    CComPtr<IBar> parent;
    ASSERT_EQ(parent.CoCreateInstance(CLSID_Widget), S_OK);
    child->m_parent = parent;
    ASSERT_EQ(keep->QueryInterface(&bar), S_OK);
    EXPECT_EQ(bar.p, parent.p);
    // The three are parent, the child's m_parent and bar: the forwarded pointer counts on the
    // widget, not on the child.
    EXPECT_EQ(refs_of(parent.p), 3u);
    CComPtr<IUnknown> agile;
    EXPECT_EQ(keep->QueryInterface(IID_IAgileObject, reinterpret_cast<void**>(&agile)), S_OK);
    EXPECT_TRUE(keep.IsEqualObject(agile));
}

TEST_F(Atl, AggregationDelegatesToTheOuterAndEndsAtZero)
{
    CComPtr<IBaz> outer;
    ASSERT_EQ(outer.CoCreateInstance(CLSID_Outer), S_OK);
    // One outer and the widget it created in FinalConstruct.
    EXPECT_EQ(g_live, 2);

    CComQIPtr<IFoo> foo(outer);
    ASSERT_TRUE(foo) << "the outer hands out the inner's interface";
    LONG value = 0;
    EXPECT_EQ(foo->Foo(&value), S_OK);
    EXPECT_EQ(value, 7);
    // The inner's interfaces answer with the outer's identity and the outer's interfaces.
    CComQIPtr<IBaz> back(foo);
    EXPECT_EQ(static_cast<IBaz*>(back), static_cast<IBaz*>(outer));
    EXPECT_TRUE(foo.IsEqualObject(outer));
    // The widget itself does chain IChained, but the query made through foo goes to the outer,
    // whose map lists only IBaz, IFoo and IBar.
    CComQIPtr<IChained> not_forwarded(foo);
    EXPECT_FALSE(not_forwarded) << "only the outer's table decides what the aggregate hands out";
    // Held by outer, foo and back; the refused IChained query adds nothing.
    EXPECT_EQ(refs_of(outer.p), 3u) << "references on inner interfaces count on the outer";

    foo.Release();
    back.Release();
    // The last reference: the outer's FinalRelease lets the inner go, so both objects end here.
    outer.Release();
    EXPECT_EQ(g_live, 0);
}

TEST_F(Atl, AggregationRulesOfTheCreators)
{
    // Starts with one reference, owned by this test, which is what the counts of 1 and 2 below
    // build on.
    vkq::test::fake_unknown* outer = vkq::test::make_fake<vkq::test::fake_unknown>();
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Widget, outer, CLSCTX_ALL, IID_IFoo, &p), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_Widget, outer, CLSCTX_ALL, IID_IUnknown, &p), S_OK);
    // This is the inner's own IUnknown, the only pointer that controls its lifetime. It has to be
    // released before the outer, since the inner keeps no reference that would hold the outer
    // alive.
    auto* inner = static_cast<IUnknown*>(p);
    EXPECT_EQ(outer->refs(), 1u) << "the inner holds no reference on its outer";
    IFoo* foo = nullptr;
    ASSERT_EQ(inner->QueryInterface(&foo), S_OK);
    EXPECT_EQ(outer->refs(), 2u) << "an inner interface's reference is the outer's";
    foo->Release();
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(outer->Release(), 0u);

    // With a null outer the poly object stands alone and acts as its own identity.
    CComPtr<IBar> poly;
    ASSERT_EQ((CComCreator<CComPolyObject<CWidget>>::CreateInstance(nullptr, IID_PPV_ARGS(&poly))), S_OK);
    CComQIPtr<IFoo> poly_foo(poly);
    EXPECT_TRUE(poly_foo && poly.IsEqualObject(poly_foo));
}

TEST(AtlPointers, CComPtrKeepsItsReferenceAndHandsOutItsSlot)
{
    auto* object = vkq::test::make_fake<vkq::test::fake_unknown>();
    {
        CComPtr<IUnknown> a(object);
        EXPECT_EQ(object->refs(), 2u);
        CComPtr<IUnknown> b = a;
        // A move passes the reference on: object, a and b made three, and the count stays three
        // with b empty.
        CComPtr<IUnknown> c = std::move(b);
        EXPECT_EQ(object->refs(), 3u);
        EXPECT_FALSE(b);
        IUnknown** slot = &c;  // releases what c held
        EXPECT_EQ(*slot, nullptr);
        EXPECT_EQ(object->refs(), 2u);
        IUnknown* copy = nullptr;
        EXPECT_EQ(a.CopyTo(&copy), S_OK);
        // CopyTo added a reference for copy, and Attach takes it over without adding another, so
        // the count goes from 2 to 3 once.
        c.Attach(copy);
        EXPECT_EQ(object->refs(), 3u);
        // Detach gives the reference up without releasing it, so the test must release it by hand;
        // otherwise the final count would be 2 instead of 1.
        IUnknown* detached = c.Detach();
        detached->Release();
    }
    EXPECT_EQ(object->refs(), 1u);
    object->Release();
    EXPECT_EQ(vkq::test::fake_unknown::live(), 0);
}

TEST(AtlTexts, CComBSTRAndCComVariantKeepTheirContracts)
{
    CComBSTR text(u"ab");
    text += u"cd";
    text.Append(CComBSTR("é"));
    EXPECT_EQ(text.view(), u"abcdé");
    CComBSTR copy = text;
    EXPECT_TRUE(copy == text);
    EXPECT_NE(copy.m_str, text.m_str);
    // Taking the address empties the string first, so a callee can write a new text into the slot
    // without leaking the old one.
    BSTR* slot = &copy;
    EXPECT_EQ(*slot, nullptr);
    CComBSTR empty;
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_TRUE(empty == static_cast<LPCOLESTR>(nullptr));

    CComVariant v(text);
    EXPECT_EQ(v.vt, VT_BSTR);
    // Copying duplicates the text: the pointers differ while the values compare equal, so each
    // variant can free its own string.
    CComVariant w = v;
    EXPECT_NE(w.bstrVal, v.bstrVal);
    EXPECT_TRUE(w == v);
    EXPECT_EQ(CComVariant(true).boolVal, VARIANT_TRUE);
    CComVariant narrow("grün");
    ASSERT_EQ(narrow.vt, VT_BSTR) << "a narrow literal is a text, not a BOOL";
    EXPECT_EQ(platform::bstr_view(narrow.bstrVal), u"grün");
    EXPECT_EQ(CComVariant(5u).vt, VT_UI4);
    EXPECT_EQ(CComVariant(5).vt, VT_I4);
    CComVariant n(42);
    EXPECT_EQ(n.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(platform::bstr_view(n.bstrVal), u"42");
    VARIANT out;
    VariantInit(&out);
    // Moves the string into out and leaves n empty, so out owns it now and has to be cleared
    // below.
    EXPECT_EQ(n.Detach(&out), S_OK);
    EXPECT_EQ(n.vt, VT_EMPTY);
    VariantClear(&out);
}

}  // namespace
