// The parameter handler: `CkoFDT_ParameterHandlerImpl<Owner>`, the one implementation of the
// parameter model, mixed into the device DTM and into every HART channel (Owner derives from it).
// Each owner has its own handler with its own `CParamCollection`.
//
// Owner contract (checked where used, at compile time):
//   - `IUnknown* GetControllingUnknown()`: the owner object's IUnknown, no reference added. The
//     handler asks it for the object's other interfaces. The owner also supplies IUnknown itself
//     (QueryInterface, AddRef, Release), as its COM object root does.
//   - Hooks with default bodies: the handler calls them on the owner (`owner().Hook(...)`), so a
//     member of the same name in Owner replaces the default. Here: `OnParameterTrace(text)` (the
//     owner's error report; a plain text, never a format); the set path's `OnSetParameter`,
//     `OnDataChangeBatch`, `OnDataSetModified` and `OnParameterProgress`, and the handler's own
//     `UpdateBatch`, `WriteAuditEntry` and `SetModifiedState`, which the set path also calls on
//     the owner; the relations' `GetOwnerDtmState`. A new hook is added the same way.
//
// The writer rule. Every operation may be called on any thread at any time, by readers and writers
// alike: the device DTM is free-threaded, and its frame threads, its DTM thread (device values of
// uploads and refresh reads) and its controls all set values. The handler guards its own state, and
// no lock of it is held while it calls out (callbacks, set hook, control events, the frame, the
// owner's hooks, other objects):
//   - The collection: one reader/writer lock per handler. Only the raw record operations (slots 42
//     to 54), `ReadParams`/`WriteParams` and `SwapParamCollection` take it, each for the one
//     operation; everything else is composed of them. A new collection (rebuild, load) is built aside
//     and swapped in; the old records are freed after the lock is given back, and no reader ever
//     holds a pointer to a stored record outside the lock.
//   - A set batch and its relation bookkeeping (pending lists, replay, nesting depth) belong to the
//     thread that runs the set: each thread has its own, in the relation state under a small lock
//     held only while an entry is read or changed. Relations collected on a thread are replayed on
//     that thread at its outermost end, never by another. A thread whose set begins while another
//     thread's batch is open does not enter that batch; the overlap is reported through the failure
//     trace (RPC_E_WRONG_THREAD), because the relations of the two writers then act in an order left
//     to timing.
//   - Marks and counters (upload and suspension marks, transfer abort, progress, data-set state,
//     format options) are atomic; the access subscriptions have a lock of their own.
// Two threads setting the same parameter at once each run the whole path: the last store wins, and
// each runs its own relations.
//
// Exceptions: no exception leaves a method of the handler's interfaces or a raw record operation;
// each answers the HRESULT (platform::com_boundary). The definition calls (AddXxxParameter) raise the
// COM support exception when memory runs out, as the owner's construction expects.
//
// How the other parts of the model plug in: the class below declares every operation of the
// interface and of the class in slot order. Each area defines its operations out of the class in a
// header of its own under param/handler/ (`template <class Owner> HRESULT
// CkoFDT_ParameterHandlerImpl<Owner>::X(...)`), listed in param/handler/koParamHandlerBodies.h. A
// part adds its header to that list, its interface to the base list and to koParamInterfaces.h, and
// its state to the marked section of the class. Operations outside the slot list (ApplyParameter,
// UpdateBatch, SetModifiedState, ...) are declared in that section too.
//
// Instantiation: this header declares the class only, so that an includer does not compile the
// bodies. Each owner declares `extern template class CkoFDT_ParameterHandlerImpl<Owner>;` right
// after its class, and exactly one .cpp of it includes param/handler/koParamHandlerBodies.h and
// instantiates `template class CkoFDT_ParameterHandlerImpl<Owner>;` (an owner used by one .cpp
// only, such as a test's own, does both there). The two document operations are member templates,
// which a class instantiation leaves out, so that an owner without parameter documents never
// compiles them; an owner with them instantiates both there as well
// (`template HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParametersDocument<Owner>(BSTR*);`).
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "param/koParamDeviceAccess.h"
#include "dtm/koFdtDtmContract.h"
#include "param/koParamInterfaces.h"
#include "platform/xml.h"
#include "param/koParamDocument.h"
#include "runtime/koFdtVariant.h"
#include "param/koParamCollection.h"
#include "param/koParamDefinition.h"
#include "param/koParamRelations.h"
#include "platform/com.h"

struct IXMLDOMDocument2;

namespace kofdt {
// An owner with the device DTM's parameter documents: the hooks of the document owner contract
// (param/handler/koParamHandlerDocument.h). The document operations exist only for such an owner,
// so an explicit instantiation for another owner (a HART channel) leaves them out.
template <class Owner>
concept has_parameter_documents =
    requires(Owner& owner, LONG* state, BSTR text, BSTR* out, IXMLDOMDocument2** document, VARIANT_BOOL* loaded) {
        owner.GetState(state);
        owner.GetUserLevel();
        owner.IsDataModified();
        owner.GetDeviceTypeXml(out);
        owner.GetChannelReferences(out);
        owner.LoadXMLDocument(text, document, loaded);
        owner.LockDataSet(true);
        owner.ReleaseDataSetLock();
        owner.IsDataSetLocked();
    };
}  // namespace kofdt

// out becomes VT_ARRAY|VT_VARIANT holding a one-dimensional array (lower bound 0) of copies of
// first and second. E_OUTOFMEMORY when the array cannot be made; a failure placing an element is
// answered and out is left as it was. E_POINTER for a null out.
HRESULT MakeVariantPair(VARIANT first, VARIANT second, VARIANT* out);

