// The informational side of box components without a display: what they
// write into the clue window (annotations, class descriptions), which box
// gives the hint tip and after what delay, where the tip goes, the inlet
// menu built from its definition, and the progress bar over a box.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"
#include "graphics/menu/jpopupmenu_internal.h"
#include "shell/menus/circularmenu.h"
#include "tests/shell/menus/menutest.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/screenshot.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/boxhints.h"

namespace {

using kivtest::sym;

// The hint delay the test class answers.
int32_t g_hintdelay = 0;
// Answers through the pointer and reads g_hintdelay at each call, so a test can change the delay
// of a box that already exists.
void hintbox_gethintdelay(kivtest::TestBox *, t_object *, int32_t *delay) { *delay = g_hintdelay; }

// A box class whose object has an "annotation_name" (kept in the test box's
// label), a "hint_disabled" (kept in its value) and a "gethintdelay".
t_kivclass *hintbox_class()
{
    // The function-local static builds the class on the first call and hands the same pointer to
    // later ones, so tests in one process can each call this without registering the class twice.
    static t_kivclass *c = [] {
        t_kivclass *k = kivtest::testbox_class("uitest_hintbox", 0);
        // Attribute and field share storage through the offset: a test that assigns b->label has
        // thereby set "annotation_name", with no setter run. "hint_disabled" sits on value in the
        // same way.
        class_addattr(k, attr_offset_new("annotation_name", sym("symbol"), 0, nullptr, nullptr,
                                         offsetof(kivtest::TestBox, label)));
        // Gives the attribute an "invisible" attribute of its own, starting at 0.
        // set_annotation_name_invisible writes to it, so it has to be declared here with the
        // class.
        class_attr_addattr_parse(k, "annotation_name", "invisible", sym("long"), 0, "0");
        class_addattr(k, attr_offset_new("hint_disabled", sym("long"), 0, nullptr, nullptr,
                                         offsetof(kivtest::TestBox, value)));
        classbuild<kivtest::TestBox>(k).addmethod<hintbox_gethintdelay, A_CANT>("gethintdelay");
        return k;
    }();
    return c;
}

// Sets a property of the attribute, not the attribute: the box keeps its annotation name, and just
// the flag beside it changes. With "Cutoff" flagged, the headline is still "Cutoff" but the clue's
// usertext drops from 1 to 0.
void set_annotation_name_invisible(t_object *obj, bool invisible)
{
    t_atom a;
    atom_setlong(&a, invisible);
    object_attr_attr_setvalueof(obj, sym("annotation_name"), sym("invisible"), 1, &a);
}

// Each test gets its own patcher, holding one box "bogus" whose class does not exist, and a bare
// view on it. Boxes of the hint class are added by make(), and the test that makes one frees it
// before TearDown takes the view and patcher away.
class BoxHints : public testing::Test {
protected:
    void SetUp() override
    {
        // Both classes are set up before anything is made from them: the view below needs the
        // first, and make() looks the second up by name.
        patcherview_initclass();
        hintbox_class();
        patcher = kivtest::ui_patcher(kivtest::ui_document({kivtest::ui_box("bogus", "nosuchclass 1 2", 20, 20)}));
        view = kivtest::ui_bareview(patcher);
        // A pointer borrowed from the view: the fixture does not delete it, and it must not be
        // used once TearDown has freed the view.
        canvas = static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
        // The last clue text outlives a single test, so a known text is put there first. Finding
        // "untouched" later proves that nothing was written, which an empty text could not tell
        // from a cleared clue.
        jclue_writetext(0, "untouched", "untouched");
    }
    // The lookup is installed for the whole process, so it is taken out here, even after a test
    // that stopped early, lest the next test find it. The view goes before the patcher it shows.
    void TearDown() override
    {
        boxhints_setclassinfolookup(nullptr);
        object_free(view);
        object_free(patcher);
    }
    kivtest::TestBox *make(double x = 40, double y = 60, double w = 50, double h = 20)
    {
        kivtest::TestBox *b = kivtest::testbox_new("uitest_hintbox", patcher);
        EXPECT_NE(b, nullptr);
        t_rect r{x, y, w, h};
        jbox_set_patching_rect(kivtest::ob(b), &r);
        // The empty symbol counts as having no annotation name, so a box fresh from here falls
        // back to its class name in the headline until a test sets a label.
        b->label = sym("");
        return b;
    }
    BoxComponent *comp(t_object *box) const { return canvas->boxComponentFromBox(box); }
    void lock(bool locked) { object_attr_setlong(view, sym("locked"), locked); }

