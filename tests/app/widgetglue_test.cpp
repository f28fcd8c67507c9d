// The copy of a toolkit menu that a context menu shows: titles cut before
// "<end>", headers disabled, no shortcuts, submenus alike.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/widgetglue.h"
#include "app/x11state.h"
#include "kiv/fileformat.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/temp_tree.h"
#include "tests/toolkit/messageloop.h"
#include "tests/toolkit/ondisplay.h"

namespace {

// Each item as "id text", with " off" when disabled, " on" when ticked,
// " key" with a shortcut, "-" for a separator and the submenu's items in
// brackets.
std::string describe(const juce::PopupMenu &m)
{
    std::string out;
    for (juce::PopupMenu::MenuItemIterator it(m); it.next();) {
        const auto &item = it.getItem();
        if (!out.empty())
            out += ", ";
        if (item.isSeparator) {
            out += "-";
            continue;
        }
        out += std::to_string(item.itemID) + " " + item.text.toStdString();
        out += item.isEnabled ? "" : " off";
        out += item.isTicked ? " on" : "";
        out += item.shortcutKeyDescription.isEmpty() && item.commandManager == nullptr ? "" : " key";
        if (item.subMenu)
            out += " [" + describe(*item.subMenu) + "]";
    }
    return out;
}

TEST(ContextMenuCopy, CutsTitlesDisablesHeadersAndDropsShortcuts)
{
    juce::PopupMenu sub;
    sub.addItem(21, "Inner<end>hint");
    sub.addSectionHeader("Group");
    juce::PopupMenu m;
    m.addItem(1, "Open<END>Opens a file", true, true);
    m.addItem(2, "Plain", false);
    juce::PopupMenu::Item keyed("Keyed");
    keyed.itemID = 3;
    keyed.shortcutKeyDescription = "Ctrl+K";
    m.addItem(keyed);
    m.addSeparator();
    m.addSectionHeader("Header<End>");
    m.addSubMenu("More<eNd>x", sub, true);
    m.addItem(4, "<end>all hint");

    std::unique_ptr<juce::PopupMenu> copy(cocoa_utils_convert_juce_to_nsmenu(m));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(describe(*copy),
              "1 Open on, 2 Plain off, 3 Keyed, -, 0 Header off, 0 More [21 Inner, 0 Group off], 4 ");
}

// The release in two decimal digits a part; a part past 99 has no such form.
TEST(SystemFacts, ReleasesPackAsBinaryCodedDecimal)
{
    struct Case {
        const char *release;
        long packed, major, minor, patch;
    };
    const std::vector<Case> cases{
        {"6.1.0-18-amd64", 0x060100, 6, 1, 0},
        {"10.15.7", 0x101507, 10, 15, 7},
        {"5.10", 0x051000, 5, 10, 0},
        {"99.99.99", 0x999999, 99, 99, 99},
        {"garbage", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        long major = -1, minor = -1, patch = -1;
        EXPECT_EQ(widgetglue_packversion(c.release, &major, &minor, &patch), c.packed) << c.release;
        EXPECT_EQ(std::vector<long>({major, minor, patch}), std::vector<long>({c.major, c.minor, c.patch}))
            << c.release;
    }
    long major = -1;
    EXPECT_EQ(widgetglue_packversion("6.100.1", &major, nullptr, nullptr), 0);
    EXPECT_EQ(major, -1);
    EXPECT_EQ(widgetglue_packversion(nullptr, nullptr, nullptr, nullptr), 0);
}

// A value is read as message text: "1 2 foo" is two numbers and a word;
// a value of 300 words keeps its first 256.
TEST(SystemFacts, EnvironmentValuesBecomeAtomsUpToTheLimit)
{
    t_atom atoms[256] = {};
    ASSERT_EQ(widgetglue_valueatoms("1 2 foo", atoms, 256), 3);
    EXPECT_EQ(atom_gettype(&atoms[0]), A_LONG);
    EXPECT_EQ(atom_getlong(&atoms[1]), 2);
    EXPECT_EQ(atom_getsym(&atoms[2]), gensym("foo"));
    EXPECT_EQ(widgetglue_valueatoms("a,b;c", atoms, 256), 1) << "commas and semicolons are ordinary";
    EXPECT_EQ(widgetglue_valueatoms("", atoms, 256), 0);
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "w" + std::to_string(i) + " ";
    ASSERT_EQ(widgetglue_valueatoms(many.c_str(), atoms, 256), 256);
    EXPECT_EQ(atom_getsym(&atoms[255]), gensym("w255"));

    t_dictionary *env = nullptr;
    {
        kivtest::TempTree tree("widgetglue");
        tree.setenv("KIV_WIDGETGLUE_TEST", "1 2 foo");
        env = cocoa_utils_get_environment();
    }
    ASSERT_NE(env, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(env, gensym("KIV_WIDGETGLUE_TEST"), &ac, &av), 0);
    EXPECT_EQ(ac, 3);
    object_free(env);
}

TEST(FileDialogHelpers, PatternsAndFilters)
{
    t_symbol *suffixes[8] = {};
    long count = 8;
    if (fileformat_typetosuffix(fileformat_fourcc("AIFF"), suffixes, &count) != 0 || count == 0) {
        fileformat_add(gensym(".aif"), fileformat_fourcc("AIFF"), 0, nullptr, nullptr);
        fileformat_add(gensym(".aiff"), fileformat_fourcc("AIFF"), 0, nullptr, nullptr);
    }
    t_filetypelist list = {};
    list.ftl_criteria[0].ftc_kind = FILETYPELIST_TYPE;
    list.ftl_criteria[0].ftc_value.ftc_type = fileformat_fourcc("AIFF");
    list.ftl_criteria[1].ftc_kind = FILETYPELIST_SUFFIX;
    list.ftl_criteria[1].ftc_value.ftc_suffix = gensym(".txt");
    list.ftl_count = 2;
    char *text = nullptr;
    cocoa_utils_typelist_topatterns(&list, &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "*.aif,*.aiff,*.txt");
    sysmem_freeptr(text);
    list.ftl_count = 0;
    cocoa_utils_typelist_topatterns(&list, &text);
    EXPECT_STREQ(text, "");
    sysmem_freeptr(text);

    struct Case {
        const char *text;
        std::vector<std::string> filters;
    };
    const std::vector<Case> cases{
        {"*.aif,*.aiff,*.txt", {"*.aif", "*.aiff", "*.txt"}},
        {" *.a : *.b ;; *.c ,", {"*.a", "*.b", "*.c"}},
        {",;: ;", {}},
        {"", {}},
        {nullptr, {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> got;
        for (const auto &f : widgetglue_splitfilters(c.text))
            got.push_back(f.toStdString());
        EXPECT_EQ(got, c.filters) << (c.text ? c.text : "(null)");
    }
}

// Matching names in any case, links to folders, links to matching files,
// and folders show; nothing else does.
TEST(FileDialogHelpers, WhatAnOpenPanelShows)
{
    kivtest::TempTree tree("widgetglue");
    tree.write("song.AIF", "x");
    tree.write("notes.txt", "x");
    tree.make("folder");
    ASSERT_TRUE(tree.link(tree.path("folder"), "tofolder"));
    ASSERT_TRUE(tree.link(tree.path("song.AIF"), "tosong"));
    ASSERT_TRUE(tree.link(tree.path("notes.txt"), "tonotes"));
    const auto filters = widgetglue_splitfilters("*.aif");
    for (const char *shown : {"song.AIF", "folder", "tofolder", "tosong"})
        EXPECT_TRUE(widgetglue_shouldshow(tree.path(shown).c_str(), filters)) << shown;
    for (const char *hidden : {"notes.txt", "tonotes"})
        EXPECT_FALSE(widgetglue_shouldshow(tree.path(hidden).c_str(), filters)) << hidden;
    EXPECT_TRUE(widgetglue_shouldshow(tree.path("notes.txt").c_str(), {}));
}

TEST(ChildWindows, ThePartnerHostsVersionIsItsTextsLeadingNumber)
{
    t_symbol *published = gensym("##VellVersionString##");
    long version = -7;
    EXPECT_EQ(vell_major_version(&version), -1);
    EXPECT_EQ(version, -7);
    const char *text = "11.2.1";
    published->s_thing = reinterpret_cast<t_object *>(&text);
    EXPECT_EQ(vell_major_version(&version), 0);
    EXPECT_EQ(version, 11);
    text = "beta";
    EXPECT_EQ(vell_major_version(&version), -1);
    EXPECT_EQ(version, 11);
    published->s_thing = nullptr;
}

class ChildWindowsOnDisplay : public kivtest::OnDisplayTest {};

std::uintptr_t native(juce::Component &c) { return reinterpret_cast<std::uintptr_t>(c.getPeer()->getNativeHandle()); }

// A child window is kept above its parent until detached.
TEST_F(ChildWindowsOnDisplay, AChildIsAttachedToItsParentUntilDetached)
{
    juce::Component parent, child, loose;
    for (juce::Component *c : {&parent, &child}) {
        c->setSize(200, 100);
        c->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        c->setVisible(true);
    }
    ASSERT_TRUE(kivtest::serve_until([&] { return parent.isShowing() && child.isShowing(); }));
    // The state connection may have just failed to reach the display of an
    // earlier test; it tries again a little later.
    ASSERT_TRUE(kivtest::serve_until([] { return x11state_hasserver(); }));
    AssociateWithParent(&child, &loose);  // no window: nothing
    EXPECT_EQ(x11state_transientfor(native(child)), 0u);
    AssociateWithParent(&child, &parent);
    EXPECT_EQ(x11state_transientfor(native(child)), native(parent));
    // Whether the window manager then gives the parent the focus is its
    // own affair (it did alone, not always within a whole run): only the
    // call is made here.
    MakeParentKeyWindow(&child);
    DisassociateFromParent(&child);
    EXPECT_EQ(x11state_transientfor(native(child)), 0u);
}

// Windows A (front), B and C: "next" stops at the end, "previous" wraps.
TEST_F(ChildWindowsOnDisplay, WindowOrderIsFrontFirst)
{
    juce::Component a, b, c, stray;
    for (juce::Component *w : {&c, &b, &a}) {
        w->setSize(120, 80);
        w->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        w->setVisible(true);
    }
    ASSERT_TRUE(kivtest::serve_until([&] { return a.isShowing() && b.isShowing() && c.isShowing(); }));
    juce::Component inside;
    a.addAndMakeVisible(inside);
    EXPECT_EQ(cocoa_utils_topwindow(), &a);
    EXPECT_EQ(cocoa_utils_bottomwindow(), &c);
    EXPECT_EQ(cocoa_utils_nextwindow(&inside), &b) << "a view stands for its window";
    EXPECT_EQ(cocoa_utils_nextwindow(&c), nullptr);
    EXPECT_EQ(cocoa_utils_prevwindow(&a), &c);
    EXPECT_EQ(cocoa_utils_prevwindow(&b), &a);
    EXPECT_EQ(cocoa_utils_nextwindow(&stray), nullptr);
    EXPECT_EQ(cocoa_utils_prevwindow(&stray), nullptr);
}

}  // namespace
