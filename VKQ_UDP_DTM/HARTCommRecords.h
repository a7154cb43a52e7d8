// The records of the FDT HART communication schema as a HART channel exchanges them: the connect,
// disconnect, transaction and scan request records with their document readers, the answer and
// data records with their document writers.
//
// Request and answer documents have the default namespace "x-schema:FDTHARTCommunicationSchema.xml"
// and "fdt" for the FDT data types; readers set the selection namespaces so that the HART elements
// are addressed as "hart:". Records own their texts, VARIANTs and nested records. Writers escape
// every text they put into an attribute.
#pragma once

#include "HARTCommChannelConnection.h"
#include "channel/koFdtCommRecords.h"

#include <memory>
#include <string>
#include <vector>

// The kinds of a transaction record.
enum HARTTransactionKind : LONG {
    HARTKindDataExchangeRequest = 4100,
    HARTKindDataExchangeResponse = 4101,
    HARTKindSubscribeResponse = 4102,
    HARTKindUnsubscribeResponse = 4103,
};

// ---------------------------------------------------------------------------------------------
// Data records
// ---------------------------------------------------------------------------------------------
struct SkoFDT_HART_LongAddress : CkoVAPacker {
    BYTE manufacturerId = 0;
    BYTE deviceTypeId = 0;
    BYTE address1 = 0;
    BYTE address2 = 0;
    BYTE address3 = 0;

protected:
    bool Serialize() override
    {
        return PackByte(manufacturerId) && PackByte(deviceTypeId) && PackByte(address1) && PackByte(address2) &&
               PackByte(address3);
    }
};

struct SkoFDT_HART_DataExchangeRequest : CkoVAPacker {
    SkoFDT_HART_DataExchangeRequest() = default;
    SkoFDT_HART_DataExchangeRequest(const SkoFDT_HART_DataExchangeRequest&) = delete;
    SkoFDT_HART_DataExchangeRequest& operator=(const SkoFDT_HART_DataExchangeRequest&) = delete;
    ~SkoFDT_HART_DataExchangeRequest() override;

    BYTE commandNumber = 0;
    bool dataGiven = false;
    BSTR byteArray = nullptr;  // hexadecimal pairs

protected:
    bool Serialize() override { return PackByte(commandNumber) && PackBool(dataGiven) && PackBstr(byteArray); }
};

struct SkoFDT_HART_Status : CkoVAPacker {
    BYTE deviceStatus = 0;
    bool communicationStatusGiven = false;
    BYTE communicationStatus = 0;
    bool commandResponseGiven = false;
    BYTE commandResponse = 0;

protected:
    bool Serialize() override
    {
        return PackByte(deviceStatus) && PackBool(communicationStatusGiven) && PackByte(communicationStatus) &&
               PackBool(commandResponseGiven) && PackByte(commandResponse);
    }
};

struct SkoFDT_HART_DataExchangeResponse : CkoVAPacker {
    SkoFDT_HART_DataExchangeResponse() = default;
    SkoFDT_HART_DataExchangeResponse(const SkoFDT_HART_DataExchangeResponse&) = delete;
    SkoFDT_HART_DataExchangeResponse& operator=(const SkoFDT_HART_DataExchangeResponse&) = delete;
    ~SkoFDT_HART_DataExchangeResponse() override;

    BYTE commandNumber = 0;
    bool burstFrameGiven = false;
    bool burstFrame = false;
    bool dataGiven = false;
    BSTR byteArray = nullptr;
    SkoFDT_HART_Status status;

protected:
    bool Serialize() override
    {
        return PackByte(commandNumber) && PackBool(burstFrameGiven) && PackBool(burstFrame) && PackBool(dataGiven) &&
               PackBstr(byteArray) && PackRecord(status);
    }
};

struct SkoFDT_HART_SubscribeResponse : CkoVAPacker {
    bool burstModeDetected = false;
    bool communicationErrorGiven = false;
    LONG communicationError = 0;  // a CommunicationErrorIndex

protected:
    bool Serialize() override
    {
        return PackBool(burstModeDetected) && PackBool(communicationErrorGiven) && PackInt(communicationError);
    }
};

