// The ATL window and dialog classes: message maps (order, map ids, chaining, bHandled), window
// classes and superclasses, subclassing, notifications reflected to their sender, the dialog
// procedure getter, the final message, and WTL's message loop with its filters.
#include "platform/atlapp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr UINT WM_ONE = WM_APP + 1;
constexpr UINT WM_TWO = WM_APP + 2;
constexpr int ID_FIELD = 401;
constexpr int ID_GO = 402;

// Shared log that the handlers of every class here append to. It outlives a single test, so each
// test or its fixture clears it before the calls it wants to compare.
std::vector<std::string> g_calls;

// A base whose map the window chains to, with a second map (id 1).
class CBaseHandlers {
public:
    // WM_ONE stands in the main map alone, while WM_TWO stands in both. A chain to map 1 can
    // therefore answer WM_TWO but lets WM_ONE pass through.
    BEGIN_MSG_MAP(CBaseHandlers)
        MESSAGE_HANDLER(WM_ONE, OnOne)
        MESSAGE_HANDLER(WM_TWO, OnTwo)
    ALT_MSG_MAP(1)
        MESSAGE_HANDLER(WM_TWO, OnTwoAlt)
    END_MSG_MAP()

    LRESULT OnOne(UINT, WPARAM, LPARAM, BOOL&)
    {
        g_calls.push_back("base one");
        return 1;
    }
    LRESULT OnTwo(UINT, WPARAM, LPARAM, BOOL&)
    {
        // Shows up in the log only if the main map is asked before map 1, so the expected call
        // list in the first test would catch a wrong chain order.
        g_calls.push_back("base two");
        return 2;
    }
    LRESULT OnTwoAlt(UINT, WPARAM, LPARAM, BOOL&)
    {
        g_calls.push_back("base two alt");
        return 22;
    }
};

class CPlainWindow : public CWindowImpl<CPlainWindow, CWindow, CFrameWinTraits>, public CBaseHandlers {
public:
    DECLARE_WND_CLASS("VkqTestPlainWindow")

    BEGIN_MSG_MAP(CPlainWindow)
        MESSAGE_HANDLER(WM_ONE, OnOneFirst)
        CHAIN_MSG_MAP_ALT(CBaseHandlers, 1)
        CHAIN_MSG_MAP(CBaseHandlers)
    END_MSG_MAP()

    // Declines, so the walk goes on to the chained maps.
    LRESULT OnOneFirst(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        g_calls.push_back("own one");
        // The handler macro sets bHandled to TRUE before the call, so it must be cleared here for
        // the walk to go on. The 0 returned below is then replaced by the answer of the handler
        // that takes the message.
        bHandled = FALSE;
        return 0;
    }
    void OnFinalMessage(HWND) override { g_calls.push_back("final"); }
};

TEST(AtlWindow, AMessageMapWalksItsEntriesAndChainsInOrder)
{
    g_calls.clear();
    CPlainWindow w;
    ASSERT_NE(w.Create(nullptr, nullptr, "plain", WS_OVERLAPPED), nullptr);
    char cls[64]{};
    GetClassNameA(w, cls, sizeof cls);
    EXPECT_STREQ(cls, "VkqTestPlainWindow");
    // The own handler declines, map 1 has no entry for WM_ONE, and the main base map answers 1.
    EXPECT_EQ(w.SendMessage(WM_ONE), 1);
    EXPECT_EQ(w.SendMessage(WM_TWO), 22) << "the alternate map chained first answers";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"own one", "base one", "base two alt"}));
    // Kept as a copy because destroying the window clears m_hWnd, and IsWindow needs the old
    // handle.
    HWND hwnd = w;
    ASSERT_TRUE(w.DestroyWindow());
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(g_calls.back(), "final");
    EXPECT_EQ(w.m_hWnd, nullptr);
}

