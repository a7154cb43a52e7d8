// Window classes and windows: creation, destruction, procedures, links, per-window data and text.
#include "user_internal.h"

#include "ui/ui_internal.h"

#include <algorithm>
#include <cstring>

namespace platform::detail {

namespace {

// Registered classes in registration order, searched linearly by find_class. Atoms count up from
// 0xC000 and are not given back when a class is unregistered. ATOM is 16 bits wide, so after
// 0xFFFF the counter wraps to 0, which register_class takes as "no atoms left": 16384
// registrations in all.
struct class_table {
    std::vector<std::shared_ptr<window_class>> classes;
    ATOM next_atom = 0xC000;
};

// Guarded by the kernel's lock.
class_table& classes()
{
    // Allocated once and never deleted, so the table stays usable while static objects are being
    // destroyed at process exit.
    static class_table* t = new class_table;
    return *t;
}

// Folds ASCII letters only: 'B' becomes 'b', while 'É' stays as it is and matches only itself.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool same_name(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return fold(x) == fold(y);
           });
}

// A pointer value below 0x10000 is a number in the place of a text and must not be dereferenced.
// Null falls in this range too, so callers that treat null differently test for it first.
bool is_atom(const void* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

// A class name given as text or as an atom.
struct class_key {
    // Used for the lookup only when the atom is 0; a nonzero atom wins.
    std::u16string name;
    ATOM atom = 0;
};

// A null name gives atom 0 and an empty name, which no registered class matches, since
// register_class refuses empty names.
class_key key_of(LPCSTR name)
{
    if (is_atom(name))
        return {{}, static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))};
    return {to_utf16(name), 0};
}

class_key key_of(LPCWSTR name)
{
    if (is_atom(name))
        return {{}, static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))};
    return {std::u16string(name), 0};
}

// The unnamed lock parameter only shows that the caller holds the kernel's lock. The returned
// pointer keeps the record alive even if the class is unregistered afterwards.
std::shared_ptr<window_class> find_class(std::unique_lock<std::mutex>& /*held*/, const class_key& key)
{
    for (auto& c : classes().classes)
        if (key.atom ? c->atom == key.atom : same_name(c->name, key.name))
            return c;
    return nullptr;
}

// Returns the new atom, or 0 with the last error set. Takes the lock itself, so the caller must
// not hold it.
ATOM register_class(std::u16string name, const void* raw_name, WNDPROC proc, UINT style, int cls_extra,
                    int wnd_extra, HINSTANCE instance, HBRUSH background, bool unicode)
{
    // A class must be registered under a text. The raw pointer is tested as well as the converted
    // name, because an atom arrives here with an empty name. Later code relies on the sizes not
    // being negative: create_window casts wnd_extra to size_t.
    if (!raw_name || is_atom(raw_name) || name.empty() || !proc || cls_extra < 0 || wnd_extra < 0 ||
        wnd_extra > 40 * 1024) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::unique_lock lk(global().lock);
    // Atom 0 in the key forces the comparison by name. It ignores ASCII case, so "Button" is
    // refused once "BUTTON" exists.
    if (find_class(lk, {name, 0})) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    class_table& t = classes();
    // The counter has wrapped past 0xFFFF. An atom of 0 would read as failure to the caller and as
    // "search by name" in find_class.
    if (t.next_atom == 0) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return 0;
    }
    auto c = std::make_shared<window_class>();
    c->name = std::move(name);
    // Converted from c->name because the parameter was moved from on the line before. Kept in the
    // record so that GetClassInfoExA can hand out a pointer that outlives the call.
    c->name8 = to_utf8(c->name);
    c->atom = t.next_atom++;
    c->style = style;
    c->proc = proc;
    c->cls_extra = cls_extra;
    c->wnd_extra = wnd_extra;
    c->instance = instance;
    c->background = background;
    c->unicode = unicode;
    t.classes.push_back(c);
    return c->atom;
}

// Takes the lock for both the lookup and the removal, so no window of the class can be created
// between the count check and the erase.
BOOL unregister_class(const class_key& key)
{
    std::unique_lock lk(global().lock);
    auto c = find_class(lk, key);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // create_window raises this count and finalize_locked lowers it, so a window still being
    // destroyed keeps its class registered.
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // Compares pointers, so exactly this record goes. Whoever still holds a shared_ptr to it can
    // go on reading it.
    std::erase(classes().classes, c);
    return TRUE;
}

