// The parameter collection.
#include "param/koParamCollection.h"

#include <iterator>
#include <utility>

// Points at the stored record itself, so changes made through it change the collection. Do not
// keep the pointer past an Erase of that id.
ParInfo* CParamCollection::Find(ULONG id) noexcept
{
    const auto it = m_records.find(id);
    return it == m_records.end() ? nullptr : &it->second;
}

const ParInfo* CParamCollection::Find(ULONG id) const noexcept
{
    const auto it = m_records.find(id);
    return it == m_records.end() ? nullptr : &it->second;
}

// An id that is already present keeps its first record; the new one is dropped and the result is
// still S_OK.
HRESULT CParamCollection::Insert(ParInfo record)
{
    if (m_records.find(record.id) != m_records.end())
        return S_OK;
    if (record.kind == PK_DEVICE)
        record.flags |= PF_UNCONFIRMED;
    // The id is taken out before the record is moved from.
    const ULONG id = record.id;
    m_records.emplace(id, std::move(record));
    return S_OK;
}

// The index is the record's place in iteration order, the same that GetAt uses. It may shift when
// records are inserted or erased, so it should not be stored.
LONG CParamCollection::IndexOf(ULONG id) const noexcept
{
    const auto it = m_records.find(id);
    return it == m_records.end() ? -1 : static_cast<LONG>(std::distance(m_records.begin(), it));
}

HRESULT CParamCollection::GetAt(LONG index, ParInfo* record) const
{
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (!record || index < 0 || static_cast<ULONG>(index) >= Count())
        return E_INVALIDARG;
    *record = std::next(m_records.begin(), index)->second;
    return S_OK;
}

HRESULT CParamCollection::GetFields(ULONG id, DWORD mask, ParInfo* record) const noexcept
{
    const ParInfo* stored = Find(id);
    if (!record || !stored)
        return E_INVALIDARG;
    return record->CopyFieldsFrom(*stored, mask);
}

// The mirror of GetFields: the masked fields go from the argument into the stored record, and the
// others keep their values.
HRESULT CParamCollection::SetFields(ULONG id, DWORD mask, const ParInfo& record) noexcept
{
    ParInfo* stored = Find(id);
    if (!stored)
        return E_INVALIDARG;
    return stored->CopyFieldsFrom(record, mask);
}

HRESULT CParamCollection::CallParameterCallback(ULONG id, DWORD phase, IkoFdtParameterHandler4* context) const
{
    const ParInfo* stored = Find(id);
    if (!stored || phase < PCB_BEFORE_DEVICE_READ || phase > PCB_AFTER_SET)
        return E_INVALIDARG;
    const ParamCallback callback = stored->CallbackOf(phase);
    // A parameter without a callback for the phase gives S_FALSE, which is distinct from the
    // E_INVALIDARG for an unknown id or phase.
    return callback ? callback(context, id) : S_FALSE;
}

HRESULT CParamCollection::Erase(ULONG id) noexcept
{
    return m_records.erase(id) ? S_OK : E_INVALIDARG;
}
