// Interface marshalling inside the process: marshal data is a ticket into a table of this
// process; unmarshalling hands out the object itself or, for an interface with a registered proxy
// of an object in a single-threaded apartment, a proxy that carries calls to that apartment.
#include "apartment_internal.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

using platform::apartment_ref;

// Passes interface pointers between the apartments of one process by keeping them in a table and
// writing only a small record (magic, IID, ticket) to a stream. CoMarshalInterface adds an entry
// that owns one reference; CoUnmarshalInterface reads the record, finds the entry and answers the
// object itself or a proxy built by a registered factory. CoReleaseMarshalData removes an entry
// without unmarshalling it, and an ending apartment drops its remaining entries. One mutex guards
// the entries, the ticket counter and the proxy list.
constexpr uint32_t k_magic = 0x4D514B56u;  // "VKQM"

struct marshal_record {
    uint32_t magic;
    IID iid;
    uint64_t ticket;
};
// 28 bytes in the stream. The struct itself takes 32 where uint64_t is aligned to 8, so the fields
// are copied one by one to offsets 0, 4 and 20 and never as a whole struct.
constexpr ULONG k_record_size = 4 + 16 + 8;

// Copying an entry does not touch the reference count. Whoever erases an entry from the table
// takes over its one reference and must release it.
struct marshal_entry {
    IID iid;
    IUnknown* object;     // one reference, the pointer for iid
    apartment_ref owner;  // the apartment it was marshalled in, null in the multithreaded one
    bool agile;
    DWORD flags;
};

struct marshal_table {
    std::mutex lock;
    std::unordered_map<uint64_t, marshal_entry> entries;
    // Advanced under the lock, so each marshalled entry gets a ticket of its own.
    uint64_t next_ticket = 0x5A17000000000001ull;
    std::vector<std::pair<IID, platform::proxy_factory>> proxy_list;
};

marshal_table& table()
{
    // Never deleted, so the table stays usable while static objects are destroyed at process exit.
    static marshal_table* t = new marshal_table;
    return *t;
}

// Null means that no proxy is registered for the interface; the callers then hand out the direct
// pointer.
platform::proxy_factory find_proxy(REFIID iid)
{
    marshal_table& t = table();
    std::lock_guard guard(t.lock);
    for (const auto& [id, factory] : t.proxy_list)
        if (id == iid)
            return factory;
    return nullptr;
}

void write_bytes(BYTE* out, const void* value, size_t size) { std::memcpy(out, value, size); }

// A failing read passes its own error on, while a short read or a wrong magic answers
// RPC_E_INVALID_OBJREF. Success leaves the stream just behind the record.
HRESULT read_record(IStream* stream, marshal_record& record)
{
    BYTE bytes[k_record_size];
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes, k_record_size, &read);
    if (FAILED(hr))
        return hr;
    if (read != k_record_size)
        return RPC_E_INVALID_OBJREF;
    std::memcpy(&record.magic, bytes, 4);
    std::memcpy(&record.iid, bytes + 4, 16);
    std::memcpy(&record.ticket, bytes + 20, 8);
    return record.magic == k_magic ? S_OK : RPC_E_INVALID_OBJREF;
}

// Takes the entry (normal data) or a new reference to its object (table data).
HRESULT take_entry(const marshal_record& record, marshal_entry& out, bool release_data)
{
    marshal_table& t = table();
    std::unique_lock guard(t.lock);
    auto it = t.entries.find(record.ticket);
    // The IID must match as well as the ticket, so a record with a known ticket but another
    // interface is refused.
    if (it == t.entries.end() || it->second.iid != record.iid)
        return RPC_E_INVALID_OBJREF;
    out = it->second;
    // The entry's reference moves to the caller without an AddRef. Normal data therefore works
    // once: a second unmarshal of the same record finds no entry and fails.
    if (release_data || out.flags == MSHLFLAGS_NORMAL) {
        t.entries.erase(it);
        return S_OK;
    }
    guard.unlock();
    // Table data stays; the caller gets a reference of its own, taken in the object's apartment.
    IUnknown* object = out.object;
    return platform::call_in_apartment(out.owner, [object]() -> HRESULT {
        object->AddRef();
        return S_OK;
    });
}

