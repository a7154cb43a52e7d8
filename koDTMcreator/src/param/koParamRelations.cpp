/*
 * Turns number lists in update and relation expressions into vectors, and keeps separate batch
 * records for each thread, so a thread sees its own pending relations and no others. The parsers
 * find a key, cut the text after it at separators and append the numbers. Batch data sits behind
 * one lock, keyed by thread id, while a thread-local list of weak references lets a thread's end
 * remove its entries. On one thread the order is BeginBatch, Record, EndBatch and, when that
 * returns true, a replay closed by EndReplay.
 */
#include "param/koParamRelations.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace kofdt::relation {
namespace {

bool IsSpace(char16_t c) noexcept
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The next token from pos: up to the next "," anywhere in the rest, else the next ")", else the
// end. pos moves past the separator. False when the list ends after this token (no separator, or
// the separator was the text's last character).
bool NextToken(std::u16string_view text, size_t& pos, std::u16string_view& token) noexcept
{
    const std::u16string_view rest = text.substr(pos);
    size_t separator = rest.find(u',');
    // The comma is looked for first, so a ")" ahead of it stays in the token: "7),8" gives "7)",
    // which ReadNumber still reads as 7.
    if (separator == std::u16string_view::npos)
        separator = rest.find(u')');
    if (separator == std::u16string_view::npos) {
        token = rest;
        pos = text.size();
        return false;
    }
    token = rest.substr(0, separator);
    pos += separator + 1;
    return pos < text.size();
}

}  // namespace

// Skips white space, takes one optional sign and stops at the first character that is no digit;
// without digits the result is 0. Values outside the signed 32-bit range are clamped, so
// "4294967295" reads as 2147483647. Negative numbers come back as their two's complement pattern:
// " -12x" gives 0xFFFFFFF4.
DWORD ReadNumber(std::u16string_view token) noexcept
{
    size_t i = 0;
    while (i < token.size() && IsSpace(token[i]))
        ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == u'+' || token[i] == u'-')) {
        negative = token[i] == u'-';
        ++i;
    }
    // Accumulated in 64 bits and held just beyond the 32-bit range, so long digit runs cannot wrap.
    constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 2;
    int64_t magnitude = 0;
    for (; i < token.size() && token[i] >= u'0' && token[i] <= u'9'; ++i) {
        magnitude = magnitude * 10 + (token[i] - u'0');
        // Once at the cap the magnitude stays there, however many digits follow. The cap lies
        // above 2147483648, so the lowest negative value is still held exactly.
        if (magnitude > kCap)
            magnitude = kCap;
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max())
        value = std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        value = std::numeric_limits<int32_t>::min();
    return static_cast<DWORD>(static_cast<int32_t>(value));
}

HRESULT ParseUpdateList(std::u16string_view text, std::vector<DWORD>& ids)
{
    const size_t key = text.find(kUpdateKey);
    if (key == std::u16string_view::npos || text.size() <= kUpdateKey.size())
        return E_INVALIDARG;
    size_t pos = key + kUpdateKey.size();
    std::u16string_view token;
    bool more = true;
    while (more) {
        more = NextToken(text, pos, token);
        ids.push_back(ReadNumber(token));
    }
    return S_OK;
}

// After the key, "1,20,3,30)" gives the pairs {1, 20} and {3, 30}, added to what pairs already
// holds. Kinds are not checked here; Record refuses unknown ones.
HRESULT ParseRelationList(std::u16string_view text, std::vector<SRelationPair>& pairs)
{
    const size_t key = text.find(kRelationKey);
    if (key == std::u16string_view::npos)
        return E_INVALIDARG;
    size_t pos = key + kRelationKey.size();
    for (;;) {
        const size_t comma = text.find(u',', pos);
        // A kind with no id after it is dropped, and a key with no comma after it is a success
        // without pairs.
        if (comma == std::u16string_view::npos || comma + 1 == text.size())
            return S_OK;
        const DWORD kind = ReadNumber(text.substr(pos, comma - pos));
        pos = comma + 1;
        std::u16string_view token;
        const bool more = NextToken(text, pos, token);
        pairs.push_back({kind, ReadNumber(token)});
        if (!more)
            return S_OK;
    }
}

