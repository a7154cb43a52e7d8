// Pumped waits on the platform's window-message wait: thread messages stay queued.
#include "thread/koFdtWorker.h"

#include "platform/user.h"

BOOL WaitPumpingMessages(HANDLE handle)
{
    return platform::wait_pumping_window_messages(handle, INFINITE) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

BOOL WaitPumpingMessagesTimeout(HANDLE handle, DWORD milliseconds)
{
    return platform::wait_pumping_window_messages(handle, milliseconds) == WAIT_OBJECT_0 ? TRUE : FALSE;
}
