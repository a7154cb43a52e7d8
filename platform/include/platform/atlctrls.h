// Stand-in for WTL's control wrappers (atlctrls.h subset): window handles with the messages of the
// common controls as members, and an image list holder.
//
// Differences from WTL: only the members the controls use are here; texts are narrow (UTF-8).
#pragma once

#include "platform/atlwin.h"
#include "platform/commctrl.h"

#include <cstring>

// An image list handle; it owns nothing (Destroy destroys the list).
class CImageList {
public:
    // Public and not reference counted: copying the wrapper copies only the handle, so two
    // wrappers can name one list, and a Destroy through one leaves the other's handle stale.
    HIMAGELIST m_hImageList = nullptr;

    CImageList(HIMAGELIST hImageList = nullptr) noexcept : m_hImageList(hImageList) {}
    operator HIMAGELIST() const noexcept { return m_hImageList; }
    bool IsNull() const noexcept { return m_hImageList == nullptr; }

    // Overwrites the held handle without destroying the list it names, so call Destroy first
    // unless something else keeps that handle. A failed creation leaves the member null, which
    // IsNull then reports.
    HIMAGELIST Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow)
    {
        m_hImageList = ::ImageList_Create(cx, cy, nFlags, nInitial, nGrow);
        return m_hImageList;
    }
    // The bitmap resource cut into images cx wide; crMask CLR_DEFAULT: the top-left colour is transparent.
    HIMAGELIST CreateFromImage(UINT nBitmapID, int cx, int nGrow, COLORREF crMask, UINT uType = IMAGE_BITMAP,
                               UINT uFlags = LR_DEFAULTCOLOR, HINSTANCE hInstance = nullptr)
    {
        // The numeric id travels in the name parameter through MAKEINTRESOURCEA; the result
        // replaces the held handle just as in Create.
        m_hImageList = ::ImageList_LoadImageA(hInstance, MAKEINTRESOURCEA(nBitmapID), cx, nGrow, crMask, uType, uFlags);
        return m_hImageList;
    }
    BOOL Destroy()
    {
        if (!m_hImageList)
            return FALSE;
        const BOOL ok = ::ImageList_Destroy(m_hImageList);
        // Cleared whatever ImageList_Destroy answered, so a second Destroy returns FALSE instead
        // of passing a dead handle on.
        m_hImageList = nullptr;
        return ok;
    }
    int GetImageCount() const { return ::ImageList_GetImageCount(m_hImageList); }
    // Answers the index of the first image added, or -1 on failure. The bitmap stays the caller's
    // to delete.
    int Add(HBITMAP hBitmap, COLORREF crMask) { return ::ImageList_AddMasked(m_hImageList, hBitmap, crMask); }
};

// Typed members over window messages to m_hWnd. They are const because they change the control and
// not the wrapper, whose only part in the call is the handle.
class CTreeViewCtrl : public CWindow {
public:
    CTreeViewCtrl(HWND hWnd = nullptr) noexcept : CWindow(hWnd) {}
    // Rebinds the wrapper to another window; the window it named before is neither destroyed nor
    // told. Declared here because a derived class's own assignment operators hide those of its
    // base.
    CTreeViewCtrl& operator=(HWND hWnd) noexcept
    {
        m_hWnd = hWnd;
        return *this;
    }
    static LPCSTR GetWndClassName() { return WC_TREEVIEWA; }

