// Relations and update expressions of the parameter handler: evaluation of a parameter's update
// and relation lists, the update batch that collects relations and replays them, registration of
// all relations, the action of each relation kind and the default relation hooks. Included by
// koParamHandlerBodies.h.
//
// Entry points of the set path: UpdateBatch(true/false) around the owner's set hook, and
// ProcessParameterExpressions(id, kUpdateList | kRelationList, reason) after a value was applied
// (reason 1) or arrived from the device (reason 2).
//
// Hooks: the eight EvaluateXxxRelation operations are virtual; an owner class overrides one to
// compute the new aspect itself. The owner's services come through owner hooks with default
// bodies (declared in the class): GetOwnerDtmState for read-online relations and
// OnDataChangeBatch around a relation list. The related parameter's aspects are read and written
// through the object's IkoFdtParameterInfo, its flags with SetParameterFlags (event 9994), so an
// owner's own attribute or flag handling applies to relations too.
#pragma once

#include <string>

#include "dtm/koFdtActiveXContainer.h"
#include "param/koParamHandler.h"
#include "param/koParamRelations.h"
#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace kofdt::relation::detail {

// [id as VT_UI4, VT_EMPTY]: a one-dimensional VT_ARRAY|VT_VARIANT with lower bound 0, the data of
// the relation events that name a parameter.
inline HRESULT MakeIdPair(ULONG id, VARIANT* out)
{
    // SafeArrayCreateVector zeroes the elements, and a zeroed VARIANT is VT_EMPTY. That is why the
    // second element needs no assignment below.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    if (!array)
        return E_OUTOFMEMORY;
    VARIANT* elements = nullptr;
    const HRESULT hr = SafeArrayAccessData(array, reinterpret_cast<void**>(&elements));
    if (FAILED(hr)) {
        // Nothing else owns the array yet, so this exit has to destroy it.
        SafeArrayDestroy(array);
        return hr;
    }
    elements[0].vt = VT_UI4;
    elements[0].ulVal = id;
    SafeArrayUnaccessData(array);
    // The old content goes only once the array is complete, so a failure above leaves the caller's
    // variant unchanged. It must be an initialized variant, since VariantClear reads its type.
    // From here on the variant owns the array.
    VariantClear(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
    return S_OK;
}

// Leaves one level of the calling thread's expression nesting however the scope ends.
struct leave_nesting {
    explicit leave_nesting(CRelationState& s) noexcept : state(s) {}
    leave_nesting(const leave_nesting&) = delete;
    leave_nesting& operator=(const leave_nesting&) = delete;
    ~leave_nesting() { state.LeaveNesting(); }
    CRelationState& state;
};

// Ends the calling thread's replay however it ends.
struct end_replay {
    explicit end_replay(CRelationState& s) noexcept : state(s) {}
    end_replay(const end_replay&) = delete;
    end_replay& operator=(const end_replay&) = delete;
    ~end_replay() { state.EndReplay(); }
    CRelationState& state;
};

}  // namespace kofdt::relation::detail

