// The tree of pages of the configuration control: `CTreeView`, the tree on the left that tells
// its handler of selections and context-menu requests, and `CTreeDlg<T, pclsid>`, the control
// window that puts a splitter in the place of a placeholder item, the tree in its left pane and
// the selected page in its right pane.
//
// T derives from CTreeDlg<T, pclsid> (which brings the control base) and supplies:
//
//     void AddPages();          // its pages into the tree (AddPage), called by CreateTree
//     BEGIN_DLGRESIZE_MAP(T)    // how its items follow the dialog's size; the splitter follows
//     END_DLGRESIZE_MAP()       // the placeholder
//
// Pages are the final class's members and outlive the tree; a page is never destroyed by
// switching. The final class's destructor calls DestroyTreeWindow while its pages still exist.
#pragma once

#include "TreeSubDlg.h"
#include "controls/koFDT_BaseActiveXImplEx.h"

#include "platform/atlctrls.h"
#include "platform/atlsplit.h"
#include "platform/text.h"

#include <string>

// The tree view over the common tree-view class, with the handler it reports to.
class CTreeView : public CWindowImpl<CTreeView, CTreeViewCtrl> {
public:
    DECLARE_WND_SUPERCLASS(nullptr, CTreeViewCtrl::GetWndClassName())

    static constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | WS_HSCROLL | TVS_HASBUTTONS |
                                    TVS_HASLINES | TVS_LINESATROOT | TVS_DISABLEDRAGDROP | TVS_SHOWSELALWAYS;

    explicit CTreeView(CTreeViewHandler* handler) noexcept : m_pHandler(handler) {}

    // An item with a text only, as the last child of hParent after hInsertAfter.
    HTREEITEM InsertItem(HTREEITEM hParent, HTREEITEM hInsertAfter, LPCSTR text) const
    {
        return CTreeViewCtrl::InsertItem(text, hParent, hInsertAfter);
    }

    BEGIN_MSG_MAP(CTreeView)
        REFLECTED_NOTIFY_CODE_HANDLER(TVN_SELCHANGED, OnSelChanged)
        MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
        DEFAULT_REFLECTION_HANDLER()
    END_MSG_MAP()

    // The page of the item now selected (null when none is) to the handler.
    LRESULT OnSelChanged(int, LPNMHDR header, BOOL&)
    {
        const auto* change = reinterpret_cast<const NMTREEVIEWA*>(header);
        CTreeSubDlg* page = change->itemNew.hItem ? reinterpret_cast<CTreeSubDlg*>(change->itemNew.lParam) : nullptr;
        if (m_pHandler)
            m_pHandler->OnSelChanged(page);
        return 0;
    }
    LRESULT OnContextMenu(UINT, WPARAM, LPARAM lParam, BOOL&)
    {
        ShowContextMenu(lParam);
        return 0;
    }

    // A context-menu request at the packed screen point: from the keyboard (-1, -1) it is about
    // the selected item at its top-left corner; from the mouse about the item under the point,
    // which is selected first. The handler is told of the selection, then of the request; a
    // request over no item changes nothing.
    void ShowContextMenu(LPARAM point)
    {
        POINT at{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
        HTREEITEM item = nullptr;
        const auto bits = static_cast<uintptr_t>(point);
        if (LOWORD(bits) > 65280 || HIWORD(bits) > 65280) {
            item = GetSelectedItem();
            RECT place{};
            if (!item || !GetItemRect(item, &place, TRUE))
                return;
            at = POINT{place.left, place.top};
            ::ClientToScreen(m_hWnd, &at);
        } else {
            POINT client = at;
            ::ScreenToClient(m_hWnd, &client);
            UINT flags = 0;
            item = HitTest(client, &flags);
            if (!item || !(flags & TVHT_ONITEM))
                return;
            SelectItem(item);
        }
        auto* page = reinterpret_cast<CTreeSubDlg*>(GetItemData(item));
        if (!m_pHandler)
            return;
        m_pHandler->OnSelChanged(page);
        m_pHandler->OnContextMenu(page, at);
    }

    CTreeViewHandler* m_pHandler;
};

template <class T, const CLSID* pclsid>
class CTreeDlg : public CkoFDT_BaseActiveXImplEx<T, pclsid>,
                 public CDialogResize<T>,
                 public CScrollImpl<T>,
                 public CTreeViewHandler {
public:
    using control_base = CkoFDT_BaseActiveXImplEx<T, pclsid>;

    // The width of the tree pane, in pixels, while the splitter leaves the page pane its minimum.
    static constexpr int kTreeWidth = 120;

    explicit CTreeDlg(UINT placeholderId) noexcept : m_uPlaceholderId(placeholderId), m_wndTree(this) {}
    ~CTreeDlg() override { DestroyTreeWindow(); }

    // The splitter and the tree in the placeholder's place, the resizing and scrolling set up, then
    // the final class's pages. FALSE when the splitter or the tree cannot be made.
    BOOL CreateTree()
    {
        HWND dialog = this->m_hWnd;
        HWND placeholder = ::GetDlgItem(dialog, static_cast<int>(m_uPlaceholderId));
        RECT place = PlaceholderRect(placeholder);
        INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_TREEVIEW_CLASSES};
        ::InitCommonControlsEx(&classes);
        if (!m_wndSplitter.Create(dialog, place, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                  WS_EX_CONTROLPARENT))
            return FALSE;
        RECT none{};
        if (!m_wndTree.Create(m_wndSplitter.m_hWnd, none, nullptr, CTreeView::kStyle))
            return FALSE;
        m_wndSplitter.SetSplitterPane(SPLIT_PANE_LEFT, m_wndTree.m_hWnd, false);
        m_wndSplitter.SetSplitterPos(kTreeWidth);
        m_wndTree.ShowWindow(SW_SHOW);
        if (placeholder) {
            // The tree and the pages take the placeholder's place in the tab order too.
            ::SetWindowPos(m_wndSplitter.m_hWnd, placeholder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            ::ShowWindow(placeholder, SW_HIDE);
        }
        this->DlgResize_Init(false, true, WS_CLIPCHILDREN);
        RECT window{};
        ::GetWindowRect(dialog, &window);
        this->SetScrollSize(window.right - window.left, window.bottom - window.top);
        Final().AddPages();
        return TRUE;
    }

    // A page as the last child of parent (null: the root), titled title, its item data the page;
    // the parent is expanded and the page keeps its item. Null for a null page or a failure.
    HTREEITEM AddPage(CTreeSubDlg* page, const OLECHAR* title, HTREEITEM parent = nullptr)
    {
        if (!page || !m_wndTree.m_hWnd)
            return nullptr;
        const std::string text = platform::to_utf8(title ? title : u"");
        HTREEITEM item = m_wndTree.CTreeViewCtrl::InsertItem(TVIF_TEXT | TVIF_PARAM, text.c_str(), 0, 0, 0, 0,
                                                             reinterpret_cast<LPARAM>(page), parent ? parent : TVI_ROOT,
                                                             TVI_LAST);
        if (!item)
            return nullptr;
        if (parent)
            m_wndTree.Expand(parent);
        page->m_hTreeItem = item;
        return item;
    }

    // The page switch: the page shown goes; the selected one, when it has a window, takes the
    // right pane and is shown.
    void OnSelChanged(CTreeSubDlg* page) override
    {
        if (!m_wndSplitter.m_hWnd)
            return;
        if (HWND shown = m_wndSplitter.GetSplitterPane(SPLIT_PANE_RIGHT))
            ::ShowWindow(shown, SW_HIDE);
        auto* window = dynamic_cast<CWindow*>(page);
        HWND next = window && ::IsWindow(window->m_hWnd) ? window->m_hWnd : nullptr;
        m_wndSplitter.SetSplitterPane(SPLIT_PANE_RIGHT, next);
        if (next)
            ::ShowWindow(next, SW_SHOW);
    }
    // No context menu of its own.
    void OnContextMenu(CTreeSubDlg*, POINT) override {}

    BEGIN_MSG_MAP(CTreeDlg)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitTree)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
        MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
        REFLECT_NOTIFICATIONS()
        CHAIN_MSG_MAP(control_base)
    END_MSG_MAP()

