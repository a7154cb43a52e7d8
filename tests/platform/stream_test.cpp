// Memory streams and global memory keep the platform's rules for positions, sizes and sharing.
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns one stream reference for a test.
struct stream_ref {
    IStream* p = nullptr;
    ~stream_ref()
    {
        if (p)
            p->Release();
    }
    IStream* operator->() const { return p; }
};

LARGE_INTEGER offset(LONGLONG v)
{
    LARGE_INTEGER li{};
    li.QuadPart = v;
    return li;
}

ULARGE_INTEGER size(ULONGLONG v)
{
    ULARGE_INTEGER li{};
    li.QuadPart = v;
    return li;
}

ULONGLONG position(IStream* s)
{
    ULARGE_INTEGER pos{};
    EXPECT_EQ(s->Seek(offset(0), STREAM_SEEK_CUR, &pos), S_OK);
    return pos.QuadPart;
}

std::vector<BYTE> content(IStream* s)
{
    std::vector<BYTE> bytes;
    EXPECT_EQ(platform::stream_content(s, bytes), S_OK);
    return bytes;
}

std::vector<BYTE> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

void write(IStream* s, const std::string& text)
{
    ULONG written = 0;
    ASSERT_EQ(s->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
    ASSERT_EQ(written, text.size());
}

}  // namespace

TEST(MemoryStream, ContentTakenAfterWritesLeavesTheSeekPointer)
{
    stream_ref s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s.p), S_OK);
    write(s.p, "hello ");
    write(s.p, "world");
    EXPECT_EQ(content(s.p), bytes_of("hello world"));
    EXPECT_EQ(position(s.p), 11u);

    // The block under the stream holds the same bytes.
    HGLOBAL block = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s.p, &block), S_OK);
    ASSERT_EQ(GlobalSize(block), 11u);
    const void* data = GlobalLock(block);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, "hello world", 11), 0);
    EXPECT_FALSE(GlobalUnlock(block));
}