// ---------------------------------------------------------------------------------------------
// Evaluation of expressions
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ProcessParameterExpressions(DWORD id, DWORD which, DWORD reason)
{
    using namespace kofdt::relation;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (which == 0)
            return S_FALSE;
        // A value relation sets the related parameter through the whole set path, which evaluates
        // that parameter's expressions in turn. If A sets B and B sets A, this limit is what ends
        // the recursion.
        if (!m_relations.EnterNesting(kMaxNestingDepth)) {
            owner().OnParameterTrace(("Expressions of parameter " + std::to_string(id) +
                                      " not evaluated: relations nested deeper than " +
                                      std::to_string(kMaxNestingDepth) + " levels lead back in a cycle.")
                                         .c_str());
            // S_FALSE passes the callers' FAILED tests, so a cut-off cycle does not turn the set
            // that led here into a failure.
            return S_FALSE;
        }
        // Built after EnterNesting has succeeded, so each level taken is left once, on the early
        // returns below as well, and a refused entry leaves none.
        detail::leave_nesting depth(m_relations);

        HRESULT result = S_OK;
        // The update list comes first. A failure in carrying it out is kept but does not hold back
        // the relation list; if both fail, the relation list's code is returned.
        if (which & kUpdateList) {
            ParInfo record;
            RETURN_IF_FAILED(GetParInfoFields(id, PIF_EXPRESSION, &record));
            const std::u16string_view text = ExpressionText(record.expression);
            if (HasKey(text, kUpdateKey)) {
                // The expression text is a view without a promise of a terminator, while the
                // callee takes a bare writable pointer and finds the end by the null. The copy
                // supplies both.
                std::u16string copy(text);
                const HRESULT update = ProcessUpdateExpression(id, copy.data());
                if (FAILED(update))
                    result = update;
            }
        }
        if (which & kRelationList) {
            ParInfo record;
            // An unreadable record ends in E_INVALIDARG here, whereas the update branch passes on
            // the lookup's own code.
            if (FAILED(GetParInfoFields(id, PIF_EXPRESSION, &record)))
                return E_INVALIDARG;
            const std::u16string_view text = ExpressionText(record.expression);
            if (HasKey(text, kRelationKey)) {
                std::u16string copy(text);
                const HRESULT relations = ProcessRelations(id, copy.data(), FALSE, reason);
                if (FAILED(relations))
                    result = relations;
            }
        }
        return result;
    });
}

// Requests a device read for each parameter named in the update list. The id of the parameter that
// carries the list is not needed and stays unnamed.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ProcessUpdateExpression(DWORD, OLECHAR* text)
{
    using namespace kofdt::relation;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::vector<DWORD> ids;
        HRESULT hr = ParseUpdateList(text ? std::u16string_view(text) : std::u16string_view(), ids);
        RETURN_IF_FAILED(hr);
        HRESULT result = S_OK;
        // One failed read does not stop the rest. With three ids of which the second fails, the
        // third is still requested and the second's code is returned; of several failures the last
        // one counts.
        for (const DWORD id : ids) {
            VARIANT_BOOL started = VARIANT_FALSE;
            hr = ReadParameterFromDevice(CFdtVariant(id), &started);
            if (FAILED(hr))
                result = hr;
        }
        return result;
    });
}

// Parses a relation list and passes its pairs on. With record set, the pairs are collected even
// when this thread has no open batch, which is what the registration of all relations asks for.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ProcessRelations(DWORD ownerId, OLECHAR* text, BOOL record, DWORD reason)
{
    using namespace kofdt::relation;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // While relations are suspended the list is not even parsed, so a malformed one also gives
        // S_OK.
        if (m_relations.suspended.load())
            return S_OK;
        std::vector<SRelationPair> pairs;
        RETURN_IF_FAILED(ParseRelationList(text ? std::u16string_view(text) : std::u16string_view(), pairs));
        return RunRelationPairs(ownerId, pairs, record, reason);
    });
}

// Decides for each pair whether it is collected, run or both. In an open batch it is only
// collected and waits for the replay in UpdateBatch. Without a batch it runs at once, and with
// record set it is collected first.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::RunRelationPairs(DWORD ownerId,
                                                             const std::vector<kofdt::relation::SRelationPair>& pairs,
                                                             BOOL record, DWORD reason)
{
    using namespace kofdt::relation;
    // The relations' changes reach the frame as one modification (a channel has no batch).
    const bool dataChangeBatch = !m_relations.noDataChangeBatch.load();
    // The flag was read once into a local, so the closing call matches this one even if
    // noDataChangeBatch changes while the pairs run.
    if (dataChangeBatch)
        owner().OnDataChangeBatch(true);
    // Closes the owner's batch from a destructor, so an exception out of an action cannot leave it
    // open.
    struct close_batch {
        CkoFDT_ParameterHandlerImpl& handler;
        bool open;
        ~close_batch()
        {
            if (open)
                handler.owner().OnDataChangeBatch(false);
        }
    } closer{*this, dataChangeBatch};

    HRESULT result = S_OK;
    for (const SRelationPair& pair : pairs) {
        if (!IsKnownKind(pair.kind))
            continue;
        // This thread's batch: another thread's open batch neither collects nor holds back these pairs.
        const bool batchOpen = m_relations.IsBatchOpen();
        // A pair that Record turns down is skipped altogether: it is not run here, even when no
        // batch is open.
        bool refused = false;
        if (record || batchOpen)
            refused = !m_relations.Record(pair.kind, pair.relatedId, reason, ownerId);
        if (batchOpen || refused)
            continue;
        // A failed action does not keep the remaining pairs from running; the last failure is what
        // the caller sees.
        const HRESULT hr = RunRelationAction(pair.kind, ownerId, pair.relatedId, reason);
        if (FAILED(hr))
            result = hr;
    }
    return result;
}

