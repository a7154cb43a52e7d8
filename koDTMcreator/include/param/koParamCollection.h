// The parameter collection: the records of one parameter handler, by id in ascending order.
//
// A collection is a plain container and takes no lock: the handler that owns one guards it (see
// koParamHandler.h); temporary collections (a rebuild, a load) are filled aside and swapped in.
#pragma once

#include <map>

#include "param/koParamRecords.h"

class CParamCollection {
public:
    using map_type = std::map<ULONG, ParInfo>;

    CParamCollection() = default;
    CParamCollection(const CParamCollection&) = default;
    CParamCollection(CParamCollection&&) noexcept = default;
    CParamCollection& operator=(const CParamCollection&) = default;
    CParamCollection& operator=(CParamCollection&&) noexcept = default;
    virtual ~CParamCollection() = default;

    // The stored record of id, or null.
    ParInfo* Find(ULONG id) noexcept;
    const ParInfo* Find(ULONG id) const noexcept;

    // Stores the record when its id is absent (a device parameter, kind 1, gets PF_UNCONFIRMED);
    // a record whose id is present is dropped and the stored one stays. Always S_OK; raises
    // _com_error or std::bad_alloc when the record cannot be stored (nothing is then stored).
    HRESULT Insert(ParInfo record);

    // The position of id in ascending id order; -1 when absent.
    LONG IndexOf(ULONG id) const noexcept;

    // A copy of the record at index into *record. E_INVALIDARG for a null record or an index outside
    // 0 to count - 1. Raises _com_error when the record cannot be copied.
    HRESULT GetAt(LONG index, ParInfo* record) const;

    // Copies the fields that mask selects into *record. E_INVALIDARG for a null record or an absent
    // id; a failing copy's result (the fields before it stay copied).
    HRESULT GetFields(ULONG id, DWORD mask, ParInfo* record) const noexcept;

    // Writes the fields that mask selects from record into the stored record (varType and checkKind
    // last). E_INVALIDARG for an absent id; a failing copy's result.
    HRESULT SetFields(ULONG id, DWORD mask, const ParInfo& record) noexcept;

    // Calls the record's callback of phase (1 to 6) with (context, id) and answers its result;
    // E_INVALIDARG for an absent id or another phase, S_FALSE when the phase has no callback.
    HRESULT CallParameterCallback(ULONG id, DWORD phase, IkoFdtParameterHandler4* context) const;

    // Erases one record; E_INVALIDARG for an absent id.
    HRESULT Erase(ULONG id) noexcept;
    // Erases every record.
    void Clear() noexcept { m_records.clear(); }

    ULONG Count() const noexcept { return static_cast<ULONG>(m_records.size()); }
    bool Empty() const noexcept { return m_records.empty(); }
    void Swap(CParamCollection& other) noexcept { m_records.swap(other.m_records); }

    // Ascending id order.
    map_type::iterator begin() noexcept { return m_records.begin(); }
    map_type::iterator end() noexcept { return m_records.end(); }
    map_type::const_iterator begin() const noexcept { return m_records.begin(); }
    map_type::const_iterator end() const noexcept { return m_records.end(); }

private:
    map_type m_records;
};