    // As a member it is constructed before SetUp runs and destroyed after TearDown, so the toolkit
    // is running for the whole life of the view and its components.
    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    PatcherComponent *canvas = nullptr;
};

TEST_F(BoxHints, AnAnnotationIsWrittenUnderTheHeadlineItsBoxAndObjectGive)
{
    // Longer than the headline can hold: of the 1100 characters the last row expects the first
    // 1024, so an overlong name is cut and not refused.
    const std::string longname(1100, 'n');
    struct Case {
        std::string annotationName;
        bool nameInvisible;
        const char *varname;
        std::string headline;
        long usertext;
    } cases[] = {
        {"Cutoff", false, nullptr, "Cutoff", 1},
        {"Cutoff", true, "filter", "Cutoff", 0},
        // Without a name the box's description, or its class and scripting name.
        {"", false, nullptr, "uitest_hintbox", 1},
        {"", false, "filter", "uitest_hintbox (filter)", 1},
        {longname, false, nullptr, std::string(1024, 'n'), 1},
    };
    // A new box for each row, since a scripting name or flag set for one row would otherwise carry
    // into the next. The third row, for example, needs a box without the "filter" of the second.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.headline);
        kivtest::TestBox *b = make();
        t_object *box = kivtest::ob(b);
        b->label = sym(k.annotationName.c_str());
        set_annotation_name_invisible(box, k.nameInvisible);
        if (k.varname)
            jbox_set_varname(box, sym(k.varname));
        jbox_set_annotation(box, "Sets the cutoff.");
        BoxComponent *c = comp(box);
        ASSERT_NE(c, nullptr);
        jclue_writetext(0, "untouched", "untouched");
        c->showAnnotation();
        EXPECT_TRUE(c->isAnnotationShown());
        EXPECT_EQ(jclue_lasttext().headline, k.headline);
        EXPECT_EQ(jclue_lasttext().text, "Sets the cutoff.");
        EXPECT_EQ(jclue_lasttext().usertext, k.usertext);
        // Clearing must both drop the shown state and empty the headline. It does not bring back
        // the "untouched" that stood there before the annotation.
        c->clearAnnotation();
        EXPECT_FALSE(c->isAnnotationShown());
        EXPECT_EQ(jclue_lasttext().headline, "");
        object_free(box);
    }
}

// The class information stand-in: a digest for "nosuchclass" only.
std::vector<std::string> g_asked;
// Owned by the test that fills it. lookup_info merely lends it out, and the test frees it at its
// end and sets it back to null.
t_dictionary *g_info = nullptr;
// Logs each question as "group class", with "-" for a null group, so a test can check which
// classes were asked for, how often, and that none was. Symbols are unique per text, which is why
// comparing pointers is enough to recognise the class.
t_dictionary *lookup_info(t_symbol *group, t_symbol *cls)
{
    g_asked.push_back(std::string(group ? group->s_name : "-") + " " + cls->s_name);
    return cls == sym("nosuchclass") ? g_info : nullptr;
}