// Maps a relation kind to its action. Most actions first ask an Evaluate hook for the new aspect
// and then write it to the related parameter; the read-online and notify kinds ask no hook.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::RunRelationAction(DWORD kind, DWORD ownerId, DWORD relatedId,
                                                              DWORD reason)
{
    using namespace kofdt::relation;
    switch (kind) {
    case kReadOnline:
        return ApplyReadOnlineRelation(relatedId);
    case kInactive:
        return ApplyInactiveRelation(ownerId, relatedId, reason);
    case kWriteAccess:
        return ApplyWriteAccessRelation(ownerId, relatedId, reason);
    case kEnumeration:
        return ApplyEnumerationRelation(ownerId, relatedId, reason);
    case kValue:
        return ApplyValueRelation(ownerId, relatedId, reason);
    case kDefault:
        return ApplyDefaultRelation(ownerId, relatedId, reason);
    case kMaximum:
        return ApplyMaximumRelation(ownerId, relatedId, reason);
    case kMinimum:
        return ApplyMinimumRelation(ownerId, relatedId, reason);
    case kUnit:
        return ApplyUnitRelation(ownerId, relatedId, reason);
    case kNotify10011:
        // The two notify kinds change nothing in the related parameter. They send its plain id,
        // not the pair that the value and enumeration events carry.
        return FireRelationEvent(kEventNotify10011, relatedId, false);
    case kNotify10010:
        return FireRelationEvent(kEventNotify10010, relatedId, false);
    default:
        return S_OK;
    }
}

// Collects the relations of all parameters afresh. Without an open batch on this thread, each
// newly recorded pair is also run at once, with the registration reason.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::RegisterAllRelations()
{
    using namespace kofdt::relation;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // Comes before the lists are processed, because that fills the collection again.
        m_relations.ClearPending();
        // The lists are copied under the lock and evaluated without it: relations set parameters.
        struct entry {
            DWORD id;
            std::u16string text;
        };
        std::vector<entry> lists = ReadParams([](const CParamCollection& params) {
            std::vector<entry> found;
            for (const auto& [id, stored] : params) {
                const std::u16string_view text = ExpressionText(stored.expression);
                // The text is copied into a string of its own because the view refers to the
                // stored record, which may change once the lock is released.
                if (HasKey(text, kRelationKey))
                    found.push_back({id, std::u16string(text)});
            }
            return found;
        });
        // The results are dropped on purpose of the loop's reach: a list that cannot be parsed or
        // a failed action does not keep later parameters from being registered.
        for (entry& list : lists)
            ProcessRelations(list.id, list.text.data(), TRUE, kReasonRegistration);
        return S_OK;
    });
}

