// The canvas's keyboard: nudging selected boxes (one undo step a key, the
// grid step with "gridsnap" and Shift swapping it), walking to the nearest
// box and over cords, a pending connection swallowing keys, a locked view
// passing keys on, typing into the selected box, Delete, key commands,
// and the held-keys list that gives each key one key-down and one key-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchline.h"
#include "kiv/keyboard.h"
#include "kiv/preferences.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/ui/canvas/boxgesture.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/view/boxkeys.h"

namespace {

using kivtest::gbox;
using kivtest::ui_line;

// What the key input told the event notifier: "down c" / "up c" with the
// key code.
std::vector<std::string> g_heard;

struct Notifier {
    t_object ob;
};
void notifier_key(Notifier *, t_atom_long *record) { g_heard.push_back("down " + std::to_string(record[3])); }
void notifier_keyup(Notifier *, t_atom_long *record) { g_heard.push_back("up " + std::to_string(record[3])); }

t_kivclass *notifier_class()
{
    static t_kivclass *made = [] {
        auto b = classbuild<Notifier>::make<nullptr, nullptr>("canvaskeys_notifier");
        b.addmethod<notifier_key, A_CANT>("key");
        b.addmethod<notifier_keyup, A_CANT>("keyup");
        b.registerclass("nobox");
        return b.klass();
    }();
    return made;
}

// A key delegate: records "key <code>" and answers its flag.
struct Delegate {
    t_object ob;
    long answer;
};
std::vector<std::string> g_delegate;
long delegate_key(Delegate *x, t_object *, long code, long, long)
{
    g_delegate.push_back("key " + std::to_string(code));
    return x->answer;
}
long delegate_keyup(Delegate *, t_object *, long code, long, long)
{
    g_delegate.push_back("keyup " + std::to_string(code));
    return 0;
}
t_kivclass *delegate_class()
{
    static t_kivclass *made = [] {
        auto b = classbuild<Delegate>::make<nullptr, nullptr>("canvaskeys_delegate");
        b.addmethod<delegate_key, A_CANT>("key");
        b.addmethod<delegate_keyup, A_CANT>("keyup");
        b.registerclass("nobox");
        return b.klass();
    }();
    return made;
}

// The application object's key commands: "lookupcommand" answers the
// record of a key of the context "patcher" ("x" only, upper case "Q").
t_atom g_record[4];
t_kiv_err app_lookupcommand(t_object *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac >= 2 && atom_getsym(av) == gensym("patcher") &&
        (atom_getsym(av + 1) == gensym("x") || atom_getsym(av + 1) == gensym("Q")))
        atom_setobj(rv, g_record);
    else
        atom_setsym(rv, gensym(""));
    return 0;
}
t_kivclass *app_class()
{
    static t_kivclass *made = [] {
        auto b = classbuild<t_object>::make<nullptr, nullptr>("canvaskeys_app");
        b.addmethod<app_lookupcommand>("lookupcommand");
        b.registerclass("nobox");
        return b.klass();
    }();
    return made;
}

juce::KeyPress key(int code, int mods = 0, juce::juce_wchar c = 0, bool repeat = false)
{
    return juce::KeyPress(code, juce::ModifierKeys(mods), c, repeat, -1);
}
const int kShift = juce::ModifierKeys::shiftModifier, kCommand = juce::ModifierKeys::commandModifier,
          kOption = juce::ModifierKeys::altModifier;