TEST_F(BoxHints, WithoutAnAnnotationTheClassIsDescribedByItsFirstWordUnlessTheViewHasAnOwner)
{
    g_info = dictionary_new();
    dictionary_appendstring(g_info, sym("digest"), "Does nothing at all");
    g_asked.clear();
    t_object *bogus = jpatcher_getboxfromid(patcher, sym("bogus"));
    ASSERT_NE(bogus, nullptr);
    // No information installed: nothing written.
    comp(bogus)->showAnnotation();
    EXPECT_EQ(jclue_lasttext().headline, "untouched");
    // The same box is asked again with a lookup in place, so the lookup alone makes the
    // difference. Its text is "nosuchclass 1 2", and the arguments must not reach the question or
    // the headline.
    boxhints_setclassinfolookup(lookup_info);
    comp(bogus)->showAnnotation();
    EXPECT_EQ(jclue_lasttext().headline, "nosuchclass: Does nothing at all");
    EXPECT_EQ(jclue_lasttext().text, "");
    EXPECT_EQ(jclue_lasttext().usertext, 1);
    // A class without information writes nothing.
    jclue_writetext(0, "untouched", "untouched");
    kivtest::TestBox *b = make();
    comp(kivtest::ob(b))->showAnnotation();
    EXPECT_EQ(jclue_lasttext().headline, "untouched");
    // Two questions for three calls, as the first call came before the lookup was installed. The
    // checks below compare what follows the space and so leave the group open.
    ASSERT_EQ(g_asked.size(), 2u);
    EXPECT_EQ(g_asked[0].substr(g_asked[0].find(' ') + 1), "nosuchclass");
    EXPECT_EQ(g_asked[1].substr(g_asked[1].find(' ') + 1), "uitest_hintbox");
    // A view shown inside another object describes nothing.
    t_atom owner;
    atom_setobj(&owner, kivtest::ob(b));
    t_object *owned = kivtest::ui_view(patcher, {owner});
    ASSERT_NE(owned, nullptr);
    auto *ownedCanvas = static_cast<PatcherComponent *>(object_method(owned, sym("patchercomponent")));
    ASSERT_NE(ownedCanvas, nullptr);
    g_asked.clear();
    // The box and lookup that gave a description above now give none. The empty log shows that the
    // lookup is not even consulted when the view has an owner, rather than its answer being
    // dropped.
    ownedCanvas->boxComponentFromBox(bogus)->showAnnotation();
    EXPECT_EQ(jclue_lasttext().headline, "untouched");
    EXPECT_TRUE(g_asked.empty());
    // The owned view is freed first because it was made with box b as its owner; the box must not
    // go while that view still refers to it.
    object_free(owned);
    object_free(kivtest::ob(b));
    object_free(g_info);
    g_info = nullptr;
}

TEST_F(BoxHints, OnlyALockedVisibleHintedBoxIsItsOwnTipClientWithItsClassDelay)
{
    kivtest::TestBox *b = make();
    t_object *box = kivtest::ob(b);
    BoxComponent *c = comp(box);
    object_attr_setsym(box, sym("hint"), sym("Turn me"));
    g_hintdelay = 750;
    struct Case {
        const char *what;
        bool locked, disabled, hidden;
        bool client;
    } cases[] = {
        {"locked", true, false, false, true},
        {"unlocked", false, false, false, false},
        {"hint_disabled", true, true, false, false},
        {"hidden", true, false, true, false},
    };
    // Each row sets all three conditions afresh, so the rows do not depend on their order. When
    // the box is not its own client it must also give an empty tip and a delay of 0, though its
    // class would answer 750.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        lock(k.locked);
        object_attr_setlong(box, sym("hint_disabled"), k.disabled);
        jbox_set_hidden(box, k.hidden);
        EXPECT_EQ(c->getTooltipClientUnderMouse() == c, k.client);
        EXPECT_EQ(c->getTooltip(), k.client ? juce::String("Turn me") : juce::String());
        EXPECT_EQ(c->getDelayBeforeTipAppears(), k.client ? 750 : 0);
    }
    // A class without "gethintdelay" waits the tip window's own delay.
    object_attr_setlong(box, sym("hint_disabled"), 0);
    // The last row left the box hidden, so it is shown again and the view locked before the
    // remaining checks. The lock matters for "bogus" too, which gives its tip in a locked view.
    jbox_set_hidden(box, 0);
    lock(true);
    t_object *bogus = jpatcher_getboxfromid(patcher, sym("bogus"));
    object_attr_setsym(bogus, sym("hint"), sym("Unknown"));
    EXPECT_EQ(comp(bogus)->getTooltip(), juce::String("Unknown"));
    EXPECT_EQ(comp(bogus)->getDelayBeforeTipAppears(), 0);
    // Invalid UTF-8 in a hint gives a tip, not a crash.
    object_attr_setsym(box, sym("hint"), sym("bad \xff\xfe hint"));
    (void)c->getTooltip();
    object_free(box);
}