// Removes a window from every table (the last step of destruction; no messages).
void finalize_locked(std::unique_lock<std::mutex>& lk, window& w)
{
    // Makes a second call harmless. Without it the class's window count would be lowered twice,
    // for instance when a WM_NCCREATE handler destroys the window and create_window then finalizes
    // it as well.
    if (w.phase == window_phase::destroyed)
        return;
    w.phase = window_phase::destroyed;
    if (w.parent) {
        if (auto p = find_window(lk, w.parent))
            std::erase(p->children, w.self);
    }
    // Children still listed here were not destroyed along with the window, for example because
    // they belong to another thread. They live on without a parent instead of keeping a dead
    // handle.
    for (HWND c : w.children)
        if (auto child = find_window(lk, c))
            child->parent = nullptr;
    w.children.clear();
    // An owner keeps no list of the windows it owns, so the whole handle table is scanned for
    // links back to this one.
    global().handles.for_each([&](uint32_t, const std::shared_ptr<object>& obj) {
        if (obj->kind == object_kind::window) {
            auto& other = static_cast<window&>(*obj);
            if (other.owner == w.self)
                other.owner = nullptr;
        }
    });
    forget_window_locked(lk, *w.thread, w.self);
    // Lets unregister_class succeed once the last window of the class is gone.
    if (w.cls)
        --w.cls->windows;
    // Comes last, because the steps above still use the handle. The table may hold the last
    // reference besides the caller's, so the caller must keep a shared_ptr to the window during
    // this call.
    erase_handle(lk, value_of(w.self));
}

// Destroys in a fixed order: owned windows, focus, WM_DESTROY to the window, its children,
// WM_NCDESTROY, then removal from the tables. A parent thus gets WM_DESTROY before its children
// and WM_NCDESTROY after them. The lock is dropped before any message, since call_window and the
// procedures' own calls take it again.
BOOL destroy_window(HWND hWnd)
{
    thread_info& self = current_thread();
    std::vector<HWND> owned;
    std::vector<HWND> children;
    {
        std::unique_lock lk(global().lock);
        auto w = find_window(lk, hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only the thread that created a window may destroy it; call_window would not deliver the
        // messages from another thread.
        if (w->thread.get() != &self) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->phase != window_phase::alive)
            return TRUE;  // already on its way (DestroyWindow from its own WM_DESTROY)
        // Set before the lock is released, so that a nested call from one of the handlers returns
        // early and does not send the messages again.
        w->phase = window_phase::destroying;
        // Handles are collected first and destroyed later, because destroying takes the lock and
        // changes the table being walked. Owned windows of other threads are left out;
        // finalize_locked clears their owner link.
        global().handles.for_each([&](uint32_t, const std::shared_ptr<object>& obj) {
            if (obj->kind == object_kind::window) {
                auto& other = static_cast<window&>(*obj);
                if (other.owner == hWnd && other.thread.get() == &self)
                    owned.push_back(other.self);
            }
        });
        // A copy, because each destroyed child erases itself from the parent's own list.
        children = w->children;
    }
    for (HWND o : owned)
        destroy_window(o);
    focus_window_gone(hWnd);
    // The children still exist at this point, so the handler can still read their state.
    call_window(hWnd, WM_DESTROY, 0, 0);
    for (HWND c : children)
        destroy_window(c);
    call_window(hWnd, WM_NCDESTROY, 0, 0);
    // Looked up again, since the lock was free while the handlers ran. The local pointer keeps the
    // record alive through finalize_locked.
    std::unique_lock lk(global().lock);
    if (auto w = find_window(lk, hWnd))
        finalize_locked(lk, *w);
    return TRUE;
}

