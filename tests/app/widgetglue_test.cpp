// The copy of a toolkit menu that a context menu shows: titles cut before
// "<end>", headers disabled, no shortcuts, submenus alike.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/appshell.h"
#include "shell/dialogs/fontpanel.h"
#include "shell/desktop/widgetglue.h"
#include "shell/desktop/x11state.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/objects.h"
#include "tests/support/ondisplay.h"
#include "tests/support/temp_tree.h"
#include "tests/toolkit/messageloop.h"

namespace {

// Each item as "id text", with " off" when disabled, " on" when ticked,
// " key" with a shortcut, "-" for a separator and the submenu's items in
// brackets.
std::string describe(const juce::PopupMenu &m)
{
    std::string out;
    // The iterator stays on one level; submenus are reached by the recursion below, so their items
    // appear inside the brackets of their parent.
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
        // A shortcut can be a text on the item or come from a command manager. Either one counts,
        // so the copy passes only if both are gone.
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
    // Built as an Item because the shortcut text is set on its field. It gives the copy something
    // to drop: describe() would report "3 Keyed key" for this item.
    juce::PopupMenu::Item keyed("Keyed");
    keyed.itemID = 3;
    keyed.shortcutKeyDescription = "Ctrl+K";
    m.addItem(keyed);
    m.addSeparator();
    m.addSectionHeader("Header<End>");
    m.addSubMenu("More<eNd>x", sub, true);
    // The mark stands at the very start, so the whole title is cut. The item stays with its number
    // and an empty text, which is why the expected string ends in "4 " with a blank.
    m.addItem(4, "<end>all hint");

    // The converter hands over a new menu that the caller owns.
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
    // Each part's two decimal digits become two hexadecimal ones: 10, 15 and 7 give 0x10, 0x15 and
    // 0x07, together 0x101507. Text after the third number is ignored, and a part left out counts
    // as 0.
    const std::vector<Case> cases{
        {"6.1.0-18-amd64", 0x060100, 6, 1, 0},
        {"10.15.7", 0x101507, 10, 15, 7},
        {"5.10", 0x051000, 5, 10, 0},
        {"99.99.99", 0x999999, 99, 99, 99},
        {"garbage", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Set to -1 so that the zeros expected for a missing part or for "garbage" have to be
        // written by the call.
        long major = -1, minor = -1, patch = -1;
        EXPECT_EQ(widgetglue_packversion(c.release, &major, &minor, &patch), c.packed) << c.release;
        EXPECT_EQ(std::vector<long>({major, minor, patch}), std::vector<long>({c.major, c.minor, c.patch}))
            << c.release;
    }
    long major = -1;
    // 100 needs three digits, so the result is 0. Here the outputs stay as they were, unlike for
    // "garbage", which sets them to 0. Null outputs are accepted.
    EXPECT_EQ(widgetglue_packversion("6.100.1", &major, nullptr, nullptr), 0);
    EXPECT_EQ(major, -1);
    EXPECT_EQ(widgetglue_packversion(nullptr, nullptr, nullptr, nullptr), 0);
}

// A value is read as message text: "1 2 foo" is two numbers and a word;
// a value of 300 words keeps its first 256.
TEST(SystemFacts, EnvironmentValuesBecomeAtomsUpToTheLimit)
{
    t_atom atoms[256] = {};
    // The result is the number of atoms filled, at most the room given as the last argument. Words
    // that read as numbers become longs and the others symbols.
    ASSERT_EQ(widgetglue_valueatoms("1 2 foo", atoms, 256), 3);
    EXPECT_EQ(atom_gettype(&atoms[0]), A_LONG);
    EXPECT_EQ(atom_getlong(&atoms[1]), 2);
    EXPECT_EQ(atom_getsym(&atoms[2]), gensym("foo"));
    EXPECT_EQ(widgetglue_valueatoms("a,b;c", atoms, 256), 1) << "commas and semicolons are ordinary";
    EXPECT_EQ(widgetglue_valueatoms("", atoms, 256), 0);
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "w" + std::to_string(i) + " ";
    // The words are numbered from w0, so the last one kept, at index 255, is w255: the cut falls
    // at the end and not at the start.
    ASSERT_EQ(widgetglue_valueatoms(many.c_str(), atoms, 256), 256);
    EXPECT_EQ(atom_getsym(&atoms[255]), gensym("w255"));

    t_dictionary *env = nullptr;
    {
        // The variable is set through the tree, and the environment is read while the tree still
        // exists. The dictionary is looked into after the tree is gone.
        kivtest::TempTree tree("widgetglue");
        tree.setenv("KIV_WIDGETGLUE_TEST", "1 2 foo");
        env = cocoa_utils_get_environment();
    }
    ASSERT_NE(env, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(env, gensym("KIV_WIDGETGLUE_TEST"), &ac, &av), 0);
    // The value went through the same splitting as above: 1, 2 and foo.
    EXPECT_EQ(ac, 3);
    object_free(env);
}

TEST(FileDialogHelpers, PatternsAndFilters)
{
    t_symbol *suffixes[8] = {};
    long count = 8;
    // Registers the two suffixes if the type has none yet. The order of registration matters, as
    // the pattern text below expects .aif before .aiff.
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
    // A type expands to a pattern for each of its suffixes, and a suffix gives one, in the order
    // of the criteria and with commas between them.
    EXPECT_STREQ(text, "*.aif,*.aiff,*.txt");
    sysmem_freeptr(text);
    // An empty list yields an empty string, not null, and that string has to be freed like the
    // other.
    list.ftl_count = 0;
    cocoa_utils_typelist_topatterns(&list, &text);
    EXPECT_STREQ(text, "");
    sysmem_freeptr(text);

    struct Case {
        const char *text;
        std::vector<std::string> filters;
    };
    // Comma, colon and semicolon all separate, blanks around a part are dropped, and empty parts
    // vanish: " *.a : *.b ;; *.c ," leaves three filters. Null is read like an empty text.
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
// and folders show; nothing else does, a package (a folder with a
// registered suffix) only when packages are shown as folders.
TEST(FileDialogHelpers, WhatAnOpenPanelShows)
{
    kivtest::TempTree tree("widgetglue");
    tree.write("song.AIF", "x");
    tree.write("notes.txt", "x");
    tree.make("folder");
    tree.make("synth.kvo");
    // A link is judged by what it points to. "tosong" and "tonotes" have no suffix themselves, so
    // one is shown and the other hidden because of their targets' names.
    ASSERT_TRUE(tree.link(tree.path("folder"), "tofolder"));
    ASSERT_TRUE(tree.link(tree.path("song.AIF"), "tosong"));
    ASSERT_TRUE(tree.link(tree.path("notes.txt"), "tonotes"));
    const auto filters = widgetglue_splitfilters("*.aif");
    for (const char *shown : {"song.AIF", "folder", "tofolder", "tosong"})
        EXPECT_TRUE(widgetglue_shouldshow(tree.path(shown).c_str(), filters)) << shown;
    for (const char *hidden : {"notes.txt", "tonotes", "synth.kvo"})
        EXPECT_FALSE(widgetglue_shouldshow(tree.path(hidden).c_str(), filters)) << hidden;
    // The last argument lets a package through as a folder. It does not loosen the filters for
    // ordinary files, as the next check shows.
    EXPECT_TRUE(widgetglue_shouldshow(tree.path("synth.kvo").c_str(), filters, true));
    EXPECT_FALSE(widgetglue_shouldshow(tree.path("notes.txt").c_str(), filters, true));
    // A package whose suffix is among the filters counts as a match and needs no flag. An empty
    // filter list lets any file pass, as notes.txt does below.
    EXPECT_TRUE(widgetglue_shouldshow(tree.path("synth.kvo").c_str(), widgetglue_splitfilters("*.kvo")));
    EXPECT_TRUE(widgetglue_shouldshow(tree.path("notes.txt").c_str(), {}));
}

TEST(ChildWindows, ThePartnerHostsVersionIsItsTextsLeadingNumber)
{
    t_symbol *published = gensym("##VellVersionString##");
    long version = -7;
    // Nothing is published yet: the answer is -1 and the output keeps its mark.
    EXPECT_EQ(vell_major_version(&version), -1);
    EXPECT_EQ(version, -7);
    const char *text = "11.2.1";
    // The symbol points at the variable and not at the characters, so assigning another text below
    // changes what is published without setting s_thing again.
    published->s_thing = reinterpret_cast<t_object *>(&text);
    EXPECT_EQ(vell_major_version(&version), 0);
    EXPECT_EQ(version, 11);
    // A text without a leading number fails like a missing one, and the 11 from the call before
    // stays.
    text = "beta";
    EXPECT_EQ(vell_major_version(&version), -1);
    EXPECT_EQ(version, 11);
    // The symbol outlives this test while the variable it points to does not, so it has to be
    // cleared before the function returns.
    published->s_thing = nullptr;
}

class ChildWindowsOnDisplay : public kivtest::OnDisplayTest {};

// The component must already be on the desktop, since without a peer there is no native handle to
// take.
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
    // Windows appear some time after setVisible, so the loop has to be served until both are
    // showing before their relation is tested.
    ASSERT_TRUE(kivtest::serve_until([&] { return parent.isShowing() && child.isShowing(); }));
    // The state connection may have just failed to reach the display of an
    // earlier test; it tries again a little later.
    ASSERT_TRUE(kivtest::serve_until([] { return x11state_hasserver(); }));
    AssociateWithParent(&child, &loose);  // no window: nothing
    EXPECT_EQ(x11state_transientfor(native(child)), 0u);
    AssociateWithParent(&child, &parent);
    // The tie is checked at the window system: the child's window names the parent's as the one it
    // is transient for, and 0 stands for none.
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
    // The windows are opened from back to front: c first and a last, so a lies on top. Opening
    // them in another order would reverse the expectations below.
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
    // Before the front window comes the last one, so a gives c, whereas after c there is nothing.
    // A component without a window, such as stray, gives null in both directions.
    EXPECT_EQ(cocoa_utils_prevwindow(&a), &c);
    EXPECT_EQ(cocoa_utils_prevwindow(&b), &a);
    EXPECT_EQ(cocoa_utils_nextwindow(&stray), nullptr);
    EXPECT_EQ(cocoa_utils_prevwindow(&stray), nullptr);
}

// ---- Font and colour panels ---------------------------------------------------------------

struct AppFont {
    std::string name;
    double size;
    std::vector<double> colour;
};

AppFont app_font()
{
    // The application object is found through the symbol "kiv"; the font panel's choices are read
    // back from its attributes.
    t_object *app = gensym("kiv")->s_thing;
    AppFont font{"", 0, {}};
    if (t_symbol *name = object_attr_getsym(app, gensym("fontpanelfontname")))
        font.name = name->s_name;
    font.size = object_attr_getfloat(app, gensym("fontpanelfontsize"));
    double rgba[4] = {};
    long n = object_attr_getdouble_array(app, gensym("fontpanelfontcolor"), 4, rgba);
    // As many values as the attribute holds, so one with fewer than four components fails the
    // comparison by its length too.
    font.colour.assign(rgba, rgba + n);
    return font;
}

int s_refreshes = 0;
void count_refresh(juce::Component *) { ++s_refreshes; }
juce::Colour plain_background() { return juce::Colours::white; }
void no_colours(juce::Component *) {}
// The tests need the last function, which counts the refreshes; the other two are there because a
// provider has three.
const fontpanel_provider kCountingProvider = {plain_background, no_colours, count_refresh};

class FontPanelOnDisplay : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::OnDisplayTest::SetUp();
        // A skip in the base class ends that function but not this one, so it has to be asked for
        // here.
        if (IsSkipped())
            return;
        ASSERT_NE(gensym("kiv")->s_thing, nullptr);
        // The selection outlives a test. Cleared here, it lets the second test begin with no
        // selection at all.
        widgetglue_fontpanel_reset();
        fontpanel_setprovider(&kCountingProvider);
        s_refreshes = 0;
        panel = jucefontpanel_new();
        ASSERT_NE(panel, nullptr);
        auto *component = new juce::Component;
        component->setSize(200, 100);
        jucefontpanel_setcomponent(panel, component, nullptr);
        component->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        component->setVisible(true);
        jucefontpanel_register(panel);
        // A hidden panel is not refreshed, so a test that counts refreshes cannot start before the
        // component is showing.
        ASSERT_TRUE(kivtest::serve_until([component] { return component->isShowing(); }));
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when no panel was made.
        if (panel)
            object_free(reinterpret_cast<t_object *>(panel));
        fontpanel_setprovider(nullptr);
        widgetglue_fontpanel_reset();
        // Turns the main queue once, so that a refresh still waiting is not left over for a later
        // test.
        sched_dequeue();
        kivtest::OnDisplayTest::TearDown();
    }
    t_jucefontpanel *panel = nullptr;
};