// The view borrows the BSTR's characters, so it must not outlive the VARIANT's content.
std::u16string_view ExpressionText(const VARIANT& expression) noexcept
{
    if (expression.vt != VT_BSTR || !expression.bstrVal)
        return {};
    return {expression.bstrVal, SysStringLen(expression.bstrVal)};
}

// ---------------------------------------------------------------------------------------------
// CRelationState: one entry per thread
// ---------------------------------------------------------------------------------------------
namespace {

struct SThreadBatch {
    DWORD batchDepth = 0;    // nested set batches
    bool batchOpen = false;  // relations are recorded, not evaluated
    bool replaying = false;  // the pending lists are being replayed
    DWORD nestingDepth = 0;  // expression evaluations in progress, one inside the other
    std::array<std::vector<SPendingRelation>, kKindCount> pending;

    bool Busy() const noexcept { return batchDepth != 0 || batchOpen || replaying; }
    // An idle entry holds the same values as a new one, so erasing it changes nothing for later
    // calls. Recorded relations keep the entry even when no batch is open.
    bool Idle() const noexcept
    {
        if (Busy() || nestingDepth != 0)
            return false;
        for (const auto& list : pending)
            if (!list.empty())
                return false;
        return true;
    }
};

}  // namespace

struct CRelationState::SShared {
    mutable std::mutex lock;
    std::unordered_map<std::thread::id, SThreadBatch> threads;  // guarded by lock

    // The calling thread's entry or null. Called with lock held.
    const SThreadBatch* FindMine() const
    {
        const auto found = threads.find(std::this_thread::get_id());
        return found == threads.end() ? nullptr : &found->second;
    }
    // Drops the calling thread's entry when nothing is left in it. Called with lock held.
    void DropMineIfIdle()
    {
        const auto found = threads.find(std::this_thread::get_id());
        if (found != threads.end() && found->second.Idle())
            threads.erase(found);
    }
};

namespace {

// The relation states in which this thread has an entry; the thread's end drops those entries, so
// threads that come and go leave nothing behind in a long-lived handler.
class thread_entries {
public:
    thread_entries() = default;
    thread_entries(const thread_entries&) = delete;
    thread_entries& operator=(const thread_entries&) = delete;
    // Runs on the ending thread, so me is the key its entries were made under. Thread ids can be
    // reused; without the erase, a new thread with the same id would inherit old depths and
    // pending relations.
    ~thread_entries()
    {
        const std::thread::id me = std::this_thread::get_id();
        for (const auto& weak : m_states)
            if (const auto shared = weak.lock()) {
                std::lock_guard guard(shared->lock);
                shared->threads.erase(me);
            }
    }
    void Add(const std::shared_ptr<CRelationState::SShared>& shared)
    {
        // A thread may register again after DropMineIfIdle removed its entry, so a reference
        // already listed is kept and not doubled. Expired ones go first, to stop the list from
        // growing.
        std::erase_if(m_states, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : m_states)
            if (weak.lock() == shared)
                return;
        m_states.push_back(shared);
    }

private:
    std::vector<std::weak_ptr<CRelationState::SShared>> m_states;
};

thread_local thread_entries t_entries;

// The calling thread's entry, made when absent, with the thread's end to drop it. Called with the
// lock held: the thread-local list is the calling thread's own and nothing is called out.
SThreadBatch& MineRegistered(const std::shared_ptr<CRelationState::SShared>& shared)
{
    const std::thread::id me = std::this_thread::get_id();
    const auto found = shared->threads.find(me);
    if (found != shared->threads.end())
        return found->second;
    // Registered before the entry is made: if the insertion throws, a spare weak reference
    // remains, not an entry that the thread's end would miss.
    t_entries.Add(shared);
    return shared->threads[me];
}

}  // namespace

CRelationState::CRelationState() : m_shared(std::make_shared<SShared>()) {}

CRelationState::~CRelationState() = default;

// True when the relation was added. kNotify10011 is held at most once whatever its id; for other
// kinds the first entry with a relatedId wins, and a later reason or owner is dropped.
bool CRelationState::Record(DWORD kind, DWORD relatedId, DWORD reason, DWORD ownerId)
{
    if (!IsKnownKind(kind))
        return false;
    std::lock_guard guard(m_shared->lock);
    std::vector<SPendingRelation>& list = MineRegistered(m_shared).pending[kind - 1];
    if (kind == kNotify10011) {
        if (!list.empty())
            return false;
    } else {
        for (const SPendingRelation& pending : list)
            if (pending.relatedId == relatedId)
                return false;
    }
    list.push_back({relatedId, reason, ownerId});
    return true;
}

