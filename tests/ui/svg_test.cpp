// The SVG picture of a dialog with every control kind: well-formed XML, the golden picture, the
// same bytes for the same state, one element changed by one item's change, and escaped texts.
#include "platform/atlhost.h"
#include "platform/atlwin.h"
#include "platform/commctrl.h"
#include "platform/display.h"
#include "platform/svg.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::dialog_item;
using platform::dialog_template;

// Builds one dialog holding the control kinds the renderer knows, gives it a fixed state, and
// checks the SVG text that render_svg makes of it. The fixture registers the window classes,
// creates the dialog from the constant template and fills it, so a test starts from the same state
// whichever ran before. The tests then read the picture in two ways: parsed as XML and queried by
// class, id and state, or compared as plain bytes and lines. The ids matter beyond the lookup of
// items, because they appear as data-id in the picture.
enum : int {
    ID_LABEL = 700,
    ID_FRAME,
    ID_PUSH,
    ID_DEFAULT,
    ID_CHECK,
    ID_RADIO,
    ID_GROUP,
    ID_EDIT,
    ID_READONLY,
    ID_DISABLED,
    ID_LIST,
    ID_COMBO,
    ID_TREE,
    ID_ROWS,
    ID_IP,
    ID_BAR,
    ID_HEADER = 106,
    ID_STATUS = 107,
};

// Place, text and style all go into the picture, so an edit here calls for a new golden file.
// ES_READONLY and WS_DISABLED are there to give the second and third edit a data-state of their
// own.
constexpr dialog_item k_items[] = {
    {ID_HEADER, u"DisplayIdentHeader", u"", 0, 0, 300, 16},
    {ID_LABEL, u"Static", u"Label", 4, 20, 40, 8},
    {ID_FRAME, u"Static", u"", 50, 20, 40, 10, WS_VISIBLE | SS_BLACKFRAME},
    {ID_PUSH, u"Button", u"Push", 4, 34, 40, 14, WS_VISIBLE | WS_TABSTOP},
    {ID_DEFAULT, u"Button", u"OK", 50, 34, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {ID_CHECK, u"Button", u"Check", 96, 34, 50, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
    {ID_RADIO, u"Button", u"Radio", 150, 34, 50, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON},
    {ID_GROUP, u"Button", u"Group", 204, 20, 90, 40, WS_VISIBLE | BS_GROUPBOX},
    {ID_EDIT, u"Edit", u"text", 4, 52, 60, 12, WS_VISIBLE | WS_TABSTOP},
    {ID_READONLY, u"Edit", u"fixed", 70, 52, 60, 12, WS_VISIBLE | ES_READONLY},
    {ID_DISABLED, u"Edit", u"off", 136, 52, 60, 12, WS_VISIBLE | WS_DISABLED},
    {ID_LIST, u"ListBox", u"", 4, 68, 60, 40, WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY},
    {ID_COMBO, u"ComboBox", u"", 70, 68, 60, 60, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST},
    {ID_TREE, u"SysTreeView32", u"", 4, 112, 90, 50,
     WS_VISIBLE | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS},
    {ID_ROWS, u"SysListView32", u"", 100, 112, 150, 50, WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS},
    {ID_IP, u"SysIPAddress32", u"", 136, 68, 70, 12, WS_VISIBLE | WS_TABSTOP},
    {ID_BAR, u"msctls_progress32", u"", 136, 86, 70, 8, WS_VISIBLE},
    {ID_STATUS, u"DisplayStatusBar", u"", 0, 166, 300, 12},
};
constexpr dialog_template k_dialog{WS_POPUP | WS_VISIBLE, 0, 0, 0, 300, 180, u"MS Shell Dlg", 8, u"", k_items};

// Global because colours_proc is a plain callback that gets no pointer to the fixture. SetUp makes
// the brush before the dialog exists, and TearDown deletes it after the dialog is gone.
HBRUSH g_edit_brush = nullptr;

// Answers for the edits with a text colour set on the DC and a brush for the ground; the golden
// test looks for both, as #0000FF and #FFFFE0. Returning FALSE for other messages leaves them to
// the default handling.
INT_PTR CALLBACK colours_proc(HWND, UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_CTLCOLOREDIT:
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 255));
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 224));
        return reinterpret_cast<INT_PTR>(g_edit_brush);
    default:
        return FALSE;
    }
}

