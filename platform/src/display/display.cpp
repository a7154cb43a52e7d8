// The display library's stand-ins: the identification header and the recording status bar.
#include "platform/display.h"

#include "platform/atlcom.h"
#include "platform/atlhost.h"
#include "ui/ui_internal.h"

#include <map>
#include <mutex>

namespace {

using platform::detail::attach_state;
using platform::detail::control_state;
using platform::detail::release_state;

// The length comes from SysStringLen, so embedded zero characters don't cut the text short. A null
// BSTR is written as "", the same as an empty one.
std::string quoted(BSTR text)
{
    std::string out = "\"";
    out += text ? platform::to_utf8(std::u16string_view(text, SysStringLen(text))) : std::string();
    out += "\"";
    return out;
}

// Values outside 1 to 4 stay readable as a number: 7 gives "state 7".
std::string state_text(LONG value)
{
    switch (value) {
    case 1:
        return "going online";
    case 2:
        return "online";
    case 3:
        return "going offline";
    case 4:
        return "offline";
    default:
        return "state " + std::to_string(value);
    }
}

// Writes each interface call to a log and keeps the values and texts that make up the bar's
// caption. SetValueTexts and SetProperty may come in either order, since both store their part and
// have show() rebuild the whole caption. The object is reference counted and can outlive its
// window.
class status_bar_object : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IDisplayStatusBar> {
public:
    using interfaces = platform::interface_table<status_bar_object, platform::entry<IDisplayStatusBar>,
                                                 platform::entry_as<IDispatch, IDisplayStatusBar>>;

    // Set by status_bar_proc and cleared by detach(); while it is null, calls are still recorded
    // and stored but nothing is displayed.
    HWND window = nullptr;
    std::vector<std::string> calls;

    HRESULT DeclareProperty(LONG property, LONG kind) override
    {
        record("DeclareProperty(" + std::to_string(property) + ", " + std::to_string(kind) + ")");
        m_kinds[property] = kind;
        return S_OK;
    }
    HRESULT SetValueTexts(LONG property, LONG value, LONG reserved1, LONG reserved2, BSTR text, BSTR detail) override
    {
        record("SetValueTexts(" + std::to_string(property) + ", " + std::to_string(value) + ", " +
               std::to_string(reserved1) + ", " + std::to_string(reserved2) + ", " + quoted(text) + ", " + quoted(detail) +
               ")");
        // A property enters the order once, at its first text, so later texts for it or changes of
        // its value don't move it within the caption.
        if (std::find(m_text_order.begin(), m_text_order.end(), property) == m_text_order.end())
            m_text_order.push_back(property);
        // Keyed by property and value together: a second call for the same pair replaces the
        // texts, another value gets its own entry.
        auto& texts = m_texts[{property, value}];
        texts.first = text ? platform::to_utf8(std::u16string_view(text, SysStringLen(text))) : std::string();
        texts.second = detail ? platform::to_utf8(std::u16string_view(detail, SysStringLen(detail))) : std::string();
        show();
        return S_OK;
    }
    HRESULT SetProperty(LONG property, LONG value) override
    {
        record("SetProperty(" + std::to_string(property) + ", " + std::to_string(value) + ")");
        m_values[property] = value;
        show();
        return S_OK;
    }
    HRESULT SetPropertyField(LONG property, LONG kind, LONG width, LONG flags) override
    {
        // Logged for status_bar_calls but without effect on the caption.
        record("SetPropertyField(" + std::to_string(property) + ", " + std::to_string(kind) + ", " + std::to_string(width) +
               ", " + std::to_string(flags) + ")");
        return S_OK;
    }
    HRESULT Unused11() override { return unused("Unused11"); }
    HRESULT Unused12() override { return unused("Unused12"); }
    HRESULT Unused13() override { return unused("Unused13"); }
    HRESULT Unused14() override { return unused("Unused14"); }
    HRESULT SwitchGroup1(BOOL on) override { return group("SwitchGroup1", on); }
    HRESULT Unused16() override { return unused("Unused16"); }
    HRESULT SwitchGroup2(BOOL on) override { return group("SwitchGroup2", on); }
    HRESULT Unused18() override { return unused("Unused18"); }
    HRESULT SwitchGroup3(BOOL on) override { return group("SwitchGroup3", on); }
    HRESULT SetTranslation(IUnknown* translation, LONG* result) override
    {
        record(std::string("SetTranslation(") + (translation ? "interface" : "null") + ")");
        // The reference is taken only while there is a window, because detach() is what lets go of
        // it; one taken later would last until the object itself dies. The result still reports
        // whether an interface was passed.
        if (window)
            m_translation = translation;
        if (result)
            *result = translation ? TRUE : FALSE;
        return S_OK;
    }

    // The window goes: the object stays for whoever holds it, without the references it kept.
    void detach()
    {
        window = nullptr;
        m_translation.Release();
    }

