// The box context menu of a locked view (parameter items, then the
// object's, numbered over the whole menu, then what the object lists
// through "objectspecific_enumerate") and the quick control objects
// made above a box for one of its messages or attributes, in one undoable
// step. The control classes are the widgets' and absent here: the tests
// register stand-ins under their names.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/uitest.h"
#include "ui/view/boxmenus.h"

namespace {

using kivtest::sym;

// ---- The context menu ----

// The object's own items and what it heard after a choice.
std::vector<const char *> g_own;
long g_ownclaims = -1;  // the count it claims (-1: its items' count)
std::vector<long> g_ownchoices;
void menubox_locked_contextmenu(kivtest::TestBox *, long *number, t_symbol **names)
{
    if (*number != 0) {
        g_ownchoices.push_back(*number);
        return;
    }
    for (size_t i = 0; i < g_own.size(); ++i)
        names[i] = gensym(g_own[i]);
    *number = g_ownclaims >= 0 ? g_ownclaims : static_cast<long>(g_own.size());
}

// The items an object lists of its own accord, in a block the menu frees,
// and the places in that list it heard chosen.
std::vector<const char *> g_listed;
std::vector<long> g_listedchoices;
void menubox_enumerate(kivtest::TestBox *, long *count, t_symbol ***items)
{
    *count = 0;
    *items = nullptr;
    if (g_listed.empty())
        return;
    *items = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(sizeof(t_symbol *) * g_listed.size())));
    for (size_t i = 0; i < g_listed.size(); ++i)
        (*items)[i] = gensym(g_listed[i]);
    *count = static_cast<long>(g_listed.size());
}
void menubox_itemchosen(kivtest::TestBox *, long index) { g_listedchoices.push_back(index); }

// A stand-in device's parameter items: "Map" with a shortcut, "Unmap" ticked.
std::vector<long> g_paramactions;
void stand_in_items(t_object *, long *count, t_symbol **names, char **shortcuts, char *checks)
{
    static char shortcut[] = "m";
    names[0] = gensym("Map");
    shortcuts[0] = shortcut;
    names[1] = gensym("Unmap");
    checks[1] = 1;
    *count = 2;
}
void stand_in_action(t_object *, long action) { g_paramactions.push_back(action); }

// Boxes with (or without) their own items and a "parameter_enable" (kept
// in the test box's value).
t_kivclass *menubox_class(const char *name, bool own, bool listed = false)
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym(name)))
        return c;
    t_kivclass *c = kivtest::testbox_class(name, 0);
    class_addattr(c, attr_offset_new("parameter_enable", sym("long"), 0, nullptr, nullptr,
                                     offsetof(kivtest::TestBox, value)));
    if (own)
        classbuild<kivtest::TestBox>(c).addmethod<menubox_locked_contextmenu, A_CANT>("locked_contextmenu");
    if (listed) {
        classbuild<kivtest::TestBox> b(c);
        b.addmethod<menubox_enumerate, A_CANT>("objectspecific_enumerate");
        b.addmethod<menubox_itemchosen, A_CANT>("objectspecific_itemchosen");
    }
    return c;
}

struct ShownItem {
    int id;
    std::string text;
    bool ticked, separator, shortcut;
    bool operator==(const ShownItem &) const = default;
};

class BoxMenus : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        patcher = kivtest::ui_patcher(kivtest::ui_document({}));
        view = kivtest::ui_bareview(patcher);
        g_own.clear();
        g_ownclaims = -1;
        g_ownchoices.clear();
        g_paramactions.clear();
        g_listed.clear();
        g_listedchoices.clear();
        boxcontextmenu_setparameterlayer(stand_in_items, stand_in_action);
    }
    void TearDown() override
    {
        boxcontextmenu_setpopuphook(nullptr);
        boxcontextmenu_setparameterlayer(nullptr, nullptr);
        object_free(view);
        object_free(patcher);
    }
    t_object *make(const char *cls, bool own, bool parameter, bool listed = false)
    {
        menubox_class(cls, own, listed);
        kivtest::TestBox *b = kivtest::testbox_new(cls, patcher);
        EXPECT_NE(b, nullptr);
        b->value = parameter;
        t_rect r{40, 60, 50, 20};
        jbox_set_patching_rect(kivtest::ob(b), &r);
        return kivtest::ob(b);
    }
    // Shows the box's menu through its "boxcontextmenu", choosing the id;
    // what was shown (nothing when no menu came).
    std::vector<ShownItem> show(t_object *box, int choose, t_atom_long *answer)
    {
        std::vector<ShownItem> shown;
        boxcontextmenu_setpopuphook([&](t_jpopupmenu *menu, t_object *, t_object *) {
            for (juce::PopupMenu::MenuItemIterator it(*reinterpret_cast<juce::PopupMenu *>(menu)); it.next();) {
                const auto &item = it.getItem();
                shown.push_back({item.itemID, item.text.toStdString(), item.isTicked, item.isSeparator,
                                 item.shortcutKeyDescription.isNotEmpty()});
            }
            return choose;
        });
        EXPECT_NE(zgetfn(box, sym("boxcontextmenu")), nullptr);
        *answer = reinterpret_cast<t_atom_long>(object_method(box, sym("boxcontextmenu"), view, nullptr));
        return shown;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
};