TEST_F(BoxHints, TheTipIsCentredBelowTheComponentAndKeptInsideTheArea)
{
    const juce::Rectangle<int> area(0, 0, 1280, 800);
    struct Case {
        const char *what;
        juce::Rectangle<int> component, area, tip, expected;
    } cases[] = {
        // Centre 125, bottom 140: left 125 - 30, top 140 + 10.
        {"room", {100, 100, 50, 40}, area, {0, 0, 60, 20}, {95, 150, 60, 20}},
        // Odd sizes: halves truncated.
        {"odd", {100, 100, 51, 40}, area, {0, 0, 61, 21}, {95, 150, 61, 21}},
        {"left edge", {-20, 100, 30, 20}, area, {0, 0, 100, 20}, {0, 130, 100, 20}},
        {"right edge", {1260, 100, 30, 20}, area, {0, 0, 100, 20}, {1180, 130, 100, 20}},
        {"bottom", {100, 780, 50, 20}, area, {0, 0, 60, 20}, {95, 780, 60, 20}},
        {"larger than the area", {100, 100, 50, 40}, {10, 10, 40, 30}, {0, 0, 60, 50}, {10, 10, 40, 30}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        juce::Rectangle<int> tip = k.tip;
        // The tip goes in with its size and comes out placed. At the left edge the centre is -20 +
        // 15 = -5, so left would be -55 and becomes 0. At the right edge 1275 - 50 = 1225 would
        // end at 1325, so it moves back to 1180. At the bottom 800 + 10 becomes 800 - 20 = 780. A
        // tip larger than the area is cut down to it.
        boxhints_placetip(k.component, k.area, tip);
        EXPECT_EQ(tip, k.expected) << tip.toString();
    }
}

// ---- The inlet menu ----

std::vector<const char *> g_items;
std::vector<std::string> g_chosen;
// Answers the "enummsg" of both commands with the same names, in an array from sysmem_newptr that
// is handed over and not freed here. Only "uitest_pickother" gets a data word, so the choice can
// show that each command receives its own.
void view_inletitems(t_object *, t_symbol *cmd, t_object *, long *count, t_symbol ***names, void ***images,
                     void ***extras, void **data, char *)
{
    *count = static_cast<long>(g_items.size());
    *names = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(sizeof(t_symbol *) * g_items.size())));
    for (size_t i = 0; i < g_items.size(); ++i)
        (*names)[i] = gensym(g_items[i]);
    *images = nullptr;
    *extras = nullptr;
    *data = cmd == sym("uitest_pickother") ? reinterpret_cast<void *>(cmd) : nullptr;
}
// Receives either command and records it as "message index text", with " data" added when the last
// atom holds an object. The count is asserted first, because a mismatch returns before the fourth
// atom is read.
void view_inletpick(t_object *, t_symbol *s, long ac, t_atom *av)
{
    ASSERT_EQ(ac, 4);
    g_chosen.push_back(std::string(s->s_name) + " " + std::to_string(atom_getlong(av)) + " " +
                       atom_getsym(av + 1)->s_name + (atom_getobj(av + 3) ? " data" : ""));
}

