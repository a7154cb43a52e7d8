// The HART device DTM stand-in.
#include "hart_dtm_standin/hart_dtm_standin.h"

#include "platform/com.h"
#include "platform/guid.h"
#include "platform/holder.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <chrono>

namespace vkq::hartdtm {

namespace {

// Every callback argument passes through here on its way into a recorded answer, so answers hold
// UTF-8 and own their text after the caller's BSTR is gone.
std::string text_of(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }

std::u16string number(unsigned value) { return platform::to_utf16(std::to_string(value)); }

std::u16string wide(const std::string& text) { return platform::to_utf16(text); }

// Leaves the FDT element open: each builder that starts with it has to end its own text with the
// closing FDT tag. DeviceParameterDocument names another schema and so writes its own head.
constexpr char16_t kHead[] =
    u"<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">";

}  // namespace

// Sets the poll address alone and leaves the long fields at their defaults, so longGiven is not
// raised here.
connect_address short_address(uint8_t pollAddress)
{
    connect_address address;
    address.shortAddress = pollAddress;
    return address;
}

connect_address long_address(uint8_t manufacturer, uint8_t deviceType, uint32_t deviceId, uint8_t pollAddress)
{
    connect_address address;
    address.shortAddress = pollAddress;
    address.longGiven = true;
    address.manufacturerId = manufacturer;
    address.deviceTypeId = deviceType;
    // The device id is cut into three bytes, highest first: 0x123456 becomes 0x12, 0x34 and 0x56.
    // Bits above the lowest 24 are dropped by the casts.
    address.address1 = static_cast<uint8_t>(deviceId >> 16);
    address.address2 = static_cast<uint8_t>(deviceId >> 8);
    address.address3 = static_cast<uint8_t>(deviceId);
    return address;
}

// The short address is written in every case, the long one before it when longGiven is set.
// Numbers go out in decimal, so an address byte of 0x12 reads "18".
std::u16string ConnectRequestDocument(const connect_address& address, const std::u16string& tag)
{
    std::u16string longElement;
    if (address.longGiven)
        longElement = u"<LongAddress manufacturerId=\"" + number(address.manufacturerId) + u"\" deviceTypeId=\"" +
                      number(address.deviceTypeId) + u"\" address1=\"" + number(address.address1) +
                      u"\" address2=\"" + number(address.address2) + u"\" address3=\"" + number(address.address3) +
                      u"\" />";
    return std::u16string(kHead) + u"<ConnectRequest fdt:tag=\"" + tag + u"\" preambleCount=\"5\" primaryMaster=\"1\">" +
           longElement + u"<ShortAddress shortAddress=\"" + number(address.shortAddress) +
           u"\" /></ConnectRequest></FDT>";
}

std::u16string DisconnectRequestDocument(const std::string& reference)
{
    return std::u16string(kHead) + u"<DisconnectRequest communicationReference=\"" + wide(reference) + u"\" /></FDT>";
}

// The reference is the one ReferenceOf reads from the connect response. A command without data
// gets no CommunicationData element at all, rather than one with an empty byteArray.
std::u16string DataExchangeRequestDocument(const std::string& reference, uint8_t command, const std::string& hexData)
{
    std::u16string data;
    if (!hexData.empty())
        data = u"<fdt:CommunicationData byteArray=\"" + wide(hexData) + u"\" />";
    return std::u16string(kHead) + u"<DataExchangeRequest communicationReference=\"" + wide(reference) +
           u"\" commandNumber=\"" + number(command) + u"\">" + data + u"</DataExchangeRequest></FDT>";
}

std::u16string AbortDocument(const std::string& reference)
{
    return std::u16string(kHead) + u"<Abort communicationReference=\"" + wide(reference) + u"\" /></FDT>";
}

// Parses the document afresh on each call and returns the text of the first node the pattern
// selects. Every failure gives an empty string, so a caller cannot tell a missing attribute from
// an empty one or from a document that does not parse. COM must be initialised on the calling
// thread, or creating the parser fails and the result is empty too.
std::string AttributeOf(const std::string& document, const char* pattern)
{
    CComPtr<IXMLDOMDocument2> dom;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2,
                                reinterpret_cast<void**>(&dom.p))))
        return {};
    platform::unique_bstr xml(SysAllocString(wide(document).c_str()));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML reports malformed text with S_FALSE, which FAILED does not catch; the loaded flag
    // has to be checked as well.
    if (FAILED(dom->loadXML(xml.get(), &loaded)) || loaded != VARIANT_TRUE)
        return {};
    platform::unique_bstr query(SysAllocString(wide(pattern).c_str()));
    CComPtr<IXMLDOMNode> node;
    // A pattern without a match gives S_FALSE and no node, hence the comparison with S_OK instead
    // of FAILED.
    if (dom->selectSingleNode(query.get(), &node.p) != S_OK || !node)
        return {};
    platform::unique_bstr text;
    if (FAILED(node->get_text(text.put())))
        return {};
    return text_of(text.get());
}

