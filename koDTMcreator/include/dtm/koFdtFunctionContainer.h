// The device DTM's function container `CkoFDT_FunctionContainerImpl<T>`: the function table and
// the documents built from it (function list, documentation, function calls), the list of open
// controls with their registration, the broadcasts to them, the frame's open and close requests
// and the user messages; beside it the document manager `CkoFDT_ExtDocumentMgr`.
//
// T derives from CkoFDT_BaseDTMImpl (whose public fields the container reads: frame callback,
// system tag, user level, phase, language, device type, data-set lock) and supplies
// `static std::unique_ptr<SFunctionTableEntry[]> GetFunctionTable()`.
//
// Rules that keep the functions and controls safe:
// - Texts written into the function list, the documentation and the document lists are escaped
//   for attributes.
// - The open-function count changes only when a record is really added or removed: registering a
//   listed name again does not raise it.
// - The open-control list and the count are guarded by one lock; broadcasts walk a copy and call
//   no control under the lock.
// - Controls are kept marshalled (kofdt::CControlReference): every call reaches a control on its
//   own thread.
#pragma once

#include "dtm/koFdtActiveXContainer.h"
#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtDtmEvents.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "dtm/koFdtFunctionTable.h"
#include "runtime/koFdtModulePath.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTranslationInterfaces.h"
#include "runtime/koFdtTypeNames.h"
#include "xml/koFdtDomHelpers.h"

#include "platform/atlcom.h"
#include "platform/com.h"
#include "platform/text.h"
#include "platform/holder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kofdt {

// ---- Numbers of the container ---------------------------------------------------------------
inline constexpr ULONG kDtmEventSchemaPath = 9992;
inline constexpr ULONG kDtmEventDeviceTypeXml = 9996;
inline constexpr ULONG kDtmEventTranslationPath = 9995;
inline constexpr ULONG kDtmEventLanguageContext = 9984;
// Control information requests.
inline constexpr LONG kControlInfoFunctionCall = 1;
inline constexpr LONG kControlInfoParameterIds = 16;
// Registration flag: the control is not an open function.
inline constexpr LONG kRegisterNotAFunction = 0x1;
// The DTM-thread operation of a changed function list.
inline constexpr DWORD kOpFunctionsChanged = 12;

// ---- Function table and documents -------------------------------------------------------------
// Whether a record is listed for a user level and an operation phase.
bool IsFunctionListed(const SFunctionTableEntry& record, ULONG userLevel, ULONG phase) noexcept;
// The record of a function id in a table ended by kind 0; null when there is none.
const SFunctionTableEntry* FindFunctionRecord(const SFunctionTableEntry* table, LONG functionId) noexcept;
// One function-list element of a record with its texts (unescaped; escaped here). E_POINTER for
// a null out pointer, E_FAIL for a kind outside 1 to 9 or an application id without a name.
HRESULT BuildFunctionEntryXml(const SFunctionTableEntry& record, BSTR name, BSTR label, BSTR help, BSTR documentPath,
                              BSTR* xml);
// The DTMFunctionsSchema answer around the concatenated elements (null: a single space).
HRESULT BuildFunctionsDocument(BSTR entries, BSTR* document);
// The FDTFunctionCall document of a function id.
HRESULT BuildFunctionCallXml(LONG functionId, BSTR* xml);
// The documentation header with today's UTC date, the lines and the end.
HRESULT BuildDocumentationDocument(const std::u16string& lines, BSTR* document);

// ---- User messages ---------------------------------------------------------------------------
struct UserMessageWords {
    const char16_t* type;
    const char16_t* buttons;
    const char16_t* defaultButton;
};
// The three words of a message-box style.
UserMessageWords BuildUserMessageWords(ULONG style) noexcept;
// The id (1 to 7) of the default button of a style.
LONG DefaultButtonId(ULONG style) noexcept;
// The id of an answer word; 0 for a word outside the table.
LONG UserMessageResultToId(std::u16string_view word) noexcept;
// The FDTUserMessage document (title and text escaped here).
HRESULT BuildUserMessageXml(BSTR text, BSTR title, ULONG style, BSTR* xml);

