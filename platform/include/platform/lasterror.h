// Stand-in for the Win32 per-thread last error (GetLastError / SetLastError).
//
// Each thread has its own 32-bit value, starting at ERROR_SUCCESS; it is never errno.
#pragma once

#include "platform/types.h"

namespace platform::detail {
inline thread_local DWORD t_last_error = ERROR_SUCCESS;
}  // namespace platform::detail

// The calling thread's last error code.
inline DWORD GetLastError() { return platform::detail::t_last_error; }
// Sets the calling thread's last error code.
inline void SetLastError(DWORD dwErrCode) { platform::detail::t_last_error = dwErrCode; }