// With fixed-width faces alone wanted, a proportional choice keeps the old
// font, reports it to the application, and the panel shows it again once
// the main queue turns (not during the change itself).
TEST_F(FontPanelOnDisplay, AFixedWidthPanelRefusesProportionalFaces)
{
    const t_jrgba blue = {0, 0, 1, 1};
    // The first 1 asks for fixed-width faces alone, and 14 is the starting size. Setting a
    // selection does not open the panel, as the next line checks.
    cocoa_utils_fontpanel_setselection("DejaVu Sans Mono", &blue, 1, 0, 14);
    EXPECT_FALSE(cocoa_utils_fontpanel_isvisible());

    struct Case {
        const char *family;
        double size;
        bool refused;
        const char *reported;
        double reportedsize;
    };
    // The cases build on each other, so their order counts. Size 0 keeps the size in force:
    // Oblique stays at 14. An unknown family keeps the face but takes its size, 18, and is not a
    // refusal; Bold with size 0 then reports 18. A refused choice loses its size as well, so the 9
    // of the last case has no effect.
    const Case cases[] = {
        {"DejaVu Sans", 0, true, "DejaVu Sans Mono", 14},
        {"FreeSerif", 20, true, "DejaVu Sans Mono", 14},
        {"DejaVu Sans Mono Oblique", 0, false, "DejaVu Sans Mono Oblique", 14},
        {"No Such Family 12345", 18, false, "DejaVu Sans Mono Oblique", 18},
        {"DejaVu Sans Mono Bold", 0, false, "DejaVu Sans Mono Bold", 18},
        {"DejaVu Sans Bold", 9, true, "DejaVu Sans Mono Bold", 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family);
        const int before = s_refreshes;
        const t_fontpanel_choice choice = {c.family, c.size, nullptr};
        cocoa_utils_fontpanel_handle_change(&choice);
        AppFont font = app_font();
        EXPECT_EQ(font.name, c.reported);
        EXPECT_EQ(font.size, c.reportedsize);
        EXPECT_EQ(font.colour, (std::vector<double>{0, 0, 1, 1}));
        char name[64] = "";
        double size = 0;
        ASSERT_EQ(cocoa_utils_fontpanel_getselection(name, sizeof name, &size), 0);
        EXPECT_STREQ(name, c.reported) << "the selection is what was reported";
        EXPECT_EQ(s_refreshes, before) << "a refresh waits for the main queue";
        // Runs what the change put off. A refusal adds exactly one refresh and an accepted change
        // none.
        sched_dequeue();
        EXPECT_EQ(s_refreshes, before + (c.refused ? 1 : 0));
    }

    // A colour change keeps the face and its size.
    const t_jrgba red = {1, 0, 0, 0.5};
    // A null family and size 0 stand for "unchanged", so the colour is the one thing this choice
    // asks for.
    const t_fontpanel_choice recolour = {nullptr, 0, &red};
    cocoa_utils_fontpanel_handle_change(&recolour);
    EXPECT_EQ(app_font().colour, (std::vector<double>{1, 0, 0, 0.5}));
    EXPECT_EQ(app_font().name, "DejaVu Sans Mono Bold");
}