struct SkoFDT_HART_UnsubscribeResponse : CkoVAPacker {
    bool communicationErrorGiven = false;
    LONG communicationError = 0;

protected:
    bool Serialize() override { return PackBool(communicationErrorGiven) && PackInt(communicationError); }
};

// ---------------------------------------------------------------------------------------------
// Request records
// ---------------------------------------------------------------------------------------------
struct HARTConnectRequestInfo : baseConnectRequestInfo {
    HARTConnectRequestInfo() = default;
    ~HARTConnectRequestInfo() override;

    // Reads a ConnectRequest document, binding the record to invokeId and link. E_INVALIDARG for a
    // null connection or document; the first failing LongAddress byte (the record keeps what was
    // read); other reads are not judged (a missing ShortAddress leaves 0).
    HRESULT ParseXml(BSTR id, std::shared_ptr<CHARTCommChannelConnection> link, IXMLDOMDocument2* document);
    // The request written back as a ConnectRequest document. E_INVALIDARG for a null out pointer.
    HRESULT ToXml(BSTR* document) const;
    // The connection the record is bound to (null before ParseXml).
    CHARTCommChannelConnection* GetConnection() const { return HARTConnectionOf(*this); }

    BSTR tag = nullptr;
    bool preambleCountGiven = false;
    BYTE preambleCount = 0;
    bool primaryMasterGiven = false;
    bool primaryMaster = false;
    bool longFrameRequiredGiven = false;
    bool longFrameRequired = false;
    bool longAddressGiven = false;
    SkoFDT_HART_LongAddress longAddress;
    BYTE shortAddress = 0;
    bool systemTagGiven = false;
    BSTR systemTag = nullptr;

protected:
    bool Serialize() override;
};

struct HARTDisconnectRequestInfo : baseDisconnectRequestInfo {
    HARTDisconnectRequestInfo() = default;
    ~HARTDisconnectRequestInfo() override;

    // Reads a DisconnectRequest document: keeps the invokeId copy and the communicationReference,
    // and hands out a copy of the reference. E_POINTER for a null document or out pointer; the
    // failed read of the reference; E_OUTOFMEMORY when the reference or its copy is missing.
    HRESULT ParseXml(BSTR id, IXMLDOMDocument2* document, BSTR* reference);

    BSTR communicationReference = nullptr;

protected:
    bool Serialize() override { return PackBstr(communicationReference); }
};

struct HARTTransactRequestInfo : baseTransactRequestInfo {
    HARTTransactRequestInfo();
    ~HARTTransactRequestInfo() override;

    // Reads a DataExchangeRequest document: kind 4100 and its nested request, the reference (a
    // copy handed out). E_INVALIDARG for a null document or out pointer and for a document without
    // DataExchangeRequest; E_FAIL for an empty reference; the first failing read otherwise.
    HRESULT ParseXml(BSTR id, IXMLDOMDocument2* document, BSTR* reference);
    // The nested request when the kind is 4100.
    SkoFDT_HART_DataExchangeRequest* GetDataExchangeRequest() const;

    BSTR communicationReference = nullptr;
    VARIANT reserved1;  // empty in this system
    VARIANT reserved2;
    LONG kind = 0;
    std::unique_ptr<CkoVAPacker> request;

protected:
    // Unpacking replaces the nested request by one of the kind read; a kind without one fails.
    bool Serialize() override;
};

// A topology scan request: the invokeId only.
struct HARTScanRequestInfo : baseScanRequestInfo {};

// ---------------------------------------------------------------------------------------------
// Answer records
// ---------------------------------------------------------------------------------------------
struct HARTConnectResponseInfo : CkoVAPacker {
    HARTConnectResponseInfo() = default;
    HARTConnectResponseInfo(const HARTConnectResponseInfo&) = delete;
    HARTConnectResponseInfo& operator=(const HARTConnectResponseInfo&) = delete;
    ~HARTConnectResponseInfo() override;