// Opens or closes one level of this thread's batch. Calls must come in pairs; for begin, begin,
// end, end only the last call gets past EndBatch and replays what was collected.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::UpdateBatch(bool begin)
{
    using namespace kofdt::relation;
    // The batch is the calling thread's (the writer rule in koParamHandler.h). Relations set during
    // its replay run their own set path, whose batch calls do nothing here.
    // A begin whose entry cannot be made raises std::bad_alloc before anything is open, so the set
    // around it fails as a whole.
    if (begin) {
        // A true answer means that another thread has a batch open. It is only reported: the call
        // still succeeds and the set goes on.
        if (m_relations.BeginBatch())
            ::platform::detail::report_failure(RPC_E_WRONG_THREAD, __FILE__, __LINE__,
                                               "UpdateBatch: a set entered another thread's open batch; "
                                               "its relations run on their own thread");
        return S_OK;
    }
    if (!m_relations.EndBatch())
        return S_OK;
    // The outermost batch ends: every collected relation is evaluated once, in kind order, with the
    // parameter that named it as owner.
    detail::end_replay replay(m_relations);
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // The loop runs over a copy, so it does not depend on the collection staying unchanged
        // while the actions set parameters.
        const auto pending = m_relations.PendingCopy();
        // Kinds count from 1 and the lists from 0, so kind 1 is in pending[0]. All parameters'
        // relations of one kind run before the next kind starts.
        for (DWORD kind = 1; kind <= kKindCount; ++kind)
            for (const SPendingRelation& relation : pending[kind - 1]) {
                const std::vector<SRelationPair> pair{{kind, relation.relatedId}};
                // Tested for each relation, because RunRelationPairs does not look at the flag
                // itself; a suspension during the replay skips whatever is left. The result is
                // ignored, so one failure does not end the replay.
                if (!m_relations.suspended.load())
                    RunRelationPairs(relation.ownerId, pair, FALSE, relation.reason);
            }
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// Actions of the relation kinds
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::FireRelationEvent(LONG eventId, ULONG id, bool asPair)
{
    CComPtr<IkoFdtActiveXContainer> container;
    if (FAILED(QueryOwnerInterface(&container)) || !container)
        return S_OK;  // no open controls to tell (every HART channel)
    CFdtVariant data(id);
    // For id 17 the data is either the plain id 17 or, as a pair, the array [17, VT_EMPTY]; the
    // receiver has to expect the form that belongs to the event.
    if (asPair) {
        RETURN_IF_FAILED(kofdt::relation::detail::MakeIdPair(id, data.put()));
    }
    VARIANT event;
    VariantInit(&event);
    event.vt = VT_I4;
    event.lVal = eventId;
    // The container's answer is returned, so an action that fires an event can fail because of it.
    return container->FireActiveXEvent(event, data);
}

// Reads one aspect of the related parameter, chosen by its PIF_ bit, through the owner's interface
// and not from the stored record. An owner that answers success with a null pointer is treated as
// having no such interface.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetRelatedAttribute(DWORD id, DWORD bit, VARIANT* value)
{
    CComPtr<IkoFdtParameterInfo> info;
    const HRESULT hr = QueryOwnerInterface(&info);
    if (FAILED(hr) || !info)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    VARIANT attribute;
    VariantInit(&attribute);
    attribute.vt = VT_I4;
    attribute.lVal = static_cast<LONG>(bit);
    return info->GetParameterAttribute(CFdtVariant(id), attribute, value);
}

// Counterpart of GetRelatedAttribute, with the same error rules. It changes one aspect and fires
// no relation event itself; an action that needs one does so afterwards.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetRelatedAttribute(DWORD id, DWORD bit, const VARIANT& value)
{
    CComPtr<IkoFdtParameterInfo> info;
    const HRESULT hr = QueryOwnerInterface(&info);
    if (FAILED(hr) || !info)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    VARIANT attribute;
    VariantInit(&attribute);
    attribute.vt = VT_I4;
    attribute.lVal = static_cast<LONG>(bit);
    return info->SetParameterAttribute(CFdtVariant(id), attribute, value);
}

// Fetches the flag word that the flag relations modify. The output is written only on success, so
// after a failure the caller's variable keeps its value and must not be used as flags.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetRelatedFlags(DWORD id, DWORD* flags)
{
    CFdtVariant value;
    RETURN_IF_FAILED(GetRelatedAttribute(id, PIF_FLAGS, value.get()));
    ULONG number = 0;
    RETURN_IF_FAILED(VariantToUInt(value.get(), &number));
    *flags = number;
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyReadOnlineRelation(DWORD relatedId)
{
    LONG state = 0;
    RETURN_IF_FAILED(owner().GetOwnerDtmState(&state));
    // Offline, or with device reads switched off, there is nothing to do and the relation
    // succeeds.
    if (state != kofdt::relation::kStateOnline || m_relations.noDeviceRead.load())
        return S_OK;
    VARIANT_BOOL started = VARIANT_FALSE;
    // Whether a read was really started is not passed on; the caller gets only the result code.
    return ReadDeviceParameter(CFdtVariant(relatedId), &started);
}

// Sets or clears PF_UNCHECKED on the related parameter according to the hook's answer. A failure
// to read or write the flags is not reported.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyInactiveRelation(DWORD ownerId, DWORD relatedId, DWORD reason)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IkoFdtParameterHandler4> handler;
        if (FAILED(QueryOwnerInterface(&handler)) || !handler)
            return E_POINTER;
        // Must start as FALSE: the default hook leaves it alone, so flags change only where an
        // override sets it.
        BOOL apply = FALSE;
        const HRESULT answer = EvaluateInactiveRelation(handler.p, ownerId, relatedId, reason, &apply);
        if (!apply)
            return S_OK;
        DWORD flags = 0;
        if (FAILED(GetRelatedFlags(relatedId, &flags)))
            return S_OK;
        // The whole flag word is written, hence the read before it, which keeps the other bits.
        // Only an answer of exactly S_OK sets the mark; S_FALSE clears it, and so does a failure
        // code.
        SetParameterFlags(relatedId, answer == S_OK ? (flags | PF_UNCHECKED) : (flags & ~PF_UNCHECKED));
        return S_OK;
    });
}