// Fills in and links the record under the lock, then sends WM_NCCREATE and WM_CREATE without it.
// Returns null when the class or parent is not found, when no handle is free, or when a handler
// refuses or destroys the window.
HWND create_window(DWORD ex_style, const class_key& key, std::u16string_view name16, DWORD style, int x, int y,
                   int cx, int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    ensure_queue();
    // Must run before the class lookup, so that the names of the system's own classes are found
    // even for the first window.
    register_system_classes();
    auto w = std::make_shared<window>();
    {
        std::unique_lock lk(global().lock);
        w->cls = find_class(lk, key);
        if (!w->cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // HWND_MESSAGE is a marker and not a handle, so it has to be tested before the parent is
        // looked up.
        if (parent == HWND_MESSAGE) {
            w->message_only = true;
        } else if (parent) {
            if (!find_window(lk, parent)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            // The same argument means two things: the parent of a WS_CHILD window, or the owner of
            // any other. Only a parent lists the window among its children.
            if (style & WS_CHILD)
                w->parent = parent;
            else
                w->owner = parent;
        } else if (style & WS_CHILD) {
            SetLastError(ERROR_INVALID_PARAMETER);  // a child needs a parent
            return nullptr;
        }
        w->thread = current_thread_ptr();
        w->style = style;
        w->ex_style = ex_style;
        // For a child the menu argument carries its control id. For other windows it is only
        // passed on in the CREATESTRUCT.
        w->control_id = (style & WS_CHILD) ? static_cast<LONG_PTR>(reinterpret_cast<uintptr_t>(menu)) : 0;
        w->instance = instance;
        // Copied from the class, so replacing the procedure of one window later leaves the class
        // and its other windows alone.
        w->proc = w->cls->proc;
        // The extra bytes start as zero; get_long and set_long reach them through indexes from 0
        // up.
        w->extra.assign(static_cast<size_t>(w->cls->wnd_extra), 0);
        // CW_USEDEFAULT counts as 0 and a negative size as 0. With x = 10 and cx = CW_USEDEFAULT
        // the rectangle runs from 10 to 10; with cx = 200 it runs from 10 to 210.
        auto pos = [](int v) { return v == CW_USEDEFAULT ? 0 : v; };
        w->rect = RECT{pos(x), pos(y), pos(x) + std::max(0, pos(cx)), pos(y) + std::max(0, pos(cy))};
        w->needs_paint = (style & WS_VISIBLE) != 0;
        // Comes before the class count and the parent's list are touched, so a failure here has
        // nothing to undo.
        uint32_t value = insert_handle(lk, w);
        if (value == 0) {
            SetLastError(ERROR_NO_SYSTEM_RESOURCES);
            return nullptr;
        }
        w->self = hwnd_from_value(value);
        // From here on the class cannot be unregistered until finalize_locked has run for this
        // window.
        ++w->cls->windows;
        // The parent was found earlier in this locked block, which is why the result is used
        // without a null test.
        if (w->parent)
            find_window(lk, w->parent)->children.push_back(w->self);
    }
    const HWND hwnd = w->self;

    // The CREATESTRUCT in the window's own form; both spellings of the texts live until the end.
    const std::u16string class16 = w->cls->name;
    const std::string class8 = to_utf8(class16);
    const std::u16string text16(name16);
    const std::string text8 = to_utf8(text16);
    CREATESTRUCTA csa{param, instance, menu, parent, cy, cx, y, x, static_cast<LONG>(style), text8.c_str(),
                      class8.c_str(), ex_style};
    CREATESTRUCTW csw{param, instance, menu, parent, cy, cx, y, x, static_cast<LONG>(style), text16.c_str(),
                      class16.c_str(), ex_style};
    // The class decides the form, because its procedure reads the structure as either
    // CREATESTRUCTA or CREATESTRUCTW. The narrow texts are UTF-8. The structures live on this
    // stack, so a handler must not keep the pointer after it returns.
    const LPARAM cs = w->cls->unicode ? reinterpret_cast<LPARAM>(&csw) : reinterpret_cast<LPARAM>(&csa);

    // A refusal here ends with WM_NCDESTROY alone: no WM_DESTROY, since WM_CREATE was not sent.
    // The local w keeps the record valid even if the handler has already destroyed the window.
    if (!call_window(hwnd, WM_NCCREATE, 0, cs)) {
        call_window(hwnd, WM_NCDESTROY, 0, 0);
        std::unique_lock lk(global().lock);
        finalize_locked(lk, *w);
        return nullptr;
    }
    // Only -1 refuses. The window has passed WM_NCCREATE by now, so it goes through the full
    // sequence of destroy_window.
    if (call_window(hwnd, WM_CREATE, 0, cs) == -1) {
        destroy_window(hwnd);
        return nullptr;
    }
    // A handler may have destroyed the window and still returned success; the caller then gets
    // null and not a dead handle.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// The default answer to the messages a procedure does not handle. The flag says whether text
// pointers in lParam are UTF-16 or UTF-8; it comes from the function called (A or W), not from the
// window's class.
LRESULT def_window_proc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, bool wide)
{
    switch (Msg) {
    // This is where a new window gets its first text: create_window only passes it in the
    // CREATESTRUCT. A procedure that handles WM_NCCREATE without passing it on leaves the text
    // empty. The answer must be TRUE, or create_window gives the window up.
    case WM_NCCREATE: {
        if (lParam) {
            std::u16string text;
            if (wide) {
                auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
                if (cs->lpszName && !is_atom(cs->lpszName))
                    text = cs->lpszName;
            } else {
                auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
                if (cs->lpszName && !is_atom(cs->lpszName))
                    text = to_utf16(cs->lpszName);
            }
            std::unique_lock lk(global().lock);
            if (auto w = find_window(lk, hWnd))
                w->text = std::move(text);
        }
        return TRUE;
    }
    case WM_SETTEXT: {
        // Converted before the lock is taken, so the lock is held only for the swap. A null lParam
        // clears the text.
        std::u16string text;
        if (lParam)
            text = wide ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : to_utf16(reinterpret_cast<LPCSTR>(lParam));
        std::unique_lock lk(global().lock);
        auto w = find_window(lk, hWnd);
        if (!w)
            return FALSE;
        w->text = std::move(text);
        return TRUE;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        // The text is copied under the lock, then measured or written out without it.
        std::u16string text;
        {
            std::unique_lock lk(global().lock);
            auto w = find_window(lk, hWnd);
            if (!w)
                return 0;
            text = w->text;
        }
        if (wide) {
            // The length is in the units of the form asked for, without the terminator: "é" counts
            // 1 here and 2 in the UTF-8 branch below.
            if (Msg == WM_GETTEXTLENGTH)
                return static_cast<LRESULT>(text.size());
            if (wParam == 0 || !lParam)
                return 0;
            // wParam is the buffer's size with the terminator. For "abc" and wParam 3, n is 2:
            // "ab" and a zero are written and 2 is returned. The test for 0 above keeps the
            // subtraction from wrapping.
            size_t n = std::min<size_t>(text.size(), wParam - 1);
            auto* out = reinterpret_cast<LPWSTR>(lParam);
            std::copy_n(text.data(), n, out);
            out[n] = 0;
            return static_cast<LRESULT>(n);
        }
        const std::string text8 = to_utf8(text);
        if (Msg == WM_GETTEXTLENGTH)
            return static_cast<LRESULT>(text8.size());
        if (wParam == 0 || !lParam)
            return 0;
        // Bytes of the form 10xxxxxx continue a character. "aé" is 61 C3 A9; with wParam 3 the
        // first n is 2, but byte 2 (A9) is a continuation, so n drops to 1 and only "a" is
        // written.
        size_t n = std::min<size_t>(text8.size(), wParam - 1);
        while (n > 0 && n < text8.size() && (static_cast<unsigned char>(text8[n]) & 0xC0) == 0x80)
            --n;  // never cut a character in two
        auto* out = reinterpret_cast<LPSTR>(lParam);
        std::memcpy(out, text8.data(), n);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    // Closing means destroying unless the window's procedure handles WM_CLOSE itself, for example
    // to ask the user first.
    case WM_CLOSE:
        destroy_window(hWnd);
        return 0;
    case WM_PAINT: {
        // Painted (nothing to draw here), so the window is not asked again.
        std::unique_lock lk(global().lock);
        if (auto w = find_window(lk, hWnd))
            w->needs_paint = false;
        return 0;
    }
    case WM_CONTEXTMENU: {
        // A child hands the request to its parent, the point unchanged.
        HWND parent = (GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_CHILD) ? GetParent(hWnd) : nullptr;
        return parent ? (wide ? SendMessageW : SendMessageA)(parent, WM_CONTEXTMENU, wParam, lParam) : 0;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return default_ctl_color(Msg, reinterpret_cast<HDC>(wParam));
    default:
        return 0;
    }
}

// Negative indexes name fields of the record; indexes from 0 up are byte offsets into the window's
// extra bytes. A return of 0 can be a stored value or a failure.
LONG_PTR get_long(HWND hWnd, int nIndex)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
        return w->control_id;
    case GWL_STYLE:
        // The step through LONG extends the sign: a style with the top bit set, such as WS_POPUP
        // (0x80000000), comes back as a negative number in a 64-bit LONG_PTR.
        return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(static_cast<LONG>(w->ex_style));
    case GWLP_USERDATA:
        return w->user_data;
    default:
        break;
    }
    // The whole LONG_PTR has to fit. With 16 extra bytes and 8-byte values, index 8 is the last
    // valid one and 9 fails. Negative indexes not handled above end here too; they are tested
    // first, before the cast to size_t.
    if (nIndex < 0 || static_cast<size_t>(nIndex) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR v = 0;
    // Copied bytewise because an index need not be aligned for a LONG_PTR.
    std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
    return v;
}

// Stores a value under the same index rules as get_long and returns the one it replaces. It only
// changes the record and sends no messages.
LONG_PTR set_long(HWND hWnd, int nIndex, LONG_PTR value)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The platform answers 0 for a previous value of 0 and for failure alike; callers tell them apart
    // by the last error, so clear it first.
    SetLastError(ERROR_SUCCESS);
    LONG_PTR old = 0;
    switch (nIndex) {
    case GWLP_WNDPROC:
        // A null procedure is refused, so the old one stays in place.
        if (!value) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->proc);
        // call_window reads this field for each message, so the new procedure is used from the
        // next message on. The returned old one is what the caller needs for CallWindowProc.
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
    case GWLP_HWNDPARENT:
        // Sets the owner of a window that is not a child (the platform's meaning of this index).
        old = reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
        if (!w->parent)
            w->owner = reinterpret_cast<HWND>(value);
        return old;
    case GWLP_ID:
        old = w->control_id;
        w->control_id = value;
        return old;
    case GWL_STYLE:
        old = static_cast<LONG_PTR>(static_cast<LONG>(w->style));
        // Replaces all the style bits at once. The parent and owner links made at creation stay as
        // they are.
        w->style = static_cast<DWORD>(value);
        return old;
    case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(static_cast<LONG>(w->ex_style));
        w->ex_style = static_cast<DWORD>(value);
        return old;
    case GWLP_USERDATA:
        old = w->user_data;
        w->user_data = value;
        return old;
    default:
        break;
    }
    if (nIndex < 0 || static_cast<size_t>(nIndex) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    // The old value has to be read before the new one overwrites the same bytes.
    std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
    std::memcpy(w->extra.data() + nIndex, &value, sizeof value);
    return old;
}

// Copies as much as fits and always terminates a usable buffer. max includes the terminator and
// the result does not: with max 1 only the zero is written and 0 is returned. UTF-8 text is cut
// back to a whole character, as in WM_GETTEXT.
template <typename Char>
int copy_out(std::basic_string_view<Char> text, Char* out, int max)
{
    if (!out || max <= 0)
        return 0;
    size_t n = std::min<size_t>(text.size(), static_cast<size_t>(max) - 1);
    if constexpr (std::is_same_v<Char, char>) {
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::copy_n(text.data(), n, out);
    out[n] = 0;
    return static_cast<int>(n);
}

// The window's text through WM_GETTEXT in the window's own form.
bool read_text(HWND hWnd, std::u16string& text)
{
    // IsWindow and SendMessage run without the lock being held here; the caller must not hold it
    // either.
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // Asking by message, not reading the stored text, lets a procedure that keeps its own text
    // answer. The class's form is used so that the procedure sees the kind of buffer it expects.
    if (IsWindowUnicode(hWnd)) {
        auto len = SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0);
        std::u16string buf(static_cast<size_t>(std::max<LRESULT>(len, 0)) + 1, u'\0');
        auto got = SendMessageW(hWnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
        // The procedure's answer is not taken at face value: a negative count becomes 0 and one
        // beyond the buffer is cut to its size less the terminator. With a length of 5 the buffer
        // has 6 units and 0 to 5 are kept. This also covers a text that changes between the two
        // messages.
        buf.resize(static_cast<size_t>(std::clamp<LRESULT>(got, 0, static_cast<LRESULT>(buf.size() - 1))));
        text = std::move(buf);
    } else {
        auto len = SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0);
        std::string buf(static_cast<size_t>(std::max<LRESULT>(len, 0)) + 1, '\0');
        auto got = SendMessageA(hWnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
        buf.resize(static_cast<size_t>(std::clamp<LRESULT>(got, 0, static_cast<LRESULT>(buf.size() - 1))));
        text = to_utf16(buf);
    }
    return true;
}

// The name of the window's class; false (and the last error set) for a window that is not there.
bool read_class_name(HWND hWnd, std::u16string& name)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // Copied under the lock, so the caller can use the name after the window is gone.
    name = w->cls->name;
    return true;
}

}  // namespace

std::shared_ptr<window> find_window(std::unique_lock<std::mutex>& lk, HWND hwnd)
{
    // An HWND is as wide as a pointer while table values are 32 bits, so handles that do not fit
    // are refused before value_of is applied.
    if (!hwnd || !fits_handle(hwnd))
        return nullptr;
    auto obj = find_handle(lk, value_of(hwnd));
    // The handle table holds other kinds of objects too; this check is what makes the cast below
    // valid.
    if (!obj || obj->kind != object_kind::window)
        return nullptr;
    return std::static_pointer_cast<window>(std::move(obj));
}

// Climbs from hwnd through the parent links. Owner links are not followed, so an owned window does
// not lie below its owner.
bool is_self_or_descendant(std::unique_lock<std::mutex>& lk, HWND ancestor, HWND hwnd)
{
    // The depth limit ends the walk even if the parent links should form a loop.
    for (int depth = 0; hwnd && depth < 10000; ++depth) {
        if (hwnd == ancestor)
            return true;
        auto w = find_window(lk, hwnd);
        if (!w)
            return false;
        hwnd = w->parent;
    }
    return false;
}

// Sends straight to the procedure without going through the queue. An answer of 0 may come from
// the procedure or mean that nothing was called.
LRESULT call_window(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    thread_info& self = current_thread();
    std::shared_ptr<window> w;  // keeps the window's record alive for the call
    WNDPROC proc = nullptr;
    {
        std::unique_lock lk(global().lock);
        w = find_window(lk, hwnd);
        if (!w || w->thread.get() != &self)
            return 0;
        // Only the pointer is fetched under the lock. The procedure runs without it, since it will
        // call functions here that lock the same non-recursive mutex.
        proc = w->proc;
    }
    return proc ? proc(hwnd, message, wparam, lparam) : 0;
}

// Children are cut loose by finalize_locked, not destroyed. The caller holds the lock and a
// reference to the window.
void discard_window_locked(std::unique_lock<std::mutex>& lk, window& w) { finalize_locked(lk, w); }

}  // namespace platform::detail

