// The requests of the HART device DTMs below a channel: their records, and the connect, disconnect
// and transaction as the worker executes them.
#include "HARTCommChannel.h"

#include "platform/kernel.h"
#include "platform/text.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace {

// Offsets into an answer frame.
constexpr ULONG kShortAnswerData = 6;
// A long answer carries five address bytes where a short one carries one, so everything after the
// address sits four bytes further on. That is why the data start at 6 + 4 = 10 here.
constexpr ULONG kLongAnswerData = 10;
constexpr ULONG kLongByteCount = 7;
constexpr ULONG kLongStatus1 = 8;
constexpr ULONG kLongStatus2 = 9;
// The bytes of a long answer that are not data: up to the second status byte, and the check byte.
constexpr ULONG kHartAnswerOverhead = 11;

constexpr char16_t kTransactionTag[] = u"tag";

// Returns the result of writing the document, not errorCode, which only goes into the document. A
// transaction that failed on the line can therefore still end with a success code and an answer
// that describes the error.
HRESULT dtm_specific(HRESULT errorCode, const char16_t* descriptor, BSTR* answer)
{
    return WriteCommunicationErrorDocument(answer, CommunicationErrorDtmSpecific, kTransactionTag, errorCode,
                                           descriptor);
}

// Copies by stored length, so characters after an embedded zero survive. A null text gives null,
// and so does a failed allocation; the callers here do not tell the two apart.
platform::unique_bstr copy_bstr(BSTR text)
{
    return platform::unique_bstr(text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr);
}

// What command 0 tells of a device (offsets into its data).
struct command0_values {
    BYTE manufacturer = 0;
    BYTE deviceType = 0;
    BYTE universalRevision = 0;
    BYTE deviceRevision = 0;
    BYTE softwareRevision = 0;
    BYTE hardwareRevision = 0;
    BYTE physicalSignalling = 0;
    BYTE flags = 0;
    BYTE id0 = 0;
    BYTE id1 = 0;
    BYTE id2 = 0;
};

// The parameter data is the offset where the data begin: 6 in a short answer, 10 in a long one.
// Reads reach data + 11, that is byte 17 or byte 21 of the frame, and nothing is checked here, so
// a caller must compare the answer's length with the minimum for its frame form first. Bytes 0 and
// 3 of the data are not used.
command0_values read_command0(const CByteArray& answer, ULONG data)
{
    command0_values v;
    v.manufacturer = answer[data + 1];
    v.deviceType = answer[data + 2];
    v.universalRevision = answer[data + 4];
    v.deviceRevision = answer[data + 5];
    v.softwareRevision = answer[data + 6];
    // One byte holds two values: the upper five bits are the hardware revision, the lower three
    // the physical signalling. For example 0x2B splits into revision 5 and signalling 3.
    v.hardwareRevision = static_cast<BYTE>(answer[data + 7] >> 3);
    v.physicalSignalling = static_cast<BYTE>(answer[data + 7] & 0x07);
    v.flags = answer[data + 8];
    v.id0 = answer[data + 9];
    v.id1 = answer[data + 10];
    v.id2 = answer[data + 11];
    return v;
}