// Works like the inactive relation, but takes its answer from a bit and reports failures in
// reading or writing the flags.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyWriteAccessRelation(DWORD ownerId, DWORD relatedId, DWORD reason)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IkoFdtParameterHandler4> handler;
        if (FAILED(QueryOwnerInterface(&handler)) || !handler)
            return E_POINTER;
        BOOL apply = FALSE;
        // The hook answers access bits, not a result: 0x2 in the low byte makes the parameter writable.
        const DWORD bits =
            static_cast<DWORD>(EvaluateWriteAccessRelation(handler.p, ownerId, relatedId, reason, &apply)) & 0xFF;
        if (!apply)
            return S_OK;
        DWORD flags = 0;
        RETURN_IF_FAILED(GetRelatedFlags(relatedId, &flags));
        // An answer of 2 or 3 contains bit 0x2 and sets PF_EDITABLE; 0 or 1 clears it. The other
        // flags are carried over.
        HRESULT hr = SetParameterFlags(relatedId, (bits & 0x2) ? (flags | PF_EDITABLE) : (flags & ~PF_EDITABLE));
        return FAILED(hr) ? hr : S_OK;
    });
}

// Gives the related parameter a new enumeration list. The steps depend on their order: store the
// list, have it translated, then tell the controls, so that they find the new list when the event
// arrives.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyEnumerationRelation(DWORD ownerId, DWORD relatedId, DWORD reason)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IkoFdtParameterHandler4> handler;
        if (FAILED(QueryOwnerInterface(&handler)) || !handler)
            return E_POINTER;
        CFdtVariant list;
        HRESULT hr = EvaluateEnumerationRelation(handler.p, ownerId, relatedId, reason, list.get());
        // A failed hook and an empty list end alike, so the default hook's E_NOTIMPL reaches the
        // caller as E_INVALIDARG and the old list stays.
        if (FAILED(hr) || list.vt() == VT_EMPTY)
            return E_INVALIDARG;
        RETURN_IF_FAILED(SetRelatedAttribute(relatedId, PIF_ENUMERATION, list));
        // Gets only the id, not the list, so it has to follow the write above.
        RETURN_IF_FAILED(GetTranslatedEnumList(relatedId));
        hr = FireRelationEvent(kofdt::relation::kEventEnumeration, relatedId, true);
        return FAILED(hr) ? hr : S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyValueRelation(DWORD ownerId, DWORD relatedId, DWORD reason)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IkoFdtParameterHandler4> handler;
        if (FAILED(QueryOwnerInterface(&handler)) || !handler)
            return E_POINTER;
        CFdtVariant value;
        // On failure the related parameter is not touched.
        RETURN_IF_FAILED(EvaluateValueRelation(handler.p, ownerId, relatedId, reason, value.get()));
        // The whole set path, the related parameter's own expressions included.
        HRESULT hr = SetParameterValue(CFdtVariant(relatedId), value);
        return FAILED(hr) ? hr : S_OK;
    });
}