class CanvasKeys : public kivtest::BoxGestureTest {
protected:
    void SetUp() override
    {
        BoxGestureTest::SetUp();
        kivtest::gesturebox_class();
        notifier = object_alloc(notifier_class());
        gensym("##eventnotifier##")->s_thing = static_cast<t_object *>(notifier);
        g_heard.clear();
        g_delegate.clear();
    }
    void TearDown() override
    {
        PatcherComponent::releaseAllKeysHeld();
        gensym("##eventnotifier##")->s_thing = nullptr;
        object_free(notifier);
        gensym("kiv")->s_thing = nullptr;
        if (app)
            object_free(app);
        BoxGestureTest::TearDown();
    }
    bool press(const juce::KeyPress &k)
    {
        kivtest::HandClock::later();
        return c->keyPressedFromContentComponent(k);
    }
    std::vector<t_object *> selected_boxes() const
    {
        std::vector<t_object *> out;
        for (int i = 0; i < c->getBoxSelection().getNumSelected(); ++i)
            out.push_back(c->getBoxSelection().getSelectedItem(i)->getObject());
        return out;
    }
    std::vector<t_object *> selected_lines() const
    {
        std::vector<t_object *> out;
        for (int i = 0; i < c->getLineSelection().getNumSelected(); ++i)
            out.push_back(c->getLineSelection().getSelectedItem(i)->getObject());
        return out;
    }
    t_object *line_between(const char *from, const char *to) const
    {
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
            if (jpatchline_get_box1(l) == box(p, from) && jpatchline_get_box2(l) == box(p, to))
                return l;
        return nullptr;
    }
    void *notifier = nullptr;
    t_object *app = nullptr;
    kivtest::HandClock clock_;
};

TEST_F(CanvasKeys, ArrowsNudgeByOneOrTheGridStepEachKeyOneUndoStep)
{
    struct Case {
        bool gridsnap;
        int mods;
        int code;
        double dx, dy;
    };
    // The grid is 15 (the patcher's default); Shift swaps the two steps.
    const Case cases[] = {
        {false, 0, juce::KeyPress::rightKey, 1, 0},
        {false, 0, juce::KeyPress::upKey, 0, -1},
        {false, kShift, juce::KeyPress::downKey, 0, 15},
        {true, 0, juce::KeyPress::leftKey, -15, 0},
        {true, kShift, juce::KeyPress::rightKey, 1, 0},
        // Option with two boxes selected nudges as well.
        {false, kOption, juce::KeyPress::downKey, 0, 1},
    };
    for (const Case &k : cases) {
        ASSERT_NE(open({gbox("a", 100, 100), gbox("b", 300, 100)}), nullptr);
        object_attr_setlong(p, gensym("gridsize"), 15);
        object_attr_setlong(v, gensym("gridsnap"), k.gridsnap);
        select(v, {box(p, "a"), box(p, "b")});
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(k.mods);
        EXPECT_TRUE(press(key(k.code, k.mods)));
        EXPECT_DOUBLE_EQ(rect_of("a").x, 100 + k.dx) << k.code << " " << k.mods;
        EXPECT_DOUBLE_EQ(rect_of("a").y, 100 + k.dy) << k.code << " " << k.mods;
        EXPECT_DOUBLE_EQ(rect_of("b").x, 300 + k.dx);
        // A nudge is no key-down of the key input.
        EXPECT_TRUE(g_heard.empty() || g_heard.back().rfind("down", 0) == 0);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        EXPECT_FALSE(c->isMovingBoxes());
    }
    // Two nudges are two steps: one undo takes back only the second.
    ASSERT_NE(open({gbox("a", 100, 100)}), nullptr);
    select(v, {box(p, "a")});
    press(key(juce::KeyPress::rightKey));
    press(key(juce::KeyPress::rightKey));
    EXPECT_DOUBLE_EQ(rect_of("a").x, 102);
    kivtest::HandClock::later();
    jpatchercontroller_undo(c->getController());
    EXPECT_DOUBLE_EQ(rect_of("a").x, 101);
    kivtest::HandClock::later();
    jpatchercontroller_undo(c->getController());
    EXPECT_DOUBLE_EQ(rect_of("a").x, 100);
    kivtest::HandClock::later();
    jpatchercontroller_redo(c->getController());
    EXPECT_DOUBLE_EQ(rect_of("a").x, 101);
}