using namespace platform::detail;
using platform::to_utf16;
using platform::to_utf8;

namespace {

// What every form of RegisterClass passes on from its description (key_of leaves the name empty
// for an atom or a null name).
template <typename Description>
ATOM register_description(const Description& c, bool wide)
{
    // Both the converted name and the raw pointer go along, so register_class can refuse null
    // names and atoms. The flag decides for good whether windows of this class get UTF-16 or UTF-8
    // messages.
    return register_class(key_of(c.lpszClassName).name, c.lpszClassName, c.lpfnWndProc, c.style, c.cbClsExtra,
                          c.cbWndExtra, c.hInstance, c.hbrBackground, wide);
}

// UnregisterClass's check of the name, for both forms.
template <typename Char>
BOOL unregister_named(const Char* name)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // An atom is accepted here as well as a text, unlike when registering.
    return unregister_class(key_of(name));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------------------------
ATOM RegisterClassA(const WNDCLASSA* c)
{
    if (!c) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_description(*c, false);
}

ATOM RegisterClassW(const WNDCLASSW* c)
{
    if (!c) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_description(*c, true);
}

ATOM RegisterClassExA(const WNDCLASSEXA* c)
{
    // cbSize must match exactly; it shows that the caller filled in this structure and not one of
    // another size.
    if (!c || c->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_description(*c, false);
}

ATOM RegisterClassExW(const WNDCLASSEXW* c)
{
    if (!c || c->cbSize != sizeof(WNDCLASSEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_description(*c, true);
}

// The instance is ignored: one class table serves every module, keyed by name or atom alone.
BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE) { return unregister_named(lpClassName); }
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) { return unregister_named(lpClassName); }

// ---------------------------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------------------------
HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y, int nWidth,
                     int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    // Null has to be caught here, because key_of would take it for an atom.
    if (!lpClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string name = lpWindowName ? to_utf16(lpWindowName) : std::u16string();
    return create_window(dwExStyle, key_of(lpClassName), name, dwStyle, X, Y, nWidth, nHeight, hWndParent, hMenu,
                         hInstance, lpParam);
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    if (!lpClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A missing title becomes an empty text, so create_window always has a valid name to put in
    // the CREATESTRUCT.
    const std::u16string name = lpWindowName ? std::u16string(lpWindowName) : std::u16string();
    return create_window(dwExStyle, key_of(lpClassName), name, dwStyle, X, Y, nWidth, nHeight, hWndParent, hMenu,
                         hInstance, lpParam);
}

BOOL DestroyWindow(HWND hWnd) { return destroy_window(hWnd); }

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return def_window_proc(hWnd, Msg, wParam, lParam, false);
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return def_window_proc(hWnd, Msg, wParam, lParam, true);
}

// Calls the given procedure directly on the calling thread. Nothing is converted between the A and
// W forms, so any text in lParam must already suit that procedure.
LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

// A window counts as existing while it is being destroyed, so this is still TRUE inside its
// WM_DESTROY and WM_NCDESTROY handlers. Takes the lock, so it must not be called with the lock
// held.
BOOL IsWindow(HWND hWnd)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    return w && w->phase != window_phase::destroyed ? TRUE : FALSE;
}

// The form is fixed by the class; replacing the window's procedure does not change it. An invalid
// handle gives FALSE with no error set.
BOOL IsWindowUnicode(HWND hWnd)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    return w && w->cls->unicode ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The process id is optional and is left untouched when the window is not found.
    if (lpdwProcessId)
        *lpdwProcessId = GetCurrentProcessId();
    return w->thread->id;
}

