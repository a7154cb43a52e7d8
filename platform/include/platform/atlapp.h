// Stand-in for WTL's application classes (atlapp.h subset): message filters, idle handlers and
// the message loop.
//
// A CMessageLoop also installs itself as the thread's message filter step (ui.h,
// platform::push_message_filter) while it lives, so that the UI driver hands the messages it
// delivers to the same filters as Run does.
#pragma once

#include "platform/atlwin.h"

#include <algorithm>
#include <vector>

// A window that looks at messages before they are dispatched: TRUE when it used the message up
// (a dialog calls IsDialogMessage here).
class CMessageFilter {
public:
    virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;

protected:
    ~CMessageFilter() = default;
};

// Work done when the queue is empty; TRUE to be called again at the next idle time.
class CIdleHandler {
public:
    virtual BOOL OnIdle() = 0;

protected:
    ~CIdleHandler() = default;
};

// The thread's message loop: filters are asked newest first; idle handlers run when the queue
// has nothing left.
class CMessageLoop {
public:
    CMessageLoop() { platform::push_message_filter(&CMessageLoop::filter_step, this); }
    virtual ~CMessageLoop() { platform::pop_message_filter(this); }
    CMessageLoop(const CMessageLoop&) = delete;
    CMessageLoop& operator=(const CMessageLoop&) = delete;

    BOOL AddMessageFilter(CMessageFilter* pMessageFilter)
    {
        if (!pMessageFilter)
            return FALSE;
        m_filters.push_back(pMessageFilter);
        return TRUE;
    }
    BOOL RemoveMessageFilter(CMessageFilter* pMessageFilter)
    {
        auto it = std::find(m_filters.begin(), m_filters.end(), pMessageFilter);
        if (it == m_filters.end())
            return FALSE;
        m_filters.erase(it);
        return TRUE;
    }
    BOOL AddIdleHandler(CIdleHandler* pIdleHandler)
    {
        if (!pIdleHandler)
            return FALSE;
        m_idle.push_back(pIdleHandler);
        return TRUE;
    }
    BOOL RemoveIdleHandler(CIdleHandler* pIdleHandler)
    {
        auto it = std::find(m_idle.begin(), m_idle.end(), pIdleHandler);
        if (it == m_idle.end())
            return FALSE;
        m_idle.erase(it);
        return TRUE;
    }

    // Runs until WM_QUIT; answers its exit code.
    int Run()
    {
        MSG msg{};
        for (;;) {
            bool idle = true;
            while (idle && !::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
                idle = OnIdle() != FALSE;
            const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
            if (got == -1)
                continue;
            if (!got)
                return static_cast<int>(msg.wParam);
            if (!PreTranslateMessage(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageA(&msg);
            }
        }
    }

    // The filters, newest first, until one uses the message up.
    virtual BOOL PreTranslateMessage(MSG* pMsg)
    {
        // A filter may remove itself while it runs: work on a copy.
        const std::vector<CMessageFilter*> filters = m_filters;
        for (auto it = filters.rbegin(); it != filters.rend(); ++it)
            if (*it && (*it)->PreTranslateMessage(pMsg))
                return TRUE;
        return FALSE;
    }

    virtual BOOL OnIdle()
    {
        BOOL again = FALSE;
        const std::vector<CIdleHandler*> handlers = m_idle;
        for (CIdleHandler* h : handlers)
            if (h && h->OnIdle())
                again = TRUE;
        return again;
    }

private:
    static BOOL filter_step(void* self, MSG* msg) { return static_cast<CMessageLoop*>(self)->PreTranslateMessage(msg); }

    std::vector<CMessageFilter*> m_filters;
    std::vector<CIdleHandler*> m_idle;
};
