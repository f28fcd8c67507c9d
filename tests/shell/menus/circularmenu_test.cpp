// The box action menu: "modifymenu" built for a view (plain commands with
// their enabled state and names, enumerated values with "(" and "!",
// pushed and popped submenus), the choice sent to the command's target,
// the highlight tracking, and the button strip's hit test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/sysmem.h"
#include "shell/menus/circularmenu.h"
#include "tests/shell/menus/menutest.h"

namespace {

// A view: "enumpick" gives values, "doit" and "pickone" record what they
// got, "enumitemtrack" records the highlights, "updatecommand" disables
// "greyed".
struct MenuView {
    // The header has to come first, because the objects are handled as t_object pointers. There is
    // no other state, so the view and box classes can share this struct and the methods record
    // into g_heard instead.
    t_object ob;
};
// One line for each recorded call, in the order of the calls; SetUp empties it, and a test that
// shows a second menu clears it in between.
std::vector<std::string> g_heard;
// Read each time "enumpick" is called, so a test has to change it before the menu is built.
std::vector<const char *> g_values;

// Answers through the out pointers with two parallel arrays: a value's name and its extra symbol
// share one index. The extras are named after that index, so the submenu pushed at index 4 is the
// one that shows up titled "extra4".
void view_enumpick(MenuView *, t_symbol *, t_object *, long *count, t_symbol ***names, void ***surfaces, void ***svgs,
                   t_symbol ***extras, char *keep)
{
    *count = static_cast<long>(g_values.size());
    *names = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(sizeof(t_symbol *) * g_values.size())));
    *extras = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(sizeof(t_symbol *) * g_values.size())));
    for (size_t i = 0; i < g_values.size(); ++i) {
        (*names)[i] = gensym(g_values[i]);
        (*extras)[i] = gensym(("extra" + std::to_string(i)).c_str());
    }
    *surfaces = nullptr;
    *svgs = nullptr;
    *keep = 0;
}

// Serves several messages and tells them apart by the symbol it was called with. The atoms are the
// index, the text, the box and the extra, in that order.
void view_record(MenuView *, t_symbol *s, long ac, t_atom *av)
{
    std::string line = s->s_name;
    line += " " + std::to_string(atom_getlong(av));
    line += " " + std::string(atom_getsym(av + 1)->s_name);
    // The extra counts only when a fourth atom is there and holds an object that is not null; a
    // plain command therefore ends in " -".
    line += ac > 3 && atom_getobj(av + 3) ? " extra" : " -";
    g_heard.push_back(line);
}

// A null text is what arrives when tracking ends, so it is spelled out as "null" rather than
// passed on to the string.
void view_track(MenuView *, t_symbol *cmd, t_object *, const char *text, t_atom_long index)
{
    g_heard.push_back(std::string("track ") + cmd->s_name + " " + (text ? text : "null") + " " +
                      std::to_string(index));
}

void view_updatecommand(MenuView *, t_symbol *cmd, t_atom_long *answer) { *answer = cmd == gensym("greyed") ? 0 : 1; }