// Any face goes when the panel is not limited; a missing name selects an
// installed face; nothing happens before a selection exists; a hidden
// panel is not refreshed.
TEST_F(FontPanelOnDisplay, SelectionsAndChangesWithoutTheFixedWidthRule)
{
    const t_fontpanel_choice sans = {"DejaVu Sans", 11, nullptr};
    // A mark in the attribute: a change made before there is a selection must not reach the
    // application.
    object_attr_setsym(gensym("kiv")->s_thing, gensym("fontpanelfontname"), gensym("unchanged"));
    cocoa_utils_fontpanel_handle_change(&sans);
    EXPECT_EQ(app_font().name, "unchanged") << "no selection yet";
    EXPECT_EQ(cocoa_utils_fontpanel_getselection(nullptr, 0, nullptr), -1);

    // An unknown name with size 0 exercises two fallbacks at once: some installed face, and 12 as
    // the size.
    cocoa_utils_fontpanel_setselection("No Such Family 12345", nullptr, 0, 0, 0);
    char name[64] = "";
    double size = 0;
    ASSERT_EQ(cocoa_utils_fontpanel_getselection(name, sizeof name, &size), 0);
    EXPECT_NE(std::string(name), "") << "an installed face stands in";
    EXPECT_NE(std::string(name), "No Such Family 12345");
    EXPECT_EQ(size, 12);

    cocoa_utils_fontpanel_handle_change(&sans);
    EXPECT_EQ(app_font().name, "DejaVu Sans");
    EXPECT_EQ(app_font().size, 11);

    juce::Component *component = nullptr;
    object_method(panel, gensym("getcomponent"), &component);
    ASSERT_NE(component, nullptr);
    jucefontpanel_refreshcomponent();
    // Exactly one, from the direct call. It comes at once, without a turn of the main queue, and
    // the change accepted above has added none.
    EXPECT_EQ(s_refreshes, 1);
    component->setVisible(false);
    jucefontpanel_refreshcomponent();
    EXPECT_EQ(s_refreshes, 1) << "a hidden panel has nothing to show";
}