TEST_F(CanvasKeys, CommandArrowsWalkToTheNearestBoxOrTheBackmost)
{
    // A document lists its boxes from the front: "a" is the backmost.
    ASSERT_NE(open({gbox("c", 100, 300), gbox("b", 300, 110), gbox("a", 100, 100)}), nullptr);
    // Nothing selected: the backmost box.
    EXPECT_TRUE(press(key(juce::KeyPress::downKey, kCommand)));
    EXPECT_EQ(selected_boxes(), std::vector<t_object *>{box(p, "a")});
    EXPECT_TRUE(press(key(juce::KeyPress::rightKey, kCommand)));
    EXPECT_EQ(selected_boxes(), std::vector<t_object *>{box(p, "b")});
    EXPECT_TRUE(press(key(juce::KeyPress::leftKey, kCommand)));
    EXPECT_TRUE(press(key(juce::KeyPress::downKey, kCommand)));
    EXPECT_EQ(selected_boxes(), std::vector<t_object *>{box(p, "c")});
    // Nothing further down: not used, the selection stays; no box moved.
    EXPECT_FALSE(press(key(juce::KeyPress::downKey, kCommand)));
    EXPECT_EQ(selected_boxes(), std::vector<t_object *>{box(p, "c")});
    EXPECT_DOUBLE_EQ(rect_of("c").y, 300);
    // Command with another key is not the canvas's, nor the key input's.
    EXPECT_FALSE(press(key('a', kCommand, 'a')));
    EXPECT_TRUE(g_heard.empty());
}

TEST_F(CanvasKeys, OptionArrowsWalkOverCordsClampedAtTheEnds)
{
    // Three cords enter d, from boxes left to right: s1, s2, s3; d feeds e.
    ASSERT_NE(open({gbox("s2", 150, 50), gbox("s1", 50, 50), gbox("s3", 250, 50), gbox("d", 400, 200),
                    gbox("e", 400, 350)},
                   {ui_line("s2", 0, "d", 0), ui_line("s1", 0, "d", 0), ui_line("s3", 0, "d", 0),
                    ui_line("d", 0, "e", 0)}),
              nullptr);
    t_object *first = line_between("s1", "d");
    select(v, {box(p, "d")});
    EXPECT_TRUE(press(key(juce::KeyPress::upKey, kOption)));
    EXPECT_TRUE(selected_boxes().empty());
    EXPECT_EQ(selected_lines(), std::vector<t_object *>{first});
    // Already the first of its neighbours: Left keeps it.
    EXPECT_TRUE(press(key(juce::KeyPress::leftKey, kOption)));
    EXPECT_EQ(selected_lines(), std::vector<t_object *>{first});
    // The list is s1's leaving cords, then d's entering ones sorted.
    EXPECT_TRUE(press(key(juce::KeyPress::rightKey, kOption)));
    EXPECT_EQ(selected_lines(), std::vector<t_object *>{line_between("s2", "d")});
    EXPECT_TRUE(press(key(juce::KeyPress::rightKey, kOption)));
    EXPECT_TRUE(press(key(juce::KeyPress::rightKey, kOption)));
    EXPECT_EQ(selected_lines(), std::vector<t_object *>{line_between("s3", "d")});
    // Up selects the cord's source box, Down its destination.
    EXPECT_TRUE(press(key(juce::KeyPress::upKey, kOption)));
    EXPECT_EQ(selected_boxes(), std::vector<t_object *>{box(p, "s3")});
    EXPECT_TRUE(selected_lines().empty());
    select(v, {box(p, "d")});
    EXPECT_TRUE(press(key(juce::KeyPress::downKey, kOption)));
    EXPECT_EQ(selected_lines(), std::vector<t_object *>{line_between("d", "e")});
    EXPECT_TRUE(press(key(juce::KeyPress::downKey, kOption)));
    EXPECT_EQ(selected_boxes(), std::vector<t_object *>{box(p, "e")});
    // Left and Right on one box do nothing, but are used.
    EXPECT_TRUE(press(key(juce::KeyPress::leftKey, kOption)));
    EXPECT_EQ(selected_boxes(), std::vector<t_object *>{box(p, "e")});
    EXPECT_DOUBLE_EQ(rect_of("e").x, 400);
}