std::string ReferenceOf(const std::string& connectResponse)
{
    return AttributeOf(connectResponse, "FDT/ConnectResponse/@communicationReference");
}

// Empty when the system gives no UUID or cannot format it. The id ties a request to its answer:
// the request methods return it in request_result, and WaitForAnswer looks for it.
std::string NewInvokeId()
{
    UUID uuid{};
    if (UuidCreate(&uuid) != RPC_S_OK)
        return {};
    RPC_CSTR text = nullptr;
    if (UuidToStringA(&uuid, &text) != RPC_S_OK || !text)
        return {};
    // The text is allocated by the RPC runtime, so it is copied before RpcStringFreeA gives it
    // back.
    std::string id(reinterpret_cast<const char*>(text));
    RpcStringFreeA(&text);
    return id;
}

// ---------------------------------------------------------------------------------------------
// The callback object
// ---------------------------------------------------------------------------------------------

hart_dtm_ptr CHartDeviceDtm::Create(bool events2)
{
    CComObjectNoLock<CHartDeviceDtm>* p = nullptr;
    if (FAILED(CComCreator<CComObjectNoLock<CHartDeviceDtm>>::create(nullptr, p)))
        return {};
    // Set before the pointer is handed out, so no user of the object sees the flag change.
    p->m_events2 = events2;
    hart_dtm_ptr holder;
    holder.Attach(p);
    return holder;
}

// Makes a fresh invoke id and leaves the call to ConnectWith. The result tells only how the call
// itself went; the channel's answer comes separately through OnConnectResponse or
// OnConnectResponse2, to be awaited under result.invokeId.
request_result CHartDeviceDtm::Connect(IUnknown* channel, const connect_address& address)
{
    const std::string invokeId = NewInvokeId();
    request_result result = ConnectWith(channel, wide(invokeId).c_str(), kHartProtocolId,
                                        ConnectRequestDocument(address).c_str());
    return result;
}

// Takes each argument raw, so a caller can choose its own invoke id, protocol or document. A null
// pointer is passed to the channel as a null BSTR, not as an empty string, and a null invoke id is
// recorded as empty in the result.
request_result CHartDeviceDtm::ConnectWith(IUnknown* channel, const char16_t* invokeId, const char16_t* protocolId,
                                           const char16_t* document)
{
    request_result result;
    result.invokeId = invokeId ? platform::to_utf8(invokeId) : std::string();
    CComQIPtr<IFdtCommunication> communication(channel);
    if (!communication) {
        // The code is set here, without a call to the channel; result.ok keeps its initial value.
        result.hr = E_NOINTERFACE;
        return result;
    }
    platform::unique_bstr id(invokeId ? SysAllocString(invokeId) : nullptr);
    platform::unique_bstr protocol(protocolId ? SysAllocString(protocolId) : nullptr);
    platform::unique_bstr request(document ? SysAllocString(document) : nullptr);
    // Passing this makes the object the callback for the connection: the channel's answers arrive
    // at the On... methods below.
    result.hr = communication->ConnectRequest(this, id.get(), protocol.get(), request.get(), &result.ok);
    return result;
}