// A copy of what a menu item shows, taken inside the hook so that it can be compared after the
// popup is gone. The defaulted comparison lets whole sections be checked as vectors.
struct ShownItem {
    int id;
    std::string text;
    bool enabled, ticked, header, separator;
    bool operator==(const ShownItem &) const = default;
};

TEST_F(BoxHints, TheInletMenuHasASectionPerCommandAndSendsTheChoice)
{
    // The methods go onto the view class that the whole process shares, so they are added once
    // even if the test is repeated.
    static const bool added = [] {
        classbuild<t_object> b(patcherview_class());
        b.addmethod<view_inletitems, A_CANT>("uitest_inletitems");
        b.addmethod<view_inletpick, A_GIMME>("uitest_pickinlet");
        b.addmethod<view_inletpick, A_GIMME>("uitest_pickother");
        return true;
    }();
    (void)added;
    kivtest::reset_menus();
    kivtest::load_interface(R"({"interface": {"commands": [
        {"message": "uitest_pickinlet", "label": "Inlets", "target": "owner", "enummsg": "uitest_inletitems"},
        {"message": "uitest_pickother", "label": "Others", "target": "owner", "enummsg": "uitest_inletitems"}],
        "menus": [{"id": "boxinletmenu", "label": "I", "commands": ["uitest_pickinlet", "uitest_pickother"]}]}})");
    // "(" alone is a disabled item without text; invalid UTF-8 is kept out of harm.
    g_items = {"plain", "(greyed", "!ticked", "-", "(", "bad \xc3"};
    kivtest::TestBox *b = make(40, 60);
    t_object *box = kivtest::ob(b);
    std::vector<ShownItem> shown;
    t_rect where{};
    int choose = 0;
    juce::Colour header;
    // The hook receives the finished popup and its screen rectangle, and what it returns counts as
    // the chosen item id, 0 meaning no choice. It captures locals by reference, so it has to be
    // removed before the test returns.
    PostCircularMenu::setInletPopupHook([&](t_jpopupmenu *popup, t_rect screen) {
        where = screen;
        header = popup->lookandfeel.findColour(juce::PopupMenu::headerTextColourId);
        for (juce::PopupMenu::MenuItemIterator it(*reinterpret_cast<juce::PopupMenu *>(popup)); it.next();) {
            const auto &item = it.getItem();
            shown.push_back({item.itemID, item.text.toStdString(), item.isEnabled, item.isTicked,
                             item.isSectionHeader, item.isSeparator});
        }
        return choose;
    });
    g_chosen.clear();
    comp(box)->showInletMenu(0, 0);
    // An id holds the command above bit 16, here 500 and 501, and the item's index below it. The
    // separator shows id 0 but still uses up index 3, so the item after it is a + 4.
    const int a = 0x40000000 | (500 << 16), o = 0x40000000 | (501 << 16);
    const std::vector<ShownItem> section = {{a, "plain", true, false, false, false},
                                            {a + 1, "greyed", false, false, false, false},
                                            {a + 2, "ticked", true, true, false, false},
                                            {0, "", true, false, false, true},
                                            {a + 4, "", false, false, false, false}};
    // Two sections of one header and six items make 14. This is an assertion because the checks
    // below index into the vector.
    ASSERT_GE(shown.size(), 14u);
    EXPECT_TRUE(shown[0].header);
    EXPECT_EQ(shown[0].text, "Inlets");
    EXPECT_EQ(std::vector<ShownItem>(shown.begin() + 1, shown.begin() + 6), section);
    // Checked by its id alone: the text that invalid UTF-8 turns into is left open.
    EXPECT_EQ(shown[6].id, a + 5);
    EXPECT_TRUE(shown[7].header);
    EXPECT_EQ(shown[7].text, "Others");
    EXPECT_EQ(shown[8].id, o);
    EXPECT_TRUE(g_chosen.empty()) << "nothing chosen, nothing sent";
    // The theme has no "uitest_pickinlet_header": the headers keep the
    // standard style's colour rather than turn transparent.
    t_jpopupmenu *standard = jpopupmenu_create();
    jpopupmenu_setstandardstyle(standard, 1, 0, 0);
    EXPECT_EQ(header, standard->lookandfeel.findColour(juce::PopupMenu::headerTextColourId));
    EXPECT_GT(header.getAlpha(), 0);
    jpopupmenu_destroy(standard);
    // Shown above a 1 by 1 rectangle at the box's top-left corner.
    long sx = 0, sy = 0;
    // Turns the box's corner from canvas to screen coordinates through the view, so the expected
    // position does not depend on where the view lies.
    patcherview_canvas_to_screen(view, 40, 60, &sx, &sy);
    EXPECT_EQ(where.x, sx);
    EXPECT_EQ(where.y, sy);
    EXPECT_EQ(where.width, 1);
    EXPECT_EQ(where.height, 1);
    // A choice goes to its command with the item's index and text, and the
    // data word the view gave for that command.
    choose = a + 2;
    comp(box)->showInletMenu(0, 0);
    choose = o + 0;
    comp(box)->showInletMenu(0, 0);
    // From a + 2 the command gets index 2 and the text "ticked" without its "!" mark. From o it
    // gets index 0, and the data word set for that command alone.
    EXPECT_EQ(g_chosen, (std::vector<std::string>{"uitest_pickinlet 2 ticked", "uitest_pickother 0 plain data"}));
    PostCircularMenu::setInletPopupHook(nullptr);
    kivtest::reset_menus();
    object_free(box);
}

