// Moving a device of the channel to another polling address: checked with command 0, written with
// command 6, verified with command 0 at the new address. Runs on the caller's thread; the
// exchanges are not held together, so a child's request may run between them.
#include "HARTCommChannel.h"

#include "platform/com.h"
#include "platform/kernel.h"

namespace {
// Bytes of a short-frame command 0 answer: manufacturer, device type, device identification, and
// the stretch compared after the move (expansion code to device identification).
constexpr ULONG kManufacturerByte = 7;
constexpr ULONG kDeviceTypeByte = 8;
constexpr ULONG kDeviceIdByte = 15;
constexpr ULONG kComparedFirst = 6;
constexpr ULONG kComparedLast = 17;
}  // namespace

HRESULT CHARTCommChannel::ChangeAddress(BYTE byFromAddress, BYTE byToAddress)
{
    if (byFromAddress > kofdt::kHighestPollAddress)
        return E_INVALIDARG;
    if (byToAddress > kofdt::kHighestPollAddress)
        return E_CHADD_ADDR_OUT_OF_RANGE;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        // Anything answering at the target, even with nothing, holds the address.
        CByteArray target;
        if (SUCCEEDED(SendShortFrameCommand0(byToAddress, target)))
            return E_CHADD_TARGET_EXISTS;

        CByteArray source;
        if (FAILED(SendShortFrameCommand0(byFromAddress, source)) ||
            source.GetLength() < kofdt::kHartMinShortCommand0Answer)
            return E_CHADD_NO_SOURCE;
        const BYTE manufacturer = source[kManufacturerByte];
        const BYTE deviceType = source[kDeviceTypeByte];
        const BYTE id0 = source[kDeviceIdByte];
        const BYTE id1 = source[kDeviceIdByte + 1];
        const BYTE id2 = source[kDeviceIdByte + 2];
        if (IsDeviceConnected(manufacturer, deviceType, id0, id1, id2))
            return E_CHADD_DEV_HAS_CONNECTION;

        CByteArray request;
        RETURN_IF_FAILED(request.Assign(&byToAddress, 1));
        CByteArray written;
        if (FAILED(SendLongFrameCommand(6, manufacturer, deviceType, id0, id1, id2, request, written)) ||
            written.GetLength() < kofdt::kHartMinTransactionAnswer)
            return E_CHADD_FAILED;

        CByteArray moved;
        if (FAILED(SendShortFrameCommand0(byToAddress, moved)))
            return E_CHADD_FAILED;
        if (moved.GetLength() < kofdt::kHartMinShortCommand0Answer)
            return E_CHADD_NO_DEV_AT_NEW_ADDR;
        if (moved.GetLength() != source.GetLength())
            return E_CHADD_FAILED;
        for (ULONG i = kComparedFirst; i <= kComparedLast; ++i)
            if (moved[i] != source[i])
                return E_CHADD_FAILED;

        {
            std::lock_guard guard(m_deviceListLock);
            for (const std::unique_ptr<HartDeviceRecord>& device : m_devices) {
                if (device->pollAddress == byFromAddress) {
                    device->pollAddress = byToAddress;
                    break;
                }
            }
        }
        StampLastScanTime();
        return S_OK;
    });
}