    // Builds the caption from nothing: the state text of property 1 first, then the properties in
    // m_text_order, skipping those with no text for their current value. With property 1 at 2 and
    // property 5 at 0 with the texts "Mail" and "3 new", it reads "online | Mail: 3 new".
    void show()
    {
        if (!window)
            return;
        std::string text;
        auto add = [&](const std::string& part) {
            // Empty parts are dropped before the separator is added, so no stray " | " appears.
            if (part.empty())
                return;
            if (!text.empty())
                text += " | ";
            text += part;
        };
        if (auto it = m_values.find(1); it != m_values.end())
            add(state_text(it->second));
        for (LONG property : m_text_order) {
            // A property that was never set counts as 0, so texts registered for value 0 show
            // before the first SetProperty.
            const LONG value = m_values.count(property) ? m_values[property] : 0;
            auto it = m_texts.find({property, value});
            if (it == m_texts.end())
                continue;
            const auto& [shown, detail] = it->second;
            // The colon appears only when both texts are present; otherwise the one that isn't
            // empty stands alone.
            add(shown.empty() ? detail : detail.empty() ? shown : shown + ": " + detail);
        }
        SetWindowTextA(window, text.c_str());
    }

private:
    void record(std::string line) { calls.push_back(std::move(line)); }
    // A slot no caller here uses: recorded like any call, then refused.
    HRESULT unused(const char* name)
    {
        record(std::string(name) + "()");
        return E_NOTIMPL;
    }
    // Accepts the switch and logs it with the number passed, as in "SwitchGroup1(1)"; no state is
    // kept.
    HRESULT group(const char* name, BOOL on)
    {
        record(std::string(name) + "(" + std::to_string(on) + ")");
        return S_OK;
    }

    std::map<LONG, LONG> m_kinds;
    std::map<LONG, LONG> m_values;
    std::vector<LONG> m_text_order;
    std::map<std::pair<LONG, LONG>, std::pair<std::string, std::string>> m_texts;
    CComPtr<IUnknown> m_translation;
};

using status_bar = CComObjectNoLock<status_bar_object>;

struct status_bar_state {
    HFONT font = nullptr;
    status_bar* object = nullptr;
};
struct header_state {
    HFONT font = nullptr;
};

// Ties one status_bar object to the window. SetWindowTextA in show() comes back here as
// WM_SETTEXT, which marks the window for repainting, and WM_PAINT then draws the stored window
// text.
LRESULT CALLBACK status_bar_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        auto* s = attach_state<status_bar_state>(hwnd);
        s->object = new status_bar();
        // A new ATL object starts with a count of zero; this reference belongs to the window and
        // is given back in WM_NCDESTROY.
        s->object->AddRef();
        s->object->window = hwnd;
    }
    auto* s = control_state<status_bar_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    // Compared outside the switch because the message number comes from a function call and can't
    // be a case label.
    if (msg == platform::control_query_message())
        return platform::answer_control_query(static_cast<IDisplayStatusBar*>(s->object));
    switch (msg) {
    case WM_NCDESTROY:
        // Must come before Release(), which destroys the object if the window held the last
        // reference. If others still hold it, they keep an object that no longer touches the dead
        // window.
        s->object->detach();
        s->object->Release();
        platform::detail::forget_paint(hwnd);
        release_state<status_bar_state>(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT:
        // This only marks the area; the painting happens in a later WM_PAINT, after DefWindowProcA
        // below has stored the new text.
        InvalidateRect(hwnd, nullptr, TRUE);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
        platform::detail::paint_control(hwnd, WM_CTLCOLORSTATIC, platform::detail::window_text(hwnd));
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// Has no object behind it: its content is just the window text, drawn in the same way as the
// status bar's.
LRESULT CALLBACK header_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        attach_state<header_state>(hwnd);
    auto* s = control_state<header_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCDESTROY:
        platform::detail::forget_paint(hwnd);
        release_state<header_state>(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT:
        InvalidateRect(hwnd, nullptr, TRUE);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
        platform::detail::paint_control(hwnd, WM_CTLCOLORSTATIC, platform::detail::window_text(hwnd));
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

bool platform::register_display_classes()
{
    // The registration runs once per process, and later calls return the stored result, so a
    // failure isn't tried again.
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        platform::detail::register_system_classes();
        const std::pair<const char*, WNDPROC> classes[] = {{WC_DISPLAY_IDENT_HEADERA, header_proc},
                                                           {WC_DISPLAY_STATUS_BARA, status_bar_proc}};
        ok = true;
        for (const auto& [name, proc] : classes) {
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.style = CS_GLOBALCLASS;
            wc.lpfnWndProc = proc;
            wc.cbWndExtra = static_cast<int>(sizeof(void*));
            wc.lpszClassName = name;
            // A class that already exists counts as success. After a real failure the loop goes
            // on, so the other class is still registered although the result is false.
            if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
                ok = false;
        }
    });
    return ok;
}

// Returns a copy of the log, so calls made later don't show up in it. The result is empty for an
// invalid window or one of another class.
std::vector<std::string> platform::status_bar_calls(HWND status_bar_window)
{
    char name[32]{};
    // The class is checked before the state is fetched, because control_state is told the state's
    // type by this caller and another control's state would be read as the wrong one.
    if (!GetClassNameA(status_bar_window, name, sizeof name) ||
        !platform::equals_ignore_case(std::string_view(name), std::string_view(WC_DISPLAY_STATUS_BARA)))
        return {};
    auto* s = control_state<status_bar_state>(status_bar_window);
    return s && s->object ? s->object->calls : std::vector<std::string>{};
}