// The box names itself for the title.
void box_menuclassname(MenuView *, t_symbol **name) { *name = gensym("TestBox"); }
t_object *make_box()
{
    // The static initialiser registers the class once, at the first call, however many tests make
    // a box afterwards.
    static t_kivclass *c = [] {
        auto b = classbuild<MenuView>::make<nullptr, nullptr>("circularmenu_box");
        b.addmethod<box_menuclassname, A_CANT>("getmenuclassname");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

t_object *make_view()
{
    static t_kivclass *c = [] {
        auto b = classbuild<MenuView>::make<nullptr, nullptr>("circularmenu_view");
        // The A_CANT methods take typed C arguments and the A_GIMME ones a list of atoms, so each
        // flag has to agree with the signature of its function.
        b.addmethod<view_enumpick, A_CANT>("enumpick");
        b.addmethod<view_record, A_GIMME>("doit");
        b.addmethod<view_record, A_GIMME>("greyed");
        b.addmethod<view_record, A_GIMME>("pickone");
        b.addmethod<view_track, A_CANT>("enumitemtrack");
        b.addmethod<view_updatecommand, A_CANT>("updatecommand");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// "owner" sends a command to the view, and "enummsg" has "pickone" replaced by the values that
// "enumpick" gives. The section has no target and comes out as a header. The order in "modifymenu"
// is the order of the items shown.
const char *kInterface = R"({"interface": {
 "commands": [
  {"message": "doit", "label": "Do It", "target": "owner"},
  {"message": "greyed", "label": "Greyed", "target": "owner"},
  {"message": "pickone", "label": "Pick", "target": "owner", "enummsg": "enumpick"},
  {"message": "section", "label": "A Section", "flags": 512}
 ],
 "menus": [{"id": "modifymenu", "label": "Modify",
            "commands": ["section", "doit", "greyed", "-", "pickone"]}]
}})";

class CircularMenu : public testing::Test {
protected:
    // The menus are reset before loading so that no definitions of an earlier test remain.
    void SetUp() override
    {
        kivtest::reset_menus();
        kivtest::load_interface(kInterface);
        view = make_view();
        box = make_box();
        g_heard.clear();
        // Separators and submenu markers take up an index as well: "inner" is value 5, although it
        // is only the fourth one that can be chosen. The last pair pushes and pops with nothing
        // between.
        g_values = {"plain", "(greyed value", "!ticked value", "-", "##pushsubmenu##", "inner", "##popsubmenu##",
                    "##pushsubmenu##", "##popsubmenu##"};
    }
    void TearDown() override
    {
        // The hook is static and the tests' lambdas capture locals by reference, so it must not
        // outlive the test that set it.
        PostCircularMenu::setPopupHook(nullptr);
        object_free(view);
        object_free(box);
        kivtest::reset_menus();
    }
    // Writes each built item as one line: two spaces for each level of depth, "-" for a separator,
    // brackets around a header, " >" after a submenu, and otherwise the text with its disabled and
    // ticked states.
    static std::vector<std::string> shown(const PostCircularMenu &m)
    {
        std::vector<std::string> out;
        for (const auto &it : m.getBuiltItems()) {
            std::string d = std::string(static_cast<size_t>(it.depth) * 2, ' ');
            if (it.separator)
                d += "-";
            else if (it.header)
                d += "[" + it.text + "]";
            else if (it.submenu)
                d += it.text + " >";
            else
                d += it.text + (it.enabled ? "" : " disabled") + (it.ticked ? " ticked" : "");
            out.push_back(d);
        }
        return out;
    }
    t_object *view = nullptr;
    t_object *box = nullptr;
};

TEST_F(CircularMenu, TheMenuHoldsTheCommandsAndTheValuesOfTheEnumeratedOnes)
{
    PostCircularMenu m(box, view);
    // Building comes first: the items that shown() lists and the view's "menu" entry are both
    // looked at after this call.
    ASSERT_NE(m.makePopup(), nullptr);
    // Titled by the box's name for menus; a value opening with "(" is disabled,
    // with "!" ticked, neither character shown; a pushed submenu without
    // items leaves nothing.
    EXPECT_EQ(shown(m), (std::vector<std::string>{"[TestBox]", "[A Section]", "Do It", "Greyed disabled",
                                                  "-", "plain", "greyed value disabled", "ticked value ticked", "-",
                                                  "extra4 >", "  inner"}));
    // While built the view holds the box under "menu"; afterwards nothing.
    t_object *held = nullptr;
    EXPECT_EQ(object_obex_lookup(view, gensym("menu"), &held), 0);
    EXPECT_EQ(held, box);
}

TEST_F(CircularMenu, AChoiceReachesTheViewWithItsIndexTextBoxAndExtra)
{
    std::vector<int> numbers;
    // The hook takes the place of the user: it sees the built menu and returns the number of the
    // chosen item.
    PostCircularMenu::setPopupHook([&](PostCircularMenu &m) {
        for (const auto &it : m.getBuiltItems())
            if (it.number)
                numbers.push_back(it.number);
        // "ticked value": the third value.
        return numbers[4];
    });
    PostCircularMenu::show(box, view, {100, 100}, nullptr);
    // Only items that can stand for a choice have a number, disabled ones included: "Do It",
    // "Greyed", "plain", "greyed value", "ticked value" and "inner". Headers, separators and
    // submenu titles have 0, so entry 4 is "ticked value".
    ASSERT_EQ(numbers.size(), 6u);
    // Plain items are their command's id << 16; values add 0x40000000
    // and their index.
    EXPECT_EQ(numbers[0] & 0xFFFF, 0);
    EXPECT_EQ(numbers[4] & 0x40000000, 0x40000000);
    EXPECT_EQ(numbers[4] & 0xFFFF, 2);
    EXPECT_EQ(g_heard, std::vector<std::string>{"pickone 2 ticked value extra"});
    // The view's "menu" entry is gone again.
    t_object *held = nullptr;
    // The result is not checked, as the entry is expected to be missing; held starts as null and
    // has to stay so.
    object_obex_lookup(view, gensym("menu"), &held);
    EXPECT_EQ(held, nullptr);
    // A plain command: index 0, its text, no extra.
    g_heard.clear();
    // The number kept from the first menu still fits the second, because it is made from the
    // command's id and not from anything of that one menu.
    PostCircularMenu::setPopupHook([&](PostCircularMenu &) { return numbers[0]; });
    PostCircularMenu::show(box, view, {100, 100}, nullptr);
    EXPECT_EQ(g_heard, std::vector<std::string>{"doit 0 Do It -"});
}

// A command of the view as the patcher view's are made: a method that
// gives an answer back.
t_kiv_err view_command(MenuView *, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    // The box is the third atom, as it is for view_record; the later atoms are read only when the
    // count covers them.
    g_heard.push_back(std::string(s->s_name) + " " + std::to_string(atom_getlong(av)) + " " +
                      (ac > 1 ? atom_getsym(av + 1)->s_name : "") + (ac > 2 && atom_getobj(av + 2) ? " box" : ""));
    // The atom for the answer may be null, so it is written only when there is one.
    if (rv)
        atom_setlong(rv, 1);
    return 0;
}

TEST_F(CircularMenu, AChoiceRunsACommandOfTheViewThatAnswers)
{
    static t_kivclass *c = [] {
        auto b = classbuild<MenuView>::make<nullptr, nullptr>("circularmenu_commandview");
        b.addmethod<view_command, A_GIMMEBACK>("viewcmd");
        b.addmethod<view_updatecommand, A_CANT>("updatecommand");
        b.registerclass("nobox");
        return b.klass();
    }();
    // Replaces the fixture's definitions by a menu with a single command, so that the last item
    // built is that command and the hook can pick it with back().
    kivtest::reset_menus();
    kivtest::load_interface(R"({"interface": {"commands": [{"message": "viewcmd", "label": "Act", "target": "owner"}],
        "menus": [{"id": "modifymenu", "label": "M", "commands": ["viewcmd"]}]}})");
    // TearDown frees only the fixture's view and box, so this object is freed at the end of the
    // test.
    t_object *commands = static_cast<t_object *>(object_alloc(c));
    PostCircularMenu::setPopupHook([](PostCircularMenu &m) { return m.getBuiltItems().back().number; });
    PostCircularMenu::show(box, commands, {100, 100}, nullptr);
    EXPECT_EQ(g_heard, std::vector<std::string>{"viewcmd 0 Act box"});
    object_free(commands);
}