HWND GetParent(HWND hWnd)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // For a window that is not a child this is the owner. Null without an error being set means it
    // has neither.
    return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND hWnd, UINT uCmd)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Children are kept in creation order, so this is the oldest one still there.
    if (uCmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (uCmd == GW_OWNER)
        return w->owner;
    if (!w->parent)
        return nullptr;  // siblings are kept among children only
    auto p = find_window(lk, w->parent);
    if (!p)
        return nullptr;
    // First, last, next and previous follow the creation order of the parent's list. Nothing wraps
    // around: the last child has no next and the first no previous.
    const auto& sib = p->children;
    auto it = std::find(sib.begin(), sib.end(), hWnd);
    switch (uCmd) {
    case GW_HWNDFIRST:
        return sib.front();
    case GW_HWNDLAST:
        return sib.back();
    case GW_HWNDNEXT:
        return (it == sib.end() || it + 1 == sib.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV:
        return (it == sib.end() || it == sib.begin()) ? nullptr : *(it - 1);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

BOOL IsChild(HWND hWndParent, HWND hWnd)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    // The walk starts at the window's parent, so a window is not its own child. Indirect
    // descendants count.
    return w && w->parent && is_self_or_descendant(lk, hWndParent, w->parent) ? TRUE : FALSE;
}

int GetDlgCtrlID(HWND hWnd)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Control ids have a meaning for children only, so other windows answer 0, whatever GWLP_ID
    // holds.
    return w->parent ? static_cast<int>(w->control_id) : 0;
}

// The A and W forms are the same here, since the values pass through unconverted, procedures
// included.
LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex) { return get_long(hWnd, nIndex); }
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) { return get_long(hWnd, nIndex); }
LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) { return set_long(hWnd, nIndex, dwNewLong); }
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) { return set_long(hWnd, nIndex, dwNewLong); }
// The LONG forms keep only the low 32 bits of the result. Use the Ptr forms for pointers and
// handles.
LONG GetWindowLongA(HWND hWnd, int nIndex) { return static_cast<LONG>(get_long(hWnd, nIndex)); }
LONG GetWindowLongW(HWND hWnd, int nIndex) { return static_cast<LONG>(get_long(hWnd, nIndex)); }
LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) { return static_cast<LONG>(set_long(hWnd, nIndex, dwNewLong)); }
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) { return static_cast<LONG>(set_long(hWnd, nIndex, dwNewLong)); }