struct t_colourreceiver {
    t_object ob;
};
// What the receiver was told, in order of arrival. It is shared by the two methods and the test,
// which empties it before it starts.
std::vector<std::string> s_colourheard;

void colourreceiver_changed(t_colourreceiver *, const t_jrgba *rgba)
{
    char text[80];
    // Two decimals hide the rounding of eight-bit colour parts: an alpha of 0.5 comes back as 127
    // or 128 of 255, and both print as 0.50.
    std::snprintf(text, sizeof text, "colorchanged %.2f %.2f %.2f %.2f", rgba->red, rgba->green, rgba->blue,
                  rgba->alpha);
    s_colourheard.push_back(text);
    // A receiver that sets the colour while it hears a change is not heard
    // again.
    const t_jrgba green = {0, 1, 0, 1};
    cocoa_utils_colorpanel_setcolor(&green);
}
void colourreceiver_closing(t_colourreceiver *) { s_colourheard.push_back("panelclosing"); }

class ColourPanelOnDisplay : public kivtest::OnDisplayTest {
protected:
    void TearDown() override
    {
        widgetglue_colorpanel_reset();
        kivtest::OnDisplayTest::TearDown();
    }
};

// Gives null while there is no panel or when its content is something else, so callers check it
// before use.
juce::ColourSelector *colour_selector()
{
    auto *window = dynamic_cast<juce::ResizableWindow *>(widgetglue_colorpanel_window());
    return window ? dynamic_cast<juce::ColourSelector *>(window->getContentComponent()) : nullptr;
}