// A disconnect or transaction names the open connection it acts on; its record is bound to that
// connection, or there is none.
template <class Record>
std::unique_ptr<baseRequestInfo> referenced_request(const CHARTCommChannel& channel, BSTR invokeId,
                                                    IXMLDOMDocument2* document)
{
    // The order matters: ParseXml fills in the reference that GetConnection then looks up, and the
    // || keeps the lookup from running after a failed parse. Both failures come back as null,
    // without the reason.
    auto record = std::make_unique<Record>();
    platform::unique_bstr reference;
    CHARTCommChannel::connection_ptr connection;
    if (FAILED(record->ParseXml(invokeId, document, reference.put())) ||
        FAILED(channel.GetConnection(reference.get(), &connection)))
        return nullptr;
    // The record takes a share in the connection, so the object outlives its removal from the
    // channel's list for as long as the record exists.
    record->connection = std::move(connection);
    return record;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

std::unique_ptr<baseRequestInfo> CHARTCommChannel::CreateConnectRequest(BSTR, BSTR invokeId, connection_ptr connection,
                                                                        IXMLDOMDocument2* document)
{
    // A connect has no open connection to look up, so the caller supplies the connection object.
    // ExecuteConnect later fills in its device identity and adds it to the list.
    auto record = std::make_unique<HARTConnectRequestInfo>();
    if (FAILED(record->ParseXml(invokeId, std::move(connection), document)))
        return nullptr;
    return record;
}

std::unique_ptr<baseRequestInfo> CHARTCommChannel::CreateDisconnectRequest(BSTR invokeId, IXMLDOMDocument2* document)
{
    return referenced_request<HARTDisconnectRequestInfo>(*this, invokeId, document);
}

std::unique_ptr<baseRequestInfo> CHARTCommChannel::CreateTransactRequest(BSTR invokeId, IXMLDOMDocument2* document)
{
    return referenced_request<HARTTransactRequestInfo>(*this, invokeId, document);
}

std::unique_ptr<baseRequestInfo> CHARTCommChannel::CreateScanRequest(BSTR invokeId)
{
    // A scan request refers to no connection and no document; the invoke id is all that is stored
    // here.
    auto record = std::make_unique<HARTScanRequestInfo>();
    if (FAILED(record->SetInvokeId(invokeId)))
        return nullptr;
    return record;
}

// The kind is passed on as well as used for the choice, because each Execute method checks it
// again before it touches the record.
HRESULT CHARTCommChannel::ExecuteRequest(ULONG kind, SkoFDT_ChannelRequest& record, BSTR* answer)
{
    switch (kind) {
    case RequestKindConnect:
        return ExecuteConnect(kind, &record, answer);
    case RequestKindDisconnect:
        return ExecuteDisconnect(kind, &record, answer);
    case RequestKindTransaction:
        return ExecuteTransaction(kind, &record, answer);
    // Any other kind fails without a document, and *answer is left as the caller set it.
    default:
        return E_FAIL;
    }
}

HRESULT CHARTCommChannel::RemoveRequestConnection(SkoFDT_ChannelRequest& record)
{
    // The reference is taken from the connection bound to the record, so a record without one
    // gives E_POINTER and the list stays unchanged.
    auto* connection = HARTConnectionOf(record);
    if (!connection)
        return E_POINTER;
    return RemoveConnection(connection->communicationReference.get());
}

// ---------------------------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------------------------

bool CHARTCommChannel::IsDeviceConnected(BYTE manufacturer, BYTE deviceType, BYTE id0, BYTE id1, BYTE id2) const
{
    // A match needs all five bytes, since the id bytes alone do not tell devices of different
    // manufacturers or types apart. No lock is taken here, and the answer describes the
    // connections at the moment of the call.
    for (const connection_ptr& connection : GetConnectionsSnapshot())
        if (connection->manufacturerId == manufacturer && connection->deviceTypeId == deviceType &&
            connection->id0 == id0 && connection->id1 == id1 && connection->id2 == id2)
            return true;
    return false;
}

// Takes the identity the caller read with command 0 and sends one more command to get the tag. The
// record is built locally and handed over only at the end, so *record stays empty on failure.
// Nothing is added to the device list; that is left to the caller.
HRESULT CHARTCommChannel::CreateDeviceRecord(BYTE pollAddress, BYTE manufacturer, BYTE deviceType,
                                             BYTE hardwareRevision, BYTE softwareRevision, BYTE id0, BYTE id1,
                                             BYTE id2, BYTE universalRevision, BYTE deviceRevision, BYTE flags,
                                             BYTE physicalSignalling, std::unique_ptr<HartDeviceRecord>* record)
{
    if (!record)
        return E_INVALIDARG;
    record->reset();
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        CByteArray none;
        CByteArray answer;
        platform::unique_bstr tag;
        // From universal revision 6 on, a HART device has a long tag of up to 32 plain characters,
        // read with command 20. Older devices only have the short tag of command 13, so the
        // revision decides which command can be sent.
        if (universalRevision >= 6) {
            if (FAILED(SendLongFrameCommand(20, manufacturer, deviceType, id0, id1, id2, none, answer)) ||
                answer.GetLength() < kofdt::kHartMinCommand20Answer)
                return E_FAIL;
            const BYTE* text = answer.GetData() + kLongAnswerData;
            // The tag ends at the first zero byte, or after 32 bytes if there is none: six
            // characters and then a zero give length 6, a full field gives 32. The search relies
            // on the length check above to keep all 32 bytes inside the answer.
            const auto length = static_cast<size_t>(std::find(text, text + 32, BYTE{0}) - text);
            const std::u16string wide = platform::to_utf16(std::string(reinterpret_cast<const char*>(text), length));
            tag.reset(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
            // An empty tag still yields a non-null empty string, so null can only mean that the
            // allocation failed.
            if (!tag)
                return E_OUTOFMEMORY;
        } else {
            if (FAILED(SendLongFrameCommand(13, manufacturer, deviceType, id0, id1, id2, none, answer)) ||
                answer.GetLength() < kofdt::kHartMinCommand13Answer)
                return E_FAIL;
            // Packed ASCII stores each character in six bits, so these 6 bytes hold the 8
            // characters of the short tag.
            CByteArray packed(6, answer.GetData() + kLongAnswerData);
            RETURN_IF_FAILED(DecodePackedAscii(packed, tag.put()));
        }
        auto made = std::make_unique<HartDeviceRecord>();
        made->deviceId = HartDeviceId(id0, id1, id2);
        made->pollAddress = pollAddress;
        made->manufacturer = manufacturer;
        made->deviceType = deviceType;
        made->hardwareRevision = hardwareRevision;
        made->softwareRevision = softwareRevision;
        made->universalRevision = universalRevision;
        made->deviceRevision = deviceRevision;
        made->flags = flags;
        made->physicalSignalling = physicalSignalling;
        made->tag = std::move(tag);
        // This reflects connections already in the list. During a connect the new connection is
        // not there yet, so ExecuteConnect sets the flag itself afterwards.
        made->inUse = IsDeviceConnected(manufacturer, deviceType, id0, id1, id2);
        *record = std::move(made);
        return S_OK;
    });
}