// Only the answer of the query matters, so the reference it returns is given back at once.
bool is_agile(IUnknown* object)
{
    IUnknown* agile = nullptr;
    if (FAILED(object->QueryInterface(IID_IAgileObject, reinterpret_cast<void**>(&agile))) || !agile)
        return false;
    agile->Release();
    return true;
}

}  // namespace

namespace platform {

// An earlier factory for the same interface is removed first, so at most one remains; passing a
// null factory just unregisters.
void register_proxy(REFIID iid, proxy_factory factory)
{
    marshal_table& t = table();
    std::lock_guard guard(t.lock);
    auto& list = t.proxy_list;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.first == iid; }), list.end());
    if (factory)
        list.emplace_back(iid, factory);
}

// The release is posted to the owning apartment instead of being made on the calling thread. A
// null object is ignored.
void detail::release_in_apartment(const apartment_ref& apartment, IUnknown* object) noexcept
{
    if (!object)
        return;
    post_to_apartment(apartment, [object] { object->Release(); });
}

void detail::release_marshal_data_of(const apartment* ended) noexcept
{
    // The objects are gathered under the lock and released after it. A Release can run a
    // destructor that calls back into this table, and locking the non-recursive mutex again on the
    // same thread would not work.
    std::vector<IUnknown*> objects;
    {
        marshal_table& t = table();
        std::lock_guard guard(t.lock);
        for (auto it = t.entries.begin(); it != t.entries.end();) {
            if (it->second.owner.get() == ended) {
                objects.push_back(it->second.object);
                it = t.entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (IUnknown* object : objects)
        object->Release();
}

// The query runs in the object's own apartment, and its result is then wrapped for the calling
// side. A factory that succeeds takes over the reference in raw; if it fails, the reference is
// still owned here and goes back to the apartment.
HRESULT detail::proxy_query_other(const apartment_ref& apartment, IUnknown* object, REFIID riid, void** ppv)
{
    IUnknown* raw = nullptr;
    RETURN_IF_FAILED(call_in_apartment(apartment, [&]() -> HRESULT {
        return object->QueryInterface(riid, reinterpret_cast<void**>(&raw));
    }));
    if (!raw)
        return E_NOINTERFACE;
    const proxy_factory factory = find_proxy(riid);
    if (!factory) {
        // Without a proxy the interface is agile.
        *ppv = raw;
        return S_OK;
    }
    const HRESULT hr = factory(apartment, raw, ppv);
    if (FAILED(hr))
        release_in_apartment(apartment, raw);
    return hr;
}

}  // namespace platform

HRESULT CoMarshalInterface(LPSTREAM pStm, REFIID riid, LPUNKNOWN pUnk, DWORD, LPVOID, DWORD mshlflags)
{
    if (!pStm || !pUnk)
        return E_INVALIDARG;
    // Bits other than the two table flags and MSHLFLAGS_NOPING are refused. NOPING is accepted but
    // not kept in the entry.
    if (mshlflags & ~DWORD(MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK | MSHLFLAGS_NOPING))
        return E_INVALIDARG;
    IUnknown* object = nullptr;
    // The reference gained by this query is the one that the table entry will own.
    RETURN_IF_FAILED(pUnk->QueryInterface(riid, reinterpret_cast<void**>(&object)));
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        marshal_entry entry{riid, object, platform::current_sta(), is_agile(object),
                            mshlflags & DWORD(MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK)};
        marshal_record record{k_magic, riid, 0};
        {
            // The entry goes in before the record is written, so a ticket that reaches the stream
            // can already be resolved. The lock is not held during the write.
            marshal_table& t = table();
            std::lock_guard guard(t.lock);
            record.ticket = t.next_ticket++;
            t.entries.emplace(record.ticket, entry);
        }
        BYTE bytes[k_record_size];
        write_bytes(bytes, &record.magic, 4);
        write_bytes(bytes + 4, &record.iid, 16);
        write_bytes(bytes + 20, &record.ticket, 8);
        ULONG written = 0;
        HRESULT hr = pStm->Write(bytes, k_record_size, &written);
        // A partial record could not be read back, so a short write counts as a failure even when
        // the stream reports success.
        if (SUCCEEDED(hr) && written != k_record_size)
            hr = STG_E_MEDIUMFULL;
        if (FAILED(hr)) {
            marshal_table& t = table();
            std::lock_guard guard(t.lock);
            t.entries.erase(record.ticket);
            object->Release();
        }
        return hr;
    });
}