// The common path of the requests that take an invoke id and a document. The method pointer picks
// the interface call, so Disconnect and DataExchange differ just in the document they build and
// the method they name.
request_result CHartDeviceDtm::Send(IUnknown* channel, const std::u16string& document,
                                    HRESULT (IFdtCommunication::*method)(BSTR, BSTR, VARIANT_BOOL*))
{
    request_result result;
    result.invokeId = NewInvokeId();
    CComQIPtr<IFdtCommunication> communication(channel);
    if (!communication) {
        result.hr = E_NOINTERFACE;
        return result;
    }
    platform::unique_bstr id(SysAllocString(wide(result.invokeId).c_str()));
    platform::unique_bstr request(SysAllocString(document.c_str()));
    // The member pointer is applied to the raw interface pointer, since the smart pointer offers
    // no such operator; the call is still virtual.
    result.hr = (communication.p->*method)(id.get(), request.get(), &result.ok);
    return result;
}

request_result CHartDeviceDtm::Disconnect(IUnknown* channel, const std::string& reference)
{
    return Send(channel, DisconnectRequestDocument(reference), &IFdtCommunication::DisconnectRequest);
}

request_result CHartDeviceDtm::DataExchange(IUnknown* channel, const std::string& reference, uint8_t command,
                                            const std::string& hexData)
{
    return Send(channel, DataExchangeRequestDocument(reference, command, hexData),
                &IFdtCommunication::TransactionRequest);
}

// Does not go through Send, because AbortRequest takes a document and no invoke id. There is thus
// no id to wait for; OnAbort files its record under the communication reference instead.
HRESULT CHartDeviceDtm::Abort(IUnknown* channel, const std::string& reference)
{
    CComQIPtr<IFdtCommunication> communication(channel);
    if (!communication)
        return E_NOINTERFACE;
    platform::unique_bstr document(SysAllocString(AbortDocument(reference).c_str()));
    return communication->AbortRequest(document.get());
}

// Returns a copy made under the lock, so the caller can walk it while callbacks add more.
std::vector<comm_answer> CHartDeviceDtm::Answers() const
{
    std::lock_guard guard(m_lock);
    return m_answers;
}

// Returns a copy of the first answer recorded with this id, or nothing after timeout milliseconds.
// An answer that came before the call is found at once, as the condition is tested before waiting.
// The thread pumps no messages meanwhile, so an answer still to come has to arrive on another
// thread.
std::optional<comm_answer> CHartDeviceDtm::WaitForAnswer(const std::string& invokeId, DWORD timeout) const
{
    std::unique_lock guard(m_lock);
    std::optional<comm_answer> found;
    m_answered.wait_for(guard, std::chrono::milliseconds(timeout), [&] {
        for (const comm_answer& answer : m_answers)
            if (answer.invokeId == invokeId) {
                found = answer;
                return true;
            }
        return false;
    });
    return found;
}

// The predicate runs with m_lock held, once at the start and again after each wake-up. It must not
// call Answers, ClearAnswers or other methods that take the lock, or it would block on itself.
bool CHartDeviceDtm::WaitFor(const std::function<bool(const std::vector<comm_answer>&)>& predicate, DWORD timeout) const
{
    std::unique_lock guard(m_lock);
    return m_answered.wait_for(guard, std::chrono::milliseconds(timeout), [&] { return predicate(m_answers); });
}

void CHartDeviceDtm::ClearAnswers()
{
    std::lock_guard guard(m_lock);
    m_answers.clear();
}