TEST_F(CircularMenu, HighlightsTrackOnlyEnumeratedValuesAndTheCloseEndsTheTracking)
{
    // The numbers are known only once the menu is built, which happens inside show(), so the hook
    // looks them up by text.
    int plain = 0, first = 0, second = 0;
    PostCircularMenu::setPopupHook([&](PostCircularMenu &m) {
        for (const auto &it : m.getBuiltItems()) {
            if (it.text == "Do It")
                plain = it.number;
            if (it.text == "plain")
                first = it.number;
            if (it.text == "inner")
                second = it.number;
        }
        // Calls the callback directly, as moving over the items would: two enumerated values, then
        // a plain command.
        m.doItemCallback("plain", first, true, false, false, nullptr);
        m.doItemCallback("inner", second, true, false, false, nullptr);
        m.doItemCallback("Do It", plain, true, false, false, nullptr);
        return 0;
    });
    PostCircularMenu::show(box, view, {100, 100}, nullptr);
    // "inner" is tracked as 5, its place in g_values with the separator and the push marker
    // counted. "Do It" adds no line with its own text, and a single null line ends the tracking.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"track pickone plain 0", "track pickone inner 5",
                                                 "track pickone null 0"}));
}

TEST_F(CircularMenu, NothingToShowShowsNothingAndUnknownNumbersAreReported)
{
    g_values.clear();
    kivtest::reset_menus();
    kivtest::load_interface(R"({"interface": {"commands": [{"message": "section", "label": "S", "flags": 512}],
        "menus": [{"id": "modifymenu", "label": "M", "commands": ["section", "-"]}]}})");
    PostCircularMenu m(box, view);
    // A header and a separator alone do not make a menu, so no popup is built.
    EXPECT_EQ(m.makePopup(), nullptr);
    bool asked = false;
    // The comma operator notes that the hook was reached and then returns 0, which chooses
    // nothing.
    PostCircularMenu::setPopupHook([&](PostCircularMenu &) { return asked = true, 0; });
    m.popup({0, 0});
    EXPECT_FALSE(asked);
    // 77 << 16 has the form of a plain command with id 77, which no loaded command has; the view
    // must hear nothing of it.
    PostCircularMenu::popupAction(jmenu_lookup(gensym("modifymenu")), box, 77 << 16, nullptr, view, nullptr);
    EXPECT_TRUE(g_heard.empty());
}

TEST(CircularMenuButton, TheStripLiesInsideTheLeftEdgeAwayFromTopAndBottom)
{
    // A box component's rectangle (margin 7) of a box 60 x 100 at (0, 0).
    const t_rect r{-7, -7, 74, 114};
    // The points are in the box's own units, with 0 at its left and top edges and not at the
    // component's corner. Across, 0 still hits and 6 no longer does.
    struct Case {
        double x, y;
        bool hit;
    };
    // t = 0.1 x 114 = 11.4: y from 11.4 to 88.6 (box units).
    const Case cases[] = {{0, 50, true},  {5.9, 50, true},  {6, 50, false}, {-0.1, 50, false},
                          {2, 11.5, true}, {2, 11.3, false}, {2, 88.5, true}, {2, 88.7, false}};
    for (const Case &k : cases)
        EXPECT_EQ(PostCircularMenu::isPointOverButton(r, k.x, k.y), k.hit) << k.x << "," << k.y;
    // A box 7 high (component 21 high) never hits... one under 8 high
    // rectangle at all does not.
    EXPECT_FALSE(PostCircularMenu::isPointOverButton(t_rect{0, 0, 50, 7}, 8, 3));
}

}  // namespace
