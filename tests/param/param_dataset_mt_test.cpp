// Readers on other threads while the parameter part is loaded, the collection rebuilt, and the
// data-change batches and the data-set state are used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "param_test_owner.h"
#include "platform/holder.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace {

using Bytes = std::vector<BYTE>;
using platform::unique_variant;
using vkq::test::param_test_owner;
using vkq::test::param_test_owner_ptr;
namespace rows = vkq::test::param_rows;

// The saved parameter part with one parameter set to a value first.
Bytes saved_with(param_test_owner& owner, DWORD id, const VARIANT& value)
{
    EXPECT_EQ(owner.SetValueRaw(id, value), S_OK);
    IStream* stream = nullptr;
    EXPECT_EQ(platform::create_memory_stream(&stream), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(owner.SaveParameters(stream, &ok), S_OK);
    Bytes bytes;
    platform::stream_content(stream, bytes);
    stream->Release();
    return bytes;
}

Bytes saved_with_ip(param_test_owner& owner, ULONG ip)
{
    unique_variant value;
    value.get()->vt = VT_UI4;
    value.get()->ulVal = ip;
    return saved_with(owner, rows::PARAM_TERMINAL_IP, *value.get());
}

Bytes saved_with_tag(param_test_owner& owner, const std::u16string& tag)
{
    unique_variant value;
    value.get()->vt = VT_BSTR;
    value.get()->bstrVal = SysAllocStringLen(tag.data(), static_cast<UINT>(tag.size()));
    return saved_with(owner, rows::PARAM_TAG, *value.get());
}

HRESULT load(param_test_owner& owner, const Bytes& bytes)
{
    IStream* stream = nullptr;
    EXPECT_EQ(platform::create_memory_stream(bytes, &stream), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = owner.LoadParameters(stream, &ok);
    stream->Release();
    return hr;
}

// Two readers call `read` over and over while the test runs 300 rounds of `write` (given the
// round), then `more` until the readers have read at least 100 times, so that they ran a little
// while the writes went on; then it stops and joins them.
template <typename Read, typename Write, typename More>
void with_readers(Read read, Write write, More more)
{
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                read();
                ++reads;
            }
        });
    for (int i = 0; i < 300; ++i)
        write(i);
    while (reads.load() < 100)
        more();
    done = true;
    for (std::thread& t : readers)
        t.join();
}

// Readers see every parameter as it was or as loaded, never absent and never half-written; the
// UDP transport reads the terminal address this way at any time.
TEST(DataSetThreads, AReaderDuringLoadsAndRebuildsAlwaysFindsTheParameter)
{
    param_test_owner_ptr owner = param_test_owner::create();
    const ULONG total = owner->define_terminal_parameters();
    const Bytes one = saved_with_ip(*owner, 0x7F000001);
    const Bytes two = saved_with_ip(*owner, 0x7F000002);
    Bytes truncated(two.begin(), two.end() - 3);
    CParamCollection definitions;
    owner->define_terminal_parameters_into(&definitions);

    std::atomic<int> missing{0}, wrong{0}, counted{0};
    with_readers(
        [&] {
            IkoFdtParameterHandler4* itf = owner.get();
            unique_variant value;
            const HRESULT hr = itf->GetParameterValue(CFdtVariant(rows::PARAM_TERMINAL_IP), value.get());
            if (FAILED(hr))
                ++missing;
            else if (value.get()->vt != VT_UI4 ||
                     (value.get()->ulVal != 0x7F000001 && value.get()->ulVal != 0x7F000002 && value.get()->ulVal != 0))
                ++wrong;
            ULONG count = 0;
            owner->GetParInfoCount(&count);
            if (count != total)
                ++counted;
        },
        [&](int i) {
            EXPECT_EQ(load(*owner, i % 2 ? one : two), S_OK);
            EXPECT_TRUE(FAILED(load(*owner, truncated)));
            if (i % 50 == 0) {
                EXPECT_EQ(owner->ReplaceAllParameters(&definitions), S_OK);
            }
        },
        [&] { EXPECT_EQ(load(*owner, one), S_OK); });
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(counted.load(), 0);

    unique_variant last;
    EXPECT_EQ(owner->GetValueRaw(rows::PARAM_TERMINAL_IP, last.get()), S_OK);
    EXPECT_EQ(last.get()->ulVal, 0x7F000001u);
}

// Fails if a reader can see a text value half-replaced or already freed while a load or a rebuild
// swaps it (a number fits in the VARIANT, a text is a separate allocation): every read is one of
// the texts stored, loaded or defined, whole.
TEST(DataSetThreads, AReaderOfATextDuringLoadsAndRebuildsAlwaysReadsAWholeValue)
{
    param_test_owner_ptr owner = param_test_owner::create();
    owner->define_terminal_parameters();
    const std::u16string defined = u"VKQ-Terminal DTM";
    const std::u16string first(300, u'a');
    const std::u16string second = std::u16string(150, u'b') + u"-second";
    const Bytes one = saved_with_tag(*owner, first);
    const Bytes two = saved_with_tag(*owner, second);
    CParamCollection definitions;
    owner->define_terminal_parameters_into(&definitions);

    std::atomic<int> missing{0}, torn{0};
    with_readers(
        [&] {
            IkoFdtParameterHandler4* itf = owner.get();
            unique_variant value;
            if (FAILED(itf->GetParameterValue(CFdtVariant(rows::PARAM_TAG), value.get()))) {
                ++missing;
            } else {
                const std::u16string read = value.get()->vt == VT_BSTR
                                                ? std::u16string(platform::bstr_view(value.get()->bstrVal))
                                                : std::u16string(u"(not a text)");
                if (read != first && read != second && read != defined)
                    ++torn;
            }
        },
        [&](int i) {
            EXPECT_EQ(load(*owner, i % 2 ? one : two), S_OK);
            if (i % 50 == 0) {
                EXPECT_EQ(owner->ReplaceAllParameters(&definitions), S_OK);
            }
        },
        [&] { EXPECT_EQ(load(*owner, one), S_OK); });
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(torn.load(), 0);

    // The loads carried the text: the last one is what the parameter holds.
    EXPECT_EQ(load(*owner, two), S_OK);
    unique_variant last;
    EXPECT_EQ(owner->GetValueRaw(rows::PARAM_TAG, last.get()), S_OK);
    ASSERT_EQ(last.get()->vt, VT_BSTR);
    EXPECT_EQ(std::u16string(platform::bstr_view(last.get()->bstrVal)), second);
}

// The modified mark, the batch flag and depth and the data-set state are touched from frame
// threads, controls and the DTM thread at once.
TEST(DataSetThreads, BatchesAndTheDataSetStateFromSeveralThreads)
{
    param_test_owner_ptr owner = param_test_owner::create();
    owner->define_terminal_parameters();
    owner->keep_frame(true);
    owner->state = 8;
    ASSERT_EQ(owner->SetDataModified(true), S_OK);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                owner->DataChangeBatch(true);
                owner->SetModifiedState(static_cast<DWORD>((t + i) % 4));
                DWORD state = 0;
                owner->GetDataSetState(&state);
                EXPECT_LE(state, 3u);
                owner->IsDataModified();
                owner->DataChangeBatch(false);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(owner->GetBatchDepth(), 0u);
    EXPECT_FALSE(owner->IsBatchOpen());
    EXPECT_TRUE(owner->IsDataModified());
}

}  // namespace