// The program's own colour is never reported back; the user's is, and so
// is closing the panel.
TEST_F(ColourPanelOnDisplay, ReportsTheUsersColourAndClosingOnly)
{
    t_kivclass *c = kivtest::nobox_class("test_colourreceiver", sizeof(t_colourreceiver), [](t_kivclass *k) {
        classbuild<t_colourreceiver> b(k);
        // A_CANT marks messages sent from C with a plain pointer, here the colour, rather than
        // with atoms whose types are checked.
        b.addmethod<colourreceiver_changed, A_CANT>("colorchanged");
        b.addmethod<colourreceiver_closing, A_CANT>("panelclosing");
    });
    auto *receiver = static_cast<t_object *>(object_alloc(c));
    ASSERT_NE(receiver, nullptr);
    s_colourheard.clear();

    const t_jrgba grey = {0.5, 0.5, 0.5, 1};
    cocoa_utils_colorpanel_show(&grey, 0);
    // Until a receiver has been set, a request to show the panel makes no window.
    EXPECT_EQ(widgetglue_colorpanel_window(), nullptr) << "nothing before init";

    cocoa_utils_colorpanel_init(receiver);
    // The second argument asks for a window that stays above the others.
    cocoa_utils_colorpanel_show(&grey, 1);
    juce::Component *window = widgetglue_colorpanel_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isAlwaysOnTop());
    ASSERT_TRUE(kivtest::serve_until([window] { return window->isShowing(); }));
    juce::ColourSelector *selector = colour_selector();
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->getCurrentColour(), juce::Colour::fromFloatRGBA(0.5f, 0.5f, 0.5f, 1.0f));

    const t_jrgba blue = {0, 0, 1, 1};
    cocoa_utils_colorpanel_setcolor(&blue);
    EXPECT_EQ(selector->getCurrentColour(), juce::Colours::blue);
    EXPECT_TRUE(s_colourheard.empty()) << "the program's own colour is not a change";

    // As the user's drag does: the selector tells its listeners later.
    selector->setCurrentColour(juce::Colours::red.withAlpha(0.5f), juce::sendNotification);
    // The notification is delivered through the message loop, so the list stays empty until the
    // loop is served.
    ASSERT_TRUE(kivtest::serve_until([] { return !s_colourheard.empty(); }));
    // One entry and no more: the green that the receiver set while it was being told has not come
    // back as a second change.
    ASSERT_EQ(s_colourheard, (std::vector<std::string>{"colorchanged 1.00 0.00 0.00 0.50"}));
    EXPECT_EQ(selector->getCurrentColour().getGreen(), 0) << "set while the receiver heard the change: ignored";

    auto *document = dynamic_cast<juce::DocumentWindow *>(window);
    ASSERT_NE(document, nullptr);
    // Called directly in place of a click on the title bar. The panel is hidden and not destroyed,
    // which the later check for the same window depends on.
    document->closeButtonPressed();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(s_colourheard.back(), "panelclosing");

    // The receiver is taken away before it is freed, so the panel holds no pointer to a dead
    // object when it is used again below.
    cocoa_utils_colorpanel_init(nullptr);
    object_free(receiver);
    cocoa_utils_colorpanel_show(&grey, 0);
    ASSERT_EQ(widgetglue_colorpanel_window(), window) << "one panel";
    ASSERT_TRUE(kivtest::serve_until([window] { return window->isShowing(); }));
    ASSERT_NE(colour_selector(), nullptr);
    EXPECT_EQ(colour_selector()->getCurrentColour(), juce::Colour::fromFloatRGBA(0.5f, 0.5f, 0.5f, 1.0f))
        << "showing sets the colour again";
    // Sent synchronously, so listeners have been told by the time of the next line. The count
    // stays at 2, the colour change and the closing from before.
    colour_selector()->setCurrentColour(juce::Colours::yellow, juce::sendNotificationSync);
    EXPECT_EQ(s_colourheard.size(), 2u) << "no receiver, nobody hears";
}