    BSTR communicationReference = nullptr;
    BSTR tag = nullptr;
    BYTE preambleCount = 0;
    bool primaryMaster = false;
    bool longAddressGiven = false;
    SkoFDT_HART_LongAddress longAddress;
    BYTE shortAddress = 0;

protected:
    bool Serialize() override
    {
        return PackBstr(communicationReference) && PackBstr(tag) && PackByte(preambleCount) && PackBool(primaryMaster) &&
               PackBool(longAddressGiven) && PackRecord(longAddress) && PackByte(shortAddress);
    }
};

struct HARTDisconnectResponseInfo : CkoVAPacker {
    HARTDisconnectResponseInfo() = default;
    HARTDisconnectResponseInfo(const HARTDisconnectResponseInfo&) = delete;
    HARTDisconnectResponseInfo& operator=(const HARTDisconnectResponseInfo&) = delete;
    ~HARTDisconnectResponseInfo() override;

    BSTR communicationReference = nullptr;

protected:
    bool Serialize() override { return PackBstr(communicationReference); }
};

struct HARTTransactResponseInfo : CkoVAPacker {
    HARTTransactResponseInfo();
    HARTTransactResponseInfo(const HARTTransactResponseInfo&) = delete;
    HARTTransactResponseInfo& operator=(const HARTTransactResponseInfo&) = delete;
    ~HARTTransactResponseInfo() override;

    BSTR communicationReference = nullptr;
    VARIANT reserved;  // empty in this system
    LONG kind = 0;
    // For kinds 4101 to 4103 only.
    std::unique_ptr<CkoVAPacker> answer;

protected:
    // The nested answer is packed only for kinds 4101 to 4103; unpacking makes it anew.
    bool Serialize() override;
};

// ---------------------------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------------------------
// The ConnectResponse document of the answer. E_INVALIDARG for a null out pointer.
HRESULT WriteConnectResponse(const HARTConnectResponseInfo& answer, BSTR* document);
// The DisconnectResponse document. E_INVALIDARG for a null out pointer.
HRESULT WriteDisconnectResponse(const HARTDisconnectResponseInfo& answer, BSTR* document);
// The DataExchangeResponse document of a kind-4101 answer. E_INVALIDARG for a null out pointer,
// E_FAIL for another kind or a status with neither CommandResponse nor CommunicationStatus,
// E_POINTER when the nested answer is no SkoFDT_HART_DataExchangeResponse.
HRESULT WriteDataExchangeResponse(const HARTTransactResponseInfo& answer, BSTR* document);

// ---------------------------------------------------------------------------------------------
// Channel scans
// ---------------------------------------------------------------------------------------------
enum ScanResultState : LONG { ScanResultProvisional = 1, ScanResultFinal = 2 };

// One device a channel scan found, as the frame hears of it.
struct SkoHartScanIdentification {
    SkoHartScanIdentification() = default;
    SkoHartScanIdentification(const SkoHartScanIdentification&) = delete;
    SkoHartScanIdentification& operator=(const SkoHartScanIdentification&) = delete;

    // 1 configured and available, 2 configured and not available, 3 available and not
    // configured; any other value is written "notApplicable".
    LONG configuredState = 0;
    BYTE shortAddress = 0;
    BYTE universalCommandRevisionLevel = 0;
    BYTE manufacturerIdentificationCode = 0;
    BYTE deviceTypeID = 0;
    BYTE softwareRevision = 0;
    float hardwareRevision = 0;
    platform::unique_bstr tag;
    ULONG deviceID = 0;
    BYTE deviceCommandRevisionLevel = 0;
    BYTE deviceFlag = 0;
    bool communicationErrorGiven = false;
    FDT::SkoFDT_FDT_CommunicationError communicationError;

    // The ScanIdentification element; the failure of the CommunicationError element is passed on.
    HRESULT WriteElement(std::u16string& element) const;
};

// What a channel scan has found so far.
struct SHartScanIdentifications {
    std::u16string busCategory;
    std::vector<std::unique_ptr<SkoHartScanIdentification>> identifications;
    LONG resultState = ScanResultProvisional;  // any other than 1 and 2 is written "error"
};

// The ScanIdentifications document of the collection (busCategory escaped). E_INVALIDARG for a
// null out pointer.
HRESULT WriteScanIdentifications(const SHartScanIdentifications& collection, BSTR* document);