// ---------------------------------------------------------------------------------------------
// State: visibility, enabled, children, properties
// ---------------------------------------------------------------------------------------------
namespace {

// Changes one style bit; answers the old bit, or nullopt for an invalid window.
std::optional<bool> change_style_bit(HWND hWnd, DWORD bit, bool on)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return std::nullopt;
    }
    const bool old = (w->style & bit) != 0;
    if (on)
        w->style |= bit;
    else
        w->style &= ~bit;
    if (old != on)
        w->needs_paint = true;  // shown, or greyed or not: it looks different now
    return old;
}

// An invalid window answers false, the same as a clear bit; callers that need the difference ask
// IsWindow as well.
bool has_style_bit(HWND hWnd, DWORD bit)
{
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    return w && (w->style & bit) != 0;
}

// Lists each child directly before its own descendants: A, A's children, then B. The depth limit
// bounds the recursion.
void collect_descendants(std::unique_lock<std::mutex>& lk, const window& w, std::vector<HWND>& out, int depth)
{
    if (depth > 10000)
        return;
    for (HWND c : w.children) {
        out.push_back(c);
        if (auto child = find_window(lk, c))
            collect_descendants(lk, *child, out, depth + 1);
    }
}

// Names ignore ASCII case. The pointer leads into the props vector, so it is valid only under the
// lock and until the vector changes.
std::pair<std::u16string, HANDLE>* find_prop(window& w, std::u16string_view name)
{
    for (auto& p : w.props)
        if (same_name(p.first, name))
            return &p;
    return nullptr;
}

