// The HART device DTM stand-in: a device DTM that connects to a HART channel through its
// IFdtCommunication and exchanges HART commands through it. Its callback object answers
// IFdtCommunicationEvents (and IFdtCommunicationEvents2 while switched on, as an FDT 1.2.1 DTM);
// every answer is recorded with its thread and can be awaited with a time-out.
//
//     vkq::hartdtm::hart_dtm_ptr dtm = vkq::hartdtm::CHartDeviceDtm::Create();
//     auto sent = dtm->Connect(channel, vkq::hartdtm::short_address(0));
//     auto answer = dtm->WaitForAnswer(sent.invokeId, 5000);
//     std::string reference = vkq::hartdtm::ReferenceOf(answer->document);
//
// As a device DTM placed below a channel it answers IDtmParameter with its parameter document
// (tag, polling address, the HART bus category of its device type), which the channel reads.
//
// Each request carries a fresh invokeId (a new UUID's text). The object is agile (marshalling
// hands out its own pointer) and does not count in the module lock.
#pragma once

#include "channel/koFdtCommInterfaces.h"
#include "dtm/koFdtDtmContract.h"

#include "platform/atlcom.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vkq::hartdtm {

// The HART bus category, the protocol a connect names.
inline constexpr char16_t kHartProtocolId[] = u"036D1498-387B-11D4-86E1-00E0987270B9";

// One callback the channel made: "OnConnectResponse", "OnConnectResponse2",
// "OnDisconnectResponse", "OnTransactionResponse" or "OnAbort"; its invokeId (the reference for
// OnAbort), its document, the ParentVersion document of OnConnectResponse2, the calling thread.
struct comm_answer {
    std::string method;
    std::string invokeId;
    std::string document;
    std::string parentVersion;
    DWORD thread = 0;
};

// Where a connect looks for its device: a polling address, and a long address when given.
struct connect_address {
    uint8_t shortAddress = 0;
    bool longGiven = false;
    uint8_t manufacturerId = 0;
    uint8_t deviceTypeId = 0;
    uint8_t address1 = 0;
    uint8_t address2 = 0;
    uint8_t address3 = 0;
};
connect_address short_address(uint8_t pollAddress);
connect_address long_address(uint8_t manufacturer, uint8_t deviceType, uint32_t deviceId, uint8_t pollAddress = 0);

// What a request call answered and the invokeId it carried.
struct request_result {
    HRESULT hr = E_FAIL;
    VARIANT_BOOL ok = VARIANT_FALSE;
    std::string invokeId;
    bool accepted() const { return hr == S_OK && ok != VARIANT_FALSE; }
};

// The documents the stand-in sends (texts in the FDT HART schema).
std::u16string ConnectRequestDocument(const connect_address& address, const std::u16string& tag = u"HartDtm");
std::u16string DisconnectRequestDocument(const std::string& reference);
// hexData empty: no CommunicationData element.
std::u16string DataExchangeRequestDocument(const std::string& reference, uint8_t command, const std::string& hexData);
std::u16string AbortDocument(const std::string& reference);

// The text of an attribute in a document, found by an XSL pattern of element names as written
// ("FDT/ConnectResponse/@communicationReference"); empty when the document does not load or the
// pattern finds nothing.
std::string AttributeOf(const std::string& document, const char* pattern);
// The communicationReference of a ConnectResponse document (empty when it has none).
std::string ReferenceOf(const std::string& connectResponse);
// A fresh invokeId: a new UUID's 36-character text.
std::string NewInvokeId();

class CHartDeviceDtm;
using hart_dtm_ptr = CComPtr<CComObjectNoLock<CHartDeviceDtm>>;

class CHartDeviceDtm : public CComObjectRootEx<CComMultiThreadModel>,
                       public IDispatchImpl<IFdtCommunicationEvents>,
                       public IDispatchImpl<IFdtCommunicationEvents2>,
                       public IDispatchImpl<IDtmParameter> {
public:
    // A new stand-in with one reference; with events2 it answers IFdtCommunicationEvents2.
    static hart_dtm_ptr Create(bool events2 = false);

    HRESULT OfferEvents2(REFIID, void** ppv)
    {
        if (!m_events2)
            return E_NOINTERFACE;
        IFdtCommunicationEvents2* p = this;
        p->AddRef();
        *ppv = p;
        return S_OK;
    }

    using interfaces = platform::interface_table<
        CHartDeviceDtm, platform::entry_as<IUnknown, IFdtCommunicationEvents>, platform::entry<IFdtCommunicationEvents>,
        platform::entry_func<IFdtCommunicationEvents2, &CHartDeviceDtm::OfferEvents2>,
        platform::entry<IDtmParameter>, platform::entry_agile>;

    // ---- Requests to a channel (any object answering IFdtCommunication) -------------------------
    request_result Connect(IUnknown* channel, const connect_address& address);
    // A connect with a document and protocol of the caller's; a null invokeId text sends none.
    request_result ConnectWith(IUnknown* channel, const char16_t* invokeId, const char16_t* protocolId,
                               const char16_t* document);
    request_result Disconnect(IUnknown* channel, const std::string& reference);
    request_result DataExchange(IUnknown* channel, const std::string& reference, uint8_t command,
                                const std::string& hexData = {});
    HRESULT Abort(IUnknown* channel, const std::string& reference);

    // ---- Answers --------------------------------------------------------------------------------
    std::vector<comm_answer> Answers() const;
    // The first answer to invokeId, waited for up to timeout milliseconds.
    std::optional<comm_answer> WaitForAnswer(const std::string& invokeId, DWORD timeout) const;
    // Waits until predicate holds for the answers so far; false after timeout milliseconds.
    bool WaitFor(const std::function<bool(const std::vector<comm_answer>&)>& predicate, DWORD timeout) const;
    void ClearAnswers();

    // ---- IFdtCommunicationEvents -----------------------------------------------------------------
    HRESULT OnAbort(BSTR communicationReference) override;
    HRESULT OnConnectResponse(BSTR invokeId, BSTR response) override;
    HRESULT OnDisconnectResponse(BSTR invokeId, BSTR response) override;
    HRESULT OnTransactionResponse(BSTR invokeId, BSTR response) override;
    // ---- IFdtCommunicationEvents2 ----------------------------------------------------------------
    HRESULT OnConnectResponse2(BSTR invokeId, BSTR parentVersion, BSTR response) override;

    // ---- IDtmParameter ---------------------------------------------------------------------------
    // The document GetParameters answers (for any path): the device's tag and polling address.
    void SetDevice(const std::u16string& tag, uint8_t pollAddress);
    std::u16string ParameterDocument() const;
    HRESULT GetParameters(BSTR parameterPath, BSTR* document) override;
    // Takes the document a channel writes (its address assignment) as the new one.
    HRESULT SetParameters(BSTR parameterPath, BSTR document, VARIANT_BOOL* result) override;

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

protected:
    CHartDeviceDtm() = default;

private:
    void Record(const char* method, BSTR invokeId, BSTR document, BSTR parentVersion);
    request_result Send(IUnknown* channel, const std::u16string& document,
                        HRESULT (IFdtCommunication::*method)(BSTR, BSTR, VARIANT_BOOL*));

    bool m_events2 = false;
    mutable std::mutex m_lock;  // guards the answers; never held while calling a channel
    mutable std::condition_variable m_answered;
    std::vector<comm_answer> m_answers;
    std::u16string m_parameters;  // guarded by m_lock
};

// The parameter document of a HART device DTM with this tag at this polling address.
std::u16string DeviceParameterDocument(const std::u16string& tag, uint8_t pollAddress);

}  // namespace vkq::hartdtm