// Asks with a short frame, which needs only the poll address, and then uses the identity from the
// answer for the long frame that CreateDeviceRecord sends. An address without a usable answer
// gives E_FAIL and an empty *record.
HRESULT CHARTCommChannel::IdentifyAtPollAddress(BYTE pollAddress, std::unique_ptr<HartDeviceRecord>* record)
{
    if (!record)
        return E_INVALIDARG;
    record->reset();
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        CByteArray response;
        if (FAILED(SendShortFrameCommand0(pollAddress, response)))
            return E_FAIL;
        // Only a device at this address counts; above 15 only one of revision 6 or later may
        // use the address at all.
        if (response.GetLength() < kofdt::kHartMinShortCommand0Answer || response[0] != 0x06 ||
            (response[1] & 0x3F) != pollAddress)
            return E_FAIL;
        // The check above compares only the low six bits of the address byte, because the upper
        // two carry flags: 0x83 & 0x3F is 3 and matches poll address 3. It also has to come first
        // because read_command0 does not test the length.
        const command0_values v = read_command0(response, kShortAnswerData);
        if (pollAddress > 15 && v.universalRevision < 6)
            return E_FAIL;
        return CreateDeviceRecord(pollAddress, v.manufacturer, v.deviceType, v.hardwareRevision, v.softwareRevision,
                                  v.id0, v.id1, v.id2, v.universalRevision, v.deviceRevision, v.flags,
                                  v.physicalSignalling, record);
    });
}

// Takes ownership of the record and appends it without searching for an entry of the same device.
// A null record changes neither the list nor the scan time.
void CHARTCommChannel::AddDevice(std::unique_ptr<HartDeviceRecord> record)
{
    if (!record)
        return;
    {
        std::lock_guard guard(m_deviceListLock);
        m_devices.push_back(std::move(record));
    }
    StampLastScanTime();
}

void CHARTCommChannel::ClearDeviceList()
{
    // Declared outside the locked block so that the old records are destroyed after the lock is
    // released. Under the lock only the swap takes place, which keeps other threads waiting as
    // briefly as possible.
    std::list<std::unique_ptr<HartDeviceRecord>> gone;
    {
        std::lock_guard guard(m_deviceListLock);
        gone.swap(m_devices);
    }
}

