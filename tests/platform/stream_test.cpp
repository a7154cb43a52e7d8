// Memory streams and global memory keep the platform's rules for positions, sizes and sharing.
#include "platform/stream.h"

#include "platform/com.h"
#include "platform/holder.h"
#include "platform/text.h"
#include "fake_unknown.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

// Owns one stream reference for a test.
struct stream_ref {
    // Null until a create or Clone call fills it through &p. To use it again, release it and set
    // it to null first; otherwise the old reference is lost.
    IStream* p = nullptr;
    // Releasing here also covers tests that leave early through a fatal assertion.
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

// A seek of zero from the current place reports the seek pointer without moving it.
ULONGLONG position(IStream* s)
{
    ULARGE_INTEGER pos{};
    EXPECT_EQ(s->Seek(offset(0), STREAM_SEEK_CUR, &pos), S_OK);
    return pos.QuadPart;
}

// Takes the whole stream from its start, wherever the seek pointer is. On failure the test is
// marked as failed and whatever is in the vector is returned.
std::vector<BYTE> content(IStream* s)
{
    std::vector<BYTE> bytes;
    EXPECT_EQ(platform::stream_content(s, bytes), S_OK);
    return bytes;
}

std::vector<BYTE> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Writes at the seek pointer and demands that every byte is taken. The assertions leave only this
// helper, so the calling test continues after a failure.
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
    // With a null block the stream allocates its own, and TRUE makes it free that block with the
    // last reference.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s.p), S_OK);
    write(s.p, "hello ");
    write(s.p, "world");
    EXPECT_EQ(content(s.p), bytes_of("hello world"));
    EXPECT_EQ(position(s.p), 11u);

    // The block under the stream holds the same bytes.
    HGLOBAL block = nullptr;
    // The handle still belongs to the stream, so the test does not free it.
    ASSERT_EQ(GetHGlobalFromStream(s.p, &block), S_OK);
    // The size is exactly the number of bytes written, with no spare capacity showing.
    ASSERT_EQ(GlobalSize(block), 11u);
    const void* data = GlobalLock(block);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, "hello world", 11), 0);
    // GlobalUnlock returns FALSE when the lock count drops to zero, so FALSE is the expected
    // result here.
    EXPECT_FALSE(GlobalUnlock(block));
}

TEST(MemoryStream, ReadAtAndPastTheEndGivesNoBytes)
{
    stream_ref s;
    ASSERT_EQ(platform::create_memory_stream(bytes_of("abc"), &s.p), S_OK);
    char buf[8] = {};
    // A start value that no read here can give, so a call that leaves the count alone would be
    // noticed.
    ULONG got = 99;
    ASSERT_EQ(s->Read(buf, 8, &got), S_OK);  // a short read is not a failure
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // Reading at the very end still succeeds; the count of zero is the only sign that nothing is
    // left.
    ASSERT_EQ(s->Read(buf, 8, &got), S_OK);
    EXPECT_EQ(got, 0u);

    // Ten beyond the end of three bytes is position 13, which is allowed.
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
    // The end is 2, so the pointer moves to 4. Writing one byte there makes the size 5, and
    // offsets 2 and 3 become the gap.
    ASSERT_EQ(s->Seek(offset(2), STREAM_SEEK_END, nullptr), S_OK);
    write(s.p, "z");
    EXPECT_EQ(content(s.p), (std::vector<BYTE>{'a', 'b', 0, 0, 'z'}));

    // Overwriting in the middle keeps the size.
    ASSERT_EQ(s->Seek(offset(1), STREAM_SEEK_SET, nullptr), S_OK);
    write(s.p, "XY");
    EXPECT_EQ(content(s.p), (std::vector<BYTE>{'a', 'X', 'Y', 0, 'z'}));
    // Two bytes written from offset 1 leave the pointer at 3.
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
    // The rows depend on their order, because each one starts where the last left the pointer.
    // From 4, a move of 2 gives 6; one before the end of ten bytes is 9; ten before it is 0. The
    // failing rows then have to leave that 0 in place.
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
        // The returned position is compared only after a successful seek; a failed one is judged
        // by where the pointer really is.
        if (SUCCEEDED(r.hr)) {
            EXPECT_EQ(pos.QuadPart, r.expected);
        }
        // Asked again through a separate call, so that a refused seek which still moved the
        // pointer would show.
        EXPECT_EQ(position(s.p), r.expected) << r.move << " from " << r.origin;
    }
}

