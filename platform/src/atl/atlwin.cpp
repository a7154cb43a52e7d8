// The parts of the ATL window classes that need no template: class registration, reflection and
// the object being created.
#include "platform/atlwin.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Registers window classes on first use, keeps a slot for the object being created, and reflects
// notifications to child windows. Register stores the class atom in the info object; for a
// superclass it also hands back the base's window procedure and records the base's name, which
// superclass_base reads under the same lock. reflect_notifications returns a parent's message to
// the child it came from with OCM__BASE added, and default_reflection_handler takes it off again
// for DefWindowProcA.
std::atomic<unsigned> g_generated_classes{0};

}  // namespace

void*& platform::detail::creating_object()
{
    // One slot per thread, so windows created at once on two threads do not overwrite each other's
    // object.
    thread_local void* object = nullptr;
    return object;
}

namespace {
// Guards the registrations and the names of the superclasses' bases.
std::mutex g_class_lock;
std::map<std::string, std::string>& superclass_bases()
{
    static std::map<std::string, std::string> bases;
    return bases;
}
}  // namespace

std::string platform::superclass_base(const std::string& className)
{
    std::lock_guard guard(g_class_lock);
    const auto found = superclass_bases().find(className);
    // A class without a recorded base answers with its own name.
    return found == superclass_bases().end() ? className : found->second;
}

ATOM platform::window_class_info::Register(WNDPROC proc, WNDPROC& super_proc)
{
    // Two threads may create the first windows of a class at once.
    std::lock_guard guard(g_class_lock);
    // A later caller still needs the base procedure, so it is handed out again without a new
    // registration.
    if (atom) {
        if (original_proc)
            super_proc = original_proc;
        return atom;
    }
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    if (original) {
        WNDCLASSEXA base{};
        base.cbSize = sizeof base;
        if (!GetClassInfoExA(nullptr, original, &base))
            return 0;
        original_proc = base.lpfnWndProc;
        extra = base.cbWndExtra;
        wc.style = base.style;
        wc.hbrBackground = base.hbrBackground;
    } else {
        wc.style = style;
        wc.hbrBackground = background;
    }
    if (!name) {
        // name points into generated, so that string must stay unchanged afterwards. The first
        // unnamed class becomes "ATL:1".
        generated = "ATL:" + std::to_string(++g_generated_classes);
        name = generated.c_str();
    }
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = extra;
    wc.lpszClassName = name;
    atom = RegisterClassExA(&wc);
    if (atom && original_proc)
        super_proc = original_proc;
    if (atom && original)
        superclass_bases()[name] = original;
    return atom;
}

LRESULT platform::reflect_notifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    HWND child = nullptr;
    switch (uMsg) {
    case WM_COMMAND:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_HSCROLL:
    case WM_VSCROLL:
        child = reinterpret_cast<HWND>(lParam);
        break;
    case WM_NOTIFY:
        if (lParam)
            child = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
        break;
    default:
        break;
    }
    // lParam is null for a menu command or a window's own scroll bar, so these are left unhandled.
    if (!child || !IsWindow(child)) {
        bHandled = FALSE;
        return 1;
    }
    return SendMessageA(child, OCM__BASE + uMsg, wParam, lParam);
}

BOOL platform::default_reflection_handler(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult)
{
    switch (uMsg) {
    case OCM_COMMAND:
    case OCM_NOTIFY:
    case OCM_CTLCOLORMSGBOX:
    case OCM_CTLCOLOREDIT:
    case OCM_CTLCOLORLISTBOX:
    case OCM_CTLCOLORBTN:
    case OCM_CTLCOLORDLG:
    case OCM_CTLCOLORSCROLLBAR:
    case OCM_CTLCOLORSTATIC:
    case OCM_DRAWITEM:
    case OCM_HSCROLL:
    case OCM_VSCROLL:
        // OCM__BASE is 0x2000, so OCM_COMMAND, 0x2111, goes on as WM_COMMAND, 0x0111.
        lResult = DefWindowProcA(hWnd, uMsg - OCM__BASE, wParam, lParam);
        return TRUE;
    default:
        return FALSE;
    }
}