TEST_F(BoxHints, AProgressBarFollowsTheCallersValueAndASecondStartKeepsTheFirst)
{
    kivtest::TestBox *b = make(40, 60, 80, 30);
    t_object *box = kivtest::ob(b);
    t_jrgba bg{0.1, 0.2, 0.3, 1};
    object_attr_setjrgba(box, sym("bgcolor"), &bg);
    BoxComponent *c = comp(box);
    // Passed by address below, so both must stay alive while a bar may read them; the bar is
    // stopped before they go out of scope.
    double first = 0.25, second = 0.75;
    // Through the patcher, as boxes ask for it.
    object_method(box, sym("startprogress"), &first);
    juce::ProgressBar *bar = c->getProgressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getParentComponent(), c);
    EXPECT_TRUE(bar->isVisible());
    // The component is larger than the box by a margin on every side, so the bar is inset by m and
    // loses 2 * m in width and height to cover the box alone.
    const int m = c->getMarginForScreen();
    EXPECT_EQ(bar->getBounds(), juce::Rectangle<int>(m, m, c->getWidth() - 2 * m, c->getHeight() - 2 * m));
    EXPECT_EQ(bar->findColour(juce::ProgressBar::backgroundColourId).getAlpha(), 0);
    const juce::Colour fg = bar->findColour(juce::ProgressBar::foregroundColourId);
    // The tolerance is for the colour's 8-bit alpha: a half is stored as 127 or 128 of 255, not
    // exactly 0.5. The next check sets alpha to 1 to compare the colour by itself.
    EXPECT_NEAR(fg.getFloatAlpha(), 0.5f, 0.01f);
    EXPECT_EQ(fg.withAlpha(1.0f), juce::Colour::fromFloatRGBA(0.1f, 0.2f, 0.3f, 1.0f).contrasting(1.0f));
    object_method(box, sym("startprogress"), &second);
    EXPECT_EQ(c->getProgressBar(), bar) << "the first bar stays";
    object_method(box, sym("stopprogress"));
    EXPECT_EQ(c->getProgressBar(), nullptr);
    object_free(box);
}

}  // namespace