// All callbacks end here. The strings are converted before the lock is taken, and waiters are
// woken after it is dropped, so they do not wake just to block on it.
void CHartDeviceDtm::Record(const char* method, BSTR invokeId, BSTR document, BSTR parentVersion)
{
    // The thread id is that of the thread the callback came in on, which lets a caller check where
    // the channel delivers its answers.
    comm_answer answer{method, text_of(invokeId), text_of(document), text_of(parentVersion), GetCurrentThreadId()};
    {
        std::lock_guard guard(m_lock);
        m_answers.push_back(std::move(answer));
    }
    m_answered.notify_all();
}

std::u16string DeviceParameterDocument(const std::u16string& tag, uint8_t pollAddress)
{
    return u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMParameterSchema.xml\" "
           u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><DtmDevice fdt:tag=\"" +
           tag + u"\"><BusInformation><SlaveAddress slaveAddress=\"" + wide(std::to_string(pollAddress)) +
           u"\"/></BusInformation></DtmDevice><fdt:DtmDeviceType><fdt:BusCategories><fdt:BusCategory busCategory=\"" +
           kHartProtocolId +
           u"\"><fdt:CommunicationTypeEntry communicationType=\"required\"/></fdt:BusCategory></fdt:BusCategories>"
           u"</fdt:DtmDeviceType></FDT>";
}

void CHartDeviceDtm::SetDevice(const std::u16string& tag, uint8_t pollAddress)
{
    // Built outside the lock, which then covers just the move into m_parameters.
    std::u16string document = DeviceParameterDocument(tag, pollAddress);
    std::lock_guard guard(m_lock);
    m_parameters = std::move(document);
}

std::u16string CHartDeviceDtm::ParameterDocument() const
{
    std::lock_guard guard(m_lock);
    return m_parameters;
}

// Fails with E_FAIL until SetDevice or SetParameters has stored a document. On success the caller
// owns the returned BSTR and frees it; the out pointer is cleared first, so it is null on the
// later failures.
HRESULT CHartDeviceDtm::GetParameters(BSTR, BSTR* document)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    std::lock_guard guard(m_lock);
    if (m_parameters.empty())
        return E_FAIL;
    *document = SysAllocStringLen(m_parameters.data(), static_cast<UINT>(m_parameters.size()));
    return *document ? S_OK : E_OUTOFMEMORY;
}

HRESULT CHartDeviceDtm::SetParameters(BSTR, BSTR document, VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    if (!document)
        return E_INVALIDARG;
    // The BSTR belongs to the caller, so its text is copied. It is stored without being parsed:
    // whatever comes in is what GetParameters gives back.
    std::u16string text(platform::bstr_view(document));
    std::lock_guard guard(m_lock);
    m_parameters = std::move(text);
    *result = VARIANT_TRUE;
    return S_OK;
}

HRESULT CHartDeviceDtm::OnAbort(BSTR communicationReference)
{
    // An abort has no invoke id, so the communication reference takes that place in the record;
    // WaitForAnswer finds it when given the reference.
    Record("OnAbort", communicationReference, nullptr, nullptr);
    return S_OK;
}

HRESULT CHartDeviceDtm::OnConnectResponse(BSTR invokeId, BSTR response)
{
    Record("OnConnectResponse", invokeId, response, nullptr);
    return S_OK;
}

HRESULT CHartDeviceDtm::OnDisconnectResponse(BSTR invokeId, BSTR response)
{
    Record("OnDisconnectResponse", invokeId, response, nullptr);
    return S_OK;
}

HRESULT CHartDeviceDtm::OnTransactionResponse(BSTR invokeId, BSTR response)
{
    Record("OnTransactionResponse", invokeId, response, nullptr);
    return S_OK;
}

HRESULT CHartDeviceDtm::OnConnectResponse2(BSTR invokeId, BSTR parentVersion, BSTR response)
{
    // The interface passes the parent version before the response, Record takes it last; the two
    // must be swapped here.
    Record("OnConnectResponse2", invokeId, response, parentVersion);
    return S_OK;
}

}  // namespace vkq::hartdtm
