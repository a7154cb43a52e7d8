// Relations between parameters: the text forms of a parameter's expression field and the
// bookkeeping of the relations that a set batch collects. The operations of the handler that use
// them are in koParamHandlerRelations.h.
//
// An expression text may hold an update list "update(id,id,...)" (parameters read from the device
// when this one changes) and a relation list "relation(kind,id,kind,id,...)" (an aspect of each
// related parameter follows this one); the text before each key is ignored.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/oleauto.h"

namespace kofdt::relation {

// Relation kinds as written in a relation list.
enum Kind : DWORD {
    kReadOnline = 1,    // reads the related parameter from the device while online
    kInactive = 2,      // flag PF_UNCHECKED (0x8)
    kWriteAccess = 3,   // flag PF_EDITABLE (0x1)
    kEnumeration = 4,   // enumeration list
    kValue = 5,         // current value, through the whole set path
    kDefault = 6,       // default value
    kMaximum = 7,       // maximum
    kMinimum = 8,       // minimum
    kUnit = 9,          // unit
    kNotify10011 = 10,  // control event 10011 with the id
    kNotify10010 = 11,  // control event 10010 with the id
};
inline constexpr DWORD kKindCount = 11;
inline constexpr bool IsKnownKind(DWORD kind) noexcept { return kind >= kReadOnline && kind <= kKindCount; }

// Why expressions are evaluated; handed to every action and hook.
inline constexpr DWORD kReasonApplied = 1;       // a value of the owner was applied
inline constexpr DWORD kReasonFromDevice = 2;    // a value of the owner arrived from the device
inline constexpr DWORD kReasonRegistration = 3;  // RegisterAllRelations

// The lists of ProcessParameterExpressions.
inline constexpr DWORD kUpdateList = 0x1;
inline constexpr DWORD kRelationList = 0x2;

// Control events the relation actions send.
inline constexpr LONG kEventValue = 9985;          // 0x2701 [id, VT_EMPTY]
inline constexpr LONG kEventDeviceValue = 9997;    // 0x270D [id, VT_EMPTY]
inline constexpr LONG kEventEnumeration = 10002;   // 0x2712 [id, VT_EMPTY]
inline constexpr LONG kEventNotify10010 = 10010;   // 0x271A id
inline constexpr LONG kEventNotify10011 = 10011;   // 0x271B id

// The DTM state in which read-online relations read.
inline constexpr LONG kStateOnline = 12;

// How deep expression evaluations may nest (a value relation sets its related parameter, whose
// own expressions run inside; a device value stored runs its update list again). Relations that
// lead back to a parameter being processed stop here instead of recursing without end.
inline constexpr DWORD kMaxNestingDepth = 16;

inline constexpr std::u16string_view kUpdateKey = u"update(";
inline constexpr std::u16string_view kRelationKey = u"relation(";

// One pair of a relation list.
struct SRelationPair {
    DWORD kind = 0;
    DWORD relatedId = 0;
    friend bool operator==(const SRelationPair&, const SRelationPair&) = default;
};

// A number of a list: leading white space skipped, an optional sign, then digits up to the first
// other character; no digits read as 0. The 32-bit signed result (clamped beyond its range) is
// answered with the same bits unsigned, so "-1" names 0xFFFFFFFF.
DWORD ReadNumber(std::u16string_view token) noexcept;

// The ids of the update list in text. E_INVALIDARG when text lacks "update(" or has seven
// characters or fewer. A token ends at the next "," anywhere in the rest of the text, else at the
// next ")", else at the end; the list ends after the token whose separator is the last character
// or that reaches the end. So in "update(1021)relation(4,1020)" the list reads 1021 and 1020.
HRESULT ParseUpdateList(std::u16string_view text, std::vector<DWORD>& ids);

// The pairs of the relation list in text, kinds as written (unknown kinds included). E_INVALIDARG
// when text lacks "relation(". A kind token ends at the next ","; without one, or when it is the
// last character, the list ends (a kind without an id is dropped). The id token ends as in
// ParseUpdateList.
HRESULT ParseRelationList(std::u16string_view text, std::vector<SRelationPair>& pairs);

// The text of an expression field: a VT_BSTR's text, or empty for anything else.
std::u16string_view ExpressionText(const VARIANT& expression) noexcept;
inline bool HasKey(std::u16string_view text, std::u16string_view key) noexcept
{
    return text.find(key) != std::u16string_view::npos;
}

// One relation collected during a batch, with the parameter whose list named it.
struct SPendingRelation {
    DWORD relatedId = 0;
    DWORD reason = 0;
    DWORD ownerId = 0;
};

// The relation state of one handler, under the handler's writer rule (koParamHandler.h). The
// marks are the handler's and atomic. A set batch, its pending lists, its replay mark and the
// nesting depth of evaluations belong to the thread that runs them: every operation below that is
// not a mark works on the calling thread's entry. A small lock guards the entries and is held only
// while one is read or changed, never over a call. An entry is dropped when its thread has nothing
// open and no pairs recorded, or when the thread ends.
class CRelationState {
public:
    CRelationState();
    CRelationState(const CRelationState&) = delete;
    CRelationState& operator=(const CRelationState&) = delete;
    ~CRelationState();

    // Records a pair in the list of its kind. Kinds 1 to 9 and 11 take a related id once (the first
    // reason and owner stay); kind 10 takes one pair only, whatever the id. False when the pair was
    // refused as a duplicate or its kind is unknown.
    bool Record(DWORD kind, DWORD relatedId, DWORD reason, DWORD ownerId);
    // Empties the eleven lists.
    void ClearPending();
    // A copy of the list of a kind (1 to 11).
    std::vector<SPendingRelation> Pending(DWORD kind) const;
    // A copy of all lists, for a replay that may change them.
    std::array<std::vector<SPendingRelation>, kKindCount> PendingCopy() const;

    // A begin of UpdateBatch: nothing while the thread replays; otherwise the batch opens or nests,
    // and an outermost begin empties the lists. True when that outermost begin found another
    // thread's batch open (or replaying).
    bool BeginBatch();
    // An end of UpdateBatch: true when the outermost batch ended; its lists are then to be replayed
    // and EndReplay called. False for a nested end, an end without a batch or during a replay (a
    // nested end only counts).
    bool EndBatch();
    // The replay is over: the replay mark is cleared and the depth falls to 0.
    void EndReplay() noexcept;
    // Relations are recorded, not evaluated.
    bool IsBatchOpen() const;

    // One more evaluation inside the running ones; false, and nothing counted, at limit.
    bool EnterNesting(DWORD limit);
    void LeaveNesting() noexcept;

    std::atomic<bool> noDeviceRead{false};       // read-online relations read nothing
    std::atomic<bool> noDataChangeBatch{false};  // ProcessRelations opens no data-change batch
    std::atomic<bool> suspended{false};          // ProcessRelations does nothing

    struct SShared;

private:
    std::shared_ptr<SShared> m_shared;  // shared with the threads' ends, which drop their entries
};

}  // namespace kofdt::relation