TEST_F(BoxMenus, ParameterItemsComeFirstAndTheObjectHearsItsChoiceByTheWholeMenuNumber)
{
    g_own = {"Alpha", "---", "Beta"};
    t_object *box = make("uitest_menubox", true, true);
    t_atom_long answer = 0;
    const std::vector<ShownItem> expected = {{1, "Map", false, false, true},
                                             {2, "Unmap", true, false, false},
                                             {3, "Alpha", false, false, false},
                                             {0, "", false, true, false},
                                             {5, "Beta", false, false, false}};
    EXPECT_EQ(show(box, 5, &answer), expected);
    EXPECT_EQ(answer, 5);
    EXPECT_EQ(g_ownchoices, std::vector<long>{5});
    EXPECT_TRUE(g_paramactions.empty());
    // A parameter item is the parameter layer's action, counted from 0.
    show(box, 2, &answer);
    EXPECT_EQ(g_paramactions, std::vector<long>{1});
    EXPECT_EQ(g_ownchoices, std::vector<long>{5});
    // Dismissed: nothing heard.
    show(box, 0, &answer);
    EXPECT_EQ(g_paramactions.size(), 1u);
    EXPECT_EQ(g_ownchoices.size(), 1u);
    object_free(box);
}

TEST_F(BoxMenus, WhatABoxHasDecidesWhetherAMenuComes)
{
    struct Case {
        const char *what;
        const char *cls;
        bool own, parameter;
        std::vector<const char *> items;
        long claims;
        t_atom_long answer;
    } cases[] = {
        {"neither", "uitest_plainmenubox", false, false, {}, -1, 0},
        {"parameter items only while enabled", "uitest_plainmenubox", false, true, {}, -1, 2},
        {"own items only", "uitest_menubox", true, false, {"One"}, -1, 1},
        {"own items claiming none", "uitest_menubox", true, false, {"One"}, 0, 0},
        // A count beyond what the menu holds is cut to it.
        {"own items claiming too many", "uitest_menubox", true, true, {"One"}, 100000, 256},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        g_own = k.items;
        g_ownclaims = k.claims;
        t_object *box = make(k.cls, k.own, k.parameter);
        t_atom_long answer = -1;
        const std::vector<ShownItem> shown = show(box, 0, &answer);
        EXPECT_EQ(answer, k.answer);
        EXPECT_EQ(static_cast<t_atom_long>(shown.size()), k.answer) << "no menu for no items";
        object_free(box);
    }
}