// Common body of the default, maximum and minimum relations, which differ only in the hook they
// ask and the attribute they write.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyLimitRelation(DWORD kind, DWORD ownerId, DWORD relatedId,
                                                               DWORD reason)
{
    using namespace kofdt::relation;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IkoFdtParameterHandler4> handler;
        if (FAILED(QueryOwnerInterface(&handler)) || !handler)
            return E_POINTER;
        CFdtVariant aspect;
        HRESULT hr = S_OK;
        DWORD field = 0;
        switch (kind) {
        case kDefault:
            hr = EvaluateDefaultRelation(handler.p, ownerId, relatedId, reason, aspect.get());
            field = PIF_DEFAULT;
            break;
        case kMaximum:
            hr = EvaluateMaximumRelation(handler.p, ownerId, relatedId, reason, aspect.get());
            field = PIF_MAX;
            break;
        // Stands for the minimum; the three callers pass kDefault, kMaximum or kMinimum, and any
        // further kind would need its own case here.
        default:
            hr = EvaluateMinimumRelation(handler.p, ownerId, relatedId, reason, aspect.get());
            field = PIF_MIN;
            break;
        }
        RETURN_IF_FAILED(hr);
        // Only the attribute is written; unlike the enumeration and unit relations, no event
        // follows.
        hr = SetRelatedAttribute(relatedId, field, aspect);
        return FAILED(hr) ? hr : S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyDefaultRelation(DWORD ownerId, DWORD relatedId, DWORD reason)
{
    return ApplyLimitRelation(kofdt::relation::kDefault, ownerId, relatedId, reason);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyMaximumRelation(DWORD ownerId, DWORD relatedId, DWORD reason)
{
    return ApplyLimitRelation(kofdt::relation::kMaximum, ownerId, relatedId, reason);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyMinimumRelation(DWORD ownerId, DWORD relatedId, DWORD reason)
{
    return ApplyLimitRelation(kofdt::relation::kMinimum, ownerId, relatedId, reason);
}

// Renews a unit that is stored as text. A unit of another type, such as a parameter id, is left as
// it is and only the value event goes out.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyUnitRelation(DWORD ownerId, DWORD relatedId, DWORD reason)
{
    using namespace kofdt::relation;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CFdtVariant current;
        // A unit attribute that cannot be read counts as not being text, so it leads to the event
        // and not to an error.
        const bool textUnit = SUCCEEDED(GetRelatedAttribute(relatedId, PIF_UNIT, current.get())) &&
                              current.vt() == VT_BSTR;
        if (!textUnit) {
            const HRESULT hr = FireRelationEvent(kEventValue, relatedId, true);
            return FAILED(hr) ? hr : S_OK;
        }
        CComPtr<IkoFdtParameterHandler4> handler;
        if (FAILED(QueryOwnerInterface(&handler)) || !handler)
            return E_NOINTERFACE;
        BSTR unit = nullptr;
        HRESULT hr = EvaluateUnitRelation(handler.p, ownerId, relatedId, reason, &unit);
        // Takes over the string before the result is tested, so it is freed even if the hook
        // allocated it and then failed.
        platform::unique_bstr owned(unit);
        RETURN_IF_FAILED(hr);
        CFdtVariant text;
        text.value().vt = VT_BSTR;
        // Releasing hands the string to the variant, which leaves it with a single owner.
        text.value().bstrVal = owned.release();
        RETURN_IF_FAILED(SetRelatedAttribute(relatedId, PIF_UNIT, text));
        // Both events follow the write, so a control that asks for the unit on receiving one gets
        // the new text. If this event fails, the device value event is not sent.
        RETURN_IF_FAILED(FireRelationEvent(kEventValue, relatedId, true));
        hr = FireRelationEvent(kEventDeviceValue, relatedId, true);
        return FAILED(hr) ? hr : S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// Default relation hooks
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateInactiveRelation(IkoFdtParameterHandler4*, DWORD, DWORD, DWORD,
                                                                     BOOL* apply)
{
    // Does not write to apply, so ApplyInactiveRelation keeps its FALSE and changes nothing. An
    // override has to set it to TRUE for its answer to count.
    return apply ? S_FALSE : S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateWriteAccessRelation(IkoFdtParameterHandler4*, DWORD, DWORD,
                                                                        DWORD, BOOL* apply)
{
    // The 2 is the writable bit, not a result code. It has no effect by itself, because apply is
    // left untouched here too.
    return apply ? 2 : 0;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateEnumerationRelation(IkoFdtParameterHandler4*, DWORD, DWORD,
                                                                        DWORD, VARIANT* enumeration)
{
    // A list cannot be derived from the owner's value, so this kind works only with an override.
    return enumeration ? E_NOTIMPL : E_INVALIDARG;
}

// Source of the default value, limit and unit hooks: the current value of the parameter that
// carries the relation, read through the handler interface.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetRelationValue(IkoFdtParameterHandler4* handler, DWORD ownerId,
                                                             VARIANT* value)
{
    if (!handler)
        return E_POINTER;
    return handler->GetParameterValue(CFdtVariant(ownerId), value);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateValueRelation(IkoFdtParameterHandler4* handler, DWORD ownerId,
                                                                  DWORD, DWORD, VARIANT* value)
{
    // By default the related parameter simply follows its owner: an owner value of 12.5 is set as
    // 12.5.
    return GetRelationValue(handler, ownerId, value);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateDefaultRelation(IkoFdtParameterHandler4* handler, DWORD ownerId,
                                                                    DWORD, DWORD, VARIANT* value)
{
    return GetRelationValue(handler, ownerId, value);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateMinimumRelation(IkoFdtParameterHandler4* handler, DWORD ownerId,
                                                                    DWORD, DWORD, VARIANT* value)
{
    return GetRelationValue(handler, ownerId, value);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateMaximumRelation(IkoFdtParameterHandler4* handler, DWORD ownerId,
                                                                    DWORD, DWORD, VARIANT* value)
{
    // Reads into a local first, so a failed read leaves the caller's variant as it was. A null
    // output is accepted, and the result then only tells whether the value could be read.
    CFdtVariant current;
    RETURN_IF_FAILED(GetRelationValue(handler, ownerId, current.get()));
    if (value) {
        // The old content is freed before the plain structure copy overwrites it, and Detach gives
        // up the local's ownership, so the content is not freed twice.
        VariantClear(value);
        *value = current.Detach();
    }
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateUnitRelation(IkoFdtParameterHandler4* handler, DWORD ownerId,
                                                                 DWORD, DWORD, BSTR* unit)
{
    CFdtVariant current;
    RETURN_IF_FAILED(GetRelationValue(handler, ownerId, current.get()));
    // Only a text value can serve as unit text; a number is refused, not converted.
    if (current.vt() != VT_BSTR)
        return DISP_E_TYPEMISMATCH;
    if (!unit)
        return E_POINTER;
    // The caller gets a string of its own, as the local value ends with this method. Copying by
    // length keeps embedded nulls, and a null BSTR, whose length is 0, becomes an empty string, so
    // a null result below means out of memory.
    const BSTR text = current.value().bstrVal;
    *unit = SysAllocStringLen(text, SysStringLen(text));
    return *unit ? S_OK : E_OUTOFMEMORY;
}