    // The item as the last child of hParent (TVI_ROOT or NULL: the root) after hInsertAfter.
    HTREEITEM InsertItem(LPCSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) const
    {
        // With TVIF_TEXT as the whole mask the control ignores the zeros for images, state and
        // lParam.
        return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
    }
    // nMask decides which of the arguments count: an lParam passed without TVIF_PARAM, for
    // example, is not stored. The parent and the insertion point lie outside the masked item and
    // apply regardless.
    HTREEITEM InsertItem(UINT nMask, LPCSTR lpszItem, int nImage, int nSelectedImage, UINT nState, UINT nStateMask,
                         LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) const
    {
        TVINSERTSTRUCTA tis{};
        tis.hParent = hParent;
        tis.hInsertAfter = hInsertAfter;
        tis.item.mask = nMask;
        // The structure serves reading and writing alike, so its text pointer is not const; an
        // insertion only reads the text.
        tis.item.pszText = const_cast<LPSTR>(lpszItem);
        tis.item.iImage = nImage;
        tis.item.iSelectedImage = nSelectedImage;
        tis.item.state = nState;
        tis.item.stateMask = nStateMask;
        tis.item.lParam = lParam;
        // Passing the address of a local is sound because SendMessage returns only after the
        // control has handled the message. A null result means nothing was inserted.
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&tis)));
    }
    HTREEITEM InsertItem(const TVINSERTSTRUCTA* lpInsertStruct) const
    {
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(lpInsertStruct)));
    }
    BOOL DeleteItem(HTREEITEM hItem) const { return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(hItem))); }
    // TVI_ROOT in place of an item handle asks the control to delete the whole tree.
    BOOL DeleteAllItems() const { return DeleteItem(TVI_ROOT); }
    BOOL Expand(HTREEITEM hItem, UINT nCode = TVE_EXPAND) const
    {
        return static_cast<BOOL>(SendMessage(TVM_EXPAND, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    BOOL SelectItem(HTREEITEM hItem) const
    {
        // TVGN_CARET moves the selection itself, as opposed to a drop highlight or the first
        // visible item. A null hItem clears the selection.
        return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(hItem)));
    }
    // The navigation helpers below all come through here with a different relation code. Null
    // marks the end of a walk: take GetChildItem once, then GetNextSiblingItem until it answers
    // null.
    HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const
    {
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
    HTREEITEM GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    // The caller fills in hItem and mask first; to read text it also supplies a buffer in pszText
    // and its size in cchTextMax.
    BOOL GetItem(TVITEMA* pItem) const { return static_cast<BOOL>(SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(pItem))); }
    BOOL SetItem(const TVITEMA* pItem) const { return static_cast<BOOL>(SendMessage(TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(pItem))); }
    // 0 for an item that is not there.
    DWORD_PTR GetItemData(HTREEITEM hItem) const
    {
        TVITEMA item{};
        item.mask = TVIF_PARAM;
        item.hItem = hItem;
        // A stored value of 0 gives the same answer as a failed lookup, so callers that must tell
        // them apart need GetItem.
        return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
    }
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData) const
    {
        TVITEMA item{};
        item.mask = TVIF_PARAM;
        item.hItem = hItem;
        item.lParam = static_cast<LPARAM>(dwData);
        return SetItem(&item);
    }
    BOOL GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const
    {
        if (!lpRect)
            return FALSE;
        // TVM_GETITEMRECT takes its input through the output buffer: the item handle sits in the
        // first bytes of the RECT, which the control then overwrites. With 8-byte handles it
        // covers left and top. memcpy avoids writing through a pointer of another type. After a
        // FALSE answer the RECT may still hold handle bytes, so don't use it as a rectangle.
        std::memcpy(lpRect, &hItem, sizeof hItem);
        return static_cast<BOOL>(SendMessage(TVM_GETITEMRECT, static_cast<WPARAM>(bTextOnly), reinterpret_cast<LPARAM>(lpRect)));
    }
    HTREEITEM HitTest(POINT pt, UINT* pFlags) const
    {
        // The point is in the control's client coordinates, so convert a screen position before
        // calling.
        TVHITTESTINFO hti{pt, 0, nullptr};
        auto item = reinterpret_cast<HTREEITEM>(SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hti)));
        if (pFlags)
            *pFlags = hti.flags;
        return item;
    }
    UINT GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT)); }
    HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageListType = TVSIL_NORMAL) const
    {
        return reinterpret_cast<HIMAGELIST>(
            SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType), reinterpret_cast<LPARAM>(hImageList)));
    }
};