template <class Owner>
class CkoFDT_ParameterHandlerImpl : public IkoFdtParameterHandler4,
                                    public IkoFdtParameterValidation,
                                    public IkoFdtParameterInfo,
                                    public IkoFdtParametersImportExport,
                                    public IkoFdtOnlineParameter {
public:
    CkoFDT_ParameterHandlerImpl() = default;
    CkoFDT_ParameterHandlerImpl(const CkoFDT_ParameterHandlerImpl&) = delete;
    CkoFDT_ParameterHandlerImpl& operator=(const CkoFDT_ParameterHandlerImpl&) = delete;

    // -----------------------------------------------------------------------------------------
    // IDispatch (3 to 6): no type information
    // -----------------------------------------------------------------------------------------
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    // -----------------------------------------------------------------------------------------
    // IkoFdtParameterHandler4 (7 to 24)
    // -----------------------------------------------------------------------------------------
    HRESULT ReadDeviceParameter(VARIANT id, VARIANT_BOOL* result) override;                     // 7
    HRESULT WriteDeviceParameter(VARIANT id, VARIANT value, VARIANT_BOOL* result) override;     // 8
    HRESULT GetParameterInfo(VARIANT id, VARIANT* value, BSTR* name, VARTYPE* vt, VARIANT* minValue,
                             VARIANT* maxValue, VARIANT* defaultValue, VARIANT* flags) override;  // 9
    HRESULT DeviceParameterResponse(VARIANT_BOOL success, VARIANT id, VARIANT value,
                                    BSTR errorText) override;                                     // 10
    HRESULT GetParameterAddress(VARIANT id, VARIANT* address) override;                          // 11
    HRESULT SetParameterValueAndFlags(VARIANT id, VARIANT* value, VARIANT* flags) override;      // 12
    HRESULT GetParameterValue(VARIANT id, VARIANT* value) override;                              // 13
    HRESULT SetParameterValue(VARIANT id, VARIANT value) override;                               // 14
    HRESULT SetParameterAddress(VARIANT id, VARIANT address) override;                           // 15
    HRESULT GetParameterKind(VARIANT id, VARIANT* kind) override;                                // 16
    HRESULT PersistDataHook(VARIANT_BOOL* result) override;                                      // 17
    HRESULT LoadParameters(IUnknown* stream, VARIANT_BOOL* result) override;                     // 18
    HRESULT SaveParameters(IUnknown* stream, VARIANT_BOOL* result) override;                     // 19
    HRESULT UploadAllParameters(BSTR requestText, VARIANT_BOOL* result) override;                // 20
    HRESULT DownloadAllParameters(BSTR requestText, VARIANT_BOOL* result) override;              // 21
    HRESULT RequestTransferCancel(VARIANT_BOOL* result) override;                                // 22
    HRESULT ReadParameterFromDevice(VARIANT id, VARIANT_BOOL* result) override;                  // 23
    HRESULT WriteParameterToDevice(VARIANT id, VARIANT value, VARIANT_BOOL* result) override;    // 24

    // -----------------------------------------------------------------------------------------
    // Virtual operations of the class (the destructor, then 26 to 54); ids are plain numbers
    // -----------------------------------------------------------------------------------------
    virtual ~CkoFDT_ParameterHandlerImpl() = default;

    virtual HRESULT GetParameterDescription(ULONG id, VARIANT* value, BSTR* name, VARTYPE* vt, VARIANT* minValue,
                                            VARIANT* maxValue, VARIANT* defaultValue, ULONG* flags);  // 26
    // Writes value (changed to the stored type with the platform's VariantChangeType) and/or the flag
    // word, with no callbacks, notices or relations. A value that does not convert writes nothing.
    virtual HRESULT SetValueAndFlags(ULONG id, VARIANT* value, DWORD* flags);                   // 27
    virtual HRESULT GetParameterCount(ULONG* count);                                              // 28
    virtual HRESULT GetParameterIdByIndex(ULONG index, ULONG* id);                                // 29
    virtual HRESULT GetDisplayString(VARIANT id, VARIANT value, BSTR* text);                      // 30
    virtual HRESULT ProcessParameterExpressions(DWORD id, DWORD which, DWORD reason);             // 31
    virtual HRESULT ProcessUpdateExpression(DWORD id, OLECHAR* text);                             // 32
    virtual HRESULT SetParameterFlags(DWORD id, DWORD flags);                                     // 33
    virtual HRESULT EvaluateInactiveRelation(IkoFdtParameterHandler4* handler, DWORD ownerId, DWORD relatedId,
                                             DWORD reason, BOOL* apply);                          // 34
    virtual HRESULT EvaluateWriteAccessRelation(IkoFdtParameterHandler4* handler, DWORD ownerId, DWORD relatedId,
                                                DWORD reason, BOOL* apply);                       // 35
    virtual HRESULT EvaluateEnumerationRelation(IkoFdtParameterHandler4* handler, DWORD ownerId, DWORD relatedId,
                                                DWORD reason, VARIANT* enumeration);              // 36
    virtual HRESULT EvaluateValueRelation(IkoFdtParameterHandler4* handler, DWORD ownerId, DWORD relatedId,
                                          DWORD reason, VARIANT* value);                          // 37
    virtual HRESULT EvaluateDefaultRelation(IkoFdtParameterHandler4* handler, DWORD ownerId, DWORD relatedId,
                                            DWORD reason, VARIANT* value);                        // 38
    virtual HRESULT EvaluateMaximumRelation(IkoFdtParameterHandler4* handler, DWORD ownerId, DWORD relatedId,
                                            DWORD reason, VARIANT* value);                        // 39
    virtual HRESULT EvaluateMinimumRelation(IkoFdtParameterHandler4* handler, DWORD ownerId, DWORD relatedId,
                                            DWORD reason, VARIANT* value);                        // 40
    virtual HRESULT EvaluateUnitRelation(IkoFdtParameterHandler4* handler, DWORD ownerId, DWORD relatedId,
                                         DWORD reason, BSTR* unit);                               // 41

    // Raw record operations on the handler's own collection (42 to 54). Each takes the lock for
    // itself; none calls out while holding it.
    // Replaces the stored value by a copy of value (no change of type). E_INVALIDARG for an absent id.
    virtual HRESULT SetValueRaw(DWORD id, VARIANT value);                                         // 42
    // A copy of the stored value into *value (which must be initialised). E_INVALIDARG for a null
    // pointer or an absent id.
    virtual HRESULT GetValueRaw(DWORD id, VARIANT* value);                                        // 43
    // CParamCollection::SetFields.
    virtual HRESULT SetParInfoFields(DWORD id, DWORD mask, const ParInfo& record);                // 44
    // CParamCollection::GetFields.
    virtual HRESULT GetParInfoFields(DWORD id, DWORD mask, ParInfo* record);                      // 45
    // CParamCollection::Insert: an id already present stays as it is; always S_OK unless memory
    // runs out.
    virtual HRESULT PutParInfo(const ParInfo& record);                                            // 46
    // E_INVALIDARG for an absent id.
    virtual HRESULT RemoveParameter(DWORD id);                                                    // 47
    virtual HRESULT RemoveAllParameters();                                                        // 48
    // E_INVALIDARG for a null pointer.
    virtual HRESULT GetParInfoCount(ULONG* count);                                                // 49
    // A copy of the whole record. E_INVALIDARG for a null pointer or an absent id.
    virtual HRESULT GetParInfo(DWORD id, ParInfo* record);                                        // 50
    // CParamCollection::GetAt.
    virtual HRESULT GetParInfoByIndex(LONG index, ParInfo* record);                               // 51
    // Calls the record's callback of phase 1 to 6 with (context, id), outside the lock, and answers
    // its result. E_INVALIDARG for an absent id or another phase; S_FALSE without a callback.
    virtual HRESULT CallParameterCallback(DWORD id, DWORD phase, IkoFdtParameterHandler4* context);  // 52
    // The position of id in ascending id order, -1 when absent.
    virtual LONG GetParameterIndex(DWORD id);                                                     // 53
    virtual bool ParameterExists(DWORD id);                                                       // 54

    // -----------------------------------------------------------------------------------------
    // IkoFdtParameterInfo (7 to 10)
    // -----------------------------------------------------------------------------------------
    // Declared after the class operations: overriders of a second base also take entries at the
    // end of the class's own table, which must not move the operations above.
    HRESULT GetParameterCountInfo(VARIANT* count) override;                                      // 7
    HRESULT GetParameterIdAt(VARIANT index, VARIANT* id) override;                                // 8
    HRESULT GetParameterAttribute(VARIANT id, VARIANT attribute, VARIANT* value) override;       // 9
    HRESULT SetParameterAttribute(VARIANT id, VARIANT attribute, VARIANT value) override;        // 10

    // -----------------------------------------------------------------------------------------
    // Parameter definition
    // -----------------------------------------------------------------------------------------
    // Limits, default and value as texts, changed to vt; a text that does not convert flags the
    // record PF_UNCHECKED. A negative address (no address) is stored empty and reported through
    // OnParameterTrace. A null collection builds the record and drops it; an id already present
    // keeps its first definition.
    void AddStringParameter(CParamCollection* collection, ULONG kind, ULONG id, LONG address, const char* name,
                            ULONG nameResourceId, VARTYPE vt, const char* minText, const char* maxText,
                            const char* defaultText, const char* valueText, BOOL persistent = TRUE,
                            ULONG flags = PF_DEFAULT_FLAGS, ULONG userLevel = 1, ULONG extraAttribute = 0,
                            const char* groupPath = nullptr, ULONG publishMask = 0, const char* description = nullptr,
                            USHORT checkKind = PCK_RANGE, const char* const* enumeration = nullptr, LONG unit = 0,
                            const char* expression = nullptr, ParamCallback onBeforeSet = nullptr,
                            ParamCallback onBeforeDeviceRead = nullptr, ParamCallback onBeforeDeviceWrite = nullptr,
                            ParamCallback onAfterSet = nullptr, ParamCallback onAfterDeviceRead = nullptr,
                            ParamCallback onAfterDeviceWrite = nullptr, const char* strId = nullptr,
                            ULONG itemKinds = 0, const char* typeInformation = nullptr,
                            const char* privateProperties = nullptr)
    {
        kofdt::DefineStringParameter(TraceSink(), collection, kind, id, address, name, nameResourceId, vt, minText,
                                     maxText, defaultText, valueText, checkKind, enumeration, unit,
                                     {persistent, flags, userLevel, extraAttribute, groupPath, publishMask,
                                      description, expression,
                                      {onBeforeSet, onBeforeDeviceRead, onBeforeDeviceWrite, onAfterSet,
                                       onAfterDeviceRead, onAfterDeviceWrite},
                                      strId, itemKinds, typeInformation, privateProperties});
    }

    // Limits, default and value as doubles; a number that does not fit vt, minimum above maximum, or
    // a default or value outside distinct limits flags the record PF_INVALID.
    void AddNumericParameter(CParamCollection* collection, ULONG kind, ULONG id, LONG address, const char* name,
                             ULONG nameResourceId, VARTYPE vt, double minValue, double maxValue, double defaultValue,
                             double value, BOOL persistent = TRUE, ULONG flags = PF_DEFAULT_FLAGS, ULONG userLevel = 1,
                             ULONG extraAttribute = 0, const char* groupPath = nullptr, ULONG publishMask = 0,
                             const char* description = nullptr, USHORT checkKind = PCK_RANGE,
                             const char* const* enumeration = nullptr, LONG unit = 0,
                             const char* expression = nullptr, ParamCallback onBeforeSet = nullptr,
                             ParamCallback onBeforeDeviceRead = nullptr, ParamCallback onBeforeDeviceWrite = nullptr,
                             ParamCallback onAfterSet = nullptr, ParamCallback onAfterDeviceRead = nullptr,
                             ParamCallback onAfterDeviceWrite = nullptr, const char* strId = nullptr,
                             ULONG itemKinds = 0, const char* typeInformation = nullptr,
                             const char* privateProperties = nullptr)
    {
        kofdt::DefineNumericParameter(TraceSink(), collection, kind, id, address, name, nameResourceId, vt, minValue,
                                      maxValue, defaultValue, value, checkKind, enumeration, unit,
                                      {persistent, flags, userLevel, extraAttribute, groupPath, publishMask,
                                       description, expression,
                                       {onBeforeSet, onBeforeDeviceRead, onBeforeDeviceWrite, onAfterSet,
                                        onAfterDeviceRead, onAfterDeviceWrite},
                                       strId, itemKinds, typeInformation, privateProperties});
    }

    // An enumeration: the list becomes VT_ARRAY|VT_BSTR, default and value VT_UI4, the address and
    // unit texts VT_BSTR (a null unit: none); no limits and no checks.
    void AddEnumerationParameter(CParamCollection* collection, ULONG kind, ULONG id, const char* address,
                                 const char* name, ULONG nameResourceId, VARTYPE vt, USHORT checkKind,
                                 const char* const* enumeration, ULONG defaultValue, ULONG value,
                                 BOOL persistent = TRUE, ULONG flags = PF_DEFAULT_FLAGS, ULONG userLevel = 1,
                                 ULONG extraAttribute = 0, const char* groupPath = nullptr, ULONG publishMask = 0,
                                 const char* description = nullptr, const char* unit = nullptr,
                                 const char* expression = nullptr, ParamCallback onBeforeSet = nullptr,
                                 ParamCallback onBeforeDeviceRead = nullptr,
                                 ParamCallback onBeforeDeviceWrite = nullptr, ParamCallback onAfterSet = nullptr,
                                 ParamCallback onAfterDeviceRead = nullptr, ParamCallback onAfterDeviceWrite = nullptr,
                                 const char* strId = nullptr, ULONG itemKinds = 0,
                                 const char* typeInformation = nullptr, const char* privateProperties = nullptr)
    {
        kofdt::DefineEnumerationParameter(TraceSink(), collection, kind, id, address, name, nameResourceId, vt,
                                          checkKind, enumeration, defaultValue, value, unit,
                                          {persistent, flags, userLevel, extraAttribute, groupPath, publishMask,
                                           description, expression,
                                           {onBeforeSet, onBeforeDeviceRead, onBeforeDeviceWrite, onAfterSet,
                                            onAfterDeviceRead, onAfterDeviceWrite},
                                           strId, itemKinds, typeInformation, privateProperties});
    }

    // -----------------------------------------------------------------------------------------
    // The collection as a whole
    // -----------------------------------------------------------------------------------------
    // Exchanges the handler's collection with other under the lock: a collection built aside (by the
    // owner's parameter table, a rebuild, a load) goes in whole, and other then holds the old records,
    // freed by the caller outside the lock.
    void SwapParamCollection(CParamCollection& other) noexcept
    {
        std::unique_lock lock(m_paramLock);
        m_params.Swap(other);
    }

    // Runs f(const CParamCollection&) under the shared lock and answers its result. f must not call
    // out (no callbacks, hooks or interfaces) nor call the handler's own operations, and must not
    // keep a pointer into the collection.
    template <typename F>
    decltype(auto) ReadParams(F&& f) const
    {
        std::shared_lock lock(m_paramLock);
        return std::forward<F>(f)(std::as_const(m_params));
    }
    // Runs f(CParamCollection&) under the exclusive lock; the same rules as ReadParams.
    template <typename F>
    decltype(auto) WriteParams(F&& f)
    {
        std::unique_lock lock(m_paramLock);
        return std::forward<F>(f)(m_params);
    }

    // -----------------------------------------------------------------------------------------
    // Helpers for every part of the model
    // -----------------------------------------------------------------------------------------
    // The VARIANT id of an interface method as a number: a VT_UI4 directly, anything else through
    // the platform's conversion (its failure is answered; another resulting type gives E_FAIL).
    static HRESULT ParamIdFromVariant(const VARIANT& id, ULONG* result) noexcept
    {
        return VariantToUInt(&id, result);
    }

    // Asks the owner object (through its controlling IUnknown) for interface I: S_OK with a reference
    // in *result, or the answer of QueryInterface with *result null. E_POINTER for a null result.
    template <typename I>
    HRESULT QueryOwnerInterface(I** result)
    {
        if (!result)
            return E_POINTER;
        *result = nullptr;
        IUnknown* unknown = owner().GetControllingUnknown();
        return unknown ? unknown->QueryInterface(result) : E_NOINTERFACE;
    }

    // The owner's parameter interface: the context of every callback and relation hook.
    IkoFdtParameterHandler4* ParamHandlerInterface() noexcept { return this; }

    // The channel's device-access stubs (slots 7, 23 and 24 of a HART channel, whose parameters never
    // reach a device): E_INVALIDARG for a null result or the id 0xFFFFFFFF; otherwise reads answer
    // VARIANT_FALSE and writes VARIANT_TRUE, with S_OK. A channel owner overrides the three slots
    // with them.
    HRESULT ChannelReadStub(VARIANT id, VARIANT_BOOL* result);
    HRESULT ChannelWriteStub(VARIANT id, VARIANT value, VARIANT_BOOL* result);

    // -----------------------------------------------------------------------------------------
    // Parameter documents of the device DTM (koParamHandlerDocument.h, koParamHandlerDocumentImport.h,
    // koParamHandlerItemInfo.h; the owner contract is in the first)
    // -----------------------------------------------------------------------------------------
    // IDtmParameter::GetParameters (the path is not read): the DTMParameterSchema document. S_FALSE
    // outside the states 8 to 12, E_INVALIDARG for a null result.
    template <class O = Owner>
        requires kofdt::has_parameter_documents<O>
    HRESULT GetParametersDocument(BSTR* result);
    // Finds or creates the record's groups below parent and writes the variable into the innermost
    // one; a record that cannot be written leaves nothing behind.
    HRESULT AppendDtmVariables(IXMLDOMDocument* document, IXMLDOMNode* parent, const ParInfo& record);
    // The generic DTM's writers of one variable: the variable, its value, the value's display text.
    HRESULT WriteDtmVariableXml(IXMLDOMDocument* document, IXMLDOMNode* parent, const ParInfo& record);
    HRESULT WriteValueXml(IXMLDOMDocument* document, IXMLDOMNode* parent, const ParInfo& record);
    HRESULT WriteDisplayXml(IXMLDOMDocument* document, IXMLDOMNode* parent, const ParInfo& record);
    // IDtmParameter::SetParameters (the path is not read): takes the tag and the exported, writable
    // variables of a parameter document, all values checked before any is written, under the
    // frame's data-set lock and inside one data-change batch. *result VARIANT_TRUE only when the
    // import succeeded; every refusal answers S_FALSE. E_INVALIDARG for a null result.
    template <class O = Owner>
        requires kofdt::has_parameter_documents<O>
    HRESULT SetParametersDocument(BSTR xmlDocument, VARIANT_BOOL* result);
    // The generic DTM's import of a loaded parameter document (the tag, then the two passes).
    HRESULT ImportDtmVariables(IXMLDOMDocument* document);
    // The DtmItemInfo element of one record, as the item lists of data access join them: id, name,
    // FDT data type, access, item kinds, unit and range. S_FALSE for a null result; only the final
    // formatting fails the call, every lookup that fails leaves its piece out.
    HRESULT BuildDtmItemInfo(const ParInfo& record, BSTR* result);
    // The unit of an enumeration unit parameter: the entry of its current value in its list.
    bool ItemUnitFromEnumeration(const ParInfo& unitRecord, kofdt::ItemUnit& unit);

    // -----------------------------------------------------------------------------------------
    // Owner hooks with default bodies (an Owner member of the same name replaces them)
    // -----------------------------------------------------------------------------------------
    // The owner's error report, for a plain text (device DTM: Trace("%s", text); channel:
    // ReportChannelTrace). The default drops it.
    void OnParameterTrace(const char*) {}

    // ---- Set and apply, validation, progress (koParamHandlerSet.h, koParamHandlerValidation.h,
    // koParamHandlerProgress.h) ----
    // The owner's set hook, called by SetParameterValue (markChanged TRUE) and ImportParameterValue
    // (FALSE) inside their update batch. The device DTM runs ApplyParameter first, returns its
    // result and then acts on its own parameters; the default (a channel) is ApplyParameter alone.
    HRESULT OnSetParameter(ULONG id, VARIANT value, BOOL markChanged) { return ApplyParameter(id, value, markChanged); }
    // Opens (true) or closes (false) the owner's data-change batch around the set of a persistent
    // parameter (device DTM: DataChangeBatch). The default (a channel) has none.
    HRESULT OnDataChangeBatch(bool) { return S_OK; }
    // A persistent parameter was changed and marked: the data set is modified (device DTM:
    // SetDataModified(true); channel: SetParentModified(true) on its parent). The default does nothing.
    HRESULT OnDataSetModified() { return S_OK; }
    // A progress report of a parameter loop (device DTM: IkoFdtBaseDTM::ReportProgress; channel: a
    // progress event to its parent DTM). The default drops it.
    void OnParameterProgress(BSTR /*title*/, SHORT /*percent*/, VARIANT_BOOL /*show*/) {}

    // ---------------------------------------------------------------------------------------------
    // Set and apply (koParamHandlerSet.h)
    // ---------------------------------------------------------------------------------------------
    // The import's set: SetParameterValue without marking the parameter changed.
    HRESULT ImportParameterValue(ULONG id, VARIANT value);
    // The generic set: converts value to the parameter's type; an unchanged value only sends control
    // event 9985; a changed one writes the audit entry, runs the before-set callback, stores it,
    // moves the data-set state (device parameter), runs the after-set callback, sends 9985, marks
    // the parameter changed and the data set modified (markChanged, persistent) and runs its update
    // and relation lists. Failures before the store change nothing; after it only the relations'
    // result counts.
    HRESULT ApplyParameter(ULONG id, VARIANT value, BOOL markChanged);
    // Stores a value received from the device (converted to the parameter's type) as its device
    // value, sends control event 9997 and runs its relations (reason 2). The flags are the caller's.
    HRESULT StoreDeviceValue(ULONG id, VARIANT value);
    // Runs the parameter's access callback of phase 1 to 6 with the owner's IkoFdtParameterHandler4
    // as context; phases 1 to 4 then go on to the access subscriptions. E_POINTER when the owner
    // has no IkoFdtParameterHandler4; E_INVALIDARG for an absent id or another phase.
    HRESULT NotifyDeviceAccess(ULONG id, ULONG phase);
    // The access subscriptions of a device access (phases 1 to 4).
    HRESULT DispatchAccessSubscriptions(VARIANT id, ULONG code, ULONG* proceed);
    // Opens (true) or closes (false) an update batch; the outermost close replays the relations
    // collected meanwhile.
    HRESULT UpdateBatch(bool open);
    // The audit-trail entry of one changed value (name, value before, value after, comment or null).
    HRESULT WriteAuditEntry(const char* name, VARIANT oldValue, VARIANT newValue, const char* comment);
    // Stores the FDT data-set state (0 default, 1 validModified, 2 invalidModified, 3 allDataLoaded)
    // and tells the open controls.
    HRESULT SetModifiedState(DWORD state);

    // ---------------------------------------------------------------------------------------------
    // Validation (koParamHandlerValidation.h)
    // ---------------------------------------------------------------------------------------------
    HRESULT Validate(VARIANT id, VARIANT value, DWORD* status) override;
    HRESULT ValidateAndSet(VARIANT id, VARIANT value, VARIANT_BOOL* result) override;
    // The checks of Validate: each sets *valid and answers S_OK, or a failure when the check could
    // not be made. Check kind 0: emptiness, text length, declared type and numeric range.
    HRESULT IsValidRangeValue(const ParInfo& record, VARIANT value, BOOL* valid);
    // A text against the maximum length; a text one character longer than an odd maximum passes.
    HRESULT IsValidStringLength(const ParInfo& record, VARIANT value, BOOL* valid);
    // The value converts to the type named by the type information ("type" of "Simple"), else to
    // the parameter's type; S_FALSE and *valid untouched without type information.
    HRESULT IsValidTypedValue(const ParInfo& record, VARIANT value, BOOL* valid);
    // Check kind 1: the value is one of the list's values.
    HRESULT IsValidEnumerationValue(const ParInfo& record, VARIANT value, BOOL* valid);
    // Check kind 2: every bit set in the value is set in some entry's value.
    HRESULT IsValidBitEnumerationValue(const ParInfo& record, VARIANT value, BOOL* valid);

    // ---------------------------------------------------------------------------------------------
    // Progress of parameter loops (koParamHandlerProgress.h)
    // ---------------------------------------------------------------------------------------------
    // Position 0 reports 0 % hidden; a later position reports its percentage, shown, when it passes
    // the last progress, which then grows by one step. Nothing while the transfer-abort flag is set
    // (position 0 excepted), nothing for a count of 0.
    void ReportProgress(ULONG position, ULONG count, BSTR title);
    // The last percentage reported; loops set it to 0 before they start.
    LONG GetLastProgress() const noexcept { return m_lastProgress.load(); }
    void SetLastProgress(LONG percent) noexcept { m_lastProgress.store(percent); }
    // The transfer-abort flag: set by a cancelled transfer; uploads and downloads answer E_ABORT
    // and progress reports are suppressed while it is set.
    bool GetTransferAbort() const noexcept { return m_transferAbort.load(); }
    void SetTransferAbort(bool abort) noexcept { m_transferAbort.store(abort); }

    // ---------------------------------------------------------------------------------------------
    // Export and import (koParamHandlerExport.h)
    // ---------------------------------------------------------------------------------------------
    // IkoFdtParametersImportExport: ExportParametersXml(null, FALSE, TRUE, result) and
    // ImportParametersXml(xml, null).
    HRESULT ExportParameters(BSTR* result) override;
    HRESULT ImportParameters(BSTR xml) override;
    // The "<PARAMETERS>" document of the parameters selected by the two switches (persistent
    // field set, PF_CHANGED set), in id order, values as text; a null text and S_OK when none is
    // selected. A title reports progress per parameter and closes it. E_POINTER for a null result.
    HRESULT ExportParametersXml(BSTR progressTitle, BOOL persistentOnly, BOOL changedOnly, BSTR* result);
    // Writes the values of a "<PARAMETERS>" document through ImportParameterValue: per parameter the
    // first element with its id whose type name is that of its declared type and whose value
    // converts to it. Everything per element is silent; S_OK. E_POINTER for a null text; E_FAIL for
    // a document that does not load (LoadParameterXml; its failure as it answers).
    HRESULT ImportParametersXml(BSTR xml, BSTR progressTitle);

    // ---------------------------------------------------------------------------------------------
    // Change notices (koParamHandlerNotices.h; the DTM's modified mark is in koFdtPersist.h)
    // ---------------------------------------------------------------------------------------------
    // The FDT data-set state, as SetModifiedState last stored it (0 at the start). E_INVALIDARG
    // for a null pointer.
    HRESULT GetDataSetState(DWORD* state);
    // Clears PF_CHANGED in every parameter (after a change notice).
    HRESULT ClearChangedMarks();

    // ---------------------------------------------------------------------------------------------
    // Parameter part of the data set (koParamHandlerDataSet.h)
    // ---------------------------------------------------------------------------------------------
    // Puts each loaded record in the place of the handler's record of its id, all in one step; ids
    // the handler lacks are dropped. loaded holds the replaced records afterwards. E_INVALIDARG for
    // null.
    HRESULT MergeLoadedParameters(CParamCollection* loaded);
    // Reads the parameter part into loaded (the records of known ids, as LoadParameters would
    // merge them) and changes nothing, so that the data set's reader merges only once every part
    // has been read. E_INVALIDARG for null arguments.
    HRESULT ReadParameterPart(IStream* stream, CParamCollection* loaded);
    // Adds a copy of each record whose id the handler lacks. E_INVALIDARG for null.
    HRESULT AddMissingParameters(CParamCollection* definitions);
    // RemoveAllParameters and AddMissingParameters in one step (a rebuild): readers see the old
    // collection or the new one. E_INVALIDARG for null.
    HRESULT ReplaceAllParameters(CParamCollection* definitions);
    // The two format options of the parameter part (both off in a new handler); a part written
    // with an option on reads back only with it on.
    void SetLegacyExtraValues(bool on) noexcept { m_legacyExtraValues.store(on); }
    void SetStorePrivateProperties(bool on) noexcept { m_storePrivateProperties.store(on); }
    bool GetLegacyExtraValues() const noexcept { return m_legacyExtraValues.load(); }
    bool GetStorePrivateProperties() const noexcept { return m_storePrivateProperties.load(); }

private:
    // The closing progress report of a loop with a title (empty title, 0 %, hidden).
    void EndParameterProgress();

public:
    // ---- Relations and update expressions (koParamHandlerRelations.h) ----
    // The DTM state for read-online relations (device DTM: GetState of its IkoFdtBaseDTM). The
    // default is an object without IkoFdtBaseDTM (a HART channel): E_NOINTERFACE, nothing is read.
    HRESULT GetOwnerDtmState(LONG*) { return E_NOINTERFACE; }
    // A relation list runs inside the owner's data-change batch too (OnDataChangeBatch above).

    // Evaluates a relation list: each pair (kind, related id) is recorded (record TRUE, or inside a
    // batch; once per related id and kind, kind 10 once at all) and, outside a batch, its action runs
    // unless the pair was refused as a duplicate. A failing action does not stop the list; the last
    // failure is the answer. E_INVALIDARG for a text without "relation("; S_OK at once while the
    // relations are suspended.
    HRESULT ProcessRelations(DWORD ownerId, OLECHAR* text, BOOL record, DWORD reason);
    // Empties the pending lists and evaluates (outside a batch) or records (inside one) the relation
    // list of every parameter in ascending id order, with reason 3.
    HRESULT RegisterAllRelations();
    // UpdateBatch (declared with the set path): while a batch is open relations are recorded, not
    // evaluated; the outermost close evaluates each recorded relation once, kinds 1 to 11 in turn,
    // with the owner and reason recorded with it. Nothing while a replay runs. Always S_OK.
    // The actions of relation kinds 2 to 9, each (owner id, related id, reason). Kinds 2 to 8 answer
    // E_POINTER when the object offers no IkoFdtParameterHandler4.
    HRESULT ApplyInactiveRelation(DWORD ownerId, DWORD relatedId, DWORD reason);
    HRESULT ApplyWriteAccessRelation(DWORD ownerId, DWORD relatedId, DWORD reason);
    HRESULT ApplyEnumerationRelation(DWORD ownerId, DWORD relatedId, DWORD reason);
    HRESULT ApplyValueRelation(DWORD ownerId, DWORD relatedId, DWORD reason);
    HRESULT ApplyDefaultRelation(DWORD ownerId, DWORD relatedId, DWORD reason);
    HRESULT ApplyMaximumRelation(DWORD ownerId, DWORD relatedId, DWORD reason);
    HRESULT ApplyMinimumRelation(DWORD ownerId, DWORD relatedId, DWORD reason);
    HRESULT ApplyUnitRelation(DWORD ownerId, DWORD relatedId, DWORD reason);
    // The body of the default value, default and minimum hooks: the owner's current value through
    // handler's GetParameterValue.
    HRESULT GetRelationValue(IkoFdtParameterHandler4* handler, DWORD ownerId, VARIANT* value);

    // The marks of the relation state. No device read: read-online relations read nothing (set
    // around RegisterAllRelations by configuration, uploads and rebuilds). No data-change batch:
    // relation lists open none (set while a data set is read from the device). Suspended:
    // relation lists do nothing (set during an upload, cleared before relations are registered
    // again).
    // The marks are the handler's, whichever thread sets them.
    void SetNoDeviceRead(bool on) noexcept { m_relations.noDeviceRead.store(on); }
    bool GetNoDeviceRead() const noexcept { return m_relations.noDeviceRead.load(); }
    void SetNoDataChangeBatch(bool on) noexcept { m_relations.noDataChangeBatch.store(on); }
    bool GetNoDataChangeBatch() const noexcept { return m_relations.noDataChangeBatch.load(); }
    void SetRelationsSuspended(bool on) noexcept { m_relations.suspended.store(on); }
    bool GetRelationsSuspended() const noexcept { return m_relations.suspended.load(); }
    // A copy of the calling thread's pending relations of a kind (1 to 11), in the order of recording.
    std::vector<kofdt::relation::SPendingRelation> GetPendingRelations(DWORD kind) const
    {
        return m_relations.Pending(kind);
    }

protected:
    Owner& owner() noexcept { return static_cast<Owner&>(*this); }

    // -----------------------------------------------------------------------------------------
    // State of the other parts of the model (each area adds its members here, under its name)
    // -----------------------------------------------------------------------------------------
    // Set and apply, validation, progress:
    std::atomic<LONG> m_lastProgress{0};
    const LONG m_progressStep = 5;
    std::atomic<bool> m_transferAbort{false};
    // Relations and update expressions (per thread, see the writer rule):
    kofdt::relation::CRelationState m_relations;
    HRESULT RunRelationPairs(DWORD ownerId, const std::vector<kofdt::relation::SRelationPair>& pairs, BOOL record,
                             DWORD reason);
    HRESULT RunRelationAction(DWORD kind, DWORD ownerId, DWORD relatedId, DWORD reason);
    HRESULT ApplyReadOnlineRelation(DWORD relatedId);
    HRESULT ApplyLimitRelation(DWORD kind, DWORD ownerId, DWORD relatedId, DWORD reason);
    // Event to every open control, data [id, VT_EMPTY] (asPair) or the id alone; S_OK without a
    // control container.
    HRESULT FireRelationEvent(LONG eventId, ULONG id, bool asPair);
    // An aspect of the related parameter through the object's IkoFdtParameterInfo (bit as VT_I4);
    // E_NOINTERFACE when it offers none.
    HRESULT GetRelatedAttribute(DWORD id, DWORD bit, VARIANT* value);
    HRESULT SetRelatedAttribute(DWORD id, DWORD bit, const VARIANT& value);
    HRESULT GetRelatedFlags(DWORD id, DWORD* flags);
    // Information and attributes, named lists:
public:
    // The private property name of a parameter (an element "Property" of its private-properties
    // XML whose attribute name equals name, compared in code): its XML when it has children, else
    // its value attribute changed to the VARTYPE its type attribute names, else the value text.
    // E_POINTER for a null value; E_NOTIMPL when the private properties are not a text; S_FALSE when
    // they do not load or hold no such property.
    HRESULT GetPrivateProperty(VARIANT id, BSTR name, VARIANT* value);
    // Stores the value's text into the private property name, creating the element (with name,
    // value and type attributes) when there is none. S_FALSE, and nothing stored, when the text does
    // not load or the stored type does not match the value's VARTYPE.
    HRESULT SetPrivateProperty(VARIANT id, BSTR name, VARIANT value);
    // The attribute attributeName of "TypeInformation/Simple" in the type-information XML of a
    // parameter, as a new text. E_FAIL when there is none, or no such XML (5 characters or fewer).
    HRESULT GetSimpleTypeAttribute(VARIANT id, BSTR attributeName, BSTR* text);

    // After a relation replaced the enumeration list of an enumerated parameter: its choices in the
    // selected language of the translation the handler's object offers (IkoFdtTranslation; none:
    // nothing is done). A failed read of the parameter is returned and nothing is written.
    HRESULT GetTranslatedEnumList(ULONG parameterId);

    // Owner hook: parses an XML text of a parameter record (the private properties). The device DTM
    // and the channels parse with their XML document handler (an Owner::LoadXMLDocument is used when
    // there is one); the default parses into a plain document without schemas. *loaded TRUE when
    // the text parsed.
    HRESULT LoadParameterXml(BSTR xml, IXMLDOMDocument2** document, VARIANT_BOOL* loaded);

    // ---------------------------------------------------------------------------------------------
    // Access subscriptions and transfer lists (koParamHandlerAccess.h)
    // ---------------------------------------------------------------------------------------------
    // Appends a subscription (copied) to the handler's sequence; the system itself registers none.
    void AddAccessSubscription(const SParamAccessSubscription& subscription);
    // The base list under which the watched lists are looked up (VT_EMPTY: the lists without base).
    void SetAccessSubscriptionBase(const VARIANT& baseListName);
    // The first subscription watching id (as VT_UI4) for code into *found (its callback stays null
    // when none matches): S_OK, S_FALSE when the object has no IkoFDTParamList, E_INVALIDARG for a
    // null found, or the failure of a list operation.
    HRESULT MatchAccessSubscriptions(VARIANT id, ULONG code, SParamAccessSubscription* found);
    // Builds "DownloadList" (kind 1 with PF_DEVICE_WRITE and PF_DATA_SET) or "UploadList" (kind 1
    // with PF_DEVICE_READ and PF_DATA_SET) once; a list that exists is reused unchanged. *listName
    // the list name as VT_BSTR. E_INVALIDARG for null, E_NOINTERFACE without IkoFDTParamList.
    HRESULT BuildDownloadList(VARIANT* listName);
    HRESULT BuildUploadList(VARIANT* listName);

    // ---------------------------------------------------------------------------------------------
    // Device parameter access (koParamHandlerDevice.h)
    // ---------------------------------------------------------------------------------------------
    // IkoFdtOnlineParameter 9: cancels the running transfer through IDeviceDataSetTransfer and sets
    // the transfer-abort flag; E_NOINTERFACE (flag untouched) without that interface.
    HRESULT CancelParameterTransfer(BSTR invokeId, VARIANT_BOOL* result) override;
    // The DTM state from the owner's GetOwnerDtmState; 0 (no state) where it has none (a channel).
    LONG GetOwnerDeviceState();

    // ---------------------------------------------------------------------------------------------
    // Online data-set transfer (koParamHandlerTransfer.h)
    // ---------------------------------------------------------------------------------------------
    // IkoFdtOnlineParameter 7 and 8: the upload (through the DTM's event 53) and the download (of
    // "DownloadList") of the whole data set; run as DTM-thread jobs.
    HRESULT UploadParameters(BSTR requestText, BSTR invokeId, VARIANT_BOOL* result) override;
    HRESULT DownloadParameters(BSTR requestText, BSTR invokeId, VARIANT_BOOL* result) override;
    // The DTM's upload of "UploadList": ReadDataSetFromDevice(-1) inside an audit-trail transaction
    // (DTM events 52 with -1 and 0). E_NOINTERFACE without IkoFdtDtmEvents.
    HRESULT UploadWithEvents(VARIANT dataSetName, BSTR invokeId, VARIANT_BOOL* result);
    // ReadDataSetFromDevice(flag 0); *result TRUE on success.
    HRESULT ReadDataSetWithResult(VARIANT dataSetName, BSTR invokeId, VARIANT_BOOL* result);
    // Reads the members of a list from the device through a temporary data set, with the access
    // notifications 1 and 2 of every member around it; stores none of the values.
    HRESULT ReadDataSetFromDevice(VARIANT dataSetName, BSTR invokeId, LONG flag);
    // Writes the members of a list to the device through a temporary data set (flag -1).
    HRESULT WriteDataSetToDevice(VARIANT dataSetName, BSTR invokeId, VARIANT_BOOL* result);
    // Copies of the members of a list, in order, appended to ids.
    HRESULT ReadParameterList(VARIANT dataSetName, std::vector<CFdtVariant>& ids);
    // A new list named by a new GUID text (no base, no attributes) holding members; *name its name
    // as VT_BSTR. A list whose members cannot be added is deleted again.
    HRESULT CreateTemporaryDataSet(const std::vector<CFdtVariant>& members, VARIANT* name);

protected:
    // Export and import, change notices, data set:
    std::atomic<DWORD> m_dataSetState{0};  // FDT data-set state: 0 default to 3 allDataLoaded
    std::atomic<bool> m_legacyExtraValues{false};
    std::atomic<bool> m_storePrivateProperties{false};
    // Documents:
    // Access notifications, device access, online transfer:
    mutable std::mutex m_accessLock;  // guards the subscriptions and their base (never held over a call)
    std::vector<SParamAccessSubscription> m_accessSubscriptions;
    CFdtVariant m_accessSubscriptionBase;

private:
    kofdt::ParamTraceSink TraceSink() noexcept
    {
        return {this, [](void* context, const char* text) {
                    static_cast<CkoFDT_ParameterHandlerImpl*>(context)->owner().OnParameterTrace(text);
                }};
    }

    mutable std::shared_mutex m_paramLock;
    CParamCollection m_params;  // guarded by m_paramLock
};