// ---- Controls ----------------------------------------------------------------------------------
// A control as the DTM keeps it: its interfaces marshalled (table data) on the control's thread
// at registration, unmarshalled by every caller, so that a call from another thread goes through
// the control's proxy to its own thread. A control registered outside a single-threaded apartment
// is reached directly.
class CControlReference {
public:
    // Marshals what control answers of IkoFdtActiveX4 and IkoFdtActiveXInfo; one that answers
    // neither is kept as it is.
    static HRESULT Create(IUnknown* control, std::shared_ptr<CControlReference>* reference);
    CControlReference(const CControlReference&) = delete;
    CControlReference& operator=(const CControlReference&) = delete;
    ~CControlReference();

    // The interface for the calling thread; E_NOINTERFACE when the control lacks it,
    // RPC_E_INVALID_OBJREF when its apartment has ended.
    HRESULT GetActiveX(IkoFdtActiveX4** control) const;
    HRESULT GetInfo(IkoFdtActiveXInfo** control) const;
    // The control's IUnknown for the calling thread (a proxy's own on other threads).
    HRESULT GetUnknown(IUnknown** control) const;

private:
    CControlReference() = default;
    static HRESULT Unmarshal(const std::vector<BYTE>& data, REFIID iid, void** object);

    std::vector<BYTE> m_activeX;
    std::vector<BYTE> m_info;
    CComPtr<IUnknown> m_plain;
};

// One record of the open-control list.
struct SOpenActiveXEntry {
    std::u16string name;
    std::u16string functionCall;
    bool hasFunctionCall = false;
    LONG functionId = 0;
    std::shared_ptr<CControlReference> control;
    LONG flags = 0;
};

// ---- Document manager --------------------------------------------------------------------------
struct ExtDocumentRecord {
    std::u16string label;
    std::u16string help;
    LONG classification = 0;
    LONG languageId = 0;
    LONG type = 0;
    std::u16string path;
    LONG graphicState = 0;
    std::u16string parameters;
    std::u16string key;
};
// "help", "technicalDocumentation", "orderingInformation", "miscellaneous"; empty otherwise.
const char16_t* DocumentClassificationName(LONG classification) noexcept;

// The DTM's documents, bitmaps and icons. The system adds no record, so every list is empty;
// records given at construction serve tests of the lists.
class CkoFDT_ExtDocumentMgr {
public:
    CkoFDT_ExtDocumentMgr() = default;
    explicit CkoFDT_ExtDocumentMgr(std::vector<ExtDocumentRecord> records) : m_records(std::move(records)) {}