// An edit control taken over by an object: the notifications its parent reflects reach it.
class CReflectedEdit : public CWindowImpl<CReflectedEdit> {
public:
    // Reflected messages arrive under their own OCM_ numbers, so an ordinary COMMAND_CODE_HANDLER
    // would not match them. Codes other than EN_CHANGE go to the default handler and leave no log
    // line.
    BEGIN_MSG_MAP(CReflectedEdit)
        REFLECTED_COMMAND_CODE_HANDLER(EN_CHANGE, OnChange)
        DEFAULT_REFLECTION_HANDLER()
    END_MSG_MAP()

    LRESULT OnChange(WORD code, WORD id, HWND, BOOL&)
    {
        g_calls.push_back("reflected " + std::to_string(id) + ":" + std::to_string(code));
        return 0;
    }
};

constexpr platform::dialog_item k_items[] = {
    {ID_FIELD, u"Edit", u"", 5, 5, 60, 14, WS_VISIBLE | WS_TABSTOP},
    {ID_GO, u"Button", u"Go", 5, 25, 40, 14, WS_VISIBLE | WS_TABSTOP},
    {IDOK, u"Button", u"OK", 50, 25, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
};
constexpr platform::dialog_template k_dialog{WS_POPUP | WS_VISIBLE, 0, 0, 0, 120, 60, u"MS Shell Dlg", 8, u"ATL", k_items};

class CTestDialog : public CDialogImpl<CTestDialog>, public CMessageFilter {
public:
    // The reflecting entry stands last: a click on ID_GO or IDOK is taken by its own handler
    // first, and what is left, such as the edit's EN_CHANGE, goes back to its sender.
    BEGIN_MSG_MAP(CTestDialog)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_HANDLER(ID_GO, BN_CLICKED, OnGo)
        COMMAND_ID_HANDLER(IDOK, OnOK)
        NOTIFY_HANDLER(ID_GO, 77, OnNotify)
        REFLECT_NOTIFICATIONS()
    END_MSG_MAP()

    BOOL PreTranslateMessage(MSG* pMsg) override
    {
        // Counts each message offered to the filter. A TRUE from IsDialogMessageA means the
        // message is already dealt with, so the loop must not translate or dispatch it again.
        ++m_filtered;
        return IsDialogMessageA(m_hWnd, pMsg);
    }
    DLGPROC GetDialogProc() override { return &CTestDialog::CountingProc; }

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&)
    {
        g_calls.push_back("init " + std::to_string(lParam));
        // The edit exists by the time WM_INITDIALOG arrives, so it can be taken over here and
        // every later notification finds m_edit in place.
        m_edit.SubclassWindow(GetDlgItem(ID_FIELD));
        return TRUE;
    }
    LRESULT OnGo(WORD, WORD, HWND, BOOL&)
    {
        g_calls.push_back("go");
        return 0;
    }
    LRESULT OnOK(WORD, WORD, HWND, BOOL&)
    {
        g_calls.push_back("ok");
        return 0;
    }
    LRESULT OnNotify(int id, LPNMHDR hdr, BOOL&)
    {
        g_calls.push_back("notify " + std::to_string(id) + ":" + std::to_string(hdr->code));
        return 5;
    }
    void OnFinalMessage(HWND) override { g_calls.push_back("final"); }

    // Takes the object where the window handle would be, as the platform's thunk gives it.
    static INT_PTR CALLBACK CountingProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        // The first cast must name the base type whose pointer was stored. The static_cast then
        // goes down to CTestDialog and makes any pointer adjustment that the second base class
        // calls for.
        ++static_cast<CTestDialog*>(reinterpret_cast<CDialogImplBaseT<CWindow>*>(hWnd))->m_proc_calls;
        return DialogProc(hWnd, uMsg, wParam, lParam);
    }

    CReflectedEdit m_edit;
    int m_filtered = 0;
    int m_proc_calls = 0;
};

class AtlDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        // The 42 travels as the lParam of WM_INITDIALOG and comes out in the log as "init 42".
        ASSERT_NE(dlg_.CreateIndirect(&k_dialog, nullptr, 42), nullptr);
        platform::run_until_idle();
    }
    void TearDown() override
    {
        // One test destroys the dialog itself, so the window may already be gone here.
        if (dlg_.IsWindow())
            dlg_.DestroyWindow();
    }
    CTestDialog dlg_;
};

