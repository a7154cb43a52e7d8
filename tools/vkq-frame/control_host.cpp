/*
 * Creates a DTM's ActiveX controls in host windows, offers them key messages and takes them down
 * again. open() goes from the function call to a ProgID, a class id, an object, Init and a window,
 * and puts the control into m_open only when all of it has worked. close() and close_all() both go
 * through release(), the first accepting a refusal and the second not. Opening and releasing run
 * the message loop, so other calls into the same object can happen in the middle, and the list is
 * arranged to stand that.
 */
#include "control_host.h"

#include "controls/koFdtControlInterfaces.h"
#include "dtm/koFdtDtmContract.h"

#include "platform/atlctl.h"
#include "platform/guid.h"
#include "platform/text.h"
#include "platform/ui.h"

#include <algorithm>
#include <cstdlib>

namespace vkq::frame_run {

namespace {

constexpr const char* kHostClass = "VkqFrameControlHost";

std::string narrow(const std::u16string& text) { return platform::to_utf8(text); }

LRESULT CALLBACK host_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The class is registered on the first call and the outcome kept, since registering the same name
// twice would fail. A failed first attempt is kept as well.
bool register_host_class()
{
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = host_proc;
        wc.lpszClassName = kHostClass;
        return RegisterClassA(&wc) != 0;
    }();
    return registered;
}

std::string hr_text(HRESULT hr)
{
    char text[16];
    // Two characters of prefix, eight digits and the terminator fit the buffer; E_FAIL gives
    // "0x80004005".
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The function id a call document names; -1 when it names none.
LONG function_id_of(const std::u16string& call)
{
    const std::string text = narrow(call);
    // Found as plain text, so the attribute matches with or without a prefix: func:functionId="12"
    // gives 12. Digits followed by anything but the closing quote give -1.
    const std::string mark = "functionId=\"";
    const size_t at = text.find(mark);
    if (at == std::string::npos)
        return -1;
    char* end = nullptr;
    const long id = std::strtol(text.c_str() + at + mark.size(), &end, 10);
    return end != nullptr && *end == '"' ? static_cast<LONG>(id) : -1;
}

}  // namespace

control_host::control_host(const Library& library, std::function<void(const std::string&)> report)
    : m_library(library), m_report(std::move(report))
{
    // The filter keeps a raw pointer to this object, which is why the class cannot be copied and
    // the destructor takes the filter off.
    platform::push_message_filter(&control_host::offer_keys, this);
}

control_host::~control_host()
{
    // Controls go first, while the filter is still in place, because releasing them runs messages.
    close_all();
    platform::pop_message_filter(this);
}

std::u16string control_host::function_call(LONG functionId)
{
    return u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:DTMFunctionCallSchema.xml\" "
           u"xmlns:func=\"x-schema:DTMFunctionsSchema.xml\" xmlns:appId=\"x-schema:FDTApplicationIdSchema.xml\" "
           u"xmlns:ops=\"x-schema:FDTOperationPhaseSchema.xml\"><FDTFunctionCall func:functionId=\"" +
           platform::to_utf16(std::to_string(functionId)) + u"\"/></FDT>";
}

// The frame's loop offers keyboard and mouse messages of a control's windows to that control
// before the dialog keys, as a frame hands them to the active control.
BOOL control_host::offer_keys(void* context, MSG* msg)
{
    auto* self = static_cast<control_host*>(context);
    if (!msg || !msg->hwnd)
        return FALSE;
    const bool key = msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST;
    // Messages outside the key range are left to the loop, whatever window they are for.
    if (!key)
        return FALSE;
    for (const open_control& c : self->m_open) {
        if (c.window && (msg->hwnd == c.window || IsChild(c.window, msg->hwnd))) {
            CComQIPtr<IInPlaceControl> inPlace(c.object);
            // Returns straight from the loop over m_open: the control's handler may open or close
            // controls, and the iterator must not be used after that. The local interface pointer
            // keeps the object alive during the call.
            return inPlace && inPlace->TranslateAccelerator(msg) == S_OK;
        }
    }
    return FALSE;
}

// Each failure returns a sentence that starts with the function id. Until the end the control is a
// local variable, so on the early returns its smart pointer lets go of the object.
std::string control_host::open(IUnknown* dtm, const std::u16string& systemTag, const std::u16string& functionCall,
                               open_control* opened)
{
    open_control control;
    control.systemTag = systemTag;
    control.functionId = function_id_of(functionCall);
    const std::string what = "function " + std::to_string(control.functionId);
    CComQIPtr<IDtmActiveXInformation> information(dtm);
    if (!information)
        return what + ": the DTM has no IDtmActiveXInformation";
    CComBSTR call(functionCall.c_str());
    CComBSTR progId;
    HRESULT hr = information->GetActiveXProgId(call.m_str, &progId.m_str);
    // S_OK is required, not mere success, and an empty ProgID counts as a refusal too.
    if (hr != S_OK || progId.Length() == 0)
        return what + ": the DTM names no control (GetActiveXProgId " + hr_text(hr) + ")";
    control.progId = platform::to_utf8(platform::bstr_view(progId.m_str));
    CLSID clsid{};
    if (!clsid_of_progid(control.progId.c_str(), clsid))
        return what + ": " + control.progId + " is not in the registry";
    hr = m_library.create(clsid, &control.object);
    if (FAILED(hr) || !control.object)
        return what + ": the library does not create " + control.progId + " (" + hr_text(hr) + ")";
    CComQIPtr<IDtmActiveXControl> fdtControl(control.object);
    CComQIPtr<IInPlaceControl> inPlace(control.object);
    // Both interfaces are checked before Init, so an object that lacks one is dropped without
    // having been initialised.
    if (!fdtControl || !inPlace)
        return what + ": " + control.progId + " lacks IDtmActiveXControl or IInPlaceControl";

    // The invoke id names the control in the DTM's list until it goes.
    UUID uuid{};
    UuidCreate(&uuid);
    control.invokeId = platform::to_utf16(platform::guid_to_string(uuid, true));
    CComBSTR invoke(control.invokeId.c_str());
    VARIANT_BOOL ready = VARIANT_FALSE;
    hr = fdtControl->Init(invoke.m_str, call.m_str, dtm, &ready);
    // The call has to succeed and the flag has to be set; the message shows both, as either can be
    // the refusal.
    if (hr != S_OK || ready == VARIANT_FALSE)
        return what + ": " + control.progId + " Init answered " + hr_text(hr) + (ready ? " TRUE" : " FALSE");

    if (!register_host_class())
        return what + ": the frame's host window class cannot be registered";
    control.host = CreateWindowExA(0, kHostClass, control.progId.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, 640, 480,
                                   nullptr, nullptr, nullptr, nullptr);
    hr = control.host ? inPlace->CreateInPlaceWindow(control.host, nullptr, &control.window) : E_FAIL;
    if (FAILED(hr) || !control.window) {
        // Initialised but without a window: it is released as a frame releases any control.
        const std::string why = what + ": " + control.progId + " made no window (" + hr_text(hr) + ")";
        // Forced, because the control is not in m_open and nobody could ask it again; the reason
        // reported is the missing window.
        static_cast<void>(release(control, true));
        return why;
    }
    // The host takes the control's size, so that a picture of it shows the control alone.
    RECT rect{};
    GetWindowRect(control.window, &rect);
    // Only the extent is used: a control at 100,50 to 740,530 gives a host of 640 by 480. The
    // popup has no border, so its client area is just that size.
    SetWindowPos(control.host, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    platform::run_until_idle();
    m_report("opened " + control.progId + " for " + what + " of " + narrow(systemTag) + " (invoke id " +
             narrow(control.invokeId) + ")");
    ++m_openedTotal;
    m_open.push_back(std::move(control));
    // The copy holds its own reference to the object, so the caller must let go of it before the
    // object can end.
    if (opened)
        *opened = m_open.back();
    return {};
}

// Returns the refusal, or nothing when the control agreed. With force set the refusal is still
// returned, but the teardown goes on regardless.
std::string control_host::release(open_control& control, bool force)
{
    std::string why;
    if (CComQIPtr<IDtmActiveXControl> fdtControl{control.object}) {
        VARIANT_BOOL may = VARIANT_FALSE;
        const HRESULT hr = fdtControl->PrepareToRelease(&may);
        if ((hr != S_OK || may == VARIANT_FALSE)) {
            why = control.progId + " PrepareToRelease answered " + hr_text(hr) + (may ? " TRUE" : " FALSE");
            // Nothing has been changed at this point, so close() can put the control back as it
            // was.
            if (!force)
                return why;
        }
    }
    // The control is deactivated while its object and host window still exist; then the object is
    // released, and the host goes last.
    if (CComQIPtr<IInPlaceControl> inPlace{control.object})
        inPlace->InPlaceDeactivate();
    control.object.Release();
    if (control.host)
        DestroyWindow(control.host);
    control.host = nullptr;
    control.window = nullptr;
    // Lets messages left by the teardown run before the caller goes on.
    platform::run_until_idle();
    return why;
}

std::string control_host::close(const std::u16string& invokeId)
{
    const auto at =
        std::find_if(m_open.begin(), m_open.end(), [&](const open_control& c) { return c.invokeId == invokeId; });
    if (at == m_open.end())
        return "no open control has the invoke id " + narrow(invokeId);
    // Out of the list while it is asked: the messages its release runs may open or close others.
    open_control control = std::move(*at);
    m_open.erase(at);
    const std::string why = release(control, false);
    if (!why.empty()) {
        m_report("kept " + control.progId + " open: " + why);
        // A control that stays goes to the end of the list, so find() and close_all() come to it
        // first.
        m_open.push_back(std::move(control));
        return why;
    }
    m_report("closed " + control.progId + " (function " + std::to_string(control.functionId) + ")");
    return {};
}

void control_host::close_all()
{
    // The list is tested anew each round and the entry taken out before its release, since
    // messages run there may change the list.
    while (!m_open.empty()) {
        open_control last = m_open.back();
        m_open.pop_back();
        const std::string why = release(last, true);
        m_report("closed " + last.progId + " at the end" + (why.empty() ? "" : " (" + why + ")"));
    }
}

const open_control* control_host::find(LONG functionId) const
{
    // Searched from the back, so of several controls for one function the last in the list is
    // found. The pointer is into m_open and holds until the list next changes.
    for (auto at = m_open.rbegin(); at != m_open.rend(); ++at)
        if (at->functionId == functionId)
            return &*at;
    return nullptr;
}

}  // namespace vkq::frame_run