TEST(MemoryStream, SetSizeGrowsWithZerosAndCutsWithoutMovingThePointer)
{
    stream_ref s;
    ASSERT_EQ(platform::create_memory_stream(bytes_of("abcdef"), &s.p), S_OK);
    // Puts the pointer beyond the coming cut, to show that it is neither moved nor clamped to the
    // new end.
    ASSERT_EQ(s->Seek(offset(5), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->SetSize(size(2)), S_OK);
    EXPECT_EQ(content(s.p), bytes_of("ab"));
    EXPECT_EQ(position(s.p), 5u);
    ASSERT_EQ(s->SetSize(size(4)), S_OK);
    // The regrown part must be zeros; the old "cd" that was cut off may not come back.
    EXPECT_EQ(content(s.p), (std::vector<BYTE>{'a', 'b', 0, 0}));
    // One more than a 32-bit size can hold. The request is refused and the size stays 4, as Stat
    // confirms below.
    EXPECT_EQ(s->SetSize(size(0x100000000ull)), STG_E_MEDIUMFULL);

    STATSTG stat{};
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    // The name was asked for, but a memory stream has none, so there is nothing to free.
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(s->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
}

TEST(MemoryStream, CloneSharesTheBytesButNotTheSeekPointer)
{
    stream_ref s, c;
    ASSERT_EQ(platform::create_memory_stream(bytes_of("abc"), &s.p), S_OK);
    ASSERT_EQ(s->Seek(offset(1), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Clone(&c.p), S_OK);
    // A clone starts at the position the original had when it was cloned; from then on the two
    // move apart.
    EXPECT_EQ(position(c.p), 1u);
    write(c.p, "XYZ");
    EXPECT_EQ(position(s.p), 1u);
    // The clone wrote at offset 1 and grew the stream from 3 to 4 bytes, and the original sees
    // both changes.
    EXPECT_EQ(content(s.p), bytes_of("aXYZ"));
}

TEST(MemoryStream, CopyToMovesBothPointersAndCountsBytes)
{
    stream_ref from, to;
    ASSERT_EQ(platform::create_memory_stream(bytes_of("0123456789"), &from.p), S_OK);
    ASSERT_EQ(platform::create_memory_stream(bytes_of(">"), &to.p), S_OK);
    ASSERT_EQ(from->Seek(offset(6), STREAM_SEEK_SET, nullptr), S_OK);
    // The target must be moved to its end first, otherwise the copy would overwrite the ">".
    ASSERT_EQ(to->Seek(offset(0), STREAM_SEEK_END, nullptr), S_OK);
    ULARGE_INTEGER read{}, written{};
    ASSERT_EQ(from->CopyTo(to.p, size(100), &read, &written), S_OK);  // asks for more than is left
    // From position 6 only four of the ten bytes are left, so both counts are 4 and not the 100
    // asked for.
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
        // GHND zeroes the block, and the stream takes its size of three as existing content.
        EXPECT_EQ(content(s.p), (std::vector<BYTE>{0, 0, 0}));
        // Four bytes do not fit into a block of three, so the stream has to grow it while the
        // caller's handle stays valid.
        write(s.p, "abcd");
    }
    EXPECT_EQ(GlobalSize(kept), 4u);

    // Declared outside the inner block so that it outlives the stream it was cloned from.
    stream_ref clone;
    {
        stream_ref s;
        ASSERT_EQ(CreateStreamOnHGlobal(kept, TRUE, &s.p), S_OK);
        ASSERT_EQ(s->Clone(&clone.p), S_OK);
    }
    EXPECT_EQ(GlobalSize(kept), 4u);  // the clone still holds it
    clone.p->Release();
    // Released by hand just above, so the pointer is cleared to keep the destructor from releasing
    // it again.
    clone.p = nullptr;
    EXPECT_EQ(GlobalSize(kept), 0u);
    EXPECT_EQ(GlobalLock(kept), nullptr);  // a freed handle is refused, not dereferenced
    // GlobalFree returns null on success and the handle itself on failure, so getting it back
    // means the second free was refused.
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
    // The failed call also empties the vector, so a caller cannot mistake old bytes for content.
    EXPECT_TRUE(bytes.empty());

    IUnknown* unk = nullptr;
    // A successful query hands out a reference of its own, which is released at once; the stream
    // stays alive through s.
    ASSERT_EQ(s->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&unk)), S_OK);
    unk->Release();
    EXPECT_EQ(s->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&unk)), E_NOINTERFACE);
    // A refused query must set the pointer to null, as it still holds the address of the reference
    // released above.
    EXPECT_EQ(unk, nullptr);
}