// ---- Language, cursor, zoom -------------------------------------------------------------

TEST(UserLanguage, TheFirstVariableNamingALanguageGivesTheTag)
{
    struct Case {
        const char *language, *all, *messages, *lang, *tag;
    };
    // The variables are asked from left to right. Encoding and modifier are cut and the underscore
    // becomes a hyphen: "it_IT.UTF-8@euro" gives it-IT. C and POSIX name no language and pass the
    // question on. Of a list the first entry alone counts, so ":de" does not give de. With no
    // usable value the tag is en.
    const Case cases[] = {
        {"fr_CA:de", "it_IT.UTF-8", "es_ES", "pt_BR", "fr-CA"},
        {"", "it_IT.UTF-8@euro", "es_ES", "pt_BR", "it-IT"},
        {"", "C", "es_ES.ISO-8859-1", "pt_BR", "es-ES"},
        {"", "", "POSIX", "pt_BR.UTF-8", "pt-BR"},
        {":de", "", "", "C.UTF-8", "en"},
        {"", "", "", "", "en"},
        {"", "", "", "../../etc", "en"},
        {nullptr, nullptr, nullptr, "nb", "nb"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(widgetglue_languagetag(c.language, c.all, c.messages, c.lang), c.tag)
            << (c.lang ? c.lang : "(null)");
}

TEST(UserLanguage, NamesComeFromTheLocaleData)
{
    char *code = nullptr, *name = nullptr;
    // Both strings are allocated for the caller, who releases them with sysmem_freeptr.
    cocoa_utils_getpreferredlanguage(&code, &name);
    ASSERT_NE(code, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_NE(std::string(code), "");
    EXPECT_NE(std::string(name), "");
    char *again = nullptr;
    cocoa_utils_getnameforlanguagecode(code, &again);
    ASSERT_NE(again, nullptr);
    // The two functions have to agree on the name for the same code, whichever language the
    // machine is set to.
    EXPECT_STREQ(again, name);
    sysmem_freeptr(code);
    sysmem_freeptr(name);
    sysmem_freeptr(again);

    char *french = nullptr;
    cocoa_utils_getnameforlanguagecode("fr", &french);
    ASSERT_NE(french, nullptr);
    EXPECT_NE(std::string(french), "fr") << "a name, not the code";
    EXPECT_NE(std::string(french), "");
    sysmem_freeptr(french);
    char *none = nullptr;
    // An empty code gives an allocated empty string, so the caller can read and free it like any
    // other.
    cocoa_utils_getnameforlanguagecode("", &none);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    sysmem_freeptr(none);
    // Has no result to check: the call has to return with both arguments null.
    cocoa_utils_getnameforlanguagecode(nullptr, nullptr);
}

class SystemCallsOnDisplay : public kivtest::OnDisplayTest {};

TEST_F(SystemCallsOnDisplay, CursorHidesNestAndZoomToggles)
{
    cocoa_utils_showcursor();
    EXPECT_EQ(widgetglue_hiddencursors(), 0) << "a show without a hide";
    cocoa_utils_hidecursor();
    cocoa_utils_hidecursor();
    cocoa_utils_showcursor();
    // Two hides and one show leave one hide open. The count stops at 0, so the extra show below
    // does not make up for a later hide.
    EXPECT_EQ(widgetglue_hiddencursors(), 1);
    cocoa_utils_showcursor();
    cocoa_utils_showcursor();
    EXPECT_EQ(widgetglue_hiddencursors(), 0);

    // The new view belongs to the caller, whatever its name suggests, and is deleted here by the
    // unique_ptr.
    std::unique_ptr<juce::Component> white(cocoa_utils_new_autoreleased_nsview());
    white->setSize(4, 4);
    juce::Image image = white->createComponentSnapshot(white->getLocalBounds());
    EXPECT_TRUE(kivtest::area_is(image, image.getBounds(), juce::Colours::white, kivtest::kSamePixels));

    juce::Component window, inside;
    window.setSize(200, 100);
    window.addAndMakeVisible(inside);
    cocoa_utils_zoom(&inside);  // no window yet: nothing
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasMaximiseButton);
    window.setVisible(true);
    ASSERT_TRUE(kivtest::serve_until([&] { return window.isShowing(); }));
    // A view inside stands for its window. The window manager carries out the change later, hence
    // the waiting, and the second call has to undo the first.
    cocoa_utils_zoom(&inside);
    ASSERT_TRUE(kivtest::serve_until([&] { return window.getPeer()->isFullScreen(); }));
    cocoa_utils_zoom(&inside);
    ASSERT_TRUE(kivtest::serve_until([&] { return !window.getPeer()->isFullScreen(); }));
    EXPECT_EQ(cocoa_utils_runninglion(), 0);
    EXPECT_EQ(cocoa_utils_getscrollbarpreference(), 1);
}

}  // namespace