TEST_F(CanvasKeys, APendingConnectionSwallowsKeysAndEscapeAbandonsIt)
{
    ASSERT_NE(open({gbox("a", 100, 100), gbox("b", 100, 300)}), nullptr);
    ASSERT_NE(c->startConnecting(box(p, "a"), 0, true), nullptr);
    ASSERT_FALSE(c->getPendingLines().isEmpty());
    // A letter is used and goes nowhere; H passes on to the key input.
    EXPECT_TRUE(press(key('a', 0, 'a')));
    EXPECT_TRUE(g_heard.empty());
    press(key('h', 0, 'h'));
    EXPECT_EQ(g_heard, std::vector<std::string>{"down 104"});
    EXPECT_FALSE(c->getPendingLines().isEmpty());
    EXPECT_TRUE(press(key(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(c->getPendingLines().isEmpty());
    EXPECT_EQ(cords(), 0);
}

TEST_F(CanvasKeys, ALockedViewMovesNothingAndPassesKeysToTheDelegateAndTheKeyInput)
{
    ASSERT_NE(open({gbox("a", 100, 100)}), nullptr);
    select(v, {box(p, "a")});
    auto *d = static_cast<Delegate *>(object_alloc(delegate_class()));
    d->answer = 1;
    object_attr_setobj(v, gensym("keydelegate"), &d->ob);
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_TRUE(press(key(juce::KeyPress::rightKey)));
    EXPECT_DOUBLE_EQ(rect_of("a").x, 100);
    const std::string right = std::to_string(kiv_keycode_from_juce_keycode(juce::KeyPress::rightKey));
    EXPECT_EQ(g_delegate, std::vector<std::string>{"key " + right});
    EXPECT_EQ(g_heard, std::vector<std::string>{"down " + right});
    // The release reaches the key input and the delegate once.
    c->keyStateChangedFromContentComponent(false);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"down " + right, "up " + right}));
    EXPECT_EQ(g_delegate, (std::vector<std::string>{"key " + right, "keyup " + right}));
    // A delegate answering 0 leaves the key unused.
    d->answer = 0;
    EXPECT_FALSE(press(key('q', 0, 'q')));
    object_attr_setobj(v, gensym("keydelegate"), nullptr);
    object_free(d);
}

TEST_F(CanvasKeys, AHeldKeyGivesOneKeyDownAndOneKeyUp)
{
    ASSERT_NE(open({gbox("a", 100, 100)}), nullptr);
    press(key('a', 0, 'a'));
    press(key('a', 0, 'a', true));
    press(key('a', 0, 'a', true));
    EXPECT_EQ(g_heard, std::vector<std::string>{"down 97"});
    EXPECT_EQ(PatcherComponent::getKeysHeld().size(), 1);
    c->keyStateChangedFromContentComponent(false);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"down 97", "up 97"}));
    EXPECT_TRUE(PatcherComponent::getKeysHeld().isEmpty());
    // A second press of a key still held (its release was missed) sends
    // the old key-up first.
    g_heard.clear();
    press(key('b', 0, 'b'));
    press(key('b', 0, 'b'));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"down 98", "up 98", "down 98"}));
}

