// One connection of a HART device DTM through a channel to a field device: the communicationReference
// its ConnectResponse names, the state, callbacks and FDT 1.2.1 flag it shares with its queued
// requests (CkoFDT_ConnectionLink), and the long address of the device its connect identified.
//
// The connect writes the long address on the worker thread before the connection enters the
// channel's connection list; the worker alone reads it afterwards.
#pragma once

#include "channel/koFdtCommRecords.h"

#include <memory>

class CHARTCommChannelConnection : public baseConnReferenceInfo {
public:
    BYTE manufacturerId = 0;
    BYTE deviceTypeId = 0;
    BYTE id0 = 0;
    BYTE id1 = 0;
    BYTE id2 = 0;
};

// The HART connection a request record works on; null when it has none or another kind.
inline CHARTCommChannelConnection* HARTConnectionOf(const SkoFDT_ChannelRequest& record)
{
    return dynamic_cast<CHARTCommChannelConnection*>(record.connection.get());
}