    // Records of type 1 to 3 whose key is empty or dtmDevTypeID; always S_OK (null when none).
    HRESULT GetDtmDocuments(BSTR* xml, BSTR dtmDevTypeID) const;
    // Records of type 4 whose key is empty or dtmDevTypeID.
    HRESULT GetDeviceBitmap(BSTR* xml, BSTR dtmDevTypeID) const;
    // Records of type 5 whose key equals dtmDevTypeID.
    HRESULT GetDeviceIcon(BSTR* xml, BSTR dtmDevTypeID) const;

private:
    std::vector<ExtDocumentRecord> m_records;
};

}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// The function container
// ---------------------------------------------------------------------------------------------
template <class T>
class CkoFDT_FunctionContainerImpl : public IDispatchImpl<IkoFdtActiveXContainer>,
                                     public IDispatchImpl<IkoFdtActiveXManagement>,
                                     public IDispatchImpl<IDtmActiveXInformation>,
                                     public IDispatchImpl<IDtmDocumentation>,
                                     public IDispatchImpl<IDtmApplication> {
public:
    CkoFDT_FunctionContainerImpl() : m_table(T::GetFunctionTable()) { RegisterActiveXControlProxies(); }
    CkoFDT_FunctionContainerImpl(const CkoFDT_FunctionContainerImpl&) = delete;
    CkoFDT_FunctionContainerImpl& operator=(const CkoFDT_FunctionContainerImpl&) = delete;

    // -----------------------------------------------------------------------------------------
    // IkoFdtActiveXContainer
    // -----------------------------------------------------------------------------------------
    // The elements of every listed record in table order; null and S_OK without a table.
    HRESULT GetFunctionInfo(BSTR* entries) override
    {
        if (!entries)
            return E_POINTER;
        *entries = nullptr;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            const std::vector<SFunctionTableEntry> records = TableCopy();
            if (records.empty())
                return S_OK;
            const ULONG level = owner().GetUserLevel();
            const ULONG phase = owner().GetOperationPhase();
            std::u16string list;
            for (const SFunctionTableEntry& record : records) {
                if (record.kind == frk_end)
                    break;
                if (!kofdt::IsFunctionListed(record, level, phase))
                    continue;
                platform::unique_bstr name = TextOf(record.name, record.functionId, "Name");
                platform::unique_bstr label = TextOf(record.label, record.functionId, "Label");
                platform::unique_bstr help = TextOf(record.help, record.functionId, "Help");
                platform::unique_bstr path;
                if (record.kind == frk_document)
                    path = ResourceOrEmpty(record.documentPath);
                platform::unique_bstr element;
                if (FAILED(kofdt::BuildFunctionEntryXml(record, name.get(), label.get(), help.get(), path.get(),
                                                        element.put())))
                    continue;
                list.append(platform::bstr_view(element.get()));
            }
            *entries = SysAllocStringLen(list.data(), static_cast<UINT>(list.size()));
            return *entries ? S_OK : E_OUTOFMEMORY;
        });
    }
    // Registers (control given), unregisters (null control) or asks for the data-set lock (no
    // name and no control).
    HRESULT SetActiveXControl(BSTR name, IUnknown* control) override
    {
        if (SysStringLen(name) == 0 && !control) {
            CFdtVariant event = I4(static_cast<LONG>(kofdt::kDtmEventLockRequest));
            static_cast<void>(owner().OnDtmEvent(event, CFdtVariant()));
            return S_OK;
        }
        if (control)
            RETURN_IF_FAILED_EXPECTED(RegisterActiveX(name, control, 0));
        else
            RETURN_IF_FAILED_EXPECTED(UnregisterActiveX(name));
        return S_OK;
    }
    // Stores the state copy, then tells every open control.
    HRESULT NotifyStateToActiveX(LONG state) override
    {
        m_stateCopy.store(state);
        return WalkControls([state](IkoFdtActiveX4* control) { return control->OnDtmStateChanged(state); });
    }
    HRESULT BroadcastToActiveX(VARIANT a, BSTR text, VARIANT b) override
    {
        return WalkControls([&](IkoFdtActiveX4* control) { return control->OnDtmMessage(a, text, b); });
    }
    HRESULT FireActiveXEvent(VARIANT eventId, VARIANT data) override
    {
        return WalkControls([&](IkoFdtActiveX4* control) { return control->OnActiveXEvent(eventId, data); });
    }
    // Asks the frame to close a control; without the frame's requests *result becomes TRUE.
    HRESULT CloseFunctionRequest(BSTR name, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        kofdt::SOpenActiveXEntry record;
        if (!FindOpenControl(name, &record))
            return E_FAIL;
        if (record.flags & kofdt::kRegisterNotAFunction)
            return S_FALSE;
        CComQIPtr<IFrameActiveXRequests> requests(Frame());
        if (!requests) {
            *result = VARIANT_TRUE;
            return S_OK;
        }
        VARIANT_BOOL closed = VARIANT_FALSE;
        RETURN_IF_FAILED_EXPECTED(requests->CloseActiveXControlRequest(name, &closed));
        if (closed != VARIANT_FALSE)
            *result = VARIANT_TRUE;
        return S_OK;
    }
    // Asks the frame to open a function's control; a disabled function: TRUE and S_FALSE.
    HRESULT OpenFunctionRequest(LONG functionId, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        CComQIPtr<IFrameActiveXRequests> requests(Frame());
        if (!requests)
            return S_FALSE;
        SFunctionTableEntry record;
        if (!CopyRecord(functionId, &record))
            return E_FAIL;
        if ((record.status & kFunctionEnabled) == 0) {
            *result = VARIANT_TRUE;
            return S_FALSE;
        }
        platform::unique_bstr tag;
        RETURN_IF_FAILED(owner().GetSystemTag(tag.put()));
        platform::unique_bstr call;
        RETURN_IF_FAILED(kofdt::BuildFunctionCallXml(functionId, call.put()));
        RETURN_IF_FAILED_EXPECTED(requests->OpenActiveXControlRequest(tag.get(), call.get(), result));
        return S_OK;
    }
    // Sets or clears a function's enabled bit and has the frame told; nothing without a frame.
    HRESULT SetFunctionEnabled(LONG functionId, VARIANT_BOOL enabled) override
    {
        if (!Frame())
            return S_OK;
        {
            std::lock_guard guard(m_tableLock);
            SFunctionTableEntry* record = FindRecord(functionId);
            if (!record)
                return E_FAIL;
            record->status = enabled != VARIANT_FALSE ? (record->status | kFunctionEnabled)
                                                      : (record->status & ~kFunctionEnabled);
        }
        return owner().PostToDtmThread(kofdt::kOpFunctionsChanged, CFdtVariant());
    }
    // The frame's user dialog; without it S_FALSE with the default button's id.
    HRESULT ShowUserMessage(BSTR text, BSTR title, VARIANT style, LONG* result) override
    {
        if (!result)
            return E_POINTER;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            platform::unique_variant word;
            RETURN_IF_FAILED_EXPECTED(VariantChangeType(word.get(), &style, 0, VT_UI4));
            if (word.vt != VT_UI4)
                return E_FAIL;
            *result = kofdt::DefaultButtonId(word.ulVal);
            CComQIPtr<IFrameDialog> dialog(Frame());
            if (!dialog)
                return S_FALSE;
            platform::unique_bstr message;
            if (FAILED(kofdt::BuildUserMessageXml(text, title, word.ulVal, message.put())))
                return S_FALSE;
            platform::unique_bstr tag;
            if (FAILED(owner().GetSystemTag(tag.put())))
                return S_FALSE;
            platform::unique_bstr answer;
            if (FAILED(dialog->UserDialog(tag.get(), message.get(), answer.put())))
                return S_FALSE;
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            if (FAILED(owner().LoadXMLDocument(answer.get(), &document, &loaded)) || loaded != VARIANT_TRUE || !document)
                return S_FALSE;
            platform::unique_bstr resultWord;
            bool found = false;
            CComBSTR xpath(u".//@resultMessage");
            if (FAILED(GetOptionalNodeText(resultWord.put(), &found, document, xpath.m_str)) || !found)
                return S_FALSE;
            *result = kofdt::UserMessageResultToId(platform::bstr_view(resultWord.get()));
            return S_OK;
        });
    }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    // The translation's text of a function item, else the default's resource or text.
    HRESULT GetFunctionText(const kofdt::ResourceText& defaultText, LONG functionId, const char* itemName,
                            BSTR* text) override
    {
        if (!text)
            return E_POINTER;
        *text = nullptr;
        if (IsItemName(itemName)) {
            if (CComQIPtr<IkoFdtTranslation> translation{owner().GetControllingUnknown()}) {
                platform::unique_bstr xpath;
                const std::u16string item = platform::to_utf16(itemName);
                RETURN_IF_FAILED(FormatBstr(xpath.put(), u"localization/DTM/FunctionList/Function[@id=\"%d\"]/%s",
                                            static_cast<int>(functionId), item.c_str()));
                platform::unique_bstr found;
                VARIANT_BOOL exists = VARIANT_FALSE;
                if (SUCCEEDED(translation->GetText(xpath.get(), found.put(), &exists)) && exists != VARIANT_FALSE) {
                    *text = found.release();
                    return S_OK;
                }
            }
        }
        return owner().GetResourceString(defaultText, text);
    }

    // -----------------------------------------------------------------------------------------
    // IkoFdtActiveXManagement
    // -----------------------------------------------------------------------------------------
    // A control registers itself: it gets the frame, the state and the DTM's context, and its
    // refresh list is fetched.
    HRESULT RegisterActiveX(BSTR name, IUnknown* control, LONG flags) override
    {
        if (!control)
            return E_POINTER;
        std::shared_ptr<kofdt::CControlReference> reference;
        RETURN_IF_FAILED(kofdt::CControlReference::Create(control, &reference));
        const bool counted = (flags & kofdt::kRegisterNotAFunction) == 0;
        CComPtr<IFrameContainerCallback> frame = Frame();
        CComPtr<IkoFdtActiveXInfo> info;
        static_cast<void>(reference->GetInfo(&info));
        std::u16string functionCall;
        bool hasFunctionCall = false;
        LONG functionId = 0;
        if (info) {
            if (frame)
                static_cast<void>(info->SetFrameCallback(frame));
            if (counted) {
                platform::unique_variant answer;
                CFdtVariant request = I4(kofdt::kControlInfoFunctionCall);
                platform::unique_variant asText;
                if (SUCCEEDED(info->GetInfo(request, answer.get())) &&
                    SUCCEEDED(VariantChangeType(asText.get(), answer.get(), 0, VT_BSTR)) && asText.vt == VT_BSTR &&
                    SysStringLen(asText.bstrVal) != 0) {
                    functionCall.assign(platform::bstr_view(asText.bstrVal));
                    hasFunctionCall = true;
                    if (FAILED(ParseFunctionCallId(asText.bstrVal, &functionId)))
                        functionId = -1;
                    static_cast<void>(OnFunctionStarted(functionId));
                }
            }
        }
        kofdt::SOpenActiveXEntry record{std::u16string(platform::bstr_view(name)), functionCall, hasFunctionCall,
                                        functionId, reference, flags};
        const bool added = AddOpenControl(std::move(record));
        CComPtr<IkoFdtActiveX4> activeX;
        if (FAILED(reference->GetActiveX(&activeX)) || !activeX) {
            if (counted && added)
                m_openFunctionCount.fetch_add(1);
            return S_OK;
        }
        RETURN_IF_FAILED_EXPECTED(activeX->OnDtmStateChanged(m_stateCopy.load()));
        if (!info && frame) {
            platform::unique_bstr folder;
            RETURN_IF_FAILED_EXPECTED(frame->GetSchemaPath(folder.put()));
            RETURN_IF_FAILED_EXPECTED(SendEvent(activeX, kofdt::kDtmEventSchemaPath, CFdtVariant(folder.get())));
        }
        platform::unique_bstr deviceType(owner().GetDeviceTypeXml());
        RETURN_IF_FAILED_EXPECTED(SendEvent(activeX, kofdt::kDtmEventDeviceTypeXml, CFdtVariant(deviceType.get())));
        static_cast<void>(SendEvent(activeX, kofdt::kDtmEventUserLevel, CFdtVariant(owner().GetUserLevel())));
        platform::unique_bstr translationFolder;
        RETURN_IF_FAILED_EXPECTED(owner().GetTranslationFolder(translationFolder.put()));
        RETURN_IF_FAILED_EXPECTED(
            SendEvent(activeX, kofdt::kDtmEventTranslationPath, CFdtVariant(translationFolder.get())));
        LCID lcid = 0;
        RETURN_IF_FAILED_EXPECTED(owner().GetLanguage(&lcid));
        RETURN_IF_FAILED_EXPECTED(SendEvent(activeX, kofdt::kDtmEventLanguageContext, I4(static_cast<LONG>(lcid))));
        CFdtVariant privateDialog;
        privateDialog.value().vt = VT_BOOL;
        privateDialog.value().boolVal = owner().IsPrivateDialogEnabled() ? VARIANT_TRUE : VARIANT_FALSE;
        RETURN_IF_FAILED_EXPECTED(SendEvent(activeX, kofdt::kDtmEventPrivateDialogEnabled, privateDialog));
        static_cast<void>(owner().OnDtmEvent(CFdtVariant(kofdt::kDtmEventDataSetStateQuery),
                                             CFdtVariant(name)));
        if (counted && added)
            m_openFunctionCount.fetch_add(1);
        return S_OK;
    }
    // A control goes: its refresh list, the frame told (counted controls), the record removed and
    // the function's hold on the data-set lock given back.
    HRESULT UnregisterActiveX(BSTR name) override
    {
        kofdt::SOpenActiveXEntry record;
        if (!FindOpenControl(name, &record))
            return E_FAIL;
        static_cast<void>(owner().OnDtmEvent(CFdtVariant(kofdt::kDtmEventRefreshListRemoved),
                                             CFdtVariant(name)));
        const bool counted = (record.flags & kofdt::kRegisterNotAFunction) == 0;
        if (counted) {
            if (record.functionId > 0)
                static_cast<void>(OnFunctionFinished(record.functionId));
            static_cast<void>(owner().PostToDtmThread(kofdt::kOpNotifyFunctionClosed, CFdtVariant(name)));
        }
        VARIANT_BOOL removed = VARIANT_FALSE;
        static_cast<void>(RemoveOpenControl(name, &removed));
        // Every counted record that goes counts down (the count follows the list), also one
        // without a function id; only a function that holds the lock gives it back.
        if (counted && removed != VARIANT_FALSE)
            static_cast<void>(ReleaseOpenFunction(record.functionId));
        return S_OK;
    }

    // -----------------------------------------------------------------------------------------
    // IDtmActiveXInformation
    // -----------------------------------------------------------------------------------------
    HRESULT GetActiveXGuid(BSTR functionCall, BSTR* guid) override
    {
        if (!guid)
            return E_POINTER;
        platform::unique_bstr progId;
        if (GetActiveXProgId(functionCall, progId.put()) != S_OK)
            return S_FALSE;
        CLSID clsid{};
        if (FAILED(CLSIDFromProgID(progId.get(), &clsid)))
            return S_FALSE;
        platform::unique_bstr text;
        if (FAILED(GuidToString(&clsid, text.put())) || !text)
            return S_FALSE;
        *guid = text.release();
        return S_OK;
    }
    HRESULT GetActiveXProgId(BSTR functionCall, BSTR* progId) override
    {
        if (!progId)
            return E_POINTER;
        if (!InStateCopy(6, 12))
            return S_FALSE;
        LONG id = 0;
        SFunctionTableEntry record;
        if (FAILED(ParseFunctionCallId(functionCall, &id)) || !CopyRecord(id, &record))
            return S_FALSE;
        if (!record.progId || !*record.progId)
            return S_FALSE;
        *progId = SysAllocString(platform::to_utf16(record.progId).c_str());
        return *progId ? S_OK : E_OUTOFMEMORY;
    }

    // -----------------------------------------------------------------------------------------
    // IDtmDocumentation and IDtmApplication
    // -----------------------------------------------------------------------------------------
    HRESULT GetDocumentation(BSTR functionCall, BSTR* documentation) override
    {
        if (!documentation)
            return E_POINTER;
        *documentation = nullptr;
        if (!InStateCopy(8, 12))
            return S_FALSE;
        LONG id = 0;
        if (owner().GetUserLevel() <= 1 || FAILED(ParseFunctionCallId(functionCall, &id))) {
            *documentation = SysAllocString(u"");
            return S_FALSE;
        }
        platform::unique_bstr document;
        if (FAILED(BuildDocumentationXml(id, document.put())))
            return S_FALSE;
        *documentation = document.release();
        return S_OK;
    }
    // No record of a control class qualifies: only document programs are started, by the shell.
    HRESULT StartApplication(BSTR, BSTR functionCall, BSTR, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_FALSE;
        LONG id = 0;
        SFunctionTableEntry record;
        if (!InStateCopy(6, 12) || FAILED(ParseFunctionCallId(functionCall, &id)) || !CopyRecord(id, &record) ||
            (record.kind != frk_function_with_ui && record.kind != frk_standard_function))
            return S_FALSE;
        // Kinds 2 and 3 carry no program of their own here, whether or not they have a class.
        return S_FALSE;
    }
    HRESULT ExitApplication(BSTR, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_TRUE;
        return S_OK;
    }

    // -----------------------------------------------------------------------------------------
    // Class operations
    // -----------------------------------------------------------------------------------------
    // "FDT/FDTFunctionCall/@func:functionId" of a function call; E_FAIL when it does not load.
    HRESULT ParseFunctionCallId(BSTR functionCall, LONG* id)
    {
        if (!id)
            return E_POINTER;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            if (!functionCall || FAILED(owner().LoadXMLDocument(functionCall, &document, &loaded)) ||
                loaded != VARIANT_TRUE || !document)
                return E_FAIL;
            CComBSTR xpath(u"FDT/FDTFunctionCall/@func:functionId");
            return GetNodeInt(id, document, xpath.m_str);
        });
    }
    // The documentation of a printable function (empty for the others).
    HRESULT BuildDocumentationXml(LONG functionId, BSTR* documentation)
    {
        if (!documentation)
            return E_POINTER;
        *documentation = nullptr;
        SFunctionTableEntry record;
        if (!CopyRecord(functionId, &record))
            return E_FAIL;
        if (!record.printable) {
            *documentation = SysAllocString(u"");
            return S_OK;
        }
        // No printable function exists in the system: its documentation lines come with one.
        return kofdt::BuildDocumentationDocument(std::u16string(), documentation);
    }
    // The open controls and how many are open functions.
    ULONG GetOpenControlCount() const
    {
        std::lock_guard guard(m_controlsLock);
        return static_cast<ULONG>(m_openControls.size());
    }
    LONG GetOpenFunctionCount() const noexcept { return m_openFunctionCount.load(); }
    LONG GetStateCopy() const noexcept { return m_stateCopy.load(); }
    // A copy of the record of name; false when it is not open.
    bool FindOpenControl(BSTR name, kofdt::SOpenActiveXEntry* record) const
    {
        const std::u16string_view wanted = platform::bstr_view(name);
        std::lock_guard guard(m_controlsLock);
        for (const kofdt::SOpenActiveXEntry& entry : m_openControls)
            if (entry.name == wanted) {
                *record = entry;
                return true;
            }
        return false;
    }
    // The first index of name, or -1.
    LONG FindOpenControlIndex(BSTR name) const
    {
        const std::u16string_view wanted = platform::bstr_view(name);
        std::lock_guard guard(m_controlsLock);
        for (size_t i = 0; i < m_openControls.size(); ++i)
            if (m_openControls[i].name == wanted)
                return static_cast<LONG>(i);
        return -1;
    }
    // Appends a record unless its name is listed (false then).
    bool AddOpenControl(kofdt::SOpenActiveXEntry record)
    {
        std::lock_guard guard(m_controlsLock);
        for (const kofdt::SOpenActiveXEntry& entry : m_openControls)
            if (entry.name == record.name)
                return false;
        m_openControls.push_back(std::move(record));
        return true;
    }
    // Removes the record of name; S_FALSE with FALSE when it is not listed.
    HRESULT RemoveOpenControl(BSTR name, VARIANT_BOOL* done)
    {
        std::shared_ptr<kofdt::CControlReference> gone;  // released after the lock
        const std::u16string_view wanted = platform::bstr_view(name);
        {
            std::lock_guard guard(m_controlsLock);
            for (auto it = m_openControls.begin(); it != m_openControls.end(); ++it)
                if (it->name == wanted) {
                    gone = std::move(it->control);
                    m_openControls.erase(it);
                    if (done)
                        *done = VARIANT_TRUE;
                    return S_OK;
                }
        }
        if (done)
            *done = VARIANT_FALSE;
        return S_FALSE;
    }
    // GetInfo(code) of a named control.
    HRESULT QueryOpenControlInfo(BSTR name, ULONG code, VARIANT* info)
    {
        if (!info)
            return E_POINTER;
        kofdt::SOpenActiveXEntry record;
        if (!FindOpenControl(name, &record) || !record.control)
            return E_FAIL;
        CComPtr<IkoFdtActiveXInfo> control;
        if (FAILED(record.control->GetInfo(&control)) || !control)
            return E_FAIL;
        CFdtVariant request(code);
        RETURN_IF_FAILED_EXPECTED(control->GetInfo(request, info));
        return S_OK;
    }
    // Asks the frame to close every counted open control; S_FALSE when one is refused.
    HRESULT CloseOpenFunctions()
    {
        std::vector<kofdt::SOpenActiveXEntry> records = ControlsCopy();
        for (const kofdt::SOpenActiveXEntry& record : records) {
            if (record.flags & kofdt::kRegisterNotAFunction)
                continue;
            platform::unique_bstr name(SysAllocStringLen(record.name.data(), static_cast<UINT>(record.name.size())));
            VARIANT_BOOL closed = VARIANT_FALSE;
            if (FAILED(CloseFunctionRequest(name.get(), &closed)) || closed == VARIANT_FALSE)
                return S_FALSE;
        }
        return S_OK;
    }
    // The function's audit-trail entries (the audit trail brings them).
    HRESULT OnFunctionStarted(LONG functionId) { return AuditFunction(functionId, u"Function started"); }
    HRESULT OnFunctionFinished(LONG functionId) { return AuditFunction(functionId, u"Function finished"); }
    // The open-function count one less; the last function that holds the data-set lock gives it back.
    HRESULT ReleaseOpenFunction(LONG functionId)
    {
        SFunctionTableEntry record;
        const bool holdsLock =
            functionId >= 1 && CopyRecord(functionId, &record) && (record.status & kFunctionKeepsNoLock) == 0;
        if (holdsLock && m_openFunctionCount.load() == 1 && owner().IsDataSetLocked())
            RETURN_IF_FAILED_EXPECTED(owner().ReleaseDataSetLock());
        LONG count = m_openFunctionCount.load();
        while (count > 0 && !m_openFunctionCount.compare_exchange_weak(count, count - 1)) {
        }
        return S_OK;
    }
    // A copy of a record of the table; false without one.
    bool CopyRecord(LONG functionId, SFunctionTableEntry* record) const
    {
        std::lock_guard guard(m_tableLock);
        const SFunctionTableEntry* found = kofdt::FindFunctionRecord(m_table.get(), functionId);
        if (!found)
            return false;
        *record = *found;
        return true;
    }
    kofdt::CkoFDT_ExtDocumentMgr& DocumentManager() noexcept { return m_documents; }