// Rows and columns are addressed by zero-based index, unlike the tree's lasting handles, so an
// index kept across an insertion, deletion or sort may name another row.
class CListViewCtrl : public CWindow {
public:
    CListViewCtrl(HWND hWnd = nullptr) noexcept : CWindow(hWnd) {}
    CListViewCtrl& operator=(HWND hWnd) noexcept
    {
        m_hWnd = hWnd;
        return *this;
    }
    static LPCSTR GetWndClassName() { return WC_LISTVIEWA; }

    DWORD SetExtendedListViewStyle(DWORD dwExStyle, DWORD dwExMask = 0) const
    {
        // The mask goes in WPARAM and the styles in LPARAM. A mask of 0 makes the call replace the
        // whole extended style; a nonzero mask limits the change to its bits. The answer is the
        // previous style.
        return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, dwExMask, static_cast<LPARAM>(dwExStyle)));
    }
    DWORD GetExtendedListViewStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
    int GetStringWidth(LPCSTR lpsz) const { return static_cast<int>(SendMessage(LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(lpsz))); }
    int InsertColumn(int nCol, LPCSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1, int nSubItem = -1) const
    {
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_FMT;
        column.pszText = const_cast<LPSTR>(lpszColumnHeading);
        column.fmt = nFormat;
        // -1 means no width was given, and the mask bit stays off. LVSCW_AUTOSIZE is also -1, so
        // automatic width has to be asked for through SetColumnWidth after the insertion.
        if (nWidth != -1) {
            column.mask |= LVCF_WIDTH;
            column.cx = nWidth;
        }
        if (nSubItem != -1) {
            column.mask |= LVCF_SUBITEM;
            column.iSubItem = nSubItem;
        }
        return static_cast<int>(SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(&column)));
    }
    BOOL SetColumnWidth(int nCol, int cx) const
    {
        // Only the low 16 bits of cx survive: 120 stays 120, and -1 travels as 0xFFFF with a zero
        // high word, to be read back as a signed 16-bit value.
        return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nCol), MAKELPARAM(cx, 0)));
    }
    int GetColumnWidth(int nCol) const { return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nCol))); }
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    int InsertItem(const LVITEMA* pItem) const { return static_cast<int>(SendMessage(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(pItem))); }
    // Both mask bits are set, so nImage is applied even when it is 0, the first image. The answer
    // is the new row's index, or -1 on failure.
    int InsertItem(int nItem, LPCSTR lpszItem, int nImage) const
    {
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = nItem;
        item.pszText = const_cast<LPSTR>(lpszItem);
        item.iImage = nImage;
        return InsertItem(&item);
    }
    BOOL SetItem(const LVITEMA* pItem) const { return static_cast<BOOL>(SendMessage(LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(pItem))); }
    BOOL GetItem(LVITEMA* pItem) const { return static_cast<BOOL>(SendMessage(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(pItem))); }
    BOOL SetItem(int nItem, int nSubItem, UINT nMask, LPCSTR lpszItem, int nImage, UINT nState, UINT nStateMask,
                 LPARAM lParam) const
    {
        LVITEMA item{};
        item.mask = nMask;
        item.iItem = nItem;
        item.iSubItem = nSubItem;
        item.pszText = const_cast<LPSTR>(lpszItem);
        item.iImage = nImage;
        item.state = nState;
        item.stateMask = nStateMask;
        item.lParam = lParam;
        return SetItem(&item);
    }
    BOOL SetItemText(int nItem, int nSubItem, LPCSTR lpszText) const
    {
        LVITEMA item{};
        item.iSubItem = nSubItem;
        item.pszText = const_cast<LPSTR>(lpszText);
        // The row travels in WPARAM, so iItem and mask stay zero; the structure carries just the
        // column and the text.
        return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTA, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
    }
    int GetItemText(int nItem, int nSubItem, LPSTR lpszText, int nLen) const
    {
        LVITEMA item{};
        item.iSubItem = nSubItem;
        item.pszText = lpszText;
        // The buffer's size includes the terminating null, so longer text is cut to nLen - 1
        // characters.
        item.cchTextMax = nLen;
        return static_cast<int>(SendMessage(LVM_GETITEMTEXTA, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
    }
    BOOL SetItemData(int nItem, DWORD_PTR dwData) const
    {
        // Column 0, because the data belongs to the row as a whole; LVIF_PARAM keeps the null text
        // and the zeros from being applied.
        return SetItem(nItem, 0, LVIF_PARAM, nullptr, 0, 0, 0, static_cast<LPARAM>(dwData));
    }
    // 0 for a row that is not there.
    DWORD_PTR GetItemData(int nItem) const
    {
        LVITEMA item{};
        item.mask = LVIF_PARAM;
        item.iItem = nItem;
        return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
    }
    // Only bits in nStateMask change: state 0 with mask LVIS_SELECTED deselects the row and leaves
    // its focus alone. Row -1 applies the change to all rows.
    BOOL SetItemState(int nItem, UINT nState, UINT nStateMask) const
    {
        LVITEMA item{};
        item.state = nState;
        item.stateMask = nStateMask;
        return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
    }
    // The search begins after nItem, which is itself excluded; -1 starts at the first row. To
    // visit several matches, pass each answer back in until it is -1.
    int GetNextItem(int nItem, int nFlags) const
    {
        return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(nItem), static_cast<LPARAM>(nFlags)));
    }
    // In a list with multiple selection this is the first selected row; -1 when none is selected.
    int GetSelectedIndex() const { return GetNextItem(-1, static_cast<int>(LVNI_ALL | LVNI_SELECTED)); }
    // Later rows move up by one, so delete several by index from the highest down.
    BOOL DeleteItem(int nItem) const { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(nItem))); }
    BOOL DeleteAllItems() const { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageListType) const
    {
        return reinterpret_cast<HIMAGELIST>(
            SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType), reinterpret_cast<LPARAM>(hImageList)));
    }
};