// The list may change once the lock is released, so a loop over this count must still heed the
// result of GetDeviceRecord.
ULONG CHARTCommChannel::GetDeviceRecordCount() const
{
    std::lock_guard guard(m_deviceListLock);
    return static_cast<ULONG>(m_devices.size());
}

// Fills a full copy under the lock, so the caller can go on using it after the list has changed or
// been cleared. On false, *copy is untouched.
bool CHARTCommChannel::GetDeviceRecord(ULONG index, HartDeviceRecord* copy) const
{
    if (!copy)
        return false;
    std::lock_guard guard(m_deviceListLock);
    // Tested under the same lock as the access, otherwise a ClearDeviceList in between could make
    // the index invalid.
    if (index >= m_devices.size())
        return false;
    const HartDeviceRecord& found = **std::next(m_devices.begin(), static_cast<std::ptrdiff_t>(index));
    // The tag needs a string of its own, since the original is freed together with the record in
    // the list.
    platform::unique_bstr tag = copy_bstr(found.tag.get());
    copy->deviceId = found.deviceId;
    copy->inUse = found.inUse;
    copy->pollAddress = found.pollAddress;
    copy->manufacturer = found.manufacturer;
    copy->deviceType = found.deviceType;
    copy->hardwareRevision = found.hardwareRevision;
    copy->softwareRevision = found.softwareRevision;
    copy->universalRevision = found.universalRevision;
    copy->deviceRevision = found.deviceRevision;
    copy->flags = found.flags;
    copy->physicalSignalling = found.physicalSignalling;
    copy->tag = std::move(tag);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Connect, disconnect, transaction
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::WriteNoConnection(HRESULT firstExchange, BSTR* answer)
{
    // The code in the document is that of the first exchange. If that exchange succeeded and
    // something later failed, such as a short answer or the tag request, the document carries
    // S_OK.
    return WriteCommunicationErrorDocument(answer, CommunicationErrorNoConnection, u"ChannelTag",
                                           FAILED(firstExchange) ? firstExchange : S_OK, u"");
}

// Identifies the device with command 0, stores its identity in the connection, finds or creates
// its device record, and adds the connection to the list last. If no device is identified, the
// caller gets a document saying so and the result of writing it.
HRESULT CHARTCommChannel::ExecuteConnect(ULONG kind, SkoFDT_ChannelRequest* request, BSTR* answer)
{
    // The cast gives null for a null request as well as for a record of another type, so the one
    // test on connect covers both.
    auto* connect = dynamic_cast<HARTConnectRequestInfo*>(request);
    if (kind != RequestKindConnect || !connect || !answer)
        return E_INVALIDARG;
    *answer = nullptr;
    auto connection = std::dynamic_pointer_cast<CHARTCommChannelConnection>(connect->connection);
    if (!connection)
        return E_POINTER;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        CByteArray none;
        CByteArray response;
        HRESULT first = S_OK;
        bool identified = false;
        // Must match the frame form used below: the long form is assumed, and the short branch
        // changes it to 6. A wrong offset would read the identity from the wrong bytes.
        ULONG data = kLongAnswerData;
        if (connect->longAddressGiven) {
            const SkoFDT_HART_LongAddress& a = connect->longAddress;
            first = SendLongFrameCommand(0, a.manufacturerId, a.deviceTypeId, a.address1, a.address2, a.address3, none,
                                         response);
            identified = SUCCEEDED(first) && response.GetLength() >= kofdt::kHartMinLongCommand0Answer;
            if (!identified) {
                // Some device DTMs give the identification bytes the other way round. A full
                // answer to the reversed form counts, also after a first exchange that failed.
                response.Clear();
                // Only the outer id bytes change places: 01 02 03 is tried as 03 02 01. The result
                // is kept apart from first, so a later error document still reports the first
                // exchange.
                const HRESULT second = SendLongFrameCommand(0, a.manufacturerId, a.deviceTypeId, a.address3,
                                                            a.address2, a.address1, none, response);
                identified = SUCCEEDED(second) && response.GetLength() >= kofdt::kHartMinLongCommand0Answer;
            }
        } else {
            data = kShortAnswerData;
            first = SendShortFrameCommand0(connect->shortAddress, response);
            identified = SUCCEEDED(first) && response.GetLength() >= kofdt::kHartMinShortCommand0Answer;
        }
        if (!identified)
            return WriteNoConnection(first, answer);
        const command0_values v = read_command0(response, data);
        // The identity comes from the answer, not from the request. After a reversed address the
        // connection thus holds the bytes in the device's own order, and ExecuteTransaction
        // addresses the device with these.
        connection->manufacturerId = v.manufacturer;
        connection->deviceTypeId = v.deviceType;
        connection->id0 = v.id0;
        connection->id1 = v.id1;
        connection->id2 = v.id2;

        const ULONG deviceId = HartDeviceId(v.id0, v.id1, v.id2);
        platform::unique_bstr tag;
        bool known = false;
        {
            // The tag is copied while the lock is held because the record may be deleted
            // afterwards. The lock is released before CreateDeviceRecord, whose HART exchange
            // would otherwise block other users of the list.
            std::lock_guard guard(m_deviceListLock);
            for (const auto& device : m_devices)
                if (device->IsSameDevice(v.manufacturer, v.deviceType, deviceId)) {
                    tag = copy_bstr(device->tag.get());
                    known = true;
                    break;
                }
        }
        if (!known) {
            std::unique_ptr<HartDeviceRecord> made;
            if (FAILED(CreateDeviceRecord(connect->shortAddress, v.manufacturer, v.deviceType, v.hardwareRevision,
                                          v.softwareRevision, v.id0, v.id1, v.id2, v.universalRevision,
                                          v.deviceRevision, v.flags, v.physicalSignalling, &made)))
                return WriteNoConnection(first, answer);
            // Copied before the move below, after which made is empty.
            tag = copy_bstr(made->tag.get());
            std::lock_guard guard(m_deviceListLock);
            m_devices.push_back(std::move(made));
        }
        {
            // A second pass serves both the known and the newly added device. It searches again
            // instead of keeping a pointer, since the list was unlocked in between; if the record
            // has gone by then, nothing is marked and the connect goes on.
            std::lock_guard guard(m_deviceListLock);
            for (const auto& device : m_devices)
                if (device->IsSameDevice(v.manufacturer, v.deviceType, deviceId)) {
                    device->inUse = true;
                    break;
                }
        }
        StampLastScanTime();

        HARTConnectResponseInfo info;
        info.communicationReference = SysAllocString(connection->communicationReference.get());
        // Ownership of the string passes to info; tag is null from here on.
        info.tag = tag.release();
        info.preambleCount = 5;
        info.primaryMaster = true;
        // The long address is reported even if the request gave only a short one, because command
        // 0 has supplied it by now.
        info.longAddressGiven = true;
        info.longAddress.manufacturerId = v.manufacturer;
        info.longAddress.deviceTypeId = v.deviceType;
        info.longAddress.address1 = v.id0;
        info.longAddress.address2 = v.id1;
        info.longAddress.address3 = v.id2;
        info.shortAddress = connect->shortAddress;
        // The document is written before the connection is added, so a failure in writing leaves
        // no open connection that the caller never heard of. It is held locally until the add has
        // succeeded; otherwise it is freed and the answer becomes the no-connection document.
        platform::unique_bstr document;
        RETURN_IF_FAILED(WriteConnectResponse(info, document.put()));
        // From here the list owns the connection; the record only shares it.
        if (AddConnection(connection) < 0)
            return WriteNoConnection(first, answer);
        *answer = document.release();
        return S_OK;
    });
}