// ---------------------------------------------------------------------------------------------
// File streams
// ---------------------------------------------------------------------------------------------
namespace {

// Gives each file stream test a directory of its own, so that file names cannot meet those of
// another test or run. The directory and everything in it are removed afterwards, with any error
// ignored.
class FileStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this string, which is why it cannot be a constant.
        std::string pattern = (std::filesystem::temp_directory_path() / "vkq-stream-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::filesystem::path m_dir;
};

}  // namespace

TEST_F(FileStream, ReadWriteSeekAtAndPastTheEnd)
{
    stream_ref s;
    ASSERT_EQ(platform::create_file_stream(path("data.bin"), STGM_READWRITE | STGM_CREATE, &s.p), S_OK);
    write(s.p, "abc");
    // Two beyond the end of three bytes is 5, so offsets 3 and 4 are filled with zeros and the
    // file becomes six bytes long.
    ASSERT_EQ(s->Seek(offset(2), STREAM_SEEK_END, nullptr), S_OK);
    write(s.p, "z");
    EXPECT_EQ(content(s.p), (std::vector<BYTE>{'a', 'b', 'c', 0, 0, 'z'}));

    ASSERT_EQ(s->Seek(offset(4), STREAM_SEEK_SET, nullptr), S_OK);
    char buf[8] = {};
    ULONG got = 0;
    // From 4 only two of the six bytes remain. A file stream reports a short read as S_FALSE,
    // where a memory stream answers S_OK. Both count as success, so callers have to look at the
    // count.
    EXPECT_EQ(s->Read(buf, 8, &got), S_FALSE);  // cut short by the end of the file
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(s->Read(buf, 8, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    // Seven before the end of six bytes would be -1. The seek is refused and the pointer stays at
    // 6.
    EXPECT_EQ(s->Seek(offset(-7), STREAM_SEEK_END, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(position(s.p), 6u);

    ASSERT_EQ(s->SetSize(size(2)), S_OK);
    STATSTG stat{};
    ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    // The file is now shorter than the seek pointer, which stays at 6 as the clone shows below.
    EXPECT_EQ(stat.cbSize.QuadPart, 2u);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(stat.pwcsName, nullptr);
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_EQ(platform::to_utf8(stat.pwcsName), path("data.bin"));
    // The name returned by Stat is allocated for the caller, who has to free it with
    // CoTaskMemFree.
    CoTaskMemFree(stat.pwcsName);

    stream_ref clone;
    ASSERT_EQ(s->Clone(&clone.p), S_OK);
    // Taken over from the original, although 6 is now past the end of the two-byte file.
    EXPECT_EQ(position(clone.p), 6u);
    ASSERT_EQ(clone->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    stream_ref memory;
    ASSERT_EQ(platform::create_memory_stream(&memory.p), S_OK);
    ULARGE_INTEGER read{}, written{};
    // Asking for more than is left is no failure for CopyTo either; it stops after the two bytes.
    ASSERT_EQ(clone->CopyTo(memory.p, size(10), &read, &written), S_OK);
    EXPECT_EQ(written.QuadPart, 2u);
    EXPECT_EQ(content(memory.p), bytes_of("ab"));
    EXPECT_EQ(position(s.p), 6u);  // the clone's pointer is its own
}

TEST_F(FileStream, ModesAndPaths)
{
    stream_ref s;
    EXPECT_EQ(platform::create_file_stream(path("missing"), STGM_READ, &s.p), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A failed create leaves no stream behind, so the same holder can be used for the next call.
    EXPECT_EQ(s.p, nullptr);
    ASSERT_EQ(platform::create_file_stream(path("Data.txt"), STGM_WRITE | STGM_CREATE, &s.p), S_OK);
    write(s.p, "hello");
    char buf[4];
    // Write access alone does not allow reading. The null count pointer shows that the caller need
    // not ask for one.
    EXPECT_EQ(s->Read(buf, 4, nullptr), STG_E_ACCESSDENIED);
    s.p->Release();
    // Releasing the stream lets go of the file before it is opened again, and the null keeps the
    // destructor from a second release.
    s.p = nullptr;

    // Opened again through a Windows path in another case, read-only.
    std::string win = path("DATA.TXT");
    // Turns the path into one with backslashes. Its file name also differs in case from the file
    // on disk, so the open has to settle both.
    for (char& c : win)
        if (c == '/')
            c = '\\';
    ASSERT_EQ(SHCreateStreamOnFile(win.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, &s.p), S_OK);
    EXPECT_EQ(content(s.p), bytes_of("hello"));
    // A read-only stream refuses both ways of changing the file, writing and resizing.
    EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
    EXPECT_EQ(s->SetSize(size(0)), STG_E_ACCESSDENIED);
}

// ---------------------------------------------------------------------------------------------
// Property bags
// ---------------------------------------------------------------------------------------------
namespace {

struct bag_ref {
    // Holds one reference, like stream_ref above, and is null until create_property_bag fills it.
    IPropertyBag* p = nullptr;
    ~bag_ref()
    {
        if (p)
            p->Release();
    }
    IPropertyBag* operator->() const { return p; }
};

// Records the properties reported to it.
struct recording_log final : vkq::test::counted<recording_log, IErrorLog> {
    // The two lists grow together: the code at an index belongs to the name at the same index.
    std::vector<std::u16string> names;
    std::vector<HRESULT> codes;
    HRESULT AddError(LPCOLESTR name, EXCEPINFO* info) override
    {
        names.emplace_back(name);
        // A report without details is recorded as S_OK, so that both lists keep the same length.
        codes.push_back(info ? info->scode : S_OK);
        return S_OK;
    }
};

}  // namespace

TEST(PropertyBag, ValuesRoundTripAsDeepCopies)
{
    bag_ref bag;
    ASSERT_EQ(platform::create_property_bag(&bag.p), S_OK);

    // A byte array as the data set travels: written, then the writer's copy freed.
    {
        // Lives only in this block. The array is freed before the bag is read, so a bag that kept
        // just the pointer could not pass.
        platform::unique_variant data;
        data.vt = VT_ARRAY | VT_UI1;
        data.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
        ASSERT_NE(data.parray, nullptr);
        BYTE* bytes = nullptr;
        // Locks the array and gives access to its bytes; each such call needs its
        // SafeArrayUnaccessData.
        ASSERT_EQ(SafeArrayAccessData(data.parray, reinterpret_cast<void**>(&bytes)), S_OK);
        bytes[0] = 1, bytes[1] = 2, bytes[2] = 3;
        // Unlock before the variant is cleared, since a locked array cannot be destroyed.
        SafeArrayUnaccessData(data.parray);
        ASSERT_EQ(bag->Write(u"DTM_DATA", data.get()), S_OK);
    }
    platform::unique_variant number;
    number.vt = VT_I4;
    number.lVal = 42;
    ASSERT_EQ(bag->Write(u"Count", number.get()), S_OK);
    // The same variant with a new number and the name in another case must replace the first
    // value, not add a second one.
    number.lVal = 43;
    ASSERT_EQ(bag->Write(u"COUNT", number.get()), S_OK);  // the same property

    // An empty variant asks for no particular type, so the value comes back in the type it was
    // stored with.
    platform::unique_variant read;
    ASSERT_EQ(bag->Read(u"dtm_data", read.get(), nullptr), S_OK);
    ASSERT_EQ(read.vt, VT_ARRAY | VT_UI1);
    LONG upper = -1;
    ASSERT_EQ(SafeArrayGetUBound(read.parray, 1, &upper), S_OK);
    // Bounds are inclusive: three elements starting at 0 end at 2.
    EXPECT_EQ(upper, 2);
    BYTE* bytes = nullptr;
    ASSERT_EQ(SafeArrayAccessData(read.parray, reinterpret_cast<void**>(&bytes)), S_OK);
    EXPECT_EQ(bytes[2], 3);
    SafeArrayUnaccessData(read.parray);

    platform::unique_variant text;
    // The type set before the call is the type wanted, so the stored integer 43 has to come back
    // as the text "43".
    text.vt = VT_BSTR;  // asks for a text
    ASSERT_EQ(bag->Read(u"Count", text.get(), nullptr), S_OK);
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(text.bstrVal), u"43");
}

TEST(PropertyBag, MissingNamesAreReported)
{
    bag_ref bag;
    ASSERT_EQ(platform::create_property_bag(&bag.p), S_OK);
    recording_log log;
    platform::unique_variant v;
    EXPECT_EQ(bag->Read(u"DTM_DATA", v.get(), &log), E_INVALIDARG);
    // After a failed read the variant is still empty, with no leftover for the caller to use.
    EXPECT_EQ(v.vt, VT_EMPTY);
    // The missing name is reported once, under the name asked for and with the same code that Read
    // returns.
    ASSERT_EQ(log.names.size(), 1u);
    EXPECT_EQ(log.names[0], u"DTM_DATA");
    EXPECT_EQ(log.codes[0], E_INVALIDARG);
    // The null log is allowed; it is the null name that makes this call fail.
    EXPECT_EQ(bag->Read(nullptr, v.get(), nullptr), E_POINTER);
    EXPECT_EQ(bag->Write(u"x", nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Objects in streams
// ---------------------------------------------------------------------------------------------
namespace {

constexpr CLSID k_probe_class = platform::make_guid("915C7283-FC88-49BF-AF72-291BEB91661D");

// Persists one fixed text; remembers how it was saved.
struct persisting_probe final : vkq::test::counted<persisting_probe, IPersistStream> {
    // Keeps the flag given to Save, so that the test can see whether the caller asked for the
    // dirty state to be cleared.
    BOOL cleared = FALSE;
    HRESULT GetClassID(CLSID* id) override
    {
        *id = k_probe_class;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_OK; }
    HRESULT Load(IStream*) override { return E_NOTIMPL; }
    HRESULT Save(IStream* stm, BOOL fClearDirty) override
    {
        cleared = fClearDirty;
        // Four bytes without a terminator. The result of the stream is passed on, so a failed
        // write becomes a failed save.
        return stm->Write("DATA", 4, nullptr);
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override
    {
        // Counts the object's own data only; the class id in front of it is not written by the
        // object.
        size->QuadPart = 4;
        return S_OK;
    }
};

}  // namespace

TEST(ObjectStreams, SaveWritesTheClassIdThenTheObject)
{
    stream_ref s;
    ASSERT_EQ(platform::create_memory_stream(&s.p), S_OK);
    persisting_probe probe;
    ASSERT_EQ(OleSaveToStream(&probe, s.p), S_OK);
    EXPECT_TRUE(probe.cleared);
    ASSERT_EQ(OleSaveToStream(nullptr, s.p), S_OK);  // a null object: CLSID_NULL alone
    // A class id takes 16 bytes, with its first three fields in little-endian order: 915C7283 is
    // stored as 83 72 5C 91. The last eight bytes stand as they are written in the text form. Then
    // come the four bytes of the object and 16 zeros for the null object, 36 bytes in all.
    const std::vector<BYTE> expected = {0x83, 0x72, 0x5C, 0x91, 0x88, 0xFC, 0xBF, 0x49, 0xAF, 0x72, 0x29, 0x1B,
                                        0xEB, 0x91, 0x66, 0x1D, 'D',  'A',  'T',  'A',  0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(content(s.p), expected);

    ASSERT_EQ(s->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    CLSID id{};
    ASSERT_EQ(ReadClassStm(s.p, &id), S_OK);
    EXPECT_EQ(id, k_probe_class);
    // Only four bytes are left here and a class id needs 16, so the read has to fail.
    ASSERT_EQ(s->Seek(offset(-4), STREAM_SEEK_END, nullptr), S_OK);
    EXPECT_EQ(ReadClassStm(s.p, &id), STG_E_READFAULT);
    // The id read before must not survive the failure; it is reset to CLSID_NULL.
    EXPECT_EQ(id, CLSID_NULL);
}

TEST(ObjectStreams, LoadCreatesNoClassThatTheCallerDidNotAllow)
{
    stream_ref s;
    ASSERT_EQ(platform::create_memory_stream(&s.p), S_OK);
    // The stream is laid out as class id at 0, object data at 16 and a null class id at 20, 36
    // bytes in total. The offsets used below follow from this.
    ASSERT_EQ(WriteClassStm(s.p, k_probe_class), S_OK);
    write(s.p, "DATA");
    ASSERT_EQ(WriteClassStm(s.p, CLSID_NULL), S_OK);

    ASSERT_EQ(s->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    IUnknown* object = reinterpret_cast<IUnknown*>(&s);  // must be cleared
    EXPECT_EQ(OleLoadFromStream(s.p, IID_IUnknown, reinterpret_cast<void**>(&object)), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(position(s.p), 16u);  // after the class id, as for a class that is not installed

    // An allow list that names a different class must refuse just as the plain function does.
    const CLSID other = platform::make_guid("A0660300-89F3-4EF5-AE10-9669631F15D3");
    ASSERT_EQ(s->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(platform::OleLoadFromStreamAllowed(s.p, std::span(&other, 1), IID_IUnknown,
                                                 reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    // Skips 16 bytes of class id and 4 of data to land on the null class id.
    ASSERT_EQ(s->Seek(offset(20), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(platform::OleLoadFromStreamAllowed(s.p, std::span(&other, 1), IID_IUnknown,
                                                 reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);  // CLSID_NULL: no object
    EXPECT_EQ(object, nullptr);
}

namespace {

constexpr CLSID k_loadable_class = platform::make_guid("A0660300-89F3-4EF5-AE10-9669631F15D3");

// A class whose objects load four bytes of their own.
struct loadable final : vkq::test::counted<loadable, IPersistStream> {
    using interfaces =
        platform::interface_table<loadable, platform::entry<IPersistStream>, platform::entry<IPersist>>;
    // Four bytes of data and a fifth that stays zero, so the array can be read as a C string.
    char data[5] = {};
    HRESULT GetClassID(CLSID* id) override
    {
        *id = k_loadable_class;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    // The count has to be checked as well as the result, because a memory stream answers a short
    // read with S_OK.
    HRESULT Load(IStream* stm) override
    {
        ULONG got = 0;
        const HRESULT hr = stm->Read(data, 4, &got);
        return SUCCEEDED(hr) && got == 4 ? S_OK : E_FAIL;
    }
    HRESULT Save(IStream* stm, BOOL) override { return stm->Write(data, 4, nullptr); }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override
    {
        size->QuadPart = 4;
        return S_OK;
    }
    // Class factory handed to register_class. A successful query adds the caller's reference,
    // after which the factory drops its own; if the interface is refused, that release ends the
    // object.
    static HRESULT create(IUnknown* outer, REFIID riid, void** ppv)
    {
        // Aggregation is not supported, so an outer object is refused before anything is created.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* object = vkq::test::make_fake<loadable>();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
};

}  // namespace

TEST(ObjectStreams, LoadCreatesAnAllowedClassAndLoadsIt)
{
    // Has to stay alive while the loads run, since the class is found through this registration.
    platform::unique_class_registration registration(platform::register_class(k_loadable_class, &loadable::create));
    ASSERT_TRUE(registration);
    stream_ref s;
    ASSERT_EQ(platform::create_memory_stream(&s.p), S_OK);
    ASSERT_EQ(WriteClassStm(s.p, k_loadable_class), S_OK);
    // More data than the object reads, to show that it stops after its own four bytes.
    write(s.p, "DATAtail");
    ASSERT_EQ(s->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);

    IPersist* object = nullptr;
    ASSERT_EQ(platform::OleLoadFromStreamAllowed(s.p, std::span(&k_loadable_class, 1), IID_IPersist,
                                                 reinterpret_cast<void**>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    // Goes back from IPersist to the concrete class by way of IPersistStream, the interface that
    // loadable implements.
    EXPECT_EQ(std::string(static_cast<loadable*>(static_cast<IPersistStream*>(object))->data), "DATA");
    // Sixteen bytes of class id and four of data; "tail" is left for whoever reads next.
    EXPECT_EQ(position(s.p), 20u);  // the object read its own data and no more
    object->Release();
    // The release above dropped the last reference, so the load kept none of its own.
    EXPECT_EQ(loadable::live(), 0);

    // The same stream through the plain function creates nothing.
    ASSERT_EQ(s->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    IUnknown* refused = nullptr;
    // The class is registered and was loaded a moment ago, so the missing allow list alone makes
    // this call refuse.
    EXPECT_EQ(OleLoadFromStream(s.p, IID_IUnknown, reinterpret_cast<void**>(&refused)), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(loadable::live(), 0);

    // An allowed class whose object cannot read its data: the failure, and no object left behind.
    stream_ref cut;
    ASSERT_EQ(platform::create_memory_stream(&cut.p), S_OK);
    ASSERT_EQ(WriteClassStm(cut.p, k_loadable_class), S_OK);
    // Two bytes where Load wants four: it gets a count of 2 and returns E_FAIL, which the caller
    // must receive unchanged.
    write(cut.p, "DA");
    ASSERT_EQ(cut->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(platform::OleLoadFromStreamAllowed(cut.p, std::span(&k_loadable_class, 1), IID_IUnknown,
                                                 reinterpret_cast<void**>(&refused)),
              E_FAIL);
    EXPECT_EQ(refused, nullptr);
    // The object was created before its load failed, so the loading function had to release it
    // again.
    EXPECT_EQ(loadable::live(), 0);
}
