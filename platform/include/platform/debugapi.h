// Stand-in for the Win32 debugger output (debugapi.h subset): OutputDebugStringA/W.
//
// No debugger is attached here: by default a text goes nowhere, as on the platform when no
// debugger listens. A sink set with platform::set_debug_output_sink receives every text in place
// of a debugger (tests, tools). The wide form reaches the sink as UTF-8.
#pragma once

#include "platform/types.h"

#include <functional>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Functions (the platform's names)
// ---------------------------------------------------------------------------------------------
// A null text is ignored.
void OutputDebugStringA(LPCSTR lpOutputString);
void OutputDebugStringW(LPCWSTR lpOutputString);
inline void OutputDebugString(LPCSTR lpOutputString) { OutputDebugStringA(lpOutputString); }
inline void OutputDebugString(LPCWSTR lpOutputString) { OutputDebugStringW(lpOutputString); }

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------
namespace platform {

// Receives each text once, on the calling thread; it may be called from several threads at once.
using debug_output_sink = std::function<void(std::string_view text)>;
// Installs the sink for the process (empty: no debugger) and answers the one it replaced.
debug_output_sink set_debug_output_sink(debug_output_sink sink);

}  // namespace platform
