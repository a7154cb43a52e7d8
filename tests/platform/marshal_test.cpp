// Apartments on one thread and the rules of marshal data.
#include "platform/com.h"

#include "fake_unknown.h"

#include <gtest/gtest.h>

namespace {

using vkq::test::fake_unknown;

// Walks through the nesting count on one thread. S_OK and S_FALSE both count and need a
// CoUninitialize each, while RPC_E_CHANGED_MODE does not. A model of -1 means that the thread has
// no apartment.
TEST(Apartments, InitialisationCountsAndKeepsItsModel)
{
    EXPECT_EQ(platform::current_apartment_model(), -1);
    // The reserved pointer must be null; the refused call does not enter an apartment, as the S_OK
    // that follows shows.
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED), E_INVALIDARG);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(platform::current_apartment_model(), COINIT_APARTMENTTHREADED);
    EXPECT_NE(platform::current_sta(), nullptr);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE) << "not counted";
    // Takes the count from 2 to 1, so the apartment remains until the next call.
    CoUninitialize();
    EXPECT_EQ(platform::current_apartment_model(), COINIT_APARTMENTTHREADED);
    CoUninitialize();
    EXPECT_EQ(platform::current_apartment_model(), -1);
    CoUninitialize();  // one too many does nothing

    {
        platform::scoped_coinit mta(COINIT_MULTITHREADED);
        EXPECT_TRUE(mta.succeeded());
        EXPECT_EQ(platform::current_apartment_model(), COINIT_MULTITHREADED);
        // Only a single-threaded apartment has an object to return here.
        EXPECT_EQ(platform::current_sta(), nullptr);
    }
    EXPECT_EQ(platform::current_apartment_model(), -1);
}

TEST(Apartments, CallOnTheOwningThreadRunsDirectly)
{
    platform::scoped_coinit sta;
    // No message loop runs here: the call can only have run directly.
    bool ran = false;
    // S_FALSE is returned so that the check can tell the function's own result from a plain S_OK.
    EXPECT_EQ(platform::call_in_apartment(platform::current_sta(), [&] {
        ran = true;
        return S_FALSE;
    }), S_FALSE);
    EXPECT_TRUE(ran);
    // An exception does not leave the call: bad_alloc comes back as E_OUTOFMEMORY.
    EXPECT_EQ(platform::call_in_apartment(platform::current_sta(), []() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
}

// Gives each test an empty stream and checks afterwards that no fake object is left, so a test
// must give back all the references it took.
class MarshalData : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::create_memory_stream(&m_stream), S_OK); }
    void TearDown() override
    {
        m_stream->Release();
        EXPECT_EQ(fake_unknown::live(), 0);
    }
    // Writing and reading share one position, so it has to go back to the start before the data is
    // read, and again before each further reading.
    void rewind()
    {
        LARGE_INTEGER start{};
        ASSERT_EQ(m_stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    }

    IStream* m_stream = nullptr;
};

// Follows the reference count through one use of normal data: 1 at creation, 2 after marshalling,
// still 2 after unmarshalling because the reference only changes hands.
TEST_F(MarshalData, NormalDataUnmarshalsOnce)
{
    auto* object = vkq::test::make_fake<fake_unknown>();
    ASSERT_EQ(CoMarshalInterface(m_stream, IID_IUnknown, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
    EXPECT_EQ(object->refs(), 2u) << "the marshal data holds a reference";
    rewind();
    IUnknown* got = nullptr;
    ASSERT_EQ(CoUnmarshalInterface(m_stream, IID_IUnknown, reinterpret_cast<void**>(&got)), S_OK);
    EXPECT_EQ(got, object);
    EXPECT_EQ(object->refs(), 2u) << "the data's reference became the caller's";
    rewind();
    // The bytes are unchanged, but the data was used up by the first call; the failure also clears
    // `got`.
    EXPECT_EQ(CoUnmarshalInterface(m_stream, IID_IUnknown, reinterpret_cast<void**>(&got)), RPC_E_INVALID_OBJREF);
    EXPECT_EQ(got, nullptr);
    // One release for the creator's reference and one for the unmarshalled pointer.
    object->Release();
    object->Release();
}

TEST_F(MarshalData, TableDataUnmarshalsUntilReleased)
{
    auto* object = vkq::test::make_fake<fake_unknown>();
    ASSERT_EQ(CoMarshalInterface(m_stream, IID_IUnknown, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG), S_OK);
    // Each round gets a new reference and releases it, while the table's own reference stays.
    for (int i = 0; i < 2; ++i) {
        rewind();
        IUnknown* got = nullptr;
        ASSERT_EQ(CoUnmarshalInterface(m_stream, IID_IUnknown, reinterpret_cast<void**>(&got)), S_OK);
        got->Release();
    }
    rewind();
    // Gives up the table's reference, leaving only the creator's. The data is dead from here on,
    // so a second release is refused.
    EXPECT_EQ(CoReleaseMarshalData(m_stream), S_OK);
    EXPECT_EQ(object->refs(), 1u);
    rewind();
    EXPECT_EQ(CoReleaseMarshalData(m_stream), RPC_E_INVALID_OBJREF);
    object->Release();
}

// Unmarshalling must recognise data it issued itself. Bytes that merely start like such data, and
// a stream with nothing in it, both give RPC_E_INVALID_OBJREF.
TEST_F(MarshalData, StreamBytesAreNeverTakenForAPointer)
{
    const BYTE garbage[28] = {'V', 'K', 'Q', 'M', 1, 2, 3};
    ASSERT_EQ(m_stream->Write(garbage, sizeof garbage, nullptr), S_OK);
    rewind();
    void* got = nullptr;
    EXPECT_EQ(CoUnmarshalInterface(m_stream, IID_IUnknown, &got), RPC_E_INVALID_OBJREF);
    rewind();
    EXPECT_EQ(CoReleaseMarshalData(m_stream), RPC_E_INVALID_OBJREF);
    IStream* empty = nullptr;
    ASSERT_EQ(platform::create_memory_stream(&empty), S_OK);
    EXPECT_EQ(CoUnmarshalInterface(empty, IID_IUnknown, &got), RPC_E_INVALID_OBJREF);
    empty->Release();

    auto* object = vkq::test::make_fake<fake_unknown>();
    // An interface the object lacks is refused when marshalling, not later; one release then frees
    // the object, so no reference was kept.
    EXPECT_EQ(CoMarshalInterface(m_stream, IID_IStream, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), E_NOINTERFACE);
    object->Release();
}

TEST_F(MarshalData, InterThreadStreamIsReleasedWhateverHappens)
{
    auto* object = vkq::test::make_fake<fake_unknown>();
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, object, &stream), S_OK);
    // An extra reference, so that the count can still be read after the call has released its own.
    stream->AddRef();
    IStream* wrong = nullptr;
    // The data is good but the interface asked for is not. Even so, the call uses up the data and
    // releases the stream.
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IStream, reinterpret_cast<void**>(&wrong)), E_NOINTERFACE);
    EXPECT_EQ(stream->Release(), 0u) << "released by CoGetInterfaceAndReleaseStream";
    EXPECT_EQ(object->refs(), 1u) << "the consumed data's reference is gone";
    object->Release();
}

}  // namespace
