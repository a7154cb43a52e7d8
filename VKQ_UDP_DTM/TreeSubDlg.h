// The configuration control's pages as the tree sees them, and the page template each page
// derives from.
#pragma once

#include "ToolkitConnection.h"

#include "platform/atlapp.h"
#include "platform/atlframe.h"
#include "platform/atlhost.h"
#include "platform/atlscrl.h"
#include "platform/commctrl.h"

class CTreeSubDlg;

// What the tree tells its owner: a context menu request over a page and a change of selection.
class CTreeViewHandler {
public:
    virtual void OnContextMenu(CTreeSubDlg* page, POINT screenPoint) = 0;
    virtual void OnSelChanged(CTreeSubDlg* page) = 0;

protected:
    ~CTreeViewHandler() = default;
};

// A page seen from the tree: the item data of its tree item.
class CTreeSubDlg {
public:
    virtual ~CTreeSubDlg() = default;

    HTREEITEM m_hTreeItem = nullptr;
};

// A page: a child dialog that resizes and scrolls, with its host once attached. The virtuals
// after the window's own are the page's life in the control: Attach keeps the host, Detach and
// Update do nothing, Apply accepts, unless a page says otherwise.
template <class TPage>
class CTreeSubDlgT : public CAxDialogImpl<TPage>,
                     public CDialogResize<TPage>,
                     public CScrollImpl<TPage>,
                     public CTreeSubDlg,
                     public CMessageFilter {
public:
    BEGIN_MSG_MAP(CTreeSubDlgT)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitPage)
        CHAIN_MSG_MAP(CDialogResize<TPage>)
        CHAIN_MSG_MAP(CScrollImpl<TPage>)
    END_MSG_MAP()

    virtual bool Attach(CToolkitConnection* host)
    {
        m_pHost = host;
        return true;
    }
    virtual void Detach() {}
    virtual bool Apply() { return true; }
    virtual void Update() {}

    // Tab and the dialog keys inside the page.
    BOOL PreTranslateMessage(MSG* msg) override
    {
        const bool keyboard = msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST;
        const bool mouse = msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST;
        if (!this->m_hWnd || (!keyboard && !mouse))
            return FALSE;
        if (msg->hwnd != this->m_hWnd && !::IsChild(this->m_hWnd, msg->hwnd))
            return FALSE;
        return ::IsDialogMessage(this->m_hWnd, msg);
    }

    CToolkitConnection* m_pHost = nullptr;

protected:
    // Behind the page's own WM_INITDIALOG (a page that handles it leaves bHandled FALSE, or does
    // the same itself).
    LRESULT OnInitPage(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        this->DlgResize_Init(false, true, WS_CLIPCHILDREN);
        RECT rc{};
        ::GetWindowRect(this->m_hWnd, &rc);
        this->SetScrollSize(rc.right - rc.left, rc.bottom - rc.top);
        bHandled = FALSE;
        return TRUE;
    }
};