// Four images of 4 x 4 pixels: a white ground (transparent) with a coloured 2 x 2 square.
HIMAGELIST make_images()
{
    std::vector<uint32_t> bits(16 * 4, 0x00FFFFFFu);
    const uint32_t colours[] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00808080u};
    // The images lie side by side in a strip 16 pixels wide, so a pixel's index is y * 16 + image
    // * 4 + x. The first coloured pixel of image 2 is at 16 + 8 + 1 = 25. With x and y running
    // from 1 to 2, a border one pixel wide stays white around the square.
    for (int image = 0; image < 4; ++image)
        for (int y = 1; y < 3; ++y)
            for (int x = 1; x < 3; ++x)
                bits[static_cast<size_t>(y * 16 + image * 4 + x)] = colours[image];
    HBITMAP bitmap = CreateBitmap(16, 4, 1, 32, bits.data());
    HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 4, 0);
    // CLR_DEFAULT takes the mask colour from the top left pixel, which is white here. The list
    // cuts the strip by its own image width: 16 / 4 gives four images.
    ImageList_AddMasked(list, bitmap, CLR_DEFAULT);
    // The image list holds its own copy of the pixels, so the bitmap is no longer needed.
    DeleteObject(bitmap);
    return list;
}

class Svg : public ::testing::Test {
protected:
    void SetUp() override
    {
        INITCOMMONCONTROLSEX icc{sizeof icc, 0x9FF};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        // The classes have to be registered before the dialog is created, since a dialog with an
        // item of an unknown class is not created.
        ASSERT_TRUE(platform::register_display_classes());
        g_edit_brush = CreateSolidBrush(RGB(255, 255, 224));
        dlg_ = CreateDialogIndirectParamA(nullptr, &k_dialog, nullptr, colours_proc, 0);
        ASSERT_NE(dlg_, nullptr);
        fill();
        platform::run_until_idle();
    }
    void TearDown() override
    {
        // The dialog goes first because its tree still refers to the image list and its edits to
        // the brush. A tree view does not destroy the list it was given, so that is done here.
        DestroyWindow(dlg_);
        ImageList_Destroy(tree_images_);
        DeleteObject(g_edit_brush);
    }

    HWND item(int id) const { return GetDlgItem(dlg_, id); }

    void fill()
    {
        SetDlgItemTextA(dlg_, ID_HEADER, "VKQ terminal");
        CheckDlgButton(dlg_, ID_CHECK, BST_CHECKED);
        for (const char* s : {"one", "two", "three"})
            SendDlgItemMessageA(dlg_, ID_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        // The index counts from zero, so this selects "two"; the same index in the combo box below
        // selects "4..20mA".
        SendDlgItemMessageA(dlg_, ID_LIST, LB_SETCURSEL, 1, 0);
        for (const char* s : {"inactive", "4..20mA"})
            SendDlgItemMessageA(dlg_, ID_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendDlgItemMessageA(dlg_, ID_COMBO, CB_SETCURSEL, 1, 0);

        tree_images_ = make_images();
        SendDlgItemMessageA(dlg_, ID_TREE, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(tree_images_));
        TVINSERTSTRUCT tis{};
        tis.hParent = TVI_ROOT;
        tis.hInsertAfter = TVI_LAST;
        tis.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        tis.item.pszText = const_cast<LPSTR>("Module 00");
        tis.item.iImage = tis.item.iSelectedImage = 0;
        // The returned handle becomes the parent of the next item. The structure is used again for
        // it, so the mask and the insert position carry over and only parent, text and image
        // change.
        auto module = reinterpret_cast<HTREEITEM>(SendDlgItemMessageA(dlg_, ID_TREE, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&tis)));
        tis.hParent = module;
        tis.item.pszText = const_cast<LPSTR>("HART Channel 0");
        tis.item.iImage = tis.item.iSelectedImage = 1;
        auto channel = reinterpret_cast<HTREEITEM>(SendDlgItemMessageA(dlg_, ID_TREE, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&tis)));
        // Expanding comes after the child is inserted, because an item without children has
        // nothing to expand. It brings the channel into view, and the next call makes it the
        // selected item.
        SendDlgItemMessageA(dlg_, ID_TREE, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(module));
        SendDlgItemMessageA(dlg_, ID_TREE, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(channel));

        HWND rows = item(ID_ROWS);
        SendMessageA(rows, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_FULLROWSELECT);
        // No handle is kept here, unlike tree_images_: a list view without LVS_SHAREIMAGELISTS
        // owns its image list and destroys it along with itself.
        SendMessageA(rows, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(make_images()));
        const char* headers[] = {"", "#", "Diagnosis"};
        const int widths[] = {20, 30, 90};
        // The columns must exist before the rows get their texts, since a text for subitem 1 or 2
        // needs its column.
        for (int c = 0; c < 3; ++c) {
            LVCOLUMN col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.pszText = const_cast<LPSTR>(headers[c]);
            col.cx = widths[c];
            SendMessageA(rows, LVM_INSERTCOLUMN, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
        }
        for (int r = 0; r < 2; ++r) {
            LVITEM lvi{};
            lvi.mask = LVIF_TEXT | LVIF_IMAGE;
            lvi.iItem = r;
            lvi.pszText = const_cast<LPSTR>("");
            // Rows 0 and 1 take images 2 and 3, while the tree uses 0 and 1, so all four images
            // are in use.
            lvi.iImage = r + 2;
            SendMessageA(rows, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&lvi));
            std::string number = std::to_string(r + 1);
            LVITEM sub{};
            sub.iSubItem = 1;
            // The pointer is good only until the end of this pass. That is enough, because
            // SendMessageA returns after the control has handled the text.
            sub.pszText = number.data();
            SendMessageA(rows, LVM_SETITEMTEXT, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&sub));
            sub.iSubItem = 2;
            sub.pszText = const_cast<LPSTR>(r == 0 ? "20 - Open circuit" : "System Start");
            SendMessageA(rows, LVM_SETITEMTEXT, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&sub));
        }
        LVITEM state{};
        // stateMask names the bits to change and state gives their values, so the selected bit
        // must be in both. The message's 1 is the row index, which selects the second row.
        state.state = state.stateMask = LVIS_SELECTED;
        SendMessageA(rows, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));

        SendDlgItemMessageA(dlg_, ID_IP, IPM_SETADDRESS, 0, MAKEIPADDRESS(127, 0, 0, 2));
        // With the default range of 0 to 100, this fills 40 percent of the bar.
        SendDlgItemMessageA(dlg_, ID_BAR, PBM_SETPOS, 40, 0);
        SendDlgItemMessageA(dlg_, ID_BAR, PBM_SETBARCOLOR, 0, RGB(0, 160, 0));
        CComPtr<IDisplayStatusBar> bar;
        platform::get_dlg_control(dlg_, ID_STATUS, IID_IDisplayStatusBar, reinterpret_cast<void**>(&bar.p));
        // The fixture sets no text "online" anywhere; this property is all it gives the status
        // bar, and the golden test expects that word in the picture.
        if (bar)
            bar->SetProperty(1, 2);
    }

    // Splits at line feeds and drops them: "a\nb\n" gives "a" and "b". An empty text gives no
    // lines at all.
    static std::vector<std::string> lines_of(const std::string& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    HWND dlg_ = nullptr;
    HIMAGELIST tree_images_ = nullptr;
};