// What an object lists through "objectspecific_enumerate" comes last,
// after a separator; "-" is a separator and "!" ticks an item; the object
// hears a choice among them by the item's place in its own list, counted
// from 0 with the separators, and the menu's other items reach their own
// hearers only.
TEST_F(BoxMenus, AnObjectsListedItemsComeLastAndItHearsTheirPlaceInItsList)
{
    g_own = {"Alpha"};
    g_listed = {"!None", "-", "Port A", "Port B"};
    t_object *box = make("uitest_listingbox", true, true, true);
    t_atom_long answer = 0;
    const std::vector<ShownItem> expected = {{1, "Map", false, false, true},  {2, "Unmap", true, false, false},
                                             {3, "Alpha", false, false, false}, {0, "", false, true, false},
                                             {4, "None", true, false, false},   {0, "", false, true, false},
                                             {6, "Port A", false, false, false}, {7, "Port B", false, false, false}};
    EXPECT_EQ(show(box, 7, &answer), expected);
    EXPECT_EQ(answer, 7);
    struct Choice {
        int id;
        std::vector<long> listed, own, parameter;
    } choices[] = {
        {4, {0}, {}, {}},
        {6, {2}, {}, {}},
        {3, {}, {3}, {}},
        {1, {}, {}, {0}},
        {0, {}, {}, {}},
    };
    for (const Choice &c : choices) {
        SCOPED_TRACE(c.id);
        g_listedchoices.clear();
        g_ownchoices.clear();
        g_paramactions.clear();
        show(box, c.id, &answer);
        EXPECT_EQ(g_listedchoices, c.listed);
        EXPECT_EQ(g_ownchoices, c.own);
        EXPECT_EQ(g_paramactions, c.parameter);
    }
    object_free(box);

    // Listed items alone make a menu of their own; a list of none, none.
    g_listed = {"Show Output"};
    box = make("uitest_listingonlybox", false, false, true);
    EXPECT_EQ(show(box, 1, &answer), (std::vector<ShownItem>{{1, "Show Output", false, false, false}}));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(g_listedchoices, std::vector<long>{0});
    g_listed.clear();
    EXPECT_TRUE(show(box, 0, &answer).empty());
    EXPECT_EQ(answer, 0);
    object_free(box);
}

// ---- Quick control objects ----

std::vector<std::string> g_edits;
void view_begineditbox(t_object *, t_object *) { g_edits.push_back("begineditbox"); }
void view_caret(t_object *, t_ptr_int at) { g_edits.push_back("caret " + std::to_string(at)); }
void view_region(t_object *, t_ptr_int start, t_ptr_int length)
{
    g_edits.push_back("region " + std::to_string(start) + " " + std::to_string(length));
}
void target_two(t_object *, t_atom_long, t_atom_long) {}
void target_bang(t_object *) {}

void quick_stand_ins()
{
    for (const char *name : {"button", "number", "flonum", "attrui", "message"}) {
        if (class_getifloaded(sym("box"), sym(name)))
            continue;
        auto b = classbuild<kivtest::IoBox>::make<kivtest::iobox_new, kivtest::iobox_free>(name);
        jbox_initclass(b.klass(), JBOX_FLAG_DRAWFIRSTIN);
        b.registerclass("box");
    }
    static const bool target = [] {
        classbuild<kivtest::IoBox> b(kivtest::iobox_class());
        b.addmethod<target_two, A_LONG, A_LONG>("uitest_two");
        b.addmethod<target_bang>("uitest_nothing");
        return true;
    }();
    (void)target;
    // The views edit boxes' texts elsewhere: here the messages are heard.
    if (!class_mess(patcherview_class(), sym("seteditboxcaretposition"))) {
        classbuild<t_object> v(patcherview_class());
        v.addmethod<view_begineditbox, A_CANT>("begineditbox");
        v.addmethod<view_caret, A_CANT>("seteditboxcaretposition");
        v.addmethod<view_region, A_CANT>("seteditboxhighlightedregion");
    }
}