// An atom names a property as "#<atom>", so that both spellings reach the same entry.
std::u16string prop_name(const class_key& key) { return key.atom ? to_utf16("#" + std::to_string(key.atom)) : key.name; }

BOOL set_prop(HWND hWnd, const class_key& key, HANDLE data)
{
    if (key.atom == 0 && key.name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string name = prop_name(key);
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Setting a name twice replaces the value, so there is one entry per name.
    if (auto* p = find_prop(*w, name))
        p->second = data;
    else
        w->props.emplace_back(name, data);
    return TRUE;
}

// Returns null for a missing window or property without setting an error, so a stored null looks
// the same as none.
HANDLE get_prop(HWND hWnd, const class_key& key, bool remove)
{
    const std::u16string name = prop_name(key);
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w)
        return nullptr;
    auto* p = find_prop(*w, name);
    if (!p)
        return nullptr;
    // Read before the erase, which leaves p pointing at another entry or past the end.
    HANDLE data = p->second;
    if (remove)
        w->props.erase(w->props.begin() + (p - w->props.data()));
    return data;
}

// SetProp's check of the name, for both forms.
template <typename Char>
BOOL set_named_prop(HWND hWnd, const Char* name, HANDLE data)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return set_prop(hWnd, key_of(name), data);
}

}  // namespace

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    const bool show = nCmdShow != SW_HIDE;
    // The old state is read first because it is the return value and decides whether a message is
    // due.
    const bool was = has_style_bit(hWnd, WS_VISIBLE);
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Sent before the bit changes, so the handler still sees the old visibility. It is skipped
    // when nothing would change.
    if (was != show)
        SendMessageW(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    change_style_bit(hWnd, WS_VISIBLE, show);
    // A hidden window must not keep the focus, nor may a window below it.
    if (!show)
        focus_window_gone(hWnd);
    return was ? TRUE : FALSE;
}

// Visible means that the window and all its parents have WS_VISIBLE; a shown child of a hidden
// parent is not visible. Owners do not matter.
BOOL IsWindowVisible(HWND hWnd)
{
    std::unique_lock lk(global().lock);
    for (int depth = 0; hWnd && depth < 10000; ++depth) {
        auto w = find_window(lk, hWnd);
        if (!w || !(w->style & WS_VISIBLE))
            return FALSE;
        hWnd = w->parent;
    }
    return TRUE;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    // The stored bit is WS_DISABLED, so the request is inverted. The result is empty for an
    // invalid window.
    auto was_disabled = change_style_bit(hWnd, WS_DISABLED, !bEnable);
    if (!was_disabled)
        return FALSE;
    // True only when the state changed: a disabled window (true) being enabled (true) gets
    // WM_ENABLE, an enabled one (false) being enabled again does not. The style is already updated
    // when the handler runs.
    if (*was_disabled == (bEnable != FALSE))
        SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return *was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) { return IsWindow(hWnd) && !has_style_bit(hWnd, WS_DISABLED) ? TRUE : FALSE; }

BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The handles are gathered under the lock and the callback runs without it, so it may create
    // or destroy windows. Children created meanwhile are not visited.
    std::vector<HWND> all;
    {
        std::unique_lock lk(global().lock);
        auto w = find_window(lk, hWndParent);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        collect_descendants(lk, *w, all, 0);
    }
    for (HWND c : all) {
        // An earlier callback may have destroyed this window.
        if (!IsWindow(c))
            continue;
        if (!lpEnumFunc(c, lParam))
            break;
    }
    // Also TRUE when the callback ended the walk early.
    return TRUE;
}