// Fails if the picture is not well-formed XML, misses a control kind, or differs from the golden
// picture (VKQ_UPDATE_GOLDEN=1 writes it afresh after a deliberate change).
TEST_F(Svg, ADialogWithEveryControlKindMatchesTheGoldenPicture)
{
    const std::string svg = platform::render_svg(dlg_);
    pugi::xml_document doc;
    // An assertion rather than an expectation, so that a picture which does not parse ends the
    // test before the golden file could be overwritten with it.
    ASSERT_TRUE(doc.load_string(svg.c_str())) << svg;
    EXPECT_STREQ(doc.document_element().name(), "svg");
    for (const char* cls : {"Static", "Button", "Edit", "ListBox", "ComboBox", "SysTreeView32", "SysListView32",
                            "SysIPAddress32", "msctls_progress32", "DisplayIdentHeader", "DisplayStatusBar"}) {
        const std::string query = std::string("//g[@data-class='") + cls + "']";
        EXPECT_TRUE(doc.select_node(query.c_str())) << cls;
    }
    // The numbers in these queries are the enumerators counted up from ID_LABEL = 700: 704 is
    // ID_CHECK, 707 ID_EDIT, 708 ID_READONLY and 709 ID_DISABLED. A new enumerator put in between
    // shifts them, and the queries then look at the wrong items.
    EXPECT_TRUE(doc.select_node("//g[@data-id='704'][@data-state='checked']"));
    EXPECT_TRUE(doc.select_node("//g[@data-id='708'][@data-state='readonly']"));
    EXPECT_TRUE(doc.select_node("//g[@data-id='709'][@data-state='disabled']"));
    EXPECT_TRUE(doc.select_node("//g[@data-class='SysTreeView32']//g[@data-state='selected']"));
    EXPECT_TRUE(doc.select_node("//g[@data-class='SysListView32']//g[@class='row'][@data-state='selected']"));
    EXPECT_TRUE(doc.select_node("//g[@data-id='707']/rect[@fill='#FFFFE0']")) << "the brush the parent answered";
    EXPECT_TRUE(doc.select_node("//g[@data-id='707']/text[@fill='#0000FF']")) << "the text colour the parent set";
    EXPECT_TRUE(doc.select_node("//g[@data-class='SysTreeView32']//g[@class='image']"));
    EXPECT_TRUE(doc.select_node("//text[.='127.0.0.2']"));
    EXPECT_TRUE(doc.select_node("//text[.='online']"));

    const std::string golden_path = vkq::test::fixture_path("ui/all_controls.svg");
    // Only a value that starts with 1 writes the file; unset, empty or "0" compares as usual. The
    // skip keeps a run that wrote the file from counting as a passed comparison. Writing and
    // reading both use binary mode, so line ends are not translated and the comparison is byte for
    // byte.
    if (const char* update = std::getenv("VKQ_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(golden_path, std::ios::binary) << svg;
        GTEST_SKIP() << "wrote " << golden_path;
    }
    std::ifstream in(golden_path, std::ios::binary);
    ASSERT_TRUE(in) << golden_path;
    std::ostringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(svg, golden.str());
}

// Fails if a picture depends on anything but the state (handles, addresses, order of painting),
// or one item's change touches lines outside its element.
TEST_F(Svg, TheSameStateGivesTheSameBytesAndOneChangeOneElement)
{
    const std::string first = platform::render_svg(dlg_);
    EXPECT_EQ(platform::render_svg(dlg_), first);

    SetDlgItemTextA(dlg_, ID_EDIT, "changed");
    const std::vector<std::string> before = lines_of(first);
    const std::vector<std::string> after = lines_of(platform::render_svg(dlg_));
    // Lines are compared by index, which has a meaning only if the change neither adds nor removes
    // a line.
    ASSERT_EQ(before.size(), after.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            changed.push_back(i);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_NE(after[changed[0]].find(">changed</text>"), std::string::npos) << after[changed[0]];
    // The line lies inside the edit's element: the nearest element opened above it is the edit's.
    size_t open = changed[0];
    // Walks upwards from the changed line to the nearest opening tag. The test for zero comes
    // first, so the unsigned index cannot wrap when no such tag exists.
    while (open > 0 && after[open].find("<g data-class") == std::string::npos)
        --open;
    EXPECT_NE(after[open].find("data-id=\"707\""), std::string::npos) << after[open];
}

TEST_F(Svg, EveryTextIsEscaped)
{
    // The text holds all five characters that XML has predefined entities for. The raw search
    // proves how they are written, and the parser then proves that they read back as the original
    // text.
    SetDlgItemTextA(dlg_, ID_LABEL, "a < b & \"c\" > 'd'");
    const std::string svg = platform::render_svg(dlg_);
    EXPECT_NE(svg.find("a &lt; b &amp; &quot;c&quot; &gt; &apos;d&apos;"), std::string::npos);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(svg.c_str()));
    bool found = false;
    for (const pugi::xpath_node& n : doc.select_nodes("//text"))
        found = found || std::string(n.node().child_value()) == "a < b & \"c\" > 'd'";
    EXPECT_TRUE(found) << "the parser reads the text back as it was";
    // No window gives an empty string, not an empty svg element.
    EXPECT_EQ(platform::render_svg(nullptr), "");
}

// A CWindowImpl over the tree view, as the configuration control's tree of pages is.
class CPageTreeView : public CWindowImpl<CPageTreeView, CWindow> {
public:
    // With nullptr as the name, ATL makes up a class name at registration. The test therefore asks
    // the window for its name and does not compare it with a fixed one.
    DECLARE_WND_SUPERCLASS(nullptr, WC_TREEVIEWA)
    BEGIN_MSG_MAP(CPageTreeView)
    END_MSG_MAP()
};

// Fails if a superclassed tree is drawn as a plain window, without its items.
TEST_F(Svg, ASuperclassedTreeIsDrawnAsATree)
{
    CPageTreeView tree;
    RECT place{100, 10, 200, 90};
    // The tree becomes one more child of the fixture's dialog, so rendering dlg_ has to include
    // it.
    ASSERT_NE(tree.Create(dlg_, place, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER), nullptr);
    TVINSERTSTRUCTA insert{};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT;
    // A writable array, because pszText is a pointer to non-const characters.
    char text[] = "Device List";
    insert.item.pszText = text;
    ASSERT_NE(SendMessageA(tree.m_hWnd, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)), 0);
    char cls[32] = {};
    GetClassNameA(tree.m_hWnd, cls, sizeof cls);
    ASSERT_STRNE(cls, WC_TREEVIEWA) << "a class of its own";
    EXPECT_EQ(platform::superclass_base(cls), WC_TREEVIEWA);
    // A name that is no superclass comes back unchanged.
    EXPECT_EQ(platform::superclass_base("Button"), "Button");

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(platform::render_svg(dlg_).c_str()));
    // The picture carries the window's own class name in data-class, not that of its base. The
    // query thus finds this tree alone and cannot be met by the fixture's SysTreeView32.
    const std::string path = std::string("//g[@data-class='") + cls + "']//text";
    const pugi::xpath_node_set texts = doc.select_nodes(path.c_str());
    bool found = false;
    for (const pugi::xpath_node& n : texts)
        found = found || std::string(n.node().child_value()) == "Device List";
    EXPECT_TRUE(found) << "the item is drawn";
    // The window's messages are routed to this object, so the window must be gone before the
    // object leaves scope.
    tree.DestroyWindow();
}

}  // namespace
