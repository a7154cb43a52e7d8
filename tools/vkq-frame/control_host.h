// The frame's part in the controls: a function's control opened as a frame opens it (its ProgID
// from the DTM, the object from the library's class table, Init with an invoke id and the function
// call, its window under a host window of the frame's own), the keyboard offered to it from the
// loop, and its release when it asks to be closed (PrepareToRelease, the window, the object).
// Everything runs on the frame's user-interface thread (ui_thread.h).
#pragma once

#include "frame_library.h"

#include "platform/atlbase.h"
#include "platform/user.h"

#include <functional>
#include <string>
#include <vector>

namespace vkq::frame_run {

struct open_control {
    std::u16string invokeId;
    std::u16string systemTag;
    LONG functionId = -1;
    std::string progId;
    CComPtr<IUnknown> object;
    HWND host = nullptr;    // the frame's window around it
    HWND window = nullptr;  // the control's own
};

class control_host {
public:
    // `report` gets one line for each thing that happens to a control.
    control_host(const Library& library, std::function<void(const std::string&)> report);
    ~control_host();  // closes what is still open
    control_host(const control_host&) = delete;
    control_host& operator=(const control_host&) = delete;

    // The function call document a frame hands a control for a function id.
    static std::u16string function_call(LONG functionId);

    // Opens the control of the function that functionCall names, for dtm; empty on success with
    // *opened set, otherwise why it could not be opened (nothing is left open then).
    std::string open(IUnknown* dtm, const std::u16string& systemTag, const std::u16string& functionCall,
                     open_control* opened = nullptr);
    // Asks the control whether it may go (PrepareToRelease) and, when it may, takes its window
    // away and releases it; empty when it went, otherwise why it stays.
    std::string close(const std::u16string& invokeId);
    // Closes every control still open, the last opened first.
    void close_all();

    // The open control of the function opened last; null when none is.
    const open_control* find(LONG functionId) const;
    size_t open_count() const { return m_open.size(); }
    // Every function id opened so far, in order (for the steps that wait for an open request).
    size_t opened_total() const { return m_openedTotal; }

private:
    static BOOL offer_keys(void* context, MSG* msg);
    std::string release(open_control& control, bool force);

    const Library& m_library;
    std::function<void(const std::string&)> m_report;
    std::vector<open_control> m_open;
    size_t m_openedTotal = 0;
    unsigned m_nextInvoke = 1;
};

}  // namespace vkq::frame_run