protected:
    ~CkoFDT_FunctionContainerImpl() = default;

private:
    T& owner() noexcept { return static_cast<T&>(*this); }

    CComPtr<IFrameContainerCallback> Frame()
    {
        CComPtr<IFrameContainerCallback> frame;
        static_cast<void>(owner().GetFrameContainerCallback(&frame));
        return frame;
    }
    bool InStateCopy(LONG first, LONG last) const noexcept
    {
        const LONG state = m_stateCopy.load();
        return state >= first && state <= last;
    }
    static bool IsItemName(const char* item) noexcept
    {
        if (!item || !*item)
            return false;
        for (; *item; ++item)
            if (!((*item >= 'A' && *item <= 'Z') || (*item >= 'a' && *item <= 'z')))
                return false;
        return true;
    }
    SFunctionTableEntry* FindRecord(LONG functionId)
    {
        return const_cast<SFunctionTableEntry*>(kofdt::FindFunctionRecord(m_table.get(), functionId));
    }
    std::vector<SFunctionTableEntry> TableCopy() const
    {
        std::vector<SFunctionTableEntry> copy;
        std::lock_guard guard(m_tableLock);
        if (!m_table)
            return copy;
        for (const SFunctionTableEntry* record = m_table.get();; ++record) {
            copy.push_back(*record);
            if (record->kind == frk_end)
                break;
        }
        return copy;
    }
    std::vector<kofdt::SOpenActiveXEntry> ControlsCopy() const
    {
        std::lock_guard guard(m_controlsLock);
        return m_openControls;
    }
    // A function text for the list: the translation or the record's own; empty when neither.
    platform::unique_bstr TextOf(const kofdt::ResourceText& text, LONG functionId, const char* item)
    {
        platform::unique_bstr value;
        if (FAILED(GetFunctionText(text, functionId, item, value.put())) || !value)
            value = platform::make_bstr(u"");
        return value;
    }
    platform::unique_bstr ResourceOrEmpty(const kofdt::ResourceText& text)
    {
        platform::unique_bstr value;
        if (FAILED(owner().GetResourceString(text, value.put())) || !value)
            value = platform::make_bstr(u"");
        return value;
    }
    static CFdtVariant I4(LONG value)
    {
        CFdtVariant v;
        v.value().vt = VT_I4;
        v.value().lVal = value;
        return v;
    }
    static HRESULT SendEvent(IkoFdtActiveX4* control, ULONG id, const VARIANT& data)
    {
        CFdtVariant eventId(id);
        return control->OnActiveXEvent(eventId, data);
    }
    // Calls every open control in list order (a copy: no control is called under the lock); a
    // failing call is remembered, a record without IkoFdtActiveX4 stops the walk.
    template <class Call>
    HRESULT WalkControls(Call&& call)
    {
        const std::vector<kofdt::SOpenActiveXEntry> records = ControlsCopy();
        HRESULT last = S_OK;
        for (const kofdt::SOpenActiveXEntry& record : records) {
            CComPtr<IkoFdtActiveX4> control;
            if (!record.control || FAILED(record.control->GetActiveX(&control)) || !control)
                return E_UNEXPECTED;
            const HRESULT hr = call(control.p);
            if (FAILED(hr))
                last = hr;
        }
        return last;
    }
    HRESULT AuditFunction(LONG functionId, const char16_t* what)
    {
        SFunctionTableEntry record;
        if (functionId < 1 || !CopyRecord(functionId, &record))
            return S_FALSE;
        if constexpr (requires(T& t, BSTR label, BSTR text) { t.AuditTrailFunctionEvent(label, text); }) {
            platform::unique_bstr label = TextOf(record.label, record.functionId, "Label");
            platform::unique_bstr text = platform::make_bstr(what);
            static_cast<void>(owner().AuditTrailFunctionEvent(label.get(), text.get()));
        }
        return S_FALSE;
    }

    mutable std::mutex m_tableLock;  // guards the status words of the table
    std::unique_ptr<SFunctionTableEntry[]> m_table;
    mutable std::mutex m_controlsLock;  // guards the open-control list; never held while calling out
    std::vector<kofdt::SOpenActiveXEntry> m_openControls;
    std::atomic<LONG> m_stateCopy{0};
    std::atomic<LONG> m_openFunctionCount{0};
    kofdt::CkoFDT_ExtDocumentMgr m_documents;
};