TEST_F(BoxMenus, AQuickControlIsMadeAboveTheInletConnectedAndOpenedForTyping)
{
    quick_stand_ins();
    t_object *target = kivtest::ob(kivtest::iobox_make(
        patcher, R"({"id":"target","numinlets":3,"numoutlets":1,"patching_rect":[100,200,120,22]})"));
    ASSERT_NE(target, nullptr);
    object_attr_setsym(target, sym("hint"), sym("hello"));
    t_rect io2{};
    ASSERT_EQ(jbox_ioplacement(reinterpret_cast<t_jbox *>(target), nullptr, 2, &io2, nullptr, 0), 0);
    struct Case {
        const char *name;
        long inlet;
        const char *cls;
        double x;
        std::vector<std::string> edits;
    } cases[] = {
        {"int", 2, "number", 100 + io2.x - 6, {}},
        {"bang", 0, "button", 100, {}},
        {"float", 0, "flonum", 100, {}},
        // "\"uitest_two $1 $2\"": " $" at 11 of 18 characters.
        {"uitest_two", 1, "message", -1, {"caret 27", "region 11 16"}},
        // Not in the table: one placeholder, "\"nosuchmessage $1\"".
        {"nosuchmessage", 0, "message", 100, {"caret 30", "region 14 16"}},
        // A method without arguments: its name alone, not edited.
        {"uitest_nothing", 0, "message", 100, {}},
        // An attribute with a value: "\"hint hello\"" (the box is its own
        // object, so no "sendbox " prefix), no placeholder to select.
        {"hint", 0, "attrui", 100, {"caret 12", "region 12 0"}},
    };
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        g_edits.clear();
        const long before = jpatcher_get_count(patcher);
        jbox_quickref_makeobject(target, view, k.inlet, sym(k.name));
        ASSERT_EQ(jpatcher_get_count(patcher), before + 1);
        t_object *made = nullptr;
        for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
            if (b != target)
                made = b;
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(object_classname(jbox_get_object(made)), sym(k.cls));
        t_rect r{};
        jbox_get_patching_rect(made, &r);
        if (k.x >= 0) {
            EXPECT_DOUBLE_EQ(r.x, k.x);
        }
        EXPECT_DOUBLE_EQ(r.y, 170);
        bool connected = false;
        for (t_object *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
            connected |= jpatchline_get_box1(l) == made && jpatchline_get_box2(l) == target &&
                         jpatchline_get_outletnum(l) == 0 && jpatchline_get_inletnum(l) == k.inlet;
        EXPECT_TRUE(connected);
        std::vector<std::string> last;
        for (const std::string &e : g_edits)
            if (e != "begineditbox")
                last.push_back(e);
        EXPECT_EQ(last, k.edits);
        EXPECT_EQ(g_edits.empty(), k.edits.empty()) << "editing starts only with a text to type";
        // One step takes box and cord away again.
        jpatchercontroller_undo(c);
        EXPECT_EQ(jpatcher_get_count(patcher), before);
        EXPECT_EQ(jpatcher_get_firstline(patcher), nullptr);
    }
}

}  // namespace

// ---- On the display ----

namespace {

class BoxMenusOnDisplay : public kivtest::CanvasTest {};

TEST_F(BoxMenusOnDisplay, ARightClickOnALockedParameterBoxListsItsItemsAndTheObjectHearsItsNumber)
{
    menubox_class("uitest_menubox", true);
    boxcontextmenu_setparameterlayer(stand_in_items, stand_in_action);
    g_own = {"Alpha", "Beta"};
    g_ownchoices.clear();
    t_object *p = patcher({R"({"box": {"kivclass": "uitest_menubox", "id": "m", "parameter_enable": 1,
                              "patching_rect": [120, 100, 80, 30]}})"},
                          "\"rect\": [100, 100, 400, 300], \"locked\": 1");
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    object_attr_setlong(v, gensym("locked"), 1);
    t_object *m = box(p, "m");
    ASSERT_NE(m, nullptr);
    object_attr_setlong(m, gensym("parameter_enable"), 1);
    std::vector<std::string> texts;
    boxcontextmenu_setpopuphook([&](t_jpopupmenu *menu, t_object *, t_object *) {
        for (juce::PopupMenu::MenuItemIterator it(*reinterpret_cast<juce::PopupMenu *>(menu)); it.next();)
            texts.push_back(it.getItem().text.toStdString());
        return 4;
    });
    BoxComponent *c = canvas(v)->boxComponentFromBox(m);
    ASSERT_NE(c, nullptr);
    // A right press and release through the window's peer, in the box.
    juce::Component *top = c->getTopLevelComponent();
    juce::ComponentPeer *peer = top->getPeer();
    ASSERT_NE(peer, nullptr);
    const juce::Point<float> at = top->getLocalPoint(c, c->getLocalBounds().getCentre().toFloat());
    const juce::int64 time = juce::Time::currentTimeMillis();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    peer->handleMouseEvent(mouse, at, {}, 0.0f, 0.0f, time, {}, 0);
    peer->handleMouseEvent(mouse, at, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), 1.0f, 0.0f,
                           time + 10, {}, 0);
    peer->handleMouseEvent(mouse, at, {}, 0.0f, 0.0f, time + 20, {}, 0);
    ASSERT_TRUE(kivtest::serve_until([&] { return !g_ownchoices.empty(); }));
    EXPECT_EQ(texts, (std::vector<std::string>{"Map", "Unmap", "Alpha", "Beta"}));
    EXPECT_EQ(g_ownchoices, std::vector<long>{4});
    boxcontextmenu_setpopuphook(nullptr);
    boxcontextmenu_setparameterlayer(nullptr, nullptr);
}

}  // namespace