void CRelationState::ClearPending()
{
    std::lock_guard guard(m_shared->lock);
    const auto found = m_shared->threads.find(std::this_thread::get_id());
    if (found == m_shared->threads.end())
        return;
    for (auto& list : found->second.pending)
        list.clear();
    m_shared->DropMineIfIdle();
}

std::vector<SPendingRelation> CRelationState::Pending(DWORD kind) const
{
    if (!IsKnownKind(kind))
        return {};
    std::lock_guard guard(m_shared->lock);
    const SThreadBatch* mine = m_shared->FindMine();
    return mine ? mine->pending[kind - 1] : std::vector<SPendingRelation>{};
}

std::array<std::vector<SPendingRelation>, kKindCount> CRelationState::PendingCopy() const
{
    std::lock_guard guard(m_shared->lock);
    const SThreadBatch* mine = m_shared->FindMine();
    return mine ? mine->pending : std::array<std::vector<SPendingRelation>, kKindCount>{};
}

// True does not mean that the batch was opened: it says that this is the outermost batch and
// another thread is busy with a batch or replay. During a replay both BeginBatch and EndBatch
// change nothing, so nested pairs stay balanced.
bool CRelationState::BeginBatch()
{
    std::lock_guard guard(m_shared->lock);
    SThreadBatch& mine = MineRegistered(m_shared);
    if (mine.replaying)
        return false;
    mine.batchOpen = true;
    if (++mine.batchDepth != 1)
        return false;
    // Reached by the outermost start alone; a nested one must keep what the outer batch has
    // recorded.
    for (auto& list : mine.pending)
        list.clear();
    const std::thread::id me = std::this_thread::get_id();
    for (const auto& [thread, batch] : m_shared->threads)
        if (thread != me && batch.Busy())
            return true;
    return false;
}

// True tells the caller to replay the pending relations and then call EndReplay. After two
// BeginBatch calls, the first EndBatch lowers the depth from 2 to 1 and returns false; the second
// returns true.
bool CRelationState::EndBatch()
{
    std::lock_guard guard(m_shared->lock);
    const auto found = m_shared->threads.find(std::this_thread::get_id());
    if (found == m_shared->threads.end())
        return false;
    SThreadBatch& mine = found->second;
    if (mine.replaying)
        return false;
    if (!mine.batchOpen || mine.batchDepth != 1) {
        if (mine.batchDepth > 0)
            --mine.batchDepth;
        return false;
    }
    mine.batchOpen = false;
    // The depth stays at 1 until EndReplay. Without that call, later batches on this thread would
    // be ignored.
    mine.replaying = true;
    return true;
}

// The pending lists are not cleared here; unless ClearPending has emptied them, the entry stays.
void CRelationState::EndReplay() noexcept
{
    std::lock_guard guard(m_shared->lock);
    const auto found = m_shared->threads.find(std::this_thread::get_id());
    if (found == m_shared->threads.end())
        return;
    found->second.replaying = false;
    found->second.batchDepth = 0;
    m_shared->DropMineIfIdle();
}

bool CRelationState::IsBatchOpen() const
{
    std::lock_guard guard(m_shared->lock);
    const SThreadBatch* mine = m_shared->FindMine();
    return mine && mine->batchOpen;
}

// With limit 3, three nested calls succeed and the fourth returns false. A refused call does not
// raise the count, so it must not be matched by LeaveNesting.
bool CRelationState::EnterNesting(DWORD limit)
{
    std::lock_guard guard(m_shared->lock);
    SThreadBatch& mine = MineRegistered(m_shared);
    if (mine.nestingDepth >= limit)
        return false;
    ++mine.nestingDepth;
    return true;
}

void CRelationState::LeaveNesting() noexcept
{
    std::lock_guard guard(m_shared->lock);
    const auto found = m_shared->threads.find(std::this_thread::get_id());
    if (found == m_shared->threads.end() || found->second.nestingDepth == 0)
        return;
    --found->second.nestingDepth;
    m_shared->DropMineIfIdle();
}

}  // namespace kofdt::relation