HRESULT CoUnmarshalInterface(LPSTREAM pStm, REFIID riid, LPVOID* ppv)
{
    if (!pStm || !ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    marshal_record record{};
    RETURN_IF_FAILED(read_record(pStm, record));
    marshal_entry entry{};
    RETURN_IF_FAILED(take_entry(record, entry, false));

    // A proxy needs an owner apartment on another thread, a non-agile object and a registered
    // factory. With an owner on thread 12, a caller on thread 15 can get a proxy, while a caller
    // on thread 12 gets the object itself.
    const bool other_thread = entry.owner && entry.owner->thread_id != GetCurrentThreadId();
    const platform::proxy_factory factory = (other_thread && !entry.agile) ? find_proxy(entry.iid) : nullptr;
    if (!factory) {
        // Agile: the object itself.
        const HRESULT hr = entry.object->QueryInterface(riid, ppv);
        // Gives back the reference that came from the entry; a successful query has left the
        // caller one of its own.
        entry.object->Release();
        return hr;
    }
    void* proxy = nullptr;
    // The proxy is made for the marshalled interface and only then asked for riid, so the two may
    // differ.
    const HRESULT made = factory(entry.owner, entry.object, &proxy);
    if (FAILED(made)) {
        platform::detail::release_in_apartment(entry.owner, entry.object);
        return made;
    }
    auto* unknown = static_cast<IUnknown*>(proxy);
    const HRESULT hr = unknown->QueryInterface(riid, ppv);
    // Drops the factory's reference. After a successful query *ppv keeps the proxy alive.
    unknown->Release();
    return hr;
}

HRESULT CoReleaseMarshalData(LPSTREAM pStm)
{
    if (!pStm)
        return E_INVALIDARG;
    marshal_record record{};
    RETURN_IF_FAILED(read_record(pStm, record));
    marshal_entry entry{};
    // Passing true removes the entry even for table data, which plain unmarshalling leaves in
    // place.
    RETURN_IF_FAILED(take_entry(record, entry, true));
    platform::detail::release_in_apartment(entry.owner, entry.object);
    return S_OK;
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN pUnk, LPSTREAM* ppStm)
{
    if (!ppStm)
        return E_INVALIDARG;
    *ppStm = nullptr;
    IStream* stream = nullptr;
    RETURN_IF_FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    HRESULT hr = CoMarshalInterface(stream, riid, pUnk, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
    if (SUCCEEDED(hr)) {
        // Writing left the position at the end of the record, so without this rewind the reader
        // would find no bytes.
        LARGE_INTEGER start{};
        hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    }
    if (FAILED(hr)) {
        stream->Release();
        return hr;
    }
    *ppStm = stream;
    return S_OK;
}

// The stream reference is consumed on success and on failure, even when ppv is null, so the caller
// must not use or release it afterwards. Only a null stream leaves nothing to release.
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv)
{
    if (!pStm)
        return E_INVALIDARG;
    HRESULT hr = E_INVALIDARG;
    if (ppv)
        hr = CoUnmarshalInterface(pStm, iid, ppv);
    pStm->Release();
    return hr;
}
