// Memory streams and their clones may be used from several threads at once: each write lands whole.
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Checks that clones of one memory stream can be written at the same time without losing bytes.
// Thread t seeks its own clone to t * 200 and writes 200 single marks there, so thread 2 fills 400
// to 599. After the join, the shared content must be 800 bytes with each region holding only its
// own mark.
TEST(MemoryStreamThreads, ClonesWrittenFromSeveralThreads)
{
    IStream* stream = nullptr;
    ASSERT_EQ(platform::create_memory_stream(&stream), S_OK);
    constexpr int threads = 4, writes = 200;
    std::vector<IStream*> clones(threads, nullptr);
    for (auto& c : clones)
        ASSERT_EQ(stream->Clone(&c), S_OK);

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, clone = clones[static_cast<size_t>(t)]] {
            // Each thread owns its own region of the stream.
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(t) * writes;
            clone->Seek(at, STREAM_SEEK_SET, nullptr);
            const BYTE mark = static_cast<BYTE>('A' + t);
            for (int i = 0; i < writes; ++i)
                clone->Write(&mark, 1, nullptr);
            STATSTG stat{};
            clone->Stat(&stat, STATFLAG_NONAME);
        });
    }
    // The workers hold plain pointers, so they must end before the clones are released.
    for (auto& w : workers)
        w.join();
    for (auto* c : clones)
        c->Release();

    std::vector<BYTE> bytes;
    ASSERT_EQ(platform::stream_content(stream, bytes), S_OK);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(threads * writes));
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < writes; ++i)
            ASSERT_EQ(bytes[static_cast<size_t>(t * writes + i)], 'A' + t);
    stream->Release();
}