class CIPAddressCtrl : public CWindow {
public:
    CIPAddressCtrl(HWND hWnd = nullptr) noexcept : CWindow(hWnd) {}
    CIPAddressCtrl& operator=(HWND hWnd) noexcept
    {
        m_hWnd = hWnd;
        return *this;
    }
    static LPCSTR GetWndClassName() { return WC_IPADDRESSA; }
    // The number of fields that are not blank.
    int GetAddress(LPDWORD lpdwAddress) const
    {
        // An answer below 4 means the address is incomplete, and its blank fields read as 0 in the
        // DWORD.
        return static_cast<int>(SendMessage(IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(lpdwAddress)));
    }
    void SetAddress(DWORD dwAddress) const { SendMessage(IPM_SETADDRESS, 0, static_cast<LPARAM>(dwAddress)); }
    void ClearAddress() const { SendMessage(IPM_CLEARADDRESS); }
    BOOL IsBlank() const { return static_cast<BOOL>(SendMessage(IPM_ISBLANK)); }
};

// A tool is identified by the hwnd and uId of its TOOLINFOA, so DelTool and UpdateTipText need the
// same pair that AddTool was given. The caller also sets cbSize.
class CToolTipCtrl : public CWindow {
public:
    CToolTipCtrl(HWND hWnd = nullptr) noexcept : CWindow(hWnd) {}
    CToolTipCtrl& operator=(HWND hWnd) noexcept
    {
        m_hWnd = hWnd;
        return *this;
    }
    static LPCSTR GetWndClassName() { return TOOLTIPS_CLASSA; }
    BOOL AddTool(const TOOLINFOA* lpToolInfo) const
    {
        return static_cast<BOOL>(SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(lpToolInfo)));
    }
    void DelTool(const TOOLINFOA* lpToolInfo) const { SendMessage(TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(lpToolInfo)); }
    void UpdateTipText(const TOOLINFOA* lpToolInfo) const
    {
        SendMessage(TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(lpToolInfo));
    }
    // Setting a width lets long tips wrap into several lines; -1 removes the limit. The answer is
    // the previous width.
    int SetMaxTipWidth(int nWidth) const { return static_cast<int>(SendMessage(TTM_SETMAXTIPWIDTH, 0, nWidth)); }
    int GetToolCount() const { return static_cast<int>(SendMessage(TTM_GETTOOLCOUNT)); }
};