    LRESULT OnInitTree(UINT, WPARAM, LPARAM, BOOL&)
    {
        static_cast<void>(CreateTree());
        return TRUE;
    }
    // The items by the resize map, the splitter over the placeholder, then the scroll state.
    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
    {
        if (wParam != SIZE_MINIMIZED) {
            this->DlgResize_UpdateLayout(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            if (m_wndSplitter.m_hWnd) {
                const RECT place = PlaceholderRect(::GetDlgItem(this->m_hWnd, static_cast<int>(m_uPlaceholderId)));
                m_wndSplitter.SetWindowPos(nullptr, &place, SWP_NOZORDER | SWP_NOACTIVATE);
            }
        }
        static_cast<void>(CScrollImpl<T>::OnSize(uMsg, wParam, lParam, bHandled));
        bHandled = TRUE;
        return 0;
    }
    // The minimum tracking size once the resizing knows it.
    LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
    {
        return CDialogResize<T>::OnGetMinMaxInfo(uMsg, wParam, lParam, bHandled);
    }
    // A request from the splitter at a point in the tree is the tree's.
    LRESULT OnContextMenu(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
    {
        if (!m_wndSplitter.m_hWnd || reinterpret_cast<HWND>(wParam) != m_wndSplitter.m_hWnd || !m_wndTree.m_hWnd) {
            bHandled = FALSE;
            return 0;
        }
        RECT tree{};
        m_wndTree.GetWindowRect(&tree);
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (!::PtInRect(&tree, at)) {
            bHandled = FALSE;
            return 0;
        }
        m_wndTree.ShowContextMenu(lParam);
        return 0;
    }

    HWND GetSplitterWindow() const noexcept { return m_wndSplitter.m_hWnd; }
    HWND GetTreeWindow() const noexcept { return m_wndTree.m_hWnd; }
    HWND GetShownPage() const { return m_wndSplitter.GetSplitterPane(SPLIT_PANE_RIGHT); }

protected:
    // The control's window goes without reaching the object again (the pages' windows with it).
    void DestroyTreeWindow()
    {
        if (HWND window = this->m_hWnd) {
            this->unbind(window);
            ::DestroyWindow(window);
        }
    }

    UINT m_uPlaceholderId;
    CSplitterWindow m_wndSplitter;
    CTreeView m_wndTree;

private:
    T& Final() noexcept { return *static_cast<T*>(this); }
    // The placeholder's place in the dialog's client coordinates, with its client size.
    RECT PlaceholderRect(HWND placeholder) const
    {
        RECT place{};
        if (!placeholder)
            return place;
        RECT window{};
        ::GetWindowRect(placeholder, &window);
        POINT topLeft{window.left, window.top};
        ::ScreenToClient(this->m_hWnd, &topLeft);
        RECT client{};
        ::GetClientRect(placeholder, &client);
        return RECT{topLeft.x, topLeft.y, topLeft.x + client.right, topLeft.y + client.bottom};
    }
};