BOOL SetPropA(HWND hWnd, LPCSTR lpString, HANDLE hData) { return set_named_prop(hWnd, lpString, hData); }
BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData) { return set_named_prop(hWnd, lpString, hData); }
// Null is answered before key_of, which would turn it into atom 0 and an empty name. RemoveProp
// shares this path and returns the value it takes out, which the caller then has to release if it
// owns it.
HANDLE GetPropA(HWND hWnd, LPCSTR lpString) { return lpString ? get_prop(hWnd, key_of(lpString), false) : nullptr; }
HANDLE GetPropW(HWND hWnd, LPCWSTR lpString) { return lpString ? get_prop(hWnd, key_of(lpString), false) : nullptr; }
HANDLE RemovePropA(HWND hWnd, LPCSTR lpString) { return lpString ? get_prop(hWnd, key_of(lpString), true) : nullptr; }
HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString) { return lpString ? get_prop(hWnd, key_of(lpString), true) : nullptr; }

// ---------------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------------
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The text is sent in the form of the window's class, so its procedure can read it without
    // converting. The converted string lives until SendMessage has returned.
    if (IsWindowUnicode(hWnd)) {
        const std::u16string text = lpString ? to_utf16(lpString) : std::u16string();
        return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) ? TRUE : FALSE;
    }
    return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : "")) ? TRUE : FALSE;
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The reverse case: a window of an A class gets the text as UTF-8. A null text is sent as an
    // empty one in both cases.
    if (!IsWindowUnicode(hWnd)) {
        const std::string text = lpString ? to_utf8(lpString) : std::string();
        return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) ? TRUE : FALSE;
    }
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : u"")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    std::u16string text;
    // Even on failure the buffer is terminated, so the caller can read it as an empty text.
    if (!read_text(hWnd, text))
        return copy_out<char>({}, lpString, nMaxCount);
    const std::string text8 = to_utf8(text);
    return copy_out<char>(text8, lpString, nMaxCount);
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    std::u16string text;
    if (!read_text(hWnd, text))
        return copy_out<char16_t>({}, lpString, nMaxCount);
    return copy_out<char16_t>(text, lpString, nMaxCount);
}

// Counts UTF-8 bytes, while the W form counts UTF-16 units. The whole text is fetched and
// converted, since the length in one form does not follow from the length in the other.
int GetWindowTextLengthA(HWND hWnd)
{
    std::u16string text;
    return read_text(hWnd, text) ? static_cast<int>(to_utf8(text).size()) : 0;
}

int GetWindowTextLengthW(HWND hWnd)
{
    std::u16string text;
    return read_text(hWnd, text) ? static_cast<int>(text.size()) : 0;
}

int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount)
{
    std::u16string name;
    // On failure the buffer is left untouched, unlike in GetWindowText.
    if (!read_class_name(hWnd, name))
        return 0;
    const std::string name8 = to_utf8(name);
    return copy_out<char>(name8, lpClassName, nMaxCount);
}

int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount)
{
    std::u16string name;
    if (!read_class_name(hWnd, name))
        return 0;
    return copy_out<char16_t>(name, lpClassName, nMaxCount);
}

// ---------------------------------------------------------------------------------------------
// Class information
// ---------------------------------------------------------------------------------------------
namespace {

// The class's record (its name lives as long as the class); null with ERROR_CLASS_DOES_NOT_EXIST.
template <typename Char>
std::shared_ptr<window_class> class_info(const Char* name)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Lets a standard class be queried before any window exists. Called before the lock is taken,
    // as in create_window.
    register_system_classes();
    std::unique_lock lk(global().lock);
    auto c = find_class(lk, key_of(name));
    if (!c)
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return c;
}

// Fills what both forms share; the callers set the class name, which differs in type. cbSize is
// left as the caller set it. Icons, cursor and menu name are null because window_class does not
// keep them.
template <typename Info>
void fill_info(const window_class& c, Info& out)
{
    out.style = c.style;
    out.lpfnWndProc = c.proc;
    out.cbClsExtra = c.cls_extra;
    out.cbWndExtra = c.wnd_extra;
    out.hInstance = c.instance;
    out.hIcon = nullptr;
    out.hCursor = nullptr;
    out.hbrBackground = c.background;
    out.lpszMenuName = nullptr;
    out.hIconSm = nullptr;
}

}  // namespace

BOOL GetClassInfoExA(HINSTANCE, LPCSTR lpszClass, WNDCLASSEXA* lpwcx)
{
    if (!lpwcx) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto c = class_info(lpszClass);
    if (!c)
        return FALSE;
    fill_info(*c, *lpwcx);
    // Points into the class record, not at a copy, so the caller may use it only while the class
    // stays registered.
    lpwcx->lpszClassName = c->name8.c_str();
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR lpszClass, WNDCLASSEXW* lpwcx)
{
    if (!lpwcx) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto c = class_info(lpszClass);
    if (!c)
        return FALSE;
    fill_info(*c, *lpwcx);
    lpwcx->lpszClassName = c->name.c_str();
    return TRUE;
}