TEST_F(CanvasKeys, DeleteRemovesTheSelectionAndTypingStartsAnEditByThePreference)
{
    ASSERT_NE(open({kivtest::ui_box("a", "t b", 100, 100), gbox("c", 200, 100), gbox("b", 300, 100)},
                   {ui_line("c", 0, "b", 0)}),
              nullptr);
    select(v, {box(p, "b")});
    EXPECT_TRUE(press(key(juce::KeyPress::deleteKey)));
    EXPECT_EQ(boxes(), 2);
    EXPECT_EQ(cords(), 0);

    const long before = preferences_getlong("autoboxedit_patching");
    struct Case {
        long pref;
        juce::KeyPress k;
        bool edits;
    };
    const Case cases[] = {
        {0, key('a', 0, 'a'), false},
        {0, key(juce::KeyPress::returnKey, 0, '\r'), true},
        {1, key('a', 0, 'a'), true},
        {1, key('a', kOption, 'a'), false},
    };
    for (const Case &k : cases) {
        // Without an application object the preference stays as it is.
        if (preferences_setlong("autoboxedit_patching", k.pref) != 0 && k.pref != (before != 0))
            continue;
        select(v, {box(p, "a")});
        press(k.k);
        EXPECT_EQ(c->getCurrentEditBox() != nullptr, k.edits) << k.pref << " " << k.k.getTextDescription();
        if (BoxComponent *editing = c->getCurrentEditBox()) {
            // Editing deselects the box.
            EXPECT_TRUE(selected_boxes().empty());
            editing->endEdit();
        }
    }
    preferences_setlong("autoboxedit_patching", before);
}

TEST_F(CanvasKeys, KeyCommandsRunAtTheMousePointAndNamingNoMethodDoNothing)
{
    app = static_cast<t_object *>(object_alloc(app_class()));
    gensym("kiv")->s_thing = app;
    ASSERT_NE(open({gbox("a", 100, 100)}), nullptr);
    object_attr_setsym(p, gensym("classnamespace"), gensym("box"));
    std::vector<std::string> ran;
    PatcherComponent::setKeyCommandHook([&](t_symbol *m, double, double) { ran.push_back(m->s_name); });
    struct Case {
        juce::KeyPress k;
        const char *message;
        bool used;
    };
    const Case cases[] = {
        // "x" is bound; "X" finds it in the other case, "q" finds "Q".
        {key('x', 0, 'x'), "nosuchviewcommand", true},
        {key('X', kShift, 'X'), "nosuchviewcommand", true},
        {key('q', 0, 'q'), "nosuchviewcommand", true},
        {key('y', 0, 'y'), nullptr, false},
        // "nothing" is no command.
        {key('x', 0, 'x'), "nothing", false},
    };
    for (const Case &k : cases) {
        ran.clear();
        atom_setlong(g_record, 0);
        atom_setlong(g_record + 1, 0);
        atom_setsym(g_record + 2, gensym(k.message ? k.message : "nothing"));
        EXPECT_EQ(press(k.k), k.used) << k.k.getTextDescription();
        EXPECT_EQ(ran.size(), k.used ? 1u : 0u);
        // A command is not repeated by auto-repeat.
        ran.clear();
        press(juce::KeyPress(k.k.getKeyCode(), k.k.getModifiers(), k.k.getTextCharacter(), true, -1));
        EXPECT_TRUE(ran.empty());
        PatcherComponent::releaseAllKeysHeld();
    }
    // Not enabled for the patcher's namespace: unused.
    object_attr_setsym(p, gensym("classnamespace"), gensym("nobox"));
    atom_setsym(g_record + 2, gensym("nosuchviewcommand"));
    EXPECT_FALSE(press(key('x', 0, 'x')));
    PatcherComponent::setKeyCommandHook(nullptr);
}

TEST_F(CanvasKeys, TabDeselectsEverythingAndEscapeTakesTheInspectorButton)
{
    ASSERT_NE(open({gbox("a", 100, 100)}), nullptr);
    select(v, {box(p, "a")});
    EXPECT_TRUE(press(key(juce::KeyPress::tabKey)));
    EXPECT_TRUE(selected_boxes().empty());
    c->showInspectorButton(comp("a"));
    ASSERT_NE(c->getInspectorButton(), nullptr);
    EXPECT_TRUE(comp("a")->getInspectorButtonShown());
    EXPECT_TRUE(press(key(juce::KeyPress::escapeKey)));
    EXPECT_EQ(c->getInspectorButton(), nullptr);
    EXPECT_FALSE(comp("a")->getInspectorButtonShown());
}

}  // namespace