HRESULT CHARTCommChannel::ExecuteDisconnect(ULONG kind, SkoFDT_ChannelRequest* request, BSTR* answer)
{
    if (kind != RequestKindDisconnect || !request || !answer)
        return E_INVALIDARG;
    *answer = nullptr;
    auto* connection = HARTConnectionOf(*request);
    if (!connection)
        return E_POINTER;
    HARTDisconnectResponseInfo info;
    // The response needs the reference after the connection has left the list, so it is copied
    // first. If the copy fails, the connection stays open.
    info.communicationReference = SysAllocString(connection->communicationReference.get());
    if (!info.communicationReference)
        return E_OUTOFMEMORY;
    // The connection stays readable through the record until the dispatch is done.
    static_cast<void>(RemoveConnection(info.communicationReference));
    // The result of the removal is ignored, so a connection that is no longer in the list still
    // gets a normal disconnect response.
    return WriteDisconnectResponse(info, answer);
}

// Sends the command to the device bound at connect time and turns the answer into a response
// document. Problems with the data or the exchange are reported as error documents, whereas a
// wrong record or a missing connection returns an error code and leaves *answer null.
HRESULT CHARTCommChannel::ExecuteTransaction(ULONG kind, SkoFDT_ChannelRequest* request, BSTR* answer)
{
    auto* transaction = dynamic_cast<HARTTransactRequestInfo*>(request);
    if (kind != RequestKindTransaction || !transaction || !answer)
        return E_INVALIDARG;
    *answer = nullptr;
    auto* connection = HARTConnectionOf(*transaction);
    if (!connection)
        return E_POINTER;
    SkoFDT_HART_DataExchangeRequest* exchange = transaction->GetDataExchangeRequest();
    // The kind is checked along with the pointer, so only a data exchange goes further.
    if (transaction->kind != HARTKindDataExchangeRequest || !exchange)
        return E_FAIL;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        CByteArray data;
        if (exchange->dataGiven)
            static_cast<void>(data.HexDecodeToBytes(exchange->byteArray));  // unreadable text: no data
        // Checked before sending, so an oversized request never reaches the device.
        if (data.GetLength() > kofdt::kHartMaxTransactionData)
            return dtm_specific(E_FAIL, u"too many data", answer);
        CByteArray response;
        if (FAILED(SendLongFrameCommand(exchange->commandNumber, connection->manufacturerId, connection->deviceTypeId,
                                        connection->id0, connection->id1, connection->id2, data, response)))
            return dtm_specific(E_FAIL, u"error sending HART command", answer);
        const ULONG length = response.GetLength();
        // This check protects the fixed offsets read below and the unsigned subtraction: the
        // minimum must not be less than kHartAnswerOverhead, or received would wrap to a huge
        // value.
        if (length < kofdt::kHartMinTransactionAnswer)
            return dtm_specific(E_UNEXPECTED, u"not enough data in response", answer);

        // The byte count counts the two status bytes; the data never reach past the answer's
        // last byte before the check byte, whatever the count says.
        const ULONG count = response[kLongByteCount];
        const ULONG received = length - kHartAnswerOverhead;
        // For an answer of 15 bytes, received is 4. A count of 6 gives min(4, 4) = 4 data bytes,
        // and a count of 20 gives min(18, 4) = 4. Counts of 0 and 1 are handled separately because
        // count - 2 would wrap.
        const ULONG dataBytes = count < 2 ? 0 : std::min(count - 2, received);
        auto result = std::make_unique<SkoFDT_HART_DataExchangeResponse>();
        result->commandNumber = exchange->commandNumber;
        result->dataGiven = dataBytes > 0;
        if (result->dataGiven)
            RETURN_IF_FAILED(HexEncodeBytes(response.GetData() + kLongAnswerData, dataBytes, &result->byteArray));
        result->status.deviceStatus = response[kLongStatus2];
        const BYTE first = response[kLongStatus1];
        // The top bit of the first status byte tells its two meanings apart. 0x88 is a
        // communication error and is stored whole, top bit included; 0x05 is the device's response
        // code to the command. Exactly one of the two is marked as given, while the second status
        // byte is the device status in both cases.
        if (first & 0x80) {
            result->status.communicationStatusGiven = true;
            result->status.communicationStatus = first;
        } else {
            result->status.commandResponseGiven = true;
            result->status.commandResponse = first;
        }
        HARTTransactResponseInfo info;
        info.communicationReference = SysAllocString(connection->communicationReference.get());
        info.kind = HARTKindDataExchangeResponse;
        // Ownership of the result moves into info, so result must not be used after this.
        info.answer = std::move(result);
        return WriteDataExchangeResponse(info, answer);
    });
}