// ---- On the display ----

namespace {

class BoxHintsOnDisplay : public kivtest::CanvasTest {};

// Walks the desktop's components for a tip window that is visible, and gives null when there is
// none, so it can serve as the condition of a wait. A tip window may exist unseen, hence the
// visibility test.
juce::TooltipWindow *shown_tip()
{
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto *tip = dynamic_cast<juce::TooltipWindow *>(desktop.getComponent(i)); tip && tip->isVisible())
            return tip;
    return nullptr;
}

TEST_F(BoxHintsOnDisplay, ALockedBoxsHintShowsAfterItsDelayCentredBelowIt)
{
    // This fixture does not run the SetUp of BoxHints, so the class is registered here, before the
    // patcher document names it.
    hintbox_class();
    g_hintdelay = 300;
    t_object *p = patcher({R"({"box": {"kivclass": "uitest_hintbox", "id": "h", "hint": "Turn me",
                              "patching_rect": [120, 100, 80, 30]}})"},
                          "\"rect\": [100, 100, 400, 300], \"locked\": 1");
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    object_attr_setlong(v, gensym("locked"), 1);
    // The views' tip window, or one for this test when none is made here.
    std::unique_ptr<juce::TooltipWindow> own;
    bool haveOne = false;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        haveOne |= dynamic_cast<juce::TooltipWindow *>(juce::Desktop::getInstance().getComponent(i)) != nullptr;
    if (!haveOne)
        own = std::make_unique<juce::TooltipWindow>(nullptr, 700);
    BoxComponent *c = canvas(v)->boxComponentFromBox(box(p, "h"));
    ASSERT_NE(c, nullptr);
    // The window manager may still move the window just after mapping it:
    // wait until it stands still.
    juce::Rectangle<int> before;
    // The first reading is compared with an empty rectangle, so a placed box needs at least two.
    // The inner call has a condition that is never met: it serves events for 100 ms and returns
    // false, which makes it a plain pause.
    ASSERT_TRUE(kivtest::serve_until([&] {
        const juce::Rectangle<int> now = c->getScreenBounds();
        const bool still = now == before;
        before = now;
        return still && kivtest::serve_until([] { return false; }, 100) == false;
    }));
    const juce::Rectangle<int> onScreen = c->getScreenBounds();
    input().move(onScreen.getCentreX(), onScreen.getCentreY());
    ASSERT_TRUE(kivtest::serve_until([] { return shown_tip() != nullptr; }));
    juce::TooltipWindow *tip = shown_tip();
    EXPECT_EQ(c->getTooltip(), juce::String("Turn me"));
    const juce::Rectangle<int> t = tip->getScreenBounds();
    EXPECT_NEAR(t.getCentreX(), onScreen.getCentreX(), 1);
    // The gap is half the tip's height, as in the placing test: a tip 20 high under a bottom edge
    // at 140 starts at 150. The centre above may differ by a pixel because halves are truncated.
    EXPECT_EQ(t.getY(), onScreen.getBottom() + t.getHeight() / 2) << t.toString() << " below " << onScreen.toString();
    const auto &area = juce::Desktop::getInstance().getDisplays().getDisplayForRect(onScreen)->userArea;
    // Takes in box and tip with 10 pixels around them, clipped to the display's usable area so the
    // screenshot does not reach beyond it.
    const juce::Rectangle<int> shot = t.getUnion(onScreen).expanded(10).getIntersection(area);
    kivtest::write_png(kivtest::screenshot(input(), {shot.getX(), shot.getY(), shot.getWidth(), shot.getHeight()}),
                       kivtest::screenshot_path("boxhint_below"));
    // The pointer leaves the box and the shared delay returns to 0, so neither carries over into a
    // later test.
    input().move(onScreen.getX() - 60, onScreen.getY() - 60);
    g_hintdelay = 0;
}

}  // namespace