TEST(MemoryStream, ReadAtAndPastTheEndGivesNoBytes)
{
    stream_ref s;
    ASSERT_EQ(platform::create_memory_stream(bytes_of("abc"), &s.p), S_OK);
    char buf[8] = {};
    ULONG got = 99;
    ASSERT_EQ(s->Read(buf, 8, &got), S_OK);  // a short read is not a failure
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    ASSERT_EQ(s->Read(buf, 8, &got), S_OK);
    EXPECT_EQ(got, 0u);

    ASSERT_EQ(s->Seek(offset(10), STREAM_SEEK_END, nullptr), S_OK);
    EXPECT_EQ(position(s.p), 13u);
    ASSERT_EQ(s->Read(buf, 8, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(content(s.p).size(), 3u);  // seeking alone does not grow the stream
}

TEST(MemoryStream, WritePastTheEndFillsTheGapWithZeros)
{
    stream_ref s;
    ASSERT_EQ(platform::create_memory_stream(bytes_of("ab"), &s.p), S_OK);
    ASSERT_EQ(s->Seek(offset(2), STREAM_SEEK_END, nullptr), S_OK);
    write(s.p, "z");
    EXPECT_EQ(content(s.p), (std::vector<BYTE>{'a', 'b', 0, 0, 'z'}));

    // Overwriting in the middle keeps the size.
    ASSERT_EQ(s->Seek(offset(1), STREAM_SEEK_SET, nullptr), S_OK);
    write(s.p, "XY");
    EXPECT_EQ(content(s.p), (std::vector<BYTE>{'a', 'X', 'Y', 0, 'z'}));
    EXPECT_EQ(position(s.p), 3u);
}

TEST(MemoryStream, SeekRules)
{
    stream_ref s;
    ASSERT_EQ(platform::create_memory_stream(bytes_of("0123456789"), &s.p), S_OK);
    struct row {
        LONGLONG move;
        DWORD origin;
        HRESULT hr;
        ULONGLONG expected;  // position afterwards
    };
    const row rows[] = {
        {4, STREAM_SEEK_SET, S_OK, 4},
        {2, STREAM_SEEK_CUR, S_OK, 6},
        {-1, STREAM_SEEK_END, S_OK, 9},
        {-10, STREAM_SEEK_END, S_OK, 0},
        {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 0},  // before the start: pointer stays
        {-11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 0},
        {5, 3, STG_E_INVALIDFUNCTION, 0},  // unknown origin
        {0x100000000LL, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 0},  // beyond 32 bits
        {0, STREAM_SEEK_END, S_OK, 10},
    };
    for (const row& r : rows) {
        ULARGE_INTEGER pos{};
        pos.QuadPart = 12345;
        EXPECT_EQ(s->Seek(offset(r.move), r.origin, &pos), r.hr) << r.move << " from " << r.origin;
        if (SUCCEEDED(r.hr)) {
            EXPECT_EQ(pos.QuadPart, r.expected);
        }
        EXPECT_EQ(position(s.p), r.expected) << r.move << " from " << r.origin;
    }
}

TEST(MemoryStream, SetSizeGrowsWithZerosAndCutsWithoutMovingThePointer)
{
    stream_ref s;
    ASSERT_EQ(platform::create_memory_stream(bytes_of("abcdef"), &s.p), S_OK);
    ASSERT_EQ(s->Seek(offset(5), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->SetSize(size(2)), S_OK);
    EXPECT_EQ(content(s.p), bytes_of("ab"));
    EXPECT_EQ(position(s.p), 5u);
    ASSERT_EQ(s->SetSize(size(4)), S_OK);
    EXPECT_EQ(content(s.p), (std::vector<BYTE>{'a', 'b', 0, 0}));
    EXPECT_EQ(s->SetSize(size(0x100000000ull)), STG_E_MEDIUMFULL);

    STATSTG stat{};
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(s->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
}

TEST(MemoryStream, CloneSharesTheBytesButNotTheSeekPointer)
{
    stream_ref s, c;
    ASSERT_EQ(platform::create_memory_stream(bytes_of("abc"), &s.p), S_OK);
    ASSERT_EQ(s->Seek(offset(1), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Clone(&c.p), S_OK);
    EXPECT_EQ(position(c.p), 1u);
    write(c.p, "XYZ");
    EXPECT_EQ(position(s.p), 1u);
    EXPECT_EQ(content(s.p), bytes_of("aXYZ"));
}

TEST(MemoryStream, CopyToMovesBothPointersAndCountsBytes)
{
    stream_ref from, to;
    ASSERT_EQ(platform::create_memory_stream(bytes_of("0123456789"), &from.p), S_OK);
    ASSERT_EQ(platform::create_memory_stream(bytes_of(">"), &to.p), S_OK);
    ASSERT_EQ(from->Seek(offset(6), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(to->Seek(offset(0), STREAM_SEEK_END, nullptr), S_OK);
    ULARGE_INTEGER read{}, written{};
    ASSERT_EQ(from->CopyTo(to.p, size(100), &read, &written), S_OK);  // asks for more than is left
    EXPECT_EQ(read.QuadPart, 4u);
    EXPECT_EQ(written.QuadPart, 4u);
    EXPECT_EQ(content(to.p), bytes_of(">6789"));
    EXPECT_EQ(position(from.p), 10u);
    EXPECT_EQ(from->CopyTo(nullptr, size(1), nullptr, nullptr), STG_E_INVALIDPOINTER);
}

TEST(MemoryStream, BlockOwnership)
{
    // Without delete-on-release the caller keeps the block; with it, the last stream frees it.
    HGLOBAL kept = GlobalAlloc(GHND, 3);
    ASSERT_NE(kept, nullptr);
    {
        stream_ref s;
        ASSERT_EQ(CreateStreamOnHGlobal(kept, FALSE, &s.p), S_OK);
        EXPECT_EQ(content(s.p), (std::vector<BYTE>{0, 0, 0}));
        write(s.p, "abcd");
    }
    EXPECT_EQ(GlobalSize(kept), 4u);

    stream_ref clone;
    {
        stream_ref s;
        ASSERT_EQ(CreateStreamOnHGlobal(kept, TRUE, &s.p), S_OK);
        ASSERT_EQ(s->Clone(&clone.p), S_OK);
    }
    EXPECT_EQ(GlobalSize(kept), 4u);  // the clone still holds it
    clone.p->Release();
    clone.p = nullptr;
    EXPECT_EQ(GlobalSize(kept), 0u);
    EXPECT_EQ(GlobalLock(kept), nullptr);  // a freed handle is refused, not dereferenced
    EXPECT_EQ(GlobalFree(kept), kept);
}

TEST(MemoryStream, ArgumentErrors)
{
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    stream_ref s;
    ASSERT_EQ(platform::create_memory_stream(&s.p), S_OK);
    EXPECT_EQ(s->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    HGLOBAL h = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(nullptr, &h), E_INVALIDARG);
    std::vector<BYTE> bytes{1};
    EXPECT_EQ(platform::stream_content(nullptr, bytes), E_INVALIDARG);
    EXPECT_TRUE(bytes.empty());

    IUnknown* unk = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&unk)), S_OK);
    unk->Release();
    EXPECT_EQ(s->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&unk)), E_NOINTERFACE);
    EXPECT_EQ(unk, nullptr);
}