TEST_F(AtlDialog, HandlersGetInitClicksCommandsAndNotifications)
{
    EXPECT_EQ(g_calls.front(), "init 42");
    EXPECT_GT(dlg_.m_proc_calls, 0) << "the dialog procedure getter is asked";
    platform::click(dlg_.GetDlgItem(ID_GO));
    NMHDR hdr{dlg_.GetDlgItem(ID_GO), static_cast<UINT_PTR>(ID_GO), 77};
    EXPECT_EQ(dlg_.SendMessage(WM_NOTIFY, ID_GO, reinterpret_cast<LPARAM>(&hdr)), 5);
    EXPECT_EQ(dlg_.GetWindowLongPtr(DWLP_MSGRESULT), 5) << "a dialog answers through DWLP_MSGRESULT";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init 42", "go", "notify 402:77"}));
}

TEST_F(AtlDialog, TextsComeBackAsBstrs)
{
    // Six UTF-8 bytes go in and four UTF-16 units come back: C3 BC becomes 00FC and C3 9F becomes
    // 00DF.
    dlg_.SetDlgItemText(ID_FIELD, "Gr\xC3\xBC\xC3\x9F");
    BSTR text = nullptr;
    ASSERT_TRUE(dlg_.GetDlgItemText(ID_FIELD, text));
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"Gr\u00FC\u00DF");
    ASSERT_TRUE(CWindow(dlg_.GetDlgItem(ID_GO)).GetWindowText(text)) << "the earlier text is freed, not leaked";
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"Go");
    SysFreeString(text);
}

TEST_F(AtlDialog, NotificationsAreReflectedToTheControlThatSentThem)
{
    g_calls.clear();
    // EN_CHANGE is 768 (0x0300), hence the expected "reflected 401:768" for the field with id 401.
    SetWindowTextA(dlg_.GetDlgItem(ID_FIELD), "x");
    // EN_UPDATE goes back too, to the default reflection handler; EN_CHANGE to the edit's handler.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"reflected 401:768"}));
}

TEST_F(AtlDialog, KeysPassTheLoopsFiltersAsTheDriverDeliversThem)
{
    CMessageLoop loop;
    // Run is not called in this test; press_key itself takes the key past the filter, as
    // m_filtered confirms. Return in the edit then presses the default button, IDOK, which logs
    // "ok".
    loop.AddMessageFilter(&dlg_);
    g_calls.clear();
    ::SetFocus(dlg_.GetDlgItem(ID_FIELD));
    platform::press_key(VK_RETURN);
    EXPECT_GE(dlg_.m_filtered, 1);
    EXPECT_EQ(g_calls, std::vector<std::string>{"ok"});
    loop.RemoveMessageFilter(&dlg_);
}

TEST_F(AtlDialog, DestroyingTheDialogEndsWithTheFinalMessage)
{
    HWND hwnd = dlg_;
    ASSERT_TRUE(dlg_.DestroyWindow());
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(g_calls.back(), "final");
    EXPECT_EQ(dlg_.m_hWnd, nullptr);
    EXPECT_EQ(dlg_.m_edit.m_hWnd, nullptr) << "the subclassed edit let go of its window";
}

TEST(AtlMessageLoop, RunDispatchesUntilQuitAndAnswersItsCode)
{
    g_calls.clear();
    CPlainWindow w;
    ASSERT_NE(w.Create(nullptr, nullptr, nullptr, WS_OVERLAPPED), nullptr);
    CMessageLoop loop;
    // WM_ONE is posted ahead of the quit request, so it must be dispatched before Run returns. The
    // log proves that it was not dropped.
    w.PostMessage(WM_ONE);
    PostQuitMessage(3);
    EXPECT_EQ(loop.Run(), 3);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"own one", "base one"}));
    // Destroyed before w leaves scope, because a window must not outlive the object that handles
    // its messages. The "final" it logs comes after the comparison.
    w.DestroyWindow();
}

}  // namespace
